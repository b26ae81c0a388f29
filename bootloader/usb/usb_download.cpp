#include "bootloader/usb/usb_download.h"

#include "bootloader/start.h"
#include "bootloader/usb/udc.h"
#include "bootloader/usb/usb_phy.h"
#include "bootloader/usb/usbdl.h"
#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/memory_map.h"
#include "platform/rct.h"
#include "platform/uart.h"

namespace {

constexpr char kRule[] = "=============================\r\n";

struct kernel_file {
    uint32_t addr;
    const char* loaded;
};
// The order matters: usbdl_download_files looks for a stop request after the first entry, and that
// entry's address is the one usb_download_boot starts.
constexpr kernel_file kKernelFiles[] = {
    {0xc0100000u, "Orvex is loaded\r\n"},
    {0xc3e00000u, "code is loaded\r\n"},
    {0xc3f00000u, "memd is loaded\r\n"},
    {0xc3eb9c00u, "default_bin is loaded\r\n"},
};

constexpr uint32_t kTestRuns = 100;
constexpr uint32_t kTestStep = 0x500000u;
constexpr uint32_t kTestSpan = 0x400000u;
constexpr uint32_t kTestLimit = 0xc4000000u;
// Twelve steps advance 0x3c00000, so the first rewind lands 0x100000 above the first address.
constexpr uint32_t kTestRewind = 0x3b00000u;
constexpr uint32_t kPllTestWait = 67108864u;
constexpr uint32_t kBootTypeKernel = 1;
constexpr uint32_t kBootTypeFwprog = 0x80;

void dev_write(uint32_t reg, uint32_t v) { mmio_write32(udc_dev_reg(reg), v); }

// Detaches from the bus with every controller interrupt masked.
void soft_disconnect()
{
    uint32_t ctrl = mmio_read32(udc_dev_reg(udc_reg::dev_ctrl)) & ~(UDC_CTRL_RX_DMA | UDC_CTRL_TX_DMA);
    dev_write(udc_reg::dev_ctrl, ctrl);
    dev_write(udc_reg::dev_int_mask, 0xffffffffu);
    dev_write(udc_reg::ep_int_mask, UDC_EPINT_ALL);
    dev_write(udc_reg::dev_ctrl, UDC_CTRL_SOFT_DISCONNECT);
    dev_write(udc_reg::dev_cfg, UDC_CFG_DISCONNECTED);
}

void shut_down()
{
    dev_write(udc_reg::dev_cfg, 0);
    dev_write(udc_reg::dev_ctrl, 0);
    dev_write(udc_reg::dev_int, UDC_INT_ALL);
    dev_write(udc_reg::ep_int, UDC_EPINT_ALL);
    dev_write(udc_reg::dev_int_mask, UDC_INT_ALL);
    dev_write(udc_reg::ep_int_mask, UDC_EPINT_ALL);
}

// Code is started only when every receive of this download arrived whole
// and the entry lies word-aligned where downloads may land.
bool start_allowed(uint32_t target)
{
    if (usbdl_failed_receives != 0) {
        uart_puts("Start refused: a download failed\r\n");
        return false;
    }
    if (target % 4 != 0 || target < USBDL_AREA_START || !dram_holds(target, 4)) {
        uart_puts("Start refused at 0x");
        uart_put_hex32(target);
        uart_puts("\r\n");
        return false;
    }
    return true;
}

// The build's date and time; the build names them when it is given a date.
#ifndef KESTREL_BUILD_DATE
#define KESTREL_BUILD_DATE __DATE__
#define KESTREL_BUILD_TIME __TIME__
#endif

void banner()
{
    uart_puts(kRule);
    uart_puts("USB download Version 0.1\r\n");
    uart_puts("Built @ " KESTREL_BUILD_DATE "  " KESTREL_BUILD_TIME "\r\n");
    uart_puts(kRule);
}

}  // namespace

void usbdl_download_to(uint32_t addr)
{
    uart_puts("Target address: 0x");
    uart_put_hex32(addr);
    uart_puts("\r\n");
    // Must be set before usb_task, which receives to this address.
    usbdl_context.recv_addr = addr;
    usb_task();
}

void usbdl_download_files(uint32_t fwprog)
{
    banner();
    if (fwprog != 0) {
        uart_puts("Download 1 firmware programming file\r\n");
        usbdl_download_to(USBDL_DEFAULT_ADDR);
        if (usbdl_cancelled == 0)
            uart_puts("firmware program is loaded\r\n");
        return;
    }
    uart_puts("Download 4 kernel files\r\n");
    for (const kernel_file& f : kKernelFiles) {
        usbdl_download_to(f.addr);
        if (usbdl_cancelled != 0)
            return;
        uart_puts(f.loaded);
        if (&f == &kKernelFiles[0] && (usbdl_context.flags & USBDL_FLAG_STOP))
            return;
    }
}

