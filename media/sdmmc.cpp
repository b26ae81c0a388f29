// SD/MMC host driver.

#include "media/sdmmc.h"

#include <cstring>

#include "platform/gpio.h"
#include "platform/hw.h"
#include "platform/mmu.h"
#include "platform/timer.h"
#include "platform/uart.h"

// State of the current card, cleared by sdmmc_init() and filled step by step during
// identification. The transfer code later relies on its mmc flag and rca.
sdmmc_card_info sdmmc_card;
// Nonzero when the card takes sector numbers in read and write commands, 0 when it takes byte
// addresses. It lies outside sdmmc_card, so clearing the card state does not reset it; the
// power-up functions set it from the card's answer.
uint32_t sdmmc_block_addr = 0;
// The host hands out the address of an MMC card, and each identification takes the next number. It
// starts at 1 because address_card() treats 0 as not yet assigned.
uint32_t sdmmc_next_mmc_rca = 1;

namespace {

constexpr uint32_t kCfControl = 0x60001000u;
constexpr uint32_t kCfTransferControl = 0x60001080u;
constexpr uint32_t kCfTransferBits = (1u << 28) | (1u << 29);

// Normal and error interrupt status.
constexpr uint16_t kCommandComplete = 0x0001;
constexpr uint16_t kTransferComplete = 0x0002;
constexpr uint16_t kDmaInterrupt = 0x0008;
constexpr uint16_t kErrorInterrupt = 0x8000;
// Must contain the bits that the driver polls (0x0001, 0x0002 and 0x0008), since a status bit that
// is not enabled does not show up in the status register.
constexpr uint16_t kNormalEnables = 0x01cf;
constexpr uint16_t kErrorEnables = 0x01ff;
// Present state.
constexpr uint32_t kCommandInhibit = 1u << 0;
constexpr uint32_t kDataInhibit = 1u << 1;
constexpr uint32_t kCardInserted = 1u << 16;
// Clock control.
constexpr uint16_t kIdentClock = 0x8005;  // base / 256, internal and SD clock on
constexpr uint16_t kClockEnables = 0x0005;
constexpr uint16_t kClockStable = 0x0002;
// The divider sits in the upper byte, and each doubling halves the clock: 0x100 is base / 2, 0x200
// is base / 4.
constexpr uint32_t kFirstDataClock = 0x100;  // base / 2
// Software reset.
constexpr uint8_t kResetAll = 1;
constexpr uint8_t kResetCommand = 2;
constexpr uint8_t kResetData = 4;
// Transfer modes.
constexpr uint16_t kReadOne = 0x0011;
// The modes for several blocks add block counting and the automatic stop command of the SD host
// controller standard, which is why transfer() sends no stop itself. Reads differ from writes in
// bit 4.
constexpr uint16_t kReadMany = 0x0037;
constexpr uint16_t kWriteOne = 0x0001;
constexpr uint16_t kWriteMany = 0x0027;
constexpr uint16_t kBlockSize512Boundary512K = 0x7200;

constexpr uint32_t kCommandMs = 1000;
constexpr uint32_t kLongCommandMs = 12288;
constexpr uint32_t kDataMs = 4999;
// Bound of the waits for the controller's own state (line resets, clock,
// inhibit bits) that it could otherwise hold forever.
constexpr uint32_t kControllerMs = 1000;

constexpr uint32_t kOcrDefault = 0x00ff0000u;
// The default window plus kOcrCapacity, which tells an MMC card that the host can address it by
// sector.
constexpr uint32_t kOcrMmc = 0x40ff0000u;
constexpr uint32_t kOcrBusyDone = 1u << 31;
constexpr uint32_t kOcrCapacity = 1u << 30;
constexpr uint32_t kIfCondArg = 0x1aa;
constexpr int kSdPowerUpRounds = 3000;
constexpr int kMmcPowerUpRounds = 1000;
// Counts the tries after the first one, so sdmmc_init() makes four attempts at most.
constexpr uint8_t kMaxRetries = 3;
// Has to match the boundary set in kBlockSize512Boundary512K, because straddles() and run_length()
// cut the transfers by it. One window holds 1024 sectors.
constexpr uint32_t kWindowShift = 19;  // 512 KiB SDMA windows

struct slot_config {
    int media_type;
    uint32_t afsel;
    uint32_t reg_2c;
    bool cf_bit0;
};

// A media type that is not listed here makes sdmmc_init() return SDMMC_NO_CARD.
constexpr slot_config kSlots[] = {
    {SM_MEDIA_SD_SLOT_3, 0x1f, 0x1f, false},
    {SM_MEDIA_SD_SLOT_11, 0x7e1, 0x1fe1, true},
};

// Two sectors long because test_data_clock() reads two at once. It must lie within one 512 KiB
// window, since through_bounce() hands it to the transfer without another check.
dram_static<uint8_t[2 * SDMMC_SECTOR], 2 * SDMMC_SECTOR> g_bounce;

uint32_t reg(uint32_t off)
{
    return SD_HOST_BASE + off;
}

uint16_t normal_status()
{
    return mmio_read16(reg(sd_reg::normal_status));
}

uint16_t error_status()
{
    return mmio_read16(reg(sd_reg::error_status));
}

// Reads both status registers and writes the values back, clearing them.
void clear_status()
{
    // These bits clear when a 1 is written to them, so writing back the value read clears just
    // what was seen; an event that arrives in between stays pending.
    mmio_write16(reg(sd_reg::normal_status), normal_status());
    mmio_write16(reg(sd_reg::error_status), error_status());
}


// Polls until done() holds; false when kControllerMs pass first.
template <class Done>
bool wait_for(Done done)
{
    return timer_poll_ms(kControllerMs, done);
}

bool wait_present_clear(uint32_t bits)
{
    return wait_for([bits] { return (mmio_read32(reg(sd_reg::present_state)) & bits) == 0; });
}

bool wait_clock_stable()
{
    return wait_for([] { return (mmio_read16(reg(sd_reg::clock_control)) & kClockStable) != 0; });
}

bool software_reset(uint8_t bits)
{
    // The controller clears the bits itself once the reset is done, and that is what the poll
    // waits for.
    mmio_write8(reg(sd_reg::software_reset), bits);
    return wait_for([] { return mmio_read8(reg(sd_reg::software_reset)) == 0; });
}

void put_word_line(const char* before, uint32_t v, const char* after)
{
    uart_puts(before);
    uart_put_hex32(v);
    uart_puts(after);
}

// Resets the controller and brings it to the identification clock; false
// when the controller does not come back.
bool host_setup()
{
    // The full reset wipes the controller's registers, so it has to come first, and power,
    // timeout, clock and interrupt enables are set again after it.
    if (!software_reset(kResetAll))
        return false;
    mmio_write8(reg(sd_reg::power_control), 0x0f);
    mmio_write8(reg(sd_reg::timeout_control), 0x0e);
    mmio_write16(reg(sd_reg::clock_control), kIdentClock);
    if (!wait_clock_stable())
        return false;
    mmio_write16(reg(sd_reg::normal_status_enable), kNormalEnables);
    mmio_write16(reg(sd_reg::normal_signal_enable), kNormalEnables);
    mmio_write16(reg(sd_reg::error_status_enable), kErrorEnables);
    mmio_write16(reg(sd_reg::error_signal_enable), kErrorEnables);
    return true;
}

const slot_config* find_slot(int media_type)
{
    for (const slot_config& s : kSlots)
        if (s.media_type == media_type)
            return &s;
    return nullptr;
}

void configure_slot(const slot_config& s)
{
    mmio_write32(GPIO_BANK2_BASE + gpio_reg::afsel, s.afsel);
    mmio_write32(GPIO_BANK2_BASE + gpio_reg::reg_2c, s.reg_2c);
    // Changes bit 0 alone and keeps the other bits of the register.
    uint32_t v = mmio_read32(kCfControl);
    mmio_write32(kCfControl, s.cf_bit0 ? (v | 1u) : (v & ~1u));
}

uint32_t response(unsigned i)
{
    return mmio_read32(reg(sd_reg::response) + 4 * i);
}

uint32_t rca_arg()
{
    // Commands carry the card address in their upper 16 bits: address 1 becomes 0x00010000.
    return sdmmc_card.rca << 16;
}

// Bits hi:lo of the realigned 128-bit response.
uint32_t resp_bits(unsigned hi, unsigned lo)
{
    uint32_t v = 0;
    // Compares before it decrements, so it visits hi down to lo inclusive and also ends properly
    // for lo = 0. For bits 83:80 it reads bits 19 to 16 of resp[2]. A field may be 32 bits wide at
    // most.
    for (unsigned bit = hi + 1; bit-- > lo;)
        v = (v << 1) | ((sdmmc_card.resp[bit / 32] >> (bit % 32)) & 1u);
    return v;
}

void read_csd()
{
    uint32_t r0 = response(0), r1 = response(1), r2 = response(2), r3 = response(3);
    // The controller drops the CRC byte: shift the words back into place.
    sdmmc_card.resp[3] = r3 << 8 | r2 >> 24;
    sdmmc_card.resp[2] = r2 << 8 | r1 >> 24;
    sdmmc_card.resp[1] = r1 << 8 | r0 >> 24;
    sdmmc_card.resp[0] = r0 << 8;
    sdmmc_card.read_bl_len = uint8_t(resp_bits(83, 80));
    if (sdmmc_card.high_capacity) {
        sdmmc_card.c_size = resp_bits(63, 48);
        // The size counts units of 512 KiB: a c_size of 7679 gives 7680 * 512 KiB = 3840 MiB. The
        // 64-bit cast comes first, as the product can exceed 32 bits.
        sdmmc_card.capacity = (uint64_t(sdmmc_card.c_size) + 1) * 512 * 1024;
    } else {
        sdmmc_card.c_size = resp_bits(73, 62);
        sdmmc_card.c_size_mult = uint8_t(resp_bits(49, 47));
        // A c_size of 4095 with multiplier 7 and read_bl_len 9 gives 4096 << 9 << 9, which is 1
        // GiB.
        sdmmc_card.capacity = (uint64_t(sdmmc_card.c_size) + 1) << (sdmmc_card.c_size_mult + 2)
                                                                 << sdmmc_card.read_bl_len;
    }
}

// SD power-up: operating conditions until the card reports it is done.
int sd_power_up()
{
    // Each round needs its own app_cmd, because the prefix holds for the next command alone. The
    // result of app_cmd is not looked at; a card that does not take it is expected to show in the
    // command after it.
    for (int round = 0; round < kSdPowerUpRounds; ++round) {
        sdmmc_command(sd_cmd::app_cmd, 0, kCommandMs);
        if (sdmmc_command(sd_cmd::sd_send_op_cond, sdmmc_card.ocr | sdmmc_card.hcs << 30, kCommandMs) != 0)
            return -1;
        uint32_t ocr = response(0);
        sdmmc_card.resp[0] = ocr;
        // The capacity bit counts just once bit 31 is set. An answer of 0xc0ff8000 ends the loop
        // with sector addressing, 0x80ff8000 with byte addressing, and 0x00ff8000 starts another
        // round.
        if (ocr & kOcrBusyDone) {
            uint32_t hc = (ocr & kOcrCapacity) ? 1 : 0;
            sdmmc_block_addr = hc;
            sdmmc_card.high_capacity = hc;
            return 0;
        }
    }
    return -1;
}

int mmc_power_up()
{
    // Set first, because address_card() and split() choose the MMC behaviour by this flag. The
    // idle command that follows takes the card out of whatever state the SD commands left it in.
    sdmmc_card.mmc = 1;
    if (sdmmc_command(sd_cmd::go_idle, 0, kLongCommandMs) != 0)
        return -1;
    sdmmc_card.ocr = kOcrMmc;
    for (int round = 0; round < kMmcPowerUpRounds; ++round) {
        if (sdmmc_command(sd_cmd::send_op_cond, sdmmc_card.ocr, kLongCommandMs) != 0)
            return -1;
        uint32_t ocr = response(0);
        if (ocr & kOcrBusyDone) {
            // The device's access mode decides, whatever an earlier card left.
            sdmmc_block_addr = (ocr & kOcrCapacity) ? 1 : 0;
            return 0;
        }
    }
    return -1;
}

// Automatic identification from the interface condition on.
int identify_auto()
{
    // A card that answers this command gets the high-capacity offer in the later
    // operating-condition commands. One that does not is sent back to idle, so that the failed
    // command does not disturb the next steps, and is tried without the offer.
    if (sdmmc_command(sd_cmd::send_if_cond, kIfCondArg, kCommandMs) == 0) {
        sdmmc_block_addr = 1;
        sdmmc_card.hcs = 1;
    } else if (sdmmc_command(sd_cmd::go_idle, 0, kCommandMs) != 0) {
        return -1;
    }
    // A card that refuses the SD operating-condition sequence is taken for an MMC card and started
    // over as one.
    if (sdmmc_command(sd_cmd::app_cmd, 0, kCommandMs) != 0 ||
        sdmmc_command(sd_cmd::sd_send_op_cond, sdmmc_card.ocr | sdmmc_card.hcs << 30, kCommandMs) != 0)
        return mmc_power_up();
    // The card's own answer becomes the argument of the rounds in sd_power_up().
    sdmmc_card.ocr = response(0);
    sdmmc_card.resp[0] = sdmmc_card.ocr;
    return sd_power_up();
}

int identify(int kind)
{
    // The addressing mode set here is a starting value; the power-up functions replace it with
    // what the card reports. SDMMC_KIND_SD_V1 skips the interface-condition command and leaves hcs
    // at 0, so high capacity is not offered.
    switch (kind) {
    case SDMMC_KIND_SD_V1:
        sdmmc_block_addr = 0;
        return sd_power_up();
    case SDMMC_KIND_SD_V2:
        sdmmc_block_addr = 1;
        sdmmc_card.hcs = 1;
        return identify_auto();
    case SDMMC_KIND_MMC_BYTE:
        sdmmc_block_addr = 0;
        return mmc_power_up();
    case SDMMC_KIND_MMC_SECTOR:
        sdmmc_block_addr = 1;
        sdmmc_card.ocr = kOcrMmc;
        return mmc_power_up();
    default:
        return identify_auto();
    }
}

// Addresses the card, reads its size, sets bus width and block length.
int address_card()
{
    if (sdmmc_command(sd_cmd::all_send_cid, 0, kCommandMs) != 0)
        return -1;
    // An MMC card is told its address by the next command. An SD card chooses one itself: rca is
    // still 0 from attempt(), so the answer's upper half is taken, for example 0xb368 from
    // 0xb3680500.
    if (sdmmc_card.mmc)
        sdmmc_card.rca = sdmmc_next_mmc_rca++;
    if (sdmmc_command(sd_cmd::send_relative_addr, rca_arg(), kCommandMs) != 0)
        return -1;
    if (sdmmc_card.rca == 0)
        sdmmc_card.rca = response(0) >> 16;
    // The size has to be read before select_card, since a card answers this command just while it
    // is not selected.
    if (sdmmc_command(sd_cmd::send_csd, rca_arg(), kCommandMs) != 0)
        return -1;
    read_csd();

    mmio_write8(reg(sd_reg::host_control), 0);
    // The results from here on are not checked; a card that did not follow is left to the test
    // reads in test_data_clock().
    sdmmc_command(sd_cmd::send_status, rca_arg(), kCommandMs);
    sdmmc_command(sd_cmd::select_card, rca_arg(), kCommandMs);
    if (!sdmmc_card.mmc) {
        sdmmc_command(sd_cmd::app_cmd, rca_arg(), kCommandMs);
        sdmmc_command(sd_cmd::set_clr_card_detect, 0, kLongCommandMs);
        sdmmc_command(sd_cmd::app_cmd, rca_arg(), kCommandMs);
        // The card switches to four data lines first and the host follows. The host stays on one
        // line for an MMC card.
        sdmmc_command(sd_cmd::set_bus_width, 2, kLongCommandMs);
        mmio_write8(reg(sd_reg::host_control), 2);
    }
    sdmmc_command(sd_cmd::set_blocklen, SDMMC_SECTOR, kCommandMs);
    return 0;
}

// Switches to the data clock and proves it with two test reads.
int test_data_clock()
{
    uint16_t cc = mmio_read16(reg(sd_reg::clock_control));
    // The clock is stopped before the divider changes, so the card sees no irregular pulses; the
    // new divider and the enables then go in together.
    mmio_write16(reg(sd_reg::clock_control), cc & ~kClockEnables);
    mmio_write16(reg(sd_reg::clock_control), uint16_t(sdmmc_card.clk_word | kClockEnables));
    if (!wait_clock_stable())
        return -1;
    // transfer() relies on this value and does not write it. Since host_setup() resets the
    // controller, each attempt has to set it again before the first read.
    mmio_write16(reg(sd_reg::block_size), kBlockSize512Boundary512K);
    // Tries both a single-block and a multi-block read, which use different commands and transfer
    // modes.
    if (sdmmc_read_split(0, 1, sdmmc_bounce()) == 0 && sdmmc_read_split(0, 2, sdmmc_bounce()) == 0)
        return 0;
    // Leaves a slower clock for the next attempt: 0x100, 0x200, 0x400, 0x800. A failure before
    // this function keeps the divider as it is.
    sdmmc_card.clk_word = sdmmc_card.clk_word ? sdmmc_card.clk_word << 1 : kFirstDataClock;
    return -1;
}

int attempt(int kind)
{
    // Identification changes these three, so each attempt starts them afresh. clk_word and retries
    // carry over from one attempt to the next.
    sdmmc_card.ocr = kOcrDefault;
    sdmmc_card.hcs = 0;
    sdmmc_card.rca = 0;
    if (sdmmc_command(sd_cmd::go_idle, 0, kCommandMs) != 0)
        return -1;
    if (identify(kind) != 0 || address_card() != 0)
        return -1;
    return test_data_clock();
}

bool straddles(uint32_t addr, uint32_t len)
{
    // The - 1 makes a buffer that ends exactly on a boundary count as inside: 512 bytes at 0x7fe00
    // fit, 512 bytes at 0x7ff00 do not. len must not be 0.
    return (addr >> kWindowShift) != ((addr + len - 1) >> kWindowShift);
}

// Sectors from i on that end in the window in which sector i starts.
uint32_t run_length(uint32_t addr, uint32_t i, uint32_t count)
{
    // With addr 0x7fc00 and i = 0, sectors 0 and 1 end at 0x7fdff and 0x7ffff, while sector 2 ends
    // in the next window, so the result is 2. The caller must have ruled out that sector i itself
    // straddles; otherwise the result is 0 and its loop would not advance.
    uint32_t window = (addr + i * SDMMC_SECTOR) >> kWindowShift;
    uint32_t n = 0;
    while (i + n < count && ((addr + (i + n + 1) * SDMMC_SECTOR - 1) >> kWindowShift) == window)
        ++n;
    return n;
}

// One SDMA transfer of count sectors within one window.
int transfer(uint32_t sector, uint32_t count, uint8_t* buf, bool write)
{
    const char* failed = write ? "sdmmc_write_sector() failed (0x" : "sdmmc_read_sector() failed (0x";
    uint32_t addr = phys_addr_of(buf);
    uint32_t len = count * SDMMC_SECTOR;
    // split() cuts its requests so that this does not happen; the check catches direct callers
    // before the controller is touched.
    if (straddles(addr, len)) {
        uart_puts("WARNING: crosses 512KB DMA boundary!\r\n");
        return -1;
    }
    // For a write, the CPU's bytes must be in memory before the controller fetches them. For a
    // read, no cached line may later hide or overwrite what the DMA stored.
    if (write)
        dma_clean_range(addr, len);
    else
        dma_flush_range(addr, len);

    bool complete = false;
    if (wait_present_clear(kCommandInhibit) && wait_present_clear(kDataInhibit)) {
        mmio_write32(reg(sd_reg::sdma_address), addr);
        // Sector 8 goes out as 8 to a sector-addressed card and as 4096 to a byte-addressed one.
        mmio_write32(reg(sd_reg::argument), sdmmc_block_addr ? sector : sector * SDMMC_SECTOR);
        bool many = count > 1;
        mmio_write16(reg(sd_reg::block_count), uint16_t(many ? count : 0));
        mmio_write16(reg(sd_reg::transfer_mode),
                     write ? (many ? kWriteMany : kWriteOne) : (many ? kReadMany : kReadOne));
        // Writing the command register starts the transfer, so address, argument, count and mode
        // have to be in place before it.
        mmio_write16(reg(sd_reg::command), write ? (many ? sd_cmd::write_multiple : sd_cmd::write_single)
                                                 : (many ? sd_cmd::read_multiple : sd_cmd::read_single));
        bool responded = wait_for(
            [] { return (normal_status() & kCommandComplete) != 0 || error_status() != 0; });
        if (responded && error_status() == 0) {
            timer_poll_ms(kDataMs + 1, [&] {
                if (error_status() != 0)
                    return true;
                uint16_t st = normal_status();
                // Tested before the status is cleared, and the assignment both records success and
                // ends the poll.
                if (st & kTransferComplete)
                    return complete = true;
                // Clears what was seen before the DMA is restarted, so that the next DMA interrupt
                // is noticed as a new one.
                if (st != 0)
                    mmio_write16(reg(sd_reg::normal_status), st);
                // The DMA pauses at a window boundary until its address register is written;
                // writing back the current address lets it go on.
                if (st & kDmaInterrupt)
                    mmio_write32(reg(sd_reg::sdma_address), mmio_read32(reg(sd_reg::sdma_address)));
                return false;
            });
        }
    }
    // Has to be read before clear_status(), which wipes it. A transfer that just ran out of time
    // is reported with error value 0.
    uint16_t err = error_status();
    clear_status();
    if (err == 0 && complete)
        return 0;
    put_word_line(failed, err, ")\r\n");
    // A failed transfer leaves the lines busy until they are reset.
    software_reset(kResetCommand | kResetData);
    return -1;
}

// Cuts a transfer at the 512 KiB windows; a sector that straddles one goes
// through the bounce buffer. So do the first and last sectors of a read
// into a buffer off cache lines: their edge lines hold memory beside the
// buffer, which the CPU may cache or dirty again while the DMA runs.
int split(uint32_t sector, uint32_t count, uint8_t* buf, bool write)
{
    uint8_t* bounce = sdmmc_bounce();
    uint32_t addr = phys_addr_of(buf);
    // Only reads need this: a write does not change memory, so lines shared with neighbouring data
    // do no harm.
    bool edges = !write && (addr & (CACHE_LINE - 1)) != 0;
    auto one = [&](uint32_t s, uint32_t n, uint8_t* b) {
        // Tells an SD card how many sectors follow, so that it can erase them ahead. MMC cards are
        // not sent this command, and a failure stops the write before any data goes out.
        if (write && !sdmmc_card.mmc) {
            sdmmc_command(sd_cmd::app_cmd, rca_arg(), kCommandMs);
            int r = sdmmc_command(sd_cmd::set_wr_blk_erase_count, n, kCommandMs);
            if (r != 0)
                return r;
        }
        return write ? sdmmc_write_sector(s, n, b) : sdmmc_read_sector(s, n, b);
    };
    auto through_bounce = [&](uint32_t s, uint8_t* b) {
        if (write)
            std::memcpy(bounce, b, SDMMC_SECTOR);
        // After a failed read the caller's sector is left as it was, because the copy back happens
        // on success alone.
        int r = one(s, 1, bounce);
        if (r == 0 && !write)
            std::memcpy(b, bounce, SDMMC_SECTOR);
        return r;
    };
    if (count == 1)
        return edges || straddles(addr, SDMMC_SECTOR) ? through_bounce(sector, buf) : one(sector, 1, buf);
    int r = 0;
    uint32_t i = 0;
    // Keeps the last sector out of the direct runs when it has to go through the bounce buffer.
    const uint32_t direct_end = edges ? count - 1 : count;
    while (i < count) {
        bool edge = edges && (i == 0 || i == count - 1);
        // Writing 4 sectors from address 0x7ff00: sector 0 crosses 0x80000 and is bounced, then
        // sectors 1 to 3 start at 0x80100 and go out as one direct run. With a count of 0 the loop
        // does not run and the result is 0.
        if (edge || straddles(addr + i * SDMMC_SECTOR, SDMMC_SECTOR)) {
            r = through_bounce(sector + i, buf + i * SDMMC_SECTOR);
            if (r != 0)
                return r;
            ++i;
            continue;
        }
        uint32_t n = run_length(addr, i, direct_end);
        r = one(sector + i, n, buf + i * SDMMC_SECTOR);
        if (r != 0)
            return r;
        i += n;
    }
    return r;
}

template <class Byte>
int chunked(uint32_t sector, uint32_t count, Byte* buf, int (*op)(uint32_t, uint32_t, Byte*))
{
    // A count of exactly SDMMC_CHUNK_SECTORS is left to the final call. The first error ends the
    // work, and chunks before it have already been transferred.
    while (count > SDMMC_CHUNK_SECTORS) {
        int r = op(sector, SDMMC_CHUNK_SECTORS, buf);
        if (r != 0)
            return r;
        sector += SDMMC_CHUNK_SECTORS;
        buf += SDMMC_CHUNK_SECTORS * SDMMC_SECTOR;
        count -= SDMMC_CHUNK_SECTORS;
    }
    return op(sector, count, buf);
}

}  // namespace

