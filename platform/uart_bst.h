// The first stage's console input: line and byte reads without a time-out
// (the first stage runs no tick timer).
#pragma once

#include <cstdint>

// Waits for Enter (CR or LF) or ESC; 1.
int uart_wait_enter();
int uart_get_line(char* buf, int size);
int uart_read_line(char* buf, int size);
int uart_read_bytes(uint8_t* buf, int n);
