// Boot from the flash partitions: slot listing, partition loads, the DSP
// package's version lines and the hand-over to the application.
#include "bootloader/boot_flash.h"

#include "bootloader/atags.h"
#include "bootloader/gunzip.h"
#include "bootloader/load_range.h"
#include "bootloader/net/net.h"
#include "programmer/part_image.h"
#include "formats/partitions.h"
#include "media/sector_media.h"
#include "platform/handover.h"
#include "platform/hw.h"
#include "platform/memory_map.h"
#include "platform/rct.h"
#include "platform/uart.h"
#include "platform/util.h"

namespace {

struct heap_area {
    uint8_t bytes[GUNZIP_HEAP_SIZE];
};
// Work memory for gunzip_image, passed to it as the range from boot_heap_start() to
// boot_heap_end().
dram_static<heap_area, 8> g_heap;

constexpr int kLastImageId = PART_ID_DSP;

// The DSP package directory and the words of each sub-image.
namespace dsp {
// The directory words at these two places hold offsets from the package's start. The version and
// date places below count from the sub-image that such an offset leads to.
inline constexpr uint32_t code_offset = 0x00;
inline constexpr uint32_t memd_offset = 0x10;
inline constexpr uint32_t version = 0x20;
inline constexpr uint32_t date = 0x24;
}  // namespace dsp

// Slots are not stored in id order, so an id must go through ptb_slot_of before it indexes parts.
const ptb_part_entry* slot_of(const ptb* rec, int id)
{
    return &rec->parts[ptb_slot_of(id)];
}

void print_hex_field(const char* label, uint32_t v)
{
    uart_puts(label);
    uart_put_hex32(v);
}

// A little-endian word of DRAM, when all four bytes lie in DRAM.
bool dram_word(uint32_t addr, uint32_t* v)
{
    // The check takes the last byte, not the one after it, and gives 0 for a range inside DRAM.
    if (dram_range_check(addr, addr + 3) != 0)
        return false;
    *v = le32_read(phys_bytes(addr, 4));
    return true;
}

// Follows the directory word to the sub-image and prints two lines whether or not the words can be
// read. A version of 0x00010003 prints as 1.3 and a date of 0x07dd0815 as 2013/8/21.
void print_sub_image(const char* what, uint32_t base, uint32_t dir_offset)
{
    uint32_t offset = 0;
    bool found = dram_word(base + dir_offset, &offset);
    // The offset comes from the package and may point anywhere: base 0xc3000000 with offset
    // 0x10000000 gives 0xd3000000, which dram_word refuses. If the directory word itself was
    // unreadable, found keeps s from being used.
    uint32_t s = base + offset;
    uint32_t v = 0;

    uart_puts("dsp ");
    uart_puts(what);
    uart_puts(" version: ");
    if (found && dram_word(s + dsp::version, &v)) {
        uart_put_dec(v >> 16);
        uart_puts(".");
        uart_put_dec(v & 0xffff);
    } else {
        uart_puts("Can't read");
    }
    uart_puts("\r\n");

    uart_puts("dsp ");
    uart_puts(what);
    uart_puts(" date: ");
    if (found && dram_word(s + dsp::date, &v)) {
        uart_put_dec(v >> 16);
        uart_puts("/");
        uart_put_dec((v >> 8) & 0xff);
        uart_puts("/");
        uart_put_dec(v & 0xff);
    } else {
        uart_puts("Can't read");
    }
    uart_puts("\r\n");
}

void print_extents()
{
    for (int id = 0; id <= kLastImageId; ++id) {
        const part_extent* e = sm_get_part(id);
        uart_puts(PART_REPORT_NAMES[id]);
        uart_puts(":");
        uart_put_dec(e->start_sector);
        uart_puts("/");
        uart_put_dec(e->sectors);
        uart_puts("\r\n");
    }
    uart_puts("\r\n");
}

// What the application learns from its boot tags.
struct boot_tags {
    const char* cmdline;
    // Either initrd value left at 0 means that no INITRD2 tag is written.
    uint32_t initrd_start;
    uint32_t initrd_size;
};

// Loads the image that is entered (pri or pba) and hands over to its load
// address, with boot tags when given. Returns the load's result when the
// load failed or the image has no entry.
int load_and_enter(const ptb* rec, int id, bool verbose, const boot_tags* tags)
{
    const ptb_part_entry* slot = slot_of(rec, id);
    int r = load_partition(BOOT_MEDIUM_SM, id, slot, verbose);
    if (r < 0)
        return r;
    uint32_t entry = slot->mem_addr.get();
    if (entry == 0)
        return r;
    if (verbose) {
        uart_puts("jumping to 0x");
        uart_put_hex32(entry);
        uart_puts(" ...\r\n");
    }
    // The network is stopped only once the load has succeeded, so a failed boot returns with it
    // untouched.
    net_stop();
    // Without tags the list area keeps what it held before.
    if (tags != nullptr)
        setup_atags(tags->cmdline, DRAM_SIZE, tags->initrd_start, tags->initrd_size);
    jump_to_image(entry);
}

}  // namespace

