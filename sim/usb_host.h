// The USB host on the other end of the device controller's cable: a queue of
// operations (bus reset, control transfers, bulk transfers, pauses) that it
// carries out one after the other as virtual time passes, retrying what the
// device NAKs, and the download tool's protocol on top of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class Udc;

enum class UsbSpeed : uint8_t { high = 0, full = 1 };

class UsbHost {
public:
    // Time between the host's tries of a transaction that the device NAKed.
    static constexpr uint64_t kRetryNs = 10000;
    // Time the host gives one transaction that was answered.
    static constexpr uint64_t kPacketNs = 1000;
    // Time from connection to the bus reset.
    static constexpr uint64_t kDebounceNs = 100000000;
    static constexpr uint64_t kControlTimeoutNs = 50000000;
    static constexpr uint64_t kNoTimeout = 0;

    struct Setup {
        uint8_t request_type;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        uint16_t length;
    };
    enum class Outcome : uint8_t { pending, ok, stall, timeout };
    struct Result {
        Outcome outcome = Outcome::pending;
        std::vector<uint8_t> data;  // what an IN transfer received
    };

    explicit UsbHost(Udc& udc) : udc_(udc) {}

    // Time this host waits from connection to the bus reset.
    uint64_t debounce_ns = kDebounceNs;

    // VBUS on and off; the cable's speed applies at the next bus reset.
    void attach(UsbSpeed speed);
    void detach();

    // Queued operations; each gives the index of its result.
    // Waits for the device to connect, then resets the bus.
    size_t bus_reset();
    // A control transfer: IN data stage of setup.length bytes (none when 0),
    // then the status stage.
    size_t control(const Setup& setup, uint64_t timeout_ns = kControlTimeoutNs);
    // Bulk OUT to endpoint 1 in packets of the endpoint's size; with zlp a
    // zero-length packet follows data that fills its last packet (or none).
    size_t bulk_out(std::vector<uint8_t> data, bool zlp = false, uint64_t timeout_ns = kNoTimeout);
    // Bulk IN from endpoint 1 until len bytes or a short packet came.
    size_t bulk_in(size_t len, uint64_t timeout_ns = kNoTimeout);
    size_t pause(uint64_t ns);
    // Pulls the cable out and plugs it in again after ns: what follows is a
    // new host, which starts with a bus reset.
    size_t replug(uint64_t ns);

    // Bus reset, then the requests of a usual enumeration: device descriptor
    // (64, and 18 after SET_ADDRESS), configuration (9, then 255), string 0
    // and SET_CONFIGURATION 1. Gives the index of the last one.
    size_t enumerate();
    size_t get_descriptor(uint8_t type, uint8_t index, uint16_t length);

    const Result& result(size_t i) const { return results_.at(i); }
    bool done() const { return queue_.empty(); }
    // Packet sizes of the bulk pair, from the last configuration descriptor read.
    uint16_t bulk_out_size() const { return bulk_out_size_; }
    uint16_t bulk_in_size() const { return bulk_in_size_; }

    void advance_to(uint64_t now_ns);
    uint64_t next_change_ns(uint64_t now_ns) const;

private:
    enum class Kind : uint8_t { reset, control, bulk_out, bulk_in, pause, replug };
    enum class Phase : uint8_t { start, setup, data, status };
    struct Op {
        Kind kind = Kind::pause;
        size_t result = 0;
        Setup setup{};
        std::vector<uint8_t> data;
        size_t want = 0;
        bool zlp = false;
        uint64_t timeout_ns = 0;
        // Progress.
        Phase phase = Phase::start;
        size_t sent = 0;
        bool last_sent = false;
        uint64_t started = 0;
    };

    size_t push(Op op);
    // One step of the front operation at now; false when it must wait.
    bool step(Op& op, uint64_t now);
    bool step_control(Op& op);
    bool step_bulk_out(Op& op);
    bool step_bulk_in(Op& op);
    void finish(Op& op, Outcome outcome);
    void learn_packet_sizes(const std::vector<uint8_t>& config);

    Udc& udc_;
    UsbSpeed speed_ = UsbSpeed::high;
    std::deque<Op> queue_;
    std::vector<Result> results_;
    uint64_t next_try_ = 0;
    uint64_t last_now_ = 0;
    uint64_t connected_at_ = 0;
    bool saw_connect_ = false;
    uint16_t bulk_out_size_ = 512;
    uint16_t bulk_in_size_ = 512;
};

// The download tool's protocol: command packets of six words, 16-byte
// responses.
namespace usbdl_wire {
inline constexpr uint32_t kCmdSignature = 0x55434d44u;
inline constexpr uint32_t kRspSignature = 0x55525350u;
inline constexpr size_t kCmdBytes = 24;
inline constexpr size_t kRspBytes = 16;
enum Code : uint32_t { set = 0, recv = 1, get = 2, send = 3, probe = 4 };

struct Response {
    uint32_t signature;
    uint32_t status;
    uint32_t value;
    uint32_t crc;
    bool operator==(const Response&) const = default;
};

// Set-command flags and the get type of a memory upload.
inline constexpr uint32_t kFlagStop = 0x01;
inline constexpr uint32_t kFlagRecvAddr = 0x02;
inline constexpr uint32_t kFlagExec = 0x04;
inline constexpr uint32_t kFlagDone = 0x10;
inline constexpr uint32_t kGetMemory = 1;

std::vector<uint8_t> command(uint32_t code, uint32_t w2 = 0, uint32_t w3 = 0, uint32_t w4 = 0, uint32_t w5 = 0);
// The response in a result; signature 0 when it is not 16 bytes long.
Response response(const std::vector<uint8_t>& bytes);

// What the download tool queues on a host. Each gives the index of the
// last response it reads.
// A command packet and its response.
size_t queue_command(UsbHost& host, uint32_t code, uint32_t w2 = 0, uint32_t w3 = 0, uint32_t w4 = 0,
                     uint32_t w5 = 0, uint64_t timeout_ns = UsbHost::kNoTimeout);
// A receive of data with its CRC-32: the command, the data ended by a short
// or zero-length packet, the response.
size_t queue_receive(UsbHost& host, const std::vector<uint8_t>& data, uint32_t crc);
// A set naming addr, then the receive of data.
size_t queue_download(UsbHost& host, uint32_t addr, const std::vector<uint8_t>& data);
// The set that ends the host-driven loop, asking for a start at entry when exec.
size_t queue_finish(UsbHost& host, bool exec = false, uint32_t entry = 0);
}  // namespace usbdl_wire

}  // namespace sim
