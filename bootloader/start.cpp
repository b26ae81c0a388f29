#include "bootloader/start.h"

#include "bootloader/net/net.h"
#include "platform/handover.h"

void start_loaded_code(uint32_t entry)
{
    net_stop();
    call_loaded_image(entry);
    net_resume();
}
