// Steps shared by the programmer's main flow and the container programming.
#include "programmer/fwprog_flow.h"

#include <cstring>

#include "programmer/fwprog.h"
#include "programmer/part_image.h"
#include "media/sector_media.h"
#include "platform/rct.h"
#include "platform/uart.h"

// A flash-select or SPI-flash bit sends the image through fwprog_program_image; the medium route
// ignores image and len and writes a boot header for the bld partition. Returns -1 when neither is
// strapped.
int fwprog_write_bst(uint32_t boot_config, const uint8_t* image, uint32_t len, bool check_boot_header)
{
    if (boot_config & (BOOT_CFG_FLASH_SEL_MASK | BOOT_CFG_SPI_FLASH)) {
        fwprog_print_header(image, len);
        return fwprog_program_image(PART_ID_BST, image, len);
    }
    if ((boot_config & BOOT_CFG_SM_MASK) == 0)
        return -1;
    uint8_t boot_header[512];
    std::memset(boot_header, 0, sizeof boot_header);
    sm_boot_header h{};
    int rc = sm_get_boot_header(PART_ID_BLD, &h);
    sm_boot_header_store(h, boot_header);
    // Without check_boot_header the sector is written even after a failed lookup, and the result
    // is then that of sm_write alone.
    if (check_boot_header && rc < 0)
        return rc;
    uart_puts("program sm boot parameters\r\n");
    rc = sm_write(1, boot_header, sizeof boot_header);
    uart_puts(rc == 0 ? "done\r\n" : "failed\r\n");
    return rc;
}

void fwprog_print_report(const uint32_t words[FWPROG_REPORT_WORDS])
{
    uart_puts("\r\n------ Report ------\r\n");
    // A zero word prints nothing.
    for (unsigned i = 0; i < FWPROG_REPORT_WORDS; ++i)
        fwprog_report_line(fwprog_report_names[i], words[i]);
}
