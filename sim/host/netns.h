// A network namespace of the host for one test: created by name, entered by
// the calling thread (child processes started afterwards live in it too) and
// deleted again, with whatever devices it holds, on destruction.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace sim {

class NetNamespace {
public:
    explicit NetNamespace(std::string name);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ok() const { return created_; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }

    // Runs a shell command inside the namespace and waits: its exit status,
    // or -1 when it could not run.
    int run(const std::string& command) const;
    // Starts a shell command inside the namespace; -1 when it could not start.
    pid_t spawn(const std::string& command) const;

    // Moves the calling thread into the namespace, and back.
    bool enter();
    void leave();

private:
    std::string name_;
    std::string error_;
    bool created_ = false;
    int home_fd_ = -1;
};

// True once the child has ended; *status then holds its exit status.
bool child_ended(pid_t pid, int* status);
// Ends a child that is still running and reaps it.
void child_stop(pid_t pid);

}  // namespace sim
