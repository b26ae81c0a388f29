// On the board the image tool leaves a trailer where the linked programmer
// ends (__image_end), holding the length of the whole loaded image.
#include "formats/fw_header.h"
#include "programmer/fwprog_image_end.h"
#include "platform/memory_map.h"

extern "C" const uint8_t __image_end[];

uint32_t fwprog_loaded_image_end()
{
    auto t = record_load<fwprog_trailer>(__image_end);
    uint32_t len = t.image_len.get();
    if (t.tag.get() != FWPROG_TRAILER_TAG || len > FWPROG_IMAGE_MAX || len < sizeof(fw_header))
        return 0;
    return FWPROG_LOAD_ADDR + len;
}
