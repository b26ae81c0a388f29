/*
 * Turns the command line into an Options record and runs one runner process per call, returning
 * the decoded report of how the run ended. run_stage writes the options out again as the runner's
 * arguments, forks, reads the report from a pipe until end of file, reaps the child and decodes
 * the report only after an orderly end. The signal handler and run_stage share two globals: the
 * running child's pid and the signal that the user sent. guard_user_terminal has to be called
 * before the first run for that handling to apply.
 */
#include "sandbox/frontend.h"

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sandbox/run_record.h"
#include "sim/host/console.h"

namespace sandbox {

namespace {

uint32_t parse_straps(const std::string& text)
{
    // The prefix is optional: "8000" and "0x8000" both give 32768, while "0x" alone leaves no
    // digits and is refused. Eight digits at most keep the result within 32 bits, and the
    // character check shuts out the signs and blanks that strtoul would accept.
    std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::runtime_error("bad --straps value '" + text + "' (hexadecimal, 32 bits)");
    return uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
}

// The signal that the user sent to end the sandbox, and the runner that
// it is passed on to.
volatile sig_atomic_t g_signal = 0;
// Holds -1 while no runner is running. The handler tests for a positive value because kill treats
// zero and negative pids as groups of processes.
volatile sig_atomic_t g_runner = -1;
// The same list serves to install the handler and to block signals around the fork, so a signal
// added here gets both.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// While a runner is running, the signal is only recorded and passed on; run_stage acts on it once
// the child is reaped. With no runner, the default action is restored and the signal raised again,
// which takes effect when the handler returns, since a signal is blocked during its own handler.
void on_end_signal(int sig)
{
    g_signal = sig;
    if (g_runner > 0) {
        ::kill(pid_t(g_runner), sig);  // the runner ends first, and the sandbox after it
        return;
    }
    sim::host::restore_user_terminal(false);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// What the messages call the run of an executable.
std::string run_name(const std::string& executable)
{
    if (executable == "fwprog")
        return "the programmer's runner";
    if (executable == "bst")
        return "the first stage's runner";
    if (executable == "bld")
        return "the bootloader's runner";
    if (executable == "arm")
        return "the emulated CPU's runner";
    return "kestrel-run-" + executable;
}

// After a runner's end: the user's signal ends the sandbox now; a runner
// that did not end in order leaves the terminal to be put back here.
bool runner_ended_in_order(const std::string& executable, int status)
{
    // Tested before the status, so that even a runner that exits with 0 after the signal does not
    // let the sandbox go on.
    if (g_signal != 0) {
        sim::host::restore_user_terminal(false);
        std::signal(g_signal, SIG_DFL);
        std::raise(g_signal);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    sim::host::restore_user_terminal(true);
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "%s: %s was killed by signal %d (%s)\n", kProgramName, run_name(executable).c_str(),
                     WTERMSIG(status), strsignal(WTERMSIG(status)));
    return false;
}

}  // namespace

std::string program_dir()
{
    char buf[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned count.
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
        // For "0xc0000000:1:0" the first two numbers must stop at a colon and the third at the end
        // of the text, so a missing or a fourth field is refused.
        char want = i < 2 ? ':' : '\0';
        if (end == p || *end != want || errno != 0 || n > 0xffffffffUL)
            throw std::runtime_error("bad --stuck-bit value '" + text + "' (ADDR:MASK:VALUE)");
        v[i] = uint32_t(n);
        p = end + 1;
    }
    return {v[0], v[1], v[2]};
}

uint64_t parse_milliseconds(const std::string& opt, const std::string& text)
{
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string part = dot == std::string::npos ? "" : text.substr(dot + 1);
    auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
    // Twelve whole digits stay below 10^12 ms, or 10^18 ns, which fits 64 bits. Both ".5" and "5."
    // are refused.
    if (whole.empty() || whole.size() > 12 || !digits(whole) || part.size() > 6 || !digits(part) ||
        (dot != std::string::npos && part.empty()))
        throw std::runtime_error("bad " + opt + " value '" + text + "' (milliseconds, up to six decimals)");
    // Padding on the right turns the decimals into nanoseconds: "1.5" gives the part "500000", so
    // 1,000,000 + 500,000 = 1,500,000.
    part.resize(6, '0');
    return std::strtoull(whole.c_str(), nullptr, 10) * 1'000'000 + std::strtoull(part.c_str(), nullptr, 10);
}

Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the word it returns, so the loop does not read the value as an option.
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
        } else if (a == "--fresh") {
            o.fresh = true;
        } else if (a == "--help" || a == "-h") {
            // Replaces a command given earlier, and a plain word that follows becomes an argument,
            // so help wins in either order.
            o.command = "help";
        } else if (a == "--stuck-bit") {
            o.stuck_bits.push_back(value());
            // Called only for its exception: bad text is refused before a runner starts, and the
            // runner gets the text as typed.
            parse_stuck_bit(o.stuck_bits.back());
        } else if (a == "--power-cut") {
            o.power_cut_ns = parse_milliseconds(a, value());
        } else if (a == "--power-cut-seed") {
            std::string v = value();
            if (!parse_u64(v, &o.power_cut_seed))
                throw std::runtime_error("bad --power-cut-seed value '" + v + "' (a decimal number of 64 bits)");
        } else if (a == "--flash-log") {
            o.flash_log = value();
            if (o.flash_log.empty())
                throw std::runtime_error("--flash-log needs a file");
        } else if (is_shared_option(a)) {
            o.shared.emplace_back(a, value());
            apply_shared_option(o.links, a, o.shared.back().second);
            // Opening a name that no device has would make a new device.
            if (a == "--tap" && if_nametoindex(o.links.tap.c_str()) == 0)
                throw std::runtime_error("no network device " + o.links.tap);
            if (a == "--usb-load" && ::access(o.links.usb_loads.back().file.c_str(), R_OK) != 0)
                throw std::runtime_error("cannot read " + o.links.usb_loads.back().file);
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is not an option and falls through to the command or its arguments.
            throw std::runtime_error("unknown option " + a);
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.args.push_back(a);
        }
    }
    // Checked after the loop because --cpu may follow --timing.
    if (o.timing && o.cpu != "arm")
        throw std::runtime_error("--timing needs --cpu arm");
    return o;
}

