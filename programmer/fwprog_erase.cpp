// Erasing one partition, or all but the storage area, and emptying the
// erased image's table slot.
#include <cstring>

#include "programmer/fwprog.h"
#include "programmer/ptb.h"
#include "media/spi_flash.h"
#include "media/sector_media.h"
#include "platform/rct.h"
#include "platform/uart.h"

namespace {

constexpr uint32_t kChunkSectors = 256;

struct sector_run {
    uint32_t start;
    uint32_t count;
};

// How many of the flash's erase units from the first lie inside bytes: the
// driver counts blocks for a command erase and bytes for an erase by
// programming.
uint32_t units_within(const eeprom_dev* dev, uint32_t bytes)
{
    return dev->erase_type == EEPROM_ERASE_BY_COMMAND ? bytes / EEPROM_BLOCK_SIZE : bytes;
}

// Erases the first-stage area at the start of the SPI flash through the
// flash driver, in whole erase units inside the bst partition, so that no
// other partition is touched (a range that reaches the chip-erase limit
// would wipe them all); the sector-medium stage then erases the whole bst
// extent.
int erase_first_stage_area()
{
    uart_puts("stage 1: eeprom ...\r\n");
    const part_extent* bst = sm_get_part(PART_ID_BST);
    eeprom_dev* dev = eeprom_get_dev(0);
    int rc = dev->opened ? 0 : eeprom_open(0);
    if (rc >= 0)
        rc = eeprom_erase(0, 0, units_within(dev, bst->sectors * SM_SECTOR_SIZE));
    uart_puts("progress: ");
    uart_puts("100");
    uart_puts("%\r");
    uart_puts(rc < 0 ? "\r\nfailed\r\n" : "\r\ndone\r\n");
    return rc;
}

// The runs of sectors to erase for id; false for an id that names none.
bool runs_of(int id, sector_run runs[2], unsigned* n)
{
    if (id >= PART_ID_BST && id <= PART_ID_CAL) {
        const part_extent* e = sm_get_part(id);
        runs[0] = {e->start_sector, e->sectors};
        *n = 1;
        return true;
    }
    if (id != PART_ID_ALL)
        return false;
    const sm_media* m = sm_get_media();
    uint32_t low = 0;
    for (int i = PART_ID_BST; i <= PART_ID_RAW; ++i)
        low += m->parts[i].sectors;
    runs[0] = {0, low};
    const part_extent& prf = m->parts[PART_ID_PRF];
    const part_extent& cal = m->parts[PART_ID_CAL];
    if (prf.sectors != 0)
        runs[1] = {prf.start_sector, prf.sectors + cal.sectors};
    else
        runs[1] = {cal.start_sector, cal.sectors};
    *n = 2;
    return true;
}

// Loads the table, empties the slot of id (if it has one) and saves it.
int save_table(int id)
{
    ptb table;
    if (ptb_load(&table) < 0)
        uart_puts("Can't get ptb, erase it\r\n");
    int slot = ptb_slot_of(id);
    if (slot >= 0)
        std::memset(&table.parts[slot], 0xff, sizeof table.parts[slot]);
    int rc = ptb_save(&table);
    if (rc < 0)
        uart_puts("unable to update PTB!\r\n");
    return rc;
}

}  // namespace

int fwprog_erase_partition(int id)
{
    uint32_t boot_config = rct_get_boot_config();
    uart_puts("erase ");
    if (id >= 0 && id <= PART_ID_ALL && id != PART_ID_RESERVED)
        uart_puts(PART_NAMES[id]);
    uart_puts(" ... \r\n");
    if ((boot_config & BOOT_CFG_SM_MASK) == 0)
        return -1;

    // The emptied slot goes out before anything is erased, so no cut leaves
    // it valid over erased bytes; a table that cannot be saved stops the
    // erase. For a partition without a slot (the table's own among them)
    // the table is saved after the erase.
    bool slot_saved_first = ptb_slot_of(id) >= 0;
    if (slot_saved_first) {
        int rc = save_table(id);
        if (rc < 0)
            return rc;
    }

    bool whole_first_stage = id == PART_ID_BST || id == PART_ID_ALL;
    int first_failure = 0;
    if (whole_first_stage && (boot_config & BOOT_CFG_SPI_FLASH)) {
        int rc = erase_first_stage_area();
        if (rc < 0)
            first_failure = rc;
    }

    sector_run runs[2];
    unsigned n = 0;
    if (!runs_of(id, runs, &n))
        return -1;
    if (whole_first_stage)
        uart_puts("stage 2: ");
    uart_puts("sector-media...\r\n");
    if (id == PART_ID_ALL)
        uart_puts("erase all partitions in sector-media except STG partition\r\n");

    uint32_t total = 0;
    for (unsigned i = 0; i < n; ++i)
        total += runs[i].count;
    // A chunk ends on an erase-unit boundary, so no unit is erased by two.
    const uint32_t unit = sm_get_media()->unit_sectors > 0 ? sm_get_media()->unit_sectors : 1;
    uint32_t erased = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint32_t end = runs[i].start + runs[i].count;
        for (uint32_t at = runs[i].start; at < end;) {
            uint32_t next = end - at <= kChunkSectors ? end : (at + kChunkSectors) / unit * unit;
            if (next <= at)
                next = at + kChunkSectors;
            uint32_t chunk = next - at;
            int rc = sm_erase(at, int(chunk));
            if (rc < 0) {
                uart_puts("failed!\r\n");
                if (first_failure == 0)
                    first_failure = rc;
            }
            at = next;
            erased += chunk;
            uart_puts("progress: ");
            uart_put_dec(erased == total ? 100 : erased * 100u / total);
            uart_puts("%\r");
        }
    }
    uart_puts("\r\n");
    if (first_failure < 0)
        return first_failure;
    int rc = 0;
    if (!slot_saved_first)
        rc = save_table(id);
    if (rc >= 0 && sm_get_part(PART_ID_BST)->sectors != 0)
        uart_puts("done\r\n");
    return rc;
}
