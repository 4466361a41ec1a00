// A tmux server of its own with one window (80 x 25 unless told), for tests
// that drive a program on a real terminal: keys with send-keys, the screen
// with capture-pane.
#pragma once

#include <functional>
#include <string>
#include <vector>

bool tmux_installed();

/// What the shell command writes on its standard output.
std::string command_output(const std::string& command);

/// Polls until the condition holds, for at most about ten seconds.
bool eventually(const std::function<bool()>& condition);

struct TmuxSession {
    std::string socket;
    int height; // rows of the window

    /// Starts command (run by the shell) in a new window; the window stays
    /// for a while after the command ends, so that its last screen can be read.
    explicit TmuxSession(const std::string& command, int columns = 80, int rows = 25);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    std::string run(const std::string& arguments) const;
    void keys(const std::string& names) const; // send-keys NAMES (Enter, C-z, ...)
    void type(const std::string& text) const;  // send-keys -l TEXT
    void resize(int columns, int rows);        // the window, as a user's drag would
    std::vector<std::string> screen() const;   // the rows, trailing blanks dropped
    std::string cursor() const;                // "column row"

    /// Each polls until its condition holds, for at most about ten seconds.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& test) const;
    bool wait_for_row(int row, const std::string& text) const;
    bool wait_for_cursor(const std::string& position) const;
    bool shows(const std::string& text) const; // some row holds text
};

std::string shell_quote(const std::string& text);