uint8_t* sdmmc_bounce()
{
    // split() uses the same buffer, so what a caller keeps here lasts just until a later transfer
    // bounces a sector.
    return *g_bounce;
}

// Sends one command without data and waits for its completion. The caller reads the answer with
// response() before it sends another command, which would replace it.
int sdmmc_command(uint32_t word, uint32_t arg, uint32_t timeout_ms)
{
    mmio_write32(reg(sd_reg::argument), arg);
    mmio_write16(reg(sd_reg::command), uint16_t(word));
    uint16_t normal = 0;
    uint16_t err = 0;
    bool timed_out = !timer_poll_ms(timeout_ms, [&] {
        // Normal before error: an error that comes with the completion is
        // never missed.
        normal = normal_status();
        err = error_status();
        return err != 0 || (normal & (kCommandComplete | kErrorInterrupt)) != 0;
    });
    // Done on success as well, so that the next command does not take an old completion for its
    // own.
    clear_status();
    if (err == 0 && !timed_out && (normal & kErrorInterrupt) == 0)
        return 0;
    // Printed for each kind of failure. The second line below follows just when the controller
    // reported an error, so the first line alone points to a command without an answer.
    put_word_line("sdmmc_command( 0x", word, " ) timeout\r\n");
    // A command that never completed still holds the command line: reset
    // it as after an error, so that the next command goes out.
    mmio_write8(reg(sd_reg::software_reset), kResetCommand);
    wait_present_clear(kCommandInhibit);
    if (err != 0)
        put_word_line("sdmmc_command( 0x", word, " ) failed\r\n");
    return -1;
}

