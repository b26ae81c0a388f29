// The firmware container from outside (as an XMODEM download leaves it)
// programmed into the SPI flash: its table and its images.
#include "formats/fw_header.h"
#include "programmer/fwprog.h"
#include "fuzz/harness.h"
#include "media/sector_media.h"
#include "media/spi.h"
#include "platform/memory_map.h"

namespace {

constexpr uint32_t kAt = 0xc1000000u;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzz::kMaxImage)
        return -1;
    uint32_t len = uint32_t(size);
    sim::Board& board = fuzz::begin_with_bytes({.dram = {}, .blank_flash = true}, kAt, data, size);
    int rc = 0;
    auto end = fuzz::run([&] {
        spi_init();
        if (sm_init(SM_MEDIA_SPI_FLASH) < 0)
            fuzz::finding("the flash did not open");
        rc = fwprog_from_memory(board.dram.bytes(kAt, len == 0 ? 1 : len), len);
    });
    if (end)
        fuzz::finding("programming a container did not return");
    if (rc > 0 || rc < -int(FW_IMAGES))
        fuzz::finding("programming a container returned a code outside its contract");
    fuzz::end_input();
    return 0;
}
