/* Output sections shared by the executables: vectors or entry code first,
   then code, read-only data, data and .bss (stacks included). The loaded
   image lies in IMAGE; .bss lies in WORK, which each script names. */
ENTRY(_start)

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text.entry)
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > IMAGE

    .data : {
        *(.data .data.*)
        . = ALIGN(4);
    } > IMAGE
    __image_end = .;

    .bss (NOLOAD) : {
        . = ALIGN(8);
        __bss_start = .;
        *(.bss.stacks)
        *(EXCLUDE_FILE(*/platform/mmu_tables_fwprog.cpp.obj) .bss EXCLUDE_FILE(*/platform/mmu_tables_fwprog.cpp.obj) .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > WORK

    /* The programmer's page tables, after .bss: its reset code turns the
       MMU on before it clears .bss. */
    .page_tables (NOLOAD) : { */platform/mmu_tables_fwprog.cpp.obj(.bss .bss.*) } > WORK

    /* No static constructors may do work at start-up. */
    .init_array : { *(.init_array*) } > IMAGE
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run")

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
