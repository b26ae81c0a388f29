#include "bootloader/boot_flash.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/atags.h"
#include "programmer/part_image.h"
#include "formats/partitions.h"
#include "media/sector_media.h"
#include "platform/machine_id.h"
#include "platform/memory_map.h"
#include "sim/testing/console.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first address past the bootloader's reserved range, which ends at 0xc00fffff.
constexpr uint32_t kPriAddr = 0xc0100000u;
constexpr uint32_t kDspAddr = 0xc3000000u;
constexpr uint32_t kRmdAddr = 0xc2000000u;

// Makes repeatable data that gzip can shrink but not to almost nothing: a 16-character text over
// and over, with the 0x20 bit flipped where the generator's top three bits are 0. Different seeds
// give different images, so one can't pass for another.
Bytes pattern(size_t len, uint8_t seed)
{
    Bytes b(len);
    uint32_t x = seed;
    for (size_t i = 0; i < len; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = uint8_t("boot from flash "[i % 16] ^ ((x >> 29) == 0 ? 0x20 : 0));
    }
    return b;
}

// Compresses with the system's gzip, so the decompressor is tested on a real gzip member with its
// CRC and length trailer.
Bytes gzip_tool(const Bytes& data)
{
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes that run at the same time off each other's
    // file.
    fs::path file = fs::temp_directory_path() / ("kestrel-boot-" + std::to_string(::getpid()) + ".img");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before gzip reads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    FILE* p = popen(("gzip -c -9 '" + file.string() + "'").c_str(), "r");
    Bytes out;
    // An int, because a byte of 0xff must stay distinct from EOF.
    int c;
    while ((c = std::fgetc(p)) != EOF)
        out.push_back(uint8_t(c));
    EXPECT_EQ(pclose(p), 0);
    fs::remove(file);
    return out;
}

// Version 0x00020011 lists as 2.17. The checksum is a fixed value unrelated to the payload, which
// works because the load compares no checksum; it only shows up in the listing.
ptb_part_entry slot(uint32_t img_len, uint32_t mem_addr, uint32_t flag = 0, uint32_t magic = PTB_MAGIC)
{
    ptb_part_entry e{};
    e.crc32.set(0x0badcafe);
    e.ver_num.set(0x00020011);
    e.ver_date.set(part_date(2025, 12, 1));
    e.img_len.set(img_len);
    e.mem_addr.set(mem_addr);
    e.flag.set(flag);
    e.magic.set(magic);
    return e;
}

// A DSP package: the directory at +0x00 and +0x10, each sub-image with its
// version at +0x20 and date at +0x24.
Bytes dsp_package(uint32_t code_at, uint32_t memd_at)
{
    // The sub-images always lie at 0x40 and 0x100. The arguments fill the directory alone, so a
    // test can point an entry somewhere else.
    Bytes b(0x200, 0);
    le32_write(b.data() + 0x00, code_at);
    le32_write(b.data() + 0x10, memd_at);
    le32_write(b.data() + 0x40 + 0x20, 0x00010003);
    le32_write(b.data() + 0x40 + 0x24, part_date(2013, 8, 21));
    le32_write(b.data() + 0x100 + 0x20, 0x00020000);
    le32_write(b.data() + 0x100 + 0x24, part_date(2024, 1, 9));
    return b;
}

// A board as the programmer leaves it: slots 0-6 empty, the pba slot erased.
class BootFlashTest : public sim::testing::ConsoleTest {
protected:
    void SetUp() override
    {
        // 0xff is what erased flash reads as, so whatever the loop below leaves out looks erased.
        table_.assign(PTB_SIZE, 0xff);
        for (uint32_t s = 0; s < PTB_REPAIRED_SLOTS; ++s)
            record_store(slot(0, 0, 0), table_.data() + s * sizeof(ptb_part_entry));
        store_table();
        // boot_rtos doesn't select the medium itself, so this has to happen before a test boots.
        sm_init(SM_MEDIA_SPI_FLASH);
    }

