// An SPI NOR serial flash with the common command set: write enable and
// disable, two status registers, status write, READ, page program (wrapping
// inside its 256-byte page), 4 KiB sector, 64 KiB block and chip erase. The
// write-enable latch is cleared when a program or erase completes, and the
// chip refuses commands while busy and programs or erases only with the latch
// set. Faults can be injected: programs or erases that fail, stuck bits, a
// chip that never becomes ready, and a power cut that leaves the bytes of the
// program or erase in flight undefined, as a NOR does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/flash_storage.h"
#include "sim/guest_errors.h"
#include "sim/spi.h"

namespace sim {

class SpiNorFlash : public SpiDevice {
public:
    static constexpr size_t kDefaultSize = 8u << 20;
    static constexpr uint32_t kPageSize = 256;
    static constexpr uint32_t kSectorSize = 4096;
    static constexpr uint32_t kBlockSize = 65536;

    enum Opcode : uint8_t {
        op_write_status = 0x01,
        op_page_program = 0x02,
        op_read = 0x03,
        op_write_disable = 0x04,
        op_read_status = 0x05,
        op_write_enable = 0x06,
        op_sector_erase = 0x20,
        op_read_status2 = 0x35,
        op_chip_erase = 0x60,
        op_chip_erase_alt = 0xc7,
        op_block_erase = 0xd8,
    };

    static constexpr uint8_t kStatusBusy = 0x01;
    static constexpr uint8_t kStatusWel = 0x02;

    // Busy times, typical datasheet values for a 64 Mbit part.
    struct Timing {
        uint64_t page_program_ns = 700'000;
        uint64_t sector_erase_ns = 45'000'000;
        uint64_t block_erase_ns = 150'000'000;
        uint64_t chip_erase_ns = 20'000'000'000;
        uint64_t write_status_ns = 10'000'000;
    };

    // Uses storage that the caller keeps, or owns blank memory of kDefaultSize.
    explicit SpiNorFlash(GuestErrors& errors, FlashStorage* storage = nullptr);

    void select(const SpiFormat& format, uint64_t now_ns) override;
    uint16_t exchange(uint16_t out, uint64_t now_ns) override;
    void deselect(uint64_t now_ns) override;

    // Settings.
    Timing timing;

    // Back door: the cell array.
    size_t size() const { return storage_->size(); }
    uint8_t* cells() { return storage_->bytes(); }
    std::vector<uint8_t> peek(uint32_t addr, size_t len) const;
    void poke(uint32_t addr, const std::vector<uint8_t>& data);
    void fill(uint8_t value);
    uint8_t status1() const { return sr1_; }
    uint8_t status2() const { return sr2_; }
    void set_status(uint8_t sr1, uint8_t sr2)
    {
        sr1_ = sr1;
        sr2_ = sr2;
    }
    bool busy_at(uint64_t now_ns) const { return hung_ || now_ns < busy_until_; }

    // Back door: faults. The next n programs or erases take their time but
    // leave the cells as they were.
    void fail_programs(unsigned n) { failing_programs_ = n; }
    void fail_erases(unsigned n) { failing_erases_ = n; }
    // After skip more operations, the next program, erase or status write
    // never completes: the chip stays busy, its cells unchanged, until
    // clear_faults.
    void hang_next_operation(unsigned skip = 0)
    {
        hang_next_ = true;
        hang_skip_ = skip;
    }
    // The bit always reads as value, whatever is programmed or erased.
    void stick_bit(uint32_t addr, unsigned bit, bool value);
    void clear_faults();

    // Back door: a power cut. From at_ns on the chip has no power and takes
    // no command; cut_power() then leaves seeded random bytes over the range
    // of the program or erase still in progress at at_ns, and returns that
    // range (length 0: none was in progress).
    struct Range {
        uint32_t addr = 0;
        uint32_t len = 0;
    };
    void schedule_power_cut(uint64_t at_ns) { power_off_ns_ = at_ns; }
    Range cut_power(uint64_t seed);

    // Back door: every command, in order, once its chip select went high.
    struct Command {
        uint8_t opcode;
        uint32_t addr;      // for commands with an address
        uint32_t data_len;  // frames after opcode and address
        bool refused;
        uint64_t at_ns;
        uint64_t busy_until_ns = 0;  // a program, erase or status write: its end
        bool operator==(const Command& o) const
        {
            return opcode == o.opcode && addr == o.addr && data_len == o.data_len && refused == o.refused;
        }
    };
    const std::vector<Command>& commands() const { return commands_; }
    void clear_commands() { commands_.clear(); }

private:
    static bool has_address(uint8_t op);
    uint8_t live_status1(uint64_t now_ns);
    void settle(uint64_t now_ns);
    void refuse(const char* why);
    void start_operation(uint64_t now_ns, uint64_t busy_ns);
    void execute(uint64_t now_ns);
    void program(uint64_t now_ns);
    void erase(uint32_t addr, uint32_t len, uint64_t busy_ns, uint64_t now_ns);
    void apply_stuck(uint32_t addr, size_t len);

    GuestErrors& errors_;
    std::unique_ptr<FlashStorage> owned_;
    FlashStorage* storage_;

    uint8_t sr1_ = 0, sr2_ = 0;
    uint64_t busy_until_ = 0;
    bool operation_pending_ = false;  // clears the latch when it completes
    bool hung_ = false;
    uint64_t power_off_ns_ = UINT64_MAX;

    // The last program or erase: its cells and, for a program, the bytes
    // that it writes.
    struct Operation {
        uint32_t addr = 0;
        uint32_t len = 0;
        uint64_t until_ns = 0;
        bool page = false;
        bool written[kPageSize] = {};
    };
    Operation last_op_;

    // The command of the current selection.
    bool selected_ = false;
    bool ignoring_ = false;  // wrong frame format: the chip sees garbage
    bool refused_ = false;
    uint32_t frames_ = 0;
    uint8_t opcode_ = 0;
    uint32_t addr_ = 0;
    uint32_t read_pos_ = 0;
    std::vector<uint8_t> args_;  // status bytes of WRSR
    uint8_t page_[kPageSize];
    bool page_written_[kPageSize];
    bool page_touched_ = true;  // page_written_ holds a mark
    uint32_t data_frames_ = 0;

    unsigned failing_programs_ = 0, failing_erases_ = 0;
    bool hang_next_ = false;
    unsigned hang_skip_ = 0;
    struct Stuck {
        uint8_t mask;
        uint8_t value;
    };
    std::map<uint32_t, Stuck> stuck_;

    std::vector<Command> commands_;
};

}  // namespace sim
