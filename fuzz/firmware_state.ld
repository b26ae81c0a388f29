/* Gathers the writable statics of the firmware library into one output
   section, so that a fuzz target can put them back as they were at start-up
   before each input. Inserted into the linker's default script. */
SECTIONS
{
    kestrel_firmware_state : ALIGN(8) {
        kestrel_firmware_state_start = .;
        /* Initialised data first: the section is one with file contents. */
        *libkestrel_bld.a:*(.data .data.*)
        *libkestrel_fwprog.a:*(.data .data.*)
        *libkestrel_bst.a:*(.data .data.*)
        *libkestrel_bld.a:*(.bss .bss.*)
        *libkestrel_fwprog.a:*(.bss .bss.*)
        *libkestrel_bst.a:*(.bss .bss.*)
        . = ALIGN(8);
        kestrel_firmware_state_end = .;
    }
}
INSERT AFTER .bss;
