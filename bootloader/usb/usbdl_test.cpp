#include "bootloader/usb/usbdl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/usb/usb_testing.h"
#include "platform/handover.h"
#include "platform/util.h"
#include "sim/testing/wait.h"

namespace {

using namespace usb_testing;
using sim::UsbHost;
using sim::UsbSpeed;

// The lowest address a host may load to; the megabyte below belongs to the bootloader.
constexpr uint32_t kLoad = 0xc0100000u;
constexpr uint64_t kMs = 1000000;

class UsbdlTest : public UsbTest {
protected:
    // Set receive address, receive with crc, the data; gives the index of
    // the receive's response.
    size_t download(uint32_t addr, const std::vector<uint8_t>& data, uint32_t crc)
    {
        set_responses_.push_back(command(wire::set, USBDL_FLAG_RECV_ADDR, addr));
        return wire::queue_receive(host, data, crc);
    }

    // Indexes of the responses to the set commands, kept here because download() returns the
    // receive's index alone.
    std::vector<size_t> set_responses_;
};

// Repeats the line end_receive prints, letter for letter, so the two have to change together.
std::string summary(uint32_t len, uint32_t crc)
{
    char line[96];
    std::snprintf(line, sizeof line, "totoal rcv data length = %u bytes, crc32 = 0x%08x\r\n", len, crc);
    return line;
}

TEST_F(UsbdlTest, DownloadLandsInDramWithItsCrcSummary)
{
    struct Case {
        UsbSpeed speed;
        size_t len;
        bool zero_length_end;
    } cases[] = {
        {UsbSpeed::high, 1000, false},  // 512 + 488
        {UsbSpeed::high, 1024, true},   // two full packets and a zero-length one
        {UsbSpeed::full, 1000, false},  // fifteen of 64 and one of 40
        {UsbSpeed::high, 0, true},      // a zero-length packet alone
    };
    uint32_t total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        // The length is the seed, so the 1024-byte case overwrites the first 1000 bytes with other
        // data and the full-speed case cannot pass on what the first one left.
        std::vector<uint8_t> data = pattern(c.len, uint32_t(c.len));
        connect(c.speed);
        size_t rsp = download(kLoad, data, crc(data));
        ASSERT_TRUE(run_task());
        EXPECT_EQ(response(set_responses_.back()), kOk);
        EXPECT_EQ(response(rsp), kOk);
        EXPECT_EQ(dram(kLoad, c.len), data);
        EXPECT_EQ(usbdl_context.recv_len, c.len);
        total += uint32_t(c.len);
        // The context starts afresh with a connection: a total carried over would read 2024 after
        // the second case.
        EXPECT_EQ(usbdl_context.total, uint32_t(c.len));
        std::string out = console.take();
        EXPECT_NE(out.find(summary(uint32_t(c.len), crc(data))), std::string::npos) << out;
        // Checks both ways: the text has to appear for a zero-length end and has to be missing for
        // a short packet.
        EXPECT_EQ(out.find("rx_length is 0") != std::string::npos, c.zero_length_end) << out;
        EXPECT_EQ(rx_state, RX_STATE_CMD);
        host.detach();
        usb_soft_disconnect_if_vbus();
    }
}

TEST_F(UsbdlTest, CrcMismatchAnswersOneAndStillEndsTheTask)
{
    std::vector<uint8_t> data = pattern(700);
    connect();
    // One flipped bit in the announced CRC makes the receive fail although the data arrives
    // intact.
    size_t rsp = download(kLoad, data, crc(data) ^ 1);
    ASSERT_TRUE(run_task());
    EXPECT_EQ(response(rsp), (wire::Response{wire::kRspSignature, 1, 0, 0}));
    EXPECT_EQ(dram(kLoad, data.size()), data);
    // A failed receive still counts its bytes and leaves them in DRAM; the status in the response
    // is what tells the host.
    EXPECT_EQ(usbdl_context.total, 700u);
}

