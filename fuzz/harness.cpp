/*
 * Gives fuzz targets a repeatable run of firmware code on a simulated board. One static Process
 * keeps the DRAM and flash mappings and a snapshot of the firmware statics, made on first use;
 * begin_input restores the statics, opens and zeroes the given DRAM ranges and builds a new board
 * on the same storage. run executes the firmware and turns the exception that ends a run into a
 * value, and end_input checks for guest errors and closes the ranges. Each begin_input needs its
 * end_input, because the next one replaces the list of open ranges.
 */
#include "fuzz/harness.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/hw.h"
#include "sim/flash_storage.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_FUZZ_ASAN 1
#endif
#endif
#if defined(KESTREL_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// Bounds of the firmware library's writable statics (fuzz/firmware_state.ld).
extern "C" uint8_t kestrel_firmware_state_start[];
extern "C" uint8_t kestrel_firmware_state_end[];

namespace fuzz {

namespace {

constexpr size_t kFlashSize = 16u << 20;

// Borrows the process's flash mapping, which outlives the boards: what one input writes is still
// there for the next unless Setup asks for a blank flash.
class FixedFlash : public sim::FlashStorage {
public:
    explicit FixedFlash(uint8_t* cells) : cells_(cells) {}
    uint8_t* bytes() override { return cells_; }
    size_t size() const override { return kFlashSize; }

private:
    uint8_t* cells_;
};

// Ends an input whose virtual time runs past its budget.
class Budget : public sim::Timed {
public:
    explicit Budget(uint64_t deadline) : deadline_(deadline) {}
    void set(uint64_t deadline) { deadline_ = deadline; }
    void advance_to(uint64_t now_ns) override
    {
        // A time equal to the deadline still passes. finding aborts the process, so a hang never
        // reaches run as a RunEnd.
        if (now_ns > deadline_)
            finding("the input ran past its budget of virtual time (a hang)");
    }
    uint64_t next_change_ns(uint64_t) const override { return UINT64_MAX; }

private:
    uint64_t deadline_;
};

struct Process {
    uint8_t* dram = nullptr;
    uint8_t* flash = nullptr;
    std::vector<uint8_t> statics;  // the firmware's writable statics at start-up
    std::optional<FixedFlash> flash_storage;
    std::optional<sim::Board> board;
    std::optional<Budget> budget;
    std::vector<Range> open;  // unpoisoned for the current input
};

Process& process()
{
    static Process p;
    return p;
}

uint8_t* map_bytes(size_t n)
{
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        std::abort();
    }
    return static_cast<uint8_t*>(p);
}

uint8_t* dram_at(uint32_t phys)
{
    return process().dram + (phys - sim::Dram::kBase);
}

// The statics carry ASan's red zones: copied word by word, unchecked (the
// section is aligned to words and holds whole words).
__attribute__((no_sanitize("address"))) void copy_unchecked(uint8_t* to, const uint8_t* from, size_t n)
{
    // volatile keeps the compiler from turning the loop into a memcpy call, which ASan would
    // intercept and check against the red zones.
    volatile uint64_t* t = reinterpret_cast<uint64_t*>(to);
    const volatile uint64_t* f = reinterpret_cast<const uint64_t*>(from);
    for (size_t i = 0; i < n / 8; ++i)
        t[i] = f[i];
}

// Has to run before any firmware code does, or the snapshot would hold changed statics. DRAM
// starts wholly poisoned; begin_input opens only the ranges it is given.
void first_use()
{
    Process& p = process();
    p.dram = map_bytes(sim::Dram::kSize);
    POISON(p.dram, sim::Dram::kSize);
    p.flash = map_bytes(kFlashSize);
    std::memset(p.flash, 0xff, kFlashSize);
    size_t n = size_t(kestrel_firmware_state_end - kestrel_firmware_state_start);
    p.statics.resize(n);
    copy_unchecked(p.statics.data(), kestrel_firmware_state_start, n);
}

bool in_dram(const Range& r)
{
    // The sum is 64 bits wide so that it cannot wrap: offset 0x10 with size 0xfffffff0 gives
    // 0x100000000, not 0, and is refused.
    return r.base >= sim::Dram::kBase && uint64_t(r.base - sim::Dram::kBase) + r.size <= sim::Dram::kSize;
}

}  // namespace

