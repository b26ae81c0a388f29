// Board hooks. This board has no status LED and no board-specific start-up,
// so every hook is empty and the blink code only spends its time.
#include "platform/gpio.h"

void board_init_early() {}
void board_init_late() {}
void led_on() {}
void led_off() {}
