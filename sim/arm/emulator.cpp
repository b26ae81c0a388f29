/*
 * Runs guest ARM code under Unicorn and keeps the board's virtual time in step with it. run()
 * starts Unicorn repeatedly; the hooks count instructions at block starts, pass device accesses to
 * the bus and note why the emulation has to stop, and between two starts the loop delivers pending
 * faults, fits new hooks or leaves with the run's end. Time is charged late: advance() hands the
 * board the cycles gathered since the last call, and after_time_moved() then sets the deadline at
 * which a block start must look at the board again. An image has to be registered with add_image()
 * to be recognised as code, while load() merely copies its bytes to DRAM.
 */
#include "sim/arm/emulator.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace sim::arm {

namespace {

// Also the core clock assumed while core_clock_hz() gives 0.
constexpr uint32_t kRefHz = 27'000'000;
// The fault status of an alignment fault.
constexpr uint32_t kAlignmentFault = 0x1;
// Reads of a register giving the same value before the loop counts as polling.
constexpr unsigned kPollRepeats = 4;
// Instructions between two reads of a polled register, at most.
constexpr uint64_t kPollGapInsns = 64;
// The images' routine that calls loaded code like a function.
constexpr const char* kCallRoutine = "image_call";

// Unicorn's exception numbers.
enum : uint32_t {
    kExcpUndefined = 1,
    kExcpSwi = 2,
    kExcpPrefetchAbort = 3,
    kExcpDataAbort = 4,
    kExcpBreakpoint = 7,
};

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace

// Gives 0 when a bit of pll_off other than bit 31 is set; update_core_clock() then falls back to
// kRefHz. With n = 15 and the other fields 0 the result is 16 * 1 * 27 MHz / 1 / 2 = 216 MHz.
uint32_t core_clock_hz(const Rct& rct)
{
    if (rct.reg(Rct::pll_off) & 0x7fffffffu)
        return 0;
    uint32_t word = rct.reg(Rct::pll);
    uint32_t n = (word >> 24) & 0x7f;
    uint32_t s = (word >> 16) & 0xf;
    uint32_t d = (word >> 12) & 0xf;
    uint32_t b6 = (rct.reg(Rct::reg_104) >> 6) & 1;
    return (n + b6 + 1) * (d + 1) * kRefHz / (s + 1) / 2;
}

// Unicorn's C callbacks. No C++ exception may cross Unicorn's frames: a run
// end thrown by a model is kept and the emulation stopped.
struct Emulator::Hooks {
    // Runs before the block's first instruction. While enter_data_abort() repeats an instruction
    // it does nothing, so the repeat is neither counted nor taken for guest progress.
    static void block(uc_engine* uc, uint64_t addr, uint32_t size, void* self)
    {
        auto* e = static_cast<Emulator*>(self);
        if (e->probing_)
            return;
        uint32_t a = uint32_t(addr);
        if (e->strict_pending_ || !e->dram_->fetch(a, size)) {
            // The block runs again: translated afresh, or under the alignment
            // check, which the run loop puts in place.
            uint32_t pc = a | ((e->reg(UC_ARM_REG_CPSR) & cpsr::kThumb) ? 1u : 0u);
            // Bit 0 of a PC written to Unicorn selects Thumb state, so it has to be put back.
            // Neither path counts the block, since its hook is called again when it really runs.
            if (e->strict_pending_) {
                e->restart_at_ = pc;
                uc_emu_stop(uc);
            } else {
                uc_reg_write(uc, UC_ARM_REG_PC, &pc);
            }
            return;
        }
        // The whole block is charged in advance, so a device access in its middle already sees the
        // time of the instructions after it.
        e->insns_ += size >> 2;
        // A cheap filter in front of on_block(): a condition that on_block() handles must also
        // appear here or it is not noticed. The unsigned subtraction tests both ends of the
        // image's code, as an address below code_lo_ wraps to a huge offset. Without a current
        // image code_len_ is 0 and each block passes to on_block().
        if (a - e->code_lo_ >= e->code_len_ || e->cycles() >= e->deadline_ || e->irq_wanted_ ||
            (a == e->last_block_ && size == 4) || a == e->exception_halt_ || a == e->return_to_ || a == e->wait_pc_)
            e->on_block(a, size);
        e->last_block_ = e->end_ ? UINT32_MAX : a;
    }
    static void interrupt(uc_engine*, uint32_t intno, void* self) { static_cast<Emulator*>(self)->on_interrupt(intno); }
    static void cp15_op(uc_engine*, uint64_t addr, uint32_t, void* self)
    {
        static_cast<Emulator*>(self)->on_cp15_op(uint32_t(addr));
    }
    // Empty because its presence is what counts: a hook on each instruction makes Unicorn store
    // the PC before it.
    static void sync_pc(uc_engine*, uint64_t, uint32_t, void*) {}
    // Returning false tells Unicorn that the instruction was not dealt with; run() then enters the
    // undefined exception from outside the callback.
    static bool invalid(uc_engine* uc, void* self)
    {
        static_cast<Emulator*>(self)->pending_ = Pending::undefined;
        uc_emu_stop(uc);
        return false;
    }
    // Collects addresses for enter_data_abort(), in the order of the accesses and at most
    // kMaxProbes of them.
    static void probe(uc_engine*, uc_mem_type type, uint64_t addr, int, int64_t, void* self)
    {
        auto* e = static_cast<Emulator*>(self);
        if (!e->probing_ || e->probes_.size() >= kMaxProbes)
            return;
        e->probes_.push_back({uint32_t(addr), type == UC_MEM_WRITE});
    }
};

Emulator::Emulator(Board& board) : board_(board)
{
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "starting Unicorn");
    try {
        // Unicorn accepts a CPU model only before the engine is first used, so this precedes the
        // memory path and the hooks.
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926), "selecting the ARM926");
        memory_ = std::make_unique<MemoryPath>(
            uc_, board_,
            MemoryPath::BusPort{[this](uint32_t a, unsigned w) { return bus_read(a, w); },
                                [this](uint32_t a, unsigned w, uint32_t v) { bus_write(a, w, v); }});
        dram_ = memory_->cached();
        uc_hook h;
        // A range whose begin (1) lies above its end (0) means all addresses to Unicorn.
        check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::block), this, 1, 0), "block hook");
        hooks_.push_back(h);
        check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::interrupt), this, 1, 0),
              "interrupt hook");
        hooks_.push_back(h);
        check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(Hooks::invalid), this, 1, 0),
              "invalid-instruction hook");
        hooks_.push_back(h);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the engine is closed here.
        // The memory path was given the engine and goes first.
        memory_.reset();
        uc_close(uc_);
        throw;
    }
    // The clock comes first because after_time_moved() divides by ps_per_insn_ to find the first
    // deadline.
    update_core_clock();
    after_time_moved();
}

