// Processing runs of one node started together: they take turns, so the
// parameter file is always one whole compilation and every message is
// re-attached and reported once in all, even when one of them is killed
// (SIGKILL) while it writes its new parameter file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/directory_lock.h"
#include "platform/process.h"
#include "support/gate.h"
#include "support/launch.h"
#include "support/message_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

constexpr int message_count = 200;
const std::string waiting_line = "; waiting up to 10 minutes for it to end\n";

// Enough origins that the parameter file takes several writes.
std::string large_routing_file()
{
    std::string rules = "mynode 1:100/100\nfrom 1:250/7 1:100/1\n";
    for (int net = 1; net <= 2000; ++net) {
        std::string n = std::to_string(net);
        rules += "from 3:" + n + "/1 4:" + n + "/1, 4:" + n + "/2 4:" + n + "/3.7\n";
    }
    return rules;
}

std::string reattached_message()
{
    return with_attribute(with_subject(sample_message(), "C:IN\\PKT1.ARC C:IN\\PKT2.ARC"),
                          "\x30\x01");
}

struct Node {
    ScratchDir dir;
    fs::path program = copy_program(dir.path);
    fs::path area = dir.path / "msg";

    explicit Node(int messages)
    {
        fs::create_directory(area);
        // The file area IN is named from the directory where a run starts.
        fs::create_directory(dir.path / "IN");
        write_settings(program, area.string() + "/", "C:IN\\", "VELTMORA", false);
        write_file_aged(dir.path / "VELTMORA.RTE", large_routing_file(), std::chrono::hours(24));
        for (int number = 1; number <= messages; ++number)
            write_file_bytes(message(number), sample_message());
    }

    fs::path message(int number) const { return area / (std::to_string(number) + ".MSG"); }
};

// The compilation of the routing file by a run that has the node to itself.
std::string whole_compilation()
{
    Node alone(0);
    EXPECT_EQ(255, run_program(alone.program, {}, "", alone.dir.path).status);
    return read_file_bytes(alone.dir.path / "VELTMORA.PRM");
}

struct OverlapCase {
    const char* name;
    int others;  // runs started while the first stands at its draft's first write
    bool killed; // the first is then killed with SIGKILL, else let go on
};

TEST(OverlappingRuns, TakeTurnsAndLeaveOneWholeCompilation)
{
    const std::string compilation = whole_compilation();
    ASSERT_NE(std::string::npos, compilation.find("MyNode 01:00100/00100.*"));
    const OverlapCase cases[] = {
        {"two runs, the first killed", 1, true},
        {"three runs, the first killed", 2, true},
        {"two runs, the first let go on", 1, false},
    };
    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Node node(message_count);
        Gate gate(node.dir.path);
        Launch gated;
        gated.environment = gate.environment("write:1:VELTMORA.PRM.*");
        Child first = launch(node.program, node.dir.path, gated);
        ASSERT_TRUE(gate.reached(first));

        std::vector<Child> others;
        for (int i = 0; i < c.others; ++i)
            others.push_back(launch(node.program, node.dir.path, {}));
        for (Child& other : others)
            EXPECT_TRUE(waiting_says(other, waiting_line)) << other.err_seen;

        if (c.killed)
            kill(first.pid, SIGKILL);
        gate.release();
        RunResult first_result = finish(first);
        EXPECT_EQ(c.killed ? 128 + SIGKILL : 255, first_result.status);

        std::string reports = first_result.out;
        for (Child& other : others) {
            RunResult result = finish(other);
            EXPECT_EQ(255, result.status);
            EXPECT_EQ(1u, count_of(result.err, waiting_line)) << result.err;
            EXPECT_EQ(std::string::npos, result.out.find("Error writing")) << result.out;
            reports += result.out;
        }
        EXPECT_TRUE(compilation == read_file_bytes(node.dir.path / "VELTMORA.PRM"));
        EXPECT_EQ(std::size_t(message_count), count_of(reports, "Forwarding files"));
        for (int number = 1; number <= message_count; ++number)
            EXPECT_EQ(reattached_message(), read_file_bytes(node.message(number))) << number;
    }
}

// Runs of one node from two working directories, each with a routing file of
// its own there, scan the same message area: the second waits for the first.
TEST(OverlappingRuns, FromAnotherWorkingDirectoryWaitForTheFirst)
{
    Node node(message_count);
    const fs::path elsewhere = node.dir.path / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory(elsewhere / "IN");
    fs::copy_file(node.dir.path / "VELTMORA.RTE", elsewhere / "VELTMORA.RTE");
    Gate gate(node.dir.path);
    Launch gated;
    gated.environment = gate.environment("write:1:VELTMORA.PRM.*");
    Child first = launch(node.program, node.dir.path, gated);
    ASSERT_TRUE(gate.reached(first));
    Child second = launch(node.program, elsewhere, {});
    EXPECT_TRUE(waiting_says(second, waiting_line)) << second.err_seen;
    gate.release();

    RunResult first_result = finish(first);
    RunResult second_result = finish(second);
    EXPECT_EQ(255, first_result.status);
    EXPECT_EQ(255, second_result.status);
    EXPECT_EQ(std::size_t(message_count),
              count_of(first_result.out + second_result.out, "Forwarding files"));
    for (int number = 1; number <= message_count; ++number)
        EXPECT_EQ(reattached_message(), read_file_bytes(node.message(number))) << number;
}

