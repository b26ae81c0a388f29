/* Firmware programmer: loaded and entered at 0xc0100000. */
MEMORY { IMAGE (rwx) : ORIGIN = 0xc0100000, LENGTH = 0x7f00000 }
INCLUDE sections.ld
ASSERT(_start == 0xc0100000, "the vector table opens the image")
ASSERT(prog_start == 0xc0100040, "the reset code starts at +0x40")