Emulator::~Emulator()
{
    for (uc_hook h : hooks_)
        uc_hook_del(uc_, h);
    memory_.reset();
    uc_close(uc_);
}

void Emulator::add_image(const ElfImage& image)
{
    images_.push_back(image);
    // current_ points into images_, so it is dropped when an image is inserted; run() finds it
    // again from the PC.
    set_current(nullptr);
    for (const ElfImage::Segment& s : image.segments())
        if (s.executable)
            watch_code(s.addr, s.bytes.data(), s.bytes.size());
}

namespace {

// mcr/mrc p15, 0, Rd, CRn, CRm, opc2 (not the unconditional space).
bool is_cp15_op(uint32_t word)
{
    // Bit 20 is outside the mask, so both mcr and mrc match; opc1 in bits 21 to 23 must be 0.
    return (word & 0x0fe00f10u) == 0x0e000f10u && (word >> 28) != 0xf;
}

struct Cp15Op {
    uint32_t crn, crm, opc2, rd;
    bool read;
};

Cp15Op decode_cp15(uint32_t word)
{
    // 0xee070f9a, the drain of the write buffer, gives crn 7, crm 10, opc2 4, rd 0 and read false.
    return {word >> 16 & 0xf, word & 0xf, word >> 5 & 7, word >> 12 & 0xf, (word & 0x00100000u) != 0};
}

// The CP15 operations that the models take part in: the cache and
// write-buffer operations, the control, table-base and TLB writes, and the
// read of the cache type.
bool is_watched(const Cp15Op& op)
{
    // Reads count as well, because the test-and-clean operations are mrc instructions on c7.
    if (op.crn == 7)
        return true;
    if (!op.read)
        return op.crn == 1 || op.crn == 2 || op.crn == 3 || op.crn == 8;
    return op.crn == 0 && op.crm == 0 && op.opc2 == 1;
}

// The condition field of an ARM instruction against the CPSR's flags.
bool condition_passes(uint32_t word, uint32_t psr)
{
    bool n = psr >> 31 & 1, z = psr >> 30 & 1, c = psr >> 29 & 1, v = psr >> 28 & 1;
    bool pass = true;
    // The upper three bits of the condition choose the test and the lowest one inverts it. For
    // mcrne, 0x1e070f16, the upper bits are 0 and the lowest is 1, so it passes when Z is clear.
    // Conditions 14 and 15 return before the inversion.
    switch (word >> 29) {
    case 0: pass = z; break;
    case 1: pass = c; break;
    case 2: pass = n; break;
    case 3: pass = v; break;
    case 4: pass = c && !z; break;
    case 5: pass = n == v; break;
    case 6: pass = !z && n == v; break;
    default: return true;
    }
    return (word >> 28 & 1) ? !pass : pass;
}

}  // namespace

