// The console on a real terminal: the exerciser runs in a tmux pane of 80 x
// 25, keys are sent with send-keys, and the pane is read with capture-pane.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace
{

// Runs the console exerciser on a real terminal and compares what the pane shows with what is
// expected there. A shell script around the exerciser saves the terminal mode before and after it,
// and its exit status, in a scratch directory; status.txt comes last and marks the end. The pane
// runs beside the test, not in step with it, so a test waits until the terminal mode has changed
// before it sends keys, and waits for output or the end before it compares.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Empty lines are kept, so an index into a captured screen is its row; a line feed at the end adds
// no line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(trimmed(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// A shell script in the scratch directory, beside a copy of the exerciser,
// that saves "stty -g" before and after the exerciser and its exit status.
std::string exerciser_script(const fs::path& directory, const std::string& exerciser_arguments)
{
    fs::copy_file(CONSOLE_EXERCISER_EXE, directory / "console_exerciser");
    // The trap keeps the shell alive through a Ctrl+C so that it can write the status; as it is a
    // handler and not an ignored signal, the exerciser starts with the default action for SIGINT.
    // The status is renamed into place last, so whoever sees status.txt finds after.txt complete.
    std::string script = "cd " + shell_quote(directory.string()) +
                         " && trap : INT && stty -g >before.txt && ./console_exerciser " +
                         exerciser_arguments +
                         "; echo $? >status.tmp; stty -g >after.txt; mv status.tmp status.txt";
    return "sh -c " + shell_quote(script);
}

// One tmux session of its own, with one 80 x 25 pane that runs the exerciser.
struct Pane {
    // Must stand before session: members are built in this order, and the session's script is made
    // with this path.
    ScratchDir scratch;
    TmuxSession session;

    explicit Pane(const std::string& exerciser_arguments)
        : session(exerciser_script(scratch.path, exerciser_arguments))
    {
    }

    std::string tmux(const std::string& arguments) const { return session.run(arguments); }
    void keys(const std::string& key_names) const { session.keys(key_names); }
    std::string screen() const
    {
        std::string text;
        for (const std::string& row : session.screen())
            text += row + "\n";
        return text;
    }
    // Rows are joined with line feeds, so text that wraps over two rows is not found.
    bool shows(const std::string& text) const { return screen().find(text) != std::string::npos; }
    std::string file(const std::string& name) const
    {
        return trimmed(read_file_bytes(scratch.path / name));
    }
    bool has_file(const std::string& name) const { return fs::exists(scratch.path / name); }
    // Asks for the mode from outside, through the name of the pane's terminal, while the exerciser
    // runs in it.
    std::string pane_mode() const
    {
        std::string tty = trimmed(tmux("display -p '#{pane_tty}'"));
        return trimmed(command_output("stty -g -F " + shell_quote(tty)));
    }
    bool finished() const { return has_file("status.txt"); }
    // Keys sent before the exerciser puts the terminal in raw mode would echo.
    bool reads_keys() const
    {
        // The redirection creates before.txt before stty has written to it, hence the check for an
        // empty file; without it any mode would count as changed.
        return eventually([&] {
            return has_file("before.txt") && !file("before.txt").empty() &&
                   pane_mode() != file("before.txt");
        });
    }
};

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself, not
// in a helper.
#define SKIP_WITHOUT_TMUX()                                                                        \
    if (!tmux_installed())                                                                         \
    GTEST_SKIP() << "tmux is not installed"

TEST(TerminalTmux, PauseIgnoresKeysWithoutEchoAndEnterEndsIt)
{
    SKIP_WITHOUT_TMUX();
    Pane pane("pause");
    ASSERT_TRUE(eventually([&] { return pane.shows("Press RETURN or ENTER when ready. . ."); }));
    ASSERT_TRUE(pane.reads_keys());
    for (const char* key : {"a", "b", "Space", "Escape", "F1", "Enter", "z"})
        pane.keys(key);
    ASSERT_TRUE(eventually([&] { return pane.finished(); })) << pane.screen();
    std::vector<std::string> lines = lines_of(pane.screen());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ("", lines[0]);
    // The tab in the prompt moves its text to column 8.
    EXPECT_EQ("        Press RETURN or ENTER when ready. . .", lines[1]);
    EXPECT_EQ("after pause", lines[2]);
    EXPECT_EQ("key 122", lines[3]); // the z after Enter: nothing before it reached read_key
    EXPECT_EQ("0", pane.file("status.txt"));
    EXPECT_EQ(pane.file("before.txt"), pane.file("after.txt"));
}

TEST(TerminalTmux, ScreenShowsWhatTheModelHolds)
{
    SKIP_WITHOUT_TMUX();
    Pane pane("screen model.txt");
    ASSERT_TRUE(eventually([&] { return pane.has_file("model.txt"); }));
    std::vector<std::string> model = lines_of(read_file_bytes(pane.scratch.path / "model.txt"));
    // These are the 25 screen rows and a last line with the cursor.
    ASSERT_EQ(26u, model.size());
    std::string cursor = model.back();
    model.pop_back();
    auto shown_rows = [&] {
        std::vector<std::string> rows = lines_of(pane.screen());
        rows.resize(25);
        return rows;
    };
    // The result is not looked at: if the wait runs out, the comparison after it shows the rows
    // that differ.
    eventually([&] { return shown_rows() == model; });
    EXPECT_EQ(model, shown_rows());
    EXPECT_EQ("VeltMora console check", model[0]); // the last row's wrap scrolled one row
    EXPECT_EQ(cursor, "cursor " + trimmed(pane.session.cursor()));
    pane.keys("Enter");
    EXPECT_TRUE(eventually([&] { return pane.finished(); }));
}

TEST(TerminalTmux, KeysBecomePcKeyCodes)
{
    SKIP_WITHOUT_TMUX();
    Pane pane("keys");
    ASSERT_TRUE(pane.reads_keys());
    struct Case {
        const char* key;
        int code;
    };
    // Keys without a character give their scan code with bit 7 set: Up is 0x48 + 0x80 = 200. The
    // code of F12, 0x86 = 134, has that bit already, so the "or" leaves it as it is.
    const Case cases[] = {
        {"A", 65},          {"a", 97},      {"Enter", 13},  {"F1", 187},   {"Up", 200},
        {"Down", 208},      {"Left", 203},  {"Right", 205}, {"Home", 199}, {"End", 207},
        {"PPage", 201},     {"NPage", 209}, {"IC", 210},    {"DC", 211},   {"F10", 196},
        {"F12", 134 | 128}, {"Escape", 27}, {"BSpace", 8},  {"Tab", 9},
    };
    int shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        pane.keys(c.key);
        ++shown;
        // Waiting for each key before the next is sent keeps an Escape from running together with
        // the bytes of the key after it.
        ASSERT_TRUE(eventually([&] { return int(count_of(pane.screen(), "key ")) == shown; }))
            << pane.screen();
        EXPECT_EQ("key " + std::to_string(c.code), lines_of(pane.screen())[std::size_t(shown - 1)]);
    }
    pane.keys("q");
    EXPECT_TRUE(eventually([&] { return pane.finished(); }));
}

