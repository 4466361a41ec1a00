// Ctrl+Z under a shell with job control: the shell gets the terminal as it
// was found, and after fg the pause takes keys raw again.
#include <gtest/gtest.h>

#include <string>

#include "support/program_run.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

TEST(JobControl, CtrlZGivesTheShellItsTerminalAndFgResumesRaw)
{
    if (!tmux_installed())
        GTEST_SKIP() << "tmux is not installed";
    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
    write_settings(program, "C:\\Msg\\Net\\", "C:\\File\\Net\\", "VELTMORA", false);
    // dash leaves the terminal's mode to the job when it stops and resumes it
    // (bash would put it right itself and hide a fault here).
    write_file_bytes(scratch.path / "rc", "PS1='$ '\n");
    TmuxSession tmux("cd " + shell_quote(scratch.path.string()) + " && ENV=rc exec dash -i");
    ASSERT_TRUE(tmux.shows("$"));
    tmux.type("stty -g > before; ./veltmora help");
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.shows("Press RETURN or ENTER when ready"));

    tmux.keys("C-z");
    ASSERT_TRUE(tmux.shows("Stopped"));
    tmux.type("stty -g > stopped; fg");
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.shows("./veltmora help"));
    tmux.type("x");
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.shows("they will be forwarded along with the messages."));
    for (const std::string& row : tmux.screen())
        EXPECT_EQ(std::string::npos, row.find("when ready. . . x")) << "the key was echoed";

    EXPECT_EQ(read_file_bytes(scratch.path / "before"), read_file_bytes(scratch.path / "stopped"));
}
