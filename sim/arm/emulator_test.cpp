// The emulated core on hand-assembled guest code: exception entries, the
// guest's own abort handler, interrupts while the guest spins, run ends.
#include "sim/arm/emulator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace sim::arm {
namespace {

constexpr uint32_t kCode = 0xc0000000u;    // vectors, handler, then the program
constexpr uint32_t kProgram = 0xc0000100u;
constexpr uint32_t kTtbr = 0xc0004000u;
constexpr uint32_t kL2 = 0xc0008000u;
constexpr uint32_t kUnmapped = 0x50000000u;
constexpr uint32_t kNoAccess = 0xc7f00000u;     // section with AP 0
constexpr uint32_t kOtherDomain = 0xc7e00000u;  // section in domain 1 (no access)
constexpr uint32_t kPrivileged = 0xc7d00000u;   // section with AP 1 (no user access)
constexpr uint32_t kUncached = 0xc7c00000u;     // section neither cacheable nor bufferable
constexpr uint32_t kData = 0xc0010000u;

// Eight vectors that load their handler's address from the slot 0x20 on:
// the table works at 0 and through the high-vector page alike.
const uint32_t kVectors[] = {
    0xe59ff018, 0xe59ff018, 0xe59ff018, 0xe59ff018,  // ldr pc, [pc, #24]
    0xe59ff018, 0xe59ff018, 0xe59ff018, 0xe59ff018,
};
// Every exception's handler: keeps lr, spsr, cpsr, DFSR, FAR and IFSR, then stops.
const uint32_t kHandler[] = {
    0xe1a0400e,  // mov r4, lr
    0xe14f5000,  // mrs r5, spsr
    0xe10f6000,  // mrs r6, cpsr
    0xee157f10,  // mrc p15, 0, r7, c5, c0, 0
    0xee168f10,  // mrc p15, 0, r8, c6, c0, 0
    0xee159f30,  // mrc p15, 0, r9, c5, c0, 1
    0xe1200070,  // bkpt 0
};
constexpr uint32_t kHandlerAddr = kCode + 0x40;
constexpr uint32_t kHandlerBkpt = kHandlerAddr + 6 * 4;
// Turns the MMU on: r0 = TTBR, r3 = control bits to set.
const uint32_t kMmuOn[] = {
    0xee020f10,  // mcr p15, 0, r0, c2, c0, 0
    0xe3a02001,  // mov r2, #1
    0xee032f10,  // mcr p15, 0, r2, c3, c0, 0
    0xee112f10,  // mrc p15, 0, r2, c1, c0, 0
    0xe1822003,  // orr r2, r2, r3
    0xee012f10,  // mcr p15, 0, r2, c1, c0, 0
};
constexpr uint32_t kAfterMmuOn = kProgram + sizeof kMmuOn;

// A fresh board and core with the guest placed in DRAM; with cache, the
// board's data cache is fitted.
struct Guest {
    explicit Guest(bool cache = false) : emu(cache ? board.fit_data_cache() : board) {}

