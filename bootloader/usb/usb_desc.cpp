/*
 * Answers the host's GET_DESCRIPTOR requests from constant tables. An index into usb_desc_table is
 * also the number of a slot in the DMA reply storage, so table, slots and the switch in
 * udc_get_descriptor must keep the same order. That function copies the chosen descriptor to its
 * slot and queues a control-IN entry, which usbdl_ep0_send_step later sends one packet per call.
 */
#include "bootloader/usb/usb_desc.h"

#include <cstring>

#include "platform/hw.h"

namespace {

constexpr uint8_t kTypeDevice = 1;
constexpr uint8_t kTypeConfig = 2;
constexpr uint8_t kTypeString = 3;
constexpr uint8_t kTypeQualifier = 6;
constexpr uint8_t kTypeOtherSpeed = 7;

constexpr uint8_t lo(uint16_t v) { return uint8_t(v); }
constexpr uint8_t hi(uint16_t v) { return uint8_t(v >> 8); }

// A string descriptor of an ASCII text: UTF-16LE, no terminator.
template <unsigned N>
struct usb_string {
    // N counts the text's terminator, whose two bytes make room for the header: "KOVA" has N = 5
    // and gives 10 bytes, 2 of header and 4 characters of 2 bytes.
    uint8_t bytes[2 * N] = {};
    constexpr explicit usb_string(const char (&text)[N])
    {
        bytes[0] = uint8_t(2 * N);
        bytes[1] = kTypeString;
        // Writes the low bytes alone; the high bytes stay zero from the initializer, which is
        // right for ASCII.
        for (unsigned i = 0; i + 1 < N; ++i)
            bytes[2 + 2 * i] = uint8_t(text[i]);
    }
};

constexpr uint8_t kString0[] = {0x04, kTypeString, 0x09, 0x04};
constexpr usb_string kManufacturer("KOVA");
constexpr usb_string kProduct("Vantris USB generic class");
constexpr usb_string kSerial("123456789ABC");
static_assert(sizeof kProduct.bytes == 0x34 && sizeof kSerial.bytes == 0x1a);
static_assert(sizeof kProduct.bytes <= 64, "the longest descriptor fits a reply slot");

// The total length 0x20 is 9 + 9 + 7 + 7, so adding an entry means changing it and
// USB_CONFIG_DESC_LEN too.
#define USB_CONFIG_DESC(bulk)                                                       \
    {                                                                               \
        0x09, 0x02, 0x20, 0x00, 1, 1, 0, 0xc0, 0x64,                                \
        0x09, 0x04, 0, 0, 2, 0xff, 0xff, 0x00, 0,                                   \
        0x07, 0x05, 0x01, 0x02, lo(bulk), hi(bulk), 0,                              \
        0x07, 0x05, 0x81, 0x02, lo(bulk), hi(bulk), 0,                              \
    }

// The copy into a slot has no length check of its own; the assert on the longest string guards
// this size.
constexpr uint32_t kReplySlot = 64;

// Each descriptor goes out of its own place in DMA storage, so that replies
// still queued never share bytes.
dram_static<uint8_t[8][kReplySlot], 4> g_replies;

}  // namespace

const uint8_t usb_device_desc[USB_DEVICE_DESC_LEN] = {
    0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, lo(USB_VENDOR_ID), hi(USB_VENDOR_ID),
    lo(USB_PRODUCT_ID), hi(USB_PRODUCT_ID), 0x00, 0x00, 1, 2, 3, 1,
};
const uint8_t usb_config_desc_hs[USB_CONFIG_DESC_LEN] = USB_CONFIG_DESC(UDC_BULK_MAXPKT_HS);
const uint8_t usb_config_desc_fs[USB_CONFIG_DESC_LEN] = USB_CONFIG_DESC(UDC_BULK_MAXPKT_FS);
const uint8_t usb_qualifier_desc[USB_QUALIFIER_DESC_LEN] = {0x0a, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 1, 0};

const uint8_t* const usb_desc_table[8] = {
    usb_device_desc, usb_config_desc_hs, usb_config_desc_fs, usb_qualifier_desc,
    kString0,        kManufacturer.bytes, kProduct.bytes,    kSerial.bytes,
};

void udc_get_descriptor()
{
    // The high byte is the type and the low byte the index: 0x0302 is string 2, which lands in
    // slot 4 + 2 = 6, the product text.
    uint8_t type = uint8_t(udc_ctx.setup.value >> 8);
    uint8_t index = uint8_t(udc_ctx.setup.value);
    int slot = -1;
    uint32_t len = 0;
    switch (type) {
    case kTypeDevice:
        slot = 0;
        len = USB_DEVICE_DESC_LEN;
        break;
    case kTypeConfig:
        slot = udc_ctx.speed == UDC_SPEED_HIGH ? 1 : 2;
        len = USB_CONFIG_DESC_LEN;
        break;
    case kTypeString:
        if (index < USB_STRING_DESCS) {
            slot = 4 + index;
            len = usb_desc_table[slot][0];
        } else {
            usb_msg("Unknown string index");
        }
        break;
    case kTypeQualifier:
        slot = 3;
        len = USB_QUALIFIER_DESC_LEN;
        break;
    case kTypeOtherSpeed: usb_msg("get other speed configuration"); break;
    default: break;
    }
    // A request without a match keeps slot at -1 and still queues a reply, of length 0 and with no
    // buffer.
    uint32_t buf = 0;
    if (slot >= 0) {
        std::memcpy((*g_replies)[slot], usb_desc_table[slot], len);
        buf = g_replies.phys() + kReplySlot * uint32_t(slot);
    }
    // A host that asks for 9 bytes of the 32-byte configuration gets its first 9.
    if (udc_ctx.setup.length < len)
        len = udc_ctx.setup.length;
    usb_req_push(USB_REQ_CTRL_IN, USB_EVENT_TX, buf, len, 0, 0);
}

void usbdl_ep0_send_step(volatile usb_req& entry)
{
    // A short packet ends the reply. A full one leaves the entry valid, so another call follows
    // it, with an empty packet if nothing is left.
    if (entry.len < UDC_EP0_MAXPKT)
        entry.valid = 0;
    rsp_index = rsp_index + 1;
    uint32_t before = entry.len;
    if (!udc_ep_send(0, entry.buf, &entry.len)) {
        // The host gave the request up; it starts over with a new SETUP.
        rsp_index = rsp_index - 1;
        entry.valid = 0;
        return;
    }
    // udc_ep_send lowers entry.len by what it took, and the difference moves the buffer to the
    // next packet.
    entry.buf = entry.buf + (before - entry.len);
    udc_ep_kick(UDC_SLOT_EP0_OUT, udc_ctx.buf[UDC_SLOT_EP0_OUT]);
}