TEST_F(UsbdlTest, UploadSendsFullPacketsAShortOneAndTheFinalResponse)
{
    // At high speed 1024 bytes are two full packets of 512, and 700 are one of 512 and one of 188.
    for (size_t len : {size_t(1024), size_t(700)}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> data = pattern(len, uint32_t(len));
        uint32_t src = 0xc0400000u + uint32_t(len);
        std::copy(data.begin(), data.end(), board.dram.bytes(src, len));
        connect();
        // The get merely records the buffer and answers with length and CRC. The data follows the
        // send command, and a second response closes the upload.
        size_t get = command(wire::get, 0, USBDL_GET_MEMORY, src, uint32_t(len));
        host.bulk_out(wire::command(wire::send));
        size_t up = host.bulk_in(len);
        size_t fin = host.bulk_in(wire::kRspBytes);
        ASSERT_TRUE(run_task());
        EXPECT_EQ(response(get), (wire::Response{wire::kRspSignature, 0, uint32_t(len), crc(data)}));
        EXPECT_EQ(host.result(up).data, data);
        EXPECT_EQ(response(fin), kOk);
        EXPECT_EQ(usbdl_context.total, uint32_t(len));
        std::string out = console.take();
        EXPECT_NE(out.find("Start to send data " + std::to_string(len) + " bytes...\r\nSend completed!\r\n"),
                  std::string::npos)
            << out;
        host.detach();
        usb_soft_disconnect_if_vbus();
    }
}

TEST_F(UsbdlTest, EmptyGetAnswersTheLastCrcAndSendFinishesAtOnce)
{
    std::vector<uint8_t> data = pattern(64);
    std::copy(data.begin(), data.end(), board.dram.bytes(0xc0500000u, 64));
    connect();
    // No CRC has been computed yet, so this empty get answers 0. The next one computes a CRC over
    // 64 bytes, and the third, again empty, repeats it. Its address 0 is not refused because a
    // length of 0 skips the range check.
    size_t none = command(wire::get, 0, USBDL_GET_MEMORY, 0xc0500000u, 0);
    size_t some = command(wire::get, 0, USBDL_GET_MEMORY, 0xc0500000u, 64);
    size_t again = command(wire::get, 0, USBDL_GET_MEMORY, 0, 0);
    // The last get left a length of 0, so the first step of the upload already sends the final
    // response and sets done.
    host.bulk_out(wire::command(wire::send));
    size_t fin = host.bulk_in(wire::kRspBytes);
    ASSERT_TRUE(run_task());
    EXPECT_EQ(response(none), kOk);
    EXPECT_EQ(response(some).crc, crc(data));
    EXPECT_EQ(response(again), (wire::Response{wire::kRspSignature, 0, 0, crc(data)}));
    EXPECT_EQ(response(fin), kOk);
    EXPECT_NE(console.take().find("Start to send data 0 bytes...\r\nSend completed!\r\n"), std::string::npos);
}

// Words of DRAM and of the register window (a plain register of the clock
// controller here).
TEST_F(UsbdlTest, SetReadsAndWritesWords)
{
    put_word(0xc0300000u, 0xfeedf00du);
    board.rct.set_reg(0x100, 0xcafe0042u);
    connect();
    size_t read = command(wire::set, USBDL_FLAG_MEM, USBDL_MEM_READ, 0xc0300000u);
    size_t write = command(wire::set, USBDL_FLAG_MEM, USBDL_MEM_WRITE, 0xc0300004u, 0x12345678u);
    // Operation 3 is neither a read nor a write: it is answered as good with value 0, and the word
    // keeps its content.
    size_t other = command(wire::set, USBDL_FLAG_MEM, 3, 0xc0300000u, 1);
    // The register window shows the clock controller's register 0x100 at 0x70170100.
    size_t reg_read = command(wire::set, USBDL_FLAG_MEM, USBDL_MEM_READ, 0x70170100u);
    size_t reg_write = command(wire::set, USBDL_FLAG_MEM, USBDL_MEM_WRITE, 0x70170104u, 0x00c0ffeeu);
    // Memory commands do not end the task, so the script needs this one to make usb_task return.
    size_t end = command(wire::set, USBDL_FLAG_DONE);
    ASSERT_TRUE(run_task());
    EXPECT_EQ(response(read), (wire::Response{wire::kRspSignature, 0, 0xfeedf00du, 0}));
    EXPECT_EQ(response(write), kOk);
    EXPECT_EQ(word(0xc0300004u), 0x12345678u);
    EXPECT_EQ(response(other), kOk);
    EXPECT_EQ(word(0xc0300000u), 0xfeedf00du);
    EXPECT_EQ(response(reg_read), (wire::Response{wire::kRspSignature, 0, 0xcafe0042u, 0}));
    EXPECT_EQ(response(reg_write), kOk);
    EXPECT_EQ(board.rct.reg(0x104), 0x00c0ffeeu);
    EXPECT_EQ(response(end), kOk);
}

