// Programming by pages, erasing the SPI flash, programming the first-stage
// image with read-back compare, and writing and erasing the flash as a
// sector medium of 512-byte sectors: the bootloader's and the programmer's
// flash driver.
#include <cstring>

#include "formats/partitions.h"
#include "media/spi.h"
#include "media/flash_program.h"
#include "media/spi_flash.h"
#include "media/spi_flash_detail.h"
#include "platform/timer.h"
#include "platform/uart.h"

using namespace eeprom_detail;

namespace {

// Turns byte, sector and block requests into SPI flash commands. Writes go through dev->write to
// eeprom_spi_write, which splits a range at page borders and gives each piece to
// eeprom_page_program. Command erases end in erase_run, which sends WREN before them and WRDI
// after. As an erase unit can span several 512-byte sectors, the sector-level calls save the
// neighbours in a scratch buffer, erase the unit and write them back. Calls that take an id or a
// sector range open the device on demand; the lower ones expect an opened eeprom_dev with its
// function pointers set.
constexpr char kBusMessage[] = "unsupport eeprom bus type";
constexpr char kEraseFailed[] = "spi_write_read(): BE failed";

// Shared by every eeprom_sm_write call, so two writes must not overlap in time. An erase keeps at
// most one sector less than a unit: 7 sectors, or 3584 bytes, for a 4096-byte unit.
uint8_t g_sm_scratch[EEPROM_SM_SCRATCH];

// WREN; the block erase also waits for the latch to show.
int write_enable(eeprom_dev* dev, bool wait_latch)
{
    if (send_command(dev, eeprom_cmd::wren) != 0) {
        uart_puts("spi_write(): WREN failed");
        return -2;
    }
    if (wait_latch && !wait_status(dev, EEPROM_STATUS_WEL, EEPROM_STATUS_WEL, kWriteEnableLimitMs))
        return -2;
    return 0;
}

// One erase command, then the wait until the flash is done.
int erase_command(eeprom_dev* dev, uint8_t op, const uint32_t* addr, const char* failed, uint32_t limit_ms)
{
    // The opcode takes the first frame and put_address adds the address behind it, returning the
    // total frame count, or 0 on failure. Without an address the opcode goes out alone, as for the
    // chip erase.
    uint16_t f[4] = {op};
    uint32_t n = 1;
    if (addr != nullptr && (n = put_address(dev, f, *addr)) == 0)
        return -2;
    if (spi_write(uint8_t(dev->spi_id), f, uint16_t(n)) != 0) {
        uart_puts(failed);
        return -2;
    }
    return wait_status(dev, EEPROM_STATUS_BUSY, 0, limit_ms) ? 0 : -2;
}

// The unit is in bytes, and erase_run multiplies unit numbers by it to get flash addresses.
struct erase_kind {
    uint32_t unit;
    uint8_t op;
    uint32_t limit_ms;
    bool wait_latch;
};

// Erases units [first, first + count) of the device, or the whole chip when
// the run covers all of it. Every erase command gets its own WREN: the chip
// clears the latch when an erase completes. Units past the end of the device
// are not there to erase.
int erase_run(eeprom_dev* dev, uint32_t first, uint32_t count, const erase_kind& k)
{
    if (!bus_ok(dev, kBusMessage))
        return -1;
    uint32_t units = dev->size / k.unit;
    int r = write_enable(dev, k.wait_latch);
    if (r != 0)
        return r;
    if (first == 0 && count >= units) {
        r = erase_command(dev, eeprom_cmd::chip_erase, nullptr, "spi_write_read(): CE failed", kChipEraseLimitMs);
        if (r != 0)
            return r;
    } else {
        // The sum is taken in 64 bits so that a huge count cannot wrap past the clip. With 64
        // units, first 60 and count 10 give 70, so units 60 to 63 are erased; a run that starts
        // past the end erases nothing and returns 0.
        uint32_t end = uint64_t(first) + count > units ? units : first + count;
        for (uint32_t u = first; u < end; ++u) {
            // The first unit uses the WREN sent before the branch; later ones need a new one.
            if (u != first && (r = write_enable(dev, k.wait_latch)) != 0)
                return r;
            uint32_t addr = u * k.unit;
            if ((r = erase_command(dev, k.op, &addr, kEraseFailed, k.limit_ms)) != 0)
                return r;
        }
    }
    if (send_command(dev, eeprom_cmd::wrdi) != 0) {
        uart_puts("spi_write(): WRDI failed");
        return -2;
    }
    return 0;
}

// Sectors of a unit that an erase keeps.
struct keep_group {
    uint32_t sector;
    uint32_t n;
};

bool all_erased(const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != 0xff)
            return false;
    return true;
}

