// The network boot: DSP package, ramdisk and application over TFTP, the
// compressed ones unpacked from the scratch area (or the free DRAM above
// what earlier files hold there), then the boot tags and the hand-over to
// the application.
#include <cstring>

#include "bootloader/atags.h"
#include "bootloader/boot_flash.h"
#include "bootloader/gunzip.h"
#include "bootloader/load_range.h"
#include "bootloader/net/net.h"
#include "bootloader/net/net_frame.h"
#include "bootloader/net/netboot.h"
#include "programmer/ptb.h"
#include "platform/handover.h"
#include "platform/hw.h"
#include "platform/memory_map.h"
#include "platform/uart.h"

namespace {

// The addresses a file may name; the room check keeps the data in DRAM.
constexpr uint32_t kAddrLow = 0xc0000000u;
constexpr uint32_t kAddrHigh = 0xd0000000u;

enum class file_kind { dsp, ramdisk, rtos };

struct netboot_file {
    file_kind kind;
    const char* label;
    const char* unpack_name;
    uint32_t addr;
    const char* name;  // not terminated when it fills its field
    uint8_t compressed;
};

uint32_t name_length(const char* field)
{
    uint32_t n = 0;
    while (n < TFTP_NAME_MAX && field[n] != '\0')
        ++n;
    return n;
}

bool all_zero(const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// A parameter that must not be all zero, and what its check reports.
struct param_check {
    const uint8_t* field;
    uint32_t len;
    const char* message;
    int32_t code;
};

// The DRAM that the files of one run hold once they are in place: no later
// download, staging or unpacking may reach it.
class held_ranges {
public:
    void add(const char* name, uint32_t start, uint32_t len)
    {
        if (len > 0 && count_ < kMax)
            held_[count_++] = {name, start, start + len};
    }
    // The range that holds addr, or null.
    const char* holder(uint32_t addr, uint32_t* start, uint32_t* end) const
    {
        for (int i = 0; i < count_; ++i) {
            if (addr >= held_[i].start && addr < held_[i].end) {
                *start = held_[i].start;
                *end = held_[i].end;
                return held_[i].name;
            }
        }
        return nullptr;
    }
    // The first held byte at or above addr, or DRAM_END.
    uint32_t next_held(uint32_t addr) const
    {
        uint32_t next = DRAM_END;
        for (int i = 0; i < count_; ++i)
            if (held_[i].start >= addr && held_[i].start < next)
                next = held_[i].start;
        return next;
    }
    // The largest free room from the scratch area to the end of DRAM,
    // starting on a cache line: the scratch area itself, or a gap above an
    // earlier file that reaches into it.
    void staging_room(uint32_t* start, uint32_t* end) const
    {
        *start = *end = DRAM_END;
        for (int i = -1; i < count_; ++i) {
            uint32_t at = i < 0 ? DRAM_SCRATCH_ADDR : held_[i].end;
            uint32_t from, to;
            if (at < DRAM_SCRATCH_ADDR || at >= DRAM_END || holder(at, &from, &to) != nullptr)
                continue;
            uint32_t gap_end = next_held(at);
            uint32_t aligned = (at + CACHE_LINE - 1) & ~(CACHE_LINE - 1);
            if (aligned < gap_end && gap_end - aligned > *end - *start) {
                *start = aligned;
                *end = gap_end;
            }
        }
    }

private:
    static constexpr int kMax = 3;
    struct range {
        const char* name;
        uint32_t start, end;
    };
    range held_[kMax];
    int count_ = 0;
};

// " HOLDER (0x...-0x...)" and the line end, for the file that holds addr.
void put_holder(const held_ranges& held, uint32_t addr)
{
    uint32_t start = 0, end = 0;
    uart_puts(" ");
    uart_puts(held.holder(addr, &start, &end));
    uart_puts(" (");
    print_span(start, end - 1);
    uart_puts(")\r\n");
}

// "NAME: load address 0x... is inside HOLDER (0x...-0x...)" when an earlier
// file holds addr.
bool refuse_if_held(const netboot_file& f, uint32_t addr, const held_ranges& held)
{
    uint32_t start, end;
    if (held.holder(addr, &start, &end) == nullptr)
        return false;
    uart_puts(f.unpack_name);
    uart_puts(": load address 0x");
    uart_put_hex32(addr);
    uart_puts(" is inside");
    put_holder(held, addr);
    return true;
}

// Why a download did not fit the room that ends at room_end.
void report_no_room(const netboot_file& f, uint32_t room_end, const held_ranges& held)
{
    uart_puts(f.unpack_name);
    if (room_end == DRAM_END) {
        uart_puts(": download runs past the end of DRAM\r\n");
        return;
    }
    uart_puts(": download reaches");
    put_holder(held, room_end);
}

// Fetches one file to its place; the bytes it takes there, or a negative
// code after what refused it. Nothing is fetched for an address where the
// bootloader loads nothing, or that an earlier file holds; the download
// and, for a compressed file, its staging and unpacking stop short of what
// earlier files hold (the inflater halts at their start).
int32_t fetch(const netboot_file& f, uint8_t* pkt, held_ranges& held)
{
    if (!load_range_check(f.unpack_name, f.addr, 0) || refuse_if_held(f, f.addr, held))
        return TFTP_ERR_ROOM;
    tftp_transfer t{};
    uint32_t room_end;
    if (f.compressed != 0) {
        held.staging_room(&t.dest, &room_end);
        if (t.dest >= room_end) {
            uart_puts(f.unpack_name);
            uart_puts(": no room left to stage the download\r\n");
            return TFTP_ERR_ROOM;
        }
    } else {
        t.dest = f.addr;
        room_end = held.next_held(f.addr);
    }
    t.room = room_end - t.dest;
    uart_puts(f.label);
    int32_t r = tftp_get(f.name, name_length(f.name), pkt, &t);
    if (r < 0) {
        uart_puts(" failed!\r\n");
        if (r == TFTP_ERR_ROOM)
            report_no_room(f, room_end, held);
        return r;
    }
    uart_puts(" got ");
    uart_put_dec(t.count);
    uart_puts(" bytes\r\n");
    uint32_t len = t.count;
    if (f.compressed != 0) {
        if (!unpack_range_check(f.unpack_name, f.addr, t.dest, t.count))
            return TFTP_ERR_ROOM;
        len = gunzip_image(f.unpack_name, t.dest, t.dest + t.count, f.addr, held.next_held(f.addr),
                           boot_heap_start(), boot_heap_end());
    }
    held.add(f.unpack_name, f.addr, len);
    return int32_t(len);
}

}  // namespace

int32_t netboot_run(const char* cmdline)
{
    ptb rec;
    if (ptb_load(&rec) < 0) {
        uart_puts("PTB load error!\r\n");
        return -1;
    }
    const ptb_dev& d = rec.dev;
    const param_check checks[] = {
        {d.eth_mac, sizeof d.eth_mac, "netboot parameter 'eth_mac' is invalid!\r\n", -2},
        {d.lan_ip, sizeof d.lan_ip, "netboot parameter 'lan_ip' is invalid!\r\n", -3},
        {d.lan_mask, sizeof d.lan_mask, "netboot parameter 'lan_mask' is invalid!\r\n", -4},
        {d.tftpd, sizeof d.tftpd, "netboot parameter 'tftpd' is invalid!\r\n", -5},
    };
    for (const param_check& c : checks) {
        if (all_zero(c.field, c.len)) {
            uart_puts(c.message);
            return c.code;
        }
    }
    net_report_new_params(d);
    if (net_wait_link(NET_LINK_WAIT_MS) < 0) {
        uart_puts("link down ...\r\n");
        return NET_ERR_LINK;
    }

    const netboot_file files[] = {
        {file_kind::dsp, "downloading dsp ...", "dsp", d.dsp_addr.get(), d.dsp_file, d.dsp_comp},
        {file_kind::ramdisk, "downloading ramdisk ...", "rmd", d.rmd_addr.get(), d.rmd_file, d.rmd_comp},
        {file_kind::rtos, "downloading rtos ...", "rtos", d.pri_addr.get(), d.pri_file, d.pri_comp},
    };
    int32_t result = NETBOOT_NOT_TRIED;
    uint32_t entry = 0;
    uint32_t initrd_start = 0;
    uint32_t initrd_size = 0;
    int32_t r = udp_open(net_frame::get_ip(d.tftpd), 0);
    if (r < 0) {
        result = r;
    } else {
        uint8_t pkt[TFTP_PACKET_SIZE];
        held_ranges held;
        for (const netboot_file& f : files) {
            if (f.addr < kAddrLow || f.addr >= kAddrHigh || name_length(f.name) == 0)
                continue;
            r = fetch(f, pkt, held);
            if (f.kind == file_kind::ramdisk && r >= 0) {
                initrd_start = f.addr;
                initrd_size = uint32_t(r);
            }
            if (f.kind == file_kind::rtos) {
                if (r == 0) {
                    uart_puts("rtos: empty image, not started\r\n");
                    r = NETBOOT_ERR_EMPTY;
                }
                if (r > 0)
                    entry = f.addr;
                else
                    result = r;
            }
        }
    }
    udp_close();
    if (entry != 0) {
        net_stop();
        setup_atags(cmdline, DRAM_SIZE, initrd_start, initrd_size);
        jump_to_image(entry);
    }
    return result;
}
