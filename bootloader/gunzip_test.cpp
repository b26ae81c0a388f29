#include "bootloader/gunzip.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory_map.h"
#include "sim/testing/console.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The input sits 2 MiB below the end of DRAM. kOut equals BLD_RESERVED_END, the lowest address
// above the bootloader that flush accepts, and kHeap lies inside the reserved range.
constexpr uint32_t kIn = 0xc7e00000u;
constexpr uint32_t kOut = 0xc0100000u;
constexpr uint32_t kHeap = 0xc0080000u;
constexpr const char* kHalted = "\n\n -- System halted";

// Deterministic bytes: a compressible text part and a noisy part.
Bytes payload(size_t len, bool noisy = false)
{
    Bytes b(len);
    uint32_t x = 0x12345678;
    for (size_t i = 0; i < len; ++i) {
        // A fixed seed makes each run produce the same bytes. Both modes use the top bits of x,
        // because the low bits of such a generator repeat after short periods. In text mode about
        // one byte in sixteen is raised by one, which breaks up the 14-byte repeat.
        x = x * 1103515245u + 12345u;
        b[i] = noisy ? uint8_t(x >> 24) : uint8_t("kestrel boots "[i % 14] + ((x >> 28) == 0 ? 1 : 0));
    }
    return b;
}

