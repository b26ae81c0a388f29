// The clean of the whole data cache through the seam; the board's copy is
// assembly that touches no memory (platform/arm/cache_flush.S).
#include "platform/hw.h"
#include "platform/mmu.h"

void cache_flush_all()
{
    dcache_clean_invalidate();
    cpu_icache_invalidate_all();
}