// The host-driven loop as the front end runs it: transactions until the
// host sets the stop flag, then the start the host asked for.
TEST_F(UsbdlTest, HostLoadsAnImageAndItsStartBecomesTheHandOver)
{
    std::vector<uint8_t> image = pattern(3000);
    connect();
    size_t loaded = wire::queue_download(host, kLoad, image);
    // The start lies 0x40 past the load address, which shows that the hand-over uses the address
    // the host named and not the one it loaded to.
    size_t start = wire::queue_finish(host, true, kLoad + 0x40);
    int runs = 0;
    // Once the stop flag is set, the second half of the condition is skipped, so runs is the
    // number of runs: one ended by the image's receive, one by the finishing command. The limit of
    // 4 ends the loop if the flag never comes.
    while (!(usbdl_context.flags & USBDL_FLAG_STOP) && runs++ < 4)
        ASSERT_TRUE(run_task());
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(response(loaded), kOk);
    EXPECT_EQ(response(start), kOk);
    EXPECT_EQ(dram(kLoad, image.size()), image);
    ASSERT_TRUE(usbdl_context.flags & USBDL_FLAG_EXEC);
    // The hand-over does not come back in the simulation; run_to_end turns it into a result with
    // its reason and entry address.
    sim::RunEnd end = sim::testing::run_to_end([] { call_loaded_image(usbdl_context.exec_addr); });
    EXPECT_EQ(end.reason, sim::EndReason::handover);
    EXPECT_EQ(end.entry, kLoad + 0x40);
    EXPECT_EQ(usbdl_context.total, 3000u);
}

TEST_F(UsbdlTest, ProbeFirmwareAndUnknownGets)
{
    connect();
    size_t probe = command(wire::probe);
    // Type 12 falls in the firmware range of 10 to 16 and fails. Type 5 below is unknown, which
    // prints a message but is answered as good with length 0.
    size_t firmware = command(wire::get, 0, 12, kLoad, 64);
    // The stop flag alone does not end usb_task: it is stored for the caller, and the set after it
    // is still served.
    size_t unknown = command(wire::get, USBDL_FLAG_STOP, 5, kLoad, 64);
    size_t end = command(wire::set, USBDL_FLAG_DONE);
    ASSERT_TRUE(run_task());
    EXPECT_EQ(response(probe), (wire::Response{wire::kRspSignature, 2, 0, 0}));
    EXPECT_EQ(response(firmware), (wire::Response{wire::kRspSignature, 1, 0, 0}));
    EXPECT_EQ(response(unknown), kOk);
    EXPECT_EQ(response(end), kOk);
    std::string out = console.take();
    EXPECT_NE(out.find("Get firmware failed with CONFIG_NAND_NONE.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Unknown Get CMD=00000005\r\n"), std::string::npos) << out;
}

TEST_F(UsbdlTest, BadPacketsGetNoResponseAndTheNextPacketIsACommand)
{
    connect();
    std::vector<uint8_t> bad = wire::command(wire::probe);
    // The signature's lowest byte comes first in the packet: 0x44 becomes 0xbb, which gives the
    // 55434dbb on the console.
    bad[0] ^= 0xff;
    host.bulk_out(bad);
    // Bad packets are never answered, so the host needs a limit of 2 ms here; without one it would
    // wait on and never send the closing set.
    size_t none = host.bulk_in(wire::kRspBytes, 2000000);
    size_t unknown = command(7, 0, 0, 0, 0, 2000000);
    size_t end = command(wire::set, USBDL_FLAG_DONE);
    ASSERT_TRUE(run_task());
    EXPECT_EQ(host.result(none).outcome, UsbHost::Outcome::timeout);
    EXPECT_EQ(host.result(unknown).outcome, UsbHost::Outcome::timeout);
    EXPECT_EQ(response(end), kOk);
    std::string out = console.take();
    EXPECT_NE(out.find("Wrong signature55434dbb\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Unknown command00000007\r\n"), std::string::npos) << out;
}

TEST_F(UsbdlTest, RingWrapsAcrossManyTransactions)
{
    connect();
    std::vector<size_t> probes;
    // A probe does not set done, so all 25 are served in a single run and the set after them ends
    // it.
    for (int i = 0; i < 25; ++i)
        probes.push_back(command(wire::probe));
    size_t end = command(wire::set, USBDL_FLAG_DONE);
    ASSERT_TRUE(run_task());
    for (size_t p : probes)
        EXPECT_EQ(response(p).status, 2u);
    EXPECT_EQ(response(end), kOk);
}