    // Places the vectors, the handler and the program, and the guest's page
    // tables: DRAM and I/O flat, VA 0 and the high-vector page on the
    // vectors, two sections that refuse access.
    void place(const std::vector<uint32_t>& program, bool mmu = true)
    {
        std::vector<uint32_t> words(kVectors, kVectors + 8);
        words.resize(16, kHandlerAddr);
        words.insert(words.end(), std::begin(kHandler), std::end(kHandler));
        words.resize((kProgram - kCode) / 4, 0);
        if (mmu)
            words.insert(words.end(), std::begin(kMmuOn), std::end(kMmuOn));
        words.insert(words.end(), program.begin(), program.end());
        std::vector<uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        ElfImage image = ElfImage::code("guest", kCode, bytes);
        if (!placed) {
            emu.add_image(image);
            placed = true;
        }
        emu.load(image);

        put(kTtbr + 0x000 * 4, kCode | 0xc02);
        for (uint32_t i = 0x600; i <= 0x7ff; ++i)
            put(kTtbr + i * 4, i << 20 | 0xc12);
        for (uint32_t i = 0xc00; i <= 0xc7d; ++i)
            put(kTtbr + i * 4, i << 20 | 0xc1e);
        put(kTtbr + 0xc7c * 4, kUncached | 0xc12);
        put(kTtbr + 0xc7d * 4, kPrivileged | 0x40e);
        put(kTtbr + 0xc7e * 4, kOtherDomain | 1u << 5 | 0xc02);
        put(kTtbr + 0xc7f * 4, kNoAccess | 0x002);
        put(kTtbr + 0xfff * 4, kL2 | 0x11);
        put(kL2 + 0xf0 * 4, kCode | 0xffe);

        emu.reset(kProgram);
        emu.set_reg(UC_ARM_REG_R0, kTtbr);
        emu.set_reg(UC_ARM_REG_R3, 1);
    }
    void put(uint32_t addr, uint32_t v) { std::memcpy(board.dram.bytes(addr, 4), &v, 4); }
    uint32_t r(uc_arm_reg reg) const { return emu.reg(reg); }

    uint32_t get(uint32_t addr) { return board.dram.read(addr - Dram::kBase, 4); }

