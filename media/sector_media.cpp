#include "media/sector_media.h"

#include <cstring>

#include "media/sdmmc.h"
#include "media/flash_program.h"
#include "media/spi_flash.h"
#include "platform/hw.h"
#include "platform/uart.h"

void sm_boot_header_store(const sm_boot_header& h, uint8_t out[128])
{
    std::memset(out, 0, 128);
    auto put = [&](uint32_t off, uint32_t v) {
        for (uint32_t i = 0; i < 4; ++i)
            out[off + i] = uint8_t(v >> (8 * i));
    };
    put(0x00, h.magic);
    put(0x04, h.zero_04);
    put(0x08, h.word_08);
    put(0x70, h.start_sector);
    put(0x74, h.sectors);
    put(0x78, h.load_addr);
    put(0x7c, h.zero_7c);
}

int sm_stub_fail()
{
    return -1;
}

namespace {

sm_media g_media;

}  // namespace

sm_media* sm_get_media()
{
    return &g_media;
}

const part_extent* sm_get_part(int id)
{
    return id >= 0 && id < PART_COUNT ? &g_media.parts[id] : nullptr;
}

int sm_init(int media_type)
{
    if (media_type < 0)
        return media_type;
    std::memset(&g_media, 0, sizeof g_media);
    g_media.sector_size = SM_SECTOR_SIZE;
    g_media.unit_sectors = 1;
    g_media.media_type = uint32_t(media_type);
    int result = -1;
    if (media_type == SM_MEDIA_SPI_FLASH) {
        result = eeprom_open(0);
        g_media.read = eeprom_sm_read;
        g_media.write = eeprom_sm_write;
        g_media.write_bytes = eeprom_sm_write_bytes;
        g_media.erase = eeprom_sm_erase;
        g_media.total_sectors = eeprom_sm_total_sectors();
        if (eeprom_get_dev(0)->sector_size >= SM_SECTOR_SIZE)
            g_media.unit_sectors = eeprom_get_dev(0)->sector_size / SM_SECTOR_SIZE;
    } else if (media_type == SM_MEDIA_SD_SLOT_3 || media_type == SM_MEDIA_SD_SLOT_11) {
        result = sdmmc_init(media_type, SDMMC_KIND_AUTO);
        g_media.read = sdmmc_read;
        g_media.write = sdmmc_write;
        // Erasing writes the zeroed scratch as each sector; the result is
        // the sum of the writes' results.
        g_media.erase = [](uint32_t sector, uint32_t count, uint8_t* zeroed) {
            int sum = 0;
            for (uint32_t i = 0; i < count; ++i)
                sum += sdmmc_write(sector + i, 1, zeroed);
            return sum;
        };
        g_media.total_sectors = sdmmc_get_total_sectors();
    }
    bool ok = result >= 0 && g_media.total_sectors != 0;
    if (ok && !part_layout(media_type, g_media.total_sectors, g_media.parts)) {
        ok = false;
        result = -1;
    }
    if (!ok) {
        uart_puts("Secotr-Media initial failure: ");
        uart_put_dec(uint32_t(media_type));
        uart_puts("\r\n");
        return result < 0 ? result : -1;
    }
    g_media.ready = 1;
    return result;
}

namespace {

// Whole sectors in one call, then a partial last sector through a
// temporary; a failure of the whole-sector part is the result.
template <class Whole, class Partial>
int split_sectors(uint32_t bytes, Whole whole, Partial partial)
{
    uint32_t n = bytes / SM_SECTOR_SIZE, rest = bytes % SM_SECTOR_SIZE;
    int result = -1;
    if (n > 0)
        result = whole(n);
    if (rest > 0) {
        int r = partial(n, rest);
        if (n == 0 || result >= 0)
            result = r;
    }
    return result;
}

// Whole-sector bounce buffers: the medium's operations may move them by
// DMA, so they live in static, line-aligned storage rather than on the stack.
dram_static<uint8_t[SM_SECTOR_SIZE], 32> g_partial_sector;
dram_static<uint8_t[SM_ERASE_SCRATCH], 32> g_erase_scratch;

}  // namespace

int sm_read(uint32_t sector, void* buf, uint32_t bytes)
{
    if (g_media.read == nullptr)
        return -1;
    uint8_t* dst = static_cast<uint8_t*>(buf);
    return split_sectors(
        bytes, [&](uint32_t n) { return g_media.read(sector, n, dst); },
        [&](uint32_t n, uint32_t rest) {
            uint8_t* tmp = *g_partial_sector;
            int r = g_media.read(sector + n, 1, tmp);
            std::memcpy(dst + n * SM_SECTOR_SIZE, tmp, rest);
            return r;
        });
}

int sm_write(uint32_t sector, const void* buf, uint32_t bytes)
{
    if (g_media.write == nullptr)
        return -1;
    const uint8_t* src = static_cast<const uint8_t*>(buf);
    if (g_media.write_bytes != nullptr)
        return bytes == 0 ? -1 : g_media.write_bytes(sector, bytes, src);
    return split_sectors(
        bytes, [&](uint32_t n) { return g_media.write(sector, n, src); },
        [&](uint32_t n, uint32_t rest) {
            // The bytes after the data are 0xff, as erased flash reads.
            uint8_t* tmp = *g_partial_sector;
            std::memcpy(tmp, src + n * SM_SECTOR_SIZE, rest);
            std::memset(tmp + rest, 0xff, SM_SECTOR_SIZE - rest);
            return g_media.write(sector + n, 1, tmp);
        });
}

int sm_erase(uint32_t first, int count)
{
    if (count > 0 && g_media.erase == nullptr)
        return -1;
    if (count <= 0)
        return 0;
    // One call for the whole run: the SPI flash then erases each of its
    // units once, keeping only the outside sectors of the two end units.
    uint8_t* scratch = *g_erase_scratch;
    std::memset(scratch, 0, SM_ERASE_SCRATCH);
    return g_media.erase(first, uint32_t(count), scratch);
}

int sm_get_boot_header(int id, sm_boot_header* out)
{
    std::memset(out, 0, sizeof *out);
    out->magic = BOOT_HEADER_MAGIC;
    out->word_08 = BOOT_HEADER_WORD_08;
    if (id != PART_ID_BLD && id != PART_ID_PBA && id != PART_ID_PRI)
        return -1;
    out->start_sector = g_media.parts[id].start_sector;
    out->sectors = g_media.parts[id].sectors;
    out->load_addr = id == PART_ID_BLD ? SM_BLD_LOAD_ADDR : SM_PRI_LOAD_ADDR;
    return 0;
}

