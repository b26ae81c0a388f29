/*
 * Compares what a board's flash holds with what a run expects, reading the partition table and the
 * cells without writing to them. One check predicts the boot from the device block, one sets table
 * entries against the build's image headers, and one matches a programmer image against both table
 * slots and payload bytes.
 */
#include "sandbox/boot_notes.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "formats/fw_header.h"
#include "formats/le_bytes.h"
#include "formats/part_image.h"
#include "formats/ptb.h"
#include "formats/partitions.h"

namespace sandbox {

namespace {

const size_t kTableAt = size_t(PART_SPI_FLASH.parts[PART_ID_PTB].start_sector) * SM_SECTOR_SIZE;

ptb table_of(sim::FlashStorage& flash)
{
    return record_load<ptb>(flash.bytes() + kTableAt);
}

// The image's header as the table would record it; false when unreadable.
bool image_header(const std::string& path, part_image_header* h)
{
    std::ifstream in(path, std::ios::binary);
    uint8_t raw[PART_IMAGE_HEADER_SIZE];
    // A file shorter than a header fails here, before anything is decoded.
    if (!in.read(reinterpret_cast<char*>(raw), sizeof raw))
        return false;
    *h = record_load<part_image_header>(raw);
    return h->magic.get() == PART_IMAGE_MAGIC;
}

}  // namespace

std::string boot_plan(sim::FlashStorage& flash, bool stop, const std::string& program_command)
{
    const uint8_t* cells = flash.bytes();
    // Blankness is tested before --stop, so a blank flash is reported even when the shell was
    // asked for.
    if (std::all_of(cells, cells + flash.size(), [](uint8_t b) { return b == 0xff; }))
        return "the flash is blank: nothing boots until it is programmed (" + program_command + ")";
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
        // An unreadable image ends the check with false, but a difference already found in bst.img
        // has returned true before bld.img is opened.
        if (!image_header(images_dir + p.file, &h))
            return false;
        const ptb_part_entry& e = t.parts[ptb_slot_of(p.id)];
        if (ptb_entry_empty(e))
            continue;
        // Only the recorded CRC and length are compared; the payload cells are not read here.
        if (e.crc32.get() != h.crc32.get() || e.img_len.get() != h.img_len.get())
            return true;
    }
    return false;
}

std::vector<std::string> images_not_on_flash(const uint8_t* flash, size_t flash_size,
                                             const std::vector<uint8_t>& fwprog)
{
    const ptb t = record_load<ptb>(flash + kTableAt);
    // The header sits in the last bytes of the programmer image, so fwprog must be at least
    // sizeof(fw_header) long.
    const auto table = record_load<fw_header>(fwprog.data() + fwprog.size() - sizeof(fw_header));
    std::vector<std::string> missing;
    for (unsigned i = 0; i < FW_IMAGES; ++i) {
        const fw_range& range = table.image_ranges[i];
        // An empty range means that the image is not carried, so it is not reported as missing.
        if (fw_range_length(range) <= 0)
            continue;
        const uint8_t* image = fwprog.data() + range.begin.get();
        // The range covers header and payload, but the flash partition holds the payload alone;
        // the subtraction relies on a range at least as long as the header.
        const size_t payload_len = size_t(fw_range_length(range)) - PART_IMAGE_HEADER_SIZE;
        const int id = fw_images[i].part_id;
        // The first stage is looked for at the very start of the flash, not at its table sector.
        const size_t at = id == PART_ID_BST ? 0 : size_t(PART_SPI_FLASH.parts[id].start_sector) * SM_SECTOR_SIZE;
        // The slot holds the header's fields up to its magic.
        uint8_t slot[sizeof(ptb_part_entry)];
        record_store(t.parts[ptb_slot_of(id)], slot);
        const size_t slot_fields = offsetof(part_image_header, magic);
        // The bounds test must come before the second memcmp, which would otherwise read past the
        // cells when a payload does not fit.
        bool held = std::memcmp(slot, image, slot_fields) == 0 && at + payload_len <= flash_size &&
                    std::memcmp(flash + at, image + PART_IMAGE_HEADER_SIZE, payload_len) == 0;
        if (!held)
            missing.push_back(fw_images[i].name);
    }
    return missing;
}

}  // namespace sandbox
