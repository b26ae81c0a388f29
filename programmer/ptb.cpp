// Loading and saving the partition table, with the repair on save.
#include "programmer/ptb.h"

#include <cstring>

#include "programmer/fwprog.h"
#include "media/sector_media.h"
#include "platform/rct.h"
#include "platform/uart.h"

namespace {

// Moves the table to and from the medium; only its start carries the record.
constexpr uint32_t kBounceSize = 0x20000;
// Both ptb_load and ptb_save go through this one static buffer, so the two must not overlap.
uint8_t g_ptb_bounce[kBounceSize];

bool have_sector_medium()
{
    return (rct_get_boot_config() & BOOT_CFG_SM_MASK) != 0;
}

void set_boot_defaults(ptb_dev* dev)
{
    dev->auto_boot = 1;
    // strncpy pads with zeros but never writes the last byte, which keeps what the record held;
    // ptb_dev_reset has cleared it beforehand.
    std::strncpy(dev->cmdline, PTB_DEFAULT_CMDLINE, sizeof dev->cmdline - 1);
}

}  // namespace

int ptb_load(ptb* rec)
{
    if (have_sector_medium()) {
        const part_extent* e = sm_get_part(PART_ID_PTB);
        // Without a laid-out medium there is no table to read.
        if (e->sectors != 0) {
            int r = sm_read(e->start_sector, g_ptb_bounce, PTB_SIZE);
            if (r >= 0) {
                // rec is filled after the read has succeeded, so a failed read never leaves it
                // half written.
                std::memcpy(rec, g_ptb_bounce, PTB_SIZE);
                return r;
            }
        }
    }
    uart_puts("Get ptb failed\r\n");
    // Leaves rec looking like erased flash, without a valid magic, so a later ptb_save repairs it
    // to defaults.
    std::memset(rec, 0xff, PTB_SIZE);
    return FWPROG_ERR_GET_PTB;
}

int ptb_save(ptb* rec)
{
    if (rec->dev.magic.get() != PTB_MAGIC)
        ptb_dev_reset(rec);
    // Slots from PTB_REPAIRED_SLOTS on are written as the caller gave them, valid or not. The
    // repair comes before the medium check, so rec is changed even when the save fails.
    for (uint32_t i = 0; i < PTB_REPAIRED_SLOTS; ++i) {
        if (rec->parts[i].magic.get() != PTB_MAGIC) {
            std::memset(&rec->parts[i], 0, sizeof rec->parts[i]);
            rec->parts[i].magic.set(PTB_MAGIC);
        }
    }
    std::memset(g_ptb_bounce, 0, sizeof g_ptb_bounce);
    std::memcpy(g_ptb_bounce, rec, PTB_SIZE);
    if (have_sector_medium()) {
        const part_extent* e = sm_get_part(PART_ID_PTB);
        if (sm_write_verify(g_ptb_bounce, PTB_SIZE, e->start_sector, e->sectors, nullptr) >= 0)
            return 0;
    }
    uart_puts("Set ptb failed\r\n");
    return FWPROG_ERR_SET_PTB;
}

void ptb_dev_set_boot_defaults(ptb* rec)
{
    set_boot_defaults(&rec->dev);
}

void ptb_dev_reset(ptb* rec)
{
    // Must come first: it would wipe the defaults and the magic set below.
    std::memset(&rec->dev, 0, sizeof rec->dev);
    set_boot_defaults(&rec->dev);
    rec->dev.magic.set(PTB_MAGIC);
}
