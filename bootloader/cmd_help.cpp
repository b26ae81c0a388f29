// help: the command list, or one command's help text.
#include "bootloader/cmd.h"
#include "platform/uart.h"

int cmd_help(int argc, char** argv)
{
    if (argc >= 2) {
        const cmd_entry* e = cmd_find(argv[1]);
        if (e == nullptr)
            return -1;
        uart_puts("Help for '");
        uart_puts(argv[1]);
        uart_puts("':\r\nUsage: ");
        uart_puts(e->help);
        return 0;
    }
    uart_puts("The following commands are supported:\r\n");
    unsigned n = 0;
    for (const cmd_entry* e = cmd_list_head(); e != nullptr && e->magic == CMD_ENTRY_MAGIC; e = e->next) {
        uart_puts(e->name);
        uart_puts("\t");
        if (++n % 4 == 0)
            uart_puts("\r\n");
    }
    uart_puts("\r\n");
    uart_puts("Use 'help' to get help on a specific command\r\n");
    return 0;
}
