// The bootloader's page tables: in its reserved range, below 1 MiB.
#include "platform/memory_map.h"
#include "platform/mmu.h"

uint32_t mmu_table_base()
{
    static_assert(BLD_PAGE_TABLES + MMU_TABLES_SIZE <= BLD_RESERVED_END);
    return BLD_PAGE_TABLES;
}