// Erases a unit once, keeping up to two groups of its sectors in scratch.
// A kept sector that reads erased is left to the erase.
int erase_unit_keeping(eeprom_dev* dev, uint8_t* scratch, uint32_t unit, const keep_group* groups, int ngroups)
{
    uint32_t kept = 0;
    for (int g = 0; g < ngroups; ++g)
        kept += groups[g].n;
    std::memset(scratch, 0, kept * SM_SECTOR_SIZE);
    uint8_t* at = scratch;
    for (int g = 0; g < ngroups; ++g) {
        int r = dev->read(dev, groups[g].sector * SM_SECTOR_SIZE, at, groups[g].n * SM_SECTOR_SIZE);
        if (r != 0) {
            uart_puts("read sector failed\r\n");
            return r;
        }
        at += groups[g].n * SM_SECTOR_SIZE;
    }
    int r = eeprom_erase_sectors(dev, unit, 1);
    if (r != 0) {
        uart_puts("erase sector failed\r\n");
        return r;
    }
    at = scratch;
    for (int g = 0; g < ngroups; ++g) {
        for (uint32_t s = 0; s < groups[g].n; ++s, at += SM_SECTOR_SIZE) {
            if (all_erased(at, SM_SECTOR_SIZE))
                continue;
            r = dev->write(dev, (groups[g].sector + s) * SM_SECTOR_SIZE, at, SM_SECTOR_SIZE);
            if (r != 0) {
                uart_puts("write sector failed\r\n");
                return r;
            }
        }
    }
    return 0;
}

// What a run of sectors is to hold: its data's bytes from the run's first
// sector, then erased bytes; an erase has no data.
struct run_bytes {
    uint32_t sector;
    const uint8_t* data;
    uint32_t len;
};

enum class unit_match { same, erased, differs };

// One flash sector at a time, for the comparisons.
uint8_t g_compare[SM_SECTOR_SIZE];

// How sectors [lo, hi) compare with what the run puts there: already the
// same bytes, erased, or neither; a failed read is the negative code.
int compare_sectors(eeprom_dev* dev, const run_bytes& run, uint32_t lo, uint32_t hi, unit_match* match)
{
    bool same = true, erased = true;
    for (uint32_t s = lo; s < hi && (same || erased); ++s) {
        int r = dev->read(dev, s * SM_SECTOR_SIZE, g_compare, SM_SECTOR_SIZE);
        if (r != 0) {
            uart_puts("read sector failed\r\n");
            return r;
        }
        bool blank = all_erased(g_compare, SM_SECTOR_SIZE);
        erased = erased && blank;
        uint32_t off = (s - run.sector) * SM_SECTOR_SIZE;
        uint32_t data = run.len > off ? run.len - off : 0;
        if (data > SM_SECTOR_SIZE)
            data = SM_SECTOR_SIZE;
        same = same && (data == 0 ? blank
                                  : std::memcmp(g_compare, run.data + off, data) == 0 &&
                                        all_erased(g_compare + data, SM_SECTOR_SIZE - data));
    }
    *match = same ? unit_match::same : erased ? unit_match::erased : unit_match::differs;
    return 0;
}

