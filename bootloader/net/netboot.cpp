// The network boot: DSP package, ramdisk and application over TFTP, the
// compressed ones unpacked from the scratch area, then the boot tags and the
// hand-over to the application.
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

// Fetches one file to its place; the bytes it takes there, or a negative
// code after what refused it. Nothing is fetched for an address where the
// bootloader loads nothing.
int32_t fetch(const netboot_file& f, uint8_t* pkt)
{
    if (!load_range_check(f.unpack_name, f.addr, 0))
        return TFTP_ERR_ROOM;
    tftp_transfer t{};
    t.dest = f.compressed != 0 ? DRAM_SCRATCH_ADDR : f.addr;
    t.room = DRAM_END - t.dest;
    uart_puts(f.label);
    int32_t r = tftp_get(f.name, name_length(f.name), pkt, &t);
    if (r < 0) {
        uart_puts(" failed!\r\n");
        return r;
    }
    uart_puts(" got ");
    uart_put_dec(t.count);
    uart_puts(" bytes\r\n");
    if (f.compressed == 0)
        return int32_t(t.count);
    if (!unpack_range_check(f.unpack_name, f.addr, t.count))
        return TFTP_ERR_ROOM;
    return int32_t(gunzip_image(f.unpack_name, DRAM_SCRATCH_ADDR, DRAM_SCRATCH_ADDR + t.count, f.addr,
                                boot_heap_start(), boot_heap_end()));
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
        for (const netboot_file& f : files) {
            if (f.addr < kAddrLow || f.addr >= kAddrHigh || name_length(f.name) == 0)
                continue;
            r = fetch(f, pkt);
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
