// The firmware programmer's main flow: writes every image that the
// programmer carries into its partition, leaves the result block in DRAM
// and prints the report.
#include <cstring>

#include "formats/fw_header.h"
#include "programmer/fwprog.h"
#include "programmer/fwprog_board.h"
#include "programmer/fwprog_flow.h"
#include "programmer/fwprog_image_end.h"
#include "programmer/part_image.h"
#include "media/sector_media.h"
#include "media/spi.h"
#include "platform/gpio.h"
#include "platform/hw.h"
#include "platform/memory_map.h"
#include "platform/mmu.h"
#include "platform/rct.h"
#include "platform/start.h"
#include "platform/uart.h"

namespace {

constexpr uint32_t kHookAddr = 0xc00fff40u;

// Found lines of the images after the first stage, in table order.
constexpr const char* kFoundLines[FW_IMAGES] = {
    "BST code found in firmware!\r\n",       "\r\nBLD code found in firmware!\r\n",
    "\r\nPBA code found in firmware!\r\n",   "\r\nkernel image found in firmware!\r\n",
    "\r\nramdisk found in firmware!\r\n",    "\r\nromfs found in firmware!\r\n",
    "\r\nDSP microcode found in firmware!\r\n",
};

void print_banner()
{
    static const char kRule[] = "------------------------------------------------------\r\n";
    static_assert(sizeof kRule == 54 + 3);
    uart_puts("\x1b[4l");
    uart_puts("\r\n");
    uart_puts("\r\n");
    uart_puts(kRule);
    uart_puts("In-memory Firmware Flash Programming Utility\r\n");
    uart_puts(kRule);
}

// The carried-image table at the end of the loaded image, and in limit the
// offset where it starts: carried images lie below it. All images absent
// when there is no table, or when its marker is missing: the image was not
// loaded whole, and the ranges would be whatever DRAM held before.
fw_header carried_images(uint32_t* limit)
{
    fw_header none{};
    uint32_t end = fwprog_loaded_image_end();
    *limit = 0;
    if (end == 0)
        return none;
    uint32_t table = end - uint32_t{sizeof(fw_header)};
    auto h = record_load<fw_header>(phys_bytes(table, sizeof(fw_header)));
    if (h.marker.get() != FW_HEADER_MARKER) {
        uart_puts("\r\nfirmware table has no marker: image not loaded whole!\r\n");
        return none;
    }
    *limit = table - FWPROG_LOAD_ADDR;
    return h;
}

}  // namespace

int memfwprog_main()
{
    uint32_t boot_config = rct_get_boot_config();
    rct_set_clk48_div();
    rct_reset_pulse();
    flash_ctl_init();
    board_init_late();
    uart_init();
    print_banner();
    rct_reset_pulse();
    if (boot_config & BOOT_CFG_SPI_FLASH)
        spi_init();
    if (boot_config & BOOT_CFG_SM_MASK)
        sm_init(SM_MEDIA_SPI_FLASH);
    if (fwprog_board.hook_pre_memfwprog != nullptr) {
        uart_puts("\r\nhook_pre_memfwprog\r\n");
        fwprog_board.hook_pre_memfwprog(kHookAddr);
    }

    fwprog_report* report = phys_as<fwprog_report>(FWPROG_REPORT_ADDR);
    std::memset(report, 0, sizeof *report);
    report->magic.set(FWPROG_REPORT_MAGIC);

    uint32_t limit;
    fw_header table = carried_images(&limit);
    for (unsigned i = 0; i < FW_IMAGES; ++i) {
        const fw_range& range = table.image_ranges[i];
        int32_t len = fw_range_length(range);
        if (len <= 0)
            continue;
        const fw_image_info& info = fw_images[i];
        uart_puts(kFoundLines[i]);
        int rc = FWPROG_ERR_LENGTH;
        if (!fw_range_within(range, 0, limit)) {
            uart_puts(info.not_correct);
        } else {
            const uint8_t* image = phys_bytes(FWPROG_LOAD_ADDR + range.begin.get(), uint32_t(len));
            if (fw_image(i) == fw_image::bst) {
                rc = fwprog_write_bst(boot_config, image, uint32_t(len), false);
            } else {
                fwprog_print_header(image, uint32_t(len));
                rc = fwprog_program_image(info.part_id, image, uint32_t(len));
            }
        }
        report->words[info.report_word].set(fwprog_report_word(uint32_t(len), rc));
        fwprog_print_result(rc);
    }

    uint32_t words[FWPROG_REPORT_WORDS];
    for (unsigned i = 0; i < FWPROG_REPORT_WORDS; ++i)
        words[i] = report->words[i].get();
    fwprog_print_report(words);
    if (fwprog_board.hook_post_memfwprog != nullptr) {
        uart_puts("\r\nhook_post_memfwprog\r\n");
        fwprog_board.hook_post_memfwprog(kHookAddr);
    }
    uart_puts("\r\n\t- Program Terminated -\r\n");
    // The block is read from DRAM after the breakpoint, not from the cache.
    dma_clean_range(FWPROG_REPORT_ADDR, sizeof *report);
    return 0;
}