// A message area and a node directory that the run may write but not read
// cannot be locked: the run says so once and goes on, compiling its routing
// file and telling that the area cannot be read.
TEST(OverlappingRuns, WithoutALockTheRunSaysSoAndGoesOn)
{
    Node node(1);
    std::string program = node.program.string();
    std::vector<std::string> args;
    if (geteuid() == 0) {
        // Root reads any directory: the run is made by nobody instead.
        if (!fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "needs setpriv to run as another user";
        args = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
        program = "/usr/bin/setpriv";
    }
    fs::permissions(node.area, fs::perms(0333));
    fs::permissions(node.dir.path, fs::perms(0333));
    RunResult result = run_program(program, args, "", node.dir.path);
    fs::permissions(node.dir.path, fs::perms::owner_all);
    fs::permissions(node.area, fs::perms::owner_all);

    EXPECT_EQ(cannot_work_status, result.status) << result.err;
    EXPECT_EQ(1u, count_of(result.err, "; going on without the lock\n")) << result.err;
    EXPECT_EQ(1u, count_of(result.err, "cannot be read")) << result.err;
    EXPECT_TRUE(fs::exists(node.dir.path / "VELTMORA.PRM"));
    EXPECT_EQ(sample_message(), read_file_bytes(node.message(1)));
}

// The node's lock is a file of the node's account in the area, not the area
// itself: an account that can only read the area cannot stop the node by
// locking the directory, and a link in the lock file's place is not followed.
TEST(NodeLock, IsAFileOfTheNodesOwnThatNoReaderOfTheAreaCanTake)
{
    Node node(1);
    int area = open(node.area.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(0, flock(area, LOCK_EX | LOCK_NB));
    Child run = launch(node.program, node.dir.path, {});
    bool ended = ends_by_itself(run, 20);
    RunResult result = finish(run);
    close(area);
    ASSERT_TRUE(ended) << "the run waited for a lock on the directory";
    EXPECT_EQ(255, result.status) << result.err;
    EXPECT_EQ(reattached_message(), read_file_bytes(node.message(1)));
    struct stat status;
    ASSERT_EQ(0, lstat((node.area / node_lock_file_name).c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(0600u, status.st_mode & 07777);
    EXPECT_EQ(geteuid(), status.st_uid);
}

TEST(NodeLock, LinkInTheLockFilesPlaceIsNotFollowed)
{
    Node node(1);
    fs::create_symlink(node.dir.path / "elsewhere", node.area / node_lock_file_name);
    RunResult result = run_program(node.program, {}, "", node.dir.path);
    EXPECT_EQ(255, result.status);
    EXPECT_EQ(1u, count_of(result.err, "veltmora: cannot lock " + node.area.string() + " (" +
                                           node_lock_file_name +
                                           ": it is a symbolic link); going on without the lock\n"))
        << result.err;
    EXPECT_FALSE(fs::exists(node.dir.path / "elsewhere"));
    EXPECT_EQ(reattached_message(), read_file_bytes(node.message(1)));
}

// The scan reads the directory that the lock was taken on, even when the
// area's path names another directory by then.
TEST(NodeLock, TheScanReadsTheAreaThatWasLocked)
{
    Node node(1);
    Gate gate(node.dir.path);
    Launch gated;
    gated.environment = gate.environment("write:1:VELTMORA.PRM.*");
    Child run = launch(node.program, node.dir.path, gated);
    ASSERT_TRUE(gate.reached(run));
    const fs::path locked = node.dir.path / "locked";
    fs::rename(node.area, locked);
    fs::create_directory(node.area);
    write_file_bytes(node.message(2), sample_message());
    gate.release();
    RunResult result = finish(run);
    EXPECT_EQ(255, result.status) << result.err;
    EXPECT_EQ(reattached_message(), read_file_bytes(locked / "1.MSG"));
    EXPECT_EQ(sample_message(), read_file_bytes(node.message(2)));
}

// Where the area cannot be opened, the runs still take turns on the
// directory of the routing files, and each ends as one that could not work.
TEST(NodeLock, WithoutTheAreaTheRoutingDirectoryIsLocked)
{
    Node node(0);
    fs::remove_all(node.area);
    Gate gate(node.dir.path);
    Launch gated;
    gated.environment = gate.environment("write:1:VELTMORA.PRM.*");
    Child first = launch(node.program, node.dir.path, gated);
    ASSERT_TRUE(gate.reached(first));
    Child second = launch(node.program, node.dir.path, {});
    EXPECT_TRUE(waiting_says(second, waiting_line)) << second.err_seen;
    gate.release();
    EXPECT_EQ(cannot_work_status, finish(first).status);
    RunResult second_result = finish(second);
    EXPECT_EQ(cannot_work_status, second_result.status);
    EXPECT_NE(std::string::npos,
              second_result.err.find("another run holds the lock of " + node.dir.path.string()))
        << second_result.err;
}

} // namespace
