// Host backend of the hardware seam.
#include "platform/hw.h"

#include <cstdio>
#include <string>

#include "platform/exceptions.h"
#include "platform/irq.h"
#include "sim/board.h"
#include "sim/run_end.h"

namespace {

// A spin of 100 rounds moves virtual time on by 1000 ns.
constexpr uint32_t kSpinRoundNs = 10;

sim::Board& board()
{
    return sim::Board::current();
}

// Ends the run by throwing, so no caller gets control back and the firmware's stack is unwound.
// The mode and control register are read here, before the throw, and record the state at the point
// of the end.
[[noreturn]] void end_run(sim::EndReason reason, uint32_t code, std::string what = {})
{
    sim::RunEnd end;
    end.reason = reason;
    end.cpsr = board().cpu.cpsr();
    end.control = board().cpu.control();
    end.code = code;
    end.what = std::move(what);
    throw sim::RunEnded{end};
}

// Set while a handler runs. The handler's own register accesses are interrupt points too, and
// without this flag a line still pending would enter the dispatcher again, even if the handler
// opened the mask.
bool g_in_irq = false;

// Takes a pending, enabled interrupt the way the IRQ vector does.
// An enabled line is pending and the processor would take it.
bool irq_due()
{
    sim::Board& b = board();
    return !g_in_irq && !b.cpu.irq_masked() && b.vic.pending() != 0;
}

// Serves at most one entry. Lines still pending afterwards wait for the next interrupt point.
void take_pending_irq()
{
    sim::Board& b = board();
    if (!irq_due())
        return;
    g_in_irq = true;
    uint32_t saved = b.cpu.cpsr();
    // The mode changes before the SPSR is written, because on ARM each exception mode has an SPSR
    // of its own. The FIQ mask keeps its interrupted value.
    b.cpu.set_cpsr((saved & ~cpsr_bits::mode_mask) | cpsr_bits::mode_irq | cpsr_bits::irq_mask);
    b.cpu.set_spsr(saved);
    b.advance(b.cpu.irq_entry_ns());
    // This read runs step() and so comes back to take_pending_irq, where g_in_irq stops it.
    irq_dispatch_service(mmio_read32(sim::Vic::kBase));
    // Brings back mode and mask together, as the return from an exception does.
    b.cpu.set_cpsr(saved);
    g_in_irq = false;
}

// Returns the physical address or does not return at all. Table words are read straight from DRAM,
// past the data cache model.
uint32_t translate(uint32_t va, sim::Access access, sim::MemAttr* attr = nullptr)
{
    sim::Board& b = board();
    uint32_t pa = 0;
    sim::Fault f = b.cpu.translate(va, access, [&](uint32_t a) { return b.dram.read(a - sim::Dram::kBase, 4); },
                                   &pa, attr);
    if (f == sim::Fault::none)
        return pa;
    char what[64];
    std::snprintf(what, sizeof what, "%s of 0x%08x", access == sim::Access::write ? "write" : "read", va);
    // An installed handler runs in abort mode with IRQ masked and may end the run itself. If it
    // returns, the access is not retried: the run ends below with the faulting virtual address as
    // its code.
    if (data_abort_handler != nullptr) {
        uint32_t saved = b.cpu.cpsr();
        b.cpu.set_cpsr((saved & ~cpsr_bits::mode_mask) | cpsr_bits::mode_abt | cpsr_bits::irq_mask);
        b.cpu.set_spsr(saved);
        data_abort_handler();
    }
    end_run(sim::EndReason::abort, va, what);
}

// Every seam call costs time and may take an interrupt.
void step()
{
    // Time moves first, so that an interrupt which falls due during this access is already pending
    // at the check.
    board().advance(board().config.access_ns);
    take_pending_irq();
}

// Register-style accesses to DRAM go through the data cache model when the
// board has one; firmware storage reached by phys_ptr does not.
uint32_t bus_read(uint32_t addr, unsigned width)
{
    // An interrupt is taken before the access, so the read sees what the handler has changed.
    step();
    sim::MemAttr attr;
    uint32_t pa = translate(addr, sim::Access::read, &attr);
    sim::DataCache* cache = board().data_cache();
    if (cache && board().dram.contains(pa, width))
        return cache->read(pa, width, attr);
    return board().bus.read(pa, width);
}

void bus_write(uint32_t addr, unsigned width, uint32_t v)
{
    step();
    sim::MemAttr attr;
    uint32_t pa = translate(addr, sim::Access::write, &attr);
    sim::DataCache* cache = board().data_cache();
    // The processor model hears of each DRAM write, with or without a cache model behind it.
    if (board().dram.contains(pa))
        board().cpu.note_data_write(pa);
    if (cache && board().dram.contains(pa, width))
        cache->write(pa, width, v, attr);
    else
        board().bus.write(pa, width, v);
    // The write itself may have asked for the reset, so this check has to follow it.
    if (board().reset_requested())
        end_run(sim::EndReason::reset, 0);
}

// Next free address in the static area; 0 means that nothing has been taken yet. It is not wound
// back, since a dram_static keeps its address once it has one.
uint32_t g_static_next = 0;

}  // namespace

uint32_t mmio_read32(uint32_t addr) { return bus_read(addr, 4); }
uint16_t mmio_read16(uint32_t addr) { return uint16_t(bus_read(addr, 2)); }
uint8_t mmio_read8(uint32_t addr) { return uint8_t(bus_read(addr, 1)); }
void mmio_write32(uint32_t addr, uint32_t v) { bus_write(addr, 4, v); }
void mmio_write16(uint32_t addr, uint16_t v) { bus_write(addr, 2, v); }
void mmio_write8(uint32_t addr, uint8_t v) { bus_write(addr, 1, v); }

