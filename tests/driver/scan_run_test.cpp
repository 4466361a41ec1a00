// Processing runs of a copy of the program over a scratch node: the exit
// status, the dots and reports, and a second run that changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/message_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

const std::string routing_file = "MyNode 1:100/1\n"
                                 "From 1:250/7   1:100/1\n";

TEST(ScanRun, ProcessingRunReattachesThenChangesNothing)
{
    ScratchDir scratch;
    const fs::path area = scratch.path / "netmail";
    fs::create_directory(area);
    // The file area File\Net, named from the node's directory, where the runs start.
    fs::create_directories(scratch.path / "File" / "Net");
    write_file_bytes(scratch.path / "VELTMORA.RTE", routing_file);
    const fs::path program = copy_program(scratch.path);
    // The settings name the area in DOS form: other letter case, "\" separators.
    write_settings(program, scratch.path.string() + "/NETMAIL\\", "C:File\\Net\\",
                   (scratch.path / "VELTMORA").string(), true);
    const std::string candidate = sample_message();
    const std::string received = with_attribute(candidate, "\x34\x00"sv);
    write_file_bytes(area / "12.MSG", candidate);
    write_file_bytes(area / "3.MSG", received);
    write_file_bytes(area / "README.MSG", candidate);

    RunResult first = run_program(program, {}, "", scratch.path);
    EXPECT_EQ(255, first.status);
    const std::string shown = scratch.path.string() + "/NETMAIL\\12.MSG";
    EXPECT_NE(std::string::npos,
              first.out.find("\nForwarding " + shown +
                             ", from Ann Sender (250/7)\n"
                             "Message entered on 22 Dec 24  14:20:00, will kill after sending\n"
                             "Forwarding files to Bob Receiver (100/1)\n"
                             "File(s): C:File\\Net\\PKT1.ARC C:File\\Net\\PKT2.ARC\n"))
        << first.out;
    EXPECT_EQ("\n...\n", first.err.substr(first.err.size() - 5));
    const std::string reattached = with_attribute(
        with_subject(candidate, "C:File\\Net\\PKT1.ARC C:File\\Net\\PKT2.ARC"), "\xB0\x01"sv);
    EXPECT_EQ(reattached, read_file_bytes(area / "12.MSG"));
    EXPECT_EQ(received, read_file_bytes(area / "3.MSG"));
    EXPECT_EQ(candidate, read_file_bytes(area / "README.MSG"));

    RunResult second = run_program(program, {}, "", scratch.path);
    EXPECT_EQ(255, second.status);
    EXPECT_EQ(std::string::npos, second.out.find("Forwarding")) << second.out;
    EXPECT_EQ("\n...\n", second.err.substr(second.err.size() - 5));
    EXPECT_EQ(reattached, read_file_bytes(area / "12.MSG"));
}

} // namespace

// The demo node as the demo script lays it out: host paths in a short
// directory, three messages forwarded, two refused with a notice, and every
// re-attached name the path of a file in the file area.
TEST(ScanRun, DemoNodeForwardsItsThreeMessagesWithHostPaths)
{
    ScratchDir scratch("/tmp/vm.XXXXXX");
    fs::copy(fs::path(VELTMORA_SOURCE_DIR) / "examples" / "demo-node", scratch.path,
             fs::copy_options::recursive);
    const fs::path program = copy_program(scratch.path);
    const std::string netmail = scratch.path.string() + "/netmail/";
    const std::string files = scratch.path.string() + "/files/";
    write_settings(program, netmail, files, "VELTMORA", false);
    const fs::path area = scratch.path / "netmail";
    // An earlier run's work: the subject already begins with the path.
    write_file_bytes(area / "4.MSG",
                     with_subject(read_file_bytes(area / "4.MSG"), files + "NODELIST.ZIP"));
    std::map<std::string, std::string> before;
    for (const fs::directory_entry& entry : fs::directory_iterator(area))
        before[entry.path().filename().string()] = read_file_bytes(entry.path());

    RunResult run = run_program(program, {}, "", scratch.path);

    EXPECT_EQ(255, run.status);
    EXPECT_EQ("\n" + std::string(12, '.') + "\n", run.err.substr(run.err.size() - 14));
    for (const char* name : {"1.MSG", "2.MSG", "7.msg"})
        EXPECT_NE(std::string::npos, run.out.find("\nForwarding " + netmail + name)) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("File(s): " + files + "A.ZIP " + files + "B.ZIP\n"));
    EXPECT_NE(std::string::npos, run.out.find("\n" + netmail + "10.MSG: the attached name"));
    EXPECT_NE(std::string::npos, run.out.find("\n" + netmail + "11.MSG: the re-attached subject"));
    int reattached_names = 0;
    for (const auto& [name, bytes] : before) {
        bool forwarded = name == "1.MSG" || name == "2.MSG" || name == "7.msg";
        std::string after = read_file_bytes(area / name);
        EXPECT_EQ(forwarded, after != bytes) << name;
        std::istringstream subject(after.size() > 144 ? after.substr(72, 72).c_str() : "");
        for (std::string path; subject >> path;) {
            if (path.rfind(files, 0) != 0)
                continue;
            ++reattached_names;
            EXPECT_TRUE(fs::is_regular_file(path)) << name << ": " << path;
        }
    }
    EXPECT_EQ(6, reattached_names) << "1.MSG, 7.msg: two each; 2.MSG and 4.MSG: one each";
}
