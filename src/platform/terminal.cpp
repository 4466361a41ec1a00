// The process's terminal: raw keyboard input, the bytes sent to it, and the
// restore of the terminal's mode on every way out (normal end, exit, fatal
// signals, Ctrl+Z), with the redraw that a continue or a resize asks for.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/write_all.h"

namespace
{

enum class TerminalState { not_looked_for, present, absent };

TerminalState terminal_state = TerminalState::not_looked_for;
int tty_fd = -1;
termios saved_mode; // as found when raw mode first began
bool mode_saved = false;
volatile std::sig_atomic_t raw_mode_on = 0; // the terminal is not as it was found
volatile std::sig_atomic_t colours_changed = 0;
volatile std::sig_atomic_t redraw_wanted = 0; // continued after a stop, or resized
int wake_pipe[2] = {-1, -1};                  // the handlers' byte here ends a wait for input

int open_terminal()
{
    if (terminal_state == TerminalState::not_looked_for) {
        tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        terminal_state = tty_fd >= 0 ? TerminalState::present : TerminalState::absent;
    }
    return terminal_state == TerminalState::present;
}

// Async-signal-safe: write() and tcsetattr() only.
void restore_terminal() noexcept
{
    if (colours_changed) {
        static const char reset[] = "\x1b[0m";
        write_all(tty_fd, reset, sizeof reset - 1);
        colours_changed = 0;
    }
    if (raw_mode_on) {
        tcsetattr(tty_fd, TCSANOW, &saved_mode);
        raw_mode_on = 0;
    }
}

void restore_and_reraise(int signal_number)
{
    restore_terminal();
    signal(signal_number, SIG_DFL);
    raise(signal_number); // whoever started us sees the real signal
}

void restore_at_exit()
{
    restore_terminal();
}

// The normal path: destroyed with the other static objects at exit.
struct RawModeGuard {
    RawModeGuard() = default;
    ~RawModeGuard() { restore_terminal(); }
    RawModeGuard(const RawModeGuard&) = delete;
    RawModeGuard& operator=(const RawModeGuard&) = delete;
};

// Async-signal-safe: a flag and one byte into the pipe that a wait watches.
void want_redraw()
{
    redraw_wanted = 1;
    if (wake_pipe[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] ssize_t written = write(wake_pipe[1], &byte, 1);
    }
}

// Ctrl+Z: the shell gets the terminal as it was found while we are stopped;
// once continued, the next wait for a key puts raw mode back and the screen
// is drawn again.
void stop_with_terminal_restored(int)
{
    int saved_errno = errno;
    restore_terminal();
    struct sigaction action {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP); // stopped here until continued
    action.sa_handler = stop_with_terminal_restored;
    sigaction(SIGTSTP, &action, nullptr);
    want_redraw();
    errno = saved_errno;
}

void resized(int)
{
    int saved_errno = errno;
    want_redraw();
    errno = saved_errno;
}

void catch_stop_signal()
{
    struct sigaction previous {
    };
    sigaction(SIGTSTP, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action {
    };
    action.sa_handler = stop_with_terminal_restored;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
}

void catch_resize_signal()
{
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    struct sigaction action {
    };
    action.sa_handler = resized;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

void catch_fatal_signal(int signal_number)
{
    struct sigaction previous {
    };
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN)
        return; // started with it ignored (nohup): it stays ignored
    struct sigaction action {
    };
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void save_mode_once()
{
    if (mode_saved)
        return;
    if (tcgetattr(tty_fd, &saved_mode) != 0)
        return;
    mode_saved = true;
    static RawModeGuard guard;
    std::atexit(restore_at_exit);
    // SIGPIPE too: help piped into head(1) must not leave the terminal raw.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        catch_fatal_signal(signal_number);
    catch_stop_signal();
    catch_resize_signal();
}

// Keys one at a time and no echo; signals (Ctrl+C) and output processing
// stay as they were, so the program's line feeds still start new lines.
void enter_raw_mode()
{
    if (raw_mode_on)
        return;
    save_mode_once();
    if (!mode_saved)
        return;
    termios raw = saved_mode;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_mode_on = 1;
    if (tcsetattr(tty_fd, TCSANOW, &raw) != 0)
        raw_mode_on = 0;
}

void empty_wake_pipe()
{
    char bytes[64];
    while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

} // namespace

int terminal_present()
{
    return open_terminal();
}

void terminal_restore()
{
    restore_terminal();
}

int terminal_wait_for_input(int timeout_ms)
{
    if (!open_terminal())
        return 0;
    enter_raw_mode();
    pollfd ready[2] = {{tty_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    int n = poll(ready, 2, timeout_ms);
    if (n < 0 && errno == EINTR)
        return 1;
    if (n > 0 && ready[1].revents != 0)
        empty_wake_pipe();
    return n > 0 ? 1 : 0;
}

std::string terminal_read_input()
{
    std::string bytes;
    if (!open_terminal())
        return bytes;
    enter_raw_mode();
    for (;;) {
        pollfd ready{tty_fd, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0)
            return bytes;
        char buffer[256];
        ssize_t n = read(tty_fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            terminal_state = TerminalState::absent; // hung up
            return bytes;
        }
        bytes.append(buffer, std::size_t(n));
    }
}

void terminal_write(std::string_view bytes)
{
    if (!open_terminal())
        return;
    std::fflush(stdout); // stream output first, as it was written first
    write_all(tty_fd, bytes.data(), bytes.size());
}

void terminal_colours_changed()
{
    colours_changed = 1;
}

int terminal_take_redraw()
{
    if (!redraw_wanted)
        return 0;
    redraw_wanted = 0;
    return 1;
}

int terminal_size(int& columns, int& rows)
{
    winsize size{};
    if (!open_terminal() || ioctl(tty_fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
        size.ws_row == 0)
        return 0;
    columns = size.ws_col;
    rows = size.ws_row;
    return 1;
}

void terminal_use_none()
{
    restore_terminal();
    terminal_state = TerminalState::absent;
}
