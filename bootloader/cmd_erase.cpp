// erase erases partitions; nand_erase stands in for a NAND driver this
// build does not have.
#include <cstring>

#include "bootloader/cmd.h"
#include "programmer/fwprog.h"
#include "formats/partitions.h"
#include "platform/uart.h"

namespace {

// What erase takes: every partition with a name, in id order, and all.
constexpr int kErasable[] = {PART_ID_BST, PART_ID_PTB, PART_ID_BLD, PART_ID_PBA, PART_ID_PRI,
                             PART_ID_BAK, PART_ID_RMD, PART_ID_ROM, PART_ID_DSP, PART_ID_RAW,
                             PART_ID_STG, PART_ID_PRF, PART_ID_CAL, PART_ID_ALL};
// "erase boot": the boot chain's partitions, in this order.
constexpr int kBootSet[] = {PART_ID_BST, PART_ID_PTB, PART_ID_BLD, PART_ID_PBA, PART_ID_PRI,
                            PART_ID_BAK, PART_ID_RMD, PART_ID_ROM, PART_ID_DSP};

}  // namespace

int cmd_erase(int argc, char** argv)
{
    if (argc != 2) {
        uart_puts("partition needs to be specified!\r\n");
        return -1;
    }
    for (int id : kErasable) {
        if (std::strcmp(argv[1], PART_NAMES[id]) == 0)
            return fwprog_erase_partition(id);
    }
    if (std::strcmp(argv[1], "boot") == 0) {
        for (int id : kBootSet)
            fwprog_erase_partition(id);
        return 0;
    }
    uart_puts("parition name not recognized!\r\n");
    return -2;
}

int cmd_nand_erase(int, char**)
{
    return 0;
}