std::optional<sim::RunEnd> run_stage(const std::string& executable, const Options& opts, const std::string& image)
{
    std::string runner = program_dir() + "/kestrel-run-" + executable;
    if (::access(runner.c_str(), X_OK) != 0)
        throw std::runtime_error(executable == "arm" ? "the emulated CPU's runner " + runner + " is missing: use --cpu host"
                                                     : "the runner " + runner + " is missing");
    int fds[2];
    // Both ends close on exec; the child clears the flag on the write end alone, so the runner
    // inherits just that one.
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
    if (opts.loaded_len) {
        args.push_back("--loaded");
        args.push_back(std::to_string(*opts.loaded_len));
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
    args.push_back("--since-power-on-ns");
    args.push_back(std::to_string(opts.since_power_on_ns));
    if (opts.power_cut_ns) {
        args.push_back("--power-cut-ns");
        args.push_back(std::to_string(*opts.power_cut_ns));
        args.push_back("--power-cut-seed");
        args.push_back(std::to_string(opts.power_cut_seed));
    }
    if (!opts.flash_log.empty()) {
        args.push_back("--flash-log");
        args.push_back(opts.flash_log);
    }
    for (const auto& [opt, value] : opts.shared) {
        args.push_back(opt);
        args.push_back(value);
    }
    // Text still buffered here would otherwise come out after the runner's own output.
    std::fflush(nullptr);
    // The runner is known before a signal can be passed on.
    sigset_t ends, before;
    sigemptyset(&ends);
    for (int sig : kEndSignals)
        sigaddset(&ends, sig);
    // A signal between the fork and the assignment would find g_runner at -1 and end the sandbox
    // while the runner lives on.
    sigprocmask(SIG_BLOCK, &ends, &before);
    pid_t pid = ::fork();
    if (pid > 0)
        g_runner = pid;
    // Parent and child both restore the mask: it survives execv, and a runner started with these
    // signals blocked would not react to one passed on.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::fcntl(fds[1], F_SETFD, 0);  // the runner keeps the report end
        std::vector<char*> argv;
        for (auto& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        ::execv(runner.c_str(), argv.data());
        // Reached only when execv fails. The status 127 then makes the parent report a failed run.
        std::fprintf(stderr, "%s: cannot run %s: %s\n", kProgramName, runner.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    char buf[512];
    ssize_t n;
    // End of file comes only when no write end is open, which is why the parent closes its own
    // first. A signal interrupts the read, and the loop goes on until the runner has finished.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            line.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be reused, so the handler must no longer send signals to it.
    g_runner = -1;
    if (!runner_ended_in_order(executable, status))
        return std::nullopt;
    return decode_run_end(line);
}

void guard_user_terminal()
{
    sim::host::save_user_terminal();
    // Flags stay zero, so without SA_RESTART read and waitpid can fail with EINTR; the loops in
    // run_stage retry for that reason.
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndSignals)
        sigaction(sig, &sa, nullptr);
}

}  // namespace sandbox
