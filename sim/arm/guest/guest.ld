/* The test guest: one section from its entry on, .bss included, so that
   the raw binary holds all of it and the caller's exec enters its first
   byte. */
ENTRY(guest_main)
SECTIONS
{
    . = GUEST_LOAD_ADDR;
    .image : {
        *(.text.start)
        *(.text*)
        *(.rodata*)
        *(.data*)
        *(.bss*)
        *(COMMON)
    }
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
