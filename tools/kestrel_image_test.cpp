// The image tool run as the build runs it: the records it writes and its
// refusals of bad input.
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/fw_header.h"
#include "formats/part_image.h"
#include "formats/boot_param_block.h"
#include "formats/partitions.h"
#include "sim/host/run_process.h"
#include "sim/testing/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// Fixture for tests that run the image tool as a separate process. Input goes to files in a
// per-test scratch directory, the tool gets their paths as arguments, and its output is read back
// as raw bytes and taken apart with the record types. The tool is judged only by exit status,
// captured output and the files it leaves.
class ImageTool : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Returns the full path so that a call can stand inside an argument list. The stream is closed
    // when the function returns, so the bytes are on file before the tool starts.
    std::string write(const std::string& name, const bytes& data) const
    {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return path(name);
    }

    // A file that cannot be opened reads as an empty vector, so check the size before loading a
    // record from the result.
    bytes read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Takes the arguments by value because the program path has to go in front of them.
    sim::host::ProcessResult tool(std::vector<std::string> args) const
    {
        args.insert(args.begin(), KESTREL_HOST_IMAGE_TOOL_PATH);
        return sim::host::run_process(args);
    }

    // A partition image made by the tool from payload.
    std::string part(const std::string& name, const bytes& payload, const std::string& addr = "0xc0000000")
    {
        // The payload gets a name of its own, so the image written under name never overwrites its
        // own input.
        std::string p = write(name + ".payload", payload);
        auto r = tool({"part", "--payload", p, "--addr", addr, "--version", "1.3", "--date", "2013-08-21", "-o",
                       path(name)});
        // EXPECT, since gtest's ASSERT macros need a function returning void. After a failure the
        // test goes on with a path that may have no file behind it.
        EXPECT_EQ(r.status, 0) << r.err;
        return path(name);
    }

    // Must stay declared before dir_: members are initialised in declaration order, and dir_ is a
    // reference to this object's path.
    sim::testing::ScratchDir scratch_{"kestrel-image-test"};
    const fs::path& dir_ = scratch_.path();
};

// Repeatable filler bytes: seed 1 gives 1, 14, 27 and so on, wrapping at 256. As 13 is odd, the
// sequence repeats only after 256 bytes, so data shifted by a few bytes does not compare equal.
bytes pattern(size_t n, uint8_t seed)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 13);
    return b;
}

// Code that starts as a programmer's does: its reset vector, ldr pc, [pc, #24].
bytes programmer_code(size_t n, uint8_t seed)
{
    bytes b = pattern(n, seed);
    const uint8_t reset[] = {0x18, 0xf0, 0x9f, 0xe5};
    // Overwrites the first four bytes, so n must be at least 4.
    std::copy(std::begin(reset), std::end(reset), b.begin());
    return b;
}

TEST_F(ImageTool, PartImageCarriesHeaderFieldsAndPayload)
{
    bytes payload = pattern(1000, 1);
    part("a.img", payload, "0xc34fffb0");
    bytes img = read("a.img");
    // Fatal on purpose: a short or missing file must stop the test before a header is loaded from
    // it.
    ASSERT_EQ(img.size(), 256u + payload.size());
    auto h = record_load<part_image_header>(img.data());
    // The checksum covers the payload alone, not the header that holds it.
    EXPECT_EQ(h.crc32.get(), uint32_t(crc32(0, payload.data(), uInt(payload.size()))));
    // Major version in the upper 16 bits, minor in the lower: 1.3 becomes 0x00010003.
    EXPECT_EQ(h.ver_num.get(), 0x00010003u);
    // The year takes the upper 16 bits, month and day a byte each: 2013 is 0x7dd, 8 is 0x08 and 21
    // is 0x15.
    EXPECT_EQ(h.ver_date.get(), 0x07dd0815u);
    EXPECT_EQ(h.img_len.get(), 1000u);
    EXPECT_EQ(h.mem_addr.get(), 0xc34fffb0u);
    EXPECT_EQ(h.flag.get(), 0u);
    EXPECT_EQ(h.magic.get(), PART_IMAGE_MAGIC);
    for (uint8_t z : h.zero)
        EXPECT_EQ(z, 0);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), img.begin() + 256));

    auto shown = tool({"show", path("a.img")});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("payload matches"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("2013-08-21"), std::string::npos) << shown.out;
}