// Brings sectors [lo, hi) of one unit to what the run puts there, keeping
// the unit's other sectors: nothing when they already hold it, only the
// programming when they read erased, else the erase (keeping the others in
// scratch) and then the programming.
// *programming tells a failed programming from a failed compare or erase.
int rewrite_unit(eeprom_dev* dev, uint8_t* scratch, const run_bytes& run, uint32_t unit, uint32_t lo, uint32_t hi,
                 bool* programming)
{
    uint32_t k = dev->sector_size / SM_SECTOR_SIZE;
    uint32_t first = unit * k, end = first + k;
    unit_match match;
    int r = compare_sectors(dev, run, lo, hi, &match);
    if (r != 0 || match == unit_match::same)
        return r;
    if (match == unit_match::differs) {
        if (lo == first && hi == end) {
            r = eeprom_erase_sectors(dev, unit, 1);
        } else {
            keep_group groups[2];
            int n = 0;
            if (lo > first)
                groups[n++] = {first, lo - first};
            if (hi < end)
                groups[n++] = {hi, end - hi};
            r = erase_unit_keeping(dev, scratch, unit, groups, n);
        }
        if (r != 0)
            return r;
    }
    uint32_t off = (lo - run.sector) * SM_SECTOR_SIZE;
    uint32_t data = run.len > off ? run.len - off : 0;
    if (data > (hi - lo) * SM_SECTOR_SIZE)
        data = (hi - lo) * SM_SECTOR_SIZE;
    *programming = true;
    return data == 0 ? 0 : dev->write(dev, lo * SM_SECTOR_SIZE, run.data + off, data);
}

// A run's result: 0, or the code of the step that failed.
struct run_failure {
    int code;
    bool programming;
};

// Brings every unit that sectors [sector, sector + count) touch to what the
// run puts there, in ascending order. A unit fails with the line that names
// its place in the run: the partly covered first one, a whole one, or the
// partly covered last one.
run_failure rewrite_run(eeprom_dev* dev, uint8_t* scratch, const run_bytes& run, uint32_t count)
{
    uint32_t k = dev->sector_size / SM_SECTOR_SIZE;
    uint32_t sector = run.sector, end = run.sector + count;
    for (uint32_t unit = sector / k; count > 0 && unit * k < end; ++unit) {
        uint32_t lo = unit * k > sector ? unit * k : sector;
        uint32_t hi = (unit + 1) * k < end ? (unit + 1) * k : end;
        bool programming = false;
        int r = rewrite_unit(dev, scratch, run, unit, lo, hi, &programming);
        if (r == 0)
            continue;
        if (programming)
            return {r, true};
        if (lo % k != 0) {
            uart_puts("erase first_sector_size failed\r\n");
        } else if (hi % k != 0) {
            uart_puts("erase last_sector_size failed\r\n");
        } else {
            uart_puts("erase sector (");
            uart_put_dec(unit);
            uart_puts(") failed\r\n");
        }
        return {r, false};
    }
    return {0, false};
}

}  // namespace

// The meaning of first and count depends on the erase type: block numbers for erase by command,
// but a byte address and byte length for erase by program, which writes 0xff over the range.
// Callers of dev->erase must choose their units to match.
int eeprom_spi_erase(eeprom_dev* dev, uint32_t first, uint32_t count)
{
    if (dev->erase_type == EEPROM_ERASE_BY_COMMAND)
        return erase_run(dev, first, count, {EEPROM_BLOCK_SIZE, eeprom_cmd::block_erase, kBlockEraseLimitMs, true});
    if (dev->erase_type == EEPROM_ERASE_BY_PROGRAM)
        return eeprom_spi_write(dev, first, nullptr, count);
    return -1;
}

int eeprom_erase_sectors(eeprom_dev* dev, uint32_t first, uint32_t count)
{
    return erase_run(dev, first, count, {dev->sector_size, eeprom_cmd::sector_erase, kSectorEraseLimitMs, false});
}

// Erases the whole unit that contains the given sector and restores only the n sectors starting
// there; with n of 0 nothing is kept. The scratch buffer needs n * 512 bytes.
int eeprom_erase_unit_keep(eeprom_dev* dev, uint8_t* scratch, uint32_t sector, uint32_t n)
{
    if (!dev->opened && eeprom_open(0) != 0)
        return -1;
    keep_group g{sector, n};
    return erase_unit_keeping(dev, scratch, sector / (dev->sector_size / SM_SECTOR_SIZE), &g, n > 0 ? 1 : 0);
}

