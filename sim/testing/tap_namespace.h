// Test support: a network namespace of the test's own holding a TAP device
// whose host end has an address, for tests against the host's network stack.
#pragma once

#include <memory>
#include <string>

#include "sim/host/netns.h"
#include "sim/host/tap_link.h"

namespace sim::testing {

struct TapNamespace {
    std::unique_ptr<NetNamespace> ns;
    std::unique_ptr<TapLink> tap;
};

// Creates the namespace, the TAP device in it with host_cidr on its host
// end, and opens the device for the board. Empty when it worked, else the
// reason the test skips (a failure to enter the namespace also fails it).
std::string open_tap_namespace(TapNamespace& out, const std::string& ns_name, const std::string& tap_name,
                               const std::string& host_cidr);

// Starts tftpd-hpa in the namespace, serving dir on ip port 69, and waits
// until it listens. Empty when it worked (*pid is the server), else why not.
std::string start_tftpd(const NetNamespace& ns, const std::string& ip, const std::string& dir, pid_t* pid);

}  // namespace sim::testing
