#include "sim/host/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "sim/input_wait.h"
#include "sim/run_end.h"

namespace sim::host {

namespace {

constexpr uint64_t kPaceStepNs = 1'000'000;
// How often an interactive console looks for typed bytes, in virtual time.
constexpr uint64_t kPollIntervalNs = 100'000;
// The start-up key wait is the only user of timer 2.
constexpr unsigned kKeyWindowTimer = 2;
// The signals that end a run from outside.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal settings to put back, also on a fatal signal, and whether
// the last line shown on it is still open.
int g_restore_fd = -1;
termios g_restore_termios;
volatile sig_atomic_t g_line_open = 0;

void restore_terminal()
{
    if (g_restore_fd >= 0)
        tcsetattr(g_restore_fd, TCSADRAIN, &g_restore_termios);
    g_restore_fd = -1;
}

// The user's shell prompt starts on a line of its own.
void end_open_line(int out_fd)
{
    if (g_line_open && write(out_fd, "\r\n", 2) == 2)
        g_line_open = 0;
}

// What the firmware printed and is not yet written out, kept where the
// handler of a signal that ends the run still writes it.
constexpr size_t kPendingMax = 256;
char g_pending[kPendingMax];
volatile sig_atomic_t g_pending_len = 0;
// How much of it is written: a handler that interrupts a write goes on from there.
volatile sig_atomic_t g_pending_done = 0;
int g_pending_fd = -1;

// Safe in a signal handler.
void write_pending()
{
    while (g_pending_done < g_pending_len) {
        ssize_t n = write(g_pending_fd, g_pending + g_pending_done, size_t(g_pending_len - g_pending_done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the terminal is gone: the output is lost, as on a cable
        g_pending_done = g_pending_done + sig_atomic_t(n);
    }
    g_pending_len = 0;
    g_pending_done = 0;
}

void on_fatal_signal(int sig)
{
    if (g_pending_fd >= 0)
        write_pending();
    if (g_restore_fd >= 0)
        end_open_line(STDOUT_FILENO);
    restore_terminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void set_raw(int fd)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

[[noreturn]] void stop_run(Board& board, const char* why)
{
    RunEnd end;
    end.reason = EndReason::stopped;
    end.cpsr = board.cpu.cpsr();
    end.control = board.cpu.control();
    end.what = why;
    throw RunEnded{end};
}

// Sleeps whenever virtual time runs ahead of wall time.
class Pacer : public Timed {
public:
    void advance_to(uint64_t now_ns) override
    {
        if (now_ns < next_check_)
            return;
        next_check_ = now_ns + kPaceStepNs;
        auto wall = std::chrono::steady_clock::now() - start_;
        uint64_t wall_ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
        if (now_ns > wall_ns + kPaceStepNs)
            std::this_thread::sleep_for(std::chrono::nanoseconds(now_ns - wall_ns));
    }
    uint64_t next_change_ns(uint64_t) const override { return UINT64_MAX; }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    uint64_t next_check_ = 0;
};

int g_user_fd = -1;
termios g_user_termios;

}  // namespace

void save_user_terminal()
{
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_user_termios) == 0)
        g_user_fd = STDIN_FILENO;
}

void restore_user_terminal(bool end_line)
{
    if (g_user_fd < 0)
        return;
    tcsetattr(g_user_fd, TCSADRAIN, &g_user_termios);
    if (end_line && isatty(STDOUT_FILENO) && write(STDOUT_FILENO, "\r\n", 2) != 2)
        return;
}

const char* line_end()
{
    return g_restore_fd >= 0 ? "\r\n" : "\n";
}

int open_console_pty()
{
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    const std::string failed = std::string(program_invocation_short_name) + ": pty";
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || ptsname(m) == nullptr) {
        std::perror(failed.c_str());
        std::exit(1);
    }
    std::string path = ptsname(m);
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        set_raw(slave);
        close(slave);
    }
    std::fprintf(stderr, "console: %s\n", path.c_str());
    std::fflush(stderr);
    for (;;) {
        pollfd p = {m, POLLIN, 0};
        if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The pty stays open for the life of this program and of the runners
    // that inherit it, so that a peer that opens and closes it (a terminal
    // program, an XMODEM sender) does not hang it up.
    if (open(path.c_str(), O_RDWR | O_NOCTTY) < 0) {
        std::perror(failed.c_str());
        std::exit(1);
    }
    return m;
}

struct Console::State {
    Board& board;
    ConsoleOptions options;
    int in_fd = 0;
    int out_fd = 1;
    bool interactive = false;
    bool pty = false;
    bool eof = false;
    bool esc_pressed = false;
    bool started = false;
    uint64_t next_poll = 0;
    std::string typed_ahead;  // read from the terminal before the firmware asked
    InputWait wait;
    Pacer pacer;

    // Reads the user's terminal as virtual time passes, whatever the
    // firmware does, so that the leave key always works.
    class Watcher : public Timed {
    public:
        explicit Watcher(State& s) : s_(s) {}
        void advance_to(uint64_t) override { s_.read_typed(); }
        uint64_t next_change_ns(uint64_t) const override { return UINT64_MAX; }

