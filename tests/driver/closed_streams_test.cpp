// A processing run started with some of its standard streams closed (as a
// supervisor may start it) leaves every file exactly as a run with all three
// open does: its dots, reports and routing messages never land in a file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/directory_lock.h"
#include "support/gate.h"
#include "support/launch.h"
#include "support/message_bytes.h"
#include "support/program_node.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// Many undecipherable lines, so that the routing step has much to say while
// the new parameter file is open.
std::string routing_rules()
{
    std::string rules = "mynode 1:100/100\nfrom 1:250/7 1:100/1\n";
    for (int line = 1; line <= 400; ++line)
        rules += "garbage" + std::to_string(line) + "\n";
    return rules;
}

// Every file of the node but the program's copy (whose record names its own
// scratch directory), and its bytes.
std::map<std::string, std::string> files_of(const fs::path& node)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(node))
        if (entry.is_regular_file() && entry.path().filename() != "veltmora" &&
            entry.path().filename() != node_lock_file_name) // it holds the run's process id
            files[fs::relative(entry.path(), node).string()] = read_file_bytes(entry.path());
    return files;
}

// A node with a few candidates; the run's files afterwards.
std::map<std::string, std::string> after_a_run(const std::vector<int>& closed)
{
    ScratchDir node;
    fs::path program = lay_out_node(node.path);
    fs::path area = node.path / "msg";
    write_file_bytes(node.path / "VELTMORA.RTE", routing_rules());
    for (int number = 1; number <= 5; ++number)
        write_file_bytes(area / (std::to_string(number) + ".MSG"), sample_message());

    Launch how;
    how.closed = closed;
    Child run = launch(program, node.path, how);
    RunResult result = finish(run);
    EXPECT_EQ(255, result.status);
    return files_of(node.path);
}

TEST(ClosedStandardStreams, LeaveEveryFileAsARunWithAllThreeOpen)
{
    std::map<std::string, std::string> normal = after_a_run({});
    ASSERT_EQ(1u, normal.count("VELTMORA.PRM"));
    ASSERT_EQ(0u, count_of(normal["VELTMORA.PRM"], "Cannot decipher"));

    const std::vector<std::vector<int>> cases = {{0, 1, 2}, {0}, {1}, {2}};
    for (const std::vector<int>& closed : cases) {
        std::string name;
        for (int descriptor : closed)
            name += std::to_string(descriptor) + " ";
        SCOPED_TRACE("closed: " + name);
        std::map<std::string, std::string> files = after_a_run(closed);
        for (const auto& [path, bytes] : files)
            EXPECT_EQ(1u, normal.count(path)) << path << " is left only by this run";
        for (const auto& [path, bytes] : normal)
            EXPECT_TRUE(bytes == files[path]) << path << " differs:\n" << files[path];
    }
}

} // namespace
