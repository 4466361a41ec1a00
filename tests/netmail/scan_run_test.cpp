// Processing runs of a copy of the program over a scratch node: the exit
// status, the dots and reports, and a second run that changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "netmail/message_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// Runs a copy of the program twice over a scratch directory holding a routing file, settings and
// three messages. The first run must re-attach the one message that qualifies and leave the other
// two byte for byte; the second starts from that result and must report and change nothing.
const std::string routing_file = "MyNode 1:100/1\n"
                                 "From 1:250/7   1:100/1\n";

TEST(ScanRun, ProcessingRunReattachesThenChangesNothing)
{
    ScratchDir scratch;
    const fs::path area = scratch.path / "netmail";
    fs::create_directory(area);
    write_file_bytes(scratch.path / "VELTMORA.RTE", routing_file);
    const fs::path program = copy_program(scratch.path);
    // The settings name the area in DOS form: other letter case, "\" separators.
    write_settings(program, scratch.path.string() + "/NETMAIL\\", "C:\\File\\Net\\",
                   (scratch.path / "VELTMORA").string(), true);
    const std::string candidate = sample_message();
    const std::string received = with_attribute(candidate, "\x34\x00"sv);
    write_file_bytes(area / "12.MSG", candidate);
    write_file_bytes(area / "3.MSG", received);
    // The bytes are those of the message that is re-attached, so only the file's name can keep
    // this one unchanged.
    write_file_bytes(area / "README.MSG", candidate);

    RunResult first = run_program(program, {}, "", scratch.path);
    // An exit status keeps eight bits, so -1 arrives as 255.
    EXPECT_EQ(255, first.status);
    const std::string shown = scratch.path.string() + "/NETMAIL\\12.MSG";
    EXPECT_NE(std::string::npos,
              first.out.find("\nForwarding " + shown +
                             ", from Ann Sender (250/7)\n"
                             "Message entered on 22 Dec 24  14:20:00, will kill after sending\n"
                             "Forwarding files to Bob Receiver (100/1)\n"
                             "File(s): C:\\File\\Net\\PKT1.ARC C:\\File\\Net\\PKT2.ARC\n"))
        << first.out;
    // There is one dot for each .MSG file, README.MSG included. Only the last four characters are
    // compared, so earlier error output does not matter.
    EXPECT_EQ("\n...", first.err.substr(first.err.size() - 4));
    const std::string reattached = with_attribute(
        with_subject(candidate, "C:\\File\\Net\\PKT1.ARC C:\\File\\Net\\PKT2.ARC"), "\xB0\x01"sv);
    EXPECT_EQ(reattached, read_file_bytes(area / "12.MSG"));
    EXPECT_EQ(received, read_file_bytes(area / "3.MSG"));
    EXPECT_EQ(candidate, read_file_bytes(area / "README.MSG"));

    RunResult second = run_program(program, {}, "", scratch.path);
    EXPECT_EQ(255, second.status);
    // The attribute word 0x01B0 still passes the candidate test, with 0x0030 set and 0x000C clear;
    // the file area's path already in the subject is what keeps a second prefix from being added.
    EXPECT_EQ(std::string::npos, second.out.find("Forwarding")) << second.out;
    EXPECT_EQ("\n...", second.err.substr(second.err.size() - 4));
    EXPECT_EQ(reattached, read_file_bytes(area / "12.MSG"));
}

} // namespace
