// The board's hooks around the programmer's writes.
#pragma once

#include <cstdint>

// Each is called with one DRAM address; null where the board has no such
// hook.
struct fwprog_board_hooks {
    void (*hook_pre_memfwprog)(uint32_t addr);
    void (*hook_post_memfwprog)(uint32_t addr);
};

// This board's hooks; a test may point them elsewhere.
extern fwprog_board_hooks fwprog_board;
