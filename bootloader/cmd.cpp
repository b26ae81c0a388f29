// The command table, its list and the dispatcher.
#include "bootloader/cmd.h"

#include <cstring>

#include "platform/uart.h"

namespace {

// One entry per command, in list (and help) order.
cmd_entry g_table[] = {
    {CMD_ENTRY_MAGIC, "help",
     "help [command]\r\nGet help on [command], or a list of supported commands if a command is omitted.\r\n",
     cmd_help, nullptr},
    {CMD_ENTRY_MAGIC, "bios", "bios\r\nLoad the PBA image from flash and boot to BIOS\r\n", cmd_bios, nullptr},
    {CMD_ENTRY_MAGIC, "boot", "boot <param>\r\nLoad images from flash to memory and boot\r\n", cmd_boot, nullptr},
    {CMD_ENTRY_MAGIC, "diag",
     "diag [command]\r\nRun diagnostic code to test various system hardware.\r\nThe available commands are:\r\n"
     "\tdiag adc  - Test ADC.\r\n\tdiag gpio - Test GPIO.\r\n\tdiag ir   - Test IR.\r\n\tdiag mem  - Test DRAM.\r\n"
     "\tdiag nand erase [end_block] - Test NAND erase.\r\n\tdiag nand read - Test NAND read.\r\n"
     "\tdiag nand prog - Test NAND prog.\r\n\tdiag nand rclm [init|late|other|all]- Reclaim nand bad blocks.\r\n"
     "\tdiag nand verify [boot|storage|all]- Test NAND read write verify.\r\n"
     "\tdiag nand part [partition|all] [times] -\r\n\t\tWhere partition is bst|bld|pri|bak|rmd|rom|dsp\r\n"
     "\t\tCheck CRC32 for every partition.\r\n\tdiag nor verify - Test NOR read write verify.\r\n",
     cmd_diag, nullptr},
    {CMD_ENTRY_MAGIC, "dump",
     "dump [8|16|32] [start address] - [end address]\r\nDump memory content in either 8-bit, 16-bit, or 32-bit mode\r\n"
     "from specified starting and ending addresses\r\n",
     cmd_dump, nullptr},
    {CMD_ENTRY_MAGIC, "erase",
     "erase [bst|ptb|bld|pba|pri|bak|rmd|rom|dsp|\r\n              raw|stg|prf|cal|all|boot]\r\n"
     "Where [boot] means bst, ptb, pba, pri, bak, rmd, rom ,dsp partitions.\r\n"
     "      [all]  means full chip.Erase a parition as specified\r\n",
     cmd_erase, nullptr},
    {CMD_ENTRY_MAGIC, "nand_erase",
     "nand_erase [block] [blocks]\r\nForce to erase nand blocks including initial bad blocks\r\n", cmd_nand_erase,
     nullptr},
    {CMD_ENTRY_MAGIC, "exec", "exec [address]\r\nExecute program in memory location specified by address\r\n",
     cmd_exec, nullptr},
    {CMD_ENTRY_MAGIC, "netboot", "netboot <cmdline>\r\nLoad images from TFTP server to memory and boot\r\n", cmd_netboot, nullptr},
    {CMD_ENTRY_MAGIC, "ping", "ping [addr]\r\nPING a host\r\n", cmd_ping, nullptr},
    {CMD_ENTRY_MAGIC, "r8", "r8 [address]\r\nRead an 8-bit data from an address\r\n", cmd_r8, nullptr},
    {CMD_ENTRY_MAGIC, "r16", "r16 [address]\r\nRead a 16-bit data from an address\r\n", cmd_r16, nullptr},
    {CMD_ENTRY_MAGIC, "r32", "r32 [address]\r\nRead a 32-bit data from an address\r\n", cmd_r32, nullptr},
    {CMD_ENTRY_MAGIC, "reboot", "reboot\r\nReboot the system by reseting hardware\r\n", cmd_reboot, nullptr},
    {CMD_ENTRY_MAGIC, "reset", "reset\r\nReset terminal\r\n", cmd_reset, nullptr},
    {CMD_ENTRY_MAGIC, "setenv",
     "setenv [param] [val]\r\nsn - Serial number\r\nauto_boot - Automatic boot\r\ncmdline - Boot parameters\r\n"
     "eth_mac - MAC address\r\nlan_ip - LAN IP address\r\nlan_mask - LAN netmask address\r\n"
     "lan_gw - LAN gateway address\r\nauto_dl - Automatically try to boot over network\r\n"
     "tftpd - TFTP server address\r\npri_addr - RTOS download address\r\npri_file - RTOS file name\r\n"
     "pri_comp - RTOS compressed?\r\nrmd_addr - Ramdisk download address\r\nrmd_file - Ramdisk file name\r\n"
     "rmd_comp - Ramdisk compressed?\r\ndsp_addr - DSP download address\r\ndsp_file - DSP file name\r\n"
     "dsp_comp - DSP compressed?\r\n",
     cmd_setenv, nullptr},
    {CMD_ENTRY_MAGIC, "setmem",
     "setmem [8|16|32] [start address] - [end address] : [pattern]\r\nSet memory content with 8/16/32-bit a pattern\r\n"
     "from specified starting and ending addresses\r\n",
     cmd_setmem, nullptr},
    {CMD_ENTRY_MAGIC, "show",
     "\r\nshow logo      - boot loader logo\r\nshow flash     - flash info and allocation scheme\r\n"
     "show ptb       - flash partition table\r\nshow bb\t- show NAND bad blocks\r\n"
     "show netboot   - netboot parameters\r\nDisplay various system properties\r\n",
     cmd_show, nullptr},
    {CMD_ENTRY_MAGIC, "usbdl",
     "The command execute actions over USB\r\nusbdl (Perform actions controlled by Host)\r\n"
     "usbdl ADDRESS exec (Download image to target address and execute it)\r\n"
     "usbdl fwprog (Download firware and program it into flash)\r\nusbdl ext (Turn on USB external clock)\r\n"
     "usbdl kernel (Download kernel files and execute it)\r\nusbdl upload (Upload data to Host by host's request)\r\n"
     "usbdl test [download | pll] (Test download or dll power-on/off)\r\n",
     cmd_usbdl, nullptr},
    {CMD_ENTRY_MAGIC, "w8", "w8 [address] [value]\r\nWrite an 8-bit data into an address\r\n", cmd_w8, nullptr},
    {CMD_ENTRY_MAGIC, "w16", "w16 [address] [value]\r\nWrite a 16-bit data into an address\r\n", cmd_w16, nullptr},
    {CMD_ENTRY_MAGIC, "w32", "w32 [address] [value]\r\nWrite a 32-bit data into an address\r\n", cmd_w32, nullptr},
    {CMD_ENTRY_MAGIC, "xmdl",
     "xmdl [address] [exec]\r\nxmdl firmware\r\nDownload binary image to target memory address over UART\r\nusing the XMODEM protocol\r\n",
     cmd_xmdl, nullptr},
};

constexpr unsigned kTableSize = sizeof g_table / sizeof g_table[0];

cmd_entry* g_head = nullptr;

// What argv entries beyond the typed words point to.
char g_empty_word[1] = {0};

bool name_matches(const cmd_entry& e, const char* word, size_t len)
{
    return std::strncmp(e.name, word, len) == 0;
}

// Splits line into words; returns their number, or -1 when there are more
// than the word list holds.
int split_words(char* line, char** argv)
{
    int argc = 0;
    bool in_word = false;
    for (char* p = line; *p != '\0'; ++p) {
        if (*p == '\t')
            *p = ' ';
        if (*p == ' ') {
            if (in_word)
                *p = '\0';
            in_word = false;
        } else if (!in_word) {
            if (argc == CMD_MAX_WORDS)
                return -1;
            argv[argc++] = p;
            in_word = true;
        }
    }
    return argc;
}

}  // namespace