TEST_F(ImageTool, FlagsAndFirstStageBlock)
{
    bytes gz = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::string p = write("p.gz", gz);
    // Address 0 is accepted here because of --no-load; the same address without it is among the
    // refusals further down.
    ASSERT_EQ(tool({"part", "--payload", p, "--addr", "0", "--gzip", "--no-load", "-o", path("g.img")}).status, 0);
    EXPECT_EQ(record_load<part_image_header>(read("g.img").data()).flag.get(), PART_FLAG_GZIP | PART_FLAG_NO_LOAD);

    bytes code = pattern(0x3891, 5);
    ASSERT_EQ(tool({"bst", "--code", write("bst.bin", code), "-o", path("bst.img")}).status, 0);
    bytes img = read("bst.img");
    auto h = record_load<part_image_header>(img.data());
    // The length counts the parameter block as well as the code: 0x80 + 0x3891 = 0x3911. The
    // 256-byte image header is not counted.
    EXPECT_EQ(h.img_len.get(), 0x3911u);
    auto block = boot_param_block_load(img.data() + 256);
    EXPECT_EQ(block.magic, BOOT_HEADER_MAGIC);
    EXPECT_EQ(block.code_len, 0x3891u);
    EXPECT_EQ(block.load_addr, 0xc00c0000u);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), img.begin() + 256 + 0x80));
}

