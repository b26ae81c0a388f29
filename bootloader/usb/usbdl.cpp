#include "bootloader/usb/usbdl.h"

#include <cstddef>
#include <cstring>

#include "bootloader/usb/usb_desc.h"
#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/memory_map.h"
#include "platform/mmu.h"
#include "platform/spin_wait.h"
#include "platform/timer.h"
#include "platform/uart.h"
#include "platform/util.h"

usbdl_ctx usbdl_context;
uint32_t rx_state;
uint32_t usbdl_spin_count;
uint32_t usbdl_spin_index;
uint32_t usbdl_failed_receives;
uint32_t usbdl_cancelled;

namespace {

dram_static<usbdl_rsp, 4> usbdl_response;

constexpr uint32_t kSpinEvery = 100;
constexpr char kSpinner[] = "\\|/-";
constexpr uint32_t kGetFirmwareFirst = 10;
constexpr uint32_t kGetFirmwareLast = 16;
// A command packet holds at least the signature and the code.
constexpr uint32_t kCmdMinBytes = offsetof(usbdl_cmd, args);
constexpr spin_pace kIdlePace = {16, 1024};
constexpr uint32_t kCancelQuietMs = 1000;
constexpr uint32_t kConsolePollSpin = 10000 * SPIN_ROUNDS_PER_US;

// A receive that met a place outside the download area keeps reading the
// host's packets into the endpoint's own buffer until the end of the data.
bool g_rx_discard;
// End of the data kept of the running receive.
uint32_t g_rx_end;
// Bus resets served, so that a packet's handling sees one that came meanwhile.
volatile uint32_t g_bus_resets;

// Asked with a full packet's length before the packet arrives, so a receive needs room for one
// more full packet after its last full one, even if that one turns out short or empty.
bool landing_allowed(uint32_t addr, uint32_t len)
{
    return addr >= USBDL_AREA_START && dram_holds(addr, len);
}

// Single words go to an aligned address in the register window or DRAM;
// writes to DRAM stay clear of the bootloader's own megabyte.
bool word_readable(uint32_t addr)
{
    return addr % 4 == 0 && (io_holds(addr, 4) || dram_holds(addr, 4));
}

bool word_writable(uint32_t addr)
{
    return word_readable(addr) && (io_holds(addr, 4) || addr >= USBDL_AREA_START);
}

// Expects an address that word_readable has passed: whatever is not in the register window is
// taken as DRAM.
uint32_t read_word(uint32_t addr)
{
    return io_holds(addr, 4) ? mmio_read32(addr) : *phys_as<volatile uint32_t>(addr);
}

void write_word(uint32_t addr, uint32_t value)
{
    if (io_holds(addr, 4))
        mmio_write32(addr, value);
    else
        *phys_as<volatile uint32_t>(addr) = value;
}

uint32_t own_buffer()
{
    return udc_ctx.buf[UDC_SLOT_BULK_OUT];
}

uint32_t bulk_out_maxpkt()
{
    return mmio_read32(udc_ep_reg(UDC_SLOT_BULK_OUT, udc_epreg::maxpkt));
}

uint32_t crc_of(uint32_t addr, uint32_t len)
{
    return len == 0 ? 0 : crc32_compute(phys_bytes(addr, len), len);
}

// The address in full, zero included.
void refuse(uint32_t addr)
{
    uart_puts("Refused address 0x");
    uart_put_hex32(addr);
    uart_puts("\r\n");
}

void end_receive(uint32_t buf, uint32_t n)
{
    usbdl_ctx& c = usbdl_context;
    uint32_t end = g_rx_discard ? g_rx_end : buf + n;
    c.recv_len = end - c.recv_addr;
    c.total += c.recv_len;
    dcache_clean_invalidate();
    uint32_t crc = crc_of(c.recv_addr, c.recv_len);
    uart_puts("totoal rcv data length = ");
    uart_put_dec(c.recv_len);
    uart_puts(" bytes, crc32 = 0x");
    uart_put_hex32(crc);
    uart_puts("\r\n");
    bool good = crc == c.expected_crc && !g_rx_discard;
    if (!good)
        ++usbdl_failed_receives;
    usbdl_send_response(good ? USBDL_RSP_OK : USBDL_RSP_FAILED, 0, 0);
    c.done = 1;
    rx_state = RX_STATE_CMD;
}

// Where the packet after a full one lands.
uint32_t next_landing(uint32_t buf, uint32_t n, uint32_t maxpkt)
{
    if (g_rx_discard)
        return own_buffer();
    uint32_t next = buf + (n & ~3u);
    g_rx_end = buf + n;
    if (!landing_allowed(next, maxpkt)) {
        refuse(next);
        g_rx_discard = true;
        return own_buffer();
    }
    return next;
}

// The passes of usb_task with nothing to serve: each spins longer than the
// one before. Once a second has passed on the delay timer without a packet
// (or the timer does not count), each pass waits 10 ms and then reads what
// waits on the console, dropping all but the user's ^X. Until then what the
// user types ahead during a transfer stays for the shell.
struct idle_wait {
    bool timing = false;
    timer_meter meter = {};
    uint32_t spin = kIdlePace.first;

