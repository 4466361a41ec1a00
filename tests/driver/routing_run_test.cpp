// Processing runs of a copy of the program: no routing rules at all, the
// shipped sample routing file, and a parameter file cut short by a size limit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <iterator>
#include <string>

#include "support/child_run.h"
#include "support/gate.h"
#include "support/message_bytes.h"
#include "support/program_node.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// A node with empty message and file areas; the rules' base name is an
// absolute path, which the program upper-cases and then looks up.
struct Node {
    ScratchDir dir;
    fs::path program = copy_program(dir.path);

    Node()
    {
        fs::create_directories(dir.path / "msg");
        fs::create_directories(dir.path / "files");
        write_settings(program, (dir.path / "msg").string() + "/",
                       (dir.path / "files").string() + "/", (dir.path / "veltmora").string(),
                       false);
    }
    RunResult run() const { return run_program(program, {}, "", dir.path); }
    // The name as the host has it: the directory as it is, the base name
    // upper-cased.
    std::string upper(const std::string& extension) const
    {
        return (dir.path / "VELTMORA").string() + extension;
    }
};

} // namespace

TEST(RoutingRun, WithoutRulesTheRunStopsWithStatusOne)
{
    Node node;
    RunResult r = node.run();
    EXPECT_EQ(1, r.status);
    std::string rte = node.upper(".RTE"), prm = node.upper(".PRM");
    EXPECT_NE(std::string::npos, r.out.find("Error opening " + rte +
                                            ".  File may not exist.\n"
                                            "Error opening " +
                                            prm + ".  File may not exist.\n"))
        << r.out;
    const std::string refusal =
        "\n\tNeither " + rte + " nor " + prm +
        " can be found for routing\n"
        "\tinformation.\n\n\tVeltMora will not continue without this information, as this\n"
        "\tcould be hazardous to your phone bill.\n\n"
        "\tConsult your documentation, and/or modify the sample VELTMORA.RTE\n"
        "\tfile to fit your needs.\n";
    ASSERT_GE(r.err.size(), refusal.size());
    EXPECT_EQ(refusal, r.err.substr(r.err.size() - refusal.size()));
    EXPECT_EQ(std::string::npos, r.out.find("Neither"));
}

TEST(RoutingRun, ShippedSampleCompilesCleanly)
{
    Node node;
    fs::copy_file(fs::path(VELTMORA_SOURCE_DIR) / "examples/VELTMORA.RTE",
                  node.dir.path / "VELTMORA.RTE");
    RunResult r = node.run();
    EXPECT_EQ(255, r.status);
    EXPECT_NE(std::string::npos,
              r.out.find("Processing configuration file '" + node.upper(".RTE") + "'.\n"));
    EXPECT_EQ(std::string::npos, r.out.find("Cannot decipher")) << r.out;
    EXPECT_EQ("MyNode 01:00107/00200.*\r\n"
              "From  01:00107/00210.*    01:00107/00220.*  01:00107/00230.*  01:00107/00240.* \r\n"
              "                          01:00107/00250.*  01:00107/00260.*  01:00107/00270.* \r\n"
              "From  01:00107/003??.*    01:00107/00001.*  01:00108/?????.* \r\n"
              "From  01:00107/00400.*    01:00107/00220.5 \r\n",
              read_file_bytes(node.dir.path / "VELTMORA.PRM"));
}

