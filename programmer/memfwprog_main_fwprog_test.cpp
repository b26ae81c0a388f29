/*
 * Runs memfwprog_main() on a simulated board and compares its console text, the result block in
 * DRAM and the SPI flash with what the carried images should give. load() puts partition images
 * and their closing table into simulated DRAM and passes the end address to the host hook, through
 * which the main flow finds the table again. Tests of damaged tables rewrite the stored table
 * after load() and before the run. Expected values come from the same image bytes that were
 * loaded, so a payload in flash is compared with the image minus its 256-byte header.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/fw_header.h"
#include "programmer/fwprog.h"
#include "programmer/fwprog_board.h"
#include "programmer/host/fwprog_loader.h"
#include "programmer/testing/images.h"
#include "platform/memory_map.h"
#include "platform/start.h"
#include "sim/testing/board_fixture.h"

// The programmer keeps no state that its tests need put back.
void sim::testing::reset_firmware_state() {}

namespace {

using fwtest::bytes;

// One image for load(): the table slot it goes to and its bytes, header included, because the
// range in the table spans both header and payload.
struct Carried {
    fw_image which;
    bytes image;
};

class ProgrammerTest : public fwtest::FlashBoardTest {
protected:
    // fwprog_board is a global that the hook test overwrites. The copy in board_hooks_ is taken
    // when the fixture is constructed, before the test body runs, so the next test starts without
    // leftover hooks.
    ~ProgrammerTest() override { fwprog_board = board_hooks_; }
    const fwprog_board_hooks board_hooks_ = fwprog_board;

    // Loads a programmer image as the tool lays it out: the carried images
    // at 2 KiB multiples behind some code, the table at the end.
    void load(const std::vector<Carried>& carried)
    {
        uint32_t at = 0x4000;
        // Zeroed ranges have length 0, which the main flow skips without printing, so slots that a
        // test does not name count as absent.
        fw_header h{};
        h.marker.set(FW_HEADER_MARKER);
        for (const Carried& c : carried) {
            in_dram(FWPROG_LOAD_ADDR + at, c.image);
            // Ranges are offsets from FWPROG_LOAD_ADDR, not physical addresses: the main flow adds
            // the load address itself.
            h.image_ranges[unsigned(c.which)].begin.set(at);
            h.image_ranges[unsigned(c.which)].end.set(at + uint32_t(c.image.size()));
            // Rounds up to the next multiple, leaving an exact multiple alone. With 2 KiB
            // alignment, a 1256-byte image at 0x4000 ends at 0x44e8 and the next one starts at
            // 0x4800.
            at = (at + uint32_t(c.image.size()) + FW_IMAGE_ALIGN - 1) / FW_IMAGE_ALIGN * FW_IMAGE_ALIGN;
        }
        table_at_ = FWPROG_LOAD_ADDR + at;
        bytes table(sizeof h);
        record_store(h, table.data());
        in_dram(table_at_, table);
        // The main flow finds the table by subtracting sizeof(fw_header) from this end, so it must
        // be the byte right after the table.
        host_fwprog_set_loaded_image_end(table_at_ + uint32_t(sizeof h));
    }

    // Rewrites one range of the loaded table.
    void set_range(fw_image which, uint32_t begin, uint32_t end)
    {
        // Needs an earlier load(), which sets table_at_. Loading the whole record and storing it
        // back keeps the marker and the other ranges, so the table is still accepted and only the
        // range check can refuse the image.
        fw_header h = record_load<fw_header>(board.dram.bytes(table_at_, sizeof h));
        h.image_ranges[unsigned(which)].begin.set(begin);
        h.image_ranges[unsigned(which)].end.set(end);
        record_store(h, board.dram.bytes(table_at_, sizeof h));
    }
    uint32_t table_at_ = 0;

    // Words 0 to 7 hold an image's length with its error code in the top byte, and word 8 holds
    // the magic.
    uint32_t word(unsigned i) { return le32_read(board.dram.bytes(FWPROG_REPORT_ADDR + 4 * i, 4)); }

    static bytes image(size_t payload, uint8_t seed, uint32_t addr = 0xc0000000)
    {
        return fwtest::part_image(fwtest::pattern(payload, seed), addr);
    }

    static std::string report(const std::string& out)
    {
        // The text runs to the end of the output, so comparing it also covers the post hook and
        // the termination line. It is empty when no report was printed.
        size_t at = out.find("\r\n------ Report ------\r\n");
        return at == std::string::npos ? "" : out.substr(at);
    }
};

TEST_F(ProgrammerTest, FailingImagesFailAloneAndKeepTheirSlots)
{
    // A table whose slots all hold earlier images.
    ptb old;
    // The fill overwrites the magics too, so they have to be set after it.
    std::memset(&old, 0x11, sizeof old);
    for (auto& s : old.parts)
        s.magic.set(PTB_MAGIC);
    old.dev.magic.set(PTB_MAGIC);
    put_ptb(old);

    bytes bst = image(0x3911, 1, 0xc0100000);
    bytes bad_crc = image(4000, 2);
    // Changes the header, not the payload: the stored CRC no longer matches the computed one,
    // which gives the CRC error.
    bad_crc[0] ^= 0xff;
    // Even 64 payload bytes are expected to be too long for this partition.
    bytes pba = image(64, 3);
    bytes zero_version = fwtest::part_image(fwtest::pattern(500, 4), 0xc0100000, PART_FLAG_GZIP, 0);
    // The payload is one byte more than 5036 whole sectors and is expected to be refused as too
    // long.
    bytes rom_over = fwtest::part_image(fwtest::pattern(0x275801, 5), 0, PART_FLAG_NO_LOAD);
    bytes dsp = fwtest::part_image(fwtest::pattern(700, 6), 0xc34fffb0, PART_FLAG_GZIP);
    load({{fw_image::bst, bst},
          {fw_image::bld, bad_crc},
          {fw_image::pba, pba},
          {fw_image::pri, zero_version},
          {fw_image::rom, rom_over},
          {fw_image::dsp, dsp}});

    EXPECT_EQ(memfwprog_main(), 0);
    std::string out = console.take();
    EXPECT_NE(out.find("In-memory Firmware Flash Programming Utility\r\n"), std::string::npos);
    EXPECT_NE(out.find("\r\nBLD code found in firmware!\r\n"), std::string::npos);
    EXPECT_NE(out.find(" failed!\r\n\r\nfailed: (invalid CRC32 code)!\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pba length is bigger than pba partition\r\n\r\nfailed: (invalid length)!\r\n"),
              std::string::npos);
    EXPECT_NE(out.find("invalid version!\r\n\r\nfailed: (invalid version number)!\r\n"), std::string::npos);
    EXPECT_NE(out.find("rom length is bigger than rom partition\r\n\r\nfailed: (invalid length)!\r\n"),
              std::string::npos);
    EXPECT_EQ(report(out), "\r\n------ Report ------\r\nBST:\tsuccess\r\nBLD:\t*** FAILED! ***\r\n"
                           "PBA:\t*** FAILED! ***\r\nPRI:\t*** FAILED! ***\r\nROM:\t*** FAILED! ***\r\n"
                           "DSP:\tsuccess\r\n\r\n\t- Program Terminated -\r\n");

    // Each word is the full image length plus the error code shifted left by 24. The bad-CRC image
    // has 4000 + 256 = 4256 (0x10a0) bytes and code 3, giving 0x030010a0. The ROM image reports in
    // word 6 although it is entry 5 of the image table, because the word comes from the image's
    // report_word.
    const uint32_t words[9] = {uint32_t(bst.size()),
                               uint32_t(bad_crc.size()) | 0x03000000,
                               uint32_t(pba.size()) | 0x02000000,
                               uint32_t(zero_version.size()) | 0x04000000,
                               0,
                               0,
                               (uint32_t(rom_over.size()) & 0xffffff) | 0x02000000,
                               uint32_t(dsp.size()),
                               FWPROG_REPORT_MAGIC};
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(word(i), words[i]) << i;

    ptb t = flash_ptb();
    // A refused image must leave the slot of its predecessor as put_ptb() stored it.
    for (int id : {PART_ID_BLD, PART_ID_PBA, PART_ID_PRI, PART_ID_ROM})
        EXPECT_EQ(std::memcmp(&t.parts[ptb_slot_of(id)], &old.parts[ptb_slot_of(id)], 28), 0) << id;
    // The slot records the payload length, 700, while the report word counts the header as well:
    // 956.
    EXPECT_EQ(t.parts[ptb_slot_of(PART_ID_DSP)].img_len.get(), 700u);
    EXPECT_EQ(flash_bytes(extent(PART_ID_DSP).start_sector, 700), bytes(dsp.begin() + 256, dsp.end()));
    EXPECT_EQ(flash_bytes(0, 0x3911), bytes(bst.begin() + 256, bst.end()));
}

// A second run with the same images prints what the first printed and
// leaves the flash as it was: nothing is erased or programmed.
TEST_F(ProgrammerTest, AReprogramWithTheSameImagesWritesNothing)
{
    load({{fw_image::bst, image(0x3911, 1, 0xc0100000)},
          {fw_image::bld, image(0x20001, 2)},
          {fw_image::pri, fwtest::part_image(fwtest::pattern(5000, 3), 0xc0100000, PART_FLAG_GZIP)},
          {fw_image::rom, fwtest::part_image(fwtest::pattern(9000, 4), 0, PART_FLAG_NO_LOAD)},
          {fw_image::dsp, fwtest::part_image(fwtest::pattern(700, 5), 0xc34fffb0, PART_FLAG_GZIP)}});
    EXPECT_EQ(memfwprog_main(), 0);
    std::string first = console.take();
    bytes flash_after = flash_bytes(0, board.spi_flash.size());

    // Drops the commands of the first run, so the loop below sees only those of the second.
    board.spi_flash.clear_commands();
    EXPECT_EQ(memfwprog_main(), 0);
    EXPECT_EQ(console.take(), first);
    // Comparing flash contents alone would miss a sector that was erased and rewritten with the
    // same bytes, so the program and erase opcodes are ruled out one by one.
    for (const auto& c : board.spi_flash.commands())
        ASSERT_TRUE(c.opcode != 0x02 && c.opcode != 0x20 && c.opcode != 0xd8 && c.opcode != 0x60)
            << "opcode " << int(c.opcode) << " at " << c.addr;
    EXPECT_EQ(flash_bytes(0, board.spi_flash.size()), flash_after);
}

TEST_F(ProgrammerTest, OnlyTheCarriedImagesAreReported)
{
    bytes bld = image(1000, 7);
    load({{fw_image::bld, bld}});
    EXPECT_EQ(memfwprog_main(), 0);
    std::string out = console.take();
    EXPECT_EQ(out.find("BST code found"), std::string::npos);
    EXPECT_EQ(report(out), "\r\n------ Report ------\r\nBLD:\tsuccess\r\n\r\n\t- Program Terminated -\r\n");
    // Success is code 0, so the word for BLD is the bare length, 1000 + 256 = 1256.
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(word(i), i == 1 ? uint32_t(bld.size()) : 0u) << i;
    EXPECT_EQ(word(8), FWPROG_REPORT_MAGIC);
}

// Whoever reads the result block after the breakpoint reads DRAM: the
// block's lines are written back and the write buffer drained at the end.
TEST_F(ProgrammerTest, ResultBlockIsInDramAtTheEnd)
{
    load({{fw_image::bld, image(100, 8)}});
    // Cleared just before the run, so that cache operations from the setup cannot satisfy the
    // check.
    board.cpu.clear_log();
    EXPECT_EQ(memfwprog_main(), 0);
    const std::vector<sim::CpuEvent>& log = board.cpu.log();
    // Searches backwards for the last write-back of a line and returns log.size() when there is
    // none. An earlier clean would not do, since the block may have been written again after it.
    auto last_clean = [&](uint32_t line) {
        for (size_t i = log.size(); i-- > 0;) {
            if (log[i].op == sim::CpuOp::dline_clean && log[i].value == line)
                return i;
        }
        return log.size();
    };
    size_t first = last_clean(FWPROG_REPORT_ADDR);
    // The block is nine words, 36 bytes, so it reaches into a second 32-byte cache line, which
    // holds the magic.
    size_t second = last_clean(FWPROG_REPORT_ADDR + 32);
    ASSERT_LT(first, log.size());
    ASSERT_LT(second, log.size());
    bool drained = false;
    // The drain counts only after both final cleans, because one before them would not cover the
    // data they push out.
    for (size_t i = std::max(first, second) + 1; i < log.size(); ++i)
        drained |= log[i].op == sim::CpuOp::drain_write_buffer;
    EXPECT_TRUE(drained);
}

TEST_F(ProgrammerTest, FirstStageLongerThanItsPartitionIsRefusedBeforeAnyErase)
{
    // One byte over the 0x20000-byte partition. The CRC is valid, so the length check is what
    // refuses the image.
    bytes bst = image(0x20001, 1, 0xc0100000);
    bytes bld = image(1000, 2);
    load({{fw_image::bst, bst}, {fw_image::bld, bld}});
    EXPECT_EQ(memfwprog_main(), 0);
    std::string out = console.take();
    EXPECT_NE(out.find("verifying image crc ... done\r\nbst length is bigger than bst partition\r\n"
                       "\r\nfailed: (invalid length)!\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(report(out), "\r\n------ Report ------\r\nBST:\t*** FAILED! ***\r\nBLD:\tsuccess\r\n"
                           "\r\n\t- Program Terminated -\r\n");
    EXPECT_EQ(word(0), uint32_t(bst.size()) | 0x02000000);
    EXPECT_EQ(flash_bytes(0, 0x20000), bytes(0x20000, 0xff))
        << "the bst partition is not erased or written";
    EXPECT_EQ(flash_bytes(extent(PART_ID_BLD).start_sector, 1000), bytes(bld.begin() + 256, bld.end()));
}

TEST_F(ProgrammerTest, RangesThatLeaveTheImageAreRefused)
{
    // Images that old ranges would reach: one behind the loaded image, one
    // at the bottom of DRAM where a wrapping range lands.
    bytes bld = image(1000, 3);
    // These are well-formed images, so a programmer that followed the bad ranges would find valid
    // headers and write them. Only the range check stands in the way.
    bytes pri = image(1200, 4, 0xc0100000);
    bytes rom = fwtest::part_image(fwtest::pattern(900, 5), 0, PART_FLAG_NO_LOAD);
    bytes dsp = image(700, 6, 0xc34fffb0);
    load({{fw_image::bld, bld}, {fw_image::dsp, dsp}});
    uint32_t image_len = table_at_ + uint32_t(sizeof(fw_header)) - FWPROG_LOAD_ADDR;
    in_dram(FWPROG_LOAD_ADDR + image_len, rom);
    in_dram(DRAM_BASE, pri);
    set_range(fw_image::bld, 0x4000, 0x4000 + image_len);  // past the image's end
    // The unsigned subtraction wraps, and adding the load address in the main flow would wrap back
    // to DRAM_BASE. Both ends are shifted alike, so the length stays a plausible 1456 and passes
    // the test for empty ranges.
    const uint32_t wraps_to_dram_base = DRAM_BASE - FWPROG_LOAD_ADDR;
    set_range(fw_image::pri, wraps_to_dram_base, wraps_to_dram_base + uint32_t(pri.size()));
    set_range(fw_image::rom, image_len, image_len + uint32_t(rom.size()));
    bytes before = flash_bytes(0, board.spi_flash.size());

    EXPECT_EQ(memfwprog_main(), 0);
    std::string out = console.take();
    for (const char* line : {"\r\nBLD code found in firmware!\r\nBLD code is not correct!\r\n",
                             "\r\nkernel image found in firmware!\r\nkernel code is not correct!\r\n",
                             "\r\nromfs found in firmware!\r\nromfs code is not correct!\r\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(out.find("program bld"), std::string::npos) << out;
    EXPECT_EQ(report(out), "\r\n------ Report ------\r\nBLD:\t*** FAILED! ***\r\nPRI:\t*** FAILED! ***\r\n"
                           "ROM:\t*** FAILED! ***\r\nDSP:\tsuccess\r\n\r\n\t- Program Terminated -\r\n");
    // Only the error code is compared: 2 is the length error that the main flow presets before
    // checking the range.
    EXPECT_EQ(word(1) >> 24, 2u);
    EXPECT_EQ(word(3) >> 24, 2u);
    bytes after = flash_bytes(0, board.spi_flash.size());
    uint32_t dsp_at = extent(PART_ID_DSP).start_sector * 512;
    // The two comparisons leave out the gap between 0x20000 and the BLD partition and everything
    // from the DSP partition on, where changes are allowed.
    EXPECT_EQ(bytes(after.begin(), after.begin() + 0x20000), bytes(before.begin(), before.begin() + 0x20000));
    EXPECT_EQ(bytes(after.begin() + extent(PART_ID_BLD).start_sector * 512, after.begin() + dsp_at),
              bytes(before.begin() + extent(PART_ID_BLD).start_sector * 512, before.begin() + dsp_at))
        << "only the DSP image and the table are written";
}

TEST_F(ProgrammerTest, WithoutTableNothingIsProgrammed)
{
    // Makes word 0 nonzero beforehand, so the zero expected below shows that the run clears the
    // block.
    board.dram.bytes(FWPROG_REPORT_ADDR, 36)[0] = 0x55;
    EXPECT_EQ(memfwprog_main(), 0);
    EXPECT_EQ(report(console.take()), "\r\n------ Report ------\r\n\r\n\t- Program Terminated -\r\n");
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(word(i), 0u) << i;
    EXPECT_EQ(word(8), FWPROG_REPORT_MAGIC);
}

TEST_F(ProgrammerTest, TableWithoutItsMarkerIsNotTrusted)
{
    // The tail of an image loaded only in part: ranges over stale DRAM.
    load({{fw_image::bld, image(1000, 9)}});
    fw_header h = record_load<fw_header>(board.dram.bytes(table_at_, sizeof h));
    // The BLD range and its image stay intact, so the missing marker is the only reason not to
    // program it.
    h.marker.set(0);
    record_store(h, board.dram.bytes(table_at_, sizeof h));
    bytes before = flash_bytes(0, board.spi_flash.size());
    EXPECT_EQ(memfwprog_main(), 0);
    std::string out = console.take();
    EXPECT_NE(out.find("\r\nfirmware table has no marker: image not loaded whole!\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("found in firmware"), std::string::npos) << out;
    EXPECT_EQ(report(out), "\r\n------ Report ------\r\n\r\n\t- Program Terminated -\r\n");
    EXPECT_EQ(word(1), 0u);
    EXPECT_EQ(flash_bytes(0, board.spi_flash.size()), before);
}

// Global because the hooks are plain function pointers, and a lambda converts to one only if it
// captures nothing.
std::string g_hook_calls;

TEST_F(ProgrammerTest, BoardHooksRunAroundTheWritesWithTheirAddress)
{
    g_hook_calls.clear();
    fwprog_board.hook_pre_memfwprog = [](uint32_t addr) { g_hook_calls += "pre " + std::to_string(addr) + " "; };
    fwprog_board.hook_post_memfwprog = [](uint32_t addr) { g_hook_calls += "post " + std::to_string(addr); };
    load({{fw_image::bld, image(1000, 7)}});
    EXPECT_EQ(memfwprog_main(), 0);
    std::string out = console.take();
    const std::string addr = std::to_string(0xc00fff40u);
    EXPECT_EQ(g_hook_calls, "pre " + addr + " post " + addr);
    // The leading dash ends the banner's last rule, which pins the pre hook between the banner and
    // the first image.
    EXPECT_NE(out.find("-\r\n\r\nhook_pre_memfwprog\r\n\r\nBLD code found in firmware!\r\n"), std::string::npos)
        << out;
    EXPECT_EQ(report(out), "\r\n------ Report ------\r\nBLD:\tsuccess\r\n\r\nhook_post_memfwprog\r\n"
                           "\r\n\t- Program Terminated -\r\n");
}

}  // namespace