// Takes a physical address: no translation, no virtual time and no interrupt point. Accesses
// through the pointer are not seen by the models.
void* phys_ptr(uint32_t addr, size_t len)
{
    uint8_t* p = board().dram.bytes(addr, len);
    if (p == nullptr) {
        char what[64];
        std::snprintf(what, sizeof what, "%zu bytes at 0x%08x are not DRAM", len, addr);
        board().errors.report(what);
        end_run(sim::EndReason::abort, addr, what);
    }
    return p;
}

// The reverse of phys_ptr for a pointer into the simulated DRAM. Other storage has no board
// address, so it is reported and gives 0.
uint32_t phys_addr_of(const void* p)
{
    const uint8_t* base = board().dram.bytes(sim::Dram::kBase);
    const uint8_t* q = static_cast<const uint8_t*>(p);
    if (q < base || q >= base + sim::Dram::kSize) {
        board().errors.report("address taken of storage outside the simulated DRAM");
        return 0;
    }
    return sim::Dram::kBase + uint32_t(q - base);
}

uint32_t host_static_area_alloc(size_t len, size_t align)
{
    const host_static_range area = host_static_area();
    if (g_static_next == 0)
        g_static_next = area.base;
    // Rounds up to the alignment, which must be a power of two: from 0xc0700005 with alignment 32
    // the result is 0xc0700020.
    uint32_t addr = (g_static_next + uint32_t(align) - 1) & ~(uint32_t(align) - 1);
    if (addr + len > area.base + area.size) {
        board().errors.report("static DRAM area exhausted");
        end_run(sim::EndReason::abort, addr, "static DRAM area exhausted");
    }
    g_static_next = addr + uint32_t(len);
    return addr;
}

// Code at an interrupt point waits for a handler or a device: an interrupt
// already pending is taken at once, else the idle time up to the next change
// of a model passes at once.
void irq_point()
{
    // With an interrupt due, only one access time passes before it is taken; idling first would
    // skip time that the handler should still see.
    if (irq_due()) {
        step();
        return;
    }
    board().idle(board().config.access_ns);
    take_pending_irq();
}

uint32_t cpu_get_cpsr() { return board().cpu.cpsr(); }
// The step comes after the write, so an interrupt held back by the mask is taken as soon as the
// mask opens. The other processor calls below, apart from cpu_spin, neither cost time here nor
// take interrupts.
void cpu_set_cpsr(uint32_t v) { board().cpu.set_cpsr(v); step(); }
uint32_t cpu_get_spsr() { return board().cpu.spsr(); }
void cpu_set_spsr(uint32_t v) { board().cpu.set_spsr(v); }
uint32_t cpu_read_id() { return board().cpu.read_id(); }
uint32_t cpu_read_cache_type() { return board().cpu.read_cache_type(); }
uint32_t cpu_read_tcm_type() { return board().cpu.read_tcm_type(); }
uint32_t cpu_read_control() { return board().cpu.control(); }
void cpu_write_control(uint32_t v) { board().cpu.set_control(v); }
void cpu_write_ttbr(uint32_t v) { board().cpu.set_ttbr(v); }
void cpu_write_dacr(uint32_t v) { board().cpu.set_dacr(v); }
void cpu_icache_invalidate_all() { board().cpu.icache_invalidate_all(); }
void cpu_dcache_invalidate_all() { board().cpu.dcache_invalidate_all(); }
bool cpu_dcache_test_clean() { return board().cpu.dcache_test_clean(); }
bool cpu_dcache_test_clean_invalidate() { return board().cpu.dcache_test_clean_invalidate(); }
void cpu_dline_clean(uint32_t a) { board().cpu.dline_clean(a); }
void cpu_dline_clean_invalidate(uint32_t a) { board().cpu.dline_clean_invalidate(a); }
void cpu_dline_invalidate(uint32_t a) { board().cpu.dline_invalidate(a); }
void cpu_iline_invalidate(uint32_t a) { board().cpu.iline_invalidate(a); }
void cpu_iline_prefetch(uint32_t a) { board().cpu.iline_prefetch(a); }
void cpu_drain_write_buffer() { board().cpu.drain_write_buffer(); }
void cpu_dtlb_invalidate_all() { board().cpu.dtlb_invalidate_all(); }
uint32_t cpu_read_icache_lockdown() { return board().cpu.icache_lockdown(); }
void cpu_write_icache_lockdown(uint32_t v) { board().cpu.set_icache_lockdown(v); }
void cpu_nop() { board().cpu.nop(); }

void cpu_spin(uint32_t rounds)
{
    board().cpu.spin(rounds);
    // The whole wait passes in one go, with one interrupt check at its end. The product is formed
    // in 64 bits because it would overflow 32 bits from 429,496,730 rounds on.
    board().advance(uint64_t(rounds) * kSpinRoundNs);
    take_pending_irq();
}

// Fills its own record, since end_run carries no entry or registers. No step runs here, so no
// interrupt can come between the caller's last mode change and the jump.
void cpu_branch(uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2)
{
    sim::RunEnd end;
    end.reason = sim::EndReason::handover;
    end.entry = entry;
    end.r0 = r0;
    end.r1 = r1;
    end.r2 = r2;
    end.cpsr = board().cpu.cpsr();
    end.control = board().cpu.control();
    throw sim::RunEnded{end};
}

void cpu_call(uint32_t entry)
{
    if (!board().cpu.called_code())
        cpu_branch(entry, 0, 0, 0);
    board().cpu.called_code()(entry);
}

void cpu_halt(uint32_t code) { end_run(sim::EndReason::halt, code); }
void cpu_breakpoint() { end_run(sim::EndReason::breakpoint, 0); }
void cpu_trap() { end_run(sim::EndReason::trap, 0); }
