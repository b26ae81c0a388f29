// Power cuts: the sandbox ends a run at a virtual instant from the power-on
// and leaves the flash as it was then; a cut in any phase of a programmer
// run, of setenv or of an erase leaves a board that boots or says why, and
// loses nothing outside the operation.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/partitions.h"
#include "sandbox/frontend.h"
#include "sandbox/system_test.h"
#include "sandbox/testing/power_cut_bench.h"

namespace {

using namespace sandbox::testing;

constexpr uint32_t kPtb = PART_SPI_FLASH.parts[PART_ID_PTB].start_sector * SM_SECTOR_SIZE;
constexpr uint32_t kUnit = 4096;

TEST(PowerCutOption, TakesMillisecondsWithUpToSixDecimals)
{
    const struct {
        const char* text;
        uint64_t ns;
    } good[] = {{"0", 0}, {"12", 12'000'000}, {"12.5", 12'500'000}, {"0.000001", 1}, {"28900.123456", 28'900'123'456}};
    for (const auto& c : good)
        EXPECT_EQ(sandbox::parse_milliseconds("--power-cut", c.text), c.ns) << c.text;
    for (const char* bad : {"", "12.", ".5", "1.1234567", "-1", "1e3", "12ms", "1.2.3"})
        EXPECT_THROW(sandbox::parse_milliseconds("--power-cut", bad), std::runtime_error) << bad;
}

class PowerCutTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        if (!arm_build_present())
            GTEST_SKIP() << "no ARM build: the cuts run the build's images";
    }
    PowerCutBench bench_{dir_, cpu()};
};

// The cut lands at its instant on both CPUs, in the bootloader's run after
// the first stage's: at the start of the table's erase nothing has changed;
// inside it the erased unit holds the seed's bytes and nothing else moved.
TEST_P(PowerCutTest, LeavesTheFlashAsItWasAtTheInstant)
{
    const bytes& before = bench_.flash_before(Operation::setenv);
    const std::vector<FlashOp>& ops = bench_.timeline(Operation::setenv);
    ASSERT_FALSE(ops.empty());
    const FlashOp& erase = ops.front();
    ASSERT_TRUE(erase.erase() && erase.addr == kPtb) << erase.kind << " at " << erase.addr;
    uint64_t mid = (erase.start_ns + erase.end_ns) / 2;
    struct Case {
        uint64_t ns, seed;
    } cases[] = {{erase.start_ns, 1}, {mid, 1}, {mid, 2}};
    std::vector<bytes> after;
    for (const Case& c : cases) {
        std::string name = "cut-" + std::to_string(after.size());
        auto r = bench_.run(Operation::setenv, name, Cut{c.ns, c.seed});
        EXPECT_EQ(r.status, 3) << r.err;
        std::string said = "power cut at " + milliseconds(c.ns) + " ms from the power-on";
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        after.push_back(bench_.flash_of(name));
        ASSERT_EQ(after.back().size(), before.size());
    }
    EXPECT_EQ(after[0], before);
    auto unit = [](const bytes& b) { return bytes(b.begin() + kPtb, b.begin() + kPtb + kUnit); };
    for (int i : {1, 2}) {
        bytes outside = after[i];
        std::fill(outside.begin() + kPtb, outside.begin() + kPtb + kUnit, 0);
        bytes expected = before;
        std::fill(expected.begin() + kPtb, expected.begin() + kPtb + kUnit, 0);
        EXPECT_EQ(outside, expected) << "seed " << cases[i].seed;
        EXPECT_NE(unit(after[i]), unit(before));
        EXPECT_NE(unit(after[i]), bytes(kUnit, 0xff));
    }
    EXPECT_NE(unit(after[1]), unit(after[2]));
}

INSTANTIATE_TEST_SUITE_P(Cpus, PowerCutTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

// Where in an operation a row cuts: a phase of a programmer run, or a step
// of setenv and erase.
enum class Phase { first_stage, table, bootloader, pri, rom, dsp, first_erase, last_erase, table_save };

const char* phase_name(Phase p)
{
    static const char* const names[] = {"first stage", "table", "bootloader", "pri",       "rom",
                                        "dsp",         "first erase", "last erase", "table save"};
    return names[int(p)];
}

// The partition whose extent holds addr, or -1.
int partition_at(uint32_t addr)
{
    for (int id = 0; id < PART_COUNT; ++id) {
        const part_extent& e = PART_SPI_FLASH.parts[id];
        if (addr / SM_SECTOR_SIZE - e.start_sector < e.sectors)
            return id;
    }
    return -1;
}

// The operations of a phase, in the order of the uncut run: the table's
// first save; the first run of operations outside the table that ends in
// the phase's partition (a programmer run writes bst, bld, pri, rom and dsp
// and saves the table after each); the first or the last erase outside the
// table (an erase erases its partition and saves the table).
std::vector<FlashOp> phase_ops(const std::vector<FlashOp>& timeline, Phase phase)
{
    std::vector<std::vector<FlashOp>> runs;
    std::vector<FlashOp> erases;
    for (const FlashOp& o : timeline) {
        bool table = partition_at(o.addr) == PART_ID_PTB;
        if (runs.empty() || table != (partition_at(runs.back().back().addr) == PART_ID_PTB))
            runs.emplace_back();
        runs.back().push_back(o);
        if (!table && o.erase())
            erases.push_back(o);
    }
    auto run_ending_in = [&](int id) {
        for (const auto& run : runs)
            if (partition_at(run.back().addr) == id)
                return run;
        return std::vector<FlashOp>{};
    };
    auto one = [](const std::vector<FlashOp>& list, bool first) {
        return list.empty() ? list : std::vector<FlashOp>{first ? list.front() : list.back()};
    };
    switch (phase) {
    case Phase::first_stage: return run_ending_in(PART_ID_BST);
    case Phase::table:
    case Phase::table_save: return run_ending_in(PART_ID_PTB);
    case Phase::bootloader: return run_ending_in(PART_ID_BLD);
    case Phase::pri: return run_ending_in(PART_ID_PRI);
    case Phase::rom: return run_ending_in(PART_ID_ROM);
    case Phase::dsp: return run_ending_in(PART_ID_DSP);
    case Phase::first_erase: return one(erases, true);
    case Phase::last_erase: return one(erases, false);
    }
    return {};
}

// The instant of a cut: inside the phase's middle operation (its bytes
// undefined), or between it and the next one.
uint64_t cut_instant(const std::vector<FlashOp>& timeline, const std::vector<FlashOp>& ops, bool undefined)
{
    const FlashOp& o = ops[ops.size() / 2];
    if (undefined)
        return (o.start_ns + o.end_ns) / 2;
    for (const FlashOp& next : timeline)
        if (next.start_ns > o.start_ns)
            return (o.end_ns + next.start_ns) / 2;
    return o.end_ns + 1'000'000;
}

struct Row {
    Operation op;
    Phase phase;
    bool undefined;  // the cut falls inside a program or erase
    Cpu cpu;
    std::vector<Outcome> allowed;
};

using O = Outcome;
const Row kRows[] = {
    // A cut while the first stage or the bootloader is written shows only
    // on the emulated CPU: the host CPU runs its own code whatever the flash holds.
    {Operation::program_old, Phase::first_stage, true, Cpu::arm, {O::boots, O::rom_refuses}},
    {Operation::program_old, Phase::first_stage, false, Cpu::arm, {O::boots, O::rom_refuses}},
    {Operation::program_old, Phase::table, true, Cpu::host, {O::boots, O::stop}},
    {Operation::program_old, Phase::table, false, Cpu::host, {O::boots, O::stop}},
    {Operation::program_old, Phase::bootloader, true, Cpu::arm, {O::boots, O::stop}},
    {Operation::program_old, Phase::bootloader, false, Cpu::arm, {O::boots, O::stop}},
    {Operation::program_old, Phase::pri, true, Cpu::host, {O::boots, O::shell, O::stop}},
    {Operation::program_old, Phase::pri, false, Cpu::host, {O::boots, O::shell, O::stop}},
    {Operation::program_old, Phase::pri, false, Cpu::arm, {O::boots, O::shell, O::stop}},
    {Operation::program_old, Phase::rom, true, Cpu::host, {O::boots}},
    {Operation::program_old, Phase::rom, false, Cpu::host, {O::boots}},
    {Operation::program_old, Phase::dsp, true, Cpu::host, {O::boots, O::shell, O::stop}},
    {Operation::program_old, Phase::dsp, false, Cpu::host, {O::boots, O::shell, O::stop}},
    {Operation::program_blank, Phase::first_stage, true, Cpu::arm, {O::rom_refuses}},
    {Operation::program_blank, Phase::bootloader, false, Cpu::arm, {O::stop}},
    {Operation::setenv, Phase::table_save, true, Cpu::host, {O::boots, O::stop}},
    {Operation::setenv, Phase::table_save, false, Cpu::host, {O::boots, O::stop}},
    {Operation::erase_dsp, Phase::first_erase, true, Cpu::host, {O::boots, O::shell}},
    {Operation::erase_dsp, Phase::first_erase, false, Cpu::host, {O::boots, O::shell}},
    {Operation::erase_dsp, Phase::last_erase, true, Cpu::host, {O::boots, O::shell}},
    {Operation::erase_dsp, Phase::last_erase, false, Cpu::host, {O::boots, O::shell}},
    {Operation::erase_dsp, Phase::table_save, true, Cpu::host, {O::boots, O::shell, O::stop}},
    {Operation::erase_rom, Phase::first_erase, true, Cpu::host, {O::boots, O::shell}},
    {Operation::erase_rom, Phase::first_erase, false, Cpu::host, {O::boots, O::shell}},
    {Operation::erase_rom, Phase::last_erase, true, Cpu::host, {O::boots, O::shell}},
    {Operation::erase_rom, Phase::last_erase, false, Cpu::host, {O::boots, O::shell}},
    {Operation::erase_rom, Phase::table_save, true, Cpu::host, {O::boots, O::shell, O::stop}},
};

// The rows of one operation on one CPU, or of one phase of a programmer
// run, run in one test: they share its boards and its uncut timeline.
struct Group {
    Operation op;
    Cpu cpu;
    std::optional<Phase> phase;
    const char* name;
};

class PowerCutTableTest : public ScratchTest, public ::testing::WithParamInterface<Group> {
protected:
    void SetUp() override
    {
        if (!arm_build_present())
            GTEST_SKIP() << "no ARM build: the cuts run the build's images";
    }
};

TEST_P(PowerCutTableTest, EachCutLeavesABoardThatBootsOrSaysWhyAndKeepsWhatLiesOutside)
{
    const Group& g = GetParam();
    PowerCutBench bench(dir_, g.cpu);
    const std::vector<FlashOp>& timeline = bench.timeline(g.op);
    int n = 0;
    for (const Row& row : kRows) {
        if (row.op != g.op || row.cpu != g.cpu || (g.phase && row.phase != *g.phase))
            continue;
        std::string what = phase_name(row.phase);
        what += row.undefined ? ", inside an operation" : ", between two";
        SCOPED_TRACE(what);
        std::vector<FlashOp> ops = phase_ops(timeline, row.phase);
        ASSERT_FALSE(ops.empty()) << "the uncut run has no " << phase_name(row.phase);
        uint64_t at = cut_instant(timeline, ops, row.undefined);
        std::string name = "row-" + std::to_string(n++);
        auto r = bench.run(g.op, name, Cut{at, 1});
        ASSERT_EQ(r.status, 3) << "the cut at " << at << " ns did not end the run: " << r.err;
        bytes after = bench.flash_of(name);
        EXPECT_EQ(bench.lost_sectors(g.op, after, at), std::vector<uint32_t>{}) << "sectors lost by the cut";
        if (!programs(g.op)) {
            EXPECT_EQ(PowerCutBench::stale_slots(g.op, after), std::vector<std::string>{}) << "valid over other data";
        }
        std::string said;
        Outcome o = bench.power_on(name, &said);
        std::printf("%s, %s: cut at %s ms, %s\n", operation_name(g.op), what.c_str(), milliseconds(at).c_str(),
                    outcome_name(o));
        EXPECT_NE(std::find(row.allowed.begin(), row.allowed.end(), o), row.allowed.end())
            << "the power-on after the cut at " << at << " ns: " << outcome_name(o) << "\n" << said;
        EXPECT_EQ(bench.lost_sectors(g.op, bench.flash_of(name), at), std::vector<uint32_t>{})
            << "sectors lost by the power-on";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PowerCutTableTest,
    // A programmer run over an older firmware, by phase.
    ::testing::Values(Group{Operation::program_old, Cpu::arm, Phase::first_stage, "Reprogram_FirstStage_arm"},
                      Group{Operation::program_old, Cpu::host, Phase::table, "Reprogram_Table_host"},
                      Group{Operation::program_old, Cpu::arm, Phase::bootloader, "Reprogram_Bootloader_arm"},
                      Group{Operation::program_old, Cpu::host, Phase::pri, "Reprogram_Pri_host"},
                      Group{Operation::program_old, Cpu::arm, Phase::pri, "Reprogram_Pri_arm"},
                      Group{Operation::program_old, Cpu::host, Phase::rom, "Reprogram_Rom_host"},
                      Group{Operation::program_old, Cpu::host, Phase::dsp, "Reprogram_Dsp_host"},
                      Group{Operation::program_blank, Cpu::arm, std::nullopt, "ProgramBlank_arm"},
                      Group{Operation::setenv, Cpu::host, std::nullopt, "Setenv_host"},
                      Group{Operation::erase_dsp, Cpu::host, std::nullopt, "EraseDsp_host"},
                      Group{Operation::erase_rom, Cpu::host, std::nullopt, "EraseRom_host"}),
    [](const ::testing::TestParamInfo<Group>& group) { return std::string(group.param.name); });

}  // namespace
