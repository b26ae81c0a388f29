// boot and bios start the flash boot by hand; the command line that they
// and netboot make of their words.
#include "bootloader/boot_flash.h"
#include "bootloader/cmd.h"
#include "platform/uart.h"
#include "platform/util.h"

int cmd_cmdline(int argc, char** argv, char (&buf)[CMD_CMDLINE_SIZE], const char** cmdline)
{
    *cmdline = nullptr;
    if (argc <= 1)
        return 0;
    if (!join_args(buf, CMD_CMDLINE_SIZE, argc - 1, argv + 1)) {
        uart_puts("command line too long!\r\n");
        return -1;
    }
    *cmdline = buf;
    return 0;
}

int cmd_boot(int argc, char** argv)
{
    char buf[CMD_CMDLINE_SIZE];
    const char* cmdline;
    if (cmd_cmdline(argc, argv, buf, &cmdline) < 0)
        return -1;
    boot_rtos(cmdline, true);
    return 0;
}

int cmd_bios(int argc, char** argv)
{
    char buf[CMD_CMDLINE_SIZE];
    const char* cmdline;
    if (cmd_cmdline(argc, argv, buf, &cmdline) < 0)
        return -1;
    boot_pba(cmdline, true);
    return 0;
}