// Hooks the watched operations one by one, so other instructions run without a callback. Unicorn
// builds hooks into its translations: code already translated has to be dropped afterwards, as
// watch_new_code() does.
void Emulator::watch_code(uint32_t addr, const uint8_t* code, size_t len)
{
    for (size_t off = 0; off + 4 <= len; off += 4) {
        uint32_t word;
        std::memcpy(&word, code + off, 4);
        if (!is_cp15_op(word) || !is_watched(decode_cp15(word)))
            continue;
        uint64_t at = addr + off;
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::cp15_op), this, at, at + 3),
              "CP15 operation hook");
        hooks_.push_back(h);
    }
}

// Scans a block outside the images once per start address and queues its unwatched operations. On
// true the caller must stop Unicorn, so that run() fits the hooks before the block executes.
bool Emulator::new_code_ops(uint32_t a, uint32_t size)
{
    if (!scanned_blocks_.insert(a).second)
        return false;
    std::vector<uint8_t> bytes(size);
    if (uc_mem_read(uc_, a, bytes.data(), size) != UC_ERR_OK)
        return false;
    bool fresh = false;
    for (uint32_t off = 0; off + 4 <= size; off += 4) {
        uint32_t word;
        std::memcpy(&word, bytes.data() + off, 4);
        // Blocks can overlap, so watched_ops_ keeps an instruction from getting a second hook. The
        // other words are zeroed in the copy because watch_code() scans that copy again.
        if (is_cp15_op(word) && is_watched(decode_cp15(word)) && watched_ops_.insert(a + off).second)
            fresh = true;
        else
            std::memset(bytes.data() + off, 0, 4);  // no operation, or watched already
    }
    if (fresh)
        new_code_.emplace_back(a, std::move(bytes));
    return fresh;
}

void Emulator::watch_new_code()
{
    for (const auto& [addr, code] : new_code_) {
        watch_code(addr, code.data(), code.size());
        // Drops the translation made without the hooks; the next start translates the block with
        // them.
        uc_ctl_remove_cache(uc_, addr, uint64_t(addr) + code.size());
    }
    new_code_.clear();
}

void Emulator::on_cp15_op(uint32_t addr)
{
    // The repeat of a faulting instruction must not perform a cache or control operation a second
    // time.
    if (probing_)
        return;
    // The hook belongs to an address, and the guest may have put other code there since, so the
    // word is read afresh.
    uint32_t word = 0;
    if (uc_mem_read(uc_, addr, &word, 4) != UC_ERR_OK || !is_cp15_op(word))
        return;
    if (!condition_passes(word, reg(UC_ARM_REG_CPSR)))
        return;
    Cp15Op op = decode_cp15(word);
    static const uc_arm_reg regs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3,
                                        UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6, UC_ARM_REG_R7,
                                        UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                        UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR, UC_ARM_REG_PC};
    // The hook runs before the instruction, so for an mcr this is the value about to be written.
    // An Rd of 15 has no value to pass.
    uint32_t value = op.rd == 15 ? 0 : reg(regs[op.rd]);
    if (op.crn == 7) {
        if (memory_->on_cache_op)
            memory_->on_cache_op({op.crm, op.opc2, value, op.read});
        return;
    }
    if (op.crn == 0) {
        // The cache type is the board's: the instruction is done here.
        if (op.rd != 15) {
            set_reg(regs[op.rd], kCacheType);
            // Moving the PC past the mrc keeps Unicorn from executing it and overwriting Rd with
            // its own cache type.
            set_reg(UC_ARM_REG_PC, addr + 4);
        }
        return;
    }
    bool whole_register = op.crm == 0 && op.opc2 == 0;
    if (op.crn == 1 && whole_register) {
        bool align = value & cp15::kAlign;
        // The hook for the alignment check cannot be changed from here: the next block start sees
        // the flag and stops, and run() then applies it.
        if (align != strict_)
            strict_pending_ = true;
        dram_->set_control(value);
    } else if (op.crn == 2 && whole_register) {
        dram_->set_ttbr(value);
    } else if (op.crn == 3 && whole_register) {
        dram_->set_domains(value);
    } else if (op.crn == 8) {
        dram_->tlb_changed();
    }
}

