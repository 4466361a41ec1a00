// A tmux server of its own with one window, for terminal tests.
#include "support/tmux_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

// A failed popen gives an empty string, and the exit status is dropped, so callers can judge by
// the output only.
std::string command_output(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

bool eventually(const std::function<bool()>& condition)
{
    // 400 sleeps of 25 ms make ten seconds, plus the time the condition itself takes; it is tried
    // once more after the last sleep.
    for (int attempt = 0; attempt < 400; ++attempt) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return condition();
}

namespace
{

// Together with the process id this gives each session its own socket name, so that kill-server
// ends only that session's server.
int sessions_started = 0;

} // namespace

bool tmux_installed()
{
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

std::string shell_quote(const std::string& text)
{
    // A single quote closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TmuxSession::TmuxSession(const std::string& command, int columns, int rows)
    : socket("veltmora-test-" + std::to_string(getpid()) + "-" +
             std::to_string(++sessions_started)),
      height(rows)
{
    // The sleep keeps the window open after command ends; the quoting hands both to tmux as one
    // argument.
    run("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
        shell_quote(command + "; sleep 600"));
}

TmuxSession::~TmuxSession()
{
    run("kill-server");
}

std::string TmuxSession::run(const std::string& arguments) const
{
    // The shell splits arguments, so callers quote what must stay whole. A tmux error shows only
    // as missing output.
    return command_output("tmux -L " + socket + " " + arguments + " 2>/dev/null");
}

void TmuxSession::keys(const std::string& names) const
{
    run("send-keys " + names);
}

void TmuxSession::type(const std::string& text) const
{
    // With -l a text such as "Enter" is typed letter by letter, not pressed as a key.
    run("send-keys -l " + shell_quote(text));
}

void TmuxSession::resize(int columns, int rows)
{
    run("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    // screen() sizes its result by height, so it has to follow the window.
    height = rows;
}

std::vector<std::string> TmuxSession::screen() const
{
    std::vector<std::string> rows;
    std::string text = run("capture-pane -p");
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        rows.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Gives exactly height rows even when tmux printed fewer or nothing, so wait_for_row can index
    // any row from 0 to height - 1.
    rows.resize(std::size_t(height));
    return rows;
}

std::string TmuxSession::cursor() const
{
    std::string position = run("display -p '#{cursor_x} #{cursor_y}'");
    return position.substr(0, position.find('\n'));
}

bool TmuxSession::wait_for(const std::function<bool(const std::vector<std::string>&)>& test) const
{
    return eventually([&] { return test(screen()); });
}

bool TmuxSession::wait_for_row(int row, const std::string& text) const
{
    // The whole row must be equal, so text has to come without trailing blanks.
    return wait_for([&](const std::vector<std::string>& s) { return s[std::size_t(row)] == text; });
}

bool TmuxSession::wait_for_cursor(const std::string& position) const
{
    return eventually([&] { return cursor() == position; });
}

bool TmuxSession::shows(const std::string& text) const
{
    return wait_for([&](const std::vector<std::string>& rows) {
        for (const std::string& row : rows)
            if (row.find(text) != std::string::npos)
                return true;
        return false;
    });
}
