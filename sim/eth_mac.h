// Ethernet MAC at 0x6000e000 with its DMA engine at 0x6000f000, on
// interrupt line 27, and the PHY behind its MII management port.
//
// The DMA works on chained normal descriptors in simulated DRAM and hands
// each one over with its OWN bit. Transmit: a poll demand makes it fetch the
// current descriptor; an owned one goes out on the link after its frame time,
// is closed and the next one is fetched; one it does not own suspends it with
// transmit-buffer-unavailable. Receive: a frame from the link that passes the
// address filter is padded to 60 bytes, gets its FCS and fills owned
// descriptors from the current one on; when the current one is not owned the
// frame is lost and reception suspends with receive-buffer-unavailable until
// a poll demand or the next frame finds it owned again.
//
// The PHY (address 1) completes auto-negotiation a settable time after a link
// is attached. The block is fitted only on boards whose strap says so; any
// access on other boards is a guest error.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/device.h"
#include "sim/dram.h"
#include "sim/eth_link.h"
#include "sim/guest_errors.h"
#include "sim/vic.h"

namespace sim {

class EthMac : public Device, public Timed {
public:
    static constexpr uint32_t kBase = 0x6000e000u;
    static constexpr uint32_t kSize = 0x2000u;
    static constexpr uint32_t kDmaBase = 0x6000f000u;
    static constexpr unsigned kIrqLine = 27;

    // Offsets from kBase: the MAC block, then the DMA block at 0x1000.
    enum Reg : uint32_t {
        mac_config = 0x00,
        frame_filter = 0x04,
        hash_high = 0x08,
        hash_low = 0x0c,
        mii_address = 0x10,
        mii_data = 0x14,
        flow_control = 0x18,
        addr_high = 0x40,
        addr_low = 0x44,
        dma_bus_mode = 0x1000,
        dma_tx_poll = 0x1004,
        dma_rx_poll = 0x1008,
        dma_rx_list = 0x100c,
        dma_tx_list = 0x1010,
        dma_status = 0x1014,
        dma_op_mode = 0x1018,
        dma_irq_enable = 0x101c,
        dma_missed = 0x1020,
        dma_cur_tx_desc = 0x1048,
        dma_cur_rx_desc = 0x104c,
        dma_cur_tx_buf = 0x1050,
        dma_cur_rx_buf = 0x1054,
    };

    // DMA status (and interrupt enable) bits.
    enum Status : uint32_t {
        st_tx = 1u << 0,
        st_tx_stopped = 1u << 1,
        st_tx_unavail = 1u << 2,
        st_tx_jabber = 1u << 3,
        st_rx_overflow = 1u << 4,
        st_tx_underflow = 1u << 5,
        st_rx = 1u << 6,
        st_rx_unavail = 1u << 7,
        st_rx_stopped = 1u << 8,
        st_rx_watchdog = 1u << 9,
        st_early_tx = 1u << 10,
        st_bus_error = 1u << 13,
        st_early_rx = 1u << 14,
        st_abnormal = 1u << 15,
        st_normal = 1u << 16,
    };

    // Descriptor bits.
    static constexpr uint32_t kOwn = 1u << 31;
    static constexpr uint32_t kRxFirst = 1u << 9;
    static constexpr uint32_t kRxLast = 1u << 8;
    static constexpr uint32_t kRxError = 1u << 15;
    static constexpr uint32_t kRxDescError = 1u << 14;
    static constexpr uint32_t kRxTypeFrame = 1u << 5;
    static constexpr uint32_t kTxFirst = 1u << 29;
    static constexpr uint32_t kTxLast = 1u << 30;
    static constexpr uint32_t kTxIrqOnDone = 1u << 31;
    static constexpr uint32_t kEndOfRing = 1u << 25;
    static constexpr uint32_t kChained = 1u << 24;
    static constexpr uint32_t kSizeMask = 0x7ff;

    // PHY status register bits.
    static constexpr uint16_t kPhyLinkUp = 0x0004;
    static constexpr uint16_t kPhyAutonegDone = 0x0020;
    static constexpr unsigned kPhyAddress = 1;

    static constexpr uint64_t kResetNs = 2'000;
    static constexpr uint64_t kDefaultAutonegNs = 500'000'000;
    static constexpr uint64_t kBitNs = 10;  // 100 Mbit/s

    // fitted tells whether this board carries the MAC (its strap).
    EthMac(GuestErrors& errors, Dram& dram, Vic& vic, std::function<bool()> fitted, uint32_t bus_hz);

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    // Power-on state; the link and the board settings stay.
    void reset() override;
    void advance_to(uint64_t now_ns) override;
    uint64_t next_change_ns(uint64_t now_ns) const override;

