/*
 * Keeps the card's sectors in memory and answers reads, writes, identify and mode selection from
 * them and the configuration. Faults are laid over the storage: failing sectors are looked up
 * before any copy, and stuck bits are applied to the data that read() gives out. Methods that can
 * fail return an ATA error register value, with 0 for success.
 */
#include "sim/cf_card.h"

#include <cstring>

namespace sim {

namespace {

// ATA strings hold two characters per word, the first in the high byte.
void put_string(std::array<uint8_t, CfCard::kSectorBytes>& d, unsigned word, unsigned words, const char* s)
{
    size_t len = std::strlen(s);
    for (unsigned i = 0; i < 2 * words; ++i) {
        uint8_t c = i < len ? uint8_t(s[i]) : uint8_t(' ');
        // The words are stored low byte first, so i ^ 1 puts the first character in the high byte:
        // 'K' of the model name at word 27 goes to byte 55.
        d[2 * word + (i ^ 1)] = c;
    }
}

void put_word(std::array<uint8_t, CfCard::kSectorBytes>& d, unsigned word, uint16_t v)
{
    d[2 * word] = uint8_t(v);
    d[2 * word + 1] = uint8_t(v >> 8);
}

}  // namespace

CfCard::CfCard(const CfCardConfig& config)
    : config_(config), storage_(size_t(config.sectors) * kSectorBytes, 0)
{
}

std::array<uint8_t, CfCard::kSectorBytes> CfCard::identify_data() const
{
    std::array<uint8_t, kSectorBytes> d{};
    put_word(d, 0, 0x848a);  // CompactFlash signature
    put_string(d, 10, 10, "KSIM0001");
    put_string(d, 23, 4, "1.0");
    put_string(d, 27, 20, "KESTREL SIM CF");
    put_word(d, 49, uint16_t(0x0200 | (config_.dma ? 0x0100 : 0)));  // LBA, DMA
    put_word(d, 53, 0x0006);                                        // words 64-70 and 88 valid
    // The 32-bit sector count is split with its low half first: 2048 gives 0x0800 here and 0 in
    // word 61.
    put_word(d, 60, uint16_t(config_.sectors));
    put_word(d, 61, uint16_t(config_.sectors >> 16));
    put_word(d, 63, config_.mdma_modes);
    put_word(d, 64, config_.pio_modes);
    put_word(d, 88, config_.udma_modes);
    return d;
}

uint8_t CfCard::read(uint32_t lba, uint8_t* out) const
{
    if (lba >= config_.sectors)
        return kIdNotFound;
    if (bad_.count(lba))
        return kUncorrectable;
    std::memcpy(out, &storage_[size_t(lba) * kSectorBytes], kSectorBytes);
    uint64_t first = uint64_t(lba) * kSectorBytes;
    // The map is ordered by byte index, so the walk covers just this sector's entries. The storage
    // keeps what was written.
    for (auto it = stuck_.lower_bound(first); it != stuck_.end() && it->first < first + kSectorBytes; ++it) {
        uint8_t& b = out[it->first - first];
        // With mask 0x0f and value 0x05, a stored 0xa3 reads as 0xa5.
        b = uint8_t((b & ~it->second.mask) | (it->second.value & it->second.mask));
    }
    return 0;
}

uint8_t CfCard::write(uint32_t lba, const uint8_t* in)
{
    if (lba >= config_.sectors)
        return kIdNotFound;
    if (bad_.count(lba))
        return kAbort;
    std::memcpy(&storage_[size_t(lba) * kSectorBytes], in, kSectorBytes);
    return 0;
}

void CfCard::stick_bits(uint32_t lba, uint32_t byte, uint8_t mask, uint8_t value)
{
    // A second call for the same byte replaces its mask and value.
    stuck_[uint64_t(lba) * kSectorBytes + byte] = {mask, value};
}

bool CfCard::take_hang()
{
    if (hang_ == 0)
        return false;
    --hang_;
    return true;
}

bool CfCard::mode_supported(uint8_t value) const
{
    // The upper five bits choose the kind of transfer and the low three the mode number. For 0x0b
    // that is PIO mode 3, which bit 0 of pio_modes allows.
    unsigned n = value & 0x7;
    switch (value & 0xf8) {
    case 0x00: return n <= 1;  // PIO default
    case 0x08: return n <= 2 || (config_.pio_modes >> (n - 3) & 1);
    case 0x20: return config_.dma && n <= 2 && (config_.mdma_modes >> n & 1);
    case 0x40: return config_.dma && (config_.udma_modes >> n & 1);
    default: return false;
    }
}

uint8_t CfCard::set_features(uint8_t feature, uint8_t count)
{
    // Other features are accepted without effect.
    if (feature != 0x03)
        return 0;
    if (!mode_supported(count))
        return kAbort;
    mode_ = count;
    return 0;
}

}  // namespace sim