int sdmmc_read_sector(uint32_t sector, uint32_t count, uint8_t* buf)
{
    // The buffer must lie within one 512 KiB window; sdmmc_read_split() accepts buffers that do
    // not.
    return transfer(sector, count, buf, false);
}

// The write paths only read the buffer.
int sdmmc_write_sector(uint32_t sector, uint32_t count, const uint8_t* buf)
{
    return transfer(sector, count, const_cast<uint8_t*>(buf), true);
}

int sdmmc_read_split(uint32_t sector, uint32_t count, uint8_t* buf)
{
    return split(sector, count, buf, false);
}

int sdmmc_write_split(uint32_t sector, uint32_t count, const uint8_t* buf)
{
    return split(sector, count, const_cast<uint8_t*>(buf), true);
}

int sdmmc_read(uint32_t sector, uint32_t count, uint8_t* buf)
{
    return chunked(sector, count, buf, sdmmc_read_split);
}

int sdmmc_write(uint32_t sector, uint32_t count, const uint8_t* buf)
{
    return chunked(sector, count, buf, sdmmc_write_split);
}

uint32_t sdmmc_get_total_sectors()
{
    // Reads 0 until the card's size has been read; 1 GiB gives 2097152.
    return uint32_t(sdmmc_card.capacity / SDMMC_SECTOR);
}

