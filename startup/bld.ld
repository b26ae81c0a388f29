/* Bootloader: loaded and entered at 0xc0000000. Image and .bss stay below
   the programmer's result block at 0xc00a0000 and the page tables. */
MEMORY { IMAGE (rwx) : ORIGIN = 0xc0000000, LENGTH = 0xa0000 }
REGION_ALIAS("WORK", IMAGE);
INCLUDE sections.ld
ASSERT(_start == 0xc0000000, "the vector table opens the image")
ASSERT(bld_start == 0xc0000040, "the reset code starts at +0x40")
/* The PLL unit sits 12 bytes into a cache line and spans three lines. */
ASSERT(rct_pll_unit % 32 == 12, "the PLL unit must start 12 bytes into a cache line")
