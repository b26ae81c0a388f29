// The first stage's flash variant: the read path alone, no wait after
// opening.
#include "media/spi_flash_detail.h"

namespace eeprom_detail {

void fill_program_ops(eeprom_dev*) {}

void settle_after_open() {}

}  // namespace eeprom_detail