int eeprom_sm_erase(uint32_t sector, uint32_t count, uint8_t* scratch)
{
    if (!open_if_needed(0))
        return -1;
    eeprom_dev* dev = eeprom_get_dev(0);
    if (!sector_range_ok(dev, sector, count))
        return -2;
    if (dev->erase_type != EEPROM_ERASE_BY_COMMAND)
        return dev->erase(dev, sector * SM_SECTOR_SIZE, count * SM_SECTOR_SIZE);
    return rewrite_run(dev, scratch, {sector, nullptr, 0}, count).code;
}

int eeprom_sm_write_bytes(uint32_t sector, uint32_t len, const uint8_t* buf)
{
    if (!open_if_needed(0))
        return -1;
    eeprom_dev* dev = eeprom_get_dev(0);
    uint32_t count = len / SM_SECTOR_SIZE + (len % SM_SECTOR_SIZE != 0 ? 1 : 0);
    if (!sector_range_ok(dev, sector, count))
        return -2;
    if (dev->erase_type != EEPROM_ERASE_BY_COMMAND)
        return dev->write(dev, sector * SM_SECTOR_SIZE, buf, len);
    run_failure f = rewrite_run(dev, g_sm_scratch, {sector, buf, len}, count);
    return f.code == 0 || f.programming ? f.code : -1;
}

int eeprom_sm_write(uint32_t sector, uint32_t count, const uint8_t* buf)
{
    if (!open_if_needed(0))
        return -1;
    if (!sector_range_ok(eeprom_get_dev(0), sector, count))
        return -2;
    return eeprom_sm_write_bytes(sector, count * SM_SECTOR_SIZE, buf);
}

namespace {

// Whether the flash from byte 0 already holds the len payload bytes and
// erased bytes behind them up to end: 1 or 0, or a failed read's code.
int holds_image(eeprom_dev* dev, const uint8_t* payload, uint32_t len, uint32_t end, uint8_t* buf,
                uint32_t chunk)
{
    for (uint32_t at = 0; at < end; at += chunk) {
        uint32_t n = end - at < chunk ? end - at : chunk;
        int r = dev->read(dev, at, buf, n);
        if (r < 0)
            return r;
        uint32_t data = at >= len ? 0 : len - at < n ? len - at : n;
        if (std::memcmp(buf, payload + at, data) != 0 || !all_erased(buf + data, n - data))
            return 0;
    }
    return 1;
}

}  // namespace

int eeprom_program_image(int id, const uint8_t* image, uint32_t len, eeprom_progress_fn progress, uint32_t arg)
{
    constexpr uint32_t kChunk = 512;
    constexpr uint32_t kHeaderBytes = 256;
    if (!open_if_needed(id))
        return -1;
    eeprom_dev* dev = eeprom_get_dev(id);
    if (len > dev->size) {
        uart_puts("Data is too large, EEPROM has not enough space.\r\n");
        return -1;
    }
    const uint8_t* payload = image + kHeaderBytes;
    uint8_t back[kChunk];
    bool rewrite = true;
    if (dev->erase_type == EEPROM_ERASE_BY_COMMAND) {
        uint32_t blocks = len / EEPROM_BLOCK_SIZE + (len % EEPROM_BLOCK_SIZE != 0 ? 1 : 0);
        uint32_t end = blocks * EEPROM_BLOCK_SIZE < dev->size ? blocks * EEPROM_BLOCK_SIZE : dev->size;
        int r = holds_image(dev, payload, len, end, back, kChunk);
        if (r < 0)
            return r;
        rewrite = r == 0;
        if (rewrite && (r = dev->erase(dev, 0, blocks)) < 0)
            return r;
    }
    // The chunk that opens with the boot-parameter block goes last, and its
    // first page last of all, so an image written in part has no block that
    // the boot ROM accepts. The progress counts the chunks done.
    uint32_t chunks = len / kChunk + (len % kChunk != 0 ? 1 : 0);
    for (uint32_t step = 1; step <= chunks; ++step) {
        uint32_t at = (step % chunks) * kChunk;
        uint32_t n = len - at < kChunk ? len - at : kChunk;
        uint32_t first = at == 0 && n > dev->ppage_size ? dev->ppage_size : 0;
        int r = 0;
        if (rewrite && first != 0)
            r = dev->write(dev, first, payload + first, n - first);
        if (rewrite && r >= 0)
            r = dev->write(dev, at, payload + at, first != 0 ? first : n);
        if (r < 0)
            return r;
        r = dev->read(dev, at, back, n);
        if (r < 0)
            return r;
        if (std::memcmp(back, payload + at, n) != 0)
            return EEPROM_ERR_VERIFY;
        uint32_t done = step * kChunk;
        if (progress != nullptr)
            progress(done < len ? done * 100 / len : 100, arg);
    }
    return 0;
}

