#include "bootloader/usb/udc.h"

#include <cstring>
#include <initializer_list>

#include "bootloader/usb/usb_desc.h"
#include "bootloader/usb/usbdl.h"
#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/mmu.h"
#include "platform/timer.h"
#include "platform/uart.h"

udc_context udc_ctx;
volatile usb_req usb_req_ring[USB_REQ_RING_SIZE];
volatile uint32_t req_wr_index;
volatile uint32_t req_rd_index;
volatile uint32_t rsp_index;
// While this is zero usb_isr returns at once and leaves the controller's causes pending.
uint32_t usb_active;

namespace {

// Descriptors and buffers that the controller reaches by DMA; each
// descriptor on a cache line of its own.
struct udc_dma_area {
    cache_line_of<udc_dma_desc> desc[UDC_SLOTS];
    cache_line_of<udc_setup_dma_desc> setup_desc;
    alignas(CACHE_LINE) uint8_t buf[UDC_SLOTS][UDC_BUF_SIZE];
};
// The first buffer is aligned; a size that is a multiple of the cache line keeps the later ones
// aligned too, so no two share a line.
static_assert(UDC_BUF_SIZE % CACHE_LINE == 0);
dram_static<udc_dma_area, CACHE_LINE> g_dma;

// Trigger type of the USB and VBUS lines: level, active high.
constexpr uint32_t kLevelHigh = 4;
constexpr uint32_t kKickSpin = 256;
constexpr uint32_t kTxDoneSpin = 2303;
constexpr uint32_t kSendSpin = 65535;
// How long udc_ep_send waits for the host's IN token with line 4 masked,
// within a host's own time-outs, and the writes that clear endpoint 0's
// transmit-complete bit at most: a host that stops reading or leaves, or a
// wedged controller, holds neither the sender nor the handler.
constexpr uint32_t kInTokenWaitMs = 2000;
// Spin rounds between two looks at the IN status: few at first, as the
// host's token usually comes at once, more as the wait grows.
constexpr uint32_t kInTokenSpinFirst = 16;
constexpr uint32_t kInTokenSpinLongest = 4096;
constexpr uint32_t kTxDoneClears = 16;
constexpr uint32_t kBulkCtrlSetup = UDC_EP_TYPE_BULK | UDC_EP_SET_NAK;
constexpr uint32_t kEp0InBufsize = 16;
constexpr uint32_t kBulkInBufsize = 128;
// Bits 19-31, the packet size: 512 << 19 is 0x10000000 and 64 << 19 is 0x02000000, the high parts
// of the values in kEpInfo.
constexpr uint32_t kInfoMaxpktMask = 0xfff80000u;
constexpr uint8_t kReqGetDescriptor = 6;
// Bits 5-6 of the request type; zero there means a standard request, 0x40 a vendor one.
constexpr uint8_t kReqTypeMask = 0x60;

// Endpoint-information values after enumeration, by slot.
constexpr uint32_t kEpInfo[UDC_SLOTS] = {0x02000090u, 0x100000d1u, 0x02000080u, 0x100000c1u};
// The order in which enumeration writes them.
constexpr uint32_t kEpInfoOrder[UDC_SLOTS] = {UDC_SLOT_EP0_OUT, UDC_SLOT_EP0_IN, UDC_SLOT_BULK_OUT, UDC_SLOT_BULK_IN};

// A four-entry endpoint table that nothing reads.
struct udc_ep_entry {
    uint8_t address;
    uint8_t type;
    uint16_t maxpkt;
};
udc_ep_entry g_ep_table[UDC_SLOTS];

uint32_t rd(uint32_t addr) { return mmio_read32(addr); }
void wr(uint32_t addr, uint32_t v) { mmio_write32(addr, v); }
// Not for the status registers, where writing 1 clears a bit: writing back what was read would
// acknowledge every pending cause.
void set_bits(uint32_t addr, uint32_t bits) { wr(addr, rd(addr) | bits); }
void clear_bits(uint32_t addr, uint32_t bits) { wr(addr, rd(addr) & ~bits); }

volatile udc_dma_desc* slot_desc_storage(uint32_t slot)
{
    return phys_as<volatile udc_dma_desc>(udc_ctx.desc[slot]);
}

// Writes the buffer address before the status, the word that gives the descriptor to the
// controller: 0x08000000 has state 0, host ready, in its top two bits. The clean then brings both
// to memory, where DMA reads them. The next pointer stays as udc_desc_init left it.
void desc_arm(uint32_t slot, uint32_t buf, uint32_t status)
{
    volatile udc_dma_desc* d = slot_desc_storage(slot);
    d->buf = buf;
    d->status = status;
    dma_clean_range(udc_ctx.desc[slot], sizeof(udc_dma_desc));
}

bool is_in_slot(uint32_t slot) { return slot == UDC_SLOT_EP0_IN || slot == UDC_SLOT_BULK_IN; }

// Waits for the host's IN token in the endpoint status register status:
// false after kInTokenWaitMs, or at a bus reset, since a host that starts
// over asks for nothing it asked before.
bool wait_in_token(uint32_t status)
{
    uint32_t spin = kInTokenSpinFirst;
    bool reset = false;
    bool met = timer_poll_ms(kInTokenWaitMs, [&] {
        if (rd(status) & UDC_STS_IN_TOKEN)
            return true;
        reset = (rd(udc_dev_reg(udc_reg::dev_int)) & UDC_INT_ENUM_DONE) != 0;
        if (reset)
            return true;
        cpu_spin(spin);
        if (spin < kInTokenSpinLongest)
            spin *= 2;
        return false;
    });
    return met && !reset;
}

}  // namespace

