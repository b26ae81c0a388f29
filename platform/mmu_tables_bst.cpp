// The first stage's page tables: at the top of its memory.
#include "platform/memory_map.h"
#include "platform/mmu.h"

uint32_t mmu_table_base()
{
    static_assert(BST_PAGE_TABLES + MMU_TABLES_SIZE <= BST_MEMORY_END);
    return BST_PAGE_TABLES;
}
