// gzip member header and trailer around zlib's raw inflater, which decodes
// into a window of ours and allocates only from the caller's heap.
#include "bootloader/gunzip.h"

#include <cstring>

#include <zlib.h>

#include "platform/util.h"
#include "platform/hw.h"
#include "platform/memory_map.h"
#include "platform/uart.h"

namespace {

namespace gz {
inline constexpr uint8_t id1 = 0x1f;
inline constexpr uint8_t id2 = 0x8b;
inline constexpr uint8_t id2_alt = 0x9e;
inline constexpr uint8_t method_deflate = 8;
inline constexpr uint8_t flag_multi_part = 0x02;
inline constexpr uint8_t flag_extra = 0x04;
inline constexpr uint8_t flag_name = 0x08;
inline constexpr uint8_t flag_comment = 0x10;
inline constexpr uint8_t flag_encrypted = 0x20;
inline constexpr uint8_t flag_reserved = 0xc0;
inline constexpr uint32_t skipped_header_bytes = 6;  // time stamp, extra flags, OS
}  // namespace gz

constexpr int kWindowBits = 15;
static_assert(GUNZIP_WINDOW_SIZE == 1u << kWindowBits);
constexpr uint32_t kHeapAlign = alignof(void*) < 4 ? 4 : alignof(void*);

// One decompression at a time; reset by every call.
struct gunzip_state {
    uint32_t in_start;
    uint32_t in_pos;
    uint32_t in_end;
    uint32_t out;
    uint32_t out_end;
    uint32_t bytes_out;
    uint32_t heap_next;
    uint32_t heap_end;
    bool heap_given;
    // Set by a callback that stops the inflater; the halt follows its return.
    const char* error;
};

gunzip_state g_state;
uint8_t g_window[GUNZIP_WINDOW_SIZE];

[[noreturn]] void gunzip_halt(const char* message)
{
    uart_puts("\n\n");
    uart_puts(message);
    uart_puts("\n\n -- System halted");
    cpu_halt(0);
}

uint8_t next_byte()
{
    if (g_state.in_pos >= g_state.in_end)
        gunzip_halt("ran out of input data");
    return *phys_bytes(g_state.in_pos++, 1);
}

uint32_t next_le32()
{
    uint32_t v = 0;
    for (unsigned shift = 0; shift < 32; shift += 8)
        v |= uint32_t(next_byte()) << shift;
    return v;
}

void skip_text()
{
    while (next_byte() != 0) {
    }
}

void read_header()
{
    uint8_t id1 = next_byte();
    uint8_t id2 = next_byte();
    if (id1 != gz::id1 || (id2 != gz::id2 && id2 != gz::id2_alt))
        gunzip_halt("bad gzip magic numbers");
    if (next_byte() != gz::method_deflate)
        gunzip_halt("internal error, invalid method");
    uint8_t flags = next_byte();
    if (flags & gz::flag_encrypted)
        gunzip_halt("Input is encrypted");
    if (flags & gz::flag_multi_part)
        gunzip_halt("Multi part input");
    if (flags & gz::flag_reserved)
        gunzip_halt("Input has invalid flags");
    for (uint32_t i = 0; i < gz::skipped_header_bytes; ++i)
        next_byte();
    if (flags & gz::flag_extra) {
        uint32_t len = next_byte();
        len |= uint32_t(next_byte()) << 8;
        while (len-- > 0)
            next_byte();
    }
    if (flags & gz::flag_name)
        skip_text();
    if (flags & gz::flag_comment)
        skip_text();
}

// Hands the inflater all remaining input at once; a second request means
// the deflate data runs past in_end.
unsigned inflate_input(void*, z_const unsigned char** buf)
{
    uint32_t left = g_state.in_end - g_state.in_pos;
    if (g_state.in_pos >= g_state.in_end) {
        g_state.error = "ran out of input data";
        *buf = nullptr;
        return 0;
    }
    *buf = phys_bytes(g_state.in_pos, left);
    g_state.in_pos = g_state.in_end;
    return left;
}

// Copies window bytes to the output and prints the window's dot.
bool flush(const uint8_t* data, uint32_t len)
{
    uint32_t at = g_state.out + g_state.bytes_out;
    if (len > 0) {
        if (g_state.bytes_out > DRAM_SIZE || !dram_holds(at, len)) {
            g_state.error = "output beyond end of memory";
            return false;
        }
        // What lies past the room belongs to an image loaded before.
        if (uint64_t(at) + len > g_state.out_end) {
            g_state.error = "output over an earlier image";
            return false;
        }
        // The window, the heap and the inflater's state lie there.
        if (range_overlaps(at, len, BLD_LOAD_ADDR, BLD_RESERVED_END)) {
            g_state.error = "output over the bootloader's memory";
            return false;
        }
        if (range_overlaps(at, len, g_state.in_start, g_state.in_end)) {
            g_state.error = "output over its own input";
            return false;
        }
        std::memcpy(phys_bytes(at, len), data, len);
    }
    g_state.bytes_out += len;
    uart_puts(".");
    return true;
}

int inflate_output(void*, unsigned char* buf, unsigned len)
{
    return flush(buf, len) ? 0 : 1;
}

// Bump allocation from the caller's heap; nothing is freed until the next
// call starts over.
voidpf heap_alloc(voidpf, uInt items, uInt size)
{
    if (!g_state.heap_given) {
        g_state.error = "Memory error";
        return Z_NULL;
    }
    uint64_t want = uint64_t(items) * size;
    if (want > 0x7fffffffu) {
        g_state.error = "Malloc error";
        return Z_NULL;
    }
    uint32_t len = (uint32_t(want) + kHeapAlign - 1) & ~(kHeapAlign - 1);
    if (g_state.heap_next > g_state.heap_end || len > g_state.heap_end - g_state.heap_next) {
        g_state.error = "Out of memory";
        return Z_NULL;
    }
    uint32_t at = g_state.heap_next;
    g_state.heap_next += len;
    return phys_bytes(at, len);
}

void heap_free(voidpf, voidpf) {}

// The fixed messages for what the inflater reports itself.
const char* inflate_failure(int result, const char* zlib_message)
{
    switch (result) {
    case Z_DATA_ERROR:
        if (zlib_message != nullptr) {
            if (std::strcmp(zlib_message, "invalid literal/lengths set") == 0)
                return "incomplete literal tree";
            if (std::strcmp(zlib_message, "invalid distances set") == 0)
                return "incomplete distance tree";
            if (std::strcmp(zlib_message, "invalid block type") == 0)
                return "invalid compressed format (err=2)";
        }
        return "invalid compressed format (err=1)";
    case Z_MEM_ERROR:
        return "out of memory";
    case Z_BUF_ERROR:
        return "out of input data";
    default:
        return "invalid compressed format (other)";
    }
}

void inflate_member()
{
    z_stream strm;
    std::memset(&strm, 0, sizeof strm);
    strm.zalloc = heap_alloc;
    strm.zfree = heap_free;
    int r = inflateBackInit(&strm, kWindowBits, g_window);
    if (r == Z_OK) {
        r = inflateBack(&strm, inflate_input, nullptr, inflate_output, nullptr);
        // Input the inflater did not consume belongs to the trailer.
        if (strm.next_in != Z_NULL)
            g_state.in_pos -= strm.avail_in;
    }
    if (g_state.error != nullptr)
        gunzip_halt(g_state.error);
    if (r != Z_STREAM_END)
        gunzip_halt(inflate_failure(r, strm.msg));
    // The inflater flushes a window only when it needs room again: a member
    // that ends on a window boundary still gets its final, empty flush.
    if (g_state.bytes_out % GUNZIP_WINDOW_SIZE == 0 && !flush(nullptr, 0))
        gunzip_halt(g_state.error);
}

}  // namespace

