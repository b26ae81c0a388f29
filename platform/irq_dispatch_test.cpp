/*
 * Checks the interrupt path at two levels. The first tests pass made-up status words straight to
 * irq_serve with a recording table and compare the order of calls. The last one raises a line on
 * the simulated controller and looks in the processor log for a switch to IRQ mode, first masked,
 * then unmasked.
 */
#include "platform/irq.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/hw.h"
#include "sim/testing/board_fixture.h"

namespace {

std::string g_calls;

const irq_handlers kRecording = {
    [] { g_calls += "eth "; }, [] { g_calls += "usb "; }, [] { g_calls += "t1 "; },
    [] { g_calls += "t2 "; },  [] { g_calls += "t3 "; },
};

class IrqDispatchTest : public sim::testing::BoardTest {};

TEST_F(IrqDispatchTest, ServesEthernetFirstThenOneOfTheOthers)
{
    struct Case {
        uint32_t status;
        const char* calls;
    } cases[] = {
        {(1u << 4) | (1u << 12), "usb "},
        {(1u << 27) | (1u << 13), "eth t2 "},
        {(1u << 27), "eth "},
        {(1u << 14) | (1u << 13), "t2 "},
        {(1u << 14), "t3 "},
        {(1u << 27) | (1u << 4) | (1u << 14), "eth usb "},
        {(1u << 0) | (1u << 5) | (1u << 31), ""},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        irq_serve(c.status, kRecording);
        EXPECT_EQ(g_calls, c.calls) << std::hex << c.status;
    }
}

TEST_F(IrqDispatchTest, AbsentHandlersAreSkipped)
{
    irq_handlers only_ticks = kRecording;
    only_ticks.eth = nullptr;
    only_ticks.usb = nullptr;
    g_calls.clear();
    irq_serve((1u << 27) | (1u << 4) | (1u << 12), only_ticks);
    EXPECT_EQ(g_calls, "");
}

bool entered_irq_mode(const sim::Cpu& cpu)
{
    return std::any_of(cpu.log().begin(), cpu.log().end(), [](const sim::CpuEvent& e) {
        return e.op == sim::CpuOp::write_cpsr && (e.value & 0x1f) == cpsr_bits::mode_irq;
    });
}

TEST_F(IrqDispatchTest, PendingLineIsTakenAtAnInterruptPointOnlyWhenUnmasked)
{
    vic_init();
    irq_disable();
    vic_set_type(VIC_IRQ_TIMER3, 4);
    vic_enable(VIC_IRQ_TIMER3);
    board.vic.raise(VIC_IRQ_TIMER3);
    // Drops the set-up's mode writes, so the log shows only what follows.
    board.cpu.clear_log();
    irq_point();
    EXPECT_FALSE(entered_irq_mode(board.cpu));

    // Entry and return must leave the CPSR unchanged apart from the mask that irq_enable opens.
    uint32_t before = cpu_get_cpsr() & ~cpsr_bits::irq_mask;
    irq_enable();
    irq_point();
    EXPECT_TRUE(entered_irq_mode(board.cpu));
    EXPECT_EQ(cpu_get_cpsr(), before);
    board.vic.lower(VIC_IRQ_TIMER3);
}

}  // namespace