    bool cancel_typed()
    {
        if (!timing) {
            meter = timer_meter_start();
            timing = true;
        }
        uint32_t ms = 0;
        if (timer_meter_read(meter, &ms) && ms < kCancelQuietMs) {
            cpu_spin(spin);
            spin = spin_pace_next(kIdlePace, spin);
            return false;
        }
        cpu_spin(kConsolePollSpin);
        for (int c; (c = uart_getc_nowait()) >= 0;) {
            if (c == ascii::can)
                return true;
        }
        return false;
    }

    // A packet to serve, or the end of the task: the tick's timer goes on.
    void end()
    {
        if (timing)
            timer_release();
        *this = {};
    }
};

}  // namespace

void usbdl_ctx_clear()
{
    std::memset(&usbdl_context, 0, sizeof usbdl_context);
    usbdl_failed_receives = 0;
    usbdl_cancelled = 0;
}

void usbdl_new_host()
{
    if (rx_state == RX_STATE_DATA)
        ++usbdl_failed_receives;
    rx_state = RX_STATE_CMD;
    usb_req_ring_clear();
    g_bus_resets = g_bus_resets + 1;
}

void usbdl_spinner()
{
    // The count is tested before it is raised, so the first sign appears on call 101 and the next
    // on call 201.
    if (usbdl_spin_count != 0 && usbdl_spin_count % kSpinEvery == 0) {
        uart_putc(ascii::bs);
        uart_putc(kSpinner[usbdl_spin_index % 4]);
        ++usbdl_spin_index;
    }
    ++usbdl_spin_count;
}

void usbdl_send_response(uint32_t status, uint32_t value, uint32_t crc)
{
    usbdl_rsp* r = usbdl_response.get();
    r->signature = USBDL_RSP_SIGNATURE;
    r->status = status;
    r->value = value;
    r->crc = crc;
    volatile uint32_t len = sizeof(usbdl_rsp);
    udc_ep_send(1, usbdl_response.phys(), &len);
}

void usbdl_cmd_set(const usbdl_cmd& packet)
{
    usbdl_ctx& c = usbdl_context;
    const uint32_t* a = packet.args;
    // The flags share the argument words: a[1] is the receive address or the memory operation,
    // a[2] the start address or the word's address.
    c.flags = a[0];
    uint32_t status = USBDL_RSP_OK;
    uint32_t value = 0;
    if (c.flags & USBDL_FLAG_RECV_ADDR)
        c.recv_addr = a[1];
    if (c.flags & USBDL_FLAG_EXEC)
        c.exec_addr = a[2];
    if (c.flags & USBDL_FLAG_MEM) {
        if (a[1] == USBDL_MEM_READ) {
            if (word_readable(a[2])) {
                value = read_word(a[2]);
            } else {
                refuse(a[2]);
                status = USBDL_RSP_FAILED;
            }
        } else if (a[1] == USBDL_MEM_WRITE) {
            if (word_writable(a[2])) {
                write_word(a[2], a[3]);
            } else {
                refuse(a[2]);
                status = USBDL_RSP_FAILED;
            }
        }
    }
    // The response below still goes out, since usb_task looks at done after the handler has
    // returned.
    if (c.flags & USBDL_FLAG_DONE)
        c.done = 1;
    usbdl_send_response(status, value, 0);
}

