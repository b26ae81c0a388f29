/* The board's machine number, passed in r1 at a hand-over: the build setting
   KESTREL_MACHINE_ID. A macro, so that C++ and assembly share it. */
#pragma once

#if !defined(BOOT_MACHINE_ID_VALUE)
#error "the build defines BOOT_MACHINE_ID_VALUE"
#endif
#define BOOT_MACHINE_ID BOOT_MACHINE_ID_VALUE
