/*
 * Builds firmware containers in memory, programs them on a simulated board and checks the return
 * code, the console text and the flash contents. The tests separate two kinds of refusal: a badly
 * placed range stops the whole container with a negative count, while an image that is too long or
 * does not fit its range fails alone and the call still returns 0. Most checks of a refusal
 * compare the flash with a copy taken before the call. Taking the console text also clears it for
 * the next call, so each test takes it once per run and keeps it if several checks need it.
 */
#include <cstring>
#include <string>
#include <utility>

#include "formats/fw_header.h"
#include "programmer/fwprog.h"
#include "programmer/testing/images.h"

namespace {

using fwtest::bytes;

struct Entry {
    fw_image which;
    bytes image;
};

// Images back to back from offset 256; ranges as placed.
bytes make_container(const std::vector<Entry>& entries)
{
    // The zeroed table gives each image that is not in entries the range 0 to 0, whose length of 0
    // makes the programmer skip it.
    bytes c(FW_CONTAINER_TABLE_SIZE, 0);
    fw_container_table t{};
    for (const Entry& e : entries) {
        t.image_ranges[unsigned(e.which)].begin.set(uint32_t(c.size()));
        c.insert(c.end(), e.image.begin(), e.image.end());
        t.image_ranges[unsigned(e.which)].end.set(uint32_t(c.size()));
    }
    record_store(t, c.data());
    return c;
}

// Rewrites one range in the table and leaves the image bytes where they are, so a test can make
// the two disagree.
void set_range(bytes& c, fw_image which, uint32_t begin, uint32_t end)
{
    auto t = record_load<fw_container_table>(c.data());
    t.image_ranges[unsigned(which)].begin.set(begin);
    t.image_ranges[unsigned(which)].end.set(end);
    record_store(t, c.data());
}

class ContainerTest : public fwtest::FlashBoardTest {
protected:
    int program(const bytes& c) { return fwprog_from_memory(c.data(), uint32_t(c.size())); }
    // Passes a length of the caller's choice, to act as if fewer bytes had been received than c
    // holds.
    int program(const bytes& c, uint32_t len) { return fwprog_from_memory(c.data(), len); }

    bytes flash_all() { return flash_bytes(0, board.spi_flash.size()); }

    static bytes image(size_t payload, uint8_t seed, uint32_t flags = 0)
    {
        return fwtest::part_image(fwtest::pattern(payload, seed), 0xc0000000, flags);
    }

