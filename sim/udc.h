// USB 2.0 device controller at 0x60006000 on interrupt line 4, in its DMA
// mode with one descriptor per endpoint: control endpoint 0 and endpoint 1
// in each direction. Its bus side answers the transactions of the host
// driver (sim/usb_host.h) that its test back door owns. Register writes are
// logged in order for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/device.h"
#include "sim/dram.h"
#include "sim/guest_errors.h"
#include "sim/usb_host.h"
#include "sim/vic.h"

namespace sim {

class Udc : public Device, public Timed {
public:
    static constexpr uint32_t kBase = 0x60006000u;
    static constexpr uint32_t kSize = 0x1000u;
    static constexpr unsigned kIrqLine = 4;
    static constexpr unsigned kVbusLine = 0;
    static constexpr unsigned kEndpoints = 2;

    enum Reg : uint32_t {
        in_ep = 0x000,   // IN endpoint n at in_ep + ep_stride * n
        out_ep = 0x200,  // OUT endpoint n at out_ep + ep_stride * n
        ep_stride = 0x20,
        dev_cfg = 0x400,
        dev_ctrl = 0x404,
        dev_status = 0x408,
        dev_int = 0x40c,
        dev_int_mask = 0x410,
        ep_int = 0x414,
        ep_int_mask = 0x418,
        ep_info = 0x504,  // four slots of 4 bytes: IN 0, IN 1, OUT 0, OUT 1
    };
    // Registers of one endpoint, from its base.
    static constexpr uint32_t ep_ctrl = 0x00;
    static constexpr uint32_t ep_status = 0x04;
    static constexpr uint32_t ep_bufsize = 0x08;  // IN only
    static constexpr uint32_t ep_maxpkt = 0x0c;
    static constexpr uint32_t ep_setup = 0x10;  // OUT endpoint 0 only
    static constexpr uint32_t ep_desc = 0x14;

    // Endpoint control.
    static constexpr uint32_t kCtrlStall = 0x1;
    static constexpr uint32_t kCtrlPoll = 0x8;
    static constexpr uint32_t kCtrlNak = 0x40;  // read-only: the endpoint NAKs
    static constexpr uint32_t kCtrlSetNak = 0x80;
    static constexpr uint32_t kCtrlClearNak = 0x100;
    // Endpoint status (write 1 to clear).
    static constexpr uint32_t kStsOutMask = 0x30;
    static constexpr uint32_t kStsOutData = 0x10;
    static constexpr uint32_t kStsSetup = 0x20;
    static constexpr uint32_t kStsInToken = 0x40;
    static constexpr uint32_t kStsBna = 0x80;
    static constexpr uint32_t kStsHostError = 0x200;
    static constexpr uint32_t kStsTxDone = 0x400;
    // Device configuration and control.
    static constexpr uint32_t kCfgInfoDone = 0x20000;
    static constexpr uint32_t kCtrlRxDma = 0x4;
    static constexpr uint32_t kCtrlTxDma = 0x8;
    static constexpr uint32_t kCtrlSoftDisconnect = 0x400;
    static constexpr uint32_t kCtrlCsrDone = 0x2000;
    // Device interrupts: the ones the model raises.
    static constexpr uint32_t kIntSetConfig = 0x1;
    static constexpr uint32_t kIntSetInterface = 0x2;
    static constexpr uint32_t kIntEnumDone = 0x40;
    static constexpr uint32_t kIntAllDevice = 0x7f;
    // DMA descriptor status word.
    static constexpr uint32_t kDescStateShift = 30;
    static constexpr uint32_t kDescHostReady = 0;
    static constexpr uint32_t kDescDmaDone = 2;
    static constexpr uint32_t kDescLast = 0x08000000u;
    static constexpr uint32_t kDescCountMask = 0xffff;

    struct Write {
        uint32_t offset;
        uint32_t value;
        bool operator==(const Write&) const = default;
    };

    Udc(GuestErrors& errors, Vic& vic, Dram& dram);

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override;
    void advance_to(uint64_t now_ns) override;
    uint64_t next_change_ns(uint64_t now_ns) const override;

    // Test back door.
    const std::vector<Write>& writes() const { return writes_; }
    UsbHost& host() { return host_; }
    // VBUS, seen by the firmware on raw line 0 of the interrupt controller.
    void set_vbus(bool present);
    // Latches device-interrupt bits that the model does not raise itself.
    void raise_device_interrupt(uint32_t bits);
    // Latches endpoint status bits (and the endpoint's interrupt) as the
    // controller would on a bus fault.
    void raise_endpoint_status(bool in, unsigned ep, uint32_t bits);
    // Endpoint status bits that read as set whatever the firmware writes:
    // a wedged controller.
    void stick_endpoint_status(bool in, unsigned ep, uint32_t bits);
    uint32_t configuration() const { return config_; }

    // Bus side, for the host driver. A transaction gives the handshake the
    // device answers; none is no answer at all (the host times out).
    enum class Handshake : uint8_t { ack, nak, stall, none };
    bool connected() const;
    void bus_reset(UsbSpeed speed);
    Handshake setup(const uint8_t (&packet)[8]);
    Handshake out(unsigned ep, const uint8_t* data, size_t len);
    Handshake in(unsigned ep, std::vector<uint8_t>* data);

private:
    struct Endpoint {
        uint32_t ctrl = 0;
        bool nak = false;
        uint32_t status = 0;
        uint32_t stuck = 0;
        uint32_t bufsize = 0;
        uint32_t maxpkt = 0;
        uint32_t setup_ptr = 0;
        uint32_t desc_ptr = 0;
    };
    // Standard requests the controller completes itself.
    enum class HwRequest : uint8_t { none, done, wait_csr };

    uint32_t* plain_reg(uint32_t offset);
    Endpoint* endpoint(uint32_t offset, bool* in, unsigned* n, uint32_t* reg);
    uint32_t read_ep(const Endpoint& e, uint32_t reg) const;
    void write_ep(Endpoint& e, bool in, uint32_t reg, uint32_t value);
    void update_irq();
    void ep_event(bool in, unsigned ep, uint32_t status_bits);
    bool ready_for_bus() const;
    bool bulk_usable(bool in, unsigned ep);
    void deliver_setup();
    bool dram_word(uint32_t addr, uint32_t* value);
    bool dram_put_word(uint32_t addr, uint32_t value);
    void guest_error(const char* fmt, uint32_t a, uint32_t b = 0);

    GuestErrors& errors_;
    Vic& vic_;
    Dram& dram_;
    UsbHost host_;
    Endpoint in_[kEndpoints];
    Endpoint out_[kEndpoints];
    uint32_t dev_cfg_ = 0;
    uint32_t dev_ctrl_ = 0;
    uint32_t speed_ = 0;
    uint32_t dev_int_ = 0;
    uint32_t dev_int_mask_ = kIntAllDevice;
    uint32_t ep_int_ = 0;
    uint32_t ep_int_mask_ = 0xffffffffu;
    uint32_t info_[4] = {};
    bool vbus_ = false;
    bool enumerated_ = false;
    uint32_t config_ = 0;
    HwRequest hw_request_ = HwRequest::none;
    bool setup_pending_ = false;
    uint8_t setup_bytes_[8] = {};
    std::vector<Write> writes_;
};

}  // namespace sim
