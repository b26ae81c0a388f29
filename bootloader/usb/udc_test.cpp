#include "bootloader/usb/udc.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/usb/usb_desc.h"
#include "bootloader/usb/usb_testing.h"
#include "platform/hw.h"
#include "platform/mmu.h"

namespace {

using namespace usb_testing;
using sim::Udc;
using sim::UsbHost;
using sim::UsbSpeed;

constexpr uint64_t kSecondNs = 1000000000;

class UdcTest : public UsbTest {
protected:
    // Enumerates and ends the first run with a set command.
    void enumerate(UsbSpeed speed = UsbSpeed::high)
    {
        connect(speed);
        command(wire::set, USBDL_FLAG_DONE);
        ASSERT_TRUE(run_task());
        // Drops the start-up messages, so a test compares only the output it causes itself.
        console.take();
    }

    // Queues the request ahead of the command that ends the run, so it is served before the task
    // returns. The checks are EXPECT because gtest's ASSERT cannot be used in a function that
    // returns a value.
    std::vector<uint8_t> read_descriptor(uint8_t type, uint8_t index, uint16_t len)
    {
        size_t i = host.get_descriptor(type, index, len);
        command(wire::set, USBDL_FLAG_DONE);
        EXPECT_TRUE(run_task());
        EXPECT_EQ(host.result(i).outcome, UsbHost::Outcome::ok);
        return host.result(i).data;
    }
};

std::vector<uint8_t> bytes(const uint8_t* p, size_t n)
{
    return std::vector<uint8_t>(p, p + n);
}

// The controller writes every descriptor back: none shares a cache line
// with another, so cleaning the one the driver arms never writes back a
// stale copy of one the controller has just completed.
TEST_F(UdcTest, DescriptorsHaveCacheLinesOfTheirOwn)
{
    // Enough for this test, as the addresses are worked out here and no controller register is
    // involved.
    init_usb_dev();
    std::vector<uint32_t> starts(udc_ctx.desc, udc_ctx.desc + UDC_SLOTS);
    starts.push_back(udc_ctx.setup_desc);
    for (size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i] % CACHE_LINE, 0u) << i;
        // Compares line numbers and not addresses: two 16-byte descriptors can have different
        // addresses and still share a line.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(starts[i] / CACHE_LINE, starts[j] / CACHE_LINE) << i << " " << j;
    }
    for (uint32_t s = 0; s < UDC_SLOTS; ++s)
        EXPECT_EQ(udc_ctx.buf[s] % CACHE_LINE, 0u) << s;
}

TEST_F(UdcTest, EnumerationSetsPacketSizesBySpeedAndTheHostReadsTheMatchingSet)
{
    struct Case {
        UsbSpeed speed;
        uint32_t bulk;
        const uint8_t* config;
    } cases[] = {{UsbSpeed::high, 512, usb_config_desc_hs}, {UsbSpeed::full, 64, usb_config_desc_fs}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bulk);
        connect(c.speed);
        // Asks for 255 bytes, more than there are, so the reply is the whole 32-byte
        // configuration.
        size_t last = host.get_descriptor(2, 0, 255);
        command(wire::set, USBDL_FLAG_DONE);
        ASSERT_TRUE(run_task());
        EXPECT_EQ(host.result(last).data, bytes(c.config, 32));
        EXPECT_EQ(host.bulk_out_size(), c.bulk);
        EXPECT_EQ(host.bulk_in_size(), c.bulk);
        EXPECT_EQ(board.udc.read32(Udc::in_ep + Udc::ep_stride + Udc::ep_maxpkt), c.bulk);
        EXPECT_EQ(board.udc.read32(Udc::out_ep + Udc::ep_stride + Udc::ep_maxpkt), c.bulk);
        // Information registers go by slot: offset 4 is bulk IN and 12 is bulk OUT. The size sits
        // above bit 19, so 0x100000d1 >> 19 gives 512 and 0x020000d1 gives 64.
        EXPECT_EQ(board.udc.read32(Udc::ep_info + 4) >> 19, c.bulk);
        EXPECT_EQ(board.udc.read32(Udc::ep_info + 12) >> 19, c.bulk);
        // The two endpoint 0 registers, offsets 0 and 8, keep their table values at both speeds.
        EXPECT_EQ(board.udc.read32(Udc::ep_info + 0), 0x02000090u);
        EXPECT_EQ(board.udc.read32(Udc::ep_info + 8), 0x02000080u);
        EXPECT_EQ(udc_ctx.speed, uint32_t(c.speed));
        // Leaves the bus, so the next speed starts with a connection of its own.
        host.detach();
        usb_soft_disconnect_if_vbus();
    }
}