TEST_F(ImageTool, ProgrammerImageLaysOutCarriedImagesAndTable)
{
    bytes code = programmer_code(4094, 9);  // not a word multiple
    std::string bld = part("bld.img", pattern(3000, 2));
    std::string rom = part("rom.img", pattern(10, 3));
    ASSERT_EQ(tool({"fwprog", "--code", write("code.bin", code), "--rom", rom, "--bld", bld, "-o", path("fw.bin")})
                  .status,
              0);
    bytes fw = read("fw.bin");
    EXPECT_TRUE(std::equal(code.begin(), code.end(), fw.begin()));
    // The trailer starts at the next word boundary behind the code: 4094 rounds up to 4096.
    auto t = record_load<fwprog_trailer>(fw.data() + 4096);
    EXPECT_EQ(t.tag.get(), FWPROG_TRAILER_TAG);
    EXPECT_EQ(t.image_len.get(), fw.size());

    // The header is the last record in the file, so it is found by counting back from the end.
    auto h = record_load<fw_header>(fw.data() + fw.size() - sizeof(fw_header));
    EXPECT_EQ(h.marker.get(), FW_HEADER_MARKER);
    const fw_range& rb = h.image_ranges[unsigned(fw_image::bld)];
    const fw_range& rr = h.image_ranges[unsigned(fw_image::rom)];
    EXPECT_EQ(rb.begin.get(), 6144u);  // first 2 KiB multiple behind code and trailer
    // Ranges are half open and cover the whole partition image, header included: 256 + 3000 = 3256
    // bytes.
    EXPECT_EQ(rb.end.get(), 6144u + 3256u);
    EXPECT_EQ(rr.begin.get() % FW_IMAGE_ALIGN, 0u);
    // rom lies behind bld although --rom comes first on the command line, so the layout does not
    // follow argument order.
    EXPECT_GT(rr.begin.get(), rb.end.get());
    EXPECT_EQ(rr.end.get() - rr.begin.get(), 266u);
    for (fw_image absent : {fw_image::bst, fw_image::pba, fw_image::pri, fw_image::rmd, fw_image::dsp}) {
        // An image that was not given has an empty range with both ends 0.
        EXPECT_EQ(h.image_ranges[unsigned(absent)].begin.get(), 0u);
        EXPECT_EQ(h.image_ranges[unsigned(absent)].end.get(), 0u);
    }
    // The command line gives none of these three values, so they pin down what the tool fills in
    // by itself.
    EXPECT_EQ(h.part_sizes[7].get(), 0x275800u);
    EXPECT_EQ(h.extents[8].start_sector.get(), 9452u);
    EXPECT_EQ(h.records[3][3].get(), 16u);
    EXPECT_TRUE(std::equal(fw.begin() + rb.begin.get(), fw.begin() + rb.end.get(), read("bld.img").begin()));

    ASSERT_EQ(tool({"container", "--rom", rom, "--bld", bld, "-o", path("c.bin")}).status, 0);
    bytes c = read("c.bin");
    auto ct = record_load<fw_container_table>(c.data());
    // In a container the images come behind the table, bld first at 256, and the last one ends at
    // the end of the file.
    EXPECT_EQ(ct.image_ranges[unsigned(fw_image::bld)].begin.get(), 256u);
    EXPECT_EQ(ct.image_ranges[unsigned(fw_image::rom)].end.get(), c.size());
    auto shown = tool({"show", path("c.bin")});
    EXPECT_NE(shown.out.find("firmware container"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("rom:"), std::string::npos) << shown.out;
}

// What the refusals below must not catch: an image that fills DRAM to its
// end, gzip data that inflates whole there, an unloaded image at 0.
TEST_F(ImageTool, LoadedImagesThatFitDramAreMade)
{
    std::string plain = write("plain", pattern(5000, 7));
    auto gzipped = sim::host::run_process({"gzip", "-9", "-n", "-c", plain});
    ASSERT_EQ(gzipped.status, 0);
    std::string gz = write("p.gz", bytes(gzipped.out.begin(), gzipped.out.end()));
    // The first two cases end exactly at 0xc8000000, the first address behind DRAM: 0xc7ffff9c +
    // 100 and 0xc7ffec78 + 5000. For gzip data the inflated size counts, not the size of the file.
    const std::vector<std::vector<std::string>> cases = {
        {"--payload", write("p", pattern(100, 4)), "--addr", "0xc7ffff9c"},
        {"--payload", gz, "--addr", "0xc7ffec78", "--gzip"},
        {"--payload", plain, "--addr", "0", "--no-load"},
    };
    for (auto args : cases) {
        args.insert(args.begin(), "part");
        args.insert(args.end(), {"-o", path("out.img")});
        // With "part" in front, args[4] is the address, which names the case in a failure message.
        auto r = tool(args);
        EXPECT_EQ(r.status, 0) << args[4] << r.err;
    }
}

TEST_F(ImageTool, BadInputGetsOneLineAndLeavesTheOutputAlone)
{
    std::string payload = write("payload", pattern(100, 4));
    std::string text = write("text", {'h', 'i'});
    std::string img = part("ok.img", pattern(100, 4));
    bytes wrong_magic = read("ok.img");
    wrong_magic[0x18] ^= 1;
    std::string bad_magic = write("bad_magic.img", wrong_magic);
    // The header still promises 100 payload bytes, but only 99 follow.
    bytes cut = read("ok.img");
    cut.pop_back();
    std::string short_img = write("short.img", cut);
    // Too large for the programmer's image as a whole.
    std::string big = part("big.img", bytes(FWPROG_IMAGE_MAX, 0));
    std::string code = write("code.bin", programmer_code(64, 1));
    // Same length and seed as code.bin; only the four bytes of the reset vector differ.
    std::string no_vector = write("no_vector.bin", pattern(64, 1));
    // One byte more than the pri partition holds.
    std::string pri_big = part("pri_big.img", bytes(PART_PACKED_BYTES[PART_ID_PRI] + 1, 0), "0xc0100000");
    // gzip data cut short, with bytes behind it, and with a flipped bit.
    std::string plain = write("plain", pattern(5000, 7));
    auto gzipped = sim::host::run_process({"gzip", "-9", "-n", "-c", plain});
    ASSERT_EQ(gzipped.status, 0);
    bytes gz(gzipped.out.begin(), gzipped.out.end());
    // A gzip trailer is 8 bytes, so dropping 9 also takes the last byte of the compressed data.
    std::string gz_cut = write("cut.gz", bytes(gz.begin(), gz.end() - 9));
    bytes longer = gz;
    longer.push_back(0);
    std::string gz_longer = write("longer.gz", longer);
    bytes flipped = gz;
    // The middle of the file lies in the compressed data, clear of the gzip header and trailer.
    flipped[gz.size() / 2] ^= 0x10;
    std::string gz_flipped = write("flipped.gz", flipped);
    std::string gz_whole = write("whole.gz", gz);
    std::string empty = write("empty.bin", {});
    // The first stage's image fills its partition exactly, and one byte more.
    std::string bst_max = write("bst_max.bin", pattern(PART_PACKED_BYTES[PART_ID_BST] - PART_IMAGE_HEADER_SIZE -
                                                           BOOT_PARAM_BLOCK_SIZE + 1, 2));

    // Several cases sit just past a limit. 0x100000000 needs 33 bits, 70000 does not fit a 16-bit
    // minor version, and 2015 is no leap year. 0xbfffffff is one byte below DRAM, and 100 bytes at
    // 0xc7ffffa0 end 4 bytes behind it. The gzip file at 0xc7fff000 has 4096 bytes of room but
    // inflates to 5000. Damaged gzip data is refused even with --no-load, where the address does
    // not matter.
    const std::vector<std::vector<std::string>> cases = {
        {"part", "--payload", path("missing"), "--addr", "0"},
        {"part", "--payload", payload, "--addr", "0xzz"},
        {"part", "--payload", payload, "--addr", "-1"},
        {"part", "--payload", payload, "--addr", "0x100000000"},
        {"part", "--payload", payload},
        {"part", "--payload", payload, "--addr", "0", "--version", "1"},
        {"part", "--payload", payload, "--addr", "0", "--version", "0.0"},
        {"part", "--payload", payload, "--addr", "0", "--version", "1.70000"},
        {"part", "--payload", payload, "--addr", "0", "--date", "2013-13-01"},
        {"part", "--payload", payload, "--addr", "0", "--date", "13-08-21"},
        {"part", "--payload", text, "--addr", "0", "--gzip"},
        {"part", "--payload", payload, "--addr", "0", "--bogus"},
        {"part", "--payload", payload, "--addr", "0", "--date", "2013-02-30"},
        {"part", "--payload", payload, "--addr", "0", "--date", "2015-02-29"},
        {"part", "--payload", payload, "--addr", "0", "--date", "2013-04-31"},
        {"part", "--payload", empty, "--addr", "0"},
        {"part", "--payload", payload, "--addr", "0"},
        {"part", "--payload", payload, "--addr", "0xbfffffff"},
        {"part", "--payload", payload, "--addr", "0xc7ffffa0"},
        {"part", "--payload", gz_whole, "--addr", "0xc7fff000", "--gzip"},
        {"part", "--payload", gz_cut, "--addr", "0xc0100000", "--gzip"},
        {"part", "--payload", gz_longer, "--addr", "0xc0100000", "--gzip"},
        {"part", "--payload", gz_flipped, "--addr", "0xc0100000", "--gzip"},
        {"part", "--payload", gz_flipped, "--addr", "0", "--gzip", "--no-load"},
        {"fwprog", "--code", no_vector, "--bld", img},
        {"fwprog", "--code", code, "--pri", pri_big},
        {"container", "--pri", pri_big},
        {"bst", "--code", path("missing")},
        {"bst", "--code", bst_max},
        {"container"},
        {"fwprog", "--code", code, "--bld", bad_magic},
        {"fwprog", "--code", code, "--bld", short_img},
        {"fwprog", "--code", code, "--pri", big},
        {"container", "--bld", text},
        {"show", text},
    };
    bytes old = {'o', 'l', 'd'};
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        // Written afresh for each case, so an output spoiled by one case cannot fail the next.
        write("out", old);
        std::vector<std::string> full = args;
        // show gets no output option; the other commands get one here, so a missing -o is not what
        // they are refused for.
        if (args[0] != "show") {
            full.push_back("-o");
            full.push_back(path("out"));
        }
        auto r = tool(full);
        EXPECT_EQ(r.status, 1) << joined;
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(r.err.rfind("kestrel-image: ", 0), 0u) << joined << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << r.err;
        EXPECT_EQ(read("out"), old) << joined;
    }
    // Runs once after all cases: no refused run may leave a temporary file beside its output.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
