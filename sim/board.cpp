/*
 * Wires the device models to the bus at their fixed addresses and moves them through virtual time.
 * The constructor maps the models and adds those that change with time to the timeline. advance()
 * steps the clock first and then lets the timeline bring the models up to it, and idle() uses
 * next_change() to skip over waits. A file-level pointer names the board that current() hands out.
 */
#include "sim/board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

Board* g_current = nullptr;

}  // namespace

Board::Board(const BoardConfig& cfg)
    : config(cfg), dram(cfg.dram_storage ? Dram(cfg.dram_storage) : Dram())
{
    bus.map(Dram::kBase, Dram::kSize, dram);
    bus.map(Vic::kBase, Vic::kSize, vic);
    for (unsigned i = 0; i < 3; ++i)
        bus.map(GpioBank::kBases[i], GpioBank::kSize, gpio[i]);
    bus.map(Rct::kBase, Rct::kSize, rct);
    rct.set_straps(cfg.straps);
    add_timed(rct);
    bus.map(CfController::kBase, CfController::kSize, cf);
    add_timed(cf);
    // The card's reset pin is a bit of bank 1, so changes there are passed on to the controller,
    // which samples the pin in advance_to().
    gpio[1].on_change = [this] { cf.reset_pin_moved(); };
    bus.map(CfDma::kBase, CfDma::kSize, cf.dma());
    for (LoggedRegister* r : {&video_dram_window, &video_reg_7015, &video_reg_7016})
        bus.map(r->addr(), LoggedRegister::kSize, *r);
    bus.map(Uart::kBase, Uart::kSize, uart);
    add_timed(uart);
    bus.map(TimerBlock::kBase, TimerBlock::kSize, timers);
    add_timed(timers);
    bus.map(Adc::kBase, Adc::kSize, adc);
    add_timed(adc);
    bus.map(IrReceiver::kBase, IrReceiver::kSize, ir);
    add_timed(ir);
    bus.map(Udc::kBase, Udc::kSize, udc);
    add_timed(udc);
    bus.map(SpiController::kBase, SpiController::kSize, spi);
    add_timed(spi);
    spi.attach(0, &spi_flash);
    bus.map(EthMac::kBase, EthMac::kSize, eth);
    add_timed(eth);
    bus.map(SdHost::kBase, SdHost::kSize, sd_host);
    add_timed(sd_host);
    if (cfg.sd_card)
        sd_host.insert(&sd_card);
    // The newest board becomes the current one, even while an older one lives.
    g_current = this;
}

// Must run before a MemoryPath is built on this board, since its constructor looks at data_cache()
// once to choose the DRAM mapping.
Board& Board::fit_data_cache()
{
    dcache_ = std::make_unique<DataCache>(dram, Dram::kBase, CacheGeometry::from_cache_type(kCacheType));
    cpu.attach_dcache(dcache_.get());
    return *this;
}

Board::~Board()
{
    // An older board that dies leaves a newer one current.
    if (g_current == this)
        g_current = nullptr;
}

Board& Board::current()
{
    if (g_current == nullptr) {
        std::fputs("firmware touched hardware with no simulated board\n", stderr);
        std::abort();
    }
    return *g_current;
}

bool Board::exists()
{
    return g_current != nullptr;
}

void Board::advance(uint64_t ns)
{
    clock.add(ns);
    timeline_.advance_to(clock.now());
}

uint64_t Board::next_change() const
{
    return timeline_.next_change(clock.now());
}

// With min_ns 50, a change due in 1,000,000 ns is jumped to directly, while one due in 20 ns is
// passed and time stops at 50.
void Board::idle(uint64_t min_ns)
{
    uint64_t now = clock.now();
    uint64_t next = next_change();
    // With nothing scheduled the wait may be endless; time still passes.
    if (next == UINT64_MAX || next < now + min_ns)
        next = now + min_ns;
    advance(next - now);
}

}  // namespace sim
