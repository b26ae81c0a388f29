#include "sim/testing/tap_namespace.h"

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
    out.tap = std::make_unique<TapLink>(tap_name);
    out.ns->leave();
    if (!out.tap->ok())
        return "TAP device not usable: " + out.tap->error();
    return {};
}

}  // namespace sim::testing
