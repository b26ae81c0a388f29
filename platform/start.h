// Reset code of the executables and the main functions it ends in.
#pragma once

extern "C" {
void bld_start();
void prog_start();
int bld_main();
int memfwprog_main();
}
