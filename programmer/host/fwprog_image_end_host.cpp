// In the sandbox the runner says where the image it loaded ends.
#include "programmer/fwprog_image_end.h"
#include "programmer/host/fwprog_loader.h"

namespace {
uint32_t g_loaded_end = 0;
}

void host_fwprog_set_loaded_image_end(uint32_t end)
{
    g_loaded_end = end;
}

uint32_t fwprog_loaded_image_end()
{
    return g_loaded_end;
}
