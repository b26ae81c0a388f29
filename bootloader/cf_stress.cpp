// CompactFlash stress tests: read, program, or write and verify the whole
// card in a loop until a key is waiting.
#include "bootloader/cf.h"

#include "platform/hw.h"
#include "platform/uart.h"

namespace {

// Exercises the driver over the whole card for three diagnostic commands. Each gives stress() a
// chunk size, a prepare step that runs once after cf_init, and a chunk function called for
// successive LBAs. Identify data, pattern and read-back data have separate fixed buffers; the read
// test uses the pattern buffer as its destination. A chunk that returns an error does not stop the
// loop.
constexpr uint32_t kIdentifyBuf = 0xc0100000u;
constexpr uint32_t kPatternBuf = 0xc0100200u;
constexpr uint32_t kReadBackBuf = 0xc0200200u;
constexpr uint32_t kPatternBytes = 128 * 1024;
constexpr uint32_t kVerifyChunk = 48;
constexpr uint32_t kProgressEvery = 16;
constexpr uint32_t kTotalSectorsOffset = 120;  // IDENTIFY words 60-61

void put_failed_at(uint32_t lba)
{
    uart_puts("\r\nfailed at sector ");
    uart_put_dec(lba);
    uart_puts("\r\n");
}

int read_chunk(uint32_t lba, uint32_t n)
{
    int r = cf_read_sectors(lba, n, kPatternBuf);
    if (r < 0)
        put_failed_at(lba);
    return r;
}

int write_chunk(uint32_t lba, uint32_t n)
{
    int r = cf_write_sectors(lba, n, kPatternBuf);
    if (r < 0)
        put_failed_at(lba);
    return r;
}

int verify_chunk(uint32_t lba, uint32_t n)
{
    cf_write_sectors(lba, n, kPatternBuf);
    cf_read_sectors(lba, n, kReadBackBuf);
    const uint8_t* want = phys_bytes(kPatternBuf, n * CF_SECTOR_SIZE);
    const uint8_t* got = phys_bytes(kReadBackBuf, n * CF_SECTOR_SIZE);
    uint32_t errors = 0;
    for (uint32_t i = 0; i < n * CF_SECTOR_SIZE; ++i) {
        if (want[i] == got[i])
            continue;
        ++errors;
        uart_puts("\r\nsector ");
        // The index starts at the beginning of the chunk, so the printed sector is relative to it:
        // i = 1000 is reported as sector 1, byte 488.
        uart_put_dec(i / CF_SECTOR_SIZE);
        uart_puts(" byte ");
        uart_put_dec(i % CF_SECTOR_SIZE);
        uart_puts(" of sectors ");
        uart_put_dec(n);
        uart_puts(" failed data origin: 0x");
        uart_put_hex32(want[i]);
        uart_puts(" data: 0x");
        uart_put_hex32(got[i]);
        uart_puts("\r\n");
    }
    if (errors != 0) {
        uart_puts("\r\n");
        uart_puts("write and verify error counts ");
        uart_put_dec(errors);
        uart_puts("\r\n");
    }
    return int(errors);
}

uint32_t read_le32(uint32_t addr)
{
    const uint8_t* p = phys_bytes(addr, 4);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The common frame: identify the card, then run chunk(lba, n) over the
// whole card again and again until a key is waiting. A card that reports no
// sectors ends the test as a failed identification does.
template <class Prepare, class Chunk>
int stress(uint32_t chunk_max, Prepare prepare, Chunk chunk)
{
    uart_puts("running cf stress test ...\r\n");
    uart_puts("press any key to terminate!\r\n");
    if (cf_init(kIdentifyBuf) < 0)
        return -1;
    uint32_t total = read_le32(kIdentifyBuf + kTotalSectorsOffset);
    if (total == 0)
        return -1;
    prepare();
    int result = 0;
    uint32_t lba = 0;
    uint32_t chunks = 0;
    while (!uart_rx_ready()) {
        // The last chunk is cut to what is left: with 1000 sectors and chunk_max 256, chunks start
        // at 0, 256, 512 and 768, and the last has 232 sectors. lba is below total here, so n is
        // at least 1.
        uint32_t n = total - lba < chunk_max ? total - lba : chunk_max;
        result = chunk(lba, n);
        uart_puts(".");
        if (++chunks % kProgressEvery == 0) {
            uart_puts(" ");
            uart_put_dec(lba);
            uart_puts("/");
            uart_put_dec(total);
            uart_puts(" (");
            // The product needs 64 bits, as lba * 100 no longer fits in 32 from sector 42,949,673
            // on.
            uart_put_dec(uint32_t(uint64_t(lba) * 100 / total));
            uart_puts("%)\t\t\r");
        }
        lba += n;
        if (lba >= total) {
            uart_puts("\r\n");
            lba = 0;
        }
    }
    uart_puts("\r\ndone!\r\n");
    return result;
}

// The C library's classic generator: 31-bit values.
uint32_t next_random(uint32_t& state)
{
    // The state keeps all 32 bits and wraps; only the returned value is masked.
    state = state * 1103515245u + 12345u;
    return state & 0x7fffffffu;
}

}  // namespace

int diag_cf_read()
{
    return stress(CF_MAX_SECTORS, [] { uart_puts("\r\nstart to read sectors\r\n"); }, read_chunk);
}

int diag_cf_write()
{
    return stress(
        CF_MAX_SECTORS,
        [] {
            // The pattern covers 256 sectors, one full chunk, and counts 0 to 255 twice in each
            // sector.
            uint8_t* p = phys_bytes(kPatternBuf, kPatternBytes);
            for (uint32_t i = 0; i < kPatternBytes; ++i)
                p[i] = uint8_t(i);
            uart_puts("\r\nstart to program sectors\r\n");
        },
        write_chunk);
}

int diag_cf_verify()
{
    return stress(
        kVerifyChunk,
        [] {
            uint8_t* p = phys_bytes(kPatternBuf, kPatternBytes);
            uint32_t state = 1;
            // Dividing by 256 drops the lowest bits, which repeat quickly in a generator of this
            // kind. The seed is fixed, so each run writes the same pattern: the first state is
            // 0x41c67ea6 and the first byte 0x7e.
            for (uint32_t i = 0; i < kPatternBytes; ++i)
                p[i] = uint8_t(next_random(state) / 256);
            uart_puts("\r\nstart to write and verify sectors\r\n");
        },
        verify_chunk);
}