uint32_t gunzip_image(const char* name, uint32_t in_start, uint32_t in_end, uint32_t out, uint32_t out_end,
                      uint32_t heap_start, uint32_t heap_end)
{
    std::memset(g_window, 0, sizeof g_window);
    g_state = gunzip_state{};
    g_state.in_start = in_start;
    g_state.in_pos = in_start;
    g_state.in_end = in_end;
    g_state.out = out;
    g_state.out_end = out_end;
    g_state.heap_given = heap_start != 0;
    g_state.heap_next = (heap_start + kHeapAlign - 1) & ~(kHeapAlign - 1);
    g_state.heap_end = heap_end;

    uart_puts("decompressing ");
    uart_puts(name);
    uart_puts(" to ");
    uart_put_hex32(out);
    uart_puts(" ...");

    read_header();
    inflate_member();

    uint32_t stored_crc = next_le32();
    uint32_t stored_len = next_le32();
    uint32_t crc = g_state.bytes_out == 0 ? 0 : crc32_compute(phys_bytes(out, g_state.bytes_out), g_state.bytes_out);
    if (stored_crc != crc)
        gunzip_halt("crc error");
    if (stored_len != g_state.bytes_out)
        gunzip_halt("length error");

    uart_puts(" done\r\n");
    return g_state.bytes_out;
}
