// netboot boots over the network; ping asks a host for an echo reply.
#include "bootloader/cmd.h"
#include "bootloader/net/net.h"
#include "bootloader/net/netboot.h"
#include "bootloader/net/net_frame.h"
#include "platform/uart.h"
#include "programmer/ptb.h"

namespace {

constexpr uint32_t kPingMs = 5000;

}  // namespace

int cmd_netboot(int argc, char** argv)
{
    if (argc == 1) {
        if (netboot_run(nullptr) < 0)
            uart_puts("failed! ...\r\n");
        return 0;
    }
    char buf[CMD_CMDLINE_SIZE];
    const char* cmdline;
    if (cmd_cmdline(argc, argv, buf, &cmdline) < 0)
        return -1;
    netboot_run(cmdline);
    return 0;
}

int cmd_ping(int argc, char** argv)
{
    if (argc != 2) {
        uart_puts("Type 'help ping' for help\r\n");
        return -1;
    }
    uint8_t ip[4];
    if (parse_ipv4(argv[1], ip) < 0) {
        uart_puts("IP addr error!\r\n");
        return -2;
    }
    if (netif()->owner != nullptr) {
        ptb rec;
        if (ptb_load(&rec) >= 0)
            net_report_new_params(rec.dev);
    }
    // Right after start-up the link may still be negotiating.
    int32_t r = net_wait_link(NET_LINK_WAIT_MS);
    if (r == -1) {
        uart_puts("link down ...\r\n");
        return NET_ERR_LINK;
    }
    if (r == 0)
        r = net_ping(net_frame::get_ip(ip), kPingMs);
    uart_puts(r < 0 ? "no echo reply! ...\r\n" : "alive!\r\n");
    return r;
}
