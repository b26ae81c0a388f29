// Writing one partition image and recording it in the partition table, with
// the result codes and the small printing routines around them.
#include <cstring>

#include "programmer/fwprog.h"
#include "programmer/part_image.h"
#include "programmer/ptb.h"
#include "media/flash_program.h"
#include "media/spi_flash.h"
#include "media/sector_media.h"
#include "platform/rct.h"
#include "platform/uart.h"

// fwprog_print_result uses the magnitude of a result code as the index, so -2 prints "invalid
// length"; the order here has to follow the codes.
const char* const fwprog_messages[FWPROG_MESSAGES] = {
    "program ok",           "wrong magic number",    "invalid length",
    "invalid CRC32 code",   "invalid version number", "invalid version date",
    "program image failed", "get ptb failed",        "set ptb failed",
};

namespace {

constexpr uint32_t kChunk = 0x20000;
constexpr uint32_t kChunkSectors = kChunk / 512;
// One buffer serves each sm_write_verify call, so two calls must not run at once.
uint8_t g_sm_verify_buf[kChunk];
// The first stage's room at the start of the SPI flash.
constexpr uint32_t kBstPartitionBytes = PART_SPI_FLASH.parts[PART_ID_BST].sectors * SM_SECTOR_SIZE;

// The largest payload of each partition on the sector-medium route, and the
// message when an image exceeds it.
struct part_limit {
    // Beside a message, 0 is still a limit: a non-empty payload is refused.
    uint32_t max_len;
    const char* message;
};

// The table is indexed by partition id, so its order is fixed. An entry without a message, like an
// id outside the table, gives null, which fwprog_program_image treats as not programmable.
const part_limit* limit_of(int id)
{
    static const part_limit limits[] = {
        {2048, "bst length is bigger than 2048\r\n"
               "It may be caused by nand and nor drivers compiled into bst at the same time\r\n"},
        {0, nullptr},
        {0x40000, "bld length is bigger than bld partition\r\n"},
        {0, "pba length is bigger than pba partition\r\n"},
        {0x1c0000, "pri length is bigger than pri partition\r\n"},
        {0, "bak length is bigger than bak partition\r\n"},
        {0, "rmd length is bigger than rmd partition\r\n"},
        {0x275800, "rom length is bigger than rom partition\r\n"},
        {0x78000, "dsp length is bigger than dsp partition\r\n"},
    };
    if (id < 0 || id >= int(sizeof limits / sizeof limits[0]) || limits[id].message == nullptr)
        return nullptr;
    return &limits[id];
}

// The flash driver's progress routine has no result.
void print_flash_progress(uint32_t percent, uint32_t arg)
{
    fwprog_progress(percent, arg);
}

void print_chunk_failure(uint32_t sector, uint32_t chunk, const char* step)
{
    uart_puts("writing sector ");
    uart_put_dec(sector);
    uart_puts(" len ");
    uart_put_dec(chunk);
    uart_puts(step);
}

}  // namespace

// Writes chunk by chunk, reading each back and comparing it. A failed step is reported and the
// loop goes on, so the console names each bad chunk, and -1 comes at the end. For length 0x30000,
// 0x20000 bytes go to start and progress shows 66, then 0x10000 bytes go to start + 256 and it
// shows 100.
int sm_write_verify(const uint8_t* buffer, uint32_t length, uint32_t start, uint32_t count,
                    fwprog_progress_fn progress)
{
    // Bytes that do not fit the extent (or an extent that a failed medium
    // set-up left empty) would go unwritten.
    if (uint64_t(length) > uint64_t(count) * 512) {
        print_chunk_failure(start, length, " ... failed in program\r\n");
        return -1;
    }
    uint32_t done = 0, sector = start;
    bool failed = false;
    while (sector < start + count) {
        // The last chunk is what remains, not rounded up: a rounded chunk
        // would read, write and compare bytes beyond the caller's buffer.
        uint32_t rest = length - done;
        uint32_t chunk = rest > kChunk ? kChunk : rest;
        if (sm_write(sector, buffer + done, chunk) < 0) {
            print_chunk_failure(sector, chunk, " ... failed in program\r\n");
            failed = true;
        }
        if (sm_read(sector, g_sm_verify_buf, chunk) < 0) {
            print_chunk_failure(sector, chunk, " ... failed in read back\r\n");
            failed = true;
        }
        if (std::memcmp(buffer + done, g_sm_verify_buf, chunk) != 0) {
            print_chunk_failure(sector, chunk, " ... failed in verify\r\n");
            failed = true;
        }
        done += chunk;
        // A length of 0 makes one pass with an empty chunk; testing it here avoids dividing by
        // zero.
        if (progress)
            progress(done > length ? 100 : length == 0 ? 0 : done * 100u / length, 0);
        if (done >= length)
            break;
        // Reached only after a full chunk, since a shorter one ends the loop above.
        sector += kChunkSectors;
    }
    return failed ? -1 : 0;
}