void usb_msg(const char* text, uint32_t value)
{
    uart_puts(text);
    // A value of zero looks the same as none: the line ends after the text.
    if (value != 0)
        uart_put_hex32(value);
    uart_puts("\r\n");
}

uint32_t udc_ep_reg(uint32_t slot, uint32_t reg) { return udc_ctx.ep_regs[slot] + reg; }
uint32_t udc_dev_reg(uint32_t reg) { return UDC_BASE + reg; }

// Goes by the pointer register, so it finds the descriptor the controller is using;
// slot_desc_storage goes by udc_ctx instead.
volatile udc_dma_desc* udc_slot_desc(uint32_t slot)
{
    return phys_as<volatile udc_dma_desc>(rd(udc_ep_reg(slot, udc_epreg::desc_ptr)));
}

void usb_req_push(uint32_t kind, uint32_t event, uint32_t buf, uint32_t len, uint32_t done, uint32_t tracked)
{
    // req_wr_index names the entry filled last, not the next free one: after a clear the first
    // push lands in entry 1, and after entry 9 comes entry 0.
    uint32_t i = (req_wr_index + 1) % USB_REQ_RING_SIZE;
    req_wr_index = i;
    volatile usb_req& e = usb_req_ring[i];
    e.valid = 1;
    e.kind = kind;
    e.event = event;
    e.buf = buf;
    e.len = len;
    e.done = done;
    e.tracked = tracked;
}

void usb_req_ring_clear()
{
    for (volatile usb_req& e : usb_req_ring) {
        e.valid = 0;
        e.kind = 0;
        e.event = 0;
        e.buf = 0;
        e.len = 0;
        e.done = 0;
        e.tracked = 0;
    }
    req_wr_index = 0;
    req_rd_index = 0;
    rsp_index = 0;
}

// Fills udc_ctx and clears the request state without writing a controller register. It has to run
// before init_usb_hardware, which takes its register, descriptor and buffer addresses from here.
void init_usb_dev()
{
    udc_dma_area* dma = g_dma.get();
    const uint8_t* start = reinterpret_cast<const uint8_t*>(dma);
    // Physical address of a member: its offset in the storage added to the storage's physical
    // base.
    auto phys = [&](const void* p) { return g_dma.phys() + uint32_t(static_cast<const uint8_t*>(p) - start); };
    udc_ctx.dev_regs = UDC_BASE + udc_reg::dev_cfg;
    // Slots run IN 0, IN 1, OUT 0, OUT 1, so their register blocks start at 0x60006000,
    // 0x60006020, 0x60006200 and 0x60006220.
    udc_ctx.ep_regs[UDC_SLOT_EP0_IN] = UDC_IN_EP_BASE;
    udc_ctx.ep_regs[UDC_SLOT_BULK_IN] = UDC_IN_EP_BASE + UDC_EP_STRIDE;
    udc_ctx.ep_regs[UDC_SLOT_EP0_OUT] = UDC_OUT_EP_BASE;
    udc_ctx.ep_regs[UDC_SLOT_BULK_OUT] = UDC_OUT_EP_BASE + UDC_EP_STRIDE;
    for (uint32_t s = 0; s < UDC_SLOTS; ++s) {
        udc_ctx.desc[s] = phys(&dma->desc[s]);
        udc_ctx.buf[s] = phys(dma->buf[s]);
        udc_ctx.ne_regs[s] = UDC_EP_INFO_BASE + 4 * s;
    }
    udc_ctx.setup_desc = phys(&dma->setup_desc);
    udc_ctx.speed = 0;
    std::memset(&udc_ctx.setup, 0, sizeof udc_ctx.setup);
    usb_req_ring_clear();
    usbdl_ctx_clear();
    uart_puts("init_usb_dev done\r\n");
}

