/*
 * Drives the device controller model from both ends: register accesses play the firmware, while
 * setup, in and out calls play the host and return the handshake to compare. Descriptors and
 * buffers lie in board DRAM, where put and get let a test prepare them and see what the model
 * stored. Tests of bulk OUT call configure first and then arm the descriptor at kDesc themselves;
 * the others bring the connection up only as far as they need.
 */
#include "sim/udc.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sim/testing/board_fixture.h"

namespace {

using sim::Udc;
using Handshake = sim::Udc::Handshake;

constexpr uint32_t kDesc = 0xc0010000u;
constexpr uint32_t kSetupDesc = 0xc0010010u;
constexpr uint32_t kBuf = 0xc0020000u;
constexpr uint32_t kOut1 = Udc::out_ep + Udc::ep_stride;

class UdcModelTest : public sim::testing::ModelTest {
protected:
    Udc& udc = board.udc;

    void put(uint32_t addr, uint32_t v) { std::memcpy(board.dram.bytes(addr, 4), &v, 4); }
    uint32_t get(uint32_t addr)
    {
        uint32_t v;
        std::memcpy(&v, board.dram.bytes(addr, 4), 4);
        return v;
    }

    // Connected, reset at high speed, endpoint 1 OUT described for
    // configuration 1, and the host's SET_CONFIGURATION taken.
    void configure(uint8_t host_config = 1)
    {
        udc.set_vbus(true);
        udc.write32(Udc::dev_cfg, 0x68);
        udc.write32(Udc::dev_ctrl, Udc::kCtrlRxDma | Udc::kCtrlTxDma);
        udc.bus_reset(sim::UsbSpeed::high);
        udc.write32(Udc::dev_cfg, 0x68 | Udc::kCfgInfoDone);
        udc.write32(Udc::ep_info + 12, 0x100000c1u);
        udc.write32(kOut1 + Udc::ep_maxpkt, 512);
        udc.write32(kOut1 + Udc::ep_desc, kDesc);
        udc.write32(Udc::out_ep + Udc::ep_setup, kSetupDesc);
        const uint8_t set_config[8] = {0x00, 9, host_config, 0, 0, 0, 0, 0};
        ASSERT_EQ(udc.setup(set_config), Handshake::ack);
        std::vector<uint8_t> none;
        // SET_CONFIGURATION has no data stage, so its status stage is an IN on endpoint 0. The
        // model refuses it until kCtrlCsrDone is written.
        ASSERT_EQ(udc.in(0, &none), Handshake::nak);  // until the firmware says it is done
        // Both DMA bits are given again because the write covers the whole register.
        udc.write32(Udc::dev_ctrl, Udc::kCtrlRxDma | Udc::kCtrlTxDma | Udc::kCtrlCsrDone);
        ASSERT_EQ(udc.in(0, &none), Handshake::ack);
    }
};

TEST_F(UdcModelTest, AccessesTheControllerWouldNotTakeAreGuestErrors)
{
    struct Case {
        uint32_t offset;
        unsigned width;
        bool write;
        const char* error;
    } cases[] = {
        {Udc::dev_ctrl, 2, true, "2-byte write"},
        {Udc::dev_int, 1, false, "1-byte read"},
        {Udc::dev_status, 4, true, "read-only device status"},
        {0x040, 4, false, "unmodelled offset 0x040"},  // IN endpoint 2
        {0x010, 4, true, "unmodelled offset 0x010"},   // no setup pointer on IN
        {0x208, 4, true, "unmodelled offset 0x208"},   // no buffer size on OUT
        {0x230, 4, true, "unmodelled offset 0x230"},   // setup pointer of OUT 1
        {0x514, 4, false, "unmodelled offset 0x514"},
    };
    for (const Case& c : cases) {
        if (c.write)
            udc.write(c.offset, c.width, 1);
        else
            udc.read(c.offset, c.width);
        EXPECT_TRUE(board.errors.take(c.error)) << c.error;
    }
    // A refused write must leave no entry in the write log either.
    EXPECT_TRUE(udc.writes().empty());
}

TEST_F(UdcModelTest, ConnectsWithVbusAndSetUpUntilSoftDisconnected)
{
    EXPECT_FALSE(udc.connected());
    udc.set_vbus(true);
    // levels() shows the driven line itself, so this holds whatever is enabled or latched in the
    // interrupt controller.
    EXPECT_TRUE(board.vic.levels() & 1u);
    EXPECT_FALSE(udc.connected());
    udc.write32(Udc::dev_cfg, 0x68);
    EXPECT_TRUE(udc.connected());
    udc.write32(Udc::dev_ctrl, Udc::kCtrlSoftDisconnect);
    EXPECT_FALSE(udc.connected());
}

TEST_F(UdcModelTest, SetupWaitsForEndpointInformationAndItsDescriptor)
{
    udc.set_vbus(true);
    udc.write32(Udc::dev_cfg, 0x68);
    udc.write32(Udc::dev_ctrl, Udc::kCtrlRxDma);
    udc.write32(Udc::out_ep + Udc::ep_setup, kSetupDesc);
    put(kSetupDesc, 2u << 30);  // still holds the last one
    udc.bus_reset(sim::UsbSpeed::full);
    EXPECT_EQ(udc.read32(Udc::dev_int), Udc::kIntEnumDone);
    // The shift keeps every bit from 13 up, so this wants speed code 1, the value of
    // UsbSpeed::full, and zeros above it.
    EXPECT_EQ(udc.read32(Udc::dev_status) >> 13, 1u);
    const uint8_t get_device[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    EXPECT_EQ(udc.setup(get_device), Handshake::none);
    udc.write32(Udc::dev_cfg, 0x68 | Udc::kCfgInfoDone);
    // Acknowledged although the descriptor is still taken: the packet is held back, and no
    // endpoint interrupt shows until it can be stored.
    EXPECT_EQ(udc.setup(get_device), Handshake::ack);
    EXPECT_EQ(udc.read32(Udc::ep_int), 0u);
    put(kSetupDesc, 0);
    // With the descriptor free, this advance stores the held packet without any time passing.
    udc.advance_to(board.now());
    // Bit 16 is OUT endpoint 0; OUT endpoint 1 shows as bit 17, 0x20000, in the bulk test below.
    EXPECT_EQ(udc.read32(Udc::ep_int), 0x10000u);
    EXPECT_EQ(udc.read32(Udc::out_ep + Udc::ep_status) & Udc::kStsOutMask, Udc::kStsSetup);
    // The eight setup bytes are stored as two little-endian words: 80 06 00 01 reads as
    // 0x01000680, and 00 00 12 00 as 0x00120000.
    EXPECT_EQ(get(kSetupDesc + 8), 0x01000680u);
    EXPECT_EQ(get(kSetupDesc + 12), 0x00120000u);
}

TEST_F(UdcModelTest, OutPacketOnABusyDescriptorIsRefusedUntilRearmed)
{
    configure();
    put(kDesc, 0x88000000u);  // idle: DMA done, nothing armed
    put(kDesc + 8, kBuf);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    // Refusing a packet for want of a free descriptor has two side effects checked next: the
    // endpoint reports kStsBna, and receive DMA is switched off.
    EXPECT_EQ(udc.out(1, data, 5), Handshake::nak);
    EXPECT_EQ(udc.read32(kOut1 + Udc::ep_status), Udc::kStsBna);
    EXPECT_EQ(udc.read32(Udc::dev_ctrl) & Udc::kCtrlRxDma, 0u);
    put(kDesc, 0x08000000u);
    EXPECT_EQ(udc.out(1, data, 5), Handshake::nak);  // receive DMA still stopped
    // Reads the register first so that turning receive DMA on again keeps the other control bits.
    udc.write32(Udc::dev_ctrl, udc.read32(Udc::dev_ctrl) | Udc::kCtrlRxDma);
    EXPECT_EQ(udc.out(1, data, 5), Handshake::ack);
    // The armed word 0x08000000 gains its top bit for done and the byte count 5 in its low bits.
    EXPECT_EQ(get(kDesc), 0x88000005u);
    EXPECT_EQ(std::memcmp(board.dram.bytes(kBuf, 5), data, 5), 0);
    EXPECT_EQ(udc.read32(Udc::ep_int), 0x20000u);
    udc.write32(kOut1 + Udc::ep_ctrl, Udc::kCtrlSetNak);
    EXPECT_EQ(udc.out(1, data, 5), Handshake::nak);

    std::vector<uint8_t> big(513);
    udc.write32(kOut1 + Udc::ep_ctrl, Udc::kCtrlClearNak);
    put(kDesc, 0x08000000u);
    // 513 bytes is one more than the 512 set in configure. With NAK cleared and the descriptor
    // armed again, the packet gets no handshake at all and an error is recorded.
    EXPECT_EQ(udc.out(1, big.data(), big.size()), Handshake::none);
    EXPECT_TRUE(board.errors.take("above the endpoint's max packet size"));
}

// A configuration that the device does not offer leaves its endpoints
// silent: the host's choice, not a fault of the firmware.
TEST_F(UdcModelTest, EndpointsOfAnotherConfigurationStaySilent)
{
    configure(16);
    put(kDesc, 0x08000000u);
    put(kDesc + 8, kBuf);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(udc.out(1, data, 5), Handshake::none);
    // The descriptor was armed, so its unchanged word shows that the packet never reached it.
    EXPECT_EQ(get(kDesc), 0x08000000u);
}

}  // namespace
