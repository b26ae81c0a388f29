// Console lines from outside through the shell's line editor, the
// dispatcher and every command's argument parsers. The words that reach a
// handler keep their contract; commands that address memory run only on a
// window of DRAM opened for them. The commands that read or write the
// partition table run in the console_flash build of this target only (the
// flash takes 10 ms of busy waiting to open): the console build refuses them.
#include <cstring>

#include "bootloader/cmd.h"
#include "platform/ticks.h"
#include "programmer/ptb.h"
#include "fuzz/harness.h"
#include "formats/partitions.h"
#include "media/sector_media.h"
#include "media/spi.h"
#include "platform/irq.h"
#include "platform/timer.h"
#include "platform/uart.h"
#include "platform/uart_timed.h"
#include "platform/util.h"

namespace {

constexpr uint32_t kWindow = 0xc1000000u;
constexpr uint32_t kWindowSize = 0x10000;
constexpr uint32_t kRangeLimit = 0x1000;
// Virtual time that one command may take before it counts as a hang.
constexpr uint64_t kCommandBudgetNs = 20'000'000'000ull;
constexpr int kLineSize = 256;  // the shell's line buffer
constexpr size_t kMaxInput = 4096;
constexpr int kMaxEntries = 32;
#if defined(KESTREL_FUZZ_FLASH_COMMANDS)
constexpr bool kFlashCommands = true;
#else
constexpr bool kFlashCommands = false;
#endif

cmd_handler g_handlers[kMaxEntries];
const char* g_names[kMaxEntries];
bool g_flash_open;

bool in_window(const char* word)
{
    uint32_t a = 0;
    return str_to_u32(word, &a) != 0 || (a >= kWindow && a < kWindow + kWindowSize);
}

// A range of at most kRangeLimit bytes (or one the command refuses itself):
// a dump of the whole window takes half a minute at the console's rate.
bool short_range(const char* start_word, const char* end_word)
{
    uint32_t start = 0, end = 0;
    if (str_to_u32(start_word, &start) != 0 || str_to_u32(end_word, &end) != 0)
        return true;
    return end < start || end - start < kRangeLimit;
}

// Memory commands reach any address by design: only those given the window
// run. diag mem tests the whole DRAM; usbdl waits for a USB host (its own
// target feeds one).
bool runs(const char* name, int argc, char** argv)
{
    if (std::strcmp(name, "usbdl") == 0)
        return false;
    if (std::strcmp(name, "diag") == 0)
        return argc < 2 || std::strcmp(argv[1], "mem") != 0;
    bool one_address = name[0] == 'r' && (name[1] == '8' || name[1] == '1' || name[1] == '3');
    one_address |= name[0] == 'w' && (name[1] == '8' || name[1] == '1' || name[1] == '3');
    one_address |= std::strcmp(name, "exec") == 0;
    if (one_address)
        return argc < 2 || in_window(argv[1]);
    if (std::strcmp(name, "dump") == 0 || std::strcmp(name, "setmem") == 0)
        return (argc < 3 || in_window(argv[2])) && (argc < 5 || (in_window(argv[4]) && short_range(argv[2], argv[4])));
    return true;
}

void open_flash();

// Commands that read or write the partition table or the partitions.
bool needs_flash(const char* name)
{
    for (const char* n : {"bios", "boot", "erase", "setenv", "show"})
        if (std::strcmp(name, n) == 0)
            return true;
    return false;
}

int guard(int entry, int argc, char** argv)
{
    if (argc < 1 || argc > CMD_MAX_WORDS)
        fuzz::finding("a handler got a word count outside the word list");
    for (int i = 0; i < argc; ++i) {
        size_t n = std::strlen(argv[i]);
        if (n == 0 || std::strpbrk(argv[i], " \t") != nullptr)
            fuzz::finding("a handler got a word that is empty or holds a blank");
        if (n >= size_t(kLineSize))
            fuzz::finding("a handler got a word longer than the line");
    }
    if (std::strncmp(g_names[entry], argv[0], std::strlen(argv[0])) != 0)
        fuzz::finding("the dispatcher ran a command that the first word does not name");
    if (!runs(g_names[entry], argc, argv))
        return -1;
    fuzz::set_budget(kCommandBudgetNs);
    if (needs_flash(g_names[entry])) {
        if (!kFlashCommands)
            return -1;
        if (!g_flash_open)
            open_flash();
    }
    return g_handlers[entry](argc, argv);
}

template <int... I>
constexpr cmd_handler trampoline(int entry, std::integer_sequence<int, I...>)
{
    cmd_handler all[] = {[](int argc, char** argv) { return guard(I, argc, argv); }...};
    return all[entry];
}

void guard_handlers()
{
    int i = 0;
    for (cmd_entry* e = cmd_list_head(); e != nullptr; e = e->next, ++i) {
        if (i == kMaxEntries)
            fuzz::finding("the command table outgrew the target");
        g_handlers[i] = e->handler;
        g_names[i] = e->name;
        e->handler = trampoline(i, std::make_integer_sequence<int, kMaxEntries>{});
    }
}

// The flash as the programmer leaves it, as far as the commands look: a
// valid table in the ptb partition, the rest erased. Opened for the first
// command that needs it: opening it takes a while.
void open_flash()
{
    g_flash_open = true;
    sim::Board& board = sim::Board::current();
    spi_init();
    if (sm_init(SM_MEDIA_SPI_FLASH) < 0)
        fuzz::finding("the flash did not open");
    std::memset(fuzz::flash_cells(), 0xff, fuzz::flash_size());
    const part_extent& e = *sm_get_part(PART_ID_PTB);
    uint8_t* cells = board.spi_flash.cells() + size_t(e.start_sector) * SM_SECTOR_SIZE;
    ptb table;
    std::memset(&table, 0, sizeof table);
    for (ptb_part_entry& slot : table.parts)
        slot.magic.set(PTB_MAGIC);
    ptb_dev_reset(&table);
    record_store(table, cells);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;
    sim::Board& board = fuzz::begin_input({.dram = {{kWindow, kWindowSize}}, .budget_ns = kCommandBudgetNs});
    g_flash_open = false;
    fuzz::type(board, data, size);
    auto end = fuzz::run([] {
        vic_init();
        uart_init();
        ticks_init();
        cmd_table_init();
        guard_handlers();
        char line[kLineSize];
        for (;;) {
            uart_puts("kestrel> ");
            int n = uart_get_line(line, kLineSize, 0);
            // A typed NUL stays in the line; the text ends at n all the same.
            if (n < 0 || n >= kLineSize || line[n] != '\0')
                fuzz::finding("the line editor broke its contract");
            if (n > 0)
                cmd_dispatch(line);
        }
    });
    if (!end)
        fuzz::finding("the shell loop returned");
    fuzz::end_input();
    return 0;
}
