// A CompactFlash card in True IDE mode: sector storage, the IDENTIFY DEVICE
// data that its settings describe, the transfer mode that SET FEATURES
// selects, and faults: sectors that fail, stuck data bits, an identify that
// is refused, and a command that is never answered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace sim {

struct CfCardConfig {
    uint32_t sectors = 2048;
    bool dma = true;            // IDENTIFY word 49 bit 8
    uint16_t mdma_modes = 0x7;  // word 63 bits 0-2
    uint16_t pio_modes = 0x3;   // word 64 bits 0-1 (PIO 3, 4)
    uint16_t udma_modes = 0x7;  // word 88 bits 0-6
};

class CfCard {
public:
    static constexpr uint32_t kSectorBytes = 512;
    // ATA error register bits.
    static constexpr uint8_t kAbort = 0x04;
    static constexpr uint8_t kIdNotFound = 0x10;
    static constexpr uint8_t kUncorrectable = 0x40;

    explicit CfCard(const CfCardConfig& config = {});

    const CfCardConfig& config() const { return config_; }
    uint32_t sectors() const { return config_.sectors; }
    std::array<uint8_t, kSectorBytes> identify_data() const;

    // One sector; a non-zero result is the error register after a failure.
    uint8_t read(uint32_t lba, uint8_t* out) const;
    uint8_t write(uint32_t lba, const uint8_t* in);
    // SET FEATURES: a non-zero result is the error register.
    uint8_t set_features(uint8_t feature, uint8_t count);

    // Back door.
    uint8_t* sector(uint32_t lba) { return &storage_[size_t(lba) * kSectorBytes]; }
    // The SET FEATURES transfer-mode value last accepted (0: PIO default).
    uint8_t transfer_mode() const { return mode_; }
    void fail_sector(uint32_t lba) { bad_.insert(lba); }
    // Bits of mask in a byte of a sector always read as in value.
    void stick_bits(uint32_t lba, uint32_t byte, uint8_t mask, uint8_t value);
    void refuse_identify(bool on) { refuse_identify_ = on; }
    bool identify_refused() const { return refuse_identify_; }
    // The next n commands are taken but never answered.
    void hang_commands(unsigned n) { hang_ = n; }
    bool take_hang();

private:
    bool mode_supported(uint8_t value) const;

    CfCardConfig config_;
    std::vector<uint8_t> storage_;
    std::set<uint32_t> bad_;
    struct Stuck {
        uint8_t mask;
        uint8_t value;
    };
    std::map<uint64_t, Stuck> stuck_;  // by byte index
    uint8_t mode_ = 0;
    bool refuse_identify_ = false;
    unsigned hang_ = 0;
};

}  // namespace sim
