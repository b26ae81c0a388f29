// Partition table read, bld slot checks, image copy and hand-over.
#include <cstring>

#include "first_stage/bst.h"
#include "programmer/part_image.h"
#include "media/spi_flash.h"
#include "platform/handover.h"
#include "platform/hw.h"
#include "platform/memory_map.h"
#include "platform/timer.h"
#include "platform/uart.h"
#include "platform/util.h"

// Holds zeros until bst_boot fills it from PART_SPI_FLASH; the table read, the length check and
// the image read all take their sectors from here, so a caller that bypasses bst_boot has to fill
// it first.
part_extent bst_layout[BST_LAYOUT_IDS];

namespace {

constexpr int kFlashDev = 0;
constexpr uint32_t kPtbReadDelayMs = 10;

void print_read_failed(uint32_t sector)
{
    uart_puts("eeprom read sector failed!(");
    uart_put_dec(sector);
    uart_puts(")\r\n");
}

constexpr char kDamaged[] = " partition appears damaged... skipping\r\n";

int skipping(const char* name, const char* why, int code)
{
    uart_puts(name);
    uart_puts(why);
    return code;
}

// The line after a refused slot: the code printed unsigned, so a negative
// one shows as "?".
int invalid(int code)
{
    uart_puts("firmware was invalid!!(");
    uart_put_dec(uint32_t(code));
    uart_puts(")\r\n");
    return -1;
}

// Doubles as the list of partitions the first stage accepts: a null name makes bst_part_check
// refuse the id before it indexes bst_layout with it.
const char* part_name(int id)
{
    switch (id) {
    case PART_ID_BST: return "BST";
    case PART_ID_BLD: return "BLD";
    case PART_ID_PRI: return "PRI";
    case PART_ID_ROM: return "ROM";
    case PART_ID_DSP: return "DSP";
    default: return nullptr;
    }
}

}  // namespace

int bst_ptb_read(ptb* rec)
{
    timer_init();
    timer_delay_ms(kPtbReadDelayMs);
    uint32_t sector = bst_layout[PART_ID_PTB].start_sector;
    // The flash read lands in the DRAM scratch area and rec is written only after it has
    // succeeded, so a failed read leaves the caller's record as it was.
    uint8_t* scratch = phys_bytes(DRAM_SCRATCH_ADDR, PTB_SIZE);
    int r = eeprom_read(kFlashDev, sector * SM_SECTOR_SIZE, scratch, PTB_SIZE);
    if (r < 0) {
        print_read_failed(sector);
        return -1;
    }
    std::memcpy(rec, scratch, PTB_SIZE);
    return r;
}

int bst_part_check(int id, const ptb_part_entry* slot)
{
    const char* name = part_name(id);
    if (name == nullptr) {
        uart_puts("illegal partition ID.\r\n");
        return -1;
    }
    if (slot->magic.get() != PTB_MAGIC)
        return skipping(name, kDamaged, -1);
    if (ptb_entry_empty(*slot))
        return skipping(name, " image absent... skipping\r\n", -2);
    if (slot->flag.get() & PART_FLAG_NO_LOAD)
        return skipping(name, " has no-load flag set... skipping\r\n", -3);
    // An image longer than its partition, one that would land on the first
    // stage's own code, stack or page tables, or one that DRAM cannot hold:
    // the damaged-slot line, then the reason on a line of its own.
    uint32_t len = slot->img_len.get();
    uint32_t dest = slot->mem_addr.get();
    const char* reason = nullptr;
    if (len > bst_layout[id].sectors * SM_SECTOR_SIZE)
        reason = PART_LONGER_THAN_PARTITION;
    else if (range_overlaps(dest, len, BST_LOAD_ADDR, BST_MEMORY_END))
        reason = "image over the first stage's memory\r\n";
    else if (!dram_holds(dest, len))
        reason = "image outside DRAM\r\n";
    if (reason != nullptr) {
        skipping(name, kDamaged, -1);
        uart_puts(reason);
        return -1;
    }
    return 0;
}

int bst_part_load(int id, const ptb_part_entry* slot)
{
    uint32_t len = slot->img_len.get();
    uint32_t dest = slot->mem_addr.get();
    uint32_t whole = len / SM_SECTOR_SIZE;
    uint32_t tail = len % SM_SECTOR_SIZE;

    int r = bst_part_check(id, slot);
    if (r < 0)
        return invalid(r);
    uint32_t start = bst_layout[id].start_sector;
    if (whole > 0) {
        r = eeprom_read(kFlashDev, start * SM_SECTOR_SIZE, phys_bytes(dest, whole * SM_SECTOR_SIZE),
                        whole * SM_SECTOR_SIZE);
        if (r < 0) {
            print_read_failed(start);
            return -1;
        }
    }
    if (tail > 0) {
        uint8_t sector[SM_SECTOR_SIZE];
        r = eeprom_read(kFlashDev, (start + whole) * SM_SECTOR_SIZE, sector, SM_SECTOR_SIZE);
        if (r < 0) {
            print_read_failed(start);
            return -1;
        }
        std::memcpy(phys_bytes(dest + whole * SM_SECTOR_SIZE, tail), sector, tail);
    }
    // A slot over an image that is not the one it describes (a rewrite cut
    // short) is damaged: its code is never entered.
    if (crc32_compute(phys_bytes(dest, len), len) != slot->crc32.get())
        return invalid(skipping(part_name(id), kDamaged, -1));
    return r;
}

int bst_boot()
{
    // This has to precede the table read, which looks up its own start sector in bst_layout.
    for (int id = 0; id < int(BST_LAYOUT_IDS); ++id)
        bst_layout[id] = PART_SPI_FLASH.parts[id];
    ptb rec;
    if (bst_ptb_read(&rec) < 0)
        return -1;
    // Points into rec on this stack frame, so the slot must be used before bst_boot returns.
    const ptb_part_entry* bld = &rec.parts[ptb_slot_of(PART_ID_BLD)];
    int r = bst_part_load(PART_ID_BLD, bld);
    if (r < 0)
        return -1;
    uint32_t entry = bld->mem_addr.get();
    if (entry == 0)
        return r;
    uart_puts("jumping to 0x");
    uart_put_hex32(entry);
    uart_puts(" ...\r\n");
    jump_to_image(entry);
}