TEST(RoutingRun, ParameterFileOverTheSizeLimitIsRemovedAndTheRunGoesOn)
{
    Node node;
    std::string rules = "from 1:1/1\n";
    for (int n = 1; n <= 400; ++n)
        rules += "2:" + std::to_string(n) + "/1\n";
    write_file_bytes(node.dir.path / "VELTMORA.RTE", rules);

    // The child inherits the limit and the default action of SIGXFSZ, which
    // would end it; the program must turn the signal into a failed write.
    RunResult r;
    {
        FileSizeLimit limit(4096, SIG_DFL);
        r = node.run();
    }

    EXPECT_EQ(255, r.status);
    // The message names the draft: the parameter file's name and a suffix of six.
    std::size_t told = r.out.find("Error writing " + node.upper(".PRM") + ".");
    ASSERT_NE(std::string::npos, told) << r.out;
    EXPECT_EQ(told + ("Error writing " + node.upper(".PRM") + ".").size() + 6,
              r.out.find(": File too large.  The incomplete file was removed.\n", told))
        << r.out;
    EXPECT_FALSE(fs::exists(node.dir.path / "VELTMORA.PRM"));
}

// SIGTERM while the routing file is compiled takes effect once the new
// parameter file is in place, and the routing step's lines reach the output
// before the run ends.
TEST_F(ProgramNode, EndingSignalDuringACompileKeepsTheRoutingLines)
{
    put_messages(1);
    Gate gate(scratch.path);
    Child run =
        launch(program, scratch.path, with_environment(gate.environment("write:1:VELTMORA.PRM.*")));
    ASSERT_TRUE(gate.reached(run));
    kill(run.pid, SIGTERM);
    gate.release();
    RunResult result = finish(run);

    EXPECT_EQ(128 + SIGTERM, result.status);
    EXPECT_NE(std::string::npos, result.out.find("Processing configuration file 'VELTMORA.RTE'.\n"
                                                 "   Writing new parameter file 'VELTMORA.PRM'.\n"))
        << result.out;
    EXPECT_NE(std::string::npos,
              read_file_bytes(scratch.path / "VELTMORA.PRM").find("MyNode 01:00100/00100.*"));
    EXPECT_TRUE(strays({}).empty()) << strays({}).front();
    EXPECT_EQ(sample_message(), read_file_bytes(message(1)));
}

// The draft is created exclusively, so that it never opens (and empties) a
// file or a link that stands at its name already.
TEST_F(ProgramNode, DraftIsCreatedExclusively)
{
    if (!fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "needs strace";
    fs::path trace = scratch.path / "trace";
    RunResult result = run_program(
        "/usr/bin/strace",
        {"-f", "-qq", "-e", "trace=open,openat,creat", "-o", trace.string(), program.string()}, "",
        scratch.path);
    // Only the trace counts: a sanitizer's leak check may end a traced run.
    std::string calls = read_file_bytes(trace);
    std::size_t draft = calls.find("\"VELTMORA.PRM.");
    ASSERT_NE(std::string::npos, draft) << result.err << calls;
    std::string call = calls.substr(draft, calls.find('\n', draft) - draft);
    EXPECT_NE(std::string::npos, call.find("O_CREAT|O_EXCL")) << call;
}

// A routing directory that the run may read but not write: no parameter
// file can be made, and the rules just read serve this run.
TEST_F(ProgramNode, ReadOnlyRoutingDirectoryStillGivesTheRules)
{
    Launch how;
    if (geteuid() == 0) {
        // Root writes into any directory: the run is made by nobody instead.
        if (!fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "needs setpriv to run as another user";
        how.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()};
    }
    put_messages(1);
    fs::permissions(area, fs::perms::all);
    fs::permissions(message(1), fs::perms(0666));
    fs::permissions(scratch.path, fs::perms(0555));
    RunResult result = geteuid() == 0 ? run_with("/usr/bin/setpriv", scratch.path, how) : run(how);
    fs::permissions(scratch.path, fs::perms::owner_all);

    EXPECT_EQ(255, result.status) << result.err;
    EXPECT_NE(std::string::npos,
              result.out.find("Error opening VELTMORA.PRM.  May be out of directory space.\n"
                              "   Permission denied: the rules of VELTMORA.RTE are used for this "
                              "run only.\n"))
        << result.out;
    EXPECT_EQ(reattached_message(), read_file_bytes(message(1)));
    EXPECT_FALSE(fs::exists(scratch.path / "VELTMORA.PRM"));
}
