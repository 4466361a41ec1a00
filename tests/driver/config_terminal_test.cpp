// The setup screen on a real terminal: a copy of the built program in tmux at
// 80 x 25, keys sent with send-keys, the screen read with capture-pane.
#include "config/config_record.h"
#include "platform/little_endian.h"
#include "support/program_run.h"
#include "support/tmux_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using Tmux = TmuxSession;

// capture-pane drops the blanks at the end of a row.
std::vector<std::string> screen_of(const std::vector<std::pair<int, std::string>>& rows)
{
    // One entry for each of the terminal's 25 rows, counted from 0. Rows that the caller does not
    // list stay empty and so are expected to be blank, which makes expect_screen catch stray
    // output too. A listed row must be between 0 and 24.
    std::vector<std::string> screen(25);
    for (const auto& [row, text] : rows)
        screen[std::size_t(row)] = text;
    return screen;
}

void expect_screen(const std::vector<std::string>& expected, const std::vector<std::string>& actual)
{
    for (std::size_t row = 0; row < expected.size(); ++row)
        EXPECT_EQ(expected[row], actual[row]) << "row " << row;
}

// The record is the last record_size bytes of the program file, and the field's offset counts from
// its start. The text ends at the first zero byte. The file must already carry a record.
std::string field_of(const std::string& program_bytes, TextField field)
{
    return std::string(program_bytes.c_str() + program_bytes.size() - record_size + field.offset);
}

// Gives each test its own scratch directory with a fresh copy of the program, and the steps that
// lead to the first question. A fresh copy has no record, so a test that wants a single setup
// screen stores settings first.
class ConfigTerminal : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
    }

    // Looks for the prompt in every row, since the row it lands on depends on what was printed
    // before it.
    static bool wait_for_pause(const Tmux& tmux)
    {
        return tmux.wait_for([](const std::vector<std::string>& s) {
            for (const std::string& row : s)
                if (row.find("Press RETURN or ENTER when ready") != std::string::npos)
                    return true;
            return false;
        });
    }

    // Through the pause prompt to the first question.
    static void pass_the_pause(const Tmux& tmux)
    {
        // Enter is sent only once the prompt is visible, and the wait after it ensures that the
        // next key meets the first question. ASSERT_TRUE returns without a value, which is why
        // this helper returns void.
        ASSERT_TRUE(wait_for_pause(tmux));
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.wait_for_row(3, " Correct drive and path (y/n) ? y"));
    }

    ScratchDir scratch;
    // Must be declared after scratch: members are initialised in the order of declaration, and the
    // copy goes into that directory.
    fs::path program = copy_program(scratch.path);
};