uint32_t usbdl_cmd_recv(const usbdl_cmd& packet)
{
    usbdl_ctx& c = usbdl_context;
    c.expected_crc = packet.args[0];
    usb_msg("start to recv data, crc=0x", packet.args[0]);
    rx_state = RX_STATE_DATA;
    // With nothing kept, end_receive then gets a length of 0.
    g_rx_end = c.recv_addr;
    g_rx_discard = !landing_allowed(c.recv_addr, bulk_out_maxpkt());
    // A refused receive stays in the data state, so that the host's data is not mistaken for
    // commands; the failure is answered at its end.
    if (g_rx_discard) {
        refuse(c.recv_addr);
        return own_buffer();
    }
    return c.recv_addr;
}

int usbdl_get_firmware()
{
    uart_puts("Get firmware failed with CONFIG_NAND_NONE.\r\n");
    return -1;
}

void usbdl_cmd_get(const usbdl_cmd& packet)
{
    usbdl_ctx& c = usbdl_context;
    const uint32_t* a = packet.args;
    // Cleared first, so a send after a refused or unknown get has nothing to upload.
    c.send_buf = 0;
    c.send_len = 0;
    uint32_t status = USBDL_RSP_OK;
    c.flags = a[0];
    uint32_t type = a[1];
    if (type == USBDL_GET_MEMORY) {
        if (a[3] == 0 || dram_holds(a[2], a[3])) {
            c.send_buf = a[2];
            c.send_len = a[3];
        } else {
            refuse(a[2]);
            status = USBDL_RSP_FAILED;
        }
    } else if (type >= kGetFirmwareFirst && type <= kGetFirmwareLast) {
        usbdl_get_firmware();
        status = USBDL_RSP_FAILED;
    } else {
        usb_msg("Unknown Get CMD=", type);
    }
    // An empty get leaves send_crc alone and so answers with the CRC of the last get that had
    // data.
    if (c.send_len != 0)
        c.send_crc = crc_of(c.send_buf, c.send_len);
    usbdl_send_response(status, c.send_len, c.send_crc);
    dcache_clean_invalidate();
}

void usbdl_cmd_send()
{
    uart_puts("Start to send data ");
    uart_put_dec(usbdl_context.send_len);
    uart_puts(" bytes...\r\n");
    // Keeps the USB interrupt away from the ring while the entry is added.
    vic_disable(VIC_IRQ_USB);
    usb_req_push(USB_REQ_BULK_IN, USB_EVENT_TX, usbdl_context.send_buf, usbdl_context.send_len, 0, 1);
    vic_enable(VIC_IRQ_USB);
}

void usbdl_cmd_probe()
{
    usbdl_send_response(USBDL_RSP_PROBE, 0, 0);
}

