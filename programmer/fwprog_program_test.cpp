/*
 * Runs fwprog_program_image against the simulated board's flash and checks four things after a
 * call: return code, console text, payload bytes in the partition and the slot in the partition
 * table. Test images are a 256-byte header followed by a patterned payload, and just the payload
 * is expected in flash. A slot has to change when its payload was written and verified, and stay
 * as it was on a failure, so the failing cases compare the table before and after. console.take()
 * hands over the text printed since the last take, which keeps successive checks apart. The last
 * test covers the result printers without programming anything.
 */
#include <cstring>
#include <string>

#include "programmer/fwprog.h"
#include "programmer/testing/images.h"

namespace {

using fwtest::bytes;

class ProgramImageTest : public fwtest::FlashBoardTest {
protected:
    int program(int id, const bytes& img) { return fwprog_program_image(id, img.data(), uint32_t(img.size())); }

    bytes partition(int id, size_t n) { return flash_bytes(extent(id).start_sector, n); }

    // Serialises the slot with record_store, so that a test can compare it as raw bytes, magic
    // included, instead of field by field.
    static bytes slot_bytes(const ptb& t, int id)
    {
        bytes b(sizeof(ptb_part_entry));
        record_store(t.parts[ptb_slot_of(id)], b.data());
        return b;
    }
};

TEST_F(ProgramImageTest, WritesThePayloadAndRecordsTheSlot)
{
    bytes payload = fwtest::pattern(5000, 4);
    bytes img = fwtest::part_image(payload, 0xc0000000);
    EXPECT_EQ(program(PART_ID_BLD, img), 0);
    EXPECT_EQ(partition(PART_ID_BLD, payload.size()), payload);
    ptb t = flash_ptb();
    // The slot is the first 24 bytes of the image header followed by the 4-byte table magic, 28
    // bytes in all.
    bytes want(img.begin(), img.begin() + 24);
    bytes magic(4);
    le32_write(magic.data(), PTB_MAGIC);
    want.insert(want.end(), magic.begin(), magic.end());
    EXPECT_EQ(slot_bytes(t, PART_ID_BLD), want);
    EXPECT_EQ(t.dev.auto_boot, 1);
    EXPECT_STREQ(t.dev.cmdline, "mmc8=disable");
    EXPECT_EQ(t.dev.magic.get(), PTB_MAGIC);
    std::string out = console.take();
    // rfind with position 0 matches at the very start or not at all, so this is a prefix test.
    EXPECT_EQ(out.rfind("program bld to PROM ...\r\nverifying image crc ... done\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("progress: 100%\r"), std::string::npos) << out;
}

TEST_F(ProgramImageTest, PartitionLimitsApplyToThePayload)
{
    // Lengths are payload lengths: 0x40000 bytes fit the bld partition although the image with its
    // header is 0x40100 long, and one payload byte more is refused. For pba a single byte is
    // already too much.
    struct Case {
        int id;
        uint32_t len;
        int rc;
        const char* message;
    } cases[] = {
        {PART_ID_BLD, 0x40000, 0, nullptr},
        {PART_ID_BLD, 0x40001, FWPROG_ERR_LENGTH, "bld length is bigger than bld partition\r\n"},
        {PART_ID_PBA, 1, FWPROG_ERR_LENGTH, "pba length is bigger than pba partition\r\n"},
        {PART_ID_RMD, 16, FWPROG_ERR_LENGTH, "rmd length is bigger than rmd partition\r\n"},
        {PART_ID_DSP, 0x78001, FWPROG_ERR_LENGTH, "dsp length is bigger than dsp partition\r\n"},
    };
    for (const Case& c : cases) {
        // The accepted case runs first, so for the refused ones this holds its payload and not
        // erased flash; a stray erase or write would show.
        bytes before = partition(PART_ID_BLD, 16);
        ptb table_before = flash_ptb();
        bytes img = fwtest::part_image(fwtest::pattern(c.len, uint8_t(c.id)), 0xc0000000);
        EXPECT_EQ(program(c.id, img), c.rc) << c.id << " " << c.len;
        std::string out = console.take();
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
            EXPECT_EQ(partition(PART_ID_BLD, 16), before) << "nothing written";
            // Comparing from the start of table_before relies on parts being the first member of
            // ptb.
            EXPECT_EQ(std::memcmp(&table_before, flash_ptb().parts, sizeof table_before.parts), 0) << "slots kept";
        } else {
            EXPECT_EQ(partition(c.id, c.len), bytes(img.begin() + 256, img.end()));
        }
    }
}

TEST_F(ProgramImageTest, PayloadOverTwoChunks)
{
    // Chunks are 0x20000 bytes, so 0x20001 leaves a second chunk of one byte. After the first
    // chunk the progress is 131072 * 100 / 131073, which rounds down to 99%.
    bytes payload = fwtest::pattern(0x20001, 9);
    EXPECT_EQ(program(PART_ID_PRI, fwtest::part_image(payload, 0xc0100000, PART_FLAG_GZIP)), 0);
    EXPECT_EQ(partition(PART_ID_PRI, payload.size()), payload);
    std::string out = console.take();
    EXPECT_NE(out.find("progress: 99%\rprogress: 100%\r"), std::string::npos) << out;
}

TEST_F(ProgramImageTest, FirstStageGoesToFlashByteZeroWithoutLimit)
{
    bytes payload = fwtest::pattern(0x3911, 2);
    EXPECT_EQ(program(PART_ID_BST, fwtest::part_image(payload, 0xc0100000)), 0);
    EXPECT_EQ(flash_bytes(0, payload.size()), payload) << "payload from byte 0, no header";
    EXPECT_EQ(flash_ptb().parts[0].img_len.get(), 0x3911u);
}

TEST_F(ProgramImageTest, WithoutSectorMediumOnlyTheNameIsPrinted)
{
    board.rct.set_straps(0x400);
    EXPECT_EQ(program(PART_ID_BLD, fwtest::part_image(fwtest::pattern(100, 1), 0xc0000000)), -1);
    // The name goes out before the medium is found missing, so the text stops ahead of the " to
    // PROM ..." part and has no line end.
    EXPECT_EQ(console.take(), "program bld");
}

TEST_F(ProgramImageTest, VerifyFailureKeepsTheSlot)
{
    ptb before = flash_ptb();
    // A stuck bit in the first chunk: the later chunks are still written.
    board.spi_flash.stick_bit(extent(PART_ID_PRI).start_sector * 512 + 10, 0, false);
    // With every payload bit set, a bit held at 0 is sure to differ on read-back. The length makes
    // two chunks, 0x20000 and 0x10000, so there is one left to write after the failure.
    bytes payload(0x30000, 0xff);
    EXPECT_EQ(program(PART_ID_PRI, fwtest::part_image(payload, 0xc0100000)), -1);
    std::string out = console.take();
    EXPECT_NE(out.find("writing sector 832 len 131072 ... failed in verify\r\n"), std::string::npos) << out;
    EXPECT_EQ(std::memcmp(&before, flash_ptb().parts, sizeof before.parts), 0);
    board.spi_flash.clear_faults();
}

TEST_F(ProgramImageTest, EmptyExtentIsAFailureNotSuccess)
{
    // What a failed medium set-up leaves: no extents.
    sm_get_media()->parts[PART_ID_BLD] = {0, 0};
    ptb before = flash_ptb();
    EXPECT_EQ(program(PART_ID_BLD, fwtest::part_image(fwtest::pattern(100, 1), 0xc0000000)), -1);
    EXPECT_NE(console.take().find("writing sector 0 len 100 ... failed in program\r\n"), std::string::npos);
    EXPECT_EQ(std::memcmp(&before, flash_ptb().parts, sizeof before.parts), 0);
    // The emptied extent starts at sector 0, so a write that ignored its zero size would land in
    // the first sector of the flash.
    EXPECT_EQ(flash_bytes(0, 512), bytes(512, 0xff));
}

// The flash's own read, failing once for the table's first sector.
sm_read_op g_flash_read = nullptr;
// Stands in for the medium's read operation, which is a plain function pointer, so its state lives
// in a static and a global. The flag is not reset: the one failure is spent on the first read at
// the table's start sector, and later reads go through to g_flash_read.
int read_failing_for_table(uint32_t sector, uint32_t count, uint8_t* buf)
{
    static bool failed = false;
    if (sector == PART_SPI_FLASH.parts[PART_ID_PTB].start_sector && !failed) {
        failed = true;
        return -1;
    }
    return g_flash_read(sector, count, buf);
}

TEST_F(ProgramImageTest, UnreadableTableIsRebuiltWithTheNewSlot)
{
    // The 0x33 filling marks the old table: had any of it been taken over into the rebuilt one,
    // the slot and device checks below would see it.
    ptb garbage;
    std::memset(&garbage, 0x33, sizeof garbage);
    put_ptb(garbage);
    // The real operation must be saved before it is replaced, because the replacement forwards to
    // it.
    g_flash_read = sm_get_media()->read;
    sm_get_media()->read = read_failing_for_table;
    bytes img = fwtest::part_image(fwtest::pattern(600, 2), 0xc0100000, PART_FLAG_GZIP);
    EXPECT_EQ(program(PART_ID_PRI, img), 0);
    sm_get_media()->read = g_flash_read;
    std::string out = console.take();
    EXPECT_NE(out.find("Get ptb failed\r\nCan't get ptb, erase it\r\n"), std::string::npos) << out;
    ptb t = flash_ptb();
    EXPECT_EQ(t.parts[ptb_slot_of(PART_ID_PRI)].img_len.get(), 600u);
    EXPECT_EQ(t.parts[ptb_slot_of(PART_ID_PRI)].flag.get(), PART_FLAG_GZIP);
    EXPECT_EQ(t.dev.auto_boot, 1);
    EXPECT_STREQ(t.dev.cmdline, "mmc8=disable");
    // The rebuilt table does not treat its unused slots alike: the bld slot has 24 zero bytes and
    // a valid magic, the pba slot is 0xff throughout.
    EXPECT_EQ(slot_bytes(t, PART_ID_BLD), [] {
        bytes b(28, 0);
        le32_write(&b[24], PTB_MAGIC);
        return b;
    }());
    EXPECT_EQ(slot_bytes(t, PART_ID_PBA), bytes(28, 0xff));
}

TEST(ProgramResult, MessagesAndReportLines)
{
    sim::Board board;
    sim::testing::Console console(board);
    fwprog_print_result(0);
    fwprog_print_result(FWPROG_ERR_CRC);
    fwprog_print_result(-7);
    EXPECT_EQ(console.take(), "\r\nprogram ok\r\n\r\nfailed: (invalid CRC32 code)!\r\n\r\nfailed: (get ptb failed)!\r\n");
    // The top byte of a report word is the result code and the low 24 bits are the length:
    // 0x03000100 is code 3 for 0x100 bytes. A line appears when the length bits are not zero, and
    // any code other than 0 reads as a failure.
    fwprog_report_line("BLD", 0x00001000);
    fwprog_report_line("PRI", 0x03000100);
    fwprog_report_line("ROM", 0x01000000);  // a multiple of 16 MiB: no line
    EXPECT_EQ(console.take(), "BLD:\tsuccess\r\nPRI:\t*** FAILED! ***\r\n");
    // The second argument picks the wording: 1 is initial, 2 is late developed, and 0 falls to the
    // "other" text.
    fwprog_report_bad_block(12, 1);
    fwprog_report_bad_block(13, 2);
    fwprog_report_bad_block(14, 0);
    EXPECT_EQ(console.take(), "initial bad block. <block 12>\r\nTry next block...\r\n"
                              "late developed bad block. <block 13>\r\nTry next block...\r\n"
                              "other bad block. <block 14>\r\nTry next block...\r\n");
}

}  // namespace