// With the A bit set every instruction keeps the PC up to date, so that a
// misaligned access faults at its own instruction.
void Emulator::apply_alignment_check()
{
    // Cleared even if nothing has to change, as when the A bit was set and cleared again before
    // the next block start.
    strict_pending_ = false;
    bool want = dram_->checks_alignment();
    if (want == strict_)
        return;
    strict_ = want;
    if (want) {
        check(uc_hook_add(uc_, &strict_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::sync_pc), this, 1, 0),
              "alignment check hook");
    } else {
        uc_hook_del(uc_, strict_hook_);
    }
    uc_ctl_flush_tlb(uc_);
}

// UINT32_MAX stands for no address, here and in last_block_, return_to_ and wait_pc_: it is odd,
// so no block starts there.
void Emulator::set_current(const ElfImage* image)
{
    current_ = image;
    code_lo_ = image ? image->code_begin() : 0;
    code_len_ = image ? image->code_end() - image->code_begin() : 0;
    exception_halt_ = image ? image->symbol("exception_halt").value_or(UINT32_MAX) : UINT32_MAX;
}

void Emulator::load(const ElfImage& image)
{
    for (const ElfImage::Segment& s : image.segments()) {
        // A segment without file bytes has nothing to copy; the zero memory beyond a segment's
        // file bytes is not written here.
        if (s.bytes.empty())
            continue;
        uint8_t* dst = board_.dram.bytes(s.addr, s.bytes.size());
        if (dst == nullptr)
            throw std::runtime_error(image.path() + ": a segment lies outside DRAM");
        std::memcpy(dst, s.bytes.data(), s.bytes.size());
        // Code translated from what these bytes replace is stale.
        uc_ctl_remove_cache(uc_, uint64_t(s.addr), uint64_t(s.addr) + s.bytes.size());
    }
}

uint32_t Emulator::reg(uc_arm_reg r) const
{
    uint32_t v = 0;
    uc_reg_read(uc_, r, &v);
    return v;
}

void Emulator::set_reg(uc_arm_reg r, uint32_t v)
{
    uc_reg_write(uc_, r, &v);
}

uint32_t Emulator::cp15(uint32_t crn, uint32_t crm, uint32_t opc2) const
{
    uc_arm_cp_reg r{15, 0, 0, crn, crm, 0, opc2, 0};
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
    return uint32_t(r.val);
}

// The hooks watch guest instructions, not this call, so the memory model is not told. A caller
// that changes the control, table base or domains has to refresh the model afterwards.
void Emulator::set_cp15(uint32_t crn, uint32_t crm, uint32_t opc2, uint32_t v)
{
    uc_arm_cp_reg r{15, 0, 0, crn, crm, 0, opc2, v};
    uc_reg_write(uc_, UC_ARM_REG_CP_REG, &r);
}

void Emulator::reset(uint32_t pc)
{
    set_reg(UC_ARM_REG_CPSR, cpsr::kModeSvc | cpsr::kIrqMask | cpsr::kFiqMask);
    set_cp15(1, 0, 0, cp15::kControlReset);
    set_reg(UC_ARM_REG_PC, pc);
    last_block_ = UINT32_MAX;
    caller_ = nullptr;
    return_to_ = UINT32_MAX;
    wait_pc_ = UINT32_MAX;
    dram_->reset();
    // If the alignment check differs from the hook in place, the first block start stops and run()
    // puts it right.
    strict_pending_ = dram_->checks_alignment() != strict_;
}

MmuState Emulator::mmu() const
{
    return {cp15(1), cp15(2), cp15(3), (reg(UC_ARM_REG_CPSR) & cpsr::kModeMask) != cpsr::kModeUser};
}

const ElfImage* Emulator::image_at(uint32_t addr) const
{
    // Where images overlap, the one added first wins.
    for (const ElfImage& img : images_)
        if (img.holds_code(addr))
            return &img;
    return nullptr;
}

bool Emulator::in_halt_routine(uint32_t addr) const
{
    return current_ != nullptr && current_->function_at(addr).find("halt") != std::string::npos;
}