TEST_F(UdcTest, DescriptorsAsTheHostReadsThem)
{
    enumerate();
    const std::vector<uint8_t> device = {0x12, 0x01, 0x00, 0x02, 0, 0, 0, 0x40, uint8_t(USB_VENDOR_ID),
                                         uint8_t(USB_VENDOR_ID >> 8), 0x01, 0x00, 0, 0, 1, 2, 3, 1};
    const std::vector<uint8_t> config_head = {0x09, 0x02, 0x20, 0x00, 1, 1, 0, 0xc0, 0x64};
    const std::vector<uint8_t> qualifier = {0x0a, 0x06, 0x00, 0x02, 0, 0, 0, 0x40, 1, 0};
    // A string descriptor is its length, type 3 and two bytes a character: four letters give a
    // length of 2 + 2 * 4 = 10. The zero high byte holds for ASCII only.
    auto utf16 = [](const std::string& s) {
        std::vector<uint8_t> v = {uint8_t(2 + 2 * s.size()), 3};
        for (char ch : s) {
            v.push_back(uint8_t(ch));
            v.push_back(0);
        }
        return v;
    };
    // An empty want stands for an empty answer and not for a failed request, since read_descriptor
    // also expects the outcome ok.
    struct Case {
        uint8_t type, index;
        uint16_t len;
        std::vector<uint8_t> want;
        const char* message;
    } cases[] = {
        {1, 0, 64, device, ""},
        {1, 0, 8, std::vector<uint8_t>(device.begin(), device.begin() + 8), ""},
        {2, 0, 9, config_head, ""},
        {2, 0, 0x400, bytes(usb_config_desc_hs, 32), ""},
        {3, 0, 255, {0x04, 0x03, 0x09, 0x04}, ""},
        {3, 1, 255, utf16("KOVA"), ""},
        {3, 2, 255, utf16("Vantris USB generic class"), ""},
        {3, 3, 255, utf16("123456789ABC"), ""},
        {3, 4, 255, {}, "Unknown string index\r\n"},
        {6, 0, 255, qualifier, ""},
        {7, 0, 255, {}, "get other speed configuration\r\n"},
        {4, 0, 255, {}, ""},
        {5, 0, 255, {}, ""},
    };
    for (const Case& c : cases) {
        // The casts make the uint8_t fields print as numbers and not as characters.
        SCOPED_TRACE(testing::Message() << int(c.type) << "/" << int(c.index) << "/" << c.len);
        EXPECT_EQ(read_descriptor(c.type, c.index, c.len), c.want);
        // The handler prints while the task starts, so only the lines are fixed.
        std::string out = console.take();
        // An empty message is found at position 0 and erases nothing, so the same check shows that
        // the request printed nothing.
        size_t at = out.find(c.message);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(out.erase(at, std::string(c.message).size()), "entering usb_task\r\n");
    }
}

TEST_F(UdcTest, RequestsBesidesGetDescriptorLeaveEndpointZeroServing)
{
    enumerate();
    // Request 11 is the standard SET_INTERFACE. It succeeds and leaves no unknown-request line,
    // unlike request 7 below.
    size_t iface = host.control({0x01, 11, 0, 0, 0});
    size_t vendor = host.control({0x40, 0x01, 0, 0, 0}, 5000000);
    size_t vendor_in = host.control({0xc0, 0x02, 0, 0, 4}, 5000000);
    size_t standard = host.control({0x00, 7, 0, 0, 0}, 5000000);
    // Queued after three requests that get no answer: it succeeds only if the SETUP descriptor was
    // made ready again after each of them.
    size_t device = host.get_descriptor(1, 0, 18);
    command(wire::set, USBDL_FLAG_DONE);
    ASSERT_TRUE(run_task());
    EXPECT_EQ(host.result(iface).outcome, UsbHost::Outcome::ok);
    EXPECT_EQ(host.result(vendor).outcome, UsbHost::Outcome::timeout);
    EXPECT_EQ(host.result(vendor_in).outcome, UsbHost::Outcome::timeout);
    EXPECT_EQ(host.result(standard).outcome, UsbHost::Outcome::timeout);
    EXPECT_EQ(host.result(device).data, bytes(usb_device_desc, 18));
    EXPECT_EQ(console.take(), "entering usb_task\r\nunknown request= 00000007\r\n");
}

// Sets up the controller and the line without usb_dev_start, which is what would set usb_active.
// The handler must then write no register and leave the cause pending.
TEST_F(UdcTest, HandlerIsSilentUntilTheDownloadIsActive)
{
    init_usb_dev();
    init_usb_hardware();
    vic_set_type(VIC_IRQ_USB, 4);
    vic_enable(VIC_IRQ_USB);
    // Counted after the set-up, so a later difference can only come from the interrupt.
    size_t writes = board.udc.writes().size();
    board.udc.raise_device_interrupt(Udc::kIntEnumDone);
    usb_isr();
    EXPECT_EQ(board.udc.writes().size(), writes);
    EXPECT_EQ(board.udc.read32(Udc::dev_int), Udc::kIntEnumDone);
}