    void set_slot(int id, const ptb_part_entry& e)
    {
        // Goes through ptb_slot_of, as the loader does, then rewrites the flash because boot_rtos
        // loads the table from there.
        record_store(e, table_.data() + ptb_slot_of(id) * sizeof(ptb_part_entry));
        store_table();
    }
    void store_table() { board.spi_flash.poke(extent_start(PART_ID_PTB), table_); }

    static uint32_t extent_start(int id) { return sm_get_part(id)->start_sector * SM_SECTOR_SIZE; }

    // The SPI flash has no room for pba and rmd; these tests lend them the
    // storage area, as a medium with room for them would have.
    static void lend_storage_to(int id) { sm_get_media()->parts[id] = sm_get_media()->parts[PART_ID_STG]; }

    // Writes the payload into the partition and fills its slot.
    void put_image(int id, const Bytes& payload, uint32_t mem_addr, uint32_t flag = 0)
    {
        // PBA, BAK and RMD have no extent of their own and start at sector 0, so their payloads
        // land on top of the BST partition. A test can hold one of them at a time.
        board.spi_flash.poke(extent_start(id), payload);
        set_slot(id, slot(uint32_t(payload.size()), mem_addr, flag));
    }

    Bytes dram(uint32_t addr, size_t len) { return Bytes(board.dram.bytes(addr, len), board.dram.bytes(addr, len) + len); }

    // The words of the boot-tag list up to its NONE tag.
    std::vector<uint32_t> atags(uint32_t addr)
    {
        std::vector<uint32_t> w;
        for (;;) {
            uint32_t size = le32_read(board.dram.bytes(addr, 4));
            uint32_t code = le32_read(board.dram.bytes(addr + 4, 4));
            // NONE has size 0 but still takes two words, so both are copied.
            for (uint32_t i = 0; i < (size ? size : 2); ++i)
                w.push_back(le32_read(board.dram.bytes(addr + 4 * i, 4)));
            // The limit of 1024 words, the size of the whole tag area, stops the walk if NONE is
            // missing.
            if (code == ATAG_NONE || w.size() > 1024)
                return w;
            addr += size * 4;
        }
    }

    sim::RunEnd boot(const char* cmdline, bool verbose)
    {
        return sim::testing::run_to_end([=] { boot_rtos(cmdline, verbose); });
    }

    static std::string extent_lines()
    {
        return "BST:0/256\r\nPTB:256/64\r\nBLD:320/512\r\nPBA:0/0\r\nPRI:832/3584\r\nBAK:0/0\r\n" +
               std::string(sm_get_part(PART_ID_RMD)->sectors ? "RMD:10412/4948\r\n" : "RMD:0/0\r\n") +
               "ROM:4416/5036\r\nDSP:9452/960\r\n\r\n";
    }

    Bytes table_;
};

TEST_F(BootFlashTest, PlainApplicationAloneBootsWithoutInitrd)
{
    Bytes pri = pattern(70000, 1);
    put_image(PART_ID_PRI, pri, kPriAddr);

    sim::RunEnd end = boot("console=ttyS0", true);
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(end.entry, kPriAddr);
    EXPECT_EQ(end.r0, 0u);
    EXPECT_EQ(end.r1, uint32_t(BOOT_MACHINE_ID));
    EXPECT_EQ(end.r2, atag_list_addr());
    EXPECT_TRUE(end.irq_masked() && end.fiq_masked());
    // The other slots are empty or erased, so they add neither a listing line nor a loading line,
    // and their refusals don't stop the boot.
    EXPECT_EQ(console.take(), "pri: 0x0badcafe 2.17 \t(2025/12/1)\t0xc0100000 0x00000000 (70000)\r\n" + extent_lines() +
                                  "loading PRI to 0xc0100000\r\n"
                                  "jumping to 0xc0100000 ...\r\n");
    EXPECT_EQ(dram(kPriAddr, pri.size()), pri);
    std::vector<uint32_t> expect = {5, ATAG_CORE, 1, 4096, 0, 4, ATAG_MEM, 0x8000000, 0xc0000000,
                                    6, ATAG_CMDLINE};
    std::vector<uint32_t> list = atags(end.r2);
    // After the 11 words above come 4 words of text and the 2 of NONE. The 13 characters and their
    // NUL need 14 bytes, which makes 4 words.
    ASSERT_EQ(list.size(), expect.size() + 4 + 2);
    EXPECT_EQ(std::vector<uint32_t>(list.begin(), list.begin() + long(expect.size())), expect);
    // Byte 44 is word 11, the first one after the CMDLINE header.
    EXPECT_EQ(std::memcmp(board.dram.bytes(end.r2 + 44, 16), "console=ttyS0\0\0\0", 16), 0);
}

