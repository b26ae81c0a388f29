// The board's hooks into the bootloader's main flow.
#pragma once

// Null where the board has no such hook.
struct bld_board_hooks {
    // Asked before the automatic boot from flash: 1 boots the PBA image,
    // anything else the application.
    int (*boot_pba_hook)();
};

// This board's hooks; a test may point them elsewhere.
extern bld_board_hooks bld_board;
