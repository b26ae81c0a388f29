// kestrel-sandbox program, run like a user runs it: a programmer image made
// by the image tool, a board directory, the console and the files after.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/fw_header.h"
#include "formats/part_image.h"
#include "formats/ptb.h"
#include "formats/partitions.h"
#include "platform/memory_map.h"
#include "sandbox/system_test.h"

namespace {

using namespace sandbox::testing;

// Runs the program command on a board directory and holds the result against the image's own
// table, once per CPU kind. The tests prepare the board's files, run the sandbox, then hand the
// result to check_programmed, which goes from the console text to flash.img and last to dram.img,
// so the run must have ended by then. kept_areas gathers the parts that programming must leave
// alone. The last two tests cover runs that must fail with a message.
class ProgramSystemTest : public SystemTest {
protected:
    // The console and the files of a board programmed with the default
    // firmware image.
    void check_programmed(const std::string& image, const fs::path& board, const sim::host::ProcessResult& r)
    {
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string& out = r.out;
        // With a start position of 0, rfind can match only at the very beginning, so nothing may
        // be printed ahead of this banner.
        EXPECT_EQ(out.rfind("\x1b[4l\r\n\r\n------------------------------------------------------\r\n"
                            "In-memory Firmware Flash Programming Utility\r\n",
                            0),
                  0u)
            << out;
        for (const char* line : {"BST code found in firmware!\r\n", "\r\nBLD code found in firmware!\r\n",
                                 "\r\nkernel image found in firmware!\r\n", "\r\nromfs found in firmware!\r\n",
                                 "\r\nDSP microcode found in firmware!\r\n", "program dsp to PROM ...\r\n",
                                 "\tmem_addr:\t0xc34fffb0\r\n", "progress: 100%\r"})
            EXPECT_NE(out.find(line), std::string::npos) << line;
        size_t oks = 0;
        // Each search resumes one byte behind the last hit, so every separate message counts once;
        // five are due, one for each success line of the report below.
        for (size_t at = out.find("\r\nprogram ok\r\n"); at != std::string::npos;
             at = out.find("\r\nprogram ok\r\n", at + 1))
            ++oks;
        EXPECT_EQ(oks, 5u);
        EXPECT_NE(out.find("\r\n------ Report ------\r\nBST:\tsuccess\r\nBLD:\tsuccess\r\nPRI:\tsuccess\r\n"
                           "ROM:\tsuccess\r\nDSP:\tsuccess\r\n\r\n\t- Program Terminated -\r\n"),
                  std::string::npos)
            << out;

        bytes fw = read_file(image);
        // The expected values come from the table in the image's last bytes, so the same checks
        // fit both the made image and the ARM build's.
        auto table = record_load<fw_header>(fw.data() + fw.size() - sizeof(fw_header));
        fs::path flash = board / "flash.img";
        // The temporary that read_file returns lives until the end of this statement, long enough
        // for record_load to take the record out of it.
        ptb t = record_load<ptb>(read_file(flash, PART_SPI_FLASH.parts[PART_ID_PTB].start_sector * 512, 2048).data());
        for (unsigned i = 0; i < FW_IMAGES; ++i) {
            const fw_range& range = table.image_ranges[i];
            // An image that is not carried has an empty range and leaves nothing in flash to
            // compare.
            if (fw_range_length(range) <= 0)
                continue;
            bytes img(fw.begin() + range.begin.get(), fw.begin() + range.end.get());
            int id = fw_images[i].part_id;
            // The first stage is compared from the very start of the flash, not from the start
            // sector that the partition table gives; the others sit at start_sector * 512.
            size_t at = id == PART_ID_BST ? 0 : size_t(PART_SPI_FLASH.parts[id].start_sector) * 512;
            // An image's first 256 bytes are not written to its partition: flash holds the image
            // from byte 256 on.
            EXPECT_EQ(read_file(flash, at, img.size() - 256), bytes(img.begin() + 256, img.end())) << id;
            bytes slot(28);
            record_store(t.parts[ptb_slot_of(id)], slot.data());
            // The slot in the partition table is the first 24 bytes of the image, then PTB_MAGIC
            // in little-endian order at bytes 24 to 27.
            bytes want(img.begin(), img.begin() + 24);
            want.resize(28);
            le32_write(&want[24], PTB_MAGIC);
            EXPECT_EQ(slot, want) << id;
        }
        EXPECT_EQ(t.dev.auto_boot, 1);
        EXPECT_STREQ(t.dev.cmdline, "mmc8=disable");
        EXPECT_EQ(t.dev.magic.get(), PTB_MAGIC);

        // dram.img starts at DRAM_BASE, so the difference is the file offset; 36 bytes are nine
        // words.
        bytes block = read_file(board / "dram.img", FWPROG_REPORT_ADDR - DRAM_BASE, 36);
        ASSERT_EQ(block.size(), 36u);
        // Maps an image's index to its word in the report block. Word 4 belongs to no image and
        // must stay 0, so image 4 is read from word 5, at byte 20; the magic is word 8, at byte
        // 32.
        const unsigned word_of[FW_IMAGES] = {0, 1, 2, 3, 5, 6, 7};
        for (unsigned i = 0; i < FW_IMAGES; ++i)
            EXPECT_EQ(le32_read(&block[4 * word_of[i]]), uint32_t(std::max(0, fw_range_length(table.image_ranges[i]))))
                << i;
        EXPECT_EQ(le32_read(&block[16]), 0u);
        EXPECT_EQ(le32_read(&block[32]), FWPROG_REPORT_MAGIC);
    }

