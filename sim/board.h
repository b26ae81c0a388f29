// The simulated board: bus, DRAM, virtual clock, CPU and the device models.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/adc.h"
#include "sim/bus.h"
#include "sim/cf_card.h"
#include "sim/cf_controller.h"
#include "sim/clock.h"
#include "sim/cpu.h"
#include "sim/dram.h"
#include "sim/eth_mac.h"
#include "sim/gpio.h"
#include "sim/guest_errors.h"
#include "sim/ir.h"
#include "sim/logged_register.h"
#include "sim/rct.h"
#include "sim/sd_card.h"
#include "sim/sd_host.h"
#include "sim/spi.h"
#include "sim/spi_flash.h"
#include "sim/timeline.h"
#include "sim/timer_block.h"
#include "sim/uart.h"
#include "sim/udc.h"
#include "sim/vic.h"

namespace sim {

struct BoardConfig {
    // Virtual time that one bus access by the firmware costs.
    uint32_t access_ns = 50;
    // Storage for DRAM that outlives the board (a mapped file); owned when null.
    uint8_t* dram_storage = nullptr;
    // The boot straps that the clock and reset controller latches.
    uint32_t straps = 0;
    // Clock of the console UART (27 MHz over the clock controller's divider).
    uint32_t uart_clock_hz = Uart::kDefaultClockHz;
    // Bus clock that drives the timer block.
    uint32_t bus_clock_hz = TimerBlock::kDefaultBusHz;
    // Clock of the SPI controller (the core clock's half over its divider).
    uint32_t ssi_clock_hz = SpiController::kDefaultClockHz;
    // Cells of the SPI flash that outlive the board (a file); blank memory when null.
    FlashStorage* spi_flash_storage = nullptr;
    // The card in the SD slot (none: the slot is empty) and its size.
    std::optional<SdCardKind> sd_card = std::nullopt;
    uint64_t sd_card_bytes = 64u << 20;
    // The card that cf.insert() fits.
    CfCardConfig cf_card = {};
};

class Board {
public:
    explicit Board(const BoardConfig& config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The board that the host backend of the firmware's seam drives.
    static Board& current();
    static bool exists();

    // Moves virtual time on and lets every timed model catch up.
    void advance(uint64_t ns);
    void add_timed(Timed& model) { timeline_.add(model); }
    // Moves virtual time on to the next change of any timed model, by at
    // least min_ns: for code that only waits for an interrupt or a status.
    void idle(uint64_t min_ns);
    // The earliest next change of a timed model (UINT64_MAX: none scheduled).
    uint64_t next_change() const;
    uint64_t now() const { return clock.now(); }

    // Puts the data cache and write buffer model between the CPU and DRAM;
    // the DMA models keep reaching DRAM itself. Gives back the board.
    Board& fit_data_cache();
    DataCache* data_cache() { return dcache_.get(); }

    // A model that resets the chip asks for it here; the seam ends the run.
    void request_reset() { reset_requested_ = true; }
    bool reset_requested() const { return reset_requested_; }

    const BoardConfig config;
    GuestErrors errors;
    Clock clock;
    Bus bus{errors};
    Dram dram;
    Cpu cpu;
    Vic vic;
    GpioBank gpio[3];
    Rct rct{errors, [this] { request_reset(); }};
    // The CompactFlash controller and its DMA engine; the card's reset pin is
    // GPIO 38. The card is fitted by cf.insert(&cf_card).
    CfController cf{errors, dram, [this] { return (gpio[1].reg(GpioBank::data) >> 6 & 1) != 0; }};
    CfCard cf_card{config.cf_card};
    // The video and DSP set-up registers, with one log of their writes.
    RegisterLog video_writes;
    LoggedRegister video_dram_window{0x6000402cu, video_writes};
    LoggedRegister video_reg_7015{0x70150000u, video_writes};
    LoggedRegister video_reg_7016{0x70160000u, video_writes};
    Uart uart{errors, config.uart_clock_hz};
    TimerBlock timers{vic, config.bus_clock_hz};
    Adc adc{clock, errors};
    IrReceiver ir{clock};
    Udc udc{errors, vic, dram};
    SpiController spi{errors, config.ssi_clock_hz};
    SpiNorFlash spi_flash{errors, config.spi_flash_storage};
    // Fitted when strap bit 15 is set.
    EthMac eth{errors, dram, vic, [this] { return (rct.strap_word() & 0x8000u) != 0; }, config.bus_clock_hz};
    SdCard sd_card{config.sd_card.value_or(SdCardKind::sdhc), config.sd_card_bytes};
    SdHost sd_host{errors, dram};

private:
    std::unique_ptr<DataCache> dcache_;
    mutable Timeline timeline_;
    bool reset_requested_ = false;
};

}  // namespace sim