TEST(TerminalTmux, LineEntryEditsAndEchoesAtTheCursor)
{
    SKIP_WITHOUT_TMUX();
    Pane pane("line");
    ASSERT_TRUE(pane.reads_keys());
    ASSERT_TRUE(eventually([&] { return trimmed(pane.session.cursor()) == "9 5"; }));
    // The backspace takes the c away and F1 adds nothing, which leaves "abd".
    for (const char* key : {"a", "b", "c", "BSpace", "d", "F1", "Enter"})
        pane.keys(key);
    ASSERT_TRUE(eventually([&] { return pane.finished(); })) << pane.screen();
    std::vector<std::string> lines = lines_of(pane.screen());
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ("         abd", lines[5]);
    EXPECT_EQ("line 1 [abd]", lines[7]);
}

// The terminal is left as it was found however the program ends.
TEST(TerminalTmux, ModeIsRestoredOnEveryWayOut)
{
    SKIP_WITHOUT_TMUX();
    struct Case {
        const char* name;
        const char* ending; // a key to send, or "SIGTERM"
        const char* status;
    };
    // 130 is 128 + 2, for SIGINT, and 143 is 128 + 15, for SIGTERM, as a shell counts them.
    const Case cases[] = {
        {"end_process", "q", "0"},
        {"Ctrl+C", "C-c", "130"},
        {"SIGTERM", "SIGTERM", "143"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane pane("keys pid.txt");
        ASSERT_TRUE(
            eventually([&] { return pane.has_file("before.txt") && pane.has_file("pid.txt"); }));
        ASSERT_TRUE(pane.reads_keys());
        // An answered key proves that the program is up and reading before it is ended.
        pane.keys("x");
        ASSERT_TRUE(eventually([&] { return pane.shows("key 120"); }));
        if (std::string(c.ending) == "SIGTERM")
            std::system(("kill -TERM " + pane.file("pid.txt")).c_str());
        else
            pane.keys(c.ending);
        ASSERT_TRUE(eventually([&] { return pane.finished(); })) << pane.screen();
        EXPECT_EQ(c.status, pane.file("status.txt"));
        EXPECT_EQ(pane.file("before.txt"), pane.file("after.txt"));
    }
}

} // namespace