int sdmmc_init(int media_type, int kind)
{
    // Comes first, because the delay and the polls below depend on the timer.
    timer_init();
    const slot_config* slot = find_slot(media_type);
    if (slot != nullptr)
        configure_slot(*slot);
    timer_delay_ms(3);
    mmio_write32(kCfTransferControl, mmio_read32(kCfTransferControl) | kCfTransferBits);
    // A failure is kept and not returned at once, so that the loop below can reset the controller
    // again and retry.
    bool ready = host_setup();
    if (media_type == SM_MEDIA_SD_SLOT_3 && (mmio_read32(reg(sd_reg::present_state)) & kCardInserted) == 0) {
        uart_puts("No card present.\r\n");
        return SDMMC_NO_CARD;
    }
    if (slot == nullptr)
        return SDMMC_NO_CARD;
    // Also sets retries and the mmc flag to 0. It comes after the checks above, so a call that
    // finds no card leaves the earlier card state in place.
    std::memset(&sdmmc_card, 0, sizeof sdmmc_card);
    sdmmc_card.clk_word = kFirstDataClock;
    for (;;) {
        int r = ready ? attempt(kind) : -1;
        if (r == 0)
            return 0;
        // With retries counting from 0 to 3, the fourth failure ends the loop. Before that, the
        // controller is set up again from its reset, while the slower clk_word is kept.
        if (sdmmc_card.retries == kMaxRetries) {
            uart_puts("sdmmc init fail\r\n");
            return r;
        }
        ++sdmmc_card.retries;
        ready = host_setup();
    }
}

