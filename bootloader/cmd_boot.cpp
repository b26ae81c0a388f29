// boot and bios start the flash boot by hand; erase erases partitions;
// nand_erase stands in for a NAND driver this build does not have.
#include "bootloader/cmd.h"

int cmd_nand_erase(int, char**)
{
    return 0;
}
