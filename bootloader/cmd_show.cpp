// show: the logo, the partition table with the boot parameters, or the
// network boot parameters.
#include <cstring>

#include "bootloader/boot_flash.h"
#include "bootloader/cmd.h"
#include "bootloader/logo.h"
#include "programmer/ptb.h"
#include "formats/partitions.h"
#include "media/sector_media.h"
#include "platform/rct.h"
#include "platform/uart.h"

namespace {

// A text field up to its NUL or its end.
void put_field(const void* field, size_t size)
{
    const char* p = static_cast<const char*>(field);
    // The size bound matters because a text that fills its field is stored without a NUL.
    for (size_t i = 0; i < size && p[i] != '\0'; ++i)
        uart_putc(p[i]);
}

// Taking a reference to an array lets only a four-byte field compile.
void put_ipv4(const uint8_t (&ip)[4])
{
    for (int i = 0; i < 4; ++i) {
        if (i != 0)
            uart_puts(".");
        uart_put_dec(ip[i]);
    }
}

void line_ipv4(const char* label, const uint8_t (&ip)[4])
{
    uart_puts(label);
    put_ipv4(ip);
    uart_puts("\r\n");
}

void line_dec(const char* label, uint32_t v)
{
    uart_puts(label);
    uart_put_dec(v);
    uart_puts("\r\n");
}

// uart_put_hex32 prints the digits alone, so the label has to end in "0x".
void line_hex(const char* label, const le32& v)
{
    uart_puts(label);
    uart_put_hex32(v.get());
    uart_puts("\r\n");
}

// Fits fields of exactly 32 characters; as field is a reference and not a pointer, sizeof gives
// 32.
void line_text(const char* label, const char (&field)[32])
{
    uart_puts(label);
    put_field(field, sizeof field);
    uart_puts("\r\n");
}

// Returns -2 even after printing everything, which the tests expect; a load error returns its own
// code and prints no fields.
int show_ptb()
{
    ptb table;
    int r = ptb_load(&table);
    if (r < 0)
        return r;
    ptb_print_entries(&table);
    const ptb_dev& d = table.dev;
    uart_puts("S/N: ");
    put_field(d.sn, sizeof d.sn);
    // The label opens with a line break because put_field leaves the S/N line unfinished.
    line_dec("\r\nusbdl_mode: ", d.usbdl_mode);
    line_dec("auto_boot: ", d.auto_boot);
    uart_puts("cmdline: \"");
    put_field(d.cmdline, sizeof d.cmdline);
    uart_puts("\"\r\n");
    return -2;
}

// Follows the return rule of show_ptb. The test compares the complete text, so a change to the
// labels or their order must be made there as well.
int show_netboot()
{
    ptb table;
    int r = ptb_load(&table);
    if (r < 0)
        return r;
    const ptb_dev& d = table.dev;
    uart_puts("eth_mac: ");
    for (int i = 0; i < 6; ++i) {
        if (i != 0)
            uart_puts(":");
        uart_put_hex8(d.eth_mac[i]);
    }
    uart_puts("\r\n");
    line_ipv4("lan_ip: ", d.lan_ip);
    line_ipv4("lan_mask: ", d.lan_mask);
    line_ipv4("lan_gw: ", d.lan_gw);
    line_dec("auto_dl: ", d.auto_dl);
    line_ipv4("tftpd: ", d.tftpd);
    line_hex("pri_addr: 0x", d.pri_addr);
    line_text("pri_file: ", d.pri_file);
    line_dec("pri_comp: ", d.pri_comp);
    line_hex("rmd_addr: 0x", d.rmd_addr);
    line_text("rmd_file: ", d.rmd_file);
    line_dec("rmd_comp: ", d.rmd_comp);
    line_hex("dsp_addr: 0x", d.dsp_addr);
    line_text("dsp_file: ", d.dsp_file);
    line_dec("dsp_comp: ", d.dsp_comp);
    return -2;
}

// The sector-media extents of the boot chain, with their report names.
constexpr int kSmListing[] = {PART_ID_BST, PART_ID_BLD, PART_ID_PBA, PART_ID_PRI,
                              PART_ID_BAK, PART_ID_RMD, PART_ID_ROM, PART_ID_DSP};

// Prints nothing when the boot configuration selects no sector medium.
int show_sm()
{
    if ((rct_get_boot_config() & BOOT_CFG_SM_MASK) == 0)
        return -2;
    uart_puts("RCT configured to sector media mode\r\n");
    // The listing order is the output order. Each id indexes PART_REPORT_NAMES and is looked up
    // with sm_get_part, so an id added to the list needs both a name and an extent.
    for (int id : kSmListing) {
        const part_extent* e = sm_get_part(id);
        uart_puts(PART_REPORT_NAMES[id]);
        uart_puts(" partition blocks: ");
        uart_put_dec(e->start_sector);
        uart_puts(" - ");
        // The second number is the first sector after the partition: BLD shows 320 - 832 and PRI
        // begins at 832. An empty extent at sector 0 shows 0 - 0.
        uart_put_dec(e->start_sector + e->sectors);
        uart_puts("\r\n");
    }
    return -2;
}

}  // namespace

// Takes exactly one word, matched case-sensitively. The logo is the single choice that returns 0;
// the others return -2 or the code of a failed table load.
int cmd_show(int argc, char** argv)
{
    if (argc != 2) {
        uart_puts("requires an argument!\r\n");
        return -1;
    }
    const char* what = argv[1];
    if (std::strcmp(what, "logo") == 0) {
        uart_puts(bld_logo);
        return 0;
    }
    // A known word with no output; the early return keeps it from the "not recognized" message.
    if (std::strcmp(what, "bb") == 0)
        return -2;
    if (std::strcmp(what, "flash") == 0) {
        rct_get_boot_config();
        return -2;
    }
    if (std::strcmp(what, "sm") == 0)
        return show_sm();
    if (std::strcmp(what, "ptb") == 0)
        return show_ptb();
    if (std::strcmp(what, "netboot") == 0)
        return show_netboot();
    uart_puts("show '");
    uart_puts(what);
    uart_puts("' is not recognized...\r\n");
    return -2;
}
