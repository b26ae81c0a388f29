// Checking and printing a partition image header.
#include "programmer/part_image.h"

#include "programmer/fwprog.h"
#include "platform/uart.h"
#include "platform/util.h"

bool part_image_fits(const uint8_t* image, uint32_t len)
{
    // The length test comes first: it keeps the header read inside the image and the subtraction
    // from wrapping. Adding the header size to img_len instead could overflow for a huge img_len
    // and let it pass.
    return len >= PART_IMAGE_HEADER_SIZE &&
           record_load<part_image_header>(image).img_len.get() <= len - PART_IMAGE_HEADER_SIZE;
}

// The first failing check decides the code, so an image with version 0 and a bad CRC reports the
// version.
int fwprog_check_image(const uint8_t* image, uint32_t image_len)
{
    if (image_len < PART_IMAGE_HEADER_SIZE) {
        uart_puts("image shorter than its header!\r\n");
        return FWPROG_ERR_LENGTH;
    }
    auto h = record_load<part_image_header>(image);
    if (h.magic.get() != PART_IMAGE_MAGIC) {
        uart_puts("wrong magic!\r\n");
        return FWPROG_ERR_MAGIC;
    }
    if (h.ver_num.get() == 0) {
        uart_puts("invalid version!\r\n");
        return FWPROG_ERR_VERSION;
    }
    if (h.ver_date.get() == 0) {
        uart_puts("invalid date!\r\n");
        return FWPROG_ERR_DATE;
    }
    // Has to precede the CRC, which reads img_len bytes. The header is known to be whole here, so
    // only img_len can fail.
    if (!part_image_fits(image, image_len)) {
        uart_puts(PART_IMG_LEN_PAST_IMAGE);
        return FWPROG_ERR_LENGTH;
    }
    uart_puts("verifying image crc ... ");
    uint32_t len = h.img_len.get();
    // An empty payload passes only with a stored CRC of 0.
    uint32_t crc = len == 0 ? 0 : crc32_compute(image + PART_IMAGE_HEADER_SIZE, len);
    if (crc == h.crc32.get()) {
        uart_puts("done\r\n");
        return FWPROG_OK;
    }
    uart_puts("0x");
    uart_put_hex32(crc);
    uart_puts(" != 0x");
    uart_put_hex32(h.crc32.get());
    uart_puts(" failed!\r\n");
    return FWPROG_ERR_CRC;
}

// Checks nothing but the length, so the main flow can print a header before fwprog_check_image()
// has judged it.
void fwprog_print_header(const uint8_t* image, uint32_t len)
{
    if (len < PART_IMAGE_HEADER_SIZE)
        return;
    auto h = record_load<part_image_header>(image);
    uint32_t ver = h.ver_num.get(), date = h.ver_date.get();
    uart_puts("\tcrc32:\t\t0x");
    uart_put_hex32(h.crc32.get());
    uart_puts("\r\n\tver_num:\t");
    // Major number in the high half, minor in the low: 0x00010003 prints as 1.3.
    uart_put_dec(ver >> 16);
    uart_puts(".");
    uart_put_dec(ver & 0xffff);
    uart_puts("\r\n\tver_date:\t");
    uart_put_dec(date >> 16);
    uart_puts("/");
    uart_put_dec((date >> 8) & 0xff);
    uart_puts("/");
    uart_put_dec(date & 0xff);
    uart_puts("\r\n\timg_len:\t");
    uart_put_dec(h.img_len.get());
    uart_puts("\r\n\tmem_addr:\t0x");
    uart_put_hex32(h.mem_addr.get());
    uart_puts("\r\n\tflag:\t\t0x");
    uart_put_hex32(h.flag.get());
    uart_puts("\r\n\tmagic:\t\t0x");
    uart_put_hex32(h.magic.get());
    uart_puts("\r\n");
}