    // Back door. The cable: a link (not owned), or null for none; the PHY
    // starts auto-negotiation when one is attached.
    void attach(EthLink* link);
    EthLink* link() const { return link_; }
    void set_autoneg_ns(uint64_t ns)
    {
        autoneg_ns_ = ns;
        rescheduled();
    }
    bool phy_link_up() const;
    // A transmitter that holds frames: while held, fetched frames do not
    // finish and their descriptors stay with the DMA.
    void hold_transmit(bool hold);
    // Faults: the DMA reset or an MII access that never finishes.
    void stick_reset(bool stuck)
    {
        reset_stuck_ = stuck;
        rescheduled();
    }
    // How long a DMA software reset takes.
    void set_reset_ns(uint64_t ns)
    {
        reset_ns_ = ns;
        rescheduled();
    }
    void stick_mii_busy(bool stuck)
    {
        mii_stuck_ = stuck;
        rescheduled();
    }

    struct Write {
        uint32_t offset;
        uint32_t value;
        bool operator==(const Write&) const = default;
    };
    // Firmware writes in order.
    const std::vector<Write>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

    uint32_t status() const { return status_word(); }
    uint64_t frames_sent() const { return frames_sent_; }
    uint64_t frames_received() const { return frames_received_; }
    // Frames lost because the DMA owned no receive descriptor.
    uint64_t frames_missed() const { return frames_missed_; }
    // Frames that the address filter dropped.
    uint64_t frames_filtered() const { return frames_filtered_; }
    bool rx_suspended() const { return rx_.state == Dma::suspended; }
    bool tx_suspended() const { return tx_.state == Dma::suspended; }
    uint32_t rx_current() const { return rx_.cur; }
    uint32_t tx_current() const { return tx_.cur; }

private:
    struct Dma {
        enum State { stopped, running, suspended } state = stopped;
        uint32_t list = 0;  // descriptor list address
        uint32_t cur = 0;   // current descriptor
        uint32_t cur_buf = 0;
    };

    struct Desc {
        uint32_t status, ctrl, buf, next;
    };

    bool access_ok(uint32_t offset, unsigned width);
    bool resetting() const { return now_ < reset_done_ || reset_stuck_; }
    bool mii_busy() const { return now_ < mii_done_ || mii_stuck_; }
    void dma_write(uint32_t offset, uint32_t value);
    void mii_start(uint32_t value);
    uint16_t phy_read(unsigned reg) const;
    void phy_write(unsigned reg, uint16_t value);

    bool load_desc(uint32_t addr, Desc* d);
    void store_status(uint32_t addr, uint32_t status);
    uint32_t next_desc(const Dma& dma, const Desc& d) const;
    void bus_error(const char* what);

    void tx_fetch();
    void tx_finish();
    void rx_frame(Frame frame);
    void rx_resume();
    bool accepts(const Frame& frame) const;

    void raise(uint32_t bits);
    uint32_t status_word() const;
    void update_irq();
    void reset_registers();

    GuestErrors& errors_;
    Dram& dram_;
    Vic& vic_;
    std::function<bool()> fitted_;
    uint32_t bus_hz_;
    EthLink* link_ = nullptr;

    uint64_t now_ = 0;
    uint64_t reset_done_ = 0;
    uint64_t reset_ns_ = kResetNs;
    bool reset_stuck_ = false;
    bool mii_stuck_ = false;

    uint32_t config_ = 0, filter_ = 0, hash_hi_ = 0, hash_lo_ = 0, flow_ = 0;
    uint32_t addr_hi_ = 0xffff, addr_lo_ = 0xffffffffu;
    uint32_t mii_addr_ = 0, mii_data_ = 0;
    uint64_t mii_done_ = 0;

    uint32_t bus_mode_ = 0, op_mode_ = 0, irq_enable_ = 0, status_ = 0;
    uint32_t missed_ = 0;
    Dma tx_, rx_;

    // The frame on the wire: fetched from tx_.cur, done at tx_done_.
    bool tx_busy_ = false;
    bool tx_hold_ = false;
    uint64_t tx_done_ = 0;
    Frame tx_frame_;

    // PHY.
    uint16_t phy_control_ = 0x3100;
    uint64_t autoneg_ns_ = kDefaultAutonegNs;
    uint64_t autoneg_done_ = UINT64_MAX;

    std::vector<Write> writes_;
    uint64_t frames_sent_ = 0, frames_received_ = 0, frames_missed_ = 0, frames_filtered_ = 0;
};

}  // namespace sim
