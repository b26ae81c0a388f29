#include "platform/start.h"

// Placeholder until the programmer's main flow exists: returns at once.
void memfwprog_main() {}
