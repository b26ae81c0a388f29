// The first stage keeps no state that its tests need put back.
#include "sim/testing/board_fixture.h"

void sim::testing::reset_firmware_state() {}
