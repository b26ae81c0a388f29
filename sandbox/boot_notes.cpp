/*
 * Reads the partition table straight from the flash cells to predict what a boot will do, without
 * running any firmware. One function words the prediction from the stop option and the device
 * block; the other compares the table's slots with the headers of the build's images.
 */
#include "sandbox/boot_notes.h"

#include <fstream>

#include "formats/le_bytes.h"
#include "formats/part_image.h"
#include "formats/ptb.h"
#include "formats/partitions.h"

namespace sandbox {

namespace {

ptb table_of(sim::FlashStorage& flash)
{
    // The position comes from the fixed SPI flash layout, so no medium has to be initialised.
    const size_t at = size_t(PART_SPI_FLASH.parts[PART_ID_PTB].start_sector) * SM_SECTOR_SIZE;
    return record_load<ptb>(flash.bytes() + at);
}

// The image's header as the table would record it; false when unreadable.
bool image_header(const std::string& path, part_image_header* h)
{
    std::ifstream in(path, std::ios::binary);
    uint8_t raw[PART_IMAGE_HEADER_SIZE];
    // A missing file and one shorter than a header both fail here.
    if (!in.read(reinterpret_cast<char*>(raw), sizeof raw))
        return false;
    *h = record_load<part_image_header>(raw);
    return h->magic.get() == PART_IMAGE_MAGIC;
}

}  // namespace

std::string boot_plan(sim::FlashStorage& flash, bool stop)
{
    // The option wins over the flash, so the table is not even read.
    if (stop)
        return "the board stops in its shell (--stop)";
    ptb t = table_of(flash);
    // A damaged device block is reset with automatic boot on.
    bool boots = t.dev.magic.get() != PTB_MAGIC || t.dev.auto_boot != 0;
    if (boots)
        return "the board boots its application (auto_boot 1); --stop opens its shell instead";
    return "the board stops in its shell (auto_boot 0)";
}

bool flash_differs_from_build(sim::FlashStorage& flash, const std::string& images_dir)
{
    ptb t = table_of(flash);
    const struct {
        int id;
        const char* file;
    } parts[] = {{PART_ID_BST, "/bst.img"}, {PART_ID_BLD, "/bld.img"}};
    for (const auto& p : parts) {
        part_image_header h;
        // The first unreadable image ends the comparison as false; a difference in an earlier one
        // has already returned true.
        if (!image_header(images_dir + p.file, &h))
            return false;
        const ptb_part_entry& e = t.parts[ptb_slot_of(p.id)];
        // An empty slot names no image that could differ.
        if (ptb_entry_empty(e))
            continue;
        // Compares the recorded checksum and length, not the payloads.
        if (e.crc32.get() != h.crc32.get() || e.img_len.get() != h.img_len.get())
            return true;
    }
    return false;
}

}  // namespace sandbox