TEST_F(BootFlashTest, WholeBootWithDspPackageCompressedRamdiskAndApplication)
{
    Bytes dsp = dsp_package(0x40, 0x100);
    Bytes rmd = pattern(1048576, 2);
    Bytes pri = pattern(100000, 3);
    put_image(PART_ID_DSP, dsp, kDspAddr);
    lend_storage_to(PART_ID_RMD);
    put_image(PART_ID_RMD, gzip_tool(rmd), kRmdAddr, PART_FLAG_GZIP);
    put_image(PART_ID_ROM, pattern(5000, 4), 0xc4000000, PART_FLAG_NO_LOAD);
    put_image(PART_ID_PRI, gzip_tool(pri), kPriAddr, PART_FLAG_GZIP);
    std::memset(board.dram.bytes(0xc4000000, 16), 0x77, 16);

    sim::RunEnd end = boot("mmc8=disable", true);
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(end.entry, kPriAddr);
    std::string out = console.take();
    size_t listing_end = out.find(extent_lines());
    ASSERT_NE(listing_end, std::string::npos) << out;
    EXPECT_EQ(out.substr(listing_end + extent_lines().size()),
              "loading DSP to 0xc3000000\r\n"
              "dsp code version: 1.3\r\n"
              "dsp code date: 2013/8/21\r\n"
              "dsp memd version: 2.0\r\n"
              "dsp memd date: 2024/1/9\r\n"
              "loading RMD to 0xc7e00000\r\n"
              "decompressing RMD to c2000000 ..." + std::string(33, '.') + " done\r\n"
              "loading PRI to 0xc7e00000\r\n"
              "decompressing PRI to c0100000 ..." + std::string(4, '.') + " done\r\n"
              "jumping to 0xc0100000 ...\r\n");
    EXPECT_EQ(dram(kDspAddr, dsp.size()), dsp);
    EXPECT_EQ(dram(kRmdAddr, rmd.size()), rmd);
    EXPECT_EQ(dram(kPriAddr, pri.size()), pri);
    EXPECT_EQ(dram(0xc4000000, 16), Bytes(16, 0x77)) << "the no-load resource image stays on flash";

    std::vector<uint32_t> list = atags(end.r2);
    ASSERT_GE(list.size(), 13u);
    EXPECT_EQ(std::vector<uint32_t>(list.begin() + 9, list.begin() + 13),
              (std::vector<uint32_t>{4, ATAG_INITRD2, kRmdAddr, 1048576}))
        << "the unpacked length, not the stored one";
    EXPECT_EQ(list[13 + 1], ATAG_CMDLINE);
}

