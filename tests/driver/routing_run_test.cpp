// Processing runs of a copy of the program: no routing rules at all, the
// shipped sample routing file, and a parameter file cut short by a size limit.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>

#include "support/child_run.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// A node with empty message and file areas; the rules' base name is an
// absolute path, which the program upper-cases.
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
    std::string upper(const std::string& extension) const
    {
        std::string name = (dir.path / "veltmora").string() + extension;
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        return name;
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