void udc_desc_init(uint32_t slot)
{
    volatile udc_dma_desc* d = slot_desc_storage(slot);
    // The idle value has state 2 in its top bits, the same as a finished transfer with a count of
    // zero; the slot needs desc_arm before it can carry a packet.
    d->status = UDC_DESC_IDLE;
    d->reserved = 0xffffffffu;
    d->buf = udc_ctx.buf[slot];
    d->next = udc_ctx.desc[slot];
    dma_clean_range(udc_ctx.desc[slot], sizeof(udc_dma_desc));
    // The controller learns the address only after the contents have been cleaned to memory.
    wr(udc_ep_reg(slot, udc_epreg::desc_ptr), udc_ctx.desc[slot]);
}

// Makes the single SETUP descriptor ready for the next packet. The old request is overwritten with
// ones, so its fields must have been copied out before; status 0, host ready, is written last.
void udc_setup_buf_reset(uint32_t slot)
{
    wr(udc_ep_reg(slot, udc_epreg::setup_ptr), udc_ctx.setup_desc);
    volatile udc_setup_dma_desc* d = phys_as<volatile udc_setup_dma_desc>(udc_ctx.setup_desc);
    d->reserved = 0xffffffffu;
    d->data[0] = 0xffffffffu;
    d->data[1] = 0xffffffffu;
    d->status = 0;
    dma_clean_range(udc_ctx.setup_desc, sizeof(udc_setup_dma_desc));
}

// full_speed matters to the bulk slots alone, 64 bytes against 512; endpoint 0 takes 64 either
// way.
void udc_ep_init(uint32_t slot, uint32_t full_speed)
{
    bool bulk = slot == UDC_SLOT_BULK_IN || slot == UDC_SLOT_BULK_OUT;
    uint32_t maxpkt = !bulk ? UDC_EP0_MAXPKT : full_speed ? UDC_BULK_MAXPKT_FS : UDC_BULK_MAXPKT_HS;
    // Bulk endpoints start out refusing data; udc_ep_kick or udc_ep_send lifts the NAK once a
    // descriptor is armed.
    wr(udc_ep_reg(slot, udc_epreg::ctrl), bulk ? kBulkCtrlSetup : 0);
    if (is_in_slot(slot))
        wr(udc_ep_reg(slot, udc_epreg::bufsize), bulk ? kBulkInBufsize : kEp0InBufsize);
    wr(udc_ep_reg(slot, udc_epreg::maxpkt), maxpkt);
    udc_ctx.ne_regs[slot] = UDC_EP_INFO_BASE + 4 * slot;
    if (slot == UDC_SLOT_EP0_OUT)
        udc_setup_buf_reset(slot);
    udc_desc_init(slot);
}

