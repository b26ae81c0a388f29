/* First-stage boot: placed by the boot ROM at 0xc00c0000 and entered at its
   first byte. Code, data and .bss stay below its page tables at 0xc00d8000. */
MEMORY { IMAGE (rwx) : ORIGIN = 0xc00c0000, LENGTH = 0x18000 }
INCLUDE sections.ld
ASSERT(_start == 0xc00c0000, "the entry code opens the image")
