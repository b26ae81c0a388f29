/*
 * Prepares the host's side of a network test: a namespace with a TAP device in it, and a TFTP
 * server running there. Both functions report through a string that is empty on success, and
 * start_tftpd needs a namespace that is already set up.
 */
#include "sim/testing/tap_namespace.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace sim::testing {

std::string open_tap_namespace(TapNamespace& out, const std::string& ns_name, const std::string& tap_name,
                               const std::string& host_cidr)
{
    out.ns = std::make_unique<NetNamespace>(ns_name);
    if (!out.ns->ok())
        return "no network namespace: " + out.ns->error();
    std::string setup = "ip link set lo up && ip tuntap add dev " + tap_name + " mode tap && ip addr add " +
                        host_cidr + " dev " + tap_name + " && ip link set " + tap_name +
                        " up && sysctl -qw net.ipv6.conf." + tap_name + ".disable_ipv6=1";
    if (out.ns->run(setup) != 0)
        return "no TAP device in the namespace (ip tuntap add failed)";
    if (!out.ns->enter()) {
        ADD_FAILURE() << "cannot enter the namespace: " << out.ns->error();
        return out.ns->error();
    }
    // Opened between enter and leave, because the device's name is known only inside the
    // namespace. Leaving comes before the check, so both outcomes return outside it.
    out.tap = std::make_unique<TapLink>(tap_name);
    out.ns->leave();
    if (!out.tap->ok())
        return "TAP device not usable: " + out.tap->error();
    return {};
}

std::string start_tftpd(const NetNamespace& ns, const std::string& ip, const std::string& dir, pid_t* pid)
{
    *pid = ns.spawn("exec in.tftpd --foreground --ipv4 --address " + ip + ":69 --secure '" + dir + "'");
    if (*pid <= 0)
        return "in.tftpd does not start";
    // Polls up to 100 times, 50 ms apart, so about 5 seconds plus the time the commands take.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (child_ended(*pid, &status)) {
            *pid = -1;
            return "in.tftpd ended with status " + std::to_string(status);
        }
        if (ns.run("ss -Hlun 'sport = :69' | grep -q .") == 0)
            return {};
        usleep(50'000);
    }
    return "in.tftpd does not listen";
}

}  // namespace sim::testing
