// What kestrel-sandbox boot tells the user before the boot, from the
// board's flash: whether the board boots its application or stops in its
// shell, and whether the flash holds another first stage or bootloader than
// the build's (the host build runs its own whatever the flash holds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/flash_storage.h"

namespace sandbox {

// One line: what the bootloader will do, from auto_boot in the device block;
// for a blank flash, that it is blank and program_command, which programs it.
std::string boot_plan(sim::FlashStorage& flash, bool stop, const std::string& program_command);

// True when the partition table names a first stage or bootloader other
// than the partition images in images_dir (bst.img, bld.img); false when
// those are missing.
bool flash_differs_from_build(sim::FlashStorage& flash, const std::string& images_dir);

// The images that a programmer image carries (already checked as one) and
// that the flash cells do not hold, each in its partition and its slot of
// the table: their partition names, in the table's order.
std::vector<std::string> images_not_on_flash(const uint8_t* flash, size_t flash_size,
                                             const std::vector<uint8_t>& fwprog);

}  // namespace sandbox
