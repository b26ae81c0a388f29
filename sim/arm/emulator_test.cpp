// The emulated core on hand-assembled guest code: exception entries, the
// guest's own abort handler, interrupts while the guest spins, run ends.
#include "sim/arm/emulator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <stdexcept>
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

// Eight vectors that load their handler's address from the slot 0x20 on:
// the table works at 0 and through the high-vector page alike.
const uint32_t kVectors[] = {
    0xe59ff018, 0xe59ff018, 0xe59ff018, 0xe59ff018,  // ldr pc, [pc, #24]
    0xe59ff018, 0xe59ff018, 0xe59ff018, 0xe59ff018,
};
// Every exception's handler: keeps lr, spsr, cpsr, DFSR and FAR, then stops.
const uint32_t kHandler[] = {
    0xe1a0400e,  // mov r4, lr
    0xe14f5000,  // mrs r5, spsr
    0xe10f6000,  // mrs r6, cpsr
    0xee157f10,  // mrc p15, 0, r7, c5, c0, 0
    0xee168f10,  // mrc p15, 0, r8, c6, c0, 0
    0xe1200070,  // bkpt 0
};
constexpr uint32_t kHandlerAddr = kCode + 0x40;
constexpr uint32_t kHandlerBkpt = kHandlerAddr + 5 * 4;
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

// A fresh board and core with the guest placed in DRAM.
struct Guest {
    // Places the vectors, the handler and the program, and the guest's page
    // tables: DRAM and I/O flat, VA 0 and the high-vector page on the
    // vectors, two sections that refuse access.
    void place(std::initializer_list<uint32_t> program, bool mmu = true)
    {
        std::vector<uint32_t> words(kVectors, kVectors + 8);
        words.resize(16, kHandlerAddr);
        words.insert(words.end(), std::begin(kHandler), std::end(kHandler));
        words.resize((kProgram - kCode) / 4, 0);
        if (mmu)
            words.insert(words.end(), std::begin(kMmuOn), std::end(kMmuOn));
        words.insert(words.end(), program);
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

    Board board;
    Emulator emu{board};
    bool placed = false;
};

struct ExceptionCase {
    const char* name;
    uint32_t instruction;
    uint32_t r1;
    bool high_vectors;
    uint32_t mode;
    uint32_t lr;      // banked link register
    uint32_t status;  // DFSR for a data abort, else unchecked
};

constexpr uint32_t kTrigger = kAfterMmuOn;

TEST(ArmEmu, ExceptionsEnterTheGuestVectorsWithTheirBanking)
{
    const ExceptionCase cases[] = {
        {"swi", 0xef000000 /* swi 0 */, 0, false, 0x13, kTrigger + 4, 0},
        {"swi, high vectors", 0xef000000, 0, true, 0x13, kTrigger + 4, 0},
        {"undefined", 0xe7f000f0 /* udf */, 0, false, 0x1b, kTrigger + 4, 0},
        {"undefined, high vectors", 0xe7f000f0, 0, true, 0x1b, kTrigger + 4, 0},
        {"prefetch abort", 0xe12fff11 /* bx r1 */, kUnmapped, false, 0x17, kUnmapped + 4, 0},
        {"data abort, unmapped", 0xe5912000 /* ldr r2, [r1] */, kUnmapped, false, 0x17, kTrigger + 8, 0x05},
        {"data abort, high vectors", 0xe5912000, kUnmapped + 8, true, 0x17, kTrigger + 8, 0x05},
        {"data abort, permission", 0xe5812000 /* str r2, [r1] */, kNoAccess + 4, false, 0x17, kTrigger + 8, 0x0d},
        {"data abort, domain", 0xe5912000, kOtherDomain, false, 0x17, kTrigger + 8, 0x19},
    };
    // One board for every case: each places its program and resets the core.
    Guest t;
    for (const ExceptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        t.place({c.instruction, 0xe1200071 /* bkpt 1 */});
        t.emu.set_reg(UC_ARM_REG_R1, c.r1);
        t.emu.set_reg(UC_ARM_REG_R3, c.high_vectors ? 0x2001 : 1);
        RunEnd end = t.emu.run();
        ASSERT_EQ(end.reason, EndReason::breakpoint) << describe(end);
        EXPECT_EQ(t.r(UC_ARM_REG_PC), kHandlerBkpt);
        EXPECT_EQ(t.r(UC_ARM_REG_R4), c.lr);
        EXPECT_EQ(t.r(UC_ARM_REG_R5) & 0xff, 0xd3u) << "SPSR: the interrupted SVC state";
        EXPECT_EQ(t.r(UC_ARM_REG_R6) & 0xff, 0x80u | 0x40u | c.mode) << "IRQ masked in the exception's mode";
        if (c.status != 0) {
            EXPECT_EQ(t.r(UC_ARM_REG_R7), c.status) << "DFSR";
            EXPECT_EQ(t.r(UC_ARM_REG_R8), c.r1) << "FAR";
        }
    }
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
        t.place({
            0xe3a01a01,  // mov r1, #0x1000: line 12, timer 1
            0xe5891010,  // str r1, [r9, #0x10]: VIC enable
            0xe58ab000,  // str r11, [r10]: timer 1 counter
            0xe58ab004,  // str r11, [r10, #4]: and reload
            0xe58ac030,  // str r12, [r10, #0x30]: timer 1 runs
            0xe10f2000,  // mrs r2, cpsr
            0xe3c22080,  // bic r2, r2, #0x80
            0xe121f002,  // msr cpsr_c, r2
            spin.first,
            spin.second,
            0xe1200071,  // bkpt 1
        });
        t.emu.set_reg(UC_ARM_REG_R8, 0xffffffff);
        t.emu.set_reg(UC_ARM_REG_R9, Vic::kBase);
        t.emu.set_reg(UC_ARM_REG_R10, TimerBlock::kBase);
        t.emu.set_reg(UC_ARM_REG_R11, uint32_t(kTimeoutNs * TimerBlock::kDefaultBusHz / 1'000'000'000));
        t.emu.set_reg(UC_ARM_REG_R12, TimerBlock::kRun);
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

}  // namespace
}  // namespace sim::arm