    // The stg, prf and cal extents of a flash file.
    static bytes kept_areas(const fs::path& flash)
    {
        // The parts are joined in a fixed order, so the results of two calls can be compared byte
        // for byte.
        bytes b;
        for (int id : {PART_ID_STG, PART_ID_PRF, PART_ID_CAL}) {
            const part_extent& e = PART_SPI_FLASH.parts[id];
            bytes part = read_file(flash, size_t(e.start_sector) * 512, size_t(e.sectors) * 512);
            b.insert(b.end(), part.begin(), part.end());
        }
        return b;
    }
};

TEST_P(ProgramSystemTest, BlankBoardGetsTheDefaultFirmware)
{
    std::string image = make_fwprog();
    fs::path board = dir_ / "board";
    auto r = program(image, board.string());
    check_programmed(image, board, r);
    // The second call supplies only the size; each byte of the areas must be 0xff.
    EXPECT_EQ(kept_areas(board / "flash.img"), bytes(kept_areas(board / "flash.img").size(), 0xff));
}

TEST_P(ProgramSystemTest, StorageAreasKeepTheirBytes)
{
    std::string image = make_fwprog();
    fs::path board = dir_ / "used";
    // The flash file is written before the sandbox runs, so the test has to make the directory
    // itself.
    fs::create_directories(board);
    bytes flash(8u << 20);
    // i * 131 alone would repeat every 256 bytes; the i / 4093 term breaks that, so byte 4096 is 1
    // where byte 0 is 0 and bytes that moved would show.
    for (size_t i = 0; i < flash.size(); ++i)
        flash[i] = uint8_t(i * 131 + i / 4093);
    write_file(board / "flash.img", flash);
    // Has to be read before the run, which rewrites the same file.
    bytes before = kept_areas(board / "flash.img");
    auto r = program(image, board.string());
    check_programmed(image, board, r);
    EXPECT_EQ(kept_areas(board / "flash.img"), before);
}

TEST_P(ProgramSystemTest, BuildImageOnBlankBoard)
{
    fs::path image = images_dir() / "fwprog.bin";
    if (!fs::exists(image))
        GTEST_SKIP() << "no ARM build images";
    fs::path board = dir_ / "board";
    // The run is an argument of the call, so it has ended before check_programmed reads any file.
    check_programmed(image.string(), board, program(image.string(), board.string()));
}

TEST_P(ProgramSystemTest, BadUseIsRefused)
{
    write_file(p("empty.bin"), {});
    // This test never writes the file x, so those cases pass only if the bad option is reported
    // rather than the unreadable file.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "usage:"},
        {{"program"}, "program takes one programmer image"},
        {{"program", p("missing.bin")}, "cannot read"},
        {{"program", p("empty.bin")}, "is empty"},
        {{"program", p("x"), "--straps", "zz"}, "bad --straps value"},
        {{"program", p("x"), "--console"}, "needs a value"},
        {{"program", p("x"), "--cpu", "x86"}, "--cpu takes arm or host"},
        {{"program", p("x"), "--cpu", "host", "--timing"}, "--timing needs --cpu arm"},
        {{"program", p("x"), "--cache", "yes"}, "--cache takes on or off"},
        {{"flash", p("x")}, "unknown command"},
    };
    for (const Case& c : cases) {
        // A board of the test's own: the runs of other tests hold theirs.
        std::vector<std::string> args = {"--board", p("board")};
        // The board option goes first, so the first case, with no arguments of its own, still
        // lacks a command and must get the usage text.
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_sandbox(args);
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A run whose report says that images failed ends with their names and a
// non-zero status.
TEST_P(ProgramSystemTest, FailedImagesFailTheRun)
{
    bytes fw = read_file(make_fwprog());
    auto table = record_load<fw_header>(fw.data() + fw.size() - sizeof(fw_header));
    const struct {
        const char* name;
        std::vector<fw_image> flipped;
        const char* failed;
    } cases[] = {
        {"pri", {fw_image::pri}, "PRI"},
        {"bld-dsp", {fw_image::bld, fw_image::dsp}, "BLD, DSP"},
    };
    for (const auto& c : cases) {
        bytes bad = fw;
        for (fw_image image : c.flipped)
            bad[table.image_ranges[unsigned(image)].begin.get() + PART_IMAGE_HEADER_SIZE + 10] ^= 0x20;
        std::string file = p(std::string(c.name) + ".bin");
        write_file(file, bad);
        auto r = program(file, p(std::string("board-") + c.name));
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.out.find("*** FAILED! ***"), std::string::npos) << c.name;
        EXPECT_EQ(r.err, std::string("kestrel-sandbox: the programmer failed to program ") + c.failed + "\n");
    }
}

// A sandbox without its runners beside it says which one it misses.
TEST_P(ProgramSystemTest, MissingRunnerIsNamed)
{
    fs::path alone = dir_ / "alone" / "kestrel-sandbox";
    fs::create_directories(alone.parent_path());
    // Only the front end is copied into the new directory, so it finds no runner beside it.
    fs::copy_file(KESTREL_SANDBOX_PATH, alone);
    std::vector<std::string> argv = sandbox_args({"program", make_fwprog(), "--board", p("board")});
    argv[0] = alone.string();
    auto r = sim::host::run_process(argv);
    EXPECT_EQ(r.status, 1);
    // The whole of stderr is compared below, so the path must be built from the copy's directory,
    // and any further output fails the test.
    std::string runner = (alone.parent_path() / (cpu() == Cpu::arm ? "kestrel-run-arm" : "kestrel-run-fwprog")).string();
    EXPECT_EQ(r.err, cpu() == Cpu::arm ? "kestrel-sandbox: the emulated CPU's runner " + runner +
                                             " is missing: use --cpu host\n"
                                       : "kestrel-sandbox: the runner " + runner + " is missing\n");
}

INSTANTIATE_TEST_SUITE_P(, ProgramSystemTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

}  // namespace
