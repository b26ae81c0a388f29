// Stand-ins for the NAND and NOR drivers this build leaves out, and the
// board hook that picks the PBA image for the automatic boot.
#pragma once

int diag_nand_read();
int diag_nand_prog();
int diag_nand_verify(int argc, char** argv);
int diag_nand_rclm(int argc, char** argv);
int diag_nand_part(const char* part, unsigned times);
int diag_nand_erase(int argc, char** argv);
int diag_nor_verify(int argc, char** argv);

// 1 selects the PBA boot, anything else the application.
extern "C" int boot_pba_hook();
