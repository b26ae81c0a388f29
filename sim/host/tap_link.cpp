/*
 * Exchanges Ethernet frames with a TAP device through a non-blocking descriptor. A failed
 * constructor leaves fd_ at -1; transmit then drops frames, receive finds none and no arrival is
 * predicted. A read that yields nothing sets next_poll_, which holds off further reads and tells
 * next_arrival_ns when to look again.
 */
#include "sim/host/tap_link.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr size_t kMaxFrame = 2048;

}  // namespace

TapLink::TapLink(const std::string& name, uint64_t poll_ns) : poll_ns_(poll_ns)
{
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_ = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
        return;
    }
    ifreq ifr{};
    // IFF_NO_PI leaves out the packet information header, so reads and writes carry bare frames.
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    // ifr is zeroed, so stopping one byte short keeps the name terminated.
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
        error_ = "cannot attach TAP device " + name + ": " + std::strerror(errno);
        close(fd);
        return;
    }
    fd_ = fd;
}

TapLink::~TapLink()
{
    if (fd_ >= 0)
        close(fd_);
}

void TapLink::transmit(const uint8_t* frame, size_t len, uint64_t)
{
    if (fd_ < 0)
        return;
    // A frame that the device does not take is lost, as on a wire.
    ssize_t n = write(fd_, frame, len);
    (void)n;
}

bool TapLink::receive(uint64_t now_ns, Frame& frame)
{
    if (fd_ < 0 || now_ns < next_poll_)
        return false;
    frame.resize(kMaxFrame);
    ssize_t n = read(fd_, frame.data(), frame.size());
    if (n <= 0) {
        // With an interval of 20000, an empty read at 50000 holds off reads until 70000.
        next_poll_ = now_ns + poll_ns_;
        frame.clear();
        return false;
    }
    // next_poll_ stays as it was, so a burst can be drained at one virtual time.
    frame.resize(size_t(n));
    return true;
}

uint64_t TapLink::next_arrival_ns(uint64_t now_ns) const
{
    if (fd_ < 0)
        return UINT64_MAX;
    return next_poll_ > now_ns ? next_poll_ : now_ns;
}

}  // namespace sim
