// The process's terminal: raw keyboard input, the mirror that shows the
// emulated text screen in code page 437 as UTF-8, and the restore of the
// terminal's mode on every way out (normal end, exit, fatal signals).
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/video.h"

namespace
{

enum class TerminalState { not_looked_for, present, absent };

TerminalState terminal_state = TerminalState::not_looked_for;
int tty_fd = -1;
termios saved_mode; // as found when raw mode first began
bool mode_saved = false;
volatile std::sig_atomic_t raw_mode_on = 0; // the terminal is not as it was found
volatile std::sig_atomic_t colours_changed = 0;
volatile std::sig_atomic_t screen_shown = 0;  // the emulated screen has been drawn
volatile std::sig_atomic_t redraw_wanted = 0; // continued after a stop: draw it again

constexpr char32_t glyphs[256] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// PC colour numbers (blue is 1, red 4) to ANSI colour numbers (red is 1, blue 4).
constexpr char ansi_colour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

int open_terminal()
{
    if (terminal_state == TerminalState::not_looked_for) {
        tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        terminal_state = tty_fd >= 0 ? TerminalState::present : TerminalState::absent;
    }
    return terminal_state == TerminalState::present;
}

void write_all(const char* bytes, std::size_t count)
{
    while (count > 0) {
        ssize_t n = write(tty_fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        count -= std::size_t(n);
    }
}

// Async-signal-safe: write() and tcsetattr() only.
void restore_terminal() noexcept
{
    if (colours_changed) {
        static const char reset[] = "\x1b[0m";
        write_all(reset, sizeof reset - 1);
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

// Ctrl+Z: the shell gets the terminal as it was found while we are stopped;
// once continued, the next wait for a key puts raw mode and the screen back.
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
    redraw_wanted = screen_shown;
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

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void append_position(std::string& out, int column, int row)
{
    char text[32];
    std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
    out += text;
}

void append_attribute(std::string& out, std::uint8_t attribute)
{
    if (attribute == 7) {
        out += "\x1b[0m";
        return;
    }
    out += "\x1b[0";
    if (attribute & 0x08)
        out += ";1";
    if (attribute & 0x80)
        out += ";5";
    out += ";3";
    out += ansi_colour[attribute & 7];
    out += ";4";
    out += ansi_colour[(attribute >> 4) & 7];
    out += 'm';
    colours_changed = 1;
}

void append_cursor(std::string& out)
{
    int column = 0, row = 0;
    bios_get_cursor(column, row);
    if (column >= 0 && column < screen_columns && row >= 0 && row < screen_rows)
        append_position(out, column, row);
}

// Cells from first to first + count - 1, each row's run after one cursor
// positioning; the attribute is switched only where it changes.
void append_cells(std::string& out, int first, int count)
{
    int last = first + count;
    int shown_attribute = -1;
    for (int cell = first; cell < last; ++cell) {
        if (cell == first || cell % screen_columns == 0)
            append_position(out, cell % screen_columns, cell / screen_columns);
        std::uint8_t character = video_load(std::uint16_t(cell * 2));
        std::uint8_t attribute = video_load(std::uint16_t(cell * 2 + 1));
        if (attribute != shown_attribute)
            append_attribute(out, attribute);
        shown_attribute = attribute;
        append_cp437_utf8(out, character);
    }
    if (shown_attribute != 7 && shown_attribute != -1)
        append_attribute(out, 7);
}

void send_to_terminal(const std::string& out)
{
    std::fflush(stdout); // stream output first, as it was written first
    write_all(out.data(), out.size());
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
    if (redraw_wanted) {
        redraw_wanted = 0;
        terminal_show_screen();
    }
    pollfd ready{tty_fd, POLLIN, 0};
    int n = poll(&ready, 1, timeout_ms);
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

void terminal_show_cells(int first_cell, int count)
{
    if (!open_terminal())
        return;
    screen_shown = 1;
    std::string out;
    append_cells(out, first_cell, count);
    append_cursor(out);
    send_to_terminal(out);
}

void terminal_show_screen()
{
    terminal_show_cells(0, screen_columns * screen_rows);
}

void terminal_show_cursor()
{
    if (!open_terminal())
        return;
    std::string out;
    append_cursor(out);
    send_to_terminal(out);
}

char32_t cp437_glyph(std::uint8_t character)
{
    return glyphs[character];
}

void append_cp437_utf8(std::string& out, std::uint8_t character)
{
    append_utf8(out, glyphs[character]);
}

void terminal_use_none()
{
    restore_terminal();
    terminal_state = TerminalState::absent;
}