void init_usb_hardware()
{
    udc_ep_init(UDC_SLOT_EP0_IN, 0);
    udc_ep_init(UDC_SLOT_EP0_OUT, 0);
    udc_ep_init(UDC_SLOT_BULK_IN, 0);
    udc_ep_init(UDC_SLOT_BULK_OUT, 0);
    wr(udc_dev_reg(udc_reg::dev_cfg), UDC_CFG_SETUP);
    wr(udc_dev_reg(udc_reg::dev_ctrl), UDC_CTRL_SETUP);
    // Old causes are cleared and everything is masked before the wanted causes are opened, so
    // nothing left over from an earlier session comes through.
    wr(udc_dev_reg(udc_reg::dev_int), UDC_INT_ALL);
    wr(udc_dev_reg(udc_reg::ep_int), UDC_EPINT_ALL);
    wr(udc_dev_reg(udc_reg::dev_int_mask), UDC_INT_ALL);
    wr(udc_dev_reg(udc_reg::ep_int_mask), UDC_EPINT_ALL);
    // A clear bit lets a cause through: this value opens bits 0, 1 and 6, which are set
    // configuration, set interface and enumeration done. The endpoint mask below opens 0, 1, 16
    // and 17, both endpoints in each direction.
    wr(udc_dev_reg(udc_reg::dev_int_mask), UDC_INT_OPEN_MASK);
    wr(udc_dev_reg(udc_reg::ep_int_mask), UDC_EPINT_OPEN_MASK);
    uart_puts("init_usb_hardware done\r\n");
}

uint32_t usb_vbus_present()
{
    vic_set_type(VIC_IRQ_VBUS, kLevelHigh);
    return rd(VIC_BASE + vic_reg::raw_status) & 1u;
}

void usb_soft_disconnect_if_vbus()
{
    if (usb_vbus_present()) {
        wr(udc_dev_reg(udc_reg::dev_ctrl), UDC_CTRL_SOFT_DISCONNECT);
        wr(udc_dev_reg(udc_reg::dev_cfg), UDC_CFG_DISCONNECTED);
    }
}

void usb_dev_start()
{
    // Set before the line is enabled: the line is level-triggered, and a handler that returned
    // early would leave the cause standing and be entered again at once.
    usb_active = 1;
    init_usb_dev();
    init_usb_hardware();
    vic_set_type(VIC_IRQ_USB, kLevelHigh);
    vic_enable(VIC_IRQ_USB);
    // Comes last, when the handler is ready for the bus reset that a host may answer with. Without
    // VBUS the bit stays clear.
    if (usb_vbus_present())
        set_bits(udc_dev_reg(udc_reg::dev_ctrl), UDC_CTRL_VBUS);
}

// Lets an OUT slot receive one packet into buf. It undoes what udc_out_ep_irq did after the last
// packet, the masked interrupt and the NAK; slot must be one of the two OUT slots, as any other
// would open the bulk OUT interrupt.
void udc_ep_kick(uint32_t slot, uint32_t buf)
{
    vic_disable(VIC_IRQ_USB);
    desc_arm(slot, buf, UDC_DESC_ARMED);
    vic_enable(VIC_IRQ_USB);
    clear_bits(udc_dev_reg(udc_reg::ep_int_mask), slot == UDC_SLOT_EP0_OUT ? UDC_EPINT_OUT0 : UDC_EPINT_OUT1);
    set_bits(udc_dev_reg(udc_reg::dev_ctrl), UDC_CTRL_RX_DMA);
    cpu_spin(kKickSpin);
    // The NAK goes last, so the host's data is accepted only once the descriptor, interrupt and
    // receive DMA are ready.
    set_bits(udc_ep_reg(slot, udc_epreg::ctrl), UDC_EP_CLEAR_NAK);
}

bool udc_ep_send(uint32_t ep, uint32_t buf, volatile uint32_t* len)
{
    uint32_t slot = ep == 0 ? UDC_SLOT_EP0_IN : UDC_SLOT_BULK_IN;
    uint32_t maxpkt = rd(udc_ep_reg(slot, udc_epreg::maxpkt));
    uint32_t count = *len < maxpkt ? *len : maxpkt;
    desc_arm(slot, buf, UDC_DESC_ARMED | count);
    vic_disable(VIC_IRQ_USB);
    dcache_clean_invalidate();
    uint32_t ctrl = udc_ep_reg(slot, udc_epreg::ctrl);
    uint32_t status = udc_ep_reg(slot, udc_epreg::status);
    set_bits(ctrl, UDC_EP_CLEAR_NAK);
    if (!wait_in_token(status)) {
        set_bits(ctrl, UDC_EP_SET_NAK);
        vic_enable(VIC_IRQ_USB);
        usb_msg("IN token timeout");
        return false;
    }
    wr(status, UDC_STS_IN_TOKEN);
    clear_bits(udc_dev_reg(udc_reg::ep_int_mask), ep == 0 ? UDC_EPINT_IN0 : UDC_EPINT_IN1);
    set_bits(ctrl, UDC_EP_POLL);
    cpu_spin(kSendSpin);
    *len = *len - count;
    vic_enable(VIC_IRQ_USB);
    return true;
}

