// CompactFlash driver: True IDE commands through the controller's task file,
// data by the controller's DMA engine, everything polled.
#include "bootloader/cf.h"

#include <cstring>

#include "platform/gpio.h"
#include "platform/hw.h"
#include "platform/mmu.h"
#include "platform/rct.h"
#include "platform/timer.h"
#include "platform/uart.h"

namespace {

// Brings up the card slot, picks a transfer mode from the card's identify data and moves sectors
// between card and memory. Identify, set-features, read and write requests all become a taskfile
// and a transfer for run_command, which starts the hardware, polls it to the end and resets the
// card when a wait times out. Sector requests first get a descriptor chain and cache maintenance
// in transfer_sectors, and reads into unaligned buffers are split around g_bounce. The chain area
// and the bounce buffer are shared, so only one request can be in progress at a time.
constexpr uint32_t kPowerPin = 37;
constexpr uint32_t kResetPin = 38;
constexpr uint32_t kHwPins[] = {32, 36};

constexpr uint32_t kBusy = 1u << 31;
constexpr uint32_t kTransferDone = 1u << 24;
constexpr uint32_t kCommandDone = 1u << 0;
constexpr uint32_t kCardPresent = 1u << 31;
constexpr uint32_t kDmaDone = 1u << 0;
constexpr uint32_t kStatusClear = 0x30;
constexpr uint32_t kIssue = 0x100;
constexpr uint32_t kFinish = 0x21;

constexpr uint32_t kModeInit = 0x100000;
constexpr uint32_t kModeResetField = 0xf00;
constexpr uint32_t kModeReset = 0x500;
constexpr uint32_t kResetSpin = 0xfffff;

// Both direction words carry bit 31, the kBusy bit whose fall wait_transfer_end polls for, and
// differ only in bit 30. Their low 23 bits are clear, so a byte count can be ORed in; the largest
// is 256 * 512 = 0x20000.
constexpr uint32_t kToMemory = 0xa6800000u;
constexpr uint32_t kFromMemory = 0xe6800000u;
constexpr uint32_t kDmaSingleSector = 0xae800200u;
constexpr uint32_t kDmaChain = 0xc0000000u;
constexpr uint32_t kDescReadControl = 0x00b60003u;
constexpr uint32_t kDescReadLast = 0x01b60007u;
constexpr uint32_t kDescWriteControl = 0x00760003u;
constexpr uint32_t kDescWriteLast = 0x01760007u;

constexpr uint8_t kCmdIdentify = 0xec;
constexpr uint8_t kCmdSetFeatures = 0xef;
constexpr uint8_t kCmdRead = 0x20;
constexpr uint8_t kCmdWrite = 0x30;
constexpr uint8_t kFeatureTransferMode = 0x03;
constexpr uint32_t kDeviceChs = 0xa0;
constexpr uint32_t kDeviceLba = 0xe0;

uint32_t cf_read(uint32_t r) { return mmio_read32(CF_BASE + r); }
void cf_write(uint32_t r, uint32_t v) { mmio_write32(CF_BASE + r, v); }
void dma_write(uint32_t r, uint32_t v) { mmio_write32(CF_DMA_BASE + r, v); }

// Polls until done() holds; false when CF_WAIT_MS pass first.
template <class Done>
bool wait_for(Done done)
{
    return timer_poll_ms(CF_WAIT_MS, done);
}

bool wait_set(uint32_t addr, uint32_t bit)
{
    return wait_for([=] { return (mmio_read32(addr) & bit) != 0; });
}

bool wait_clear(uint32_t addr, uint32_t bit)
{
    return wait_for([=] { return (mmio_read32(addr) & bit) == 0; });
}

struct taskfile {
    uint8_t command;
    uint32_t features;
    uint32_t count;
    uint32_t lba;
    uint32_t device;
};

enum class data_path { none, single_block, chain };

struct transfer {
    data_path path;
    uint32_t control;  // transfer control word
    uint32_t buf;      // single block: the destination
};

// A command that never finished: stop the transfer and the DMA and reset the
// card, so that the next command starts afresh.
void abandon()
{
    dma_write(cf_dma_reg::control, 0);
    cf_write(cf_reg::transfer, cf_read(cf_reg::transfer) & ~kBusy);
    cf_write(cf_reg::status, kStatusClear);
    cf_reset(1);
}

bool wait_transfer_end()
{
    // The DMA engine and the controller finish separately, so each must report completion and drop
    // its busy bit. The chain stops at the first timeout, but each stage has its own CF_WAIT_MS,
    // so a slow transfer can take up to four of them.
    return wait_set(CF_DMA_BASE + cf_dma_reg::irq_status, kDmaDone) &&
           wait_clear(CF_DMA_BASE + cf_dma_reg::control, kBusy) &&
           wait_set(CF_BASE + cf_reg::transfer_status, kTransferDone) &&
           wait_clear(CF_BASE + cf_reg::transfer, kBusy);
}

int run_command(const taskfile& tf, const transfer& x)
{
    cf_write(cf_reg::features, tf.features);
    // A count of 256 is sent as 0, which ATA defines as 256 sectors. For LBA 0x0abcdef1 the three
    // LBA registers get 0xf1, 0xde and 0xbc, while transfer_sectors has already put the top 0xa
    // into the device value, making it 0xea.
    cf_write(cf_reg::sector_count, tf.count & 0xff);
    cf_write(cf_reg::lba0, tf.lba & 0xff);
    cf_write(cf_reg::lba1, (tf.lba >> 8) & 0xff);
    cf_write(cf_reg::lba2, (tf.lba >> 16) & 0xff);
    cf_write(cf_reg::device, tf.device);
    cf_write(cf_reg::command, kIssue | tf.command);
    cf_write(cf_reg::command_issue, kIssue | tf.command);
    if (x.path != data_path::none) {
        cf_write(cf_reg::transfer_084, 0);
        cf_write(cf_reg::transfer, x.control);
        if (x.path == data_path::single_block) {
            dma_write(cf_dma_reg::source, CF_DATA_PORT);
            dma_write(cf_dma_reg::destination, x.buf);
            dma_write(cf_dma_reg::control, kDmaSingleSector);
        } else {
            dma_write(cf_dma_reg::descriptor, CF_DESC_BASE);
            dma_write(cf_dma_reg::control, kDmaChain);
        }
    }
    bool ok = wait_set(CF_BASE + cf_reg::status, kCommandDone);
    if (ok && x.path != data_path::none)
        ok = wait_transfer_end();
    if (!ok) {
        abandon();
        return -1;
    }
    // Flags are cleared here because later waits poll the same bits: kCommandDone for the finish
    // step below, kTransferDone and kDmaDone for the next transfer. A stale flag would end such a
    // wait too early.
    cf_write(cf_reg::status, kStatusClear);
    if (x.path != data_path::none) {
        cf_write(cf_reg::transfer_status, 0);
        dma_write(cf_dma_reg::status, 0);
        dma_write(cf_dma_reg::irq_status, 0);
    }
    cf_write(cf_reg::command_issue, kFinish);
    if (!wait_set(CF_BASE + cf_reg::status, kCommandDone)) {
        abandon();
        return -1;
    }
    cf_write(cf_reg::status, kStatusClear);
    return cf_read(cf_reg::error) != 0 ? -1 : 0;
}

void put_le32(uint8_t* p, uint32_t v)
{
    for (unsigned i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// One descriptor per sector; the card side is always the data port. The
// chain is cleaned out of the cache before the DMA reads it.
void build_chain(uint32_t count, uint32_t buf, bool to_card)
{
    uint8_t* area = phys_bytes(CF_DESC_BASE, CF_MAX_SECTORS * CF_DESC_SIZE);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* d = area + i * CF_DESC_SIZE;
        uint32_t addr = CF_DESC_BASE + i * CF_DESC_SIZE;
        uint32_t mem = buf + i * CF_SECTOR_SIZE;
        bool last = i + 1 == count;
        for (uint32_t w = 0; w < CF_DESC_SIZE / 4; ++w)
            put_le32(d + 4 * w, 0);
        put_le32(d + 0, to_card ? mem : CF_DATA_PORT);
        put_le32(d + 4, to_card ? CF_DATA_PORT : mem);
        // Links are physical addresses: with count 2, descriptor 0 at 0xc1000000 points to
        // 0xc1000030, and descriptor 1 holds 0 and a last-descriptor control word. The word at
        // offset 12 points to offset 32 of the same descriptor, which the loop above has zeroed.
        put_le32(d + 8, last ? 0 : addr + CF_DESC_SIZE);
        put_le32(d + 12, addr + 32);
        put_le32(d + 16, CF_SECTOR_SIZE);
        uint32_t control = to_card ? (last ? kDescWriteLast : kDescWriteControl)
                                   : (last ? kDescReadLast : kDescReadControl);
        put_le32(d + 20, control);
    }
    dma_clean_range(CF_DESC_BASE, count * CF_DESC_SIZE);
}

// The chain area holds 256 descriptors and the task file a 28-bit LBA.
bool request_fits(uint32_t lba, uint32_t count)
{
    // The first and third tests keep the two subtractions from wrapping. A request may end exactly
    // on the last sector: LBA 0x0fffffff passes with count 1 (0 <= 0) and fails with count 2 (1 <=
    // 0).
    return count != 0 && count <= CF_MAX_SECTORS && lba <= CF_MAX_LBA && count - 1 <= CF_MAX_LBA - lba;
}

int transfer_sectors(uint32_t lba, uint32_t count, uint32_t buf, bool to_card)
{
    if (!request_fits(lba, count))
        return -1;
    build_chain(count, buf, to_card);
    // Cache work has to come before run_command starts the DMA: data for the card must have
    // reached memory, and a read buffer must leave no dirty lines that could later be written over
    // the arriving sectors.
    if (to_card)
        dma_clean_range(buf, count * CF_SECTOR_SIZE);
    else
        dma_flush_range(buf, count * CF_SECTOR_SIZE);
    taskfile tf{to_card ? kCmdWrite : kCmdRead, 0, count, lba, kDeviceLba | ((lba >> 24) & 0xf)};
    uint32_t bytes = count * CF_SECTOR_SIZE;
    return run_command(tf, {data_path::chain, bytes | (to_card ? kFromMemory : kToMemory), 0});
}

// A read into a buffer off cache lines takes its edge sectors through here:
// their edge lines hold memory beside the buffer, which the CPU may cache or
// dirty again while the DMA runs.
dram_static<uint8_t[CF_SECTOR_SIZE], CACHE_LINE> g_bounce;

int read_through_bounce(uint32_t lba, uint32_t buf)
{
    int r = transfer_sectors(lba, 1, g_bounce.phys(), false);
    if (r == 0)
        std::memcpy(phys_bytes(buf, CF_SECTOR_SIZE), phys_bytes(g_bounce.phys(), CF_SECTOR_SIZE), CF_SECTOR_SIZE);
    return r;
}

uint16_t identify_word(uint32_t buf, unsigned w)
{
    const uint8_t* p = phys_bytes(buf + 2 * w, 2);
    return uint16_t(p[0] | p[1] << 8);
}

struct cf_mode {
    uint8_t feature;
    uint8_t timing;
    const char* message;
};

constexpr cf_mode kUdma[] = {
    {0x40, 0x41, "\r\nCF in UDMA mode 0\r\r"}, {0x41, 0x41, "\r\nCF in UDMA mode 1\r\r"},
    {0x42, 0x42, "\r\nCF in UDMA mode 2\r\r"}, {0x43, 0x43, "\r\nCF in UDMA mode 3\r\r"},
    {0x44, 0x44, "\r\nCF in UDMA mode 4\r\r"},
};
constexpr cf_mode kMdma[] = {
    {0x20, 0x20, "\r\nCF in MDMA mode 0\r\r"},
    {0x21, 0x21, "\r\nCF in MDMA mode 1\r\r"},
    {0x22, 0x22, "\r\nCF in MDMA mode 2\r\r"},
};
constexpr cf_mode kPio4 = {0x0c, 0x14, "\r\nCF in TRUE IDE PIO4\r\r"};
constexpr cf_mode kPio3 = {0x0b, 0x13, "\r\nCF in TRUE IDE PIO3\r\r"};
constexpr cf_mode kPio0 = {0x00, 0x10, "\r\nCF in TRUE IDE PIO0\r\r"};

// The fastest mode that the identify data offers.
const cf_mode& choose_mode(uint32_t buf)
{
    uint16_t caps = identify_word(buf, 49);
    uint16_t mdma = identify_word(buf, 63);
    uint16_t pio = identify_word(buf, 64);
    uint16_t udma = identify_word(buf, 88);
    // Bit 8 of word 49 tells whether the card does DMA at all; without it both DMA words are
    // ignored. Modes are tried from the highest down, UDMA first, so a udma word of 0x07 gives
    // kUdma[2] even if multiword DMA is offered too.
    if (caps & 0x100) {
        if (udma & 0x10)
            return kUdma[4];
        for (int n = 3; n >= 0; --n)
            if (udma & (1u << n))
                return kUdma[n];
        for (int n = 2; n >= 0; --n)
            if (mdma & (1u << n))
                return kMdma[n];
    }
    if (pio & 0x2)
        return kPio4;
    if (pio & 0x1)
        return kPio3;
    return kPio0;
}

// PIO timing in nanoseconds for modes 0-4.
constexpr uint16_t kPioTiming[5][cf_t::count] = {
    {600, 70, 165, 290, 0, 60, 30, 50, 5, 30, 90, 60, 20, 0, 35, 1250, 5},
    {383, 50, 125, 290, 0, 45, 20, 35, 5, 30, 50, 45, 15, 0, 35, 1250, 5},
    {240, 30, 100, 290, 0, 30, 15, 20, 5, 30, 40, 30, 10, 0, 35, 1250, 5},
    {180, 30, 80, 80, 70, 30, 10, 20, 5, 30, 0, 0, 10, 0, 35, 1250, 5},
    {120, 25, 70, 70, 25, 20, 10, 20, 5, 30, 0, 0, 10, 0, 35, 1250, 5},
};

// The controller's timing words for the UDMA codes.
constexpr uint32_t kUdmaTiming[CF_TIMING_WORDS] = {
    0x0b, 0x02, 0x06, 0x06, 0x02, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x007d0083,
};

// The nanosecond row of a timing code; null for a code that programs the
// UDMA words.
const uint16_t* timing_row(uint32_t code)
{
    if (code <= 1)
        return kPioTiming[code];
    if (code >= 0x10 && code <= 0x14)
        return kPioTiming[code & 0xf];
    if (code >= 0x20 && code <= 0x22)
        return kPioTiming[0];
    return nullptr;
}

uint32_t field(uint32_t flag, uint32_t ns, uint32_t max)
{
    // Saturates instead of wrapping, so that an oversized value cannot spill into the neighbouring
    // bits of the packed timing word.
    uint32_t c = cf_ns_to_cycles(flag, ns);
    return c > max ? max : c;
}

void write_timing(const uint32_t (&words)[CF_TIMING_WORDS])
{
    for (uint32_t i = 0; i < CF_TIMING_WORDS; ++i)
        cf_write(cf_reg::timing + 4 * i, words[i]);
    for (uint32_t i = 0; i < 3; ++i)
        cf_write(cf_reg::timing_clear + 4 * i, 0);
}

}  // namespace

uint32_t cf_card_present()
{
    return cf_read(cf_reg::status) & kCardPresent;
}

uint32_t cf_ns_to_cycles(uint32_t flag, uint32_t ns)
{
    // Kilohertz times nanoseconds gives millionths of a cycle, computed in 64 bits and rounded up.
    // The result is the cycle count minus one: at 100 MHz, 70 ns is 7 cycles and gives 6, or 5
    // with the flag set. 0 ns would give -1 and is clamped to 0.
    uint64_t scaled = uint64_t(rct_get_cf_freq() / 1000) * ns;
    int64_t cycles = int64_t((scaled + 999'999) / 1'000'000) - 1;
    if (flag != 0)
        --cycles;
    return cycles < 0 ? 0 : uint32_t(cycles);
}

// Codes 0x10-0x14 and 0x20-0x22 are computed from a nanosecond row, 0x41 loads the fixed UDMA
// words, and a code such as 0x15 leaves the registers as they are.
void cf_set_timing(uint32_t code)
{
    uint32_t words[CF_TIMING_WORDS];
    const uint16_t* row = timing_row(code);
    if (row == nullptr) {
        // Codes of PIO and multiword DMA modes that do not exist.
        if ((code & 0xf0) == 0x10 || (code & 0xf0) == 0x20)
            return;
        for (uint32_t i = 0; i < CF_TIMING_WORDS; ++i)
            words[i] = kUdmaTiming[i];
        write_timing(words);
        return;
    }
    // The cycle time and the strobe widths count one cycle more than the
    // others, hence their flag.
    for (unsigned t = cf_t::t0; t <= cf_t::t9; ++t) {
        bool strobe = t == cf_t::t0 || t == cf_t::t2 || t == cf_t::t2_8bit;
        words[t] = field(strobe ? 1 : 0, row[t], 0xffff);
    }
    // The loop filled words 0 to 12 with t0 to t9. The last word packs four values: trd in bits
    // 0-4, ta in 5-9, tc in 10-14 and tb from bit 16 up.
    words[CF_TIMING_WORDS - 1] = field(0, row[cf_t::trd], 0x1f) | field(0, row[cf_t::ta], 0x1f) << 5 |
                                 field(0, row[cf_t::tc], 0x1f) << 10 | field(0, row[cf_t::tb], 0xffff) << 16;
    write_timing(words);
}

int cf_reset(uint32_t mode)
{
    // Mode bits outside the reset field are kept. Mode 1 drives the power pin high and leaves
    // kModeReset set after the pulse; any other mode drives the pin low and ends with the field
    // cleared. The reset pin is high for the length of the spin.
    uint32_t v = cf_read(cf_reg::mode) & ~kModeResetField;
    if (mode == 1)
        gpio_set_high(kPowerPin);
    else
        gpio_set_low(kPowerPin);
    cf_write(cf_reg::mode, v | kModeReset);
    gpio_set_high(kResetPin);
    cpu_spin(kResetSpin);
    cf_write(cf_reg::mode, mode == 1 ? (v | kModeReset) : v);
    gpio_set_low(kResetPin);
    cf_write(cf_reg::status, kStatusClear);
    return 0;
}

int cf_identify(uint32_t buf)
{
    dma_flush_range(buf, CF_SECTOR_SIZE);
    return run_command({kCmdIdentify, 0, 0, 0, kDeviceChs},
                       {data_path::single_block, kToMemory | CF_SECTOR_SIZE, buf});
}

int cf_set_features(uint32_t count, uint32_t feature)
{
    return run_command({kCmdSetFeatures, feature, count, 0, kDeviceChs}, {data_path::none, 0, 0});
}

int cf_init(uint32_t buf)
{
    gpio_set_output(kResetPin);
    gpio_set_high(kResetPin);
    gpio_set_output(kPowerPin);
    gpio_set_high(kPowerPin);
    for (uint32_t pin : kHwPins)
        gpio_set_hw_mode(pin);
    if (cf_card_present() == 0)
        return -1;
    cf_write(cf_reg::mode, kModeInit);
    cf_write(cf_reg::control, 1);
    // The card's abilities are unknown until it has been identified, so the identify command runs
    // with the slowest row, PIO mode 0.
    cf_set_timing(0x10);
    cf_reset(1);
    if (cf_identify(buf) != 0)
        return -1;
    const cf_mode& m = choose_mode(buf);
    // For this feature the mode code travels in the count argument, which run_command puts into
    // the sector count register. The controller's own timing is switched only after the card has
    // been sent its mode.
    cf_set_features(m.feature, kFeatureTransferMode);
    cf_set_timing(m.timing);
    uart_puts(m.message);
    return 0;
}

int cf_read_sectors(uint32_t lba, uint32_t count, uint32_t buf)
{
    if ((buf & (CACHE_LINE - 1)) == 0 || !request_fits(lba, count))
        return transfer_sectors(lba, count, buf, false);
    // The first and last sectors through the bounce buffer, the rest direct.
    int r = read_through_bounce(lba, buf);
    // With LBA 100 and count 5, sectors 100 and 104 are bounced and 101 to 103 go direct. The
    // middle part shares its edge lines only with those two sectors. The last one must wait until
    // the middle DMA is over, because its copy dirties a line that the DMA also writes.
    if (r == 0 && count > 2)
        r = transfer_sectors(lba + 1, count - 2, buf + CF_SECTOR_SIZE, false);
    if (r == 0 && count > 1)
        r = read_through_bounce(lba + count - 1, buf + (count - 1) * CF_SECTOR_SIZE);
    return r;
}

int cf_write_sectors(uint32_t lba, uint32_t count, uint32_t buf)
{
    return transfer_sectors(lba, count, buf, true);
}