    private:
        State& s_;
    } watcher{*this};

    State(Board& b, const ConsoleOptions& o) : board(b), options(o), wait(b.uart) {}

    void flush() { write_pending(); }

    void transmit(uint8_t byte)
    {
        wait.transmitted(board.now());
        g_pending[g_pending_len] = char(byte);
        g_pending_len = g_pending_len + 1;
        if (terminal())
            g_line_open = byte != '\n';
        if (size_t(g_pending_len) >= kPendingMax || interactive)
            flush();
    }

    bool terminal() const { return interactive && !pty; }

    // Typed bytes of a terminal or pty, kept until the firmware reads them.
    // Ctrl-] leaves the user's terminal; a pty passes every byte, as its
    // peer may be a file-transfer program.
    void read_typed()
    {
        uint64_t now = board.now();
        if (now < next_poll)
            return;
        next_poll = now + kPollIntervalNs;
        pollfd p = {in_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return;
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buf[256];
        ssize_t n = read(in_fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            if (!pty)
                stop_run(board, "the console's input ended");
            return;
        }
        std::string_view typed(buf, size_t(n));
        size_t leave = pty ? std::string_view::npos : typed.find(char(kLeaveKey));
        typed_ahead.append(typed.substr(0, leave));
        if (leave != std::string_view::npos)
            stop_run(board, "left the console");
    }

    void feed(Uart& uart, std::string_view bytes)
    {
        if (!bytes.empty())
            uart.feed(bytes);
    }

    void poll_interactive(Uart& uart)
    {
        read_typed();
        if (!typed_ahead.empty()) {
            feed(uart, typed_ahead);
            typed_ahead.clear();
        }
    }

    // Piped input: a byte at a time as the firmware asks for it, so that
    // what it has not read stays for the next run of the boot. Once the
    // input is used up and the firmware has waited for more for a while,
    // the run ends.
    void poll_pipe(Uart& uart, uint64_t waited)
    {
        if (!eof) {
            flush();
            char c;
            ssize_t n;
            do
                n = read(in_fd, &c, 1);
            while (n < 0 && errno == EINTR);
            if (n > 0) {
                feed(uart, std::string_view(&c, 1));
                return;
            }
            eof = true;
        }
        if (waited >= kPipeDrainNs) {
            flush();
            stop_run(board, "the console's input is used up");
        }
    }

    // The receiver is polled empty: by a wait for input, or by a wait for
    // the transmitter (the same status register).
    void on_rx_empty(Uart& uart)
    {
        uint64_t waited = wait.polled(board.now());
        if (wait.sending(board.now()))
            return;
        if (board.timers.running(kKeyWindowTimer)) {
            // Typed input waits until the start-up key window has passed.
            if (options.stop_in_key_window && !esc_pressed) {
                esc_pressed = true;
                feed(uart, "\x1b");
            }
            started = true;
            return;
        }
        // Nothing is typed before the start-up is over: after the key window,
        // or at the first wait for input when there is none.
        if (!started && waited == 0)
            return;
        started = true;
        if (interactive)
            poll_interactive(uart);
        else
            poll_pipe(uart, waited);
    }

    void open_pty()
    {
        in_fd = out_fd = options.pty_fd >= 0 ? options.pty_fd : open_console_pty();
        pty = true;
        interactive = true;
    }

    void open_stdio()
    {
        interactive = isatty(in_fd);
        if (!interactive)
            return;
        if (tcgetattr(in_fd, &g_restore_termios) == 0) {
            g_restore_fd = in_fd;
            for (int sig : kEndSignals)
                std::signal(sig, on_fatal_signal);
            set_raw(in_fd);
        }
        std::fprintf(stderr, "console: this terminal; Ctrl-] leaves\r\n");
    }
};

Console::Console(Board& board, const ConsoleOptions& options) : s_(std::make_unique<State>(board, options))
{
    if (options.kind == ConsoleKind::pty)
        s_->open_pty();
    else
        s_->open_stdio();
    g_pending_fd = s_->out_fd;
    // A signal that ends a scripted run writes out what is pending first.
    if (!s_->interactive)
        for (int sig : kEndSignals)
            std::signal(sig, on_fatal_signal);
    if (s_->interactive)
        board.add_timed(s_->pacer);
    if (s_->terminal())
        board.add_timed(s_->watcher);
    State* s = s_.get();
    board.uart.on_transmit = [s](uint8_t byte) { s->transmit(byte); };
    board.uart.on_rx_empty([s](Uart& uart) { s->on_rx_empty(uart); });
}

Console::~Console()
{
    s_->flush();
    g_pending_fd = -1;
    s_->board.uart.on_transmit = nullptr;
    s_->board.uart.on_rx_empty(nullptr);
    if (s_->pty && s_->options.pty_fd < 0)
        close(s_->in_fd);
    if (s_->terminal())
        end_open_line(s_->out_fd);
    restore_terminal();
}

bool Console::interactive() const
{
    return s_->interactive;
}

void Console::flush()
{
    s_->flush();
}

}  // namespace sim::host
