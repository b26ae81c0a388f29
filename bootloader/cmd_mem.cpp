// Memory, register and execution commands: r8/r16/r32, w8/w16/w32, dump,
// setmem, exec, reboot and reset.
#include <cstring>

#include "bootloader/cmd.h"
#include "bootloader/start.h"
#include "platform/hw.h"
#include "platform/memory_map.h"
#include "platform/util.h"
#include "platform/rct.h"
#include "platform/uart.h"

namespace {

// Single accesses wider than a byte go to an address aligned to their
// width: the ARM926 rotates an unaligned load and stores to the aligned word.
constexpr char kNotAligned[] = "address not aligned!\r\n";
constexpr int kNotAlignedCode = -6;

enum class window { none, io, dram };

// The register window or DRAM, the only places the commands reach.
window window_of(uint64_t addr)
{
    if (addr >= IO_BASE && addr < IO_END)
        return window::io;
    if (addr >= DRAM_BASE && addr < DRAM_END)
        return window::dram;
    return window::none;
}

// Bytes first..last lie in one window.
bool span_ok(uint32_t first, uint64_t last)
{
    return window_of(first) != window::none && window_of(first) == window_of(last);
}

// The last byte that a walk from start to end in steps of width touches.
uint64_t last_byte(uint32_t start, uint32_t end, uint32_t width)
{
    return uint64_t(start) + (end - start) / width * width + width - 1;
}

int refuse(const char* message, int code)
{
    uart_puts(message);
    return code;
}

// "8", "16" or "32" as a byte width, else 0.
uint32_t width_arg(const char* word)
{
    if (std::strcmp(word, "8") == 0)
        return 1;
    if (std::strcmp(word, "16") == 0)
        return 2;
    if (std::strcmp(word, "32") == 0)
        return 4;
    return 0;
}

void put_hex(uint32_t v, uint32_t width)
{
    if (width == 4) {
        uart_put_hex32(v);
        return;
    }
    if (width == 2)
        uart_put_hex8(v >> 8);
    uart_put_hex8(v);
}

void type_help(const char* name)
{
    uart_puts("Type 'help ");
    uart_puts(name);
    uart_puts("' for help\r\n");
}

int read_cmd(int argc, char** argv, const char* name, uint32_t width)
{
    if (argc != 2) {
        type_help(name);
        return -3;
    }
    uint32_t addr = 0;
    if (str_to_u32(argv[1], &addr) != 0)
        return refuse("invalid address!\r\n", -1);
    if (!span_ok(addr, uint64_t(addr) + width - 1))
        return refuse("address out of range!\r\n", -2);
    if (addr % width != 0)
        return refuse(kNotAligned, kNotAlignedCode);
    uint32_t v = width == 1 ? mmio_read8(addr) : width == 2 ? mmio_read16(addr) : mmio_read32(addr);
    uart_puts("0x");
    uart_put_hex32(addr);
    uart_puts("  :  0x");
    put_hex(v, width);
    uart_puts("\r\n");
    return 0;
}

struct write_rules {
    const char* name;
    uint32_t width;
    int argc_code;
    const char* bad_address;
};

int write_cmd(int argc, char** argv, const write_rules& r)
{
    if (argc != 3) {
        type_help(r.name);
        return r.argc_code;
    }
    uint32_t addr = 0;
    if (str_to_u32(argv[1], &addr) != 0)
        return refuse(r.bad_address, -1);
    if (!span_ok(addr, uint64_t(addr) + r.width - 1))
        return refuse("address out of range!\r\n", -2);
    if (addr % r.width != 0)
        return refuse(kNotAligned, kNotAlignedCode);
    uint32_t value = 0;
    if (str_to_u32(argv[2], &value) != 0)
        return refuse("incorrect value!\r\n", -3);
    if (r.width < 4 && value >> (8 * r.width) != 0)
        return refuse("value out of range!\r\n", -4);
    if (r.width == 1)
        mmio_write8(addr, uint8_t(value));
    else if (r.width == 2)
        mmio_write16(addr, uint16_t(value));
    else
        mmio_write32(addr, value);
    return 0;
}

constexpr const char kEndBelowStart[] = "end address must be larger than start address\r\n";

// The messages in which dump and setmem differ.
struct range_texts {
    const char* bad_width;
    const char* bad_start;
    const char* bad_end;
};

struct mem_range {
    uint32_t width;
    uint32_t start;
    uint32_t end;
};

// Parses "8|16|32 start [- end]" from argv[1]; 0, or the refusal's code
// after its message. Without an end the range is one step.
int parse_range(char** argv, bool has_end, const range_texts& texts, mem_range* r)
{
    r->width = width_arg(argv[1]);
    if (r->width == 0)
        return refuse(texts.bad_width, -1);
    if (str_to_u32(argv[2], &r->start) != 0)
        return refuse(texts.bad_start, -2);
    if (window_of(r->start) == window::none)
        return refuse("start address out of range!\r\n", -3);
    if (has_end) {
        if (std::strcmp(argv[3], "-") != 0)
            return refuse("syntax error!\r\n", -4);
        if (str_to_u32(argv[4], &r->end) != 0)
            return refuse(texts.bad_end, -5);
    } else {
        r->end = r->start + r->width - 1;
    }
    if (window_of(r->end) == window::none)
        return refuse("end address out of range!\r\n", -6);
    if (r->end < r->start)
        return refuse(kEndBelowStart, -7);
    // The whole walk, its last step included, stays in one window.
    if (!span_ok(r->start, last_byte(r->start, r->end, r->width)))
        return refuse("end address out of range!\r\n", -6);
    return 0;
}

}  // namespace