TEST_F(UsbdlTest, SpinnerTurnsEveryHundredPacketsAcrossDownloads)
{
    // At full speed this makes 150 packets of 64 bytes and one of 10; the short one does not turn
    // the spinner.
    std::vector<uint8_t> data = pattern(64 * 150 + 10);
    connect(UsbSpeed::full);
    wire::queue_download(host, kLoad, data);
    ASSERT_TRUE(run_task());
    std::string out = console.take();
    EXPECT_NE(out.find("\b\\"), std::string::npos);
    EXPECT_EQ(usbdl_spin_count, 150u);
    wire::queue_download(host, kLoad, data);
    ASSERT_TRUE(run_task());
    out = console.take();
    // The count goes on from 150 to 300 and passes 200 on the way, so one more sign appears. The
    // third would come with the next full packet.
    EXPECT_NE(out.find("\b|"), std::string::npos);
    EXPECT_EQ(out.find("\b/"), std::string::npos);
    EXPECT_EQ(usbdl_spin_count, 300u);
    EXPECT_EQ(usbdl_spin_index, 2u);
}

// The host may not reach memory outside DRAM and the register window, write
// over the bootloader's own megabyte, or make an unaligned word access.
TEST_F(UsbdlTest, WordAccessesOutsideTheirAreaAreRefused)
{
    put_word(0xc0000100u, 0xa5a5a5a5u);
    struct Case {
        uint32_t op, addr;
    } cases[] = {
        {USBDL_MEM_WRITE, 0xc0000100u}, {USBDL_MEM_WRITE, 0xc00ffffcu}, {USBDL_MEM_WRITE, 0x60006406u},
        {USBDL_MEM_WRITE, 0xc0100002u}, {USBDL_MEM_WRITE, 0xc8000000u}, {USBDL_MEM_WRITE, 0x5ffffffcu},
        {USBDL_MEM_READ, 0x70170101u},  {USBDL_MEM_READ, 0xc7fffffeu},  {USBDL_MEM_READ, 0xfffffffcu},
        {USBDL_MEM_READ, 0x80000000u},
    };
    connect();
    std::vector<size_t> rsp;
    for (const Case& c : cases)
        rsp.push_back(command(wire::set, USBDL_FLAG_MEM, c.op, c.addr, 0x11111111u));
    size_t end = command(wire::set, USBDL_FLAG_DONE);
    ASSERT_TRUE(run_task());
    for (size_t i = 0; i < rsp.size(); ++i) {
        SCOPED_TRACE(cases[i].addr);
        EXPECT_EQ(response(rsp[i]), (wire::Response{wire::kRspSignature, 1, 0, 0}));
    }
    EXPECT_EQ(response(end), kOk);
    EXPECT_EQ(word(0xc0000100u), 0xa5a5a5a5u);
    EXPECT_EQ(word(0xc0100000u), 0u);
    EXPECT_NE(console.take().find("Refused address 0xc0000100\r\n"), std::string::npos);
}

TEST_F(UsbdlTest, ReceiveOutsideTheDownloadAreaIsReadAndDropped)
{
    std::vector<uint8_t> data = pattern(2000);
    struct Case {
        uint32_t addr;
        uint32_t kept;
    } cases[] = {
        {0xc0000000u, 0},      // over the running bootloader
        {0xc00ff000u, 0},      // starts below the download area
        {0, 0},                // no receive address named
        {0xc7fffc00u, 1024},   // runs off the end of DRAM after two packets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        std::vector<uint8_t> before = c.addr >= 0xc0000000u ? dram(c.addr & ~0xfffu, 0x1000) : std::vector<uint8_t>();
        connect();
        size_t rsp = c.addr == 0 ? wire::queue_receive(host, data, crc(data)) : download(c.addr, data, crc(data));
        size_t end = command(wire::probe);
        host.bulk_out(wire::command(wire::set, USBDL_FLAG_DONE));
        host.bulk_in(wire::kRspBytes);
        ASSERT_TRUE(run_task());
        EXPECT_EQ(response(rsp), (wire::Response{wire::kRspSignature, 1, 0, 0}));
        EXPECT_EQ(usbdl_context.recv_len, c.kept);
        if (c.kept) {
            EXPECT_EQ(dram(c.addr, c.kept), std::vector<uint8_t>(data.begin(), data.begin() + c.kept));
        } else if (!before.empty()) {
            EXPECT_EQ(dram(c.addr & ~0xfffu, 0x1000), before);
        }
        ASSERT_TRUE(run_task());
        EXPECT_EQ(response(end).status, 2u);
        char refused[40];
        std::snprintf(refused, sizeof refused, "Refused address 0x%08x\r\n", c.addr + c.kept);
        std::string said = console.take();
        EXPECT_NE(said.find(refused), std::string::npos) << said;
        host.detach();
        usb_soft_disconnect_if_vbus();
    }
}

