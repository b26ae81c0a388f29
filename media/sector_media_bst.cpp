// The first stage's part lookup: it knows only the fixed extents of bst to
// dsp on the SPI flash.
#include "media/sector_media.h"

const part_extent* sm_get_part(int id)
{
    return id >= PART_ID_BST && id <= PART_ID_DSP ? &PART_SPI_FLASH.parts[id] : nullptr;
}