void udc_setup_descs()
{
    // These values carry the high-speed bulk size of 512; udc_dev_irq corrects them once it knows
    // the speed.
    for (uint32_t slot : kEpInfoOrder)
        wr(udc_ctx.ne_regs[slot], kEpInfo[slot]);
}

// Serves device causes that usb_isr has already cleared, collecting in serviced the ones it knows.
// Enumeration sets the packet sizes; a chosen configuration starts bulk reception.
void udc_dev_irq(uint32_t status)
{
    uint32_t serviced = 0;
    if (status & UDC_INT_ENUM_DONE) {
        // A bus reset: a new host, or the same one starting over.
        usbdl_new_host();
        udc_setup_descs();
        set_bits(udc_dev_reg(udc_reg::dev_cfg), UDC_CFG_INFO_DONE);
        udc_ctx.speed = (rd(udc_dev_reg(udc_reg::dev_status)) >> UDC_STATUS_SPEED_SHIFT) & 3;
        if (udc_ctx.speed == UDC_SPEED_HIGH || udc_ctx.speed == UDC_SPEED_FULL) {
            uint32_t maxpkt = udc_ctx.speed == UDC_SPEED_HIGH ? UDC_BULK_MAXPKT_HS : UDC_BULK_MAXPKT_FS;
            for (uint32_t slot : {uint32_t(UDC_SLOT_BULK_IN), uint32_t(UDC_SLOT_BULK_OUT)}) {
                uint32_t info = rd(udc_ctx.ne_regs[slot]);
                // Swaps the size and keeps the low 19 bits: at full speed 0x100000c1 becomes
                // 0x020000c1.
                wr(udc_ctx.ne_regs[slot], (info & ~kInfoMaxpktMask) | (maxpkt << UDC_INFO_MAXPKT_SHIFT));
                // udc_ep_send cuts its packets by this register, so it has to agree with the
                // information register.
                wr(udc_ep_reg(slot, udc_epreg::maxpkt), maxpkt);
            }
        }
        serviced |= UDC_INT_ENUM_DONE;
    }
    uint32_t config = status & (UDC_INT_SET_CONFIG | UDC_INT_SET_INTERFACE);
    if (config != 0) {
        clear_bits(udc_ep_reg(UDC_SLOT_EP0_IN, udc_epreg::ctrl), UDC_EP_STALL);
        set_bits(udc_dev_reg(udc_reg::dev_ctrl), UDC_CTRL_CSR_DONE);
        // The first receive, into the slot's own buffer, so that the host can send as soon as it
        // has configured the device.
        udc_ep_kick(UDC_SLOT_BULK_OUT, udc_ctx.buf[UDC_SLOT_BULK_OUT]);
        serviced |= config;
    }
    // True when some bit was not known. The message shows the bits that were served: 0x48 reports
    // 0x40, and 0x0c reports no number.
    if (serviced != status) {
        usb_msg("serviced_int= ", serviced);
        wr(udc_dev_reg(udc_reg::dev_int), serviced);
    }
}

// Standard requests other than get-descriptor are reported on the console; class and vendor
// requests are dropped without a message or an answer.
void udc_std_request()
{
    const udc_setup_pkt& s = udc_ctx.setup;
    if ((s.request_type & kReqTypeMask) == 0) {
        if (s.request == kReqGetDescriptor)
            udc_get_descriptor();
        else
            usb_msg("unknown request= ", s.request);
    }
    // Done on every path, since without it the next SETUP packet would have no descriptor to land
    // in.
    udc_setup_buf_reset(UDC_SLOT_EP0_OUT);
}

