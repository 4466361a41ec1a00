// A pseudo-terminal of 80 x 25 for a copy of the program, and what a
// terminal of that size shows of the bytes written to it.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

/// Cursor positioning and erasing, line ends, printable text (non-ASCII as "?").
struct Screen {
    std::vector<std::string> rows = std::vector<std::string>(25, std::string(80, ' '));
    int row = 0, column = 0;
    std::string pending; // an escape sequence not yet complete

    void take(const std::string& bytes);
    std::size_t count(const std::string& text) const;

  private:
    void line_feed();
    void control_sequence(const std::string& parameters, char final);
    void put(char c);
};

/// The slave side stays open in the test, so that its mode can be read
/// after the program has gone.
struct Terminal {
    int master = -1, slave = -1;
    termios found{};
    Screen screen;

    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    /// Reads what the program shows until text stands on the screen count
    /// times (the bound only keeps a broken program from hanging the test).
    bool shows(const std::string& text, std::size_t count = 1);
    void type(const std::string& keys) const;
    /// The program has ended: what it wrote last no longer matters.
    void drain() const;
    void expect_mode_as_found() const;
};
