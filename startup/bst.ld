/* First-stage boot: placed by the boot ROM at 0xc00c0000 and entered at its
   first byte. Code, data and .bss stay below its page tables at 0xc00d8000. */
MEMORY { IMAGE (rwx) : ORIGIN = 0xc00c0000, LENGTH = 0x18000 }
REGION_ALIAS("WORK", IMAGE);
INCLUDE sections.ld
ASSERT(_start == 0xc00c0000, "the entry code opens the image")
/* The code and data that the boot-parameter block describes (code_len): the
   bytes that the boot ROM copies from the flash. Their budget is that of the
   boards' first stage, 0x3891 bytes. */
ASSERT(__image_end - _start <= 0x3891, "first-stage code and data above their 0x3891-byte budget")