RunEnd Emulator::run()
{
    end_.reset();
    last_block_ = UINT32_MAX;
    uint32_t pc = reg(UC_ARM_REG_PC);
    // If no image holds the PC, the image of the previous run stays current.
    if (const ElfImage* img = image_at(pc))
        set_current(img);
    while (!end_) {
        pending_ = Pending::none;
        watch_new_code();
        last_block_ = UINT32_MAX;
        // There is no time or count limit and the end address is not one that code reaches, so
        // Unicorn returns on a stop from a callback or on an error.
        uc_err err = uc_emu_start(uc_, reg(UC_ARM_REG_PC), 0xffffffffu, 0, 0);
        if (end_)
            break;
        pc = reg(UC_ARM_REG_PC);
        // Handled before any fault, because the block at restart_at_ has not run yet. If none of
        // the cases below applies, as after new code was queued, the loop simply starts Unicorn
        // again.
        if (strict_pending_) {
            set_reg(UC_ARM_REG_PC, restart_at_);
            apply_alignment_check();
            continue;
        }
        // Taken before the pending data abort because its address is already known, while
        // enter_data_abort() has to find one by repeating the instruction.
        if (auto fault = dram_->take_alignment_fault()) {
            set_cp15(5, 0, 0, kAlignmentFault);
            set_cp15(6, 0, 0, fault->far);
            enter(Exception::data_abort, pc);
        } else if (pending_ == Pending::data_abort) {
            enter_data_abort(pc);
        } else if (pending_ == Pending::undefined || err == UC_ERR_INSN_INVALID) {
            enter(Exception::undefined, pc);
        } else if (err != UC_ERR_OK) {
            end(EndReason::abort, pc, std::string("emulator: ") + uc_strerror(err) + " at " + hex(pc));
        }
    }
    // Charges the instructions since the last flush, so the board's clock is exact when the caller
    // looks at it.
    catch_up();
    // Unicorn's frames are gone here, so the exception may travel on. The exchange empties
    // failure_ for the next run.
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    RunEnd e = *end_;
    e.cpsr = reg(UC_ARM_REG_CPSR);
    e.control = cp15(1);
    return e;
}

void Emulator::end(EndReason reason, uint32_t code, std::string what, uint32_t entry)
{
    RunEnd e;
    e.reason = reason;
    e.code = code;
    e.entry = entry;
    e.what = std::move(what);
    end_with(e);
}

// Called in a catch block inside a callback: a run end thrown by a model
// ends the run; any other exception is thrown again once Unicorn returned.
void Emulator::keep_exception()
{
    try {
        throw;
    } catch (const RunEnded& r) {
        end_with(r.end);
    } catch (...) {
        if (!failure_)
            failure_ = std::current_exception();
        // This end only stops the loop: run() throws failure_ before it would return it.
        end(EndReason::stopped, 0, "the emulator failed");
    }
}

void Emulator::end_with(const RunEnd& e)
{
    // The first end wins; later ones raised while Unicorn unwinds are dropped.
    if (!end_)
        end_ = e;
    uc_emu_stop(uc_);
}

// The order matters: the image is settled first, then a wait already watched, then the deadline
// that may start a new watch, and an interrupt last, so that one raised by the time skipped above
// is taken at this same block.
void Emulator::on_block(uint32_t a, uint32_t size)
{
    if (end_)
        return;
    // Code that the MMU maps onto the image's own (the vector page) is the image's.
    if (a - code_lo_ >= code_len_ && !maps_current_code(a) && !leave_current(a, size))
        return;
    // leave_current() has switched back to the image at this address; what remains is to forget
    // the call.
    if (a == return_to_) {
        caller_ = nullptr;
        return_to_ = UINT32_MAX;
    }
    if (a == wait_pc_ && !watch_wait())
        return;
    // Once the board has the time, this block is watched: coming back to it with nothing changed
    // shows that the guest waits.
    if (cycles() >= deadline_) {
        catch_up();
        start_wait_watch(a);
    }
    if (a == last_block_ && size == 4) {
        // A branch to itself: a halt unless an interrupt can end the wait.
        bool masked = reg(UC_ARM_REG_CPSR) & cpsr::kIrqMask;
        if (masked || in_halt_routine(a)) {
            end(EndReason::halt, 0, "a loop branching to itself at " + hex(a));
            return;
        }
        // With an interrupt already pending, skipping time would only delay it.
        if (!board_.vic.pending())
            idle(board_.config.access_ns);
    }
    if (a == exception_halt_) {
        end(EndReason::halt, reg(UC_ARM_REG_R0), "exception_halt");
        return;
    }
    // irq_wanted_ may be out of date, so the controller is asked again. While the guest masks
    // interrupts the flag stays set, which brings each block here until the mask is lifted.
    if (end_ || !irq_wanted_)
        return;
    if (reg(UC_ARM_REG_CPSR) & cpsr::kIrqMask)
        return;
    if (!board_.vic.pending()) {
        irq_wanted_ = false;
        return;
    }
    enter(Exception::irq, a);
}

