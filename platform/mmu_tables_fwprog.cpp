// The programmer's page tables: an aligned static area of its own, which
// the linker script places after .bss.
#include "platform/hw.h"
#include "platform/mmu.h"

namespace {

struct page_tables {
    uint32_t l1[MMU_L1_ENTRIES];
    uint32_t l2[MMU_L2_ENTRIES];
};
dram_static<page_tables, 0x4000> g_tables;

}  // namespace

uint32_t mmu_table_base()
{
    return g_tables.phys();
}