    // Cuts the output down to the report and what follows it; an empty string means that no report
    // was printed.
    static std::string report(const std::string& out)
    {
        size_t at = out.find("\r\n------ Report ------\r\n");
        return at == std::string::npos ? "" : out.substr(at);
    }
};

TEST_F(ContainerTest, BadlyPlacedImageRefusesTheWholeContainer)
{
    bytes c = make_container({{fw_image::bst, image(300, 1)},
                              {fw_image::bld, image(400, 2)},
                              {fw_image::pri, image(500, 3)},
                              {fw_image::rom, image(600, 4)},
                              {fw_image::dsp, image(700, 5)}});
    bytes before = flash_all();
    // The DSP image ends one byte beyond what was received.
    EXPECT_EQ(program(c, uint32_t(c.size() - 1)), -1);
    // The scan goes on through all the images before refusing, so the four well-placed ones are
    // announced too. No report follows.
    EXPECT_EQ(console.take(), "\x1b[4lBST code found in firmware!\r\nBLD code found in firmware!\r\n"
                              "kernel image found in firmware!\r\nromfs found in firmware!\r\n"
                              "DSP microcode found in firmware!\r\nDSP code is not correct!\r\n");
    EXPECT_EQ(flash_all(), before) << "nothing written";
}

TEST_F(ContainerTest, PlacementBounds)
{
    bytes bld = image(400, 2);
    bytes c = make_container({{fw_image::bld, bld}});
    // Begin at 255: the image overlaps the table.
    bytes early = c;
    // Both ends move down by one, so the length stays right and only the overlap with the 256-byte
    // table can cause the refusal.
    set_range(early, fw_image::bld, 255, 255 + uint32_t(bld.size()));
    bytes before = flash_all();
    EXPECT_EQ(program(early), -1);
    EXPECT_NE(console.take().find("BLD code is not correct!\r\n"), std::string::npos);
    EXPECT_EQ(flash_all(), before);
    EXPECT_EQ(program(c), 0) << "begin 256 is accepted";
    EXPECT_NE(report(console.take()).find("BLD:\tsuccess\r\n"), std::string::npos);

    // A PBA image whose own end lies beyond, whatever BLD's end.
    bytes pba = make_container({{fw_image::bld, bld}, {fw_image::pba, image(10, 3)}});
    auto t = record_load<fw_container_table>(pba.data());
    // PBA is the last image, so its end moves one byte past the container. It is refused for its
    // placement, although its limit of 0 would keep it from being written anyway.
    set_range(pba, fw_image::pba, t.image_ranges[unsigned(fw_image::pba)].begin.get(), uint32_t(pba.size() + 1));
    EXPECT_EQ(program(pba), -1);
    EXPECT_NE(console.take().find("PBA code is not correct!\r\n"), std::string::npos);

    // A range that runs backwards: its signed length is positive, its begin
    // far beyond the container.
    bytes back = c;
    // The length is 0x200 - 0x80000300 = 0x7fffff00, positive as a signed number, so the image
    // counts as present and reaches the placement check.
    set_range(back, fw_image::bld, 0x80000300, 0x200);
    before = flash_all();
    EXPECT_EQ(program(back), -1);
    EXPECT_EQ(console.take(), "\x1b[4lBLD code found in firmware!\r\nBLD code is not correct!\r\n");
    EXPECT_EQ(flash_all(), before);
}

TEST_F(ContainerTest, ContainerShorterThanItsTableIsRefused)
{
    // The table takes 256 bytes, so 255 is the longest input that must be refused before the table
    // is loaded.
    for (size_t len : {size_t(0), size_t(1), size_t(FW_CONTAINER_TABLE_SIZE - 1)}) {
        bytes tiny(len, 0);
        EXPECT_EQ(fwprog_from_memory(tiny.data(), uint32_t(len)), -1) << len;
        EXPECT_EQ(console.take(), "\x1b[4lfirmware is shorter than its table!\r\n") << len;
    }
}

TEST_F(ContainerTest, OwnSizeLimitsCountTheHeader)
{
    // The header takes 256 bytes, so the whole image is exactly 0x40000 long, the largest BLD
    // accepted.
    bytes fits = make_container({{fw_image::bld, image(0x40000 - 256, 6)}});
    EXPECT_EQ(program(fits), 0);
    std::string out = console.take();
    EXPECT_NE(out.find("\tcrc32:"), std::string::npos);
    EXPECT_EQ(report(out), "\r\n------ Report ------\r\nBLD:\tsuccess\r\n\r\n\t- Program Terminated -\r\n");

    // One byte more, 0x40001 with the header, is over the limit. The call still returns 0, and the
    // failure shows in the printed result and the report.
    bytes over = make_container({{fw_image::bld, image(0x40001 - 256, 6)}});
    EXPECT_EQ(program(over), 0);
    out = console.take();
    EXPECT_EQ(out.find("\tcrc32:"), std::string::npos) << "no header printed";
    EXPECT_NE(out.find("\r\nfailed: (invalid length)!\r\n"), std::string::npos) << out;
    EXPECT_NE(report(out).find("BLD:\t*** FAILED! ***\r\n"), std::string::npos);
}

TEST_F(ContainerTest, PbaAndRmdAreNeverWritten)
{
    bytes before = flash_all();
    // Both images are placed correctly and fit their ranges; only their size limit of 0 turns them
    // away.
    bytes c = make_container({{fw_image::pba, image(16, 1)}, {fw_image::rmd, image(16, 2)}});
    EXPECT_EQ(program(c), 0);
    std::string out = console.take();
    EXPECT_EQ(out.find("program "), std::string::npos) << out;
    EXPECT_EQ(report(out), "\r\n------ Report ------\r\nPBA:\t*** FAILED! ***\r\nRMD:\t*** FAILED! ***\r\n"
                           "\r\n\t- Program Terminated -\r\n");
    EXPECT_EQ(flash_all(), before);
}

TEST_F(ContainerTest, NoLoadResourceImageAlone)
{
    bytes rom = fwtest::part_image(fwtest::pattern(3000, 8), 0, PART_FLAG_NO_LOAD);
    EXPECT_EQ(program(make_container({{fw_image::rom, rom}})), 0);
    std::string out = console.take();
    EXPECT_EQ(report(out), "\r\n------ Report ------\r\nROM:\tsuccess\r\n\r\n\t- Program Terminated -\r\n");
    // The flash holds the payload alone, from the partition's first sector; the 256 header bytes
    // are left out.
    EXPECT_EQ(flash_bytes(extent(PART_ID_ROM).start_sector, 3000), bytes(rom.begin() + 256, rom.end()));
    EXPECT_EQ(flash_ptb().parts[ptb_slot_of(PART_ID_ROM)].flag.get(), PART_FLAG_NO_LOAD);
}

TEST_F(ContainerTest, FirstStageFromFlashByteZero)
{
    bytes bst = fwtest::part_image(fwtest::pattern(0x3911, 3), 0xc0100000);
    EXPECT_EQ(program(make_container({{fw_image::bst, bst}})), 0);
    EXPECT_EQ(flash_bytes(0, 0x3911), bytes(bst.begin() + 256, bst.end()));
    // Sector 1 must hold payload bytes 512 to 1023, which shows that the image went in as one
    // piece from byte 0.
    EXPECT_EQ(flash_bytes(1, 512), bytes(bst.begin() + 256 + 512, bst.begin() + 256 + 1024))
        << "no boot header over sector 1";
    EXPECT_NE(report(console.take()).find("BST:\tsuccess\r\n"), std::string::npos);
}

TEST_F(ContainerTest, HeaderLongerThanItsRangeIsNotReadBeyond)
{
    bytes pri = image(100, 4);
    auto h = record_load<part_image_header>(pri.data());
    // The range stays 356 bytes long, well under the kernel limit, so only the comparison of
    // img_len with the range can catch this.
    h.img_len.set(0x100000);  // the payload would run far past the container
    record_store(h, pri.data());
    bytes before = flash_all();
    EXPECT_EQ(program(make_container({{fw_image::pri, pri}})), 0);
    std::string out = console.take();
    EXPECT_NE(out.find("kernel image found in firmware!\r\nimg_len is longer than the image!\r\n"
                       "\r\nfailed: (invalid length)!\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(flash_all(), before);
}

}  // namespace
