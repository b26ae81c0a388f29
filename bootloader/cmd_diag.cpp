// diag: the hardware tests and the NAND and NOR placeholders.
#include <cstring>

#include "bootloader/cmd.h"
#include "bootloader/diag.h"
#include "bootloader/media_stubs.h"
#include "platform/util.h"
#include "platform/uart.h"

namespace {

bool is(const char* word, const char* text)
{
    return std::strcmp(word, text) == 0;
}

void diag_help()
{
    if (const cmd_entry* e = cmd_find("diag"))
        uart_puts(e->help);
}

void diag_nand(int argc, char** argv)
{
    const char* what = argv[2];
    if (argc == 3) {
        if (is(what, "erase"))
            diag_nand_erase(0, &argv[2]);
        else if (is(what, "read"))
            diag_nand_read();
        else if (is(what, "prog"))
            diag_nand_prog();
        else if (is(what, "verify"))
            diag_nand_verify(0, &argv[2]);
        else
            diag_help();
    } else if (argc == 4 || argc == 5) {
        if (is(what, "verify")) {
            diag_nand_verify(1, &argv[3]);
        } else if (is(what, "erase")) {
            diag_nand_erase(1, &argv[3]);
        } else if (is(what, "rclm")) {
            diag_nand_rclm(1, &argv[3]);
        } else if (is(what, "part")) {
            uint32_t times = 0;
            str_to_u32(argv[4], &times);
            diag_nand_part(argv[3], times);
        }
    } else {
        diag_help();
    }
}

}  // namespace

int cmd_diag(int argc, char** argv)
{
    const char* what = argv[1];
    if (is(what, "adc")) {
        diag_adc();
    } else if (is(what, "gpio")) {
        diag_gpio();
    } else if (is(what, "ir")) {
        diag_ir();
    } else if (is(what, "mem")) {
        diag_mem();
    } else if (is(what, "nand")) {
        diag_nand(argc, argv);
    } else if (is(what, "nor")) {
        if (argc == 3 && is(argv[2], "verify"))
            diag_nor_verify(0, &argv[2]);
    } else {
        uart_puts("unrecognized diag command!\r\n");
        return -1;
    }
    return 0;
}