// Returns whether the block may run now. Code in no image runs only while a call is open;
// otherwise reaching it ends the run as a handover.
bool Emulator::leave_current(uint32_t a, uint32_t size)
{
    const ElfImage* next = image_mapped_at(a);
    if (caller_ != nullptr) {
        if (next != current_)
            set_current(next);
        if (next == nullptr && new_code_ops(a, size)) {
            // Translated again with its operations watched: the block runs after that.
            insns_ -= size >> 2;
            uc_emu_stop(uc_);
            return false;
        }
        return true;
    }
    // The last block was in the call routine, so LR holds the address at which the caller goes on.
    if (current_ != nullptr && current_->function_at(last_block_) == kCallRoutine) {
        caller_ = current_;
        return_to_ = reg(UC_ARM_REG_LR);
        hand_over(a, Handover::call);
        return false;
    }
    if (next == nullptr || next != current_) {
        hand_over(a, Handover::jump);
        return false;
    }
    return true;
}

void Emulator::hand_over(uint32_t a, Handover kind)
{
    handover_ = kind;
    RunEnd e;
    e.reason = EndReason::handover;
    e.entry = a;
    // The hook updates last_block_ after on_block(), so it still names the block that jumped.
    e.from = last_block_;
    // A call passes no arguments: its record has none.
    if (kind == Handover::jump) {
        e.r0 = reg(UC_ARM_REG_R0);
        e.r1 = reg(UC_ARM_REG_R1);
        e.r2 = reg(UC_ARM_REG_R2);
    }
    end_with(e);
}

namespace {

// CPSR must stay last, where watch_wait() reads the interrupt mask. The PC is left out because
// wait_pc_ already fixes it.
const uc_arm_reg kLoopState[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                 UC_ARM_REG_R5,  UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                 UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                 UC_ARM_REG_CPSR};

}  // namespace

Emulator::WaitState Emulator::wait_state()
{
    WaitState w;
    for (size_t i = 0; i < std::size(kLoopState); ++i)
        w.regs[i] = reg(kLoopState[i]);
    // Counters instead of contents: one store or bus access since the last visit makes two states
    // differ.
    w.stores = dram_->stores();
    w.bus = bus_accesses_;
    return w;
}

void Emulator::start_wait_watch(uint32_t a)
{
    wait_pc_ = a;
    wait_ = wait_state();
}

// A loop that comes back to a block with every register as it was, having
// stored nothing and touched no device, does the same again until an
// interrupt or a model changes something: time skips to the next change.
bool Emulator::watch_wait()
{
    WaitState now = wait_state();
    bool same = now == wait_;
    wait_ = now;
    // The loop makes progress, so the watch is dropped until the next deadline starts another.
    if (!same) {
        wait_pc_ = UINT32_MAX;
        return true;
    }
    // A pending interrupt that is not masked is left for on_block() to deliver; a masked one
    // cannot end the wait, so time skips on.
    if (!board_.vic.pending() || (now.regs[std::size(kLoopState) - 1] & cpsr::kIrqMask))
        idle(board_.config.access_ns);
    return !end_;
}

void Emulator::on_interrupt(uint32_t intno)
{
    uint32_t pc = reg(UC_ARM_REG_PC);
    if (probing_) {
        uc_emu_stop(uc_);
        return;
    }
    switch (intno) {
    // Unicorn reports the PC after the SWI, while enter() takes the address of the instruction
    // itself.
    case kExcpSwi: enter(Exception::swi, pc - ((reg(UC_ARM_REG_CPSR) & cpsr::kThumb) ? 2 : 4)); break;
    case kExcpPrefetchAbort:
        set_cp15(5, 0, 1, translate(mmu(), pc, false, [this](uint32_t a) { return memory_->read_phys(a); }).status);
        enter(Exception::prefetch_abort, pc);
        break;
    case kExcpDataAbort:
        // Finding the fault means starting Unicorn again, which a callback cannot do, so run()
        // finishes it.
        pending_ = Pending::data_abort;
        uc_emu_stop(uc_);
        break;
    case kExcpBreakpoint: end(EndReason::breakpoint, pc, "bkpt at " + hex(pc)); break;
    case kExcpUndefined: enter(Exception::undefined, pc); break;
    default: end(EndReason::trap, pc, "exception " + std::to_string(intno) + " at " + hex(pc)); break;
    }
}

