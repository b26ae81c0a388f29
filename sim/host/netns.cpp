/*
 * Drives the ip tool to create, use and delete a named network namespace, and moves the calling
 * thread in and out with setns. Commands start through spawn_argv, and wait_status turns their end
 * into an exit code. enter keeps a descriptor of the namespace it came from, which doubles as the
 * mark that the thread is inside. The destructor leaves before it deletes.
 */
#include "sim/host/netns.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sim {

namespace {

pid_t spawn_argv(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the spawn call.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int wait_status(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    // An exit with 3 gives 3; death by a signal gives -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

NetNamespace::NetNamespace(std::string name) : name_(std::move(name))
{
    pid_t pid = spawn_argv({"ip", "netns", "add", name_});
    if (pid < 0 || wait_status(pid) != 0) {
        error_ = "cannot create network namespace " + name_ + " (ip netns add failed)";
        return;
    }
    created_ = true;
}

NetNamespace::~NetNamespace()
{
    leave();
    if (created_) {
        pid_t pid = spawn_argv({"ip", "netns", "del", name_});
        if (pid > 0)
            wait_status(pid);
    }
}

pid_t NetNamespace::spawn(const std::string& command) const
{
    return spawn_argv({"ip", "netns", "exec", name_, "sh", "-c", command});
}

int NetNamespace::run(const std::string& command) const
{
    pid_t pid = spawn(command);
    return pid < 0 ? -1 : wait_status(pid);
}

bool NetNamespace::enter()
{
    // A second enter must keep the first home descriptor, as opening it again now could record
    // this namespace as home.
    if (home_fd_ >= 0)
        return true;
    int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int ns = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = home >= 0 && ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (!ok)
        error_ = std::string("cannot enter network namespace ") + name_ + ": " + std::strerror(errno);
    if (ns >= 0)
        close(ns);
    if (!ok) {
        if (home >= 0)
            close(home);
        return false;
    }
    home_fd_ = home;
    return true;
}

// setns moves only the calling thread, so this must run on the thread that called enter.
void NetNamespace::leave()
{
    if (home_fd_ < 0)
        return;
    setns(home_fd_, CLONE_NEWNET);
    close(home_fd_);
    home_fd_ = -1;
}

bool child_ended(pid_t pid, int* status)
{
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    // With WNOHANG, 0 means still running. Other results count as ended, and a child found ended
    // is reaped here, so its pid must not be waited for again.
    if (r == 0)
        return false;
    *status = r == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return true;
}

void child_stop(pid_t pid)
{
    int st;
    // child_ended reaps a child that is already done, so the signal goes only to a pid still held
    // by this child.
    if (pid > 0 && !child_ended(pid, &st)) {
        kill(pid, SIGTERM);
        waitpid(pid, &st, 0);
    }
}

}  // namespace sim