// The member that the gzip tool writes for a file holding data.
Bytes gzip_tool(const Bytes& data, const char* options = "-9")
{
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("kestrel-gunzip-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "payload.bin";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // gzip opens the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    std::string cmd = std::string("gzip -c ") + options + " '" + file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    Bytes out;
    // An int keeps a 0xff data byte apart from EOF.
    int c;
    while ((c = std::fgetc(p)) != EOF)
        out.push_back(uint8_t(c));
    EXPECT_EQ(pclose(p), 0) << cmd;
    fs::remove_all(dir);
    return out;
}

// A member around hand-made deflate data (the trailer does not matter).
Bytes member(const Bytes& deflate)
{
    // Ten header bytes: magic, method 8, no flags, and the six bytes that read_header skips. The
    // deflate data therefore starts at offset 10.
    Bytes b = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    b.insert(b.end(), deflate.begin(), deflate.end());
    b.insert(b.end(), 8, 0);
    return b;
}

// Deflate bits, least significant first; Huffman codes go most significant
// bit first.
class BitWriter {
public:
    void bits(uint32_t v, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            bit((v >> i) & 1);
    }
    void code(const char* pattern)
    {
        for (; *pattern; ++pattern)
            bit(*pattern == '1');
    }
    Bytes done() const { return bytes_; }

private:
    void bit(unsigned b)
    {
        // used_ counts the bits taken in the last byte; 0 means that there is no byte yet or that
        // the last one is full. The first three fields of dynamic_block, bits(1, 1), bits(2, 2)
        // and bits(0, 5), fill one byte with 0x05.
        if (used_ == 0)
            bytes_.push_back(0);
        bytes_.back() |= uint8_t(b << used_);
        used_ = (used_ + 1) % 8;
    }
    Bytes bytes_;
    unsigned used_ = 0;
};

// A final dynamic block whose code-length alphabet is {18: "0", 1: "10",
// 2: "11"}; lit[i] and dist[i] are the code lengths (0, 1 or 2) given to
// literal/length symbols and distance symbols.
Bytes dynamic_block(const std::vector<std::pair<unsigned, unsigned>>& lit, const std::vector<unsigned>& dist)
{
    BitWriter w;
    w.bits(1, 1);  // final
    w.bits(2, 2);  // dynamic
    w.bits(0, 5);  // 257 literal/length codes
    w.bits(unsigned(dist.size()) - 1, 5);
    w.bits(14, 4);  // 18 code-length codes
    // Deflate fixes this order for the code-length code. Symbol 1 comes 18th, so 18 entries must
    // be sent, and the count is written less 4 as 14.
    static const unsigned order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    // Length 1 for symbol 18 and length 2 for symbols 1 and 2 make a complete code; deflate's
    // numbering rule then yields the patterns "0", "10" and "11".
    for (unsigned sym : order)
        w.bits(sym == 18 ? 1 : (sym == 1 || sym == 2) ? 2 : 0, 3);
    std::vector<unsigned> lens(257, 0);
    for (auto [sym, len] : lit)
        lens[sym] = len;
    // Literal and distance lengths form one sequence, as deflate sends them, so a run of zeros may
    // cross from one to the other.
    lens.insert(lens.end(), dist.begin(), dist.end());
    for (size_t i = 0; i < lens.size();) {
        size_t run = 0;
        while (i + run < lens.size() && lens[i + run] == 0 && run < 138)
            ++run;
        // Symbol 18 stands for 11 to 138 zeros, with the run less 11 in seven extra bits. With
        // lengths at symbols 0 and 256 only, the 255 zeros between them go out as 138 and 117,
        // with extra values 127 and 106.
        if (run >= 11) {
            w.code("0");
            w.bits(unsigned(run - 11), 7);
            i += run;
            continue;
        }
        EXPECT_NE(lens[i], 0u) << "a short run of zeros cannot be written";
        w.code(lens[i] == 1 ? "10" : "11");
        ++i;
    }
    return w.done();
}

class GunzipTest : public sim::testing::ConsoleTest {
protected:
    uint32_t place(const Bytes& member)
    {
        // The returned address is one past the last byte, the exclusive end that gunzip_image
        // expects.
        std::memcpy(board.dram.bytes(kIn, member.size()), member.data(), member.size());
        return kIn + uint32_t(member.size());
    }

    uint32_t unpack(const Bytes& member, uint32_t out = kOut, uint32_t heap_len = GUNZIP_HEAP_SIZE)
    {
        uint32_t end = place(member);
        return gunzip_image("PRI", kIn, end, out, DRAM_END, kHeap, kHeap + heap_len);
    }

    Bytes dram(uint32_t addr, size_t len) { return Bytes(board.dram.bytes(addr, len), board.dram.bytes(addr, len) + len); }

    // Runs a member that must halt; returns what was printed after the
    // progress line's dots.
    std::string halt_message(const Bytes& member, uint32_t heap_start = kHeap, uint32_t heap_len = GUNZIP_HEAP_SIZE)
    {
        uint32_t end = place(member);
        sim::RunEnd e = sim::testing::run_to_end(
            [&] { gunzip_image("RMD", kIn, end, kOut, DRAM_END, heap_start, heap_start + heap_len); });
        EXPECT_EQ(e.reason, sim::EndReason::halt);
        std::string out = console.take();
        const std::string head = "decompressing RMD to c0100000 ...";
        EXPECT_EQ(out.substr(0, head.size()), head);
        size_t msg = out.find("\n\n");
        EXPECT_NE(msg, std::string::npos) << out;
        EXPECT_EQ(out.size() >= std::strlen(kHalted) ? out.substr(out.size() - std::strlen(kHalted)) : out, kHalted);
        return out.substr(head.size(), out.size() - head.size() - std::strlen(kHalted));
    }
};

TEST_F(GunzipTest, UnpacksTheGzipToolsOutputWithItsStoredName)
{
    Bytes data = payload(100000);
    Bytes gz = gzip_tool(data);
    ASSERT_EQ(gz[3] & 0x08, 0x08) << "the fixture carries a file name";
    gz.insert(gz.end(), {0xde, 0xad});  // bytes after the trailer are ignored

    EXPECT_EQ(unpack(gz), data.size());
    EXPECT_EQ(dram(kOut, data.size()), data);
    EXPECT_EQ(console.take(), "decompressing PRI to c0100000 ....... done\r\n");
}

TEST_F(GunzipTest, PrintsOneDotPerFullWindowAndOneForTheFinalFlush)
{
    // The count is len / 32768 + 1. At 32768 the inflater flushes one full window and
    // inflate_member adds the empty flush, giving 2; at 0 only the empty flush prints.
    struct Case {
        size_t len;
        unsigned dots;
    } cases[] = {{0, 1}, {1, 1}, {32767, 1}, {32768, 2}, {32769, 2}, {65536, 3}, {100000, 4}};
    for (const Case& c : cases) {
        for (bool noisy : {false, true}) {
            Bytes data = payload(c.len, noisy);
            // The fill wipes the previous round's output, so stale bytes cannot pass the
            // comparison, and leaves a 16-byte guard behind the image.
            std::memset(board.dram.bytes(kOut, c.len + 16), 0xa5, c.len + 16);
            EXPECT_EQ(unpack(gzip_tool(data)), c.len) << c.len;
            EXPECT_EQ(dram(kOut, c.len), data) << c.len;
            EXPECT_EQ(dram(kOut + uint32_t(c.len), 16), Bytes(16, 0xa5)) << "nothing written past the image";
            EXPECT_EQ(console.take(),
                      "decompressing PRI to c0100000 ..." + std::string(c.dots, '.') + " done\r\n")
                << c.len << (noisy ? " noisy" : " text");
        }
    }
}

TEST_F(GunzipTest, AcceptsTheAlternativeMagicAndSkipsOptionalHeaderFields)
{
    Bytes data = payload(5000);
    Bytes gz = gzip_tool(data, "-n");  // no name: the fields below are added by hand
    ASSERT_EQ(gz[3], 0);
    // In the order read_header takes them: a little-endian length of 4 with its four bytes, then
    // the name and the comment, each ended by a zero. They go in at offset 10, right behind the
    // fixed header.
    Bytes extras = {4, 0, 'x', 'y', 'z', 'w', 'n', 'a', 'm', 'e', 0, 'c', 'o', 'm', 0};
    gz.insert(gz.begin() + 10, extras.begin(), extras.end());
    gz[1] = 0x9e;
    gz[3] = 0x04 | 0x08 | 0x10;
    EXPECT_EQ(unpack(gz), data.size());
    EXPECT_EQ(dram(kOut, data.size()), data);
    EXPECT_EQ(console.take(), "decompressing PRI to c0100000 .... done\r\n");
}

TEST_F(GunzipTest, EveryErrorPrintsItsMessageAndHalts)
{
    Bytes data = payload(70000, true);
    const Bytes good = gzip_tool(data);
    ASSERT_EQ(good[10] & 0x06, 0) << "noise is stored, so a flipped byte still decodes";
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    auto cut = [&](size_t len) { return Bytes(good.begin(), good.begin() + long(len)); };
    // 10 header bytes, 11 name characters and the terminator put the first deflate byte at offset
    // 22.
    size_t name_end = 10 + std::strlen("payload.bin") + 1;

    // Several rows pin the order of checks: encryption is reported before multi-part, multi-part
    // before reserved flags, and the CRC before the length. The full payload prints three dots,
    // two whole windows and 4464 bytes. The tree rows use two codes of length 2, which fill only
    // half the code space; the other tree in each row is one zlib accepts, so that only the
    // intended message can appear.
    struct Case {
        const char* what;
        Bytes member;
        std::string printed;
    } cases[] = {
        {"ID1", with(0, 0x1e), "\n\nbad gzip magic numbers"},
        {"ID2", with(1, 0x8c), "\n\nbad gzip magic numbers"},
        {"method", with(2, 7), "\n\ninternal error, invalid method"},
        {"encrypted", with(3, 0x28 | 0x02), "\n\nInput is encrypted"},
        {"header CRC", with(3, 0x08 | 0x02 | 0x40), "\n\nMulti part input"},
        {"reserved flags", with(3, 0x08 | 0x80), "\n\nInput has invalid flags"},
        {"short header", cut(6), "\n\nran out of input data"},
        {"truncated deflate data", cut(name_end + 40000), "..\n\nran out of input data"},
        {"truncated trailer", cut(good.size() - 3), "...\n\nran out of input data"},
        {"corrupted data", with(name_end + 1000, uint8_t(good[name_end + 1000] ^ 0x10)), "...\n\ncrc error"},
        {"stored CRC", with(good.size() - 8, uint8_t(good[good.size() - 8] ^ 1)), "...\n\ncrc error"},
        {"stored length", with(good.size() - 4, uint8_t(good[good.size() - 4] + 1)), "...\n\nlength error"},
        {"bad block type", member({0x07}), "\n\ninvalid compressed format (err=2)"},
        {"stored block lengths", member({0x01, 0x05, 0x00, 0x00, 0x00}), "\n\ninvalid compressed format (err=1)"},
        {"literal tree", member(dynamic_block({{0, 2}, {256, 2}}, {1})), "\n\nincomplete literal tree"},
        {"distance tree", member(dynamic_block({{0, 1}, {256, 1}}, {2, 2})), "\n\nincomplete distance tree"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(halt_message(c.member), c.printed) << c.what;
}

TEST_F(GunzipTest, InflaterMemoryComesOnlyFromTheCallersHeap)
{
    Bytes gz = gzip_tool(payload(40000));
    // 1024 bytes are fewer than inflateBackInit asks for. heap_alloc records its own text, which
    // inflate_member prints ahead of zlib's result; a heap start of 0 is refused before any size
    // is looked at.
    EXPECT_EQ(halt_message(gz, kHeap, 1024), "\n\nOut of memory");
    EXPECT_EQ(halt_message(gz, 0, GUNZIP_HEAP_SIZE), "\n\nMemory error");

    // Guards on both sides of the heap stay untouched by a full run.
    std::memset(board.dram.bytes(kHeap - 64, GUNZIP_HEAP_SIZE + 128), 0x5a, GUNZIP_HEAP_SIZE + 128);
    EXPECT_EQ(unpack(gz), 40000u);
    EXPECT_EQ(dram(kHeap - 64, 64), Bytes(64, 0x5a));
    EXPECT_EQ(dram(kHeap + GUNZIP_HEAP_SIZE, 64), Bytes(64, 0x5a));
    // The heap's first bytes must have changed, which proves that the inflater did allocate there.
    EXPECT_NE(dram(kHeap, 64), Bytes(64, 0x5a));
}

TEST_F(GunzipTest, OutputThatWouldPassTheEndOfDramHalts)
{
    Bytes data = payload(50000);
    Bytes gz = gzip_tool(data);
    uint32_t out = DRAM_END - 40000;
    uint32_t end = place(gz);
    sim::RunEnd e = sim::testing::run_to_end(
        [&] { gunzip_image("PRI", kIn, end, out, DRAM_END, kHeap, kHeap + GUNZIP_HEAP_SIZE); });
    EXPECT_EQ(e.reason, sim::EndReason::halt);
    EXPECT_EQ(console.take(), "decompressing PRI to c7ff63c0 ....\n\noutput beyond end of memory\n\n -- System halted");
    // The first full window went out; nothing of the second was written.
    EXPECT_EQ(dram(out, 32768), Bytes(data.begin(), data.begin() + 32768));
    EXPECT_EQ(dram(out + 32768, DRAM_END - out - 32768), Bytes(DRAM_END - out - 32768, 0));
}

TEST_F(GunzipTest, OutputOverTheBootloaderItsOwnInputOrPastItsRoomHalts)
{
    Bytes gz = gzip_tool(payload(50000));
    struct Case {
        uint32_t out;
        uint32_t out_end;
        const char* printed;
    } cases[] = {
        {BLD_RESERVED_END - 1000, DRAM_END,
         "decompressing PRI to c00ffc18 ...\n\noutput over the bootloader's memory"},
        {kHeap - 1000, DRAM_END, "decompressing PRI to c007fc18 ...\n\noutput over the bootloader's memory"},
        {kIn - 1000, DRAM_END, "decompressing PRI to c7dffc18 ...\n\noutput over its own input"},
        {0xc4000000u, 0xc4000000u + 1000, "decompressing PRI to c4000000 ...\n\noutput over an earlier image"},
    };
    for (const Case& c : cases) {
        uint32_t end = place(gz);
        std::memset(board.dram.bytes(c.out, 1000), 0x5a, 1000);
        sim::RunEnd e = sim::testing::run_to_end(
            [&] { gunzip_image("PRI", kIn, end, c.out, c.out_end, kHeap, kHeap + GUNZIP_HEAP_SIZE); });
        EXPECT_EQ(e.reason, sim::EndReason::halt) << c.printed;
        EXPECT_EQ(console.take(), std::string(c.printed) + kHalted);
        EXPECT_EQ(dram(c.out, 1000), Bytes(1000, 0x5a)) << c.printed << ": nothing written";
        EXPECT_EQ(dram(kIn, gz.size()), gz) << c.printed << ": the input is intact";
    }
}

}  // namespace