TEST_F(BootFlashTest, SilentBootStillShowsTheDecompressor)
{
    put_image(PART_ID_PRI, gzip_tool(pattern(40000, 5)), kPriAddr, PART_FLAG_GZIP);
    lend_storage_to(PART_ID_RMD);
    put_image(PART_ID_RMD, pattern(3000, 6), kRmdAddr);
    sim::RunEnd end = boot(nullptr, false);
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(console.take(), "decompressing PRI to c0100000 ..... done\r\n");
    std::vector<uint32_t> list = atags(end.r2);
    EXPECT_EQ(std::vector<uint32_t>(list.begin() + 9, list.end()),
              (std::vector<uint32_t>{4, ATAG_INITRD2, kRmdAddr, 3000, 0, 0}))
        << "a plain ramdisk counts its stored length; no command line";
}

TEST_F(BootFlashTest, ApplicationThatCannotBeLoadedEndsTheBoot)
{
    struct Case {
        const char* what;
        ptb_part_entry pri;
        int result;
        std::string printed;
    } cases[] = {
        {"empty slot", slot(0, kPriAddr), -2, ""},
        {"erased slot", slot(0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff), -1, ""},
        {"no-load flag", slot(4096, kPriAddr, PART_FLAG_NO_LOAD), -3, ""},
        {"load address 0", slot(4096, 0), -1,
         "loading PRI to 0x00000000\r\nPRI: load range 0x00000000-0x00000fff is outside DRAM\r\n"},
        {"load address outside DRAM", slot(4096, 0x80000000), -1,
         "loading PRI to 0x80000000\r\nPRI: load range 0x80000000-0x80000fff is outside DRAM\r\n"},
        {"range past the top of the address space", slot(0x1000, 0xfffff800), -1,
         "loading PRI to 0xfffff800\r\nPRI: image appears damaged (0x00001000 bytes at 0xfffff800)\r\n"},
        {"image past the end of DRAM", slot(0x20000, 0xc7ff0000), -1,
         "loading PRI to 0xc7ff0000\r\nPRI: load range 0xc7ff0000-0xc800ffff is outside DRAM\r\n"},
        {"the usual kernel address, inside the bootloader", slot(4096, 0xc0008000), -1,
         "loading PRI to 0xc0008000\r\n"
         "PRI: load range 0xc0008000-0xc0008fff is inside the bootloader (0xc0000000-0xc00fffff)\r\n"},
        {"the last bytes inside the bootloader", slot(4096, 0xc00fffff), -1,
         "loading PRI to 0xc00fffff\r\n"
         "PRI: load range 0xc00fffff-0xc0100ffe is inside the bootloader (0xc0000000-0xc00fffff)\r\n"},
        {"compressed image unpacked inside the bootloader", slot(4096, 0xc0008000, PART_FLAG_GZIP), -1,
         "loading PRI to 0xc7e00000\r\n"
         "PRI: load address 0xc0008000 is inside the bootloader (0xc0000000-0xc00fffff)\r\n"},
    };
    for (const Case& c : cases) {
        set_slot(PART_ID_PRI, c.pri);
        EXPECT_EQ(boot_rtos(nullptr, false), c.result) << c.what;
        // Silent: only a read failure still says so.
        size_t line_end = c.printed.find("\r\n");
        EXPECT_EQ(console.take(), line_end == std::string::npos ? "" : c.printed.substr(line_end + 2)) << c.what;
        uint32_t mark = dram_holds(c.pri.mem_addr.get(), 16) ? c.pri.mem_addr.get() : 0xc0000000;
        std::memset(board.dram.bytes(mark, 16), 0x5a, 16);
        EXPECT_EQ(boot_rtos(nullptr, true), c.result) << c.what;
        std::string out = console.take();
        size_t at = out.find(extent_lines());
        ASSERT_NE(at, std::string::npos) << c.what;
        EXPECT_EQ(out.substr(at + extent_lines().size()), c.printed) << c.what;
        EXPECT_EQ(dram(mark, 16), Bytes(16, 0x5a)) << c.what << ": nothing written at the load address";
    }
}

