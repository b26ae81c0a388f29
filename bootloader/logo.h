// The bootloader's logo, printed at start-up and by "show logo".
#pragma once

extern const char bld_logo[];
