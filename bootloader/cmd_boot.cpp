// boot and bios start the flash boot by hand.
#include "bootloader/boot_flash.h"
#include "bootloader/cmd.h"
#include "platform/util.h"

namespace {

constexpr uint32_t kCmdlineSize = 64;

// The words after the command as one command line, or null without any.
const char* joined_words(int argc, char** argv, char (&buf)[kCmdlineSize])
{
    if (argc == 1)
        return nullptr;
    join_args(buf, kCmdlineSize, argc - 1, argv + 1);
    return buf;
}

}  // namespace

int cmd_boot(int argc, char** argv)
{
    char buf[kCmdlineSize];
    boot_rtos(joined_words(argc, argv, buf), true);
    return 0;
}

int cmd_bios(int argc, char** argv)
{
    char buf[kCmdlineSize];
    boot_pba(joined_words(argc, argv, buf), true);
    return 0;
}