uint32_t boot_heap_start()
{
    return g_heap.phys();
}

uint32_t boot_heap_end()
{
    // One past the heap's last byte.
    return g_heap.phys() + GUNZIP_HEAP_SIZE;
}

void ptb_print_entry(const char* name, const ptb_part_entry* slot)
{
    // Tested before the magic, so an erased slot prints nothing instead of being called damaged.
    if (ptb_entry_empty(*slot))
        return;
    uart_puts(name);
    if (slot->magic.get() != PTB_MAGIC) {
        uart_puts(": partition appears damaged...\r\n");
        return;
    }
    uint32_t ver = slot->ver_num.get();
    uint32_t date = slot->ver_date.get();
    print_hex_field(": 0x", slot->crc32.get());
    uart_puts(" ");
    uart_put_dec(ver >> 16);
    uart_puts(".");
    uart_put_dec(ver & 0xffff);
    uart_puts(" \t(");
    // Year 0 is padded to four digits, giving 0000/2/3 rather than 0/2/3.
    if ((date >> 16) == 0)
        uart_puts("0000");
    else
        uart_put_dec(date >> 16);
    uart_puts("/");
    uart_put_dec((date >> 8) & 0xff);
    uart_puts("/");
    uart_put_dec(date & 0xff);
    print_hex_field(")\t0x", slot->mem_addr.get());
    print_hex_field(" 0x", slot->flag.get());
    uart_puts(" (");
    uart_put_dec(slot->img_len.get());
    uart_puts(")\r\n");
}

void ptb_print_entries(const ptb* rec)
{
    // The listing follows this order, not that of the ids or slots. The table partition is absent
    // because it has no slot.
    static const struct {
        const char* name;
        int id;
    } order[] = {{"bst", PART_ID_BST}, {"bld", PART_ID_BLD}, {"pba", PART_ID_PBA}, {"pri", PART_ID_PRI},
                 {"bak", PART_ID_BAK}, {"rmd", PART_ID_RMD}, {"rom", PART_ID_ROM}, {"dsp", PART_ID_DSP}};
    for (const auto& o : order)
        ptb_print_entry(o.name, slot_of(rec, o.id));
}

void dsp_print_versions(const ptb* rec)
{
    // Reads the package at its load address in DRAM, so it must have been loaded first; boot_rtos
    // calls this only after a successful load.
    uint32_t base = slot_of(rec, PART_ID_DSP)->mem_addr.get();
    print_sub_image("code", base, dsp::code_offset);
    print_sub_image("memd", base, dsp::memd_offset);
}

int sm_load_partition(int id, uint32_t dest, uint32_t len)
{
    if (id < 0 || id == PART_ID_PTB || id > kLastImageId)
        return -1;
    // Nothing here checks dest, so callers must have checked the range, as load_partition does.
    // The number of bytes read is the caller's len, not the partition's size.
    int r = sm_read(sm_get_part(id)->start_sector, phys_bytes(dest, len), len);
    if (r < 0)
        uart_puts("failed!\r\n");
    return r;
}

