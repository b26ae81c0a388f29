// The usbdl command: picks the download mode, powers the PHY and runs the
// download with the 100 ms tick masked.
#include <cstring>

#include "bootloader/cmd.h"
#include "bootloader/usb/usb_download.h"
#include "bootloader/usb/usb_phy.h"
#include "platform/irq.h"
#include "platform/uart.h"
#include "platform/util.h"

namespace {

constexpr uint32_t kAddrFirst = 0xc0000000u;
// Both bounds are accepted as addresses, since the check refuses what is below the first or above
// the last.
constexpr uint32_t kAddrLast = 0xc4000000u;

bool is(const char* word, const char* name) { return std::strcmp(word, name) == 0; }

}  // namespace

// Returns 0 on success, -1 for an unknown test, -2 for a bad address, -3 for too many words, or
// the negative result of usb_download. All words are checked before the interrupt or the PHY is
// touched.
int cmd_usbdl(int argc, char** argv)
{
    uint32_t addr = USBDL_DEFAULT_ADDR;
    uint32_t exec = 0;
    uint32_t mode = USBDL_MODE_HOST;
    if (argc >= 4) {
        uart_puts("Invalid parameter\r\n");
        return -3;
    }
    if (argc >= 2) {
        const char* word = argv[1];
        if (is(word, "fwprog")) {
            mode = USBDL_MODE_FWPROG;
            exec = 1;
        } else if (is(word, "ext")) {
            uart_puts("Using external osc for USB\r\n");
            // Sets the flag and ends without a transfer. Nothing here clears it again, so it still
            // holds when a later usbdl command starts one.
            usb_ext_osc = 1;
            return 0;
        } else if (is(word, "kernel")) {
            mode = USBDL_MODE_KERNEL;
            exec = 1;
        } else if (is(word, "upload")) {
            mode = USBDL_MODE_UPLOAD;
        } else if (is(word, "test")) {
            // "usbdl test" alone means the same as "usbdl test download"; checking argc first
            // keeps argv[2] from being read when it was not given.
            if (argc == 2 || is(argv[2], "download")) {
                mode = USBDL_MODE_TEST_DOWNLOAD;
            } else if (is(argv[2], "pll")) {
                mode = USBDL_MODE_TEST_PLL;
            } else {
                uart_puts("Invalid test\r\n");
                return -1;
            }
        } else {
            if (str_to_u32(word, &addr) != 0 || addr < kAddrFirst || addr > kAddrLast) {
                uart_puts("Invalid hex address\r\n");
                return -2;
            }
            mode = USBDL_MODE_ADDR;
            // A third word other than "exec" or "1" is not refused; it leaves exec at 0.
            exec = argc == 3 && (is(argv[2], "exec") || is(argv[2], "1")) ? 1 : 0;
        }
    }
    uart_puts("Start transferring using USB...\r\n");
    vic_disable(VIC_IRQ_TIMER1);
    usb_phy_init();
    int32_t n = usb_download(addr, exec, mode);
    // Comes before the result is examined, so the tick runs again on the failure path too.
    vic_enable(VIC_IRQ_TIMER1);
    if (n < 0) {
        uart_puts("\r\ntransfer failed!\r\n");
        return n;
    }
    uart_puts("\r\nSuccessfully transferred ");
    uart_put_dec(uint32_t(n));
    uart_puts(" bytes.\r\n");
    return 0;
}
