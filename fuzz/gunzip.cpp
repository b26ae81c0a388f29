// The gzip image decompressor over one member from outside, with the heap
// and output limits of the flash boot: the output runs up to DRAM's end.
// A member it accepts must unpack as zlib unpacks it.
#include <cstring>
#include <vector>

#include <zlib.h>

#include "bootloader/gunzip.h"
#include "fuzz/harness.h"
#include "platform/memory_map.h"

namespace {

constexpr uint32_t kIn = 0xc0100000u;
constexpr uint32_t kHeap = 0xc0080000u;
constexpr uint32_t kOutSize = 256u << 10;
constexpr uint32_t kOut = DRAM_END - kOutSize;
constexpr size_t kMaxInput = 1u << 20;

// What zlib makes of the same member; false when it refuses it.
bool zlib_unpack(std::vector<uint8_t> member, std::vector<uint8_t>& out)
{
    if (member.size() > 1 && member[1] == 0x9e)
        member[1] = 0x8b;
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK)
        return false;
    s.next_in = member.data();
    s.avail_in = uInt(member.size());
    uint8_t buf[16384];
    int r;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        r = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (r == Z_OK && out.size() <= kOutSize);
    inflateEnd(&s);
    return r == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;
    uint32_t len = uint32_t(size);
    sim::Board& board = fuzz::begin_input({.dram = {{kIn, len}, {kHeap, GUNZIP_HEAP_SIZE}, {kOut, kOutSize}}});
    if (len > 0)
        std::memcpy(board.dram.bytes(kIn, len), data, len);
    uint32_t unpacked = 0;
    auto end = fuzz::run(
        [&] { unpacked = gunzip_image("fuzz", kIn, kIn + len, kOut, DRAM_END, kHeap, kHeap + GUNZIP_HEAP_SIZE); });
    if (end) {
        if (end->reason != sim::EndReason::halt)
            fuzz::finding("the decompressor ended other than by its halt");
        if (fuzz::console_output().find(" -- System halted") == std::string::npos)
            fuzz::finding("the decompressor halted without its message");
    } else {
        std::vector<uint8_t> expected;
        if (!zlib_unpack({data, data + size}, expected))
            fuzz::finding("the decompressor accepted a member that zlib refuses");
        const uint8_t* out = board.dram.bytes(kOut, kOutSize);
        if (unpacked != expected.size() || (unpacked > 0 && std::memcmp(out, expected.data(), unpacked) != 0))
            fuzz::finding("the decompressor's output differs from zlib's");
    }
    fuzz::end_input();
    return 0;
}