sim::Board& begin_input(const Setup& setup)
{
    Process& p = process();
    if (p.dram == nullptr)
        first_use();
    // The old board goes first, as it was given the flash storage and the budget that are replaced
    // below.
    p.board.reset();
    copy_unchecked(kestrel_firmware_state_start, p.statics.data(), p.statics.size());
    p.open = setup.dram;
    host_static_range s = host_static_area();
    p.open.push_back({s.base, s.size});
    for (const Range& r : p.open) {
        if (!in_dram(r))
            finding("a target opened a range outside DRAM");
        // Opened before it is cleared, since ASan checks memset too.
        UNPOISON(dram_at(r.base), r.size);
        std::memset(dram_at(r.base), 0, r.size);
    }
    if (setup.blank_flash)
        std::memset(p.flash, 0xff, kFlashSize);
    p.flash_storage.emplace(p.flash);
    sim::BoardConfig config;
    config.dram_storage = p.dram;
    config.spi_flash_storage = &*p.flash_storage;
    config.straps = setup.straps;
    config.cf_card.sectors = 8;
    p.board.emplace(config);
    // The flash is a hundred times quicker than the datasheet's part: the
    // targets are about what the firmware reads, not about its waits.
    sim::SpiNorFlash::Timing& t = p.board->spi_flash.timing;
    for (uint64_t* ns : {&t.page_program_ns, &t.sector_erase_ns, &t.block_erase_ns, &t.chip_erase_ns,
                         &t.write_status_ns})
        *ns /= 100;
    // The deadline is absolute board time here, while set_budget counts from the current time.
    p.budget.emplace(setup.budget_ns);
    p.board->add_timed(*p.budget);
    return *p.board;
}

void end_input()
{
    Process& p = process();
    // KESTREL_FUZZ_CONSOLE=1 shows what the firmware printed for each input.
    if (std::getenv("KESTREL_FUZZ_CONSOLE") != nullptr)
        std::fprintf(stderr, "%s\n", p.board->uart.output().c_str());
    if (!p.board->errors.empty()) {
        std::string all;
        for (const std::string& e : p.board->errors.all())
            all += "\n  " + e;
        std::fprintf(stderr, "guest errors:%s\n", all.c_str());
        finding("the firmware drove a model in a way the hardware does not accept");
    }
    // Whole granules of ASan's shadow: nothing of a range stays open.
    for (const Range& r : p.open) {
        // Rounds outwards to 8 bytes, as a range may end inside a granule: base 0xc1000000 with
        // size 13 gives the end 0xc1000010, so 16 bytes are poisoned.
        uint32_t first = r.base & ~7u, end = (r.base + r.size + 7) & ~7u;
        POISON(dram_at(first), end - first);
    }
    p.open.clear();
}

void set_budget(uint64_t ns)
{
    process().budget->set(process().board->now() + ns);
}

std::optional<sim::RunEnd> run(const std::function<void()>& code)
{
    // Only RunEnded is caught; another exception passes through to the caller.
    try {
        code();
    } catch (const sim::RunEnded& ended) {
        return ended.end;
    }
    return std::nullopt;
}

uint8_t* flash_cells()
{
    if (process().dram == nullptr)
        first_use();
    return process().flash;
}

size_t flash_size()
{
    return kFlashSize;
}

void to_dram(sim::Board& board, uint32_t addr, const uint8_t* data, size_t len)
{
    if (len > 0)
        std::memcpy(board.dram.bytes(addr, len), data, len);
}

void type(sim::Board& board, const uint8_t* data, size_t len)
{
    board.uart.feed(std::string_view(reinterpret_cast<const char*>(data), len));
    // The exception unwinds the firmware out of its read and is caught in run, which is how a
    // shell loop without an exit comes to an end.
    board.uart.on_rx_empty([](sim::Uart&) {
        sim::RunEnd end;
        end.reason = sim::EndReason::stopped;
        end.what = "console input used up";
        throw sim::RunEnded{end};
    });
}

sim::Board& begin_with_bytes(Setup setup, uint32_t addr, const uint8_t* data, size_t len)
{
    // The range is added before begin_input, which opens and zeroes it; the bytes can only be
    // copied in afterwards.
    setup.dram.push_back({addr, uint32_t(len)});
    sim::Board& board = begin_input(setup);
    to_dram(board, addr, data, len);
    return board;
}

std::string console_output()
{
    return process().board->uart.output();
}

void finding(const char* what)
{
    std::fprintf(stderr, "\nFINDING: %s\n", what);
    // There is no board before the first begin_input, nor while it checks the ranges, so the
    // console text is optional.
    if (process().board) {
        const std::string& out = process().board->uart.output();
        size_t from = out.size() > 2000 ? out.size() - 2000 : 0;
        std::fprintf(stderr, "console (last bytes):\n%s\n", out.c_str() + from);
    }
    std::abort();
}

}  // namespace fuzz
