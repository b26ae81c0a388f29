// Boot tags in one static area, rebuilt from its start by every call.
#include "bootloader/atags.h"

#include <cstring>
#include <initializer_list>

#include "platform/hw.h"
#include "platform/memory_map.h"

namespace {

struct atag_area {
    uint32_t words[ATAG_AREA_SIZE / 4];
};

dram_static<atag_area, 4> atag_list;
// Index of the next tag's first word while the list is built.
uint32_t g_next;

void put_tag(uint32_t size_words, uint32_t code, std::initializer_list<uint32_t> data)
{
    uint32_t* w = atag_list->words + g_next;
    w[0] = size_words;
    w[1] = code;
    uint32_t i = 2;
    for (uint32_t d : data)
        w[i++] = d;
    g_next += size_words;
}

}  // namespace

void setup_atags(const char* cmdline, uint32_t mem_size, uint32_t initrd_start, uint32_t initrd_size)
{
    g_next = 0;
    put_tag(5, ATAG_CORE, {1, 4096, 0});
    put_tag(4, ATAG_MEM, {mem_size, DRAM_BASE});
    if (initrd_start != 0 && initrd_size != 0)
        put_tag(4, ATAG_INITRD2, {initrd_start, initrd_size});
    if (cmdline != nullptr && cmdline[0] != '\0') {
        size_t len = std::strlen(cmdline);
        if (len < ATAG_CMDLINE_LIMIT) {
            uint32_t size = 2 + uint32_t(len + 4) / 4;
            uint32_t* w = atag_list->words + g_next;
            // The text, its NUL and zero bytes up to the next whole word.
            std::memset(w + 2, 0, (size - 2) * 4);
            std::memcpy(w + 2, cmdline, len);
            put_tag(size, ATAG_CMDLINE, {});
        }
    }
    put_tag(0, ATAG_NONE, {});
}

uint32_t atag_list_addr()
{
    return atag_list.phys();
}
