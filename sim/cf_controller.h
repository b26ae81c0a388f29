// The CompactFlash controller at 0x60001000 with its DMA engine at
// 0x60005300, driving one card in True IDE mode. The word at the base also
// carries bits that the start-up and the SD host set; the transfer control
// word keeps the bits written to it. A command issued through the command
// issue register waits for a card that is busy, runs after the card's
// command time, and moves its sectors between the card's data port and DRAM
// by DMA (one block, or a chain of descriptors) while the controller's
// transfer is armed. The card is held in reset while its reset pin (GPIO
// 38) is high and is busy for a while after it is released; a reset abandons
// the command that runs. A command that the card refuses ends the transfer
// at once with the error register set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/cf_card.h"
#include "sim/device.h"
#include "sim/dram.h"
#include "sim/guest_errors.h"

namespace sim {

class CfController;

// The DMA engine's registers; its transfers belong to the controller.
class CfDma : public Device {
public:
    static constexpr uint32_t kBase = 0x60005300u;
    static constexpr uint32_t kSize = 0x100u;

    enum Reg : uint32_t {
        control = 0x00,
        source = 0x04,
        destination = 0x08,
        status = 0x0c,
        descriptor = 0x80,
        irq_status = 0xf0,
    };

    explicit CfDma(CfController& owner) : owner_(owner) {}
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

private:
    CfController& owner_;
};

class CfController : public Device, public Timed {
public:
    static constexpr uint32_t kBase = 0x60001000u;
    static constexpr uint32_t kSize = 0x1000u;
    // The card's data port as the DMA engine addresses it.
    static constexpr uint32_t kDataPort = 0x60000000u;

    enum Reg : uint32_t {
        control = 0x000,
        transfer = 0x080,
        transfer_084 = 0x084,
        transfer_status = 0x08c,
        mode = 0x200,
        command_issue = 0x204,
        timing0 = 0x208,  // through 0x248
        status = 0x24c,
        tf_features = 0x284,
        tf_count = 0x288,
        tf_lba0 = 0x28c,
        tf_lba1 = 0x290,
        tf_lba2 = 0x294,
        tf_device = 0x298,
        tf_command = 0x29c,
        error = 0x2c4,
    };

    static constexpr uint32_t kBusy = 1u << 31;
    static constexpr uint32_t kToCard = 1u << 30;  // transfer: out of memory
    static constexpr uint32_t kByteCount = 0x7fffffu;
    static constexpr uint32_t kTransferDone = 1u << 24;
    static constexpr uint32_t kCommandDone = 1u << 0;
    static constexpr uint32_t kCardPresent = 1u << 31;
    static constexpr uint32_t kIssue = 0x100;
    static constexpr uint32_t kFinish = 0x21;
    static constexpr uint32_t kDmaChain = 1u << 30;

    static constexpr uint64_t kCommandNs = 20'000;
    static constexpr uint64_t kSectorNs = 10'000;
    static constexpr uint64_t kFinishNs = 1'000;
    static constexpr uint64_t kResetBusyNs = 2'000'000;

    // reset_pin: the level of the card's reset pin.
    CfController(GuestErrors& errors, Dram& dram, std::function<bool()> reset_pin);

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override;
    void write_reg(uint32_t offset, uint32_t value);
    void advance_to(uint64_t now_ns) override;
    uint64_t next_change_ns(uint64_t now_ns) const override;

    CfDma& dma() { return dma_; }

    // Back door.
    void insert(CfCard* card)
    {
        card_ = card;
        rescheduled();
    }
    // The level of the reset pin may have moved.
    void reset_pin_moved() { sample_next_pass(); }
    uint32_t reg(uint32_t offset) const;
    void set_reg(uint32_t offset, uint32_t value);
    // ATA commands as the card took them.
    struct Taken {
        uint8_t command;
        uint32_t lba;
        uint32_t count;
        bool operator==(const Taken&) const = default;
    };
    const std::vector<Taken>& taken() const { return taken_; }

private:
    friend class CfDma;
    enum class Phase { idle, waiting, data, done, finishing };

    uint32_t dma_read(uint32_t offset);
    void dma_write(uint32_t offset, uint32_t value);
    void issue(uint32_t value);
    void start_command();
    void complete(uint8_t err);
    bool move_sector();
    bool dma_buffer(uint32_t& addr);
    void dma_advance();
    void dma_finish();
    void wake();
    void sample_reset_pin(uint64_t now_ns);

    GuestErrors& errors_;
    Dram& dram_;
    std::function<bool()> reset_pin_;
    CfDma dma_{*this};
    CfCard* card_ = nullptr;
    std::map<uint32_t, uint32_t> stored_;  // registers without behaviour
    uint32_t transfer_ = 0;
    uint32_t transfer_status_ = 0;
    uint32_t status_ = 0;
    uint8_t error_ = 0;
    uint32_t dma_control_ = 0;
    uint32_t dma_source_ = 0;
    uint32_t dma_destination_ = 0;
    uint32_t dma_status_ = 0;
    uint32_t dma_descriptor_ = 0;
    uint32_t dma_irq_ = 0;
    uint32_t transfer_left_ = 0;
    uint32_t dma_left_ = 0;     // bytes of a single-block transfer
    uint32_t dma_current_ = 0;  // descriptor of a chain; 0 at its end

    Phase phase_ = Phase::idle;
    uint64_t now_ = 0;
    uint64_t due_ = UINT64_MAX;
    uint64_t card_ready_ = 0;
    bool in_reset_ = false;
    uint8_t command_ = 0;
    uint32_t lba_ = 0;
    uint32_t left_ = 0;
    bool to_card_ = false;
    bool identify_ = false;
    std::vector<Taken> taken_;
};

}  // namespace sim
