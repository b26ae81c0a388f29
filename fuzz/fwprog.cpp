// The programmer's main flow over a loaded programmer image from outside:
// the carried-image table at its end and the images it names.
#include "formats/fw_header.h"
#include "programmer/host/fwprog_loader.h"
#include "formats/part_image.h"
#include "fuzz/harness.h"
#include "platform/memory_map.h"
#include "platform/start.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzz::kMaxImage)
        return -1;
    uint32_t len = uint32_t(size);
    sim::Board& board = fuzz::begin_with_bytes(
        {.dram = {{FWPROG_REPORT_ADDR, sizeof(fwprog_report)}}, .blank_flash = true}, FWPROG_LOAD_ADDR, data, size);
    host_fwprog_set_loaded_image_end(len >= sizeof(fw_header) ? FWPROG_LOAD_ADDR + len : 0);
    auto end = fuzz::run([] { memfwprog_main(); });
    if (end)
        fuzz::finding("the programmer's main flow did not return");
    auto report = record_load<fwprog_report>(board.dram.bytes(FWPROG_REPORT_ADDR, sizeof(fwprog_report)));
    if (report.magic.get() != FWPROG_REPORT_MAGIC)
        fuzz::finding("the programmer left no result block");
    fuzz::end_input();
    return 0;
}
