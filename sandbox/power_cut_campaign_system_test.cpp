// A campaign of seeded power cuts at seeded instants over the operations of
// the power-cut table, each followed by two power-ons, with the outcome
// counts. It takes minutes, so it is disabled; run it with
//
//   build/host/sandbox/kestrel_sandbox_tests --gtest_also_run_disabled_tests
//       --gtest_filter='PowerCutCampaign.*'
//
// KESTREL_CAMPAIGN_CUTS (500), KESTREL_CAMPAIGN_SEED (1), KESTREL_CAMPAIGN_CPU
// (arm), KESTREL_CAMPAIGN_JOBS (6) and KESTREL_CAMPAIGN_LOG (a file for one
// line per cut) change it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/system_test.h"
#include "sandbox/testing/power_cut_bench.h"

namespace {

using namespace sandbox::testing;

// An unset or empty variable gives the fallback. Text that does not start with a number reads as
// 0, not as the fallback.
uint64_t setting(const char* name, uint64_t fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// Cut i takes entry i modulo 5, so 500 cuts give each operation 100; the table's rows follow the
// same order.
constexpr Operation kOperations[] = {Operation::program_blank, Operation::program_old, Operation::setenv,
                                     Operation::erase_dsp, Operation::erase_rom};

// The operation, instant and seed are drawn before the workers start; the worker that takes the
// cut fills in the rest.
struct CutResult {
    Operation op;
    uint64_t ns, seed;
    Outcome first, second;
    bool cut;  // the run ended at the cut
    // Counted after both power-ons, so a sector lost by a power-on is in it too.
    size_t lost;  // sectors outside the operation lost
    bool stale;   // a slot valid over erased data
};

class PowerCutCampaign : public ScratchTest {};

TEST_F(PowerCutCampaign, DISABLED_CountsTheOutcomes)
{
    if (!arm_build_present())
        GTEST_SKIP() << "no ARM build";
    const size_t cuts = setting("KESTREL_CAMPAIGN_CUTS", 500);
    const uint64_t seed = setting("KESTREL_CAMPAIGN_SEED", 1);
    // At least one worker, since with none no cut would run and the results would keep their
    // initial values.
    const size_t jobs = std::max<uint64_t>(1, setting("KESTREL_CAMPAIGN_JOBS", 6));
    const char* cpu_text = std::getenv("KESTREL_CAMPAIGN_CPU");
    // Any value but "host" selects the ARM CPU.
    const Cpu cpu = cpu_text != nullptr && std::string(cpu_text) == "host" ? Cpu::host : Cpu::arm;

    PowerCutBench bench(dir_, cpu);
    // The boards and timelines that every cut shares, before the workers start.
    for (Operation op : kOperations) {
        bench.flash_before(op);
        ASSERT_FALSE(bench.timeline(op).empty()) << operation_name(op);
    }
    std::vector<CutResult> results(cuts);
    // One thread draws all cuts in index order, the instant before the cut's own seed, so a
    // campaign seed gives the same cuts whatever the number of jobs.
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < cuts; ++i) {
        Operation op = kOperations[i % std::size(kOperations)];
        const std::vector<FlashOp>& t = bench.timeline(op);
        uint64_t from = t.front().start_ns, to = t.back().end_ns;
        // The instant lies from the start of the first flash operation up to, but not including,
        // the end of the last: with 100 and 400 ns, the remainder by 300 gives 100 to 399.
        results[i] = {op, from + rng() % (to - from), rng() % 1'000'000, Outcome::boots, Outcome::boots, false, 0, false};
    }

    std::atomic<size_t> next{0};
    std::mutex progress;
    auto worker = [&] {
        // The atomic increment hands each index to one worker, so results, which is not resized
        // here, needs no lock.
        for (size_t i; (i = next++) < cuts;) {
            CutResult& r = results[i];
            // The index in the name keeps the boards of concurrent cuts apart.
            std::string name = "cut-" + std::to_string(i);
            auto run = bench.run(r.op, name, Cut{r.ns, r.seed});
            r.cut = run.status == 3;
            // Read before the power-ons, so it shows the flash as the cut left it. Programmer runs
            // are not checked for stale slots and stay false.
            r.stale = !programs(r.op) && !PowerCutBench::stale_slots(r.op, bench.flash_of(name)).empty();
            r.first = bench.power_on(name);
            r.second = bench.power_on(name);
            r.lost = bench.lost_sectors(r.op, bench.flash_of(name), r.ns).size();
            // Nothing reads the board after this, and removing it keeps the boards of finished
            // cuts from piling up.
            fs::remove_all(bench.board(name));
            std::lock_guard<std::mutex> hold(progress);
            if ((i + 1) % 50 == 0)
                std::fprintf(stderr, "campaign: %zu of %zu cuts\n", i + 1, cuts);
        }
    };
    std::vector<std::thread> threads;
    for (size_t j = 0; j < jobs; ++j)
        threads.emplace_back(worker);
    // The results are read only after every worker has ended.
    for (std::thread& t : threads)
        t.join();

    if (const char* log_path = std::getenv("KESTREL_CAMPAIGN_LOG")) {
        std::FILE* log = std::fopen(log_path, "w");
        for (const CutResult& r : results)
            std::fprintf(log, "%s\t%s ms\tseed %llu\t%s\t%s\tlost %zu%s%s\n", operation_name(r.op),
                         milliseconds(r.ns).c_str(), static_cast<unsigned long long>(r.seed), outcome_name(r.first),
                         outcome_name(r.second), r.lost, r.stale ? "\tstale slot" : "", r.cut ? "" : "\tnot cut");
        if (log != nullptr)
            std::fclose(log);
    }

    // The counts per operation, by the first power-on's outcome.
    const Outcome kShown[] = {Outcome::boots, Outcome::shell, Outcome::stop, Outcome::rom_refuses};
    std::printf("%zu cuts on --cpu %s (seed %llu), each followed by two power-ons\n", cuts, cpu_name(cpu),
                static_cast<unsigned long long>(seed));
    std::printf("%-32s %6s %6s %6s %6s %6s %6s %6s %6s %6s\n", "operation", "cuts", "boots", "shell", "stop",
                "ROM", "bad", "lost", "stale", "differ");
    // The filter is auto because each lambda passed in has a type of its own. Bad, lost, stale and
    // differ overlap: one cut can count in several.
    auto row = [&](const char* name, auto selected) {
        size_t n = 0, bad = 0, lost = 0, stale = 0, differ = 0;
        std::map<Outcome, size_t> by;
        for (const CutResult& r : results) {
            if (!selected(r))
                continue;
            ++n;
            ++by[r.first];
            bad += outcome_allowed(r.first) ? 0 : 1;
            lost += r.lost > 0;
            stale += r.stale;
            differ += r.first != r.second;
        }
        std::printf("%-32s %6zu", name, n);
        // Indexing the map gives 0 for an outcome that did not occur. An outcome outside kShown
        // counts under cuts but has no column.
        for (Outcome o : kShown)
            std::printf(" %6zu", by[o]);
        std::printf(" %6zu %6zu %6zu %6zu\n", bad, lost, stale, differ);
    };
    for (Operation op : kOperations)
        row(operation_name(op), [op](const CutResult& r) { return r.op == op; });
    row("all", [](const CutResult&) { return true; });
    // Splits the bad column of the last row by outcome.
    std::map<Outcome, size_t> bad;
    for (const CutResult& r : results)
        if (!outcome_allowed(r.first))
            ++bad[r.first];
    for (const auto& [o, n] : bad)
        std::printf("  bad: %zu %s\n", n, outcome_name(o));
    // Only a run that did not end at its cut fails the test here; bad outcomes, lost sectors and
    // stale slots are just reported.
    for (const CutResult& r : results)
        EXPECT_TRUE(r.cut) << operation_name(r.op) << " at " << milliseconds(r.ns) << " ms was not cut";
}

}  // namespace
