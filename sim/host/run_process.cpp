/*
 * Runs a program with its two output streams captured through pipes and reports its exit status.
 * The two overloads only prepare a descriptor for standard input and share run_with_stdin for the
 * rest. That function forks, drains both pipes together until they close, and then reaps the
 * child, so a full pipe cannot stall the program while the other is being read.
 */
#include "sim/host/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sim::host {

namespace {

ProcessResult run_with_stdin(const std::vector<std::string>& argv, int in_fd)
{
    ProcessResult r;
    // Close-on-exec drops the original pipe ends at execvp; the dup2 copies on 1 and 2 stay open.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return r;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return r;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_fd, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        // Descriptor 2 is already the pipe, so a failed exec shows up in r.err, with status 127.
        std::perror(args[0]);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed by now; otherwise the reads below would never reach end
    // of file.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0 && pid > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A close without data may raise POLLHUP alone, and the read must still run to see the
            // end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe keeps its slot.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    int status = 0;
    if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv)
{
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ProcessResult r = run_with_stdin(argv, null);
    ::close(null);
    return r;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input)
{
    char path[] = "/tmp/kestrel-input-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0)
        return {};
    ::unlink(path);
    // Writing leaves the offset at the end. The child shares that offset, so without the lseek it
    // would read nothing.
    bool written = ::write(fd, input.data(), input.size()) == ssize_t(input.size());
    ::lseek(fd, 0, SEEK_SET);
    ProcessResult r = written ? run_with_stdin(argv, fd) : ProcessResult{};
    ::close(fd);
    return r;
}

}  // namespace sim::host
