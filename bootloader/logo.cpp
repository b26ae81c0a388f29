#include "bootloader/logo.h"

// Six lines of 52 characters, a rule of 58 and the notice.
const char bld_logo[] =
    "\r\n"
    "        _  __            _                _         \r\n"
    "       | |/ /           | |              | |        \r\n"
    "       | ' /   ___  ___ | |_  _ __   ___ | |        \r\n"
    "       |  <   / _ \\/ __|| __|| '__| / _ \\| |        \r\n"
    "       | . \\ |  __/\\__ \\| |_ | |   |  __/| |        \r\n"
    "       |_|\\_\\ \\___||___/ \\__||_|    \\___||_|        \r\n"
    "----------------------------------------------------------\r\n"
    "Kestrel boot loader. Copyright (c) the Kestrel developers.\r\n";