void udc_ep0_out_check()
{
    uint32_t status = udc_ep_reg(UDC_SLOT_EP0_OUT, udc_epreg::status);
    volatile udc_dma_desc* d = slot_desc_storage(UDC_SLOT_EP0_OUT);
    // An empty OUT packet ends a control read, so receive DMA and the SETUP descriptor are made
    // ready for the next request.
    if ((d->status & UDC_DESC_COUNT_MASK) == 0) {
        set_bits(udc_dev_reg(udc_reg::dev_ctrl), UDC_CTRL_RX_DMA);
        udc_setup_buf_reset(UDC_SLOT_EP0_OUT);
    }
    uint32_t ds = d->status;
    if (udc_desc_state(ds) == UDC_DESC_DMA_DONE && ((ds >> UDC_DESC_TX_STATUS_SHIFT) & 3) == 0) {
        uint32_t st = rd(status);
        for (uint32_t bit : {UDC_STS_BNA, UDC_STS_HOST_ERROR}) {
            if (st & bit)
                wr(status, bit);
        }
    }
}

// Serves one endpoint a call, bulk first. It acknowledges only that endpoint's bit, so a control
// event pending beside it stays for the next interrupt.
void udc_out_ep_irq(uint32_t status)
{
    if (status & UDC_EPINT_OUT1) {
        wr(udc_dev_reg(udc_reg::ep_int), UDC_EPINT_OUT1);
        volatile udc_dma_desc* d = udc_slot_desc(UDC_SLOT_BULK_OUT);
        uint32_t ds = d->status;
        if (udc_desc_state(ds) == UDC_DESC_DMA_DONE) {
            uint32_t length = ds & UDC_DESC_COUNT_MASK;
            if (length == 0)
                usb_msg("rx_length is 0");
            // One packet at a time: the endpoint stays masked and refusing until udc_ep_kick, so
            // the buffer is not overwritten while the entry pushed below is waiting.
            set_bits(udc_dev_reg(udc_reg::ep_int_mask), UDC_EPINT_OUT1);
            set_bits(udc_ep_reg(UDC_SLOT_BULK_OUT, udc_epreg::ctrl), UDC_EP_SET_NAK);
            usb_req_push(USB_REQ_BULK_RX, USB_EVENT_RX, d->buf, length, length, 0);
        }
        uint32_t reg = udc_ep_reg(UDC_SLOT_BULK_OUT, udc_epreg::status);
        uint32_t st = rd(reg);
        for (uint32_t bit : {UDC_STS_BNA, UDC_STS_HOST_ERROR, UDC_STS_BIT25, UDC_STS_OUT_DATA}) {
            if (st & bit)
                wr(reg, bit);
        }
        return;
    }
    wr(udc_dev_reg(udc_reg::ep_int), UDC_EPINT_OUT0);
    uint32_t reg = udc_ep_reg(UDC_SLOT_EP0_OUT, udc_epreg::status);
    uint32_t out = rd(reg) & UDC_STS_OUT_MASK;
    if (out == UDC_STS_SETUP) {
        wr(reg, UDC_STS_SETUP);
        volatile udc_setup_dma_desc* d = phys_as<volatile udc_setup_dma_desc>(udc_ctx.setup_desc);
        // The eight bytes arrive as two little-endian words. Bytes 80 06 00 01 00 00 12 00 give
        // 0x01000680 and 0x00120000: request 6, value 0x0100, length 18.
        uint32_t w0 = d->data[0];
        uint32_t w1 = d->data[1];
        udc_ctx.setup.request_type = uint8_t(w0);
        udc_ctx.setup.request = uint8_t(w0 >> 8);
        udc_ctx.setup.value = uint16_t(w0 >> 16);
        udc_ctx.setup.index = uint16_t(w1);
        udc_ctx.setup.length = uint16_t(w1 >> 16);
        udc_std_request();
    } else if (out == UDC_STS_OUT_DATA) {
        wr(reg, UDC_STS_OUT_DATA);
        udc_ep0_out_check();
    }
}