TEST_F(UsbdlTest, GetOutsideDramIsRefused)
{
    connect();
    size_t outside = command(wire::get, 0, USBDL_GET_MEMORY, 0x60006000u, 16);
    // Starts inside DRAM, but 0xc7fffff0 + 32 is 0xc8000010, 16 bytes past the end: the whole
    // range has to fit.
    size_t past_end = command(wire::get, 0, USBDL_GET_MEMORY, 0xc7fffff0u, 32);
    host.bulk_out(wire::command(wire::send));
    // Both gets were refused and left a length of 0, so the send has no data phase and goes
    // straight to its response.
    size_t fin = host.bulk_in(wire::kRspBytes);
    ASSERT_TRUE(run_task());
    EXPECT_EQ(response(outside), (wire::Response{wire::kRspSignature, 1, 0, 0}));
    EXPECT_EQ(response(past_end), (wire::Response{wire::kRspSignature, 1, 0, 0}));
    EXPECT_EQ(response(fin), kOk);
}

// A host that reads a response late, as a loaded host does, is served.
TEST_F(UsbdlTest, HostThatReadsLateIsServed)
{
    connect();
    host.bulk_out(wire::command(wire::probe));
    host.pause(300 * kMs);
    size_t probe = host.bulk_in(wire::kRspBytes);
    size_t end = command(wire::set, USBDL_FLAG_DONE);
    ASSERT_TRUE(run_task());
    EXPECT_EQ(response(probe).status, USBDL_RSP_PROBE);
    EXPECT_EQ(response(end), kOk);
    EXPECT_EQ(console.take().find("IN token timeout"), std::string::npos);
}

// A host that stops reading costs the task only the transaction it left.
TEST_F(UsbdlTest, HostThatStopsReadingLeavesTheTaskServing)
{
    std::vector<uint8_t> data = pattern(4096);
    std::copy(data.begin(), data.end(), board.dram.bytes(kLoad, data.size()));
    connect();
    host.bulk_out(wire::command(wire::probe));  // its response is never read
    host.pause(2500 * kMs);
    command(wire::get, 0, USBDL_GET_MEMORY, kLoad, 4096);
    host.bulk_out(wire::command(wire::send));
    size_t part = host.bulk_in(1024);  // and the rest of the upload neither
    host.pause(2500 * kMs);
    size_t probe = command(wire::probe);
    size_t end = command(wire::set, USBDL_FLAG_DONE);
    ASSERT_TRUE(run_task(10000 * kMs));
    EXPECT_EQ(host.result(part).data, std::vector<uint8_t>(data.begin(), data.begin() + 1024));
    EXPECT_EQ(response(probe).status, USBDL_RSP_PROBE);
    EXPECT_EQ(response(end), kOk);
    std::string out = console.take();
    EXPECT_NE(out.find("IN token timeout\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Send completed!"), std::string::npos) << out;
}

// A packet too short for the signature and the command code is not a
// command: the one before it, still in the buffer, does not run again.
TEST_F(UsbdlTest, PacketShorterThanACommandIsNotOne)
{
    const std::vector<uint8_t> probe = wire::command(wire::probe);
    connect();
    console.take();
    size_t first = command(wire::probe);
    std::vector<size_t> refused;
    for (size_t len : {0, 4, 7}) {
        host.bulk_out(std::vector<uint8_t>(probe.begin(), probe.begin() + long(len)));
        refused.push_back(host.bulk_in(wire::kRspBytes, 10 * kMs));
    }
    host.bulk_out(std::vector<uint8_t>(probe.begin(), probe.begin() + 8));
    size_t shortest = host.bulk_in(wire::kRspBytes);
    size_t end = command(wire::set, USBDL_FLAG_DONE);
    ASSERT_TRUE(run_task());
    EXPECT_EQ(response(first).status, USBDL_RSP_PROBE);
    for (size_t i : refused)
        EXPECT_EQ(host.result(i).outcome, UsbHost::Outcome::timeout);
    EXPECT_EQ(response(shortest).status, USBDL_RSP_PROBE);
    EXPECT_EQ(response(end), kOk);
    EXPECT_EQ(console.take(),
              "entering usb_task\r\nrx_length is 0\r\nCommand too short\r\nCommand too short00000004\r\n"
              "Command too short00000007\r\n");
}

