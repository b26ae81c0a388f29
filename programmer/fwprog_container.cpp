// Programming the images of a firmware container held in memory.
#include <cstring>

#include "formats/fw_header.h"
#include "programmer/fwprog.h"
#include "programmer/fwprog_flow.h"
#include "programmer/part_image.h"
#include "platform/rct.h"
#include "platform/uart.h"

namespace {

// Rows are indexed by the number of a fw_image, like the container's ranges and fw_images, so the
// order must match in all three.
struct container_image {
    const char* found;
    uint32_t max_len;  // whole image, header included; 0: never written
};

// In table order: BST, BLD, PBA, PRI, RMD, ROM, DSP.
constexpr container_image kImages[FW_IMAGES] = {
    {"BST code found in firmware!\r\n", UINT32_MAX},
    {"BLD code found in firmware!\r\n", 0x40000},
    {"\r\nPBA code found in firmware!\r\n", 0},
    {"kernel image found in firmware!\r\n", 0x1c0000},
    {"ramdisk found in firmware!\r\n", 0},
    {"romfs found in firmware!\r\n", 0x275800},
    {"DSP microcode found in firmware!\r\n", 0x78000},
};

// The order in which images are written.
constexpr fw_image kWriteOrder[] = {fw_image::bld, fw_image::pba, fw_image::pri, fw_image::rmd,
                                    fw_image::rom, fw_image::dsp};

}  // namespace

int fwprog_from_memory(const uint8_t* container, uint32_t length)
{
    uint32_t boot_config = rct_get_boot_config();
    // A word stays 0 for an image the container does not hold; the report has lines only for the
    // others.
    uint32_t words[FWPROG_REPORT_WORDS] = {};
    uart_puts("\x1b[4l");
    if (length < FW_CONTAINER_TABLE_SIZE) {
        uart_puts("firmware is shorter than its table!\r\n");
        return -1;
    }

    auto table = record_load<fw_container_table>(container);
    int32_t lengths[FW_IMAGES];
    int bad = 0;
    for (unsigned i = 0; i < FW_IMAGES; ++i) {
        const fw_range& r = table.image_ranges[i];
        // The signed length decides presence: zero or less skips the image. A backwards range can
        // still come out positive, as 0x200 - 0x80000300 = 0x7fffff00 does, so the placement is
        // checked separately.
        lengths[i] = fw_range_length(r);
        if (lengths[i] <= 0)
            continue;
        uart_puts(kImages[i].found);
        if (!fw_range_within(r, FW_CONTAINER_TABLE_SIZE, length)) {
            uart_puts(fw_images[i].not_correct);
            ++bad;
        }
    }
    // Every range has been checked by now and nothing written yet, so one bad placement refuses
    // the whole container. The result is minus the number of bad images.
    if (bad != 0)
        return -bad;

    // Call it only for an image of positive length; the cast to unsigned relies on that.
    auto program = [&](fw_image which) {
        unsigned i = unsigned(which);
        const fw_image_info& info = fw_images[i];
        const uint8_t* image = container + table.image_ranges[i].begin.get();
        uint32_t len = uint32_t(lengths[i]);
        int rc;
        // A header whose payload runs past its range would be read and
        // written from beyond the container.
        bool fits = part_image_fits(image, len);
        // A BST image that does not fit fails the next test too and ends in FWPROG_ERR_LENGTH. A
        // limit of 0 turns away PBA and RMD, whose length is at least 1 here.
        if (which == fw_image::bst && fits) {
            rc = fwprog_write_bst(boot_config, image, len, true);
        } else if (len <= kImages[i].max_len && fits) {
            fwprog_print_header(image, len);
            rc = fwprog_program_image(info.part_id, image, len);
        } else {
            if (!fits)
                uart_puts(PART_IMG_LEN_PAST_IMAGE);
            rc = FWPROG_ERR_LENGTH;
        }
        words[info.report_word] = fwprog_report_word(len, rc);
        fwprog_print_result(rc);
    };
    if (lengths[unsigned(fw_image::bst)] > 0)
        program(fw_image::bst);
    for (fw_image which : kWriteOrder)
        if (lengths[unsigned(which)] > 0)
            program(which);

    fwprog_print_report(words);
    uart_puts("\r\n\t- Program Terminated -\r\n");
    // A failed image neither stops the later ones nor changes this 0; it shows only in the console
    // output.
    return 0;
}
