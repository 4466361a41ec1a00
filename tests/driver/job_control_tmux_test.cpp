// Ctrl+Z under a shell with job control: the shell gets the terminal as it
// was found, after fg the pause takes keys raw again, and a screen the shell
// wrote over meanwhile is drawn again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/program_run.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace
{

class JobControl : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
        fs::path program = copy_program(scratch.path);
        write_settings(program, "C:\\Msg\\Net\\", "C:\\File\\Net\\", "VELTMORA", false);
        // dash leaves the terminal's mode to the job when it stops and resumes
        // it (bash would put it right itself and hide a fault here).
        write_file_bytes(scratch.path / "rc", "PS1='$ '\n");
        tmux = std::make_unique<TmuxSession>("cd " + shell_quote(scratch.path.string()) +
                                             " && ENV=rc exec dash -i");
        ASSERT_TRUE(tmux->shows("$"));
    }

    void enter(const std::string& command) const
    {
        tmux->type(command);
        tmux->keys("Enter");
    }

    ScratchDir scratch;
    std::unique_ptr<TmuxSession> tmux;
};

} // namespace

TEST_F(JobControl, CtrlZGivesTheShellItsTerminalAndFgResumesRaw)
{
    enter("stty -g > before; ./veltmora help");
    ASSERT_TRUE(tmux->shows("Press RETURN or ENTER when ready"));

    tmux->keys("C-z");
    ASSERT_TRUE(tmux->shows("Stopped"));
    enter("stty -g > stopped; fg");
    ASSERT_TRUE(tmux->shows("./veltmora help"));
    enter("x");
    ASSERT_TRUE(tmux->shows("they will be forwarded along with the messages."));
    for (const std::string& row : tmux->screen())
        EXPECT_EQ(std::string::npos, row.find("when ready. . . x")) << "the key was echoed";

    EXPECT_EQ(read_file_bytes(scratch.path / "before"), read_file_bytes(scratch.path / "stopped"));
}

TEST_F(JobControl, FgDrawsTheSetupScreenAgain)
{
    enter("./veltmora setup");
    ASSERT_TRUE(tmux->shows("Press RETURN or ENTER when ready"));
    tmux->keys("Enter");
    ASSERT_TRUE(tmux->wait_for_row(3, " Correct drive and path (y/n) ? y"));

    tmux->keys("C-z");
    ASSERT_TRUE(tmux->shows("Stopped"));
    // The shell wipes the terminal before the program is continued: only a
    // redraw brings the screen back.
    enter("printf '\\033[H\\033[2J'; fg");
    ASSERT_TRUE(
        tmux->wait_for_row(1, " The network (matrix) mail MESSAGE area path is now set to:"));
    EXPECT_EQ("         C:\\Msg\\Net\\", tmux->screen()[2]);
    EXPECT_EQ(" Correct drive and path (y/n) ? y", tmux->screen()[3]);
    EXPECT_TRUE(tmux->wait_for_cursor("32 3"));

    // The question still takes its answer after the redraw.
    tmux->keys("n");
    EXPECT_TRUE(tmux->wait_for_row(4, "   Enter the new drive and path below:"));
}
