// The settings go only into the file the program was read from: when its
// path has been given to another file (a new build installed meanwhile, say),
// neither the setup save nor the first-run append writes there, and the
// reason is shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/gate.h"
#include "support/launch.h"
#include "support/program_run.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace
{

const std::string other_bytes = "#!/bin/sh\necho another program\n";
const std::string reason = "the file was replaced by another";

// Another file takes the program's name, as an installer would put it there.
void replace_program(const fs::path& program)
{
    fs::path other = program.parent_path() / "other.new";
    write_file_bytes(other, other_bytes);
    fs::rename(other, program);
}

TEST(ProgramFileSwap, SetupSaveWritesNothingIntoAnotherFile)
{
    if (!tmux_installed())
        GTEST_SKIP() << "tmux is not installed";
    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
    write_settings(program, "C:\\Msg\\Net\\", "C:\\File\\Net\\", "VELTMORA", false);
    TmuxSession tmux("cd " + shell_quote(scratch.path.string()) + " && ./veltmora setup");
    ASSERT_TRUE(tmux.shows("Press RETURN or ENTER when ready"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(3, " Correct drive and path (y/n) ? y"));

    replace_program(program);
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(9, " Correct drive and path (y/n) ? y"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(15, " Correct filename (y/n) ? y"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(19, " Should the messages be killed after sending (y/n) ? n"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(21, " Retain present options as defaults (y/n) ? n"));
    tmux.keys("y");
    EXPECT_TRUE(tmux.wait_for_row(24, "Defaults could not be saved: " + reason));
    EXPECT_EQ(other_bytes, read_file_bytes(program));
}

TEST(ProgramFileSwap, FirstRunAppendWritesNothingIntoAnotherFile)
{
    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
    Gate gate(scratch.path);
    Launch how;
    how.args = {"?"};
    // Held once it has opened its own file to read the record.
    how.environment = gate.environment("opened:veltmora");
    Child run = launch(program, scratch.path, how);
    ASSERT_TRUE(gate.reached(run));
    replace_program(program);
    gate.release();
    RunResult result = finish(run);

    EXPECT_EQ(0, result.status);
    EXPECT_NE(std::string::npos, result.err.find(reason)) << result.err;
    EXPECT_EQ(other_bytes, read_file_bytes(program));
}

} // namespace
