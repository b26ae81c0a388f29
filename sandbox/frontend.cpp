#include "sandbox/frontend.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sandbox/run_record.h"

namespace sandbox {

namespace {

uint32_t parse_straps(const std::string& text)
{
    std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::runtime_error("bad --straps value '" + text + "' (hexadecimal, 32 bits)");
    return uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
}

}  // namespace

std::string self_dir()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        throw std::runtime_error("cannot find this program's directory");
    std::string path(buf, size_t(n));
    return path.substr(0, path.rfind('/'));
}

StuckBit parse_stuck_bit(const std::string& text)
{
    uint32_t v[3];
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        errno = 0;
        unsigned long n = std::strtoul(p, &end, 0);
        char want = i < 2 ? ':' : '\0';
        if (end == p || *end != want || errno != 0 || n > 0xffffffffUL)
            throw std::runtime_error("bad --stuck-bit value '" + text + "' (ADDR:MASK:VALUE)");
        v[i] = uint32_t(n);
        p = end + 1;
    }
    return {v[0], v[1], v[2]};
}

Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--board") {
            o.board = value();
            if (o.board.empty())
                throw std::runtime_error("--board needs a directory");
        } else if (a == "--straps") {
            o.straps = parse_straps(value());
        } else if (a == "--console") {
            o.console = value();
            if (o.console != "stdio" && o.console != "pty")
                throw std::runtime_error("--console takes stdio or pty");
        } else if (a == "--cpu") {
            o.cpu = value();
            if (o.cpu != "arm" && o.cpu != "host")
                throw std::runtime_error("--cpu takes arm or host");
        } else if (a == "--timing") {
            o.timing = true;
        } else if (a == "--stop") {
            o.stop = true;
        } else if (a == "--stuck-bit") {
            o.stuck_bits.push_back(value());
            parse_stuck_bit(o.stuck_bits.back());
        } else if (a.size() > 1 && a[0] == '-') {
            throw std::runtime_error("unknown option " + a);
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.args.push_back(a);
        }
    }
    if (o.timing && o.cpu != "arm")
        throw std::runtime_error("--timing needs --cpu arm");
    return o;
}

std::optional<sim::RunEnd> run_stage(const std::string& executable, const Options& opts, const std::string& image)
{
    std::string runner = self_dir() + "/kestrel-run-" + executable;
    if (::access(runner.c_str(), X_OK) != 0)
        throw std::runtime_error(executable == "arm" ? "the emulated CPU's runner " + runner + " is missing: use --cpu host"
                                                     : "the runner " + runner + " is missing");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    char straps[16];
    std::snprintf(straps, sizeof straps, "%x", opts.straps);
    std::string report_fd = std::to_string(fds[1]);
    std::vector<std::string> args = {runner,      "--board",     opts.board, "--straps", straps,
                                     "--console", opts.console, "--report-fd", report_fd};
    if (!image.empty()) {
        args.push_back("--image");
        args.push_back(image);
    }
    if (opts.console_fd >= 0) {
        args.push_back("--console-fd");
        args.push_back(std::to_string(opts.console_fd));
    }
    if (opts.stop)
        args.push_back("--stop");
    if (opts.timing)
        args.push_back("--timing");
    for (const std::string& bit : opts.stuck_bits) {
        args.push_back("--stuck-bit");
        args.push_back(bit);
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::fcntl(fds[1], F_SETFD, 0);  // the runner keeps the report end
        std::vector<char*> argv;
        for (auto& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        ::execv(runner.c_str(), argv.data());
        std::fprintf(stderr, "kestrel-sandbox: cannot run %s: %s\n", runner.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            line.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return decode_run_end(line);
}

}  // namespace sandbox
