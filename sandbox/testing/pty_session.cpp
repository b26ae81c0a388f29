/*
 * Starts a program as a child process and exchanges console bytes with it through a
 * pseudo-terminal. The constructor leaves pty_fd_ as the console end: the master of a pair made
 * here, or the pty whose path the child reports on stderr. From there read_some appends output
 * both to pending_, which expect consumes, and to transcript_, which keeps it whole. wait reaps
 * the child, collects the rest of its stderr and resets pid_, which finish and the destructor test
 * before they signal anything.
 */
#include "sandbox/testing/pty_session.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace sandbox::testing {

namespace {

// The argv pointers borrow the strings in args and are built before the fork, so the child only
// rearranges descriptors and executes. A failed exec shows up as exit status 127, not as an
// exception here.
pid_t spawn(const std::vector<std::string>& args, int in_fd, int out_fd, int err_fd, bool search_path = false)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);  // the program and its runners, to be ended together
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (search_path)
            execvp(argv[0], argv.data());
        else
            execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Returns at end of file, which a pipe reports only once every copy of its write end is closed;
// this is why the constructor closes err[1] after spawning.
void drain(int fd, std::string* into)
{
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        into->append(buf, size_t(n));
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& args, Console console) : console_(console)
{
    int err[2];
    if (pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    err_fd_ = err[0];
    if (console == Console::terminal) {
        open_terminal();
        pid_ = spawn(args, slave_fd_, slave_fd_, err[1]);
        close(err[1]);
        return;
    }
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0)
        throw std::runtime_error("cannot open /dev/null");
    pid_ = spawn(args, null_fd, null_fd, err[1]);
    close(null_fd);
    close(err[1]);
    // The first line names the pty.
    const std::string mark = "console: ";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t at;
    // A read may end in the middle of the line, so both the mark and its newline must be there
    // before the path is cut out. For "console: /dev/pts/5\n", at is 0 and eol is 19, which leaves
    // 19 - 0 - 9 = 10 characters of path.
    while ((at = err_.find(mark)) == std::string::npos || err_.find('\n', at) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no pty path from the sandbox: " + err_);
        char buf[256];
        ssize_t n = read(err_fd_, buf, sizeof buf);
        if (n <= 0)
            throw std::runtime_error("the sandbox ended before naming its pty: " + err_);
        err_.append(buf, size_t(n));
    }
    size_t eol = err_.find('\n', at);
    path_ = err_.substr(at + mark.size(), eol - at - mark.size());
    pty_fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (pty_fd_ < 0)
        throw std::runtime_error("cannot open " + path_);
}

void PtySession::open_terminal()
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || ptsname(m) == nullptr)
        throw std::runtime_error("no pty");
    path_ = ptsname(m);
    slave_fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The settings are saved before the child starts, so they show the terminal as it was before
    // the program could change it.
    if (slave_fd_ < 0 || tcgetattr(slave_fd_, &initial_) != 0)
        throw std::runtime_error("cannot open " + path_);
    pty_fd_ = m;
}

PtySession::~PtySession()
{
    if (pid_ > 0)
        finish();
    // The slave stays open until here so that settings() still works after the program has ended.
    if (slave_fd_ >= 0)
        close(slave_fd_);
}

termios PtySession::settings() const
{
    termios t{};
    tcgetattr(slave_fd_, &t);
    return t;
}

bool PtySession::read_some(int timeout_ms)
{
    pollfd p = {pty_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    char buf[4096];
    ssize_t n = read(pty_fd_, buf, sizeof buf);
    if (n <= 0)
        return false;
    pending_.append(buf, size_t(n));
    transcript_.append(buf, size_t(n));
    return true;
}

bool PtySession::expect(const std::string& text, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t at = pending_.find(text);
        if (at != std::string::npos) {
            last_ = pending_.substr(0, at + text.size());
            pending_.erase(0, at + text.size());
            return true;
        }
        // Each read gets only the time left, so steady output cannot extend the limit: with 5000
        // ms allowed and 1200 ms gone, the next poll waits at most 3800 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(int(left.count())))
            return false;
    }
}

void PtySession::send(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(pty_fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error("cannot write to the console");
        done += size_t(n);
    }
}

int PtySession::run_on_console(const std::vector<std::string>& args)
{
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0)
        throw std::runtime_error("cannot open /dev/null");
    pid_t pid = spawn(args, pty_fd_, pty_fd_, null_fd, true);
    close(null_fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sim::host::ProcessResult PtySession::finish()
{
    if (pid_ > 0)
        kill(pid_, SIGTERM);
    // With pty_fd_ at -1, wait skips its console reads, so the transcript ends with what was read
    // before this point.
    if (pty_fd_ >= 0) {
        close(pty_fd_);
        pty_fd_ = -1;
    }
    return wait();
}

sim::host::ProcessResult PtySession::wait()
{
    sim::host::ProcessResult f;
    // The terminal's output goes on being read, so that the program never
    // blocks on it, until the program has ended.
    int status = 0;
    bool ended = pid_ <= 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        // read_some returns at once when the console is closed, so the short sleep keeps this loop
        // from spinning until the child can be reaped.
        if (!ended && (pty_fd_ < 0 || !read_some(50)))
            usleep(10000);
    }
    if (!ended) {
        // A run that does not end is a failure of its own.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status = -1;
    }
    // Output written just before the exit may still be buffered in the pty; a zero timeout takes
    // what is there without waiting for more.
    if (pty_fd_ >= 0)
        while (read_some(0)) {
        }
    drain(err_fd_, &err_);
    close(err_fd_);
    err_fd_ = -1;
    f.status = -1;
    if (!ended)
        f.status = -1;
    else if (WIFSIGNALED(status))
        f.status = 128 + WTERMSIG(status);
    else if (WIFEXITED(status))
        f.status = WEXITSTATUS(status);
    pid_ = -1;
    f.out = transcript_;
    f.err = err_;
    return f;
}

}  // namespace sandbox::testing