int cmd_r8(int argc, char** argv) { return read_cmd(argc, argv, "r8", 1); }
int cmd_r16(int argc, char** argv) { return read_cmd(argc, argv, "r16", 2); }
int cmd_r32(int argc, char** argv) { return read_cmd(argc, argv, "r32", 4); }

int cmd_w8(int argc, char** argv) { return write_cmd(argc, argv, {"w8", 1, -5, "incorrect address!\r\n"}); }
int cmd_w16(int argc, char** argv) { return write_cmd(argc, argv, {"w16", 2, -5, "invalid address!\r\n"}); }
int cmd_w32(int argc, char** argv) { return write_cmd(argc, argv, {"w32", 4, -4, "invalid address!\r\n"}); }

int cmd_dump(int argc, char** argv)
{
    if (argc != 3 && argc != 5)
        return refuse("Type 'help dump' for help\r\n", -8);
    static constexpr range_texts texts = {"2nd argument be [8|16|32]!\r\n", "invalid start sddress!\r\n",
                                          "invalid end address!\r\n"};
    mem_range r;
    if (int code = parse_range(argv, argc == 5, texts, &r))
        return code;

    uint32_t count = 0;
    for (uint32_t p = r.start; p <= r.end; p += r.width, count += r.width) {
        if (count % 16 == 0) {
            if (count != 0)
                uart_puts("\r\n");
            uart_puts("0x");
            uart_put_hex32(p);
            uart_puts(" ");
        }
        for (uint32_t i = 0; i < r.width; ++i) {
            uart_put_hex8(mmio_read8(p + i));
            uart_puts(" ");
        }
    }
    uart_puts("\r\n");
    return 0;
}

int cmd_setmem(int argc, char** argv)
{
    if (argc != 7)
        return refuse("Type 'help setmem' for help\r\n", -10);
    static constexpr range_texts texts = {"2nd argument must be [8|16|32]!\r\n", "invalid start address!\r\n",
                                          "incorrect ending address\r\n"};
    mem_range r;
    if (int code = parse_range(argv, true, texts, &r))
        return code;
    if (std::strcmp(argv[5], ":") != 0)
        return refuse("syntax error!\r\n", -8);
    uint32_t pattern = 0;
    if (str_to_u32(argv[6], &pattern) != 0)
        return refuse("invalid pattern!\r\n", -9);
    if (r.width < 4 && pattern >> (8 * r.width) != 0)
        return refuse("pattern out of range!\r\n", -11);

    for (uint32_t p = r.start; p <= r.end; p += r.width) {
        for (uint32_t i = 0; i < r.width; ++i)
            mmio_write8(p + i, uint8_t(pattern >> (8 * i)));
    }
    return 0;
}

int cmd_exec(int argc, char** argv)
{
    uint32_t addr = 0;
    if (argc != 2 || str_to_u32(argv[1], &addr) != 0)
        return refuse("address (eg. 0xc0100000) is required\r\n", -1);
    if (addr < BLD_RESERVED_END || addr >= DRAM_END)
        return refuse("address out of range!\r\n", -1);
    uart_puts("jumping to 0x");
    uart_put_hex32(addr);
    uart_puts(" ...\r\n");
    start_loaded_code(addr);
    return 0;
}

int cmd_reboot(int argc, char**)
{
    if (argc > 1)
        return refuse("reboot does not accept arguments\r\n", -1);
    rct_soft_reset();
    return 0;
}

int cmd_reset(int argc, char**)
{
    if (argc > 1)
        return refuse("reset does not accept arguments\r\n", -1);
    uart_puts("          \033c");
    for (int i = 0; i < 100; ++i)
        uart_puts("\r\n");
    uart_puts("\033c");
    return 0;
}
