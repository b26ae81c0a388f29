// Driver of the USB 2.0 device controller in its DMA mode: four endpoint
// slots (control 0 both ways, bulk 0x01 OUT and 0x81 IN), enumeration in the
// interrupt handler and a ring of packet events for the download task.
#pragma once

#include <cstdint>

#include "bootloader/usb/udc_regs.h"

enum udc_slot : uint32_t {
    UDC_SLOT_EP0_IN = 0,
    UDC_SLOT_BULK_IN = 1,
    UDC_SLOT_EP0_OUT = 2,
    UDC_SLOT_BULK_OUT = 3,
    UDC_SLOTS = 4,
};

inline constexpr uint32_t UDC_EP0_MAXPKT = 64;
inline constexpr uint32_t UDC_BULK_MAXPKT_HS = 512;
inline constexpr uint32_t UDC_BULK_MAXPKT_FS = 64;
inline constexpr uint32_t UDC_BUF_SIZE = 1024;

// One DMA descriptor; each slot's chain is a loop of one.
struct udc_dma_desc {
    uint32_t status;
    uint32_t reserved;
    uint32_t buf;
    uint32_t next;
};
static_assert(sizeof(udc_dma_desc) == 16);

struct udc_setup_dma_desc {
    uint32_t status;
    uint32_t reserved;
    uint32_t data[2];
};
static_assert(sizeof(udc_setup_dma_desc) == 16);

inline constexpr uint32_t UDC_DESC_IDLE = 0x88000000u;
inline constexpr uint32_t UDC_DESC_ARMED = 0x08000000u;
inline constexpr uint32_t UDC_DESC_STATE_SHIFT = 30;
inline constexpr uint32_t UDC_DESC_HOST_READY = 0;
inline constexpr uint32_t UDC_DESC_DMA_DONE = 2;
inline constexpr uint32_t UDC_DESC_TX_STATUS_SHIFT = 28;
inline constexpr uint32_t UDC_DESC_COUNT_MASK = 0xffff;

inline uint32_t udc_desc_state(uint32_t status) { return status >> UDC_DESC_STATE_SHIFT; }

// The last SETUP packet.
struct udc_setup_pkt {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};
static_assert(sizeof(udc_setup_pkt) == 8);

// Addresses of everything the driver programs; descriptors and buffers are
// physical addresses of DMA storage.
struct udc_context {
    uint32_t dev_regs;
    uint32_t ep_regs[UDC_SLOTS];
    uint32_t desc[UDC_SLOTS];
    uint32_t buf[UDC_SLOTS];
    uint32_t ne_regs[UDC_SLOTS];
    uint32_t speed;
    udc_setup_pkt setup;
    uint32_t setup_desc;
};
extern udc_context udc_ctx;

// Request ring entries.
struct usb_req {
    uint32_t valid;
    uint32_t kind;
    uint32_t event;
    uint32_t buf;
    uint32_t len;
    uint32_t done;
    uint32_t tracked;
};
static_assert(sizeof(usb_req) == 28);

inline constexpr uint32_t USB_REQ_CTRL_IN = 0;
inline constexpr uint32_t USB_REQ_BULK_IN = 1;
inline constexpr uint32_t USB_REQ_BULK_RX = 3;
inline constexpr uint32_t USB_EVENT_TX = 0x10000;
inline constexpr uint32_t USB_EVENT_RX = 0x80000;
inline constexpr uint32_t USB_REQ_RING_SIZE = 10;

extern volatile usb_req usb_req_ring[USB_REQ_RING_SIZE];
extern volatile uint32_t req_wr_index;
extern volatile uint32_t req_rd_index;
extern volatile uint32_t rsp_index;
extern uint32_t usb_active;

// Advances req_wr_index and fills that entry; callers outside the handler
// mask line 4 around it.
void usb_req_push(uint32_t kind, uint32_t event, uint32_t buf, uint32_t len, uint32_t done, uint32_t tracked);
// Empties the ring and forgets the counted packet in flight.
void usb_req_ring_clear();

// Console message of the driver: text, the value in hex when non-zero, CR LF.
void usb_msg(const char* text, uint32_t value = 0);

// Register address of a slot and of the device block.
uint32_t udc_ep_reg(uint32_t slot, uint32_t reg);
uint32_t udc_dev_reg(uint32_t reg);
// The descriptor that a slot's data descriptor pointer register names.
volatile udc_dma_desc* udc_slot_desc(uint32_t slot);

void init_usb_dev();
void init_usb_hardware();
void udc_ep_init(uint32_t slot, uint32_t full_speed);
void udc_ep_kick(uint32_t slot, uint32_t buf);
// Sends one packet of min(*len, max packet size) bytes from buf on IN
// endpoint ep (0 or 1) and takes them off *len; false, with *len as it was,
// when the host sent no IN token in time.
bool udc_ep_send(uint32_t ep, uint32_t buf, volatile uint32_t* len);
void usb_isr();
void udc_dev_irq(uint32_t status);
void udc_out_ep_irq(uint32_t status);
void udc_in_ep_irq(uint32_t status);
uint32_t usb_vbus_present();
void usb_soft_disconnect_if_vbus();

// Operations that nothing calls.
void udc_setup_descs();
void udc_desc_init(uint32_t slot);
void udc_setup_buf_reset(uint32_t slot);
void udc_ep0_out_check();
void udc_std_request();
void usb_dev_start();
void udc_ep_table_init();
void udc_noop();
