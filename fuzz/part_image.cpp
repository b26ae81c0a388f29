// The partition image check and the header print over bytes from outside,
// which lie in DRAM with nothing readable behind them.
#include <string>

#include "programmer/fwprog.h"
#include "programmer/part_image.h"
#include "fuzz/harness.h"
#include "platform/memory_map.h"

namespace {

// Places the input at a fixed DRAM offset, runs the check over it and, once a whole header is
// there, the header print too, whatever the check returned. The return code is then held against
// the known set, and a length refusal is cross-checked with part_image_fits on the host's own copy
// of the bytes.
constexpr uint32_t kAt = FWPROG_LOAD_ADDR + 0x4000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzz::kMaxImage)
        return -1;
    uint32_t len = uint32_t(size);
    sim::Board& board = fuzz::begin_with_bytes({.dram = {}}, kAt, data, size);
    // An empty input still needs a pointer to pass on, so one byte is asked for while len stays 0.
    const uint8_t* image = board.dram.bytes(kAt, len == 0 ? 1 : len);
    int rc = 0;
    auto end = fuzz::run([&] {
        rc = fwprog_check_image(image, len);
        if (len >= PART_IMAGE_HEADER_SIZE)
            fwprog_print_header(image, len);
    });
    if (end)
        fuzz::finding("the image check did not return");
    switch (rc) {
    case FWPROG_OK:
    case FWPROG_ERR_MAGIC:
    case FWPROG_ERR_VERSION:
    case FWPROG_ERR_DATE:
    case FWPROG_ERR_CRC:
        break;
    case FWPROG_ERR_LENGTH:
        if (part_image_fits(data, len))
            fuzz::finding("the image check refused the length of an image that holds its payload");
        break;
    default:
        fuzz::finding("the image check returned a code outside its contract");
    }
    fuzz::end_input();
    return 0;
}