TEST_F(BootFlashTest, DspPackageOutsideDramCannotBeRead)
{
    // The code offset leads to 0xc3000000 + 0x10000000 = 0xd3000000, past the end of DRAM, while
    // the memd entry stays valid. One bad entry must not spoil the other's lines.
    put_image(PART_ID_DSP, dsp_package(0x10000000, 0x100), kDspAddr);
    // The -2 comes from the empty application slot, not from the DSP package.
    EXPECT_EQ(boot_rtos(nullptr, true), -2);
    std::string out = console.take();
    EXPECT_NE(out.find("loading DSP to 0xc3000000\r\n"
                       "dsp code version: Can't read\r\n"
                       "dsp code date: Can't read\r\n"
                       "dsp memd version: 2.0\r\n"
                       "dsp memd date: 2024/1/9\r\n"),
              std::string::npos)
        << out;
}

TEST_F(BootFlashTest, CorruptedCompressedApplicationHaltsTheBoard)
{
    Bytes gz = gzip_tool(pattern(50000, 7));
    // A gzip member ends with four CRC bytes and four length bytes, so the fifth from the end is
    // the CRC's last byte. The length stays right, so the range check passes and the error appears
    // only after unpacking.
    gz[gz.size() - 5] ^= 0xff;  // the stored CRC
    put_image(PART_ID_PRI, gz, kPriAddr, PART_FLAG_GZIP);
    sim::RunEnd end = boot(nullptr, false);
    EXPECT_EQ(end.reason, sim::EndReason::halt);
    EXPECT_EQ(console.take(), "decompressing PRI to c0100000 .....\n\ncrc error\n\n -- System halted");
}

TEST_F(BootFlashTest, CompressedImageIsUnpackedOnlyWhereItsOutputMayGo)
{
    // The destination is checked before anything is unpacked, and the boot
    // comes back; the output's end is known only while it is unpacked, and
    // the inflater halts where it would leave DRAM or reach its input.
    Bytes data = pattern(100000, 8);
    Bytes gz = gzip_tool(data);
    auto refusal = [](uint32_t at, const char* why) {
        char text[128];
        std::snprintf(text, sizeof text, "PRI: load address 0x%08x %s\r\n", at, why);
        return std::string(text);
    };
    const char* inside = "is inside the bootloader (0xc0000000-0xc00fffff)";
    // Just below the decompressor's heap, where the output would overwrite
    // the inflater's own tables.
    uint32_t below_heap = boot_heap_start() - 0x1000;
    ASSERT_LT(below_heap, BLD_RESERVED_END);
    uint32_t below_staging = DRAM_SCRATCH_ADDR - 1000;
    struct Case {
        uint32_t mem_addr;
        std::string printed;
        bool halts;
    } cases[] = {
        {below_heap, refusal(below_heap, inside), false},
        {BLD_RESERVED_END - 1, refusal(BLD_RESERVED_END - 1, inside), false},
        {DRAM_SCRATCH_ADDR + 16, refusal(DRAM_SCRATCH_ADDR + 16, "lies in the staged image"), false},
        {0xc7ff0000, "\n\noutput beyond end of memory\n\n -- System halted", true},
        {below_staging, "\n\noutput over its own input\n\n -- System halted", true},
    };
    for (const Case& c : cases) {
        put_image(PART_ID_PRI, gz, c.mem_addr, PART_FLAG_GZIP);
        std::memset(board.dram.bytes(c.mem_addr, 1), 0x5a, 1);
        Bytes heap = dram(boot_heap_start(), 64);
        if (c.halts) {
            EXPECT_EQ(boot(nullptr, false).reason, sim::EndReason::halt) << c.printed;
            std::string out = console.take();
            EXPECT_EQ(out.rfind("decompressing PRI to " + (std::ostringstream() << std::hex << c.mem_addr).str() +
                                    " ...",
                                0),
                      0u)
                << out;
            EXPECT_TRUE(out.ends_with(c.printed)) << out;
            continue;
        }
        EXPECT_EQ(boot_rtos(nullptr, false), -1) << c.printed;
        EXPECT_EQ(console.take(), c.printed);
        if (!range_overlaps(c.mem_addr, 1, DRAM_SCRATCH_ADDR, DRAM_END)) {
            EXPECT_EQ(dram(c.mem_addr, 1), Bytes(1, 0x5a)) << c.printed;
        }
        EXPECT_EQ(dram(boot_heap_start(), 64), heap) << c.printed;
    }
}