    Board board;
    Emulator emu;
    bool placed = false;
};

struct ExceptionCase {
    const char* name;
    uint32_t instruction;
    uint32_t r1;
    bool high_vectors;
    uint32_t mode;
    uint32_t lr;      // banked link register
    uint32_t status;  // DFSR for a data abort, IFSR for a prefetch abort, else unchecked
    uint32_t far = 0;      // FAR when not r1
    uint32_t control = 0;  // control bits set besides the MMU and high vectors
};

constexpr uint32_t kTrigger = kAfterMmuOn;

TEST(ArmEmu, ExceptionsEnterTheGuestVectorsWithTheirBanking)
{
    const ExceptionCase cases[] = {
        {"swi", 0xef000000 /* swi 0 */, 0, false, 0x13, kTrigger + 4, 0},
        {"swi, high vectors", 0xef000000, 0, true, 0x13, kTrigger + 4, 0},
        {"undefined", 0xe7f000f0 /* udf */, 0, false, 0x1b, kTrigger + 4, 0},
        {"undefined, high vectors", 0xe7f000f0, 0, true, 0x1b, kTrigger + 4, 0},
        {"prefetch abort", 0xe12fff11 /* bx r1 */, kUnmapped, false, 0x17, kUnmapped + 4, 0x05},
        {"data abort, unmapped", 0xe5912000 /* ldr r2, [r1] */, kUnmapped, false, 0x17, kTrigger + 8, 0x05},
        {"data abort, high vectors", 0xe5912000, kUnmapped + 8, true, 0x17, kTrigger + 8, 0x05},
        {"data abort, permission", 0xe5812000 /* str r2, [r1] */, kNoAccess + 4, false, 0x17, kTrigger + 8, 0x0d},
        {"data abort, domain", 0xe5912000, kOtherDomain, false, 0x17, kTrigger + 8, 0x19},
        // The word that faults, not the first one.
        {"data abort in an ldm", 0xe891000c /* ldmia r1, {r2, r3} */, kOtherDomain - 4, false, 0x17, kTrigger + 8,
         0x19, kOtherDomain},
        {"data abort in an stm", 0xe881000c /* stmia r1, {r2, r3} */, kOtherDomain - 4, false, 0x17, kTrigger + 8,
         0x19, kOtherDomain},
        // The user's permissions, from SVC mode.
        {"data abort, ldrt", 0xe4b12000 /* ldrt r2, [r1] */, kPrivileged, false, 0x17, kTrigger + 8, 0x0d},
        {"alignment fault, word load", 0xe5912000, kData + 2, false, 0x17, kTrigger + 8, 0x01, 0, 0x2},
        {"alignment fault, halfword store", 0xe1c120b0 /* strh r2, [r1] */, kData + 1, false, 0x17, kTrigger + 8,
         0x01, 0, 0x2},
        {"alignment fault, ldm", 0xe891000c, kData + 4 + 2, false, 0x17, kTrigger + 8, 0x01, 0, 0x2},
    };
    // One board for every case: each places its program and resets the core.
    Guest t;
    for (const ExceptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        t.place({c.instruction, 0xe1200071 /* bkpt 1 */});
        t.emu.set_reg(UC_ARM_REG_R1, c.r1);
        t.emu.set_reg(UC_ARM_REG_R3, (c.high_vectors ? 0x2001 : 1) | c.control);
        t.put(kData, 0x11111111);
        t.put(kData + 4, 0x22222222);
        RunEnd end = t.emu.run();
        ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
        EXPECT_EQ(t.r(UC_ARM_REG_PC), kHandlerBkpt);
        EXPECT_EQ(t.r(UC_ARM_REG_R4), c.lr);
        EXPECT_EQ(t.r(UC_ARM_REG_R5) & 0xff, 0xd3u) << "SPSR: the interrupted SVC state";
        EXPECT_EQ(t.r(UC_ARM_REG_R6) & 0xff, 0x80u | 0x40u | c.mode) << "IRQ masked in the exception's mode";
        if (c.mode == 0x17 && c.lr == kUnmapped + 4) {
            EXPECT_EQ(t.r(UC_ARM_REG_R9), c.status) << "IFSR";
        } else if (c.status != 0) {
            EXPECT_EQ(t.r(UC_ARM_REG_R7), c.status) << "DFSR";
            EXPECT_EQ(t.r(UC_ARM_REG_R8), c.far ? c.far : c.r1) << "FAR";
        }
        EXPECT_EQ(t.get(kData), 0x11111111u) << "a faulting access stores nothing";
        EXPECT_EQ(t.get(kData + 4), 0x22222222u);
        if (c.r1 == kNoAccess + 4) {
            EXPECT_EQ(t.get(c.r1), 0u) << "a refused store stores nothing";
        }
    }
}

// Places a program that starts timer 1 to run out after timeout_ns and
// opens interrupts (the VIC's line 12 enabled), then runs loop.
void place_after_timer_start(Guest& t, std::initializer_list<uint32_t> loop, uint64_t timeout_ns)
{
    std::vector<uint32_t> program = {
        0xe3a01a01,  // mov r1, #0x1000: line 12, timer 1
        0xe5891010,  // str r1, [r9, #0x10]: VIC enable
        0xe58ab000,  // str r11, [r10]: timer 1 counter
        0xe58ab004,  // str r11, [r10, #4]: and reload
        0xe58ac030,  // str r12, [r10, #0x30]: timer 1 runs
        0xe10f2000,  // mrs r2, cpsr
        0xe3c22080,  // bic r2, r2, #0x80
        0xe121f002,  // msr cpsr_c, r2
    };
    program.insert(program.end(), loop);
    t.place(program);
    t.emu.set_reg(UC_ARM_REG_R9, Vic::kBase);
    t.emu.set_reg(UC_ARM_REG_R10, TimerBlock::kBase);
    t.emu.set_reg(UC_ARM_REG_R11, uint32_t(timeout_ns * TimerBlock::kDefaultBusHz / 1'000'000'000));
    t.emu.set_reg(UC_ARM_REG_R12, TimerBlock::kRun);
}

// Timer 1 runs out 100 us after it starts (108 MHz bus clock) while the
// guest spins with interrupts open: the IRQ vector runs within 5 us.
TEST(ArmEmu, TimerInterruptReachesTheSpinningGuestWithinTheLatencyBound)
{
    constexpr uint64_t kTimeoutNs = 100'000;
    constexpr uint64_t kLatencyNs = 5'000;
    struct Spin {
        const char* name;
        uint32_t first, second;  // the loop; the word before it is the loop's address
        uint32_t lr_lo, lr_hi;   // where in the loop the interrupt may land (+4)
    };
    constexpr uint32_t kLoop = kAfterMmuOn + 8 * 4;
    const Spin spins[] = {
        {"branch to itself", 0xeafffffe /* b . */, 0xe1200071 /* bkpt 1 */, kLoop + 4, kLoop + 4},
        {"count-down loop", 0xe2588001 /* subs r8, r8, #1 */, 0x1afffffd /* bne .-4 */, kLoop + 4, kLoop + 8},
    };
    for (const Spin& spin : spins) {
        SCOPED_TRACE(spin.name);
        Guest t;
        place_after_timer_start(t, {spin.first, spin.second, 0xe1200071 /* bkpt 1 */}, kTimeoutNs);
        t.emu.set_reg(UC_ARM_REG_R8, 0xffffffff);
        RunEnd end = t.emu.run();
        ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
        EXPECT_EQ(t.r(UC_ARM_REG_PC), kHandlerBkpt);
        EXPECT_EQ(t.r(UC_ARM_REG_R6) & 0xff, 0xd2u) << "IRQ mode, IRQ masked";
        EXPECT_EQ(t.r(UC_ARM_REG_R5) & 0xff, 0x53u) << "SPSR: SVC with IRQ open";
        EXPECT_GE(t.r(UC_ARM_REG_R4), spin.lr_lo);
        EXPECT_LE(t.r(UC_ARM_REG_R4), spin.lr_hi);
        EXPECT_EQ(t.board.timers.underflows(1), 1u);
        EXPECT_GE(t.board.now(), kTimeoutNs);
        EXPECT_LE(t.board.now(), kTimeoutNs + kLatencyNs);
    }
}

// A loop that only polls a status register while nothing else happens
// skips to the model's next change: the PLL locks after 100 us, which
// polling would take thousands of rounds to reach.
TEST(ArmEmu, PollingLoopSkipsToTheNextChange)
{
    Guest t;
    t.place({
                0xe5801000,  // str r1, [r0]: a new PLL word
                0xe590202c,  // loop: ldr r2, [r0, #0x2c]: PLL status
                0xe3120040,  // tst r2, #0x40: locked
                0x0afffffc,  // beq loop
                0xe1200071,  // bkpt 1
            },
            false);
    t.emu.set_reg(UC_ARM_REG_R0, Rct::kBase + Rct::pll);
    t.emu.set_reg(UC_ARM_REG_R1, Rct::kPowerOnPll + 0x01000000u);
    RunEnd end = t.emu.run();
    ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
    EXPECT_GE(t.board.now(), Rct::kDefaultLockNs);
    EXPECT_LE(t.board.now(), Rct::kDefaultLockNs + 1'000);
    EXPECT_GE(t.emu.idles(), 1u);
    EXPECT_LT(t.emu.instructions(), 100u);
}

// A loop that waits on a word in DRAM for an interrupt, changing nothing,
// skips to the interrupt instead of running to it: the timer runs out
// 100 ms later, which the loop would take some 20 M instructions to reach.
TEST(ArmEmu, WaitOnDramSkipsToTheInterrupt)
{
    constexpr uint64_t kTimeoutNs = 100'000'000;
    Guest t;
    place_after_timer_start(t,
                            {
                                0xe5982000,  // loop: ldr r2, [r8]
                                0xe3520000,  // cmp r2, #0
                                0x0afffffc,  // beq loop
                                0xe1200071,  // bkpt 1
                            },
                            kTimeoutNs);
    t.emu.set_reg(UC_ARM_REG_R8, kData);
    RunEnd end = t.emu.run();
    ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
    EXPECT_EQ(t.r(UC_ARM_REG_PC), kHandlerBkpt) << "the interrupt's handler";
    EXPECT_GE(t.board.now(), kTimeoutNs);
    EXPECT_LE(t.board.now(), kTimeoutNs + 5'000);
    EXPECT_LT(t.emu.instructions(), 2'000'000u);
}

// The ends of a run, with MMU off and interrupts masked as after reset.
TEST(ArmEmu, RunEndsInARecord)
{
    constexpr uint32_t kOutside = 0xc0200000u;
    struct EndCase {
        const char* name;
        std::initializer_list<uint32_t> program;
        uint32_t r0, r1;
        EndReason reason;
        uint32_t entry;
    };
    const EndCase cases[] = {
        {"branch to itself", {0xeafffffe /* b . */}, 0, 0, EndReason::halt, 0},
        {"breakpoint", {0xe1200071 /* bkpt 1 */}, 0, 0, EndReason::breakpoint, 0},
        {"chip reset", {0xe3a01001 /* mov r1, #1 */, 0xe5801000 /* str r1, [r0] */, 0xeafffffe}, Rct::kBase + Rct::soft_reset,
         0, EndReason::reset, 0},
        {"jump out of the image",
         {0xe3a00005 /* mov r0, #5 */, 0xe3a02007 /* mov r2, #7 */, 0xe12fff11 /* bx r1 */},
         0, kOutside, EndReason::handover, kOutside},
        {"the console stops the run", {0xe5c01000 /* strb r1, [r0] */, 0xeafffffe}, Uart::kBase, 'k', EndReason::stopped,
         0},
        {"undefined instruction with no vector", {0xe7f000f0}, 0, 0, EndReason::trap, 0},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        Guest t;
        t.place(c.program, false);
        t.emu.set_reg(UC_ARM_REG_R0, c.r0);
        t.emu.set_reg(UC_ARM_REG_R1, c.r1);
        t.board.uart.on_transmit = [](uint8_t) {
            RunEnd stop;
            stop.reason = EndReason::stopped;
            throw RunEnded{stop};
        };
        RunEnd end = t.emu.run();
        EXPECT_EQ(end.reason, c.reason) << describe(end);
        EXPECT_EQ(end.entry, c.entry);
        EXPECT_EQ(end.mode(), 0x13u);
        EXPECT_TRUE(end.irq_masked());
        EXPECT_FALSE(end.mmu_on());
        if (c.reason == EndReason::handover) {
            EXPECT_EQ(end.r0, 5u);
            EXPECT_EQ(end.r1, kOutside);
            EXPECT_EQ(end.r2, 7u);
            EXPECT_EQ(describe(end), "handover: entry=0xc0200000 r0=0x00000005 r1=0xc0200000 r2=0x00000007");
        }
    }
}

// Any other exception from a model leaves Unicorn's frames untouched and
// comes out of run().
TEST(ArmEmu, ModelExceptionsComeOutOfRun)
{
    Guest t;
    t.place({0xe5c01000 /* strb r1, [r0] */, 0xeafffffe /* b . */}, false);
    t.emu.set_reg(UC_ARM_REG_R0, Uart::kBase);
    t.board.uart.on_transmit = [](uint8_t) { throw std::runtime_error("terminal gone"); };
    EXPECT_THROW(t.emu.run(), std::runtime_error);
}

// A stuck DRAM bit reads as stuck for the CPU as for the DMA models, after
// the CPU wrote the word.
TEST(ArmEmu, StuckDramBitsActOnTheGuestsReads)
{
    constexpr uint32_t kWord = 0xc0010000u;
    Guest t;
    t.place({0xe5801000 /* str r1, [r0] */, 0xe5902000 /* ldr r2, [r0] */, 0xe1200071 /* bkpt 1 */}, false);
    t.emu.memory().inject_stuck_bits(kWord, 0x00000110u, 0x00000100u);
    t.emu.set_reg(UC_ARM_REG_R0, kWord);
    t.emu.set_reg(UC_ARM_REG_R1, 0x000000ffu);
    RunEnd end = t.emu.run();
    ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
    EXPECT_EQ(t.r(UC_ARM_REG_R2), 0x000001efu);
    EXPECT_EQ(t.board.dram.read(kWord - Dram::kBase, 4), 0x000001efu);
}

// The cache and write-buffer operations reach the memory path, where a
// cache model sits; other CP15 operations do not.
TEST(ArmEmu, CacheOperationsReachTheMemoryPath)
{
    Guest t;
    t.place({
                0xee070f3a,  // mcr p15, 0, r0, c7, c10, 1: clean the line at r0
                0xee080f17,  // mcr p15, 0, r0, c8, c7, 0: TLB, not a cache operation
                0xee071f9a,  // mcr p15, 0, r1, c7, c10, 4: drain the write buffer
                0xee17ff7a,  // mrc p15, 0, r15, c7, c10, 3: test and clean
                0xe1200071,  // bkpt 1
            },
            false);
    std::vector<MemoryPath::CacheOp> ops;
    t.emu.memory().on_cache_op = [&](const MemoryPath::CacheOp& op) { ops.push_back(op); };
    t.emu.set_reg(UC_ARM_REG_R0, 0xc0001234u);
    t.emu.set_reg(UC_ARM_REG_R1, 7);
    RunEnd end = t.emu.run();
    ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].crm, 10u);
    EXPECT_EQ(ops[0].opc2, 1u);
    EXPECT_EQ(ops[0].value, 0xc0001234u);
    EXPECT_FALSE(ops[0].read);
    EXPECT_EQ(ops[1].opc2, 4u);
    EXPECT_EQ(ops[1].value, 7u);
    EXPECT_EQ(ops[2].opc2, 3u);
    EXPECT_TRUE(ops[2].read);
}


// With the A bit clear, a misaligned word load gives the aligned word
// rotated right by 8 x addr[1:0], and stores and multiple loads ignore
// address bits 1:0: from DRAM with and without the data cache, and from
// the bus.
TEST(ArmEmu, MisalignedAccessesFollowTheArmv5Rules)
{
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "data cache" : "no data cache");
        Guest t(cache);
        t.place({
            0xe5912001,  // ldr r2, [r1, #1]
            0xe5913006,  // ldr r3, [r1, #6]
            0xe5815009,  // str r5, [r1, #9]
            0xe5914008,  // ldr r4, [r1, #8]
            0xe591600c,  // ldr r6, [r1, #12]
            0xe1d170b5,  // ldrh r7, [r1, #5]
            0xe59a8001,  // ldr r8, [r10, #1]: a bus register
            0xe2811002,  // add r1, r1, #2
            0xeaffffff,  // b .+4: a block of its own
            0xe8911800,  // ldmia r1, {r11, r12}
            0xe1200071,  // bkpt 1
        });
        t.emu.set_reg(UC_ARM_REG_R3, 0x5);  // MMU and data cache
        t.emu.set_reg(UC_ARM_REG_R1, kData);
        t.emu.set_reg(UC_ARM_REG_R5, 0xa1b2c3d4);
        t.emu.set_reg(UC_ARM_REG_R10, Rct::kBase + Rct::pll);
        t.put(kData, 0x44332211);
        t.put(kData + 4, 0x88776655);
        t.put(kData + 8, 0xcccccccc);
        t.put(kData + 12, 0xdddddddd);
        RunEnd end = t.emu.run();
        ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
        EXPECT_EQ(t.r(UC_ARM_REG_R2), 0x11443322u);
        EXPECT_EQ(t.r(UC_ARM_REG_R3), 0x66558877u);
        EXPECT_EQ(t.r(UC_ARM_REG_R4), 0xa1b2c3d4u);
        EXPECT_EQ(t.r(UC_ARM_REG_R6), 0xddddddddu) << "the store stays in its word";
        EXPECT_EQ(t.r(UC_ARM_REG_R7), 0x6655u) << "the aligned halfword";
        uint32_t pll = t.board.rct.reg(Rct::pll);
        EXPECT_EQ(t.r(UC_ARM_REG_R8), pll >> 8 | pll << 24);
        EXPECT_EQ(t.r(UC_ARM_REG_R11), 0x44332211u) << "ldm: the aligned words";
        EXPECT_EQ(t.r(UC_ARM_REG_R12), 0x88776655u);
    }
}

// The identification and reset values are the ones the host CPU model
// gives, and a Thumb undefined instruction or SWI returns to the next
// halfword.
TEST(ArmEmu, CacheTypeControlResetAndThumbLinkRegister)
{
    Guest t;
    t.place({0xee102f30 /* mrc p15, 0, r2, c0, c0, 1 */, 0xee113f10 /* mrc p15, 0, r3, c1, c0, 0 */,
             0xe1200071 /* bkpt 1 */},
            false);
    RunEnd end = t.emu.run();
    ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
    EXPECT_EQ(t.r(UC_ARM_REG_R2), kCacheType);
    EXPECT_EQ(t.r(UC_ARM_REG_R3), cp15::kControlReset);

    for (auto [name, halfword, mode] : {std::tuple{"undefined", 0xde00u, 0x1bu}, {"swi", 0xdf00u, 0x13u}}) {
        SCOPED_TRACE(name);
        Guest thumb;
        thumb.place({0xe28f1001 /* add r1, pc, #1 */, 0xe12fff11 /* bx r1 */, halfword, 0xe1200071});
        end = thumb.emu.run();
        ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
        EXPECT_EQ(thumb.r(UC_ARM_REG_R6) & 0x1f, mode);
        EXPECT_EQ(thumb.r(UC_ARM_REG_R4), kAfterMmuOn + 8 + 2);
        EXPECT_EQ(thumb.r(UC_ARM_REG_R5) & 0x20, 0x20u) << "SPSR: Thumb";
    }
}

// Code that the CPU or a DMA master rewrites: with the I-cache off it runs
// at once; with it on the old code runs until its line is invalidated (and
// the new bytes have reached DRAM).
TEST(ArmEmu, InstructionCacheKeepsOldCodeUntilInvalidated)
{
    constexpr uint32_t kNop = 0xe1a00000;
    constexpr uint32_t kFunction = kAfterMmuOn + 24 * 4;  // mov r0, #1; bx lr, in a line of its own
    struct Case {
        const char* name;
        bool dcache;        // the data cache fitted and on
        uint32_t icache;    // control bits
        bool dma;           // the new code comes from a DMA master, not a store
        uint32_t maintenance[3];
        uint32_t r7;        // the line that c7, c5, 1 invalidates
        uint32_t results[3];  // before, after the rewrite, after the maintenance
    };
    const uint32_t inval_line = 0xee077f35;  // mcr p15, 0, r7, c7, c5, 1
    const uint32_t inval_all = 0xee070f15;   // mcr p15, 0, r0, c7, c5, 0
    const Case cases[] = {
        {"I-cache off: stored code runs at once", false, 0, false, {kNop, kNop, kNop}, kFunction, {1, 2, 2}},
        {"I-cache off: DMA-written code runs at once", false, 0, true, {kNop, kNop, kNop}, kFunction, {1, 2, 2}},
        {"I-cache on: old code until the line is invalidated", false, 0x1000, false, {kNop, kNop, inval_line},
         kFunction, {1, 1, 2}},
        {"I-cache on: DMA-written code after the whole cache is invalidated", false, 0x1000, true,
         {kNop, kNop, inval_all}, kFunction, {1, 1, 2}},
        {"I-cache on: another line invalidated", false, 0x1000, false, {kNop, kNop, inval_line}, kFunction + 0x100,
         {1, 1, 1}},
        {"I-cache on: clean, invalidate, then drain", true, 0x1004, false,
         {0xee076f3a /* clean the D line at r6 */, inval_line, 0xee070f9a /* drain */}, kFunction, {1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guest t(c.dcache);
        t.place({
            0xe12fff39,  // blx r9
            0xe1a0a000,  // mov r10, r0
            0xe5861000,  // str r1, [r6]
            0xe1200071,  // bkpt 1
            0xe12fff39,  // blx r9
            0xe1a0b000,  // mov r11, r0
            c.maintenance[0], c.maintenance[1], c.maintenance[2],
            0xe12fff39,  // blx r9
            0xe1a0c000,  // mov r12, r0
            0xe1200071,  // bkpt 1
            kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop,
            0xe3a00001,  // mov r0, #1
            0xe12fff1e,  // bx lr
        });
        t.emu.set_reg(UC_ARM_REG_R3, 1 | c.icache);
        t.emu.set_reg(UC_ARM_REG_R9, kFunction);
        t.emu.set_reg(UC_ARM_REG_R6, c.dma ? kData + 0x200 : kFunction);
        t.emu.set_reg(UC_ARM_REG_R1, 0xe3a00002);  // mov r0, #2
        t.emu.set_reg(UC_ARM_REG_R7, c.r7);
        RunEnd end = t.emu.run();
        ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
        if (c.dma)
            t.put(kFunction, 0xe3a00002);
        t.emu.set_reg(UC_ARM_REG_PC, t.r(UC_ARM_REG_PC) + 4);
        end = t.emu.run();
        ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
        EXPECT_EQ(t.r(UC_ARM_REG_R10), c.results[0]);
        EXPECT_EQ(t.r(UC_ARM_REG_R11), c.results[1]);
        EXPECT_EQ(t.r(UC_ARM_REG_R12), c.results[2]);
    }
}

// Virtual time follows the cost model: the same loop fetched over the bus
// with the I-cache off takes many times as long as from the I-cache, which
// costs one core cycle an instruction.
TEST(ArmEmu, UncachedCodeRunsSlowerThanCachedByTheCostModel)
{
    constexpr uint32_t kRounds = 10000;
    uint64_t took[2];
    for (uint32_t icache : {0u, 1u}) {
        Guest t;
        t.place({0xe2588001 /* subs r8, r8, #1 */, 0x1afffffd /* bne .-4 */, 0xe1200071 /* bkpt 1 */});
        t.emu.set_reg(UC_ARM_REG_R3, 1 | icache * cp15::kIcache);
        t.emu.set_reg(UC_ARM_REG_R8, kRounds);
        RunEnd end = t.emu.run();
        ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
        took[icache] = t.board.now();
    }
    uint64_t core_ns = 2 * kRounds * 1'000'000'000ull / core_clock_hz(Board().rct);
    EXPECT_GE(took[1], core_ns);
    EXPECT_LE(took[1], core_ns + core_ns / 10) << "cached: a cycle an instruction";
    EXPECT_GE(took[0], 8 * took[1]) << "uncached: a bus read an instruction";

    // Loads: from the D-cache a cycle, from uncached DRAM a bus read each.
    uint64_t loads[2];
    for (bool cached : {false, true}) {
        Guest t(true);
        t.place({0xe5912000 /* ldr r2, [r1] */, 0xe2588001, 0x1afffffc /* bne .-8 */, 0xe1200071});
        t.emu.set_reg(UC_ARM_REG_R3, 1 | cp15::kDcache | cp15::kIcache);
        t.emu.set_reg(UC_ARM_REG_R1, cached ? kData : kUncached);
        t.emu.set_reg(UC_ARM_REG_R8, kRounds);
        RunEnd end = t.emu.run();
        ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
        loads[cached] = t.board.now();
    }
    EXPECT_LE(loads[1], 3 * core_ns / 2 + core_ns / 10);
    EXPECT_GE(loads[0], 4 * loads[1]);
}

}  // namespace
}  // namespace sim::arm
