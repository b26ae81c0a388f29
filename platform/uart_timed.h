// Console input of the bootloader and the programmer: waits and reads
// with time-outs. Time-outs t are in seconds and cover the whole call (10
// ticks of tick counter 1 per second); t <= 0 waits without limit.
#pragma once

#include <cstdint>

// Waits up to ms milliseconds (tick counter 2) for Enter (CR or LF) or
// ESC: 1 when it came, else 0.
int uart_wait_enter(uint32_t ms);
int uart_get_line(char* buf, int size, int t);
int uart_read_line(char* buf, int size, int t);
int uart_read_bytes(uint8_t* buf, int n, int t);
