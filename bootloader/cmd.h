// The console command table and the dispatcher of the shell.
#pragma once

#include <cstdint>

inline constexpr uint32_t CMD_ENTRY_MAGIC = 0x436d6420u;
// Size of the dispatcher's word list.
inline constexpr int CMD_MAX_WORDS = 32;

using cmd_handler = int (*)(int argc, char** argv);

// One command: five 32-bit words on the board.
struct cmd_entry {
    uint32_t magic;
    const char* name;
    const char* help;
    cmd_handler handler;
    cmd_entry* next;
};
static_assert(sizeof(void*) != 4 || sizeof(cmd_entry) == 20);
static_assert(sizeof(void*) != 4 || __builtin_offsetof(cmd_entry, next) == 16);

// Links the table into the command list, in table order.
void cmd_table_init();
// First entry of the list (null before cmd_table_init).
cmd_entry* cmd_list_head();
// The entry whose name is exactly name, or null.
const cmd_entry* cmd_find(const char* name);
// Splits line (changed in place) into words and runs the one command whose
// name begins with the first word.
int cmd_dispatch(char* line);

// The kernel command line that boot, bios and netboot make of their words.
inline constexpr uint32_t CMD_CMDLINE_SIZE = 64;
// Joins the words after the command into buf and points *cmdline at it,
// or at null without any words: 0, or -1 after "command line too long!"
// when they do not fit.
int cmd_cmdline(int argc, char** argv, char (&buf)[CMD_CMDLINE_SIZE], const char** cmdline);

// Handlers of the table.
int cmd_help(int argc, char** argv);
int cmd_bios(int argc, char** argv);
int cmd_boot(int argc, char** argv);
int cmd_diag(int argc, char** argv);
int cmd_dump(int argc, char** argv);
int cmd_erase(int argc, char** argv);
int cmd_nand_erase(int argc, char** argv);
int cmd_exec(int argc, char** argv);
int cmd_netboot(int argc, char** argv);
int cmd_ping(int argc, char** argv);
int cmd_r8(int argc, char** argv);
int cmd_r16(int argc, char** argv);
int cmd_r32(int argc, char** argv);
int cmd_reboot(int argc, char** argv);
int cmd_reset(int argc, char** argv);
int cmd_setenv(int argc, char** argv);
int cmd_setmem(int argc, char** argv);
int cmd_show(int argc, char** argv);
int cmd_usbdl(int argc, char** argv);
int cmd_w8(int argc, char** argv);
int cmd_w16(int argc, char** argv);
int cmd_w32(int argc, char** argv);
int cmd_xmdl(int argc, char** argv);