// A host that leaves in the middle of a transfer, by a pulled cable or a bus
// reset, is followed by a new one that finds the task waiting for commands.
TEST_F(UsbdlTest, NewHostAfterADisconnectOrBusResetFindsTheTaskWaiting)
{
    std::vector<uint8_t> data = pattern(4096);
    std::copy(data.begin(), data.end(), board.dram.bytes(0xc0400000u, data.size()));
    struct Case {
        const char* what;
        bool upload;  // else a receive
        bool replug;  // else a bus reset alone
    } cases[] = {
        {"upload, cable pulled", true, true},
        {"receive, cable pulled", false, true},
        {"receive, bus reset", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connect();
        if (c.upload) {
            command(wire::get, 0, USBDL_GET_MEMORY, 0xc0400000u, 4096);
            host.bulk_out(wire::command(wire::send));
            host.bulk_in(1024);
        } else {
            command(wire::set, USBDL_FLAG_RECV_ADDR, kLoad);
            host.bulk_out(wire::command(wire::recv, crc(data)));
            // No short packet follows, so the receive is still in its data state when the host
            // leaves.
            host.bulk_out(std::vector<uint8_t>(data.begin(), data.begin() + 1536));  // three full packets
        }
        if (c.replug)
            host.replug(50 * kMs);
        // Needed in all cases: after the replug or the bus reset the host has to enumerate again
        // before its commands get through.
        host.enumerate();
        size_t probe = command(wire::probe);
        size_t end = command(wire::set, USBDL_FLAG_DONE);
        ASSERT_TRUE(run_task());
        EXPECT_EQ(response(probe).status, USBDL_RSP_PROBE);
        EXPECT_EQ(response(end), kOk);
        EXPECT_EQ(rx_state, RX_STATE_CMD);
        // A receive that was cut off counts as failed: nothing it left is started.
        EXPECT_EQ(usbdl_failed_receives, c.upload ? 0u : 1u);
        console.take();
        host.detach();
        usb_soft_disconnect_if_vbus();
    }
}

}  // namespace

TEST_F(UsbdlTest, DataThatReachesTheOwnBufferFailsTheReceiveAndKeepsNothing)
{
    // A packet that came before the receive's landing was armed lies in the
    // endpoint's own buffer, below the receive address.
    connect();
    // A first run lets the host enumerate and stores the receive address. The done flag ends it
    // before any receive starts, so the handlers can be called directly below.
    command(wire::set, USBDL_FLAG_RECV_ADDR | USBDL_FLAG_DONE, kLoad);
    ASSERT_TRUE(run_task());
    usbdl_cmd recv = {USBDL_CMD_SIGNATURE, USBDL_CMD_RECV, {0x1234, 0, 0, 0}};
    ASSERT_EQ(usbdl_cmd_recv(recv), kLoad);
    size_t rsp = host.bulk_in(wire::kRspBytes);
    // 24 bytes, the size of a command, are fewer than a full packet and so end the receive at
    // once. Taken as data, the entry's end would lie below the receive address and the length
    // would wrap to a huge number.
    volatile usb_req entry = {1, USB_REQ_BULK_RX, USB_EVENT_RX, udc_ctx.buf[UDC_SLOT_BULK_OUT], 24, 24, 0};
    // An empty result means that the handler returned and the watchdog did not stop it.
    ASSERT_FALSE(run_guarded([&] { usbdl_handle_rx(entry); }));
    EXPECT_EQ(usbdl_context.recv_len, 0u);
    EXPECT_EQ(usbdl_failed_receives, 1u);
    EXPECT_EQ(rx_state, RX_STATE_CMD);
    // No usb_task is running here, so virtual time has to be moved on for the host to read the
    // response.
    sim::testing::wait_until(board, board.now() + kMs);
    EXPECT_EQ(response(rsp).status, USBDL_RSP_FAILED);
}