bool Emulator::maps_code(const ElfImage* image, uint32_t va)
{
    if (image == nullptr)
        return false;
    Translation t = translate(mmu(), va, false, [this](uint32_t a) { return memory_->read_phys(a); });
    return t.status == 0 && image->holds_code(t.pa);
}

const ElfImage* Emulator::image_mapped_at(uint32_t va)
{
    // The address itself is tried first, which spares the table walk for code that runs where it
    // was linked.
    if (const ElfImage* img = image_at(va))
        return img;
    Translation t = translate(mmu(), va, false, [this](uint32_t a) { return memory_->read_phys(a); });
    return t.status == 0 ? image_at(t.pa) : nullptr;
}

void Emulator::enter(Exception e, uint32_t addr)
{
    uint32_t cpsr = reg(UC_ARM_REG_CPSR);
    ExceptionEntry x = exception_entry(e, cpsr, addr, cp15(1) & cp15::kHighVectors);
    // A vector outside the current image's code (or, in called code, the
    // caller's): the exception has no handler.
    if (!maps_current_code(x.vector) && !maps_code(caller_, x.vector)) {
        static const char* const names[] = {"undefined instruction", "SWI", "prefetch abort",
                                            "data abort", "interrupt", "fast interrupt"};
        end(e == Exception::data_abort || e == Exception::prefetch_abort ? EndReason::abort : EndReason::trap, addr,
            std::string(names[unsigned(e)]) + " at " + hex(addr) + " with no handler");
        return;
    }
    // SPSR and LR are banked by mode: the new mode has to be in place first, or the interrupted
    // mode's registers would be overwritten.
    set_reg(UC_ARM_REG_CPSR, x.cpsr);
    set_reg(UC_ARM_REG_SPSR, cpsr);
    set_reg(UC_ARM_REG_LR, x.lr);
    set_reg(UC_ARM_REG_PC, x.vector);
    last_block_ = UINT32_MAX;
}

namespace {

// LDRT, STRT, LDRBT, STRBT: a load or store with the user's permissions.
bool is_user_access(uint32_t word)
{
    // Post-indexed (bit 24 clear) with the write-back bit 21 set marks these forms. 0xe4d04001, a
    // plain ldrb r4, [r0], #1, has bit 21 clear and does not match.
    return (word & 0x0d200000u) == 0x04200000u && (word >> 28) != 0xf;
}

}  // namespace

// Unicorn leaves the fault's address and status unset: the faulting
// instruction runs once more under a memory hook that sees its accesses;
// the first one that the MMU refuses is the fault's.
void Emulator::enter_data_abort(uint32_t pc)
{
    uc_hook h;
    probing_ = true;
    probes_.clear();
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Hooks::probe), this, 1,
                      0),
          "memory hook");
    uint64_t counted = insns_;
    // Bounded by the address, not a count: a count hook's removal flushes every translation.
    uc_emu_start(uc_, pc, pc + 4, 0, 0);
    uc_hook_del(uc_, h);
    probing_ = false;
    insns_ = counted;
    // The repeat may have moved the PC, and the exception must start from the faulting
    // instruction.
    set_reg(UC_ARM_REG_PC, pc);
    MmuState state = mmu();
    uint32_t word = 0;
    if (!(reg(UC_ARM_REG_CPSR) & cpsr::kThumb) && uc_mem_read(uc_, pc, &word, 4) == UC_ERR_OK && is_user_access(word))
        state.privileged = false;
    auto walk = [this](uint32_t a) { return memory_->read_phys(a); };
    // The fallback when no access is refused: the first address seen, or 0 if none was.
    uint32_t far = probes_.empty() ? 0 : probes_.front().addr;
    uint32_t status = 0;
    // A multiple load can begin in a mapped page and fault in the next one, so the accesses are
    // walked in order until one is refused.
    for (const Probe& p : probes_) {
        Translation t = translate(state, p.addr, p.write, walk);
        if (t.status != 0) {
            far = p.addr;
            status = t.status;
            break;
        }
    }
    if (status == 0)
        status = translate(state, far, !probes_.empty() && probes_.front().write, walk).status;
    set_cp15(5, 0, 0, status);
    set_cp15(6, 0, 0, far);
    enter(Exception::data_abort, pc);
}