TEST_F(BootFlashTest, CompressedImagePaddedBehindItsTrailerBoots)
{
    // As a partition image padded to whole sectors with erased bytes.
    Bytes data = pattern(60000, 10);
    for (uint8_t fill : {uint8_t(0xff), uint8_t(0x00)}) {
        Bytes gz = gzip_tool(data);
        gz.resize((gz.size() + 511) / 512 * 512 + 512, fill);
        put_image(PART_ID_PRI, gz, kPriAddr, PART_FLAG_GZIP);
        std::memset(board.dram.bytes(kPriAddr, data.size()), 0, data.size());
        sim::RunEnd end = boot(nullptr, false);
        ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end) << " " << console.take();
        std::string out = console.take();
        EXPECT_EQ(out.rfind("decompressing PRI to c0100000 ...", 0), 0u) << out;
        EXPECT_TRUE(out.ends_with(". done\r\n")) << out;
        EXPECT_EQ(dram(kPriAddr, data.size()), data);
    }
}

TEST_F(BootFlashTest, SlotLongerThanItsPartitionIsDamaged)
{
    // The rmd partition has no room on the SPI flash; a pri slot one sector
    // too long would take its tail from the next partition.
    uint32_t pri_room = PART_SPI_FLASH.parts[PART_ID_PRI].sectors * SM_SECTOR_SIZE;
    put_image(PART_ID_PRI, pattern(4000, 11), kPriAddr);
    set_slot(PART_ID_RMD, slot(4096, kRmdAddr));
    std::memset(board.dram.bytes(kRmdAddr, 16), 0x5a, 16);
    sim::RunEnd end = boot(nullptr, false);
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(console.take(), "RMD: partition appears damaged...\r\nimage longer than its partition\r\n");
    EXPECT_EQ(dram(kRmdAddr, 16), Bytes(16, 0x5a));
    EXPECT_EQ(atags(end.r2).size(), 9u + 2u) << "no initrd";

    for (uint32_t len : {pri_room + 1, pri_room + 4096}) {
        set_slot(PART_ID_PRI, slot(len, kPriAddr));
        std::memset(board.dram.bytes(kPriAddr, 16), 0x5a, 16);
        EXPECT_EQ(boot_rtos(nullptr, false), -1) << len;
        EXPECT_EQ(console.take(), "RMD: partition appears damaged...\r\nimage longer than its partition\r\n"
                                  "PRI: partition appears damaged...\r\nimage longer than its partition\r\n");
        EXPECT_EQ(dram(kPriAddr, 16), Bytes(16, 0x5a));
    }
    uint32_t bst_room = PART_SPI_FLASH.parts[PART_ID_BST].sectors * SM_SECTOR_SIZE;
    ptb_part_entry fills = slot(bst_room, kPriAddr);
    EXPECT_EQ(load_partition(BOOT_MEDIUM_SM, PART_ID_BST, &fills, false), 0) << "a slot that fills its partition";
    EXPECT_EQ(console.take(), "");
}