TEST_F(UdcTest, FaultsTheHandlerReportsWithoutRetrying)
{
    enumerate();
    // From here the handler runs only where the test calls it.
    irq_disable();
    struct Case {
        uint32_t dev_bits;
        bool in;
        unsigned ep;
        uint32_t status;
        const char* out;
    } cases[] = {
        {0x0c, true, 0, 0, "serviced_int= \r\n"},
        {0x48, true, 0, 0, "serviced_int= 00000040\r\n"},
        {0, true, 1, Udc::kStsBna | Udc::kStsHostError, "BNA\r\nHE\r\n"},
        {0, true, 0, 0x2000000, "ep(in) int status=02000000\r\n"},
        {0, true, 0, Udc::kStsBna, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        if (c.dev_bits)
            board.udc.raise_device_interrupt(c.dev_bits);
        else
            board.udc.raise_endpoint_status(c.in, c.ep, c.status);
        usb_isr();
        EXPECT_EQ(console.take(), c.out);
        // Whatever was printed, nothing may stay pending, or the level-triggered line would enter
        // the handler again without end.
        EXPECT_EQ(board.udc.read32(Udc::dev_int), 0u);
        EXPECT_EQ(board.udc.read32(Udc::ep_int), 0u);
        EXPECT_EQ(board.udc.read32(c.in ? Udc::in_ep + Udc::ep_stride * c.ep + Udc::ep_status
                                        : Udc::out_ep + Udc::ep_stride * c.ep + Udc::ep_status),
                  0u);
    }
}

TEST_F(UdcTest, AnOutAndAnInEventTogetherServeOnlyTheOutEndpoint)
{
    enumerate();
    irq_disable();
    board.udc.raise_endpoint_status(true, 1, Udc::kStsInToken);
    // A status of 0 gives the OUT endpoint an event with no cause to serve, enough to take the
    // handler's OUT branch.
    board.udc.raise_endpoint_status(false, 0, 0);
    usb_isr();
    // Bit 1 is the bulk IN event, still pending after the first call; the second call serves it.
    EXPECT_EQ(board.udc.read32(Udc::ep_int), 0x2u);
    usb_isr();
    EXPECT_EQ(board.udc.read32(Udc::ep_int), 0u);
}

TEST_F(UdcTest, SendTakesOnePacketOfTheEndpointsSize)
{
    enumerate();
    uint32_t buf = 0xc0200000;
    std::vector<uint8_t> data = pattern(1000);
    std::copy(data.begin(), data.end(), board.dram.bytes(buf, data.size()));
    // Both reads are queued before the sends, because udc_ep_send waits for the host's token and
    // gives up without one.
    size_t first = host.bulk_in(512);
    size_t empty = host.bulk_in(512);
    volatile uint32_t len = 1000;
    udc_ep_send(1, buf, &len);
    // 1000 less one packet of 512.
    EXPECT_EQ(len, 488u);
    EXPECT_EQ(host.result(first).data, std::vector<uint8_t>(data.begin(), data.begin() + 512));
    // A length of 0 still takes a turn on the bus: the host's second read ends well with no data.
    len = 0;
    udc_ep_send(1, buf, &len);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(host.result(empty).outcome, UsbHost::Outcome::ok);
    EXPECT_TRUE(host.result(empty).data.empty());
}

// A host that sends no IN token, and a transmit-complete bit that does not
// clear, hold neither the sender nor the handler; the sender waits for the
// host for two seconds.
TEST_F(UdcTest, WaitsOnTheHostAndTheControllerAreBounded)
{
    enumerate();
    uint32_t buf = 0xc0200000;
    std::vector<uint8_t> data = pattern(100);
    std::copy(data.begin(), data.end(), board.dram.bytes(buf, data.size()));
    volatile uint32_t len = 100;
    bool sent = true;
    const uint64_t start = board.now();
    ASSERT_FALSE(run_guarded([&] { sent = udc_ep_send(1, buf, &len); }, 5 * kSecondNs));
    EXPECT_FALSE(sent);
    EXPECT_GE(board.now() - start, 2 * kSecondNs);
    EXPECT_LT(board.now() - start, 3 * kSecondNs);
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(console.take(), "IN token timeout\r\n");
    EXPECT_TRUE(board.udc.read32(Udc::in_ep + Udc::ep_stride + Udc::ep_ctrl) & Udc::kCtrlNak);
    // A host that reads again gets the packet.
    size_t got = host.bulk_in(512);
    EXPECT_TRUE(udc_ep_send(1, buf, &len));
    EXPECT_EQ(host.result(got).data, data);
    cpu_spin(1);  // its completion interrupt

    irq_disable();
    board.udc.stick_endpoint_status(true, 0, Udc::kStsTxDone);
    board.udc.raise_endpoint_status(true, 0, Udc::kStsTxDone);
    EXPECT_FALSE(run_guarded([] { usb_isr(); }));
    EXPECT_EQ(board.udc.read32(Udc::ep_int), 0u);
}

}  // namespace
