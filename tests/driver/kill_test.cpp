// SIGKILL at any write of the new parameter file, of the first-run copy of
// the executable or of the settings save leaves nothing that a later run
// trips over: the executable runs, and the next processing run forwards by
// the whole routing file.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/gate.h"
#include "support/launch.h"
#include "support/message_bytes.h"
#include "support/program_node.h"
#include "support/program_run.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace
{

// Never reached by the copies below, which take far fewer writes.
constexpr int write_bound = 200;

std::string routing_rules()
{
    std::string rules = "mynode 1:100/100\nfrom 1:250/7 1:100/1\n";
    for (int net = 1; net <= 2000; ++net)
        rules += "from 3:" + std::to_string(net) + "/1 4:" + std::to_string(net) + "/1\n";
    return rules;
}

// The executable runs and still is the program: its usage and exit status 0.
void expect_runs(const fs::path& program)
{
    RunResult usage = run_program(program, {"?"}, "", program.parent_path());
    EXPECT_EQ(0, usage.status);
    EXPECT_NE(std::string::npos, usage.out.find("VeltMora Version")) << usage.out;
}

// Runs a copy with the gate before its count-th write to a file named by
// pattern and kills it there; false when the run ended before that write.
bool killed_at_write(const fs::path& program, const std::vector<std::string>& args, int count,
                     const std::string& pattern)
{
    Gate gate(program.parent_path());
    Launch how;
    how.args = args;
    how.environment = gate.environment("write:" + std::to_string(count) + ":" + pattern);
    Child run = launch(program, program.parent_path(), how);
    bool reached = gate.reached(run);
    if (reached)
        kill(run.pid, SIGKILL);
    gate.release();
    RunResult result = finish(run);
    if (reached) {
        EXPECT_EQ(128 + SIGKILL, result.status);
    }
    return reached;
}

TEST(KilledAtAWrite, ParameterFileDraft)
{
    ScratchDir node;
    fs::path program = lay_out_node(node.path);
    fs::path area = node.path / "msg";
    write_file_aged(node.path / "VELTMORA.RTE", routing_rules(), std::chrono::hours(24));
    ASSERT_EQ(255, run_program(program, {}, "", node.path).status);
    const std::string compilation = read_file_bytes(node.path / "VELTMORA.PRM");

    int count = 1;
    for (; count < write_bound; ++count) {
        SCOPED_TRACE("killed before write " + std::to_string(count));
        fs::remove(node.path / "VELTMORA.PRM"); // the next run rebuilds
        write_file_bytes(area / "1.MSG", sample_message());
        if (!killed_at_write(program, {}, count, "VELTMORA.PRM.*"))
            break;
        RunResult next = run_program(program, {}, "", node.path);
        EXPECT_EQ(255, next.status);
        EXPECT_TRUE(compilation == read_file_bytes(node.path / "VELTMORA.PRM"));
        EXPECT_EQ(reattached_message(), read_file_bytes(area / "1.MSG"));
    }
    EXPECT_GT(count, 2) << "the draft takes more than one write";
}

// The killed runs' copies, once the runs after them have passed them by
// (they are large, and there is one per kill).
void remove_copies_left(const fs::path& directory)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().rfind(".veltmora.", 0) == 0)
            fs::remove(entry.path());
}

TEST(KilledAtAWrite, FirstRunCopyOfTheExecutable)
{
    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
    const std::string fresh = read_file_bytes(program);
    int count = 1;
    for (; count < write_bound; ++count) {
        SCOPED_TRACE("killed before write " + std::to_string(count));
        if (!killed_at_write(program, {"?"}, count, ".veltmora.*"))
            break;
        EXPECT_TRUE(fresh == read_file_bytes(program)) << "the executable is as it was";
        expect_runs(program);
        write_file_bytes(program, fresh); // a first run again
        remove_copies_left(scratch.path);
    }
    EXPECT_GT(count, 2) << "the copy takes more than one write";
}

// The save's copy takes one write per 64 KiB block and one for the record.
std::vector<int> save_writes(const fs::path& program)
{
    int blocks = int((fs::file_size(program) - 220 + 65535) / 65536);
    return {1, 2, blocks / 2, blocks, blocks + 1};
}

TEST(KilledAtAWrite, SettingsSave)
{
    if (!tmux_installed())
        GTEST_SKIP() << "tmux is not installed";
    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
    write_settings(program, "C:\\Msg\\Net\\", "C:\\File\\Net\\", "VELTMORA", false);
    const std::string saved = read_file_bytes(program);
    for (int count : save_writes(program)) {
        SCOPED_TRACE("killed before write " + std::to_string(count));
        Gate gate(scratch.path);
        std::string command =
            "cd " + shell_quote(scratch.path.string()) + " && echo $$ > run.pid && exec env";
        for (const std::string& variable :
             gate.environment("write:" + std::to_string(count) + ":.veltmora.*"))
            command += " " + shell_quote(variable);
        TmuxSession tmux(command + " ./veltmora setup");
        ASSERT_TRUE(tmux.shows("Press RETURN or ENTER when ready"));
        for (int row : {3, 9, 15, 19}) {
            tmux.keys("Enter");
            ASSERT_TRUE(tmux.wait_for([row](const std::vector<std::string>& screen) {
                return screen[std::size_t(row)].find("(y/n) ?") != std::string::npos;
            }));
        }
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.shows("Retain present options as defaults"));
        tmux.keys("y");
        Child held; // known only by its process number
        ASSERT_TRUE(gate.reached(held));
        kill(pid_t(std::stol(read_file_bytes(scratch.path / "run.pid"))), SIGKILL);
        gate.release();

        EXPECT_TRUE(saved == read_file_bytes(program)) << "the executable is as it was";
        expect_runs(program);
        remove_copies_left(scratch.path);
    }
}

} // namespace