int eeprom_page_program(eeprom_dev* dev, uint32_t addr, const uint8_t* data, uint32_t len)
{
    uint32_t p = dev->ppage_size;
    // A page program that runs past its page wraps to the page's start on such chips. With
    // 256-byte pages, address 496 takes 16 bytes (240 + 16 = 256), but 17 are refused.
    if (addr % p + len > p)
        return -1;
    if (!bus_ok(dev, kBusTypeLine))
        return -5;
    if (send_command(dev, eeprom_cmd::wren) != 0) {
        uart_puts("spi_write(): WREN failed\r\n");
        return -1;
    }
    g_frames[0] = eeprom_cmd::page_program;
    uint32_t n = put_address(dev, g_frames, addr);
    if (n == 0)
        return -2;
    for (uint32_t i = 0; i < len; ++i)
        g_frames[n + i] = data != nullptr ? data[i] : 0xff;
    if (!bus_ok(dev, kBusTypeLine))
        return -5;
    if (spi_write(cs(dev), g_frames, uint16_t(n + len)) != 0) {
        uart_puts("spi_write(): WRITE failed\r\n");
        return -3;
    }
    // The chip ignores further commands of this kind while it is busy, so the next page must not
    // start before this wait ends.
    if (!wait_status(dev, EEPROM_STATUS_BUSY, 0, kProgramLimitMs))
        return EEPROM_ERR_BUSY_TIMEOUT;
    if (!bus_ok(dev, kBusTypeLine))
        return -1;
    if (send_command(dev, eeprom_cmd::wrdi) != 0) {
        uart_puts("spi_write(): WRDI failed\r\n");
        return -4;
    }
    return 0;
}

int eeprom_spi_write(eeprom_dev* dev, uint32_t addr, const uint8_t* data, uint32_t len)
{
    static constexpr segment_names kNames = {"write first_ppage_size failed\r\n", "write pages (",
                                             "write last_ppage_size failed\r\n"};
    return for_each_segment(addr, len, dev->ppage_size, kNames, [&](uint32_t off, uint32_t n) {
        // A null data must stay null for every piece, since eeprom_page_program takes that as a
        // request for 0xff; adding the offset would turn it into a bogus pointer.
        return eeprom_page_program(dev, addr + off, data != nullptr ? data + off : nullptr, n);
    });
}

int eeprom_write(int id, uint32_t addr, const uint8_t* data, uint32_t len)
{
    if (!open_if_needed(id))
        return -1;
    eeprom_dev* dev = eeprom_get_dev(id);
    // Summed in 64 bits: address 0xffffff00 with length 0x200 would wrap to 0x100 in 32 bits and
    // pass.
    if (uint64_t(addr) + len > dev->size)
        return -2;
    return dev->write(dev, addr, data, len);
}

namespace eeprom_detail {

// Connects the dev->write and dev->erase calls above to this driver, so it must run before any of
// them.
void fill_program_ops(eeprom_dev* dev)
{
    dev->write = eeprom_spi_write;
    dev->erase = eeprom_spi_erase;
}

void settle_after_open()
{
    timer_delay_ms(10);
}

}  // namespace eeprom_detail