void usbdl_test_download()
{
    uart_puts("USB download test:\r\n");
    uint32_t addr = USBDL_DEFAULT_ADDR;
    for (uint32_t i = 0; i < kTestRuns; ++i) {
        usbdl_download_to(addr);
        if (usbdl_cancelled != 0)
            return;
        addr += kTestStep;
        if (addr + kTestSpan > kTestLimit)
            addr -= kTestRewind;
        usb_msg("test #", i);
    }
    uart_puts("test times=");
    uart_put_hex32(kTestRuns);
    uart_puts("\r\n");
}

void usbdl_test_pll()
{
    uart_puts("[USB]: Test PLL\r\n");
    usb_task();
    if (usbdl_cancelled != 0)
        return;
    uart_puts("Power down PLL and suspend PHY\r\n");
    rct_usb_pll_off();
    rct_usb_phy_suspend();
    rct_usb_stub_c();
    uart_puts("Start waiting...\r\n");
    cpu_spin(kPllTestWait);
    uart_puts("Power on PLL and resume PHY\r\n");
    rct_usb_delay();
    rct_usb_phy_resume();
    rct_usb_pll_on();
    usb_task();
}

void usbdl_run_tests(uint32_t mode)
{
    if (mode & USBDL_MODE_TEST_DOWNLOAD)
        usbdl_test_download();
    if ((mode & USBDL_MODE_TEST_PLL) && usbdl_cancelled == 0)
        usbdl_test_pll();
}

void usbdl_print_core_freq()
{
    uart_puts("core freq: ");
    uart_put_dec(rct_get_core_freq());
    uart_puts("\r\n");
}

void usbdl_start_image(uint32_t target)
{
    uart_puts("Start to run...\r\n");
    // Written before the call cleans the data cache: it is in DRAM at the call.
    *phys_as<volatile uint32_t>(USBDL_RUN_WORD_ADDR) = usbdl_start_step_addr();
    start_loaded_code(target);
}

int32_t usb_download(uint32_t addr, uint32_t exec, uint32_t mode)
{
    usb_dev_start();
    uint32_t start = exec;
    uint32_t target = addr;
    bool disconnect = true;
    if (mode & (USBDL_MODE_TEST_DOWNLOAD | USBDL_MODE_TEST_PLL)) {
        usbdl_run_tests(mode);
        disconnect = false;
    } else if (mode & USBDL_MODE_KERNEL) {
        usbdl_download_files(mode & USBDL_MODE_FWPROG);
    } else if (mode & USBDL_MODE_FWPROG) {
        usbdl_download_files(1);
    } else if (mode & USBDL_MODE_ADDR) {
        usbdl_context.recv_addr = addr;
        usb_task();
        disconnect = false;
    } else {
        while (!(usbdl_context.flags & USBDL_FLAG_STOP) && usbdl_cancelled == 0)
            usb_task();
        if (usbdl_context.flags & USBDL_FLAG_EXEC) {
            target = usbdl_context.exec_addr;
            start = 1;
        }
    }
    // A download left with ^X starts nothing and leaves the controller off.
    const bool cancelled = usbdl_cancelled != 0;
    if (cancelled)
        start = 0;
    // Nothing the host sends lands in memory once code is started.
    if (disconnect || start != 0)
        soft_disconnect();
    if (exec == 0 || cancelled)
        shut_down();
    if (start != 0) {
        if (start_allowed(target))
            usbdl_start_image(target);
        else if (exec != 0)
            shut_down();  // as a download without exec leaves it
    }
    if (cancelled)
        return USBDL_ERR_CANCELLED;
    if (usbdl_failed_receives != 0)
        return USBDL_ERR_RECEIVE;
    return int32_t(usbdl_context.total);
}

int32_t usb_download_boot(uint32_t type)
{
    usbdl_print_core_freq();
    usb_phy_init();
    // Masked until usb_download returns; after a hand-over the enable below is not reached.
    vic_disable(VIC_IRQ_TIMER1);
    // The low byte alone selects the mode: 0x180 counts as 0x80, the programmer. Values other than
    // 1 and 0x80 leave it to the host.
    uint32_t t = type & 0xff;
    uint32_t mode = USBDL_MODE_HOST;
    if (t == kBootTypeKernel)
        mode = USBDL_MODE_KERNEL;
    else if (t == kBootTypeFwprog)
        mode = USBDL_MODE_FWPROG;
    uart_puts("Entered USB download mode (");
    uart_put_hex8(t);
    uart_puts(")...\r\n");
    int32_t n = usb_download(USBDL_DEFAULT_ADDR, 1, mode);
    vic_enable(VIC_IRQ_TIMER1);
    return n;
}
