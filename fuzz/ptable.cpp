// The partition table as the bootloader reads it from the SPI flash: load,
// the repair of a damaged device block, show, and the boot command line that
// becomes a boot tag.
#include <cstring>

#include "bootloader/atags.h"
#include "bootloader/cmd.h"
#include "programmer/ptb.h"
#include "fuzz/harness.h"
#include "formats/partitions.h"
#include "media/sector_media.h"
#include "media/spi.h"
#include "platform/hw.h"
#include "platform/memory_map.h"

namespace {

// The command-line tag: the field's text up to its NUL or its end, never more.
void check_cmdline_tag(sim::Board& board, const ptb& table)
{
    size_t text = strnlen(table.dev.cmdline, sizeof table.dev.cmdline);
    const uint8_t* w = board.dram.bytes(atag_list_addr(), ATAG_AREA_SIZE);
    for (uint32_t at = 0; at + 8 <= ATAG_AREA_SIZE;) {
        uint32_t size = le32_read(w + at), code = le32_read(w + at + 4);
        if (size == 0)
            break;
        if (code == ATAG_CMDLINE) {
            const char* tag = reinterpret_cast<const char*>(w + at + 8);
            if (strnlen(tag, (size - 2) * 4) != text || std::memcmp(tag, table.dev.cmdline, text) != 0)
                fuzz::finding("the command-line tag differs from the table's text");
            return;
        }
        at += size * 4;
    }
    if (text != 0)
        fuzz::finding("the table's command line got no tag");
}

int show(const char* what)
{
    char name[] = "show";
    char arg[16];
    std::strncpy(arg, what, sizeof arg);
    char* argv[] = {name, arg, nullptr};
    return cmd_show(2, argv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > PTB_SIZE)
        return -1;
    sim::Board& board = fuzz::begin_input({.dram = {}, .blank_flash = true});
    auto end = fuzz::run([&] {
        spi_init();
        if (sm_init(SM_MEDIA_SPI_FLASH) < 0)
            fuzz::finding("the flash did not open");
        uint32_t at = sm_get_part(PART_ID_PTB)->start_sector * SM_SECTOR_SIZE;
        std::memcpy(board.spi_flash.cells() + at, data, size);

        ptb table;
        if (ptb_load(&table) < 0)
            fuzz::finding("the table did not load");
        if (table.dev.magic.get() != PTB_MAGIC) {
            ptb_dev_reset(&table);
            if (ptb_save(&table) < 0)
                fuzz::finding("the repaired table was not saved");
            ptb saved;
            ptb_load(&saved);
            if (saved.dev.magic.get() != PTB_MAGIC)
                fuzz::finding("the saved table has a damaged device block");
            for (uint32_t i = 0; i < PTB_REPAIRED_SLOTS; ++i)
                if (saved.parts[i].magic.get() != PTB_MAGIC)
                    fuzz::finding("the saved table has a damaged slot");
            table = saved;
        }
        show("ptb");
        show("netboot");
        show("sm");
        // The boot hands the tags the field's text with a NUL behind it.
        char cmdline[sizeof table.dev.cmdline + 1];
        std::memcpy(cmdline, table.dev.cmdline, sizeof table.dev.cmdline);
        cmdline[sizeof table.dev.cmdline] = '\0';
        setup_atags(cmdline, DRAM_SIZE, 0, 0);
        check_cmdline_tag(board, table);
    });
    if (end)
        fuzz::finding("reading the table did not return");
    fuzz::end_input();
    return 0;
}
