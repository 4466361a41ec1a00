// The setup screen on a terminal of another size than 80 x 25, and the
// terminal it leaves behind: a copy of the program in tmux.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace
{

const std::string too_small_line =
    "The terminal has 60 columns and 20 rows, fewer than the 80 x 25 "
    "of the setup screen: it may not show whole.";

class SetupScreenSize : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
        write_settings(program, "C:\\Msg\\Net\\", "C:\\File\\Net\\", "VELTMORA", false);
    }

    std::string in_scratch(const std::string& command) const
    {
        return "cd " + shell_quote(scratch.path.string()) + " && " + command;
    }

    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
};

TEST_F(SetupScreenSize, SmallTerminalIsToldInOneLineAndTheScreenIsDrawnAllTheSame)
{
    TmuxSession tmux(in_scratch("./veltmora setup; echo status $?"), 60, 20);
    ASSERT_TRUE(tmux.shows("Press RETURN or ENTER when ready"));
    EXPECT_EQ(1u, count_of(tmux.run("capture-pane -p -J"), too_small_line));
    tmux.keys("Enter");
    ASSERT_TRUE(
        tmux.wait_for_row(1, " The network (matrix) mail MESSAGE area path is now set to:"));
    EXPECT_EQ("         C:\\Msg\\Net\\", tmux.screen()[2]);
    EXPECT_EQ(" Correct drive and path (y/n) ? y", tmux.screen()[3]);
    tmux.keys("Enter Enter Enter Enter Enter");
    EXPECT_TRUE(tmux.shows("status 0"));
}

// One dimension short is enough for the line; the screen's own size is not.
TEST_F(SetupScreenSize, OneShortDimensionIsToldAsWell)
{
    struct Case {
        int columns;
        int rows;
        std::size_t lines;
    };
    for (Case c : {Case{100, 20, 1}, Case{60, 30, 1}, Case{80, 25, 0}}) {
        std::string size = std::to_string(c.columns) + " x " + std::to_string(c.rows);
        SCOPED_TRACE(size);
        TmuxSession tmux(in_scratch("./veltmora setup"), c.columns, c.rows);
        ASSERT_TRUE(tmux.shows("Press RETURN or ENTER when ready"));
        std::string told = "The terminal has " + std::to_string(c.columns) + " columns and " +
                           std::to_string(c.rows) + " rows, fewer than the 80 x 25 of the " +
                           "setup screen: it may not show whole.";
        std::string shown = tmux.run("capture-pane -p -J");
        EXPECT_EQ(c.lines, count_of(shown, told));
        EXPECT_EQ(c.lines, count_of(shown, "The terminal has"));
    }
}

TEST_F(SetupScreenSize, ResizeAtAQuestionDrawsTheWholeScreenAgain)
{
    TmuxSession tmux(in_scratch("./veltmora setup"), 100, 30);
    ASSERT_TRUE(tmux.shows("Press RETURN or ENTER when ready"));
    EXPECT_EQ(0u, count_of(tmux.run("capture-pane -p -J"), "The terminal has"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(3, " Correct drive and path (y/n) ? y"));
    // What the terminal shows is wiped behind the program's back; only a
    // redraw brings the screen back.
    tmux.run("send-keys -R");
    tmux.run("clear-history");
    tmux.resize(80, 25);
    ASSERT_TRUE(
        tmux.wait_for_row(1, " The network (matrix) mail MESSAGE area path is now set to:"));
    EXPECT_EQ("         C:\\Msg\\Net\\", tmux.screen()[2]);
    EXPECT_EQ(" Correct drive and path (y/n) ? y", tmux.screen()[3]);
    EXPECT_TRUE(tmux.wait_for_cursor("32 3"));

    // The question still takes its answer after the redraw.
    tmux.keys("n");
    ASSERT_TRUE(tmux.wait_for_row(4, "   Enter the new drive and path below:"));
    tmux.type("C:\\MAIL");
    EXPECT_TRUE(tmux.wait_for_row(5, "         C:\\MAIL"));
    EXPECT_TRUE(tmux.wait_for_cursor("16 5"));
}

// The shell's next output starts on a fresh line below the screen's last row.
TEST_F(SetupScreenSize, TheTerminalIsLeftOnAFreshLineBelowTheScreen)
{
    TmuxSession tmux(in_scratch("./veltmora setup; echo after"));
    ASSERT_TRUE(tmux.shows("Press RETURN or ENTER when ready"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(3, " Correct drive and path (y/n) ? y"));
    tmux.keys("Enter Enter Enter Enter Enter");
    ASSERT_TRUE(tmux.wait_for_row(22, "after"));
    EXPECT_EQ(" Retain present options as defaults (y/n) ? n", tmux.screen()[21]);
}

} // namespace

// Once the screen has been left, the terminal belongs to the text that
// follows (a first run's setup screen, then the help): a resize keeps it.
TEST(SetupScreenLeft, ResizeAfterTheScreenKeepsTheTextThatFollows)
{
    if (!tmux_installed())
        GTEST_SKIP() << "tmux is not installed";
    ScratchDir scratch;
    copy_program(scratch.path);
    TmuxSession tmux("cd " + shell_quote(scratch.path.string()) + " && ./veltmora help");
    ASSERT_TRUE(tmux.shows("Press RETURN or ENTER when ready"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(3, " Correct drive and path (y/n) ? y"));
    tmux.keys("Enter Enter Enter Enter Enter");
    ASSERT_TRUE(tmux.shows("Press RETURN or ENTER when ready"));
    std::vector<std::string> help = tmux.screen();
    tmux.resize(80, 24);
    tmux.resize(80, 25);
    tmux.type("x");
    EXPECT_TRUE(tmux.shows("Press RETURN or ENTER when ready"));
    EXPECT_EQ(help, tmux.screen());
}
