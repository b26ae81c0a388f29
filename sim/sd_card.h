// A memory card on the SD bus: an SD card of version 1 or 2 (standard
// capacity, byte addressed), an SDHC card (sector addressed) or an MMC device
// (byte addressed up to 2 GiB, sector addressed above). It keeps the card
// state of the bus protocol, answers the commands each kind knows with their
// responses (an illegal command gets none), and stores its sectors sparsely,
// zero until written. Faults can be injected: a card that does not answer,
// a command answered with a bad CRC, a sector that cannot be read, writes
// that fail.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>

namespace sim {

enum class SdCardKind : uint8_t { sd_v1, sd_v2, sdhc, mmc };

// What the card drives on the command line in answer to a command.
struct SdResponse {
    enum class Length : uint8_t { none, bits48, bits136 };
    Length length = Length::none;
    // 48 bits: word[0] is the 32-bit payload (card status, OCR, RCA).
    // 136 bits: word[3..0] are bits 127:0 of the CID or CSD (CRC included).
    std::array<uint32_t, 4> word{};
    uint8_t index = 0;    // command index field (all ones for R2 and R3)
    bool crc_ok = true;   // R3 carries no CRC
    uint64_t busy_ns = 0; // R1b: time the card holds DAT0 low afterwards
};

// How one data block on the DAT lines went.
enum class SdBlockResult : uint8_t {
    ok,
    no_data,    // the card sends no block (or never ends its busy)
    crc_error,  // the block (or the write's CRC status) arrives corrupted
};

class SdCard {
public:
    static constexpr uint32_t kBlock = 512;

    enum class State : uint8_t { idle, ready, ident, stby, tran, data, rcv, prg, dis, ina };

    struct Timing {
        uint64_t power_up_ns = 20'000'000;  // from the first operating-conditions command
        uint64_t read_access_ns = 100'000;  // before each block read
        uint64_t write_busy_ns = 250'000;   // programming after each block written
        uint64_t select_busy_ns = 2'000;    // R1b busy of CMD7
        uint32_t max_clock_hz = 25'000'000; // faster clocks corrupt data blocks
    };

    // Card status bits of R1.
    static constexpr uint32_t kOutOfRange = 1u << 31;
    static constexpr uint32_t kAddressError = 1u << 30;
    static constexpr uint32_t kIllegalCommand = 1u << 22;
    static constexpr uint32_t kReadyForData = 1u << 8;
    static constexpr uint32_t kAppCmd = 1u << 5;

    // OCR bits.
    static constexpr uint32_t kOcrPowerUpDone = 1u << 31;
    static constexpr uint32_t kOcrCapacity = 1u << 30;  // SD CCS, MMC sector mode
    static constexpr uint32_t kOcrVoltages = 0x00ff8000u;

    SdCard(SdCardKind kind, uint64_t capacity_bytes);

    SdCardKind kind() const { return kind_; }
    uint64_t capacity() const { return capacity_; }
    bool is_mmc() const { return kind_ == SdCardKind::mmc; }
    // Sector addressed (SDHC, MMC above 2 GiB) rather than byte addressed.
    bool block_addressed() const;
    Timing timing;

    // The bus. now_ns is the time the command's end bit reaches the card.
    SdResponse command(uint32_t index, uint32_t arg, uint64_t now_ns);
    // Data phase of the open read or write command; block is 512 bytes.
    SdBlockResult read_block(uint8_t* block, unsigned bus_width, uint32_t clock_hz);
    SdBlockResult write_block(const uint8_t* block, unsigned bus_width, uint32_t clock_hz);
    // The host abandoned the data phase (error or line reset): back to tran.
    void abort_data();
    // Removed power: the card forgets everything but its contents.
    void power_off();

    // Back door.
    State state() const { return state_; }
    uint16_t rca() const { return rca_; }
    unsigned bus_width() const { return bus_width_; }
    uint32_t pre_erase_blocks() const { return pre_erase_; }
    void read_sector(uint32_t sector, uint8_t* out) const;
    void write_sector(uint32_t sector, const uint8_t* in);
    uint64_t blocks_written() const { return blocks_written_; }
    uint64_t blocks_read() const { return blocks_read_; }

    // Faults.
    void set_unresponsive(bool on) { unresponsive_ = on; }
    void set_bad_crc_on(uint32_t index) { bad_crc_.insert(index); }
    void set_unreadable(uint32_t sector) { unreadable_.insert(sector); }
    void set_writes_fail(bool on) { writes_fail_ = on; }

private:
    SdResponse r1(uint32_t index, uint32_t extra = 0);
    SdResponse app_command(uint32_t index, uint32_t arg, uint64_t now_ns);
    SdResponse ocr_response(uint32_t arg, uint64_t now_ns);
    SdResponse open_data(uint32_t index, uint32_t arg, bool write);
    bool data_clock_ok(unsigned bus_width, uint32_t clock_hz) const;
    std::array<uint32_t, 4> csd() const;
    std::array<uint32_t, 4> cid() const;

    SdCardKind kind_;
    uint64_t capacity_;
    State state_ = State::idle;
    uint16_t rca_ = 0;
    bool app_next_ = false;
    bool if_cond_ok_ = false;  // CMD8 answered since the last reset
    bool powering_ = false;
    uint64_t power_start_ns_ = 0;
    unsigned bus_width_ = 1;
    uint32_t pre_erase_ = 0;
    uint32_t preset_count_ = 0;  // MMC: blocks of the next multi-block command
    uint32_t last_status_errors_ = 0;
    // Open data command.
    uint32_t next_sector_ = 0;
    bool multi_ = false;
    uint32_t left_ = 0;  // preset blocks left; 0 = open ended
    uint64_t blocks_written_ = 0;
    uint64_t blocks_read_ = 0;
    std::map<uint32_t, std::array<uint8_t, kBlock>> sectors_;

    bool unresponsive_ = false;
    bool writes_fail_ = false;
    std::set<uint32_t> bad_crc_;
    std::set<uint32_t> unreadable_;
};

}  // namespace sim