uint32_t Emulator::bus_read(uint32_t addr, unsigned width)
{
    // Instructions of the current block may still run after the end; they no longer touch a
    // device.
    if (end_)
        return 0;
    ++bus_accesses_;
    try {
        uint64_t gap = insns_ - poll_at_;
        // The first read sets the count to 0 and four equal ones bring it to 4, so the sixth read
        // is the first to skip time. The wait is at least one turn of the loop: at 216 MHz, 4629
        // ps each, a gap of 10 instructions adds 46 ns to the access.
        if (poll_repeats_ >= kPollRepeats && addr == poll_addr_ && gap <= kPollGapInsns)
            idle(board_.config.access_ns + gap * ps_per_insn_ / 1000);
        // Time moves before the read, so the device answers as of the end of the access.
        advance(board_.config.access_ns);
        uint32_t v = board_.bus.read(addr, width);
        after_time_moved();
        if (addr == poll_addr_ && v == poll_value_ && gap <= kPollGapInsns) {
            ++poll_repeats_;
        } else {
            poll_repeats_ = 0;
            poll_addr_ = addr;
            poll_value_ = v;
        }
        poll_at_ = insns_;
        return v;
    } catch (...) {
        keep_exception();
        return 0;
    }
}

void Emulator::bus_write(uint32_t addr, unsigned width, uint32_t value)
{
    if (end_)
        return;
    ++bus_accesses_;
    try {
        // A write can change what the polled register returns, so the count starts over.
        poll_repeats_ = 0;
        poll_addr_ = UINT32_MAX;
        advance(board_.config.access_ns);
        board_.bus.write(addr, width, value);
        // The access was charged at the old rate above; a new clock holds from here on.
        if (addr - Rct::kBase < Rct::kSize)
            update_core_clock();
        after_time_moved();
        if (board_.reset_requested())
            end(EndReason::reset, 0, "");
    } catch (...) {
        keep_exception();
    }
}

void Emulator::update_core_clock()
{
    uint32_t hz = core_clock_hz(board_.rct);
    if (hz == 0)
        hz = kRefHz;
    if (hz == core_hz_)
        return;
    // The cycles run so far belong to the old clock and are charged before ps_per_insn_ changes.
    catch_up();
    core_hz_ = hz;
    ps_per_insn_ = 1'000'000'000'000ull / hz;
    dram_->set_clocks(hz, board_.config.bus_clock_hz);
}

void Emulator::advance(uint64_t extra_ns)
{
    uint64_t now = cycles();
    uint64_t n = now - flushed_cycles_;
    // Noted before the board advances, so a model that throws does not cause the same cycles to be
    // charged twice.
    flushed_cycles_ = now;
    uint64_t ps = n * ps_per_insn_ + ps_left_;
    // The part below a nanosecond is carried over. At 4629 ps, 10 cycles are 46290 ps: 46 ns go to
    // the board and 290 ps stay; the fourth such call reaches 47160 ps and gives 47 ns.
    ps_left_ = ps % 1000;
    board_.advance(ps / 1000 + extra_ns);
}

void Emulator::catch_up()
{
    if (cycles() == flushed_cycles_)
        return;
    try {
        advance(0);
    } catch (...) {
        keep_exception();
    }
    after_time_moved();
}

// Has to follow each change of the board's time or devices, or the deadline and irq_wanted_ go
// stale and an interrupt is noticed late.
void Emulator::after_time_moved()
{
    irq_wanted_ = board_.vic.pending() != 0;
    uint64_t now = board_.now();
    uint64_t next = board_.next_change();
    uint64_t slice = kMaxSliceInsns;
    if (next != UINT64_MAX && ps_per_insn_ != 0) {
        uint64_t ns = next > now ? next - now : 0;
        // The 1 added makes the slice reach the change: 1000 ns at 4629 ps are 216 whole cycles,
        // just short of it, so 217 are taken. The lower bound keeps close changes from stopping
        // the fast path at each block.
        slice = std::min(slice, std::max(kMinSliceInsns, ns * 1000 / ps_per_insn_ + 1));
    }
    deadline_ = cycles() + slice;
}

void Emulator::idle(uint64_t min_ns)
{
    // The board must have the cycles already run before time skips, or they would be added after
    // the change it skips to.
    catch_up();
    try {
        board_.idle(min_ns);
    } catch (...) {
        keep_exception();
    }
    ++idles_;
    after_time_moved();
}

}  // namespace sim::arm