TEST_F(ConfigTerminal, WholeScreenWithEnterAtEveryQuestion)
{
    write_settings(program, "D:\\Fido\\Mail\\", "/srv/fido/files/", "Routes", true);
    // Read after the settings are stored, so the comparison at the end covers the record as well
    // as the program.
    std::string before = read_file_bytes(program);
    Tmux tmux("cd " + shell_quote(scratch.path.string()) + " && ./veltmora setup");

    pass_the_pause(tmux);
    // The position is column, then row, both from 0. The question with its trailing blank is 32
    // characters long, so the cursor stands on the proposed y rather than behind it.
    EXPECT_EQ("32 3", tmux.cursor());
    tmux.keys("Enter");
    // Every key waits for its question to appear, so a failure points at the step that went wrong.
    ASSERT_TRUE(tmux.wait_for_row(9, " Correct drive and path (y/n) ? y"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(15, " Correct filename (y/n) ? y"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(19, " Should the messages be killed after sending (y/n) ? n"));
    EXPECT_EQ("53 19", tmux.cursor());
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(21, " Retain present options as defaults (y/n) ? n"));
    tmux.keys("Enter");
    // The answer stands at column 44; the shell's prompt starts a fresh line below.
    ASSERT_TRUE(tmux.wait_for_cursor("0 22"));

    expect_screen(screen_of({
                      {1, " The network (matrix) mail MESSAGE area path is now set to:"},
                      {2, "         D:\\Fido\\Mail\\"},
                      {3, " Correct drive and path (y/n) ? y"},
                      {7, " The network (matrix) mail FILE area path is now set to:"},
                      {8, "         /srv/fido/files/"},
                      {9, " Correct drive and path (y/n) ? y"},
                      {13, " The VeltMora configuration file name (w/o extension) is now set to:"},
                      {14, "         Routes"},
                      {15, " Correct filename (y/n) ? y"},
                      {19, " Should the messages be killed after sending (y/n) ? n"},
                      {21, " Retain present options as defaults (y/n) ? n"},
                  }),
                  tmux.screen());
    // The last Enter took the proposed n, so the options were not kept and the file must be the
    // same byte for byte.
    EXPECT_EQ(before, read_file_bytes(program));
}

TEST_F(ConfigTerminal, CorrectionsAreShownAgainAndASaveIsReadBackByTheNextRun)
{
    write_settings(program, "C:\\Msg\\Net\\", "C:\\File\\Net\\", "VELTMORA", false);
    // Also serves as the mark for the wait at the end of the block below, which stops once the
    // file differs from this copy, or after 400 turns of 25 ms, that is 10 seconds.
    std::string before = read_file_bytes(program);
    {
        // The block ends this session before the saved file is examined and the second session
        // starts. The command is in capitals here and in small letters in the other tests; both
        // must work.
        Tmux tmux("cd " + shell_quote(scratch.path.string()) + " && ./veltmora SETUP");
        pass_the_pause(tmux);

        // Keys other than y, n and Enter are ignored without an echo.
        tmux.keys("x Escape F1 n");
        ASSERT_TRUE(tmux.wait_for_row(4, "   Enter the new drive and path below:"));
        // The n stands directly behind the question, which shows that the ignored keys left no
        // trace on the row.
        EXPECT_EQ(" Correct drive and path (y/n) ? n", tmux.screen()[3]);
        EXPECT_EQ("9 5", tmux.cursor());
        tmux.type("C:\\MAIL");
        ASSERT_TRUE(tmux.wait_for_row(5, "         C:\\MAIL"));
        tmux.keys("Enter");
        // The path comes back with a closing separator of the kind it was typed with: C:\MAIL
        // gains a backslash here, and /var/spool/fido/files gains a slash further down.
        ASSERT_TRUE(tmux.wait_for_row(2, "         C:\\MAIL\\"));
        ASSERT_TRUE(tmux.wait_for_row(3, " Correct drive and path (y/n) ? y"));
        EXPECT_EQ("", tmux.screen()[4]) << "the screen is cleared after a correction";

        // Capital Y and N are accepted like the small letters.
        tmux.keys("Y");
        ASSERT_TRUE(tmux.wait_for_row(9, " Correct drive and path (y/n) ? y"));
        tmux.keys("n");
        ASSERT_TRUE(tmux.wait_for_row(10, "   Enter the new drive and path below:"));
        tmux.type("/var/spool/fido/files");
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.wait_for_row(8, "         /var/spool/fido/files/"));
        ASSERT_TRUE(tmux.wait_for_row(9, " Correct drive and path (y/n) ? y"));
        // A correction clears the screen and repeats only its own question, at its usual rows. The
        // message area's block in rows 0 to 6 is therefore gone, while the file area's still
        // starts at row 7.
        for (int row = 0; row < 7; ++row)
            EXPECT_EQ("", tmux.screen()[std::size_t(row)]) << "row " << row;

        tmux.keys("y");
        ASSERT_TRUE(tmux.wait_for_row(15, " Correct filename (y/n) ? y"));
        tmux.keys("N");
        ASSERT_TRUE(tmux.wait_for_row(16, "   Enter the new filename below:"));
        tmux.type("routes.rte");
        tmux.keys("Enter");
        // The typed extension is dropped: routes.rte is shown, and later stored, as routes.
        ASSERT_TRUE(tmux.wait_for_row(14, "         routes"));
        ASSERT_TRUE(tmux.wait_for_row(15, " Correct filename (y/n) ? y"));
        EXPECT_EQ("", tmux.screen()[7]);

        tmux.keys("Enter");
        ASSERT_TRUE(
            tmux.wait_for_row(19, " Should the messages be killed after sending (y/n) ? n"));
        tmux.keys("y");
        ASSERT_TRUE(tmux.wait_for_row(21, " Retain present options as defaults (y/n) ? n"));
        // The proposed n has been replaced by the typed y, not followed by it.
        EXPECT_EQ(" Should the messages be killed after sending (y/n) ? y", tmux.screen()[19]);
        tmux.keys("y");
        ASSERT_TRUE(tmux.wait_for_row(
            21, " Retain present options as defaults (y/n) ? y  Defaults have been changed."));
        EXPECT_TRUE(tmux.wait_for_cursor("0 22"));
        EXPECT_EQ("", tmux.screen()[24]) << "nothing to tell: the save succeeded";
        // The notice and the cursor come before the record is written: wait for
        // the file before the window (and the program with it) goes.
        for (int attempt = 0; attempt < 400 && read_file_bytes(program) == before; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    std::string saved = read_file_bytes(program);
    // Equal sizes mean that the save replaced the existing record instead of appending a second
    // one. The check is fatal because the reads below count back from the end of the file.
    ASSERT_EQ(before.size(), saved.size());
    EXPECT_EQ(before.substr(0, before.size() - record_size),
              saved.substr(0, saved.size() - record_size));
    EXPECT_EQ("C:\\MAIL\\", field_of(saved, message_path_field));
    EXPECT_EQ("/var/spool/fido/files/", field_of(saved, file_path_field));
    EXPECT_EQ("routes", field_of(saved, base_name_field));
    // The record's last two bytes are a number stored low byte first; it is 1 after the y given at
    // row 19.
    EXPECT_EQ(1, get_u16le(reinterpret_cast<const std::uint8_t*>(saved.data()) + saved.size() - 2));

    Tmux next("cd " + shell_quote(scratch.path.string()) + " && ./veltmora setup");
    pass_the_pause(next);
    EXPECT_EQ("         C:\\MAIL\\", next.screen()[2]);
    next.keys("Enter");
    ASSERT_TRUE(next.wait_for_row(8, "         /var/spool/fido/files/"));
    next.keys("Enter");
    ASSERT_TRUE(next.wait_for_row(14, "         routes"));
    // Three proposals are taken at once: the filename, the n for killing messages and the n for
    // keeping the options. That last n is why the file must still equal the saved one.
    next.keys("Enter Enter Enter");
    EXPECT_TRUE(next.wait_for_cursor("0 22"));
    EXPECT_EQ(saved, read_file_bytes(program));
}

TEST_F(ConfigTerminal, SaveInADirectoryThatCannotBeWrittenSaysSo)
{
    if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    // The other user must be able to enter the directory and start the program, but not to write
    // there.
    fs::permissions(scratch.path, fs::perms(0755));
    std::string before = read_file_bytes(program);
    Tmux tmux("cd " + shell_quote(scratch.path.string()) +
              " && setpriv --reuid=65534 --regid=65534 --clear-groups ./veltmora setup");

    // A first run: its own setup screen comes before the command's.
    pass_the_pause(tmux);
    // Four Enters accept both paths, the filename and the killing question, which leaves the
    // cursor at the question whose y asks for the save.
    tmux.keys("Enter Enter Enter Enter");
    ASSERT_TRUE(tmux.wait_for_row(21, " Retain present options as defaults (y/n) ? n"));
    tmux.keys("y");
    // The command's pause follows at once and must not hide the reason: the
    // screen's line, then below it how to make a copy that can be written.
    ASSERT_TRUE(wait_for_pause(tmux));
    std::vector<std::string> screen = tmux.screen();
    // The rows are joined with line breaks so that one search can cover the end of one row and the
    // start of the next.
    std::string shown;
    for (const std::string& row : screen)
        shown += row + "\n";
    // (The lines wrap on the 80 columns.)
    EXPECT_NE(std::string::npos, shown.find(" Retain present options as defaults (y/n) ? y  "
                                            "Defaults have been changed.\n"))
        << shown;
    EXPECT_NE(std::string::npos, shown.find("write it (Permission denied).\n  Make a node copy: "
                                            "install -m 755 "))
        << shown;

    // The failed save does not end the run. The setup screen of the command itself follows, and
    // five Enters take it to its end, the last one declining to keep the options.
    pass_the_pause(tmux);
    tmux.keys("Enter Enter Enter Enter Enter");
    EXPECT_TRUE(tmux.wait_for_cursor("0 22"));
    EXPECT_EQ(before, read_file_bytes(program));
    // The only entry is the program itself, so the failed save left no other file in the
    // directory.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()));
}

} // namespace