int fwprog_progress(uint32_t percent, uint32_t /*arg*/)
{
    uart_puts("progress: ");
    uart_put_dec(percent);
    uart_puts("%\r");
    return 0;
}

void fwprog_print_result(int rc)
{
    if (rc == 0) {
        uart_puts("\r\n");
        uart_puts(fwprog_messages[0]);
        uart_puts("\r\n");
        return;
    }
    // Widening first lets INT_MIN be negated without overflow.
    uint32_t magnitude = rc < 0 ? uint32_t(-int64_t(rc)) : uint32_t(rc);
    uart_puts("\r\nfailed: (");
    if (magnitude < FWPROG_MESSAGES) {
        uart_puts(fwprog_messages[magnitude]);
    } else {
        // Codes of the flash driver outside the table.
        uart_puts("error ");
        uart_put_dec(magnitude);
    }
    uart_puts(")!\r\n");
}

void fwprog_report_line(const char* name, uint32_t word)
{
    // The low 24 bits tell whether there is an image to report, the top byte whether it failed:
    // 0x0200012c prints a failure.
    if ((word & 0xffffffu) == 0)
        return;
    uart_puts(name);
    uart_puts(":\t");
    uart_puts((word >> 24) == 0 ? "success\r\n" : "*** FAILED! ***\r\n");
}

void fwprog_report_bad_block(uint32_t block, uint32_t flags)
{
    // Bit 0 wins when both low bits are set.
    if (flags & 1)
        uart_puts("initial bad block. <block ");
    else if (flags & 2)
        uart_puts("late developed bad block. <block ");
    else
        uart_puts("other bad block. <block ");
    uart_put_dec(block);
    uart_puts(">\r\n");
    uart_puts("Try next block...\r\n");
}

// Checks come first, then the write, then the table. A failure in checking or writing returns
// before the table is touched, so the old entry stays. len counts the header too, while the limits
// below apply to the payload length.
int fwprog_program_image(int id, const uint8_t* image, uint32_t len)
{
    uint32_t boot_config = rct_get_boot_config();
    int slot = ptb_slot_of(id);
    const part_limit* limit = limit_of(id);
    uart_puts("program ");
    if (slot < 0 || limit == nullptr) {
        uart_puts("\r\n");
        return FWPROG_ERR_MAGIC;
    }
    uart_puts(PART_NAMES[id]);
    // Only BST can go through the flash driver; the other images need a sector medium.
    bool spi_route = id == PART_ID_BST && (boot_config & BOOT_CFG_SPI_FLASH);
    if (!spi_route && (boot_config & BOOT_CFG_SM_MASK) == 0)
        return FWPROG_ERR_MAGIC;
    uart_puts(" to PROM ...\r\n");
    part_extent extent{};
    if (!spi_route)
        extent = *sm_get_part(id);

    // img_len is read from the header only after this check has passed.
    int rc = fwprog_check_image(image, len);
    if (rc < 0)
        return rc;
    auto h = record_load<part_image_header>(image);
    uint32_t img_len = h.img_len.get();
    if (spi_route) {
        // More would run over the partition table and the bootloader.
        if (img_len > kBstPartitionBytes) {
            uart_puts("bst length is bigger than bst partition\r\n");
            return FWPROG_ERR_LENGTH;
        }
        // The flash driver gets the image with its header, whereas sm_write_verify gets a pointer
        // past it.
        rc = eeprom_program_image(0, image, img_len, print_flash_progress, 0);
    } else if (img_len > limit->max_len) {
        uart_puts(limit->message);
        return FWPROG_ERR_LENGTH;
    } else {
        rc = sm_write_verify(image + PART_IMAGE_HEADER_SIZE, img_len, extent.start_sector, extent.sectors,
                             fwprog_progress);
    }
    if (rc != 0)
        return rc;

    ptb_part_entry entry;
    // The header's leading bytes have the layout of a table entry, so they are copied as they
    // stand and the magic is then set to the table's own.
    std::memcpy(&entry, &h, sizeof entry);
    entry.magic.set(PTB_MAGIC);
    ptb table;
    // A failed load does not end the call: the entry is put into the table and saved all the same.
    if (ptb_load(&table) < 0)
        uart_puts("Can't get ptb, erase it\r\n");
    if (le32_read(reinterpret_cast<const uint8_t*>(&table)) == 0)
        uart_puts("get error ptb,\r\n");
    table.parts[slot] = entry;
    ptb_dev_set_boot_defaults(&table);
    return ptb_save(&table);
}
