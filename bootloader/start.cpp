#include "bootloader/start.h"

#include "bootloader/net/net.h"
#include "platform/handover.h"

void start_loaded_code(uint32_t entry, void (*before_call)())
{
    net_stop();
    call_loaded_image(entry, before_call);
    net_resume();
}