// Serves one endpoint a call, bulk first, and books finished packets on the ring entry at
// req_rd_index. The transmit interrupt is masked again until the next udc_ep_send opens it.
void udc_in_ep_irq(uint32_t status)
{
    if (status & UDC_EPINT_IN1) {
        wr(udc_dev_reg(udc_reg::ep_int), UDC_EPINT_IN1);
        uint32_t reg = udc_ep_reg(UDC_SLOT_BULK_IN, udc_epreg::status);
        uint32_t st = rd(reg);
        if (st & UDC_STS_TX_DONE) {
            set_bits(udc_dev_reg(udc_reg::ep_int_mask), UDC_EPINT_IN1);
            wr(reg, UDC_STS_TX_DONE);
            cpu_spin(kTxDoneSpin);
            volatile usb_req& e = usb_req_ring[req_rd_index];
            if (e.tracked) {
                // The descriptor's count is what was sent; moving buf by it makes the next packet
                // start where this one ended.
                uint32_t n = udc_slot_desc(UDC_SLOT_BULK_IN)->status & UDC_DESC_COUNT_MASK;
                e.done = e.done + n;
                e.buf = e.buf + n;
                if (rsp_index != 0)
                    rsp_index = rsp_index - 1;
            }
        }
        if (st & UDC_STS_IN_TOKEN) {
            set_bits(udc_ep_reg(UDC_SLOT_BULK_IN, udc_epreg::ctrl), UDC_EP_SET_NAK);
            wr(reg, UDC_STS_IN_TOKEN);
        }
        if (st & UDC_STS_BNA) {
            wr(reg, UDC_STS_BNA);
            usb_msg("BNA");
        }
        if (st & UDC_STS_HOST_ERROR) {
            wr(reg, UDC_STS_HOST_ERROR);
            usb_msg("HE");
        }
        if (st & UDC_STS_BIT25)
            wr(reg, UDC_STS_BIT25);
        return;
    }
    uint32_t reg = udc_ep_reg(UDC_SLOT_EP0_IN, udc_epreg::status);
    uint32_t st = rd(reg);
    if (st & UDC_STS_TX_DONE) {
        set_bits(udc_dev_reg(udc_reg::ep_int_mask), UDC_EPINT_IN0);
        uint32_t clears = 0;
        // Writes at least once and at most 16 times, even if the bit never clears.
        do {
            wr(reg, UDC_STS_TX_DONE);
        } while ((rd(reg) & UDC_STS_TX_DONE) && ++clears < kTxDoneClears);
        volatile usb_req& e = usb_req_ring[req_rd_index];
        e.done = e.done + (slot_desc_storage(UDC_SLOT_EP0_IN)->status & UDC_DESC_COUNT_MASK);
        if (rsp_index != 0)
            rsp_index = rsp_index - 1;
    } else if (st & UDC_STS_IN_TOKEN) {
        wr(reg, UDC_STS_IN_TOKEN);
    } else if (st & UDC_STS_BNA) {
        wr(reg, UDC_STS_BNA);
    } else if (st & UDC_STS_HOST_ERROR) {
        wr(reg, UDC_STS_HOST_ERROR);
    } else {
        wr(reg, st);
        usb_msg("ep(in) int status=", st);
    }
    wr(udc_dev_reg(udc_reg::ep_int), UDC_EPINT_IN0);
}

// Acknowledges device causes before serving them, so one raised meanwhile stays pending. Of the
// endpoints, OUT goes before IN, and an IN event that arrives with it waits for the next entry.
void usb_isr()
{
    if (usb_active == 0)
        return;
    vic_disable(VIC_IRQ_USB);
    uint32_t dev = rd(udc_dev_reg(udc_reg::dev_int));
    if (dev != 0) {
        wr(udc_dev_reg(udc_reg::dev_int), dev);
        udc_dev_irq(dev);
    }
    uint32_t ep = rd(udc_dev_reg(udc_reg::ep_int));
    if (ep & UDC_EPINT_OUT_MASK) {
        // Descriptors and buffers were written by DMA; stale cache lines would hide the new
        // contents.
        dcache_clean_invalidate();
        udc_out_ep_irq(ep);
    } else if (ep & UDC_EPINT_IN_MASK) {
        dcache_clean_invalidate();
        udc_in_ep_irq(ep);
    }
    vic_enable(VIC_IRQ_USB);
}

void udc_ep_table_init()
{
    const udc_ep_entry table[UDC_SLOTS] = {
        {0x80, 0, UDC_EP0_MAXPKT}, {0x81, 2, UDC_BULK_MAXPKT_HS}, {0x00, 0, UDC_EP0_MAXPKT}, {0x01, 2, UDC_BULK_MAXPKT_HS}};
    std::memcpy(g_ep_table, table, sizeof table);
}

void udc_noop() {}