int load_partition(uint32_t medium, int id, const ptb_part_entry* slot, bool verbose)
{
    if (id < 0 || id == PART_ID_PTB || id > kLastImageId) {
        uart_puts("illegal partition ID.\r\n");
        return -1;
    }
    if (slot->magic.get() != PTB_MAGIC)
        return -1;
    if (ptb_entry_empty(*slot))
        return -2;
    uint32_t flag = slot->flag.get();
    if (flag & PART_FLAG_NO_LOAD)
        return -3;

    uint32_t len = slot->img_len.get();
    const char* name = PART_REPORT_NAMES[id];
    // Bytes past the partition's end belong to the next partition.
    if (len > uint64_t(sm_get_part(id)->sectors) * SM_SECTOR_SIZE) {
        uart_puts(name);
        uart_puts(": partition appears damaged...\r\n");
        uart_puts(PART_LONGER_THAN_PARTITION);
        return -1;
    }
    uint32_t mem_addr = slot->mem_addr.get();
    bool gzip = flag & PART_FLAG_GZIP;
    uint32_t dest = gzip ? DRAM_SCRATCH_ADDR : mem_addr;
    if (verbose) {
        uart_puts("loading ");
        uart_puts(name);
        print_hex_field(" to 0x", dest);
        uart_puts("\r\n");
    }
    if (medium != BOOT_MEDIUM_SM)
        return -1;
    if (!gzip) {
        if (!load_range_check(name, mem_addr, len))
            return -1;
        return sm_load_partition(id, mem_addr, len);
    }
    if (!load_range_check(name, mem_addr, 0) || !load_range_check(name, DRAM_SCRATCH_ADDR, len))
        return -1;
    int r = sm_load_partition(id, DRAM_SCRATCH_ADDR, len);
    if (r < 0)
        return r;
    if (!unpack_range_check(name, mem_addr, DRAM_SCRATCH_ADDR, len))
        return -1;
    return int(gunzip_image(name, DRAM_SCRATCH_ADDR, DRAM_SCRATCH_ADDR + len, mem_addr, DRAM_END,
                            boot_heap_start(), boot_heap_end()));
}

int boot_rtos(const char* cmdline, bool verbose)
{
    if ((rct_get_boot_config() & BOOT_CFG_SM_MASK) == 0)
        return -1;
    ptb rec;
    int r = ptb_load(&rec);
    if (r < 0)
        return r;
    if (verbose) {
        ptb_print_entries(&rec);
        print_extents();
    }

    // A failure of the DSP package, the ramdisk or the resource image doesn't stop the boot; only
    // the application's result is returned.
    r = load_partition(BOOT_MEDIUM_SM, PART_ID_DSP, slot_of(&rec, PART_ID_DSP), verbose);
    if (verbose && r >= 0)
        dsp_print_versions(&rec);

    const ptb_part_entry* rmd = slot_of(&rec, PART_ID_RMD);
    r = load_partition(BOOT_MEDIUM_SM, PART_ID_RMD, rmd, verbose);
    uint32_t initrd_start = 0;
    uint32_t initrd_size = 0;
    if (r >= 0) {
        initrd_start = rmd->mem_addr.get();
        // A plain load returns 0, so the stored length counts; an unpacked one returns its own
        // length. A plain 3000-byte ramdisk gives 3000, and one that unpacks to 1 MiB gives
        // 1048576.
        initrd_size = r > 0 ? uint32_t(r) : rmd->img_len.get();
    }

    load_partition(BOOT_MEDIUM_SM, PART_ID_ROM, slot_of(&rec, PART_ID_ROM), verbose);

    const boot_tags tags = {cmdline, initrd_start, initrd_size};
    return load_and_enter(&rec, PART_ID_PRI, verbose, &tags);
}

int boot_pba_nocheck(const char*, bool verbose)
{
    ptb rec;
    int r = ptb_load(&rec);
    if (r < 0)
        return r;
    // The command line is dropped here: null tags mean that no list is built for this image.
    return load_and_enter(&rec, PART_ID_PBA, verbose, nullptr);
}

int boot_pba(const char* cmdline, bool verbose)
{
    // The boot configuration words that would allow it never occur; the
    // PBA boot stays disabled.
    uint32_t config = rct_get_boot_config();
    if (config != BOOT_CFG_SPI_FLASH && config != BOOT_CFG_SM_MASK)
        return -1;
    return boot_pba_nocheck(cmdline, verbose);
}