void cmd_table_init()
{
    g_head = &g_table[0];
    for (unsigned i = 0; i + 1 < kTableSize; ++i)
        g_table[i].next = &g_table[i + 1];
    g_table[kTableSize - 1].next = nullptr;
}

cmd_entry* cmd_list_head()
{
    return g_head;
}

const cmd_entry* cmd_find(const char* name)
{
    for (const cmd_entry* e = g_head; e != nullptr && e->magic == CMD_ENTRY_MAGIC; e = e->next) {
        if (std::strcmp(e->name, name) == 0)
            return e;
    }
    return nullptr;
}

int cmd_dispatch(char* line)
{
    // One spare entry keeps argv[argc] an empty word even for a full list.
    char* argv[CMD_MAX_WORDS + 1];
    for (char*& w : argv)
        w = g_empty_word;
    int argc = split_words(line, argv);
    if (argc < 0) {
        uart_puts("too many words!\r\n");
        return -1;
    }
    if (argc == 0)
        return 0;

    size_t len = std::strlen(argv[0]);
    int count = 0;
    for (const cmd_entry* e = g_head; e != nullptr; e = e->next) {
        if (e->magic != CMD_ENTRY_MAGIC)
            return -1;
        if (name_matches(*e, argv[0], len))
            ++count;
    }
    if (count == 1) {
        for (const cmd_entry* e = g_head; e != nullptr; e = e->next) {
            if (e->magic != CMD_ENTRY_MAGIC)
                return -2;
            if (name_matches(*e, argv[0], len))
                return e->handler(argc, argv);
        }
        return -3;
    }
    uart_puts("'");
    uart_puts(argv[0]);
    uart_puts("' is not a recognized command! Type 'help' for help...\r\n");
    return -1;
}
