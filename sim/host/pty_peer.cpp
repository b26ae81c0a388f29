/*
 * Starts a program on the slave side of a new raw pseudo-terminal and keeps both sides open in the
 * parent. The members are set only once the fork has worked, so an earlier failure leaves them at
 * -1 and wait returns -1 at once. A reaped pid is cleared, so the destructor does not signal it.
 */
#include "sim/host/pty_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace sim::host {

PtyPeer::PtyPeer(const std::vector<std::string>& argv)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || ptsname(m) == nullptr) {
        if (m >= 0)
            ::close(m);
        return;
    }
    int slave = ::open(ptsname(m), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(m);
        return;
    }
    // Raw mode is set before the fork, so the program starts without echo or line editing.
    termios t;
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // The dup2 copies do not carry close-on-exec: the program keeps 0, 1 and 2 while the
        // original pty descriptors close at execvp.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ::close(slave);
        ::close(m);
        return;
    }
    master_ = m;
    // This open slave keeps the master from seeing a hang-up when the program exits.
    slave_ = slave;
    pid_ = pid;
}

PtyPeer::~PtyPeer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

int PtyPeer::wait(int timeout_ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // The deadline is checked after waitpid, so a timeout of 0 still looks once.
        if (r < 0 || std::chrono::steady_clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace sim::host