TEST_F(BootFlashTest, ListingLines)
{
    // Lengths 0 and 0xffffffff both count as empty and print nothing, the second even with an
    // erased magic. A bad magic with a real length is reported as damaged. The ten-digit length
    // comes out as a question mark.
    struct Case {
        ptb_part_entry e;
        const char* printed;
    } cases[] = {
        {slot(0, kPriAddr), ""},
        {slot(0xffffffff, 0, 0, 0xffffffff), ""},
        {slot(12, kPriAddr, 0, 0), "rom: partition appears damaged...\r\n"},
        {slot(1234567890, 0xc0008000, 3), "rom: 0x0badcafe 2.17 \t(2025/12/1)\t0xc0008000 0x00000003 (?)\r\n"},
    };
    for (const Case& c : cases) {
        ptb_print_entry("rom", &c.e);
        EXPECT_EQ(console.take(), c.printed);
    }
    ptb_part_entry e = slot(1, 0);
    // A year of 0 must still fill four digits.
    e.ver_date.set(part_date(0, 2, 3));
    ptb_print_entry("bak", &e);
    EXPECT_EQ(console.take(), "bak: 0x0badcafe 2.17 \t(0000/2/3)\t0x00000000 0x00000000 (1)\r\n");

    // Listing order: bst, bld, pba, pri, bak, rmd, rom, dsp.
    ptb rec = record_load<ptb>(table_.data());
    rec.parts[ptb_slot_of(PART_ID_DSP)] = slot(1, 0);
    rec.parts[ptb_slot_of(PART_ID_PBA)] = slot(2, 0);
    rec.parts[ptb_slot_of(PART_ID_BST)] = slot(3, 0);
    ptb_print_entries(&rec);
    std::string out = console.take();
    EXPECT_LT(out.find("bst:"), out.find("pba:"));
    EXPECT_LT(out.find("pba:"), out.find("dsp:"));
}

TEST_F(BootFlashTest, PartitionLoadRefusals)
{
    ptb_part_entry good = slot(16, kPriAddr);
    EXPECT_EQ(load_partition(BOOT_MEDIUM_SM, PART_ID_PTB, &good, true), -1);
    EXPECT_EQ(load_partition(BOOT_MEDIUM_SM, 9, &good, true), -1);
    EXPECT_EQ(console.take(), "illegal partition ID.\r\nillegal partition ID.\r\n");
    EXPECT_EQ(load_partition(BOOT_MEDIUM_1, PART_ID_PRI, &good, true), -1);
    EXPECT_EQ(load_partition(BOOT_MEDIUM_2, PART_ID_PRI, &good, false), -1);
    EXPECT_EQ(console.take(), "loading PRI to 0xc0100000\r\n");
    // The rom partition is larger than the staging area.
    ptb_part_entry rom = slot(0x240000, kPriAddr, PART_FLAG_GZIP);
    EXPECT_EQ(load_partition(BOOT_MEDIUM_SM, PART_ID_ROM, &rom, false), -1);
    EXPECT_EQ(console.take(), "ROM: load range 0xc7e00000-0xc803ffff is outside DRAM\r\n");
    EXPECT_EQ(sm_load_partition(PART_ID_PTB, kPriAddr, 16), -1);
    EXPECT_EQ(sm_load_partition(9, kPriAddr, 16), -1);
    EXPECT_EQ(console.take(), "");
    // A read that the medium fails.
    EXPECT_EQ(sm_load_partition(PART_ID_PRI, kPriAddr, 0x7c0000), -2);
    EXPECT_EQ(console.take(), "failed!\r\n");
}

TEST_F(BootFlashTest, PbaBootStaysDisabledButItsUncheckedFormHandsOver)
{
    Bytes pba = pattern(600, 9);
    lend_storage_to(PART_ID_PBA);
    put_image(PART_ID_PBA, pba, 0xc0500000);
    EXPECT_EQ(boot_pba("x", true), -1);
    EXPECT_EQ(console.take(), "");

    sim::RunEnd end = sim::testing::run_to_end([] { boot_pba_nocheck(nullptr, true); });
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(end.entry, 0xc0500000u);
    EXPECT_EQ(end.r2, atag_list_addr());
    EXPECT_EQ(console.take(), "loading PBA to 0xc0500000\r\njumping to 0xc0500000 ...\r\n");
    EXPECT_EQ(dram(0xc0500000, pba.size()), pba);
}

}  // namespace
