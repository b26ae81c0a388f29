// Entry points of the USB download: the controller set-up, the protocol in
// one of several modes, the disconnect and the start of what was loaded.
#pragma once

#include <cstdint>

// Bit values of usb_download's mode.
inline constexpr uint32_t USBDL_MODE_HOST = 0;
inline constexpr uint32_t USBDL_MODE_FWPROG = 0x01;
inline constexpr uint32_t USBDL_MODE_KERNEL = 0x02;
inline constexpr uint32_t USBDL_MODE_ADDR = 0x04;
inline constexpr uint32_t USBDL_MODE_UPLOAD = 0x10;
inline constexpr uint32_t USBDL_MODE_TEST_DOWNLOAD = 0x100;
inline constexpr uint32_t USBDL_MODE_TEST_PLL = 0x200;

// Where the programmer and the first kernel file land.
inline constexpr uint32_t USBDL_DEFAULT_ADDR = 0xc0100000u;
// The word below the programmer's load address; the start step writes its
// own address there.
inline constexpr uint32_t USBDL_RUN_WORD_ADDR = 0xc00ffffcu;

// Result of a download in which a receive failed its CRC or was refused.
inline constexpr int32_t USBDL_ERR_RECEIVE = -1;
// Result of a download that the user ended with ^X.
inline constexpr int32_t USBDL_ERR_CANCELLED = -2;

// Runs the download in mode; with exec, or when the host asks for a start,
// starts the target afterwards. Gives the bytes received plus uploaded,
// USBDL_ERR_RECEIVE or USBDL_ERR_CANCELLED (nothing is started then). The
// caller has powered the PHY and unmasked IRQs.
int32_t usb_download(uint32_t addr, uint32_t exec, uint32_t mode);

void usbdl_download_files(uint32_t fwprog);
void usbdl_download_to(uint32_t addr);
void usbdl_test_download();
void usbdl_test_pll();
void usbdl_run_tests(uint32_t mode);
void usbdl_print_core_freq();
int32_t usb_download_boot(uint32_t type);

// The start step: the run word, then start_loaded_code.
void usbdl_start_image(uint32_t target);
// Address of the start step's code, for the run word.
uint32_t usbdl_start_step_addr();