void usbdl_handle_rx(volatile usb_req& entry)
{
    // The packet as the entry names it, taken with line 4 masked: a bus
    // reset served from here on clears the ring under this code.
    vic_disable(VIC_IRQ_USB);
    const bool live = entry.valid != 0;
    const uint32_t buf = entry.buf;
    const uint32_t n = entry.done;
    const uint32_t resets = g_bus_resets;
    entry.valid = 0;
    vic_enable(VIC_IRQ_USB);
    if (!live)
        return;
    uint32_t next = own_buffer();
    if (rx_state == RX_STATE_CMD) {
        // Words past the packet's end read as 0, not as what an earlier
        // packet left in the buffer.
        usbdl_cmd packet = {};
        uint32_t taken = n < sizeof packet ? n : uint32_t(sizeof packet);
        std::memcpy(&packet, phys_bytes(buf, taken), taken);
        if (n < kCmdMinBytes) {
            usb_msg("Command too short", n);
        } else if (packet.signature != USBDL_CMD_SIGNATURE) {
            usb_msg("Wrong signature", packet.signature);
        } else {
            switch (packet.code) {
            case USBDL_CMD_SET: usbdl_cmd_set(packet); break;
            case USBDL_CMD_RECV: next = usbdl_cmd_recv(packet); break;
            case USBDL_CMD_GET: usbdl_cmd_get(packet); break;
            case USBDL_CMD_SEND: usbdl_cmd_send(); break;
            case USBDL_CMD_PROBE: usbdl_cmd_probe(); break;
            default: usb_msg("Unknown command", packet.code); break;
            }
        }
    } else {
        uint32_t maxpkt = bulk_out_maxpkt();
        // A packet that came before the receive's landing was armed lies in
        // the endpoint's own buffer: it is not the data's, and the receive
        // keeps what it has and fails.
        if (!g_rx_discard && buf == own_buffer())
            g_rx_discard = true;
        if (n >= maxpkt) {
            next = next_landing(buf, n, maxpkt);
            usbdl_spinner();
        } else {
            end_receive(buf, n);
        }
    }
    // After a bus reset the new host's set-configuration has armed the
    // endpoint for its first command; it may have landed already.
    if (g_bus_resets == resets)
        udc_ep_kick(UDC_SLOT_BULK_OUT, next);
}

void usbdl_bulk_send_step(volatile usb_req& entry)
{
    rsp_index = rsp_index + 1;
    if (entry.len > 0) {
        if (!udc_ep_send(1, entry.buf, &entry.len)) {
            // The host stopped reading: the rest of the upload is dropped.
            // A bus reset served meanwhile has cleared the count already.
            if (rsp_index != 0)
                rsp_index = rsp_index - 1;
            entry.valid = 0;
            return;
        }
        usbdl_spinner();
        return;
    }
    usbdl_context.total += usbdl_context.send_len;
    usbdl_send_response(USBDL_RSP_OK, 0, 0);
    uart_puts("Send completed!\r\n");
    entry.valid = 0;
    usbdl_context.done = 1;
}

int usb_task()
{
    uart_puts("entering usb_task\r\n");
    usbdl_context.done = 0;
    volatile usb_req* current = nullptr;
    idle_wait idle;
    while (usbdl_context.done == 0) {
        irq_point();
        if (rx_state == RX_STATE_DATA) {
            vic_disable(VIC_IRQ_USB);
            dcache_clean_invalidate();
            if (udc_desc_state(udc_slot_desc(UDC_SLOT_BULK_OUT)->status) == UDC_DESC_HOST_READY)
                mmio_write32(udc_dev_reg(udc_reg::dev_ctrl),
                             mmio_read32(udc_dev_reg(udc_reg::dev_ctrl)) | UDC_CTRL_RX_DMA);
            vic_enable(VIC_IRQ_USB);
        }
        if (rsp_index != 0)
            continue;
        if (current == nullptr || current->valid == 0) {
            if (req_rd_index == req_wr_index) {
                current = nullptr;
                if (idle.cancel_typed()) {
                    usbdl_cancelled = 1;
                    break;
                }
                continue;
            }
            req_rd_index = (req_rd_index + 1) % USB_REQ_RING_SIZE;
            current = &usb_req_ring[req_rd_index];
            idle.end();
        }
        if (current->event == USB_EVENT_RX && current->kind == USB_REQ_BULK_RX)
            usbdl_handle_rx(*current);
        else if (current->event == USB_EVENT_TX && current->kind == USB_REQ_CTRL_IN)
            usbdl_ep0_send_step(*current);
        else if (current->event == USB_EVENT_TX && current->kind == USB_REQ_BULK_IN)
            usbdl_bulk_send_step(*current);
    }
    idle.end();
    return 0;
}
