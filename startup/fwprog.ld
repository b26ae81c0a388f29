/* Firmware programmer: loaded and entered at 0xc0100000.

   The image tool appends to the linked image: an 8-byte trailer at
   __image_end with the length of the whole loaded image, the carried images
   at 2 KiB multiples, and their table (fw_header) at the very end, where the
   programmer finds it through the trailer. All of it stays within IMAGE
   (FWPROG_IMAGE_MAX in programmer/fw_header.h, which the tool enforces).

   Nothing the programmer writes may lie there: .bss, the mode stacks and
   the page tables (all zero-initialised) live in WORK above IMAGE, so
   clearing .bss at start-up cannot touch an appended byte. The page tables
   follow .bss: they are live when .bss is cleared. */
MEMORY {
    IMAGE (rwx) : ORIGIN = 0xc0100000, LENGTH = 0x800000
    WORK (rw) : ORIGIN = 0xc0900000, LENGTH = 0x100000
}
INCLUDE sections.ld
ASSERT(_start == 0xc0100000, "the vector table opens the image")
ASSERT(prog_start == 0xc0100040, "the reset code starts at +0x40")
ASSERT(__image_end % 4 == 0, "the trailer behind the linked image is word-aligned")
ASSERT(__image_end + 8 + 0x198 <= ORIGIN(IMAGE) + LENGTH(IMAGE), "no room behind the programmer for its table")
ASSERT(__bss_start >= ORIGIN(IMAGE) + LENGTH(IMAGE), ".bss overlaps the appended images")
ASSERT(ADDR(.page_tables) >= __bss_end && SIZEOF(.page_tables) > 0, "the page tables lie after .bss")
ASSERT(ADDR(.init_array) + SIZEOF(.init_array) <= __image_end, "a loaded section follows the linked image")
