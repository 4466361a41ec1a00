// A pseudo-terminal of 80 x 25 and its screen.
#include "support/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/program_run.h"

// Moves down and keeps the column; past row 24 the top row goes and a blank one comes in, so rows
// keeps 25 entries and row stays a valid index.
void Screen::line_feed()
{
    if (++row < 25)
        return;
    rows.erase(rows.begin());
    rows.emplace_back(80, ' ');
    row = 24;
}

void Screen::control_sequence(const std::string& parameters, char final)
{
    // Numbers not given stay 0 and are taken as 1, so a bare H goes to the top left corner; "12;5"
    // gives row 11, column 4.
    int first = 0, second = 0;
    std::sscanf(parameters.c_str(), "%d;%d", &first, &second);
    if (final == 'H') {
        row = std::clamp(std::max(first, 1) - 1, 0, 24);
        column = std::clamp(std::max(second, 1) - 1, 0, 79);
    } else if (final == 'J' && first == 2) {
        rows.assign(25, std::string(80, ' '));
    } else if (final == 'K') {
        rows[std::size_t(row)].replace(std::size_t(column), std::string::npos,
                                       std::string(std::size_t(80 - column), ' '));
    }
}

void Screen::put(char c)
{
    // The wrap waits for the next character: after 80 characters column is 80, and a carriage
    // return still goes to the start of the same row.
    if (column >= 80) {
        column = 0;
        line_feed();
    }
    rows[std::size_t(row)][std::size_t(column++)] = c;
}

void Screen::take(const std::string& bytes)
{
    for (char c : bytes) {
        // pending outlives the call, so a sequence split between two reads is still put together.
        if (!pending.empty()) {
            pending += c;
            if (pending.size() == 2 && c != '[')
                pending.clear(); // a two-character escape
            else if (pending.size() > 2 && c >= 0x40 && c <= 0x7E) {
                // For ESC [ 2 J pending holds four characters, and substr(2, 1) leaves "2".
                control_sequence(pending.substr(2, pending.size() - 3), c);
                pending.clear();
            }
            continue;
        }
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\x1b')
            pending = c;
        else if (c == '\r')
            column = 0;
        else if (c == '\n')
            line_feed();
        else if (c == '\b')
            column = std::max(column - 1, 0);
        else if (byte >= 0x20 && byte < 0x7F)
            put(c);
        else if (byte >= 0xC0)
            put('?'); // the lead byte of a UTF-8 character
    }
}

std::size_t Screen::count(const std::string& text) const
{
    std::size_t found = 0;
    // Row by row, so text that runs over the end of a row is not found.
    for (const std::string& line : rows)
        found += count_of(line, text);
    return found;
}

Terminal::Terminal()
{
    winsize size{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Taken before a program can change the mode; expect_mode_as_found compares with it.
    tcgetattr(slave, &found);
}

Terminal::~Terminal()
{
    close(master);
    close(slave);
}

// Looks at the screen before reading, so text already there returns at once. The 60 seconds bound
// each wait for bytes, not the whole call.
bool Terminal::shows(const std::string& text, std::size_t count)
{
    while (screen.count(text) < count) {
        pollfd wait{master, POLLIN, 0};
        if (poll(&wait, 1, 60000) != 1)
            return false;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        screen.take(std::string(buffer, std::size_t(n)));
    }
    return true;
}

void Terminal::type(const std::string& keys) const
{
    EXPECT_EQ(ssize_t(keys.size()), write(master, keys.data(), keys.size()));
}

void Terminal::drain() const
{
    char buffer[4096];
    pollfd wait{master, POLLIN, 0};
    // The zero timeout takes only what is already waiting, and screen does not get these bytes.
    while (poll(&wait, 1, 0) == 1 && read(master, buffer, sizeof buffer) > 0) {
    }
}

void Terminal::expect_mode_as_found() const
{
    termios now{};
    ASSERT_EQ(0, tcgetattr(slave, &now));
    EXPECT_EQ(found.c_lflag, now.c_lflag);
    EXPECT_EQ(found.c_iflag, now.c_iflag);
    EXPECT_EQ(found.c_oflag, now.c_oflag);
    EXPECT_EQ(found.c_cc[VMIN], now.c_cc[VMIN]);
    EXPECT_EQ(found.c_cc[VTIME], now.c_cc[VTIME]);
}
