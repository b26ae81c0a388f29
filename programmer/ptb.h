// Reading, repairing and writing the partition table.
#pragma once

#include "formats/ptb.h"

// Reads the table into rec: the read's non-negative result, or
// FWPROG_ERR_GET_PTB with rec all 0xff.
int ptb_load(ptb* rec);
// Repairs rec in place and writes it: 0, or FWPROG_ERR_SET_PTB.
int ptb_save(ptb* rec);
void ptb_dev_set_boot_defaults(ptb* rec);
// Resets the device block to its defaults, magic included: the repair of a
// damaged block.
void ptb_dev_reset(ptb* rec);
