// The lines a processing run writes to the system log, caught without a log
// daemon: the program's log socket is a datagram socket of the test's, named
// by the variable that the tests set (never the host's /dev/log).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/directory_lock.h"
#include "platform/process.h"
#include "platform/system_log.h"
#include "support/log_namespace.h"
#include "support/message_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// The command line that runs command with its log socket at socket_path.
std::vector<std::string> with_log_socket(const fs::path& socket_path,
                                         const std::vector<std::string>& command)
{
    std::vector<std::string> args = {std::string(log_socket_variable) + "=" + socket_path.string()};
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

const fs::path env_program = "/usr/bin/env";

struct LoggedNode {
    ScratchDir dir;
    fs::path program = copy_program(dir.path);
    fs::path dev = dir.path / "dev";
    fs::path area = dir.path / "netmail";
    fs::path files = dir.path / "files";

    LoggedNode()
    {
        fs::create_directories(dev);
        fs::create_directories(area);
        fs::create_directories(files);
        write_settings(program, area.string() + "/", files.string() + "/",
                       (dir.path / "VELTMORA").string(), false);
    }
    // The program's run and the datagrams it sent; prefix goes before it on
    // the command line.
    RunResult run(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                  const std::string& input, std::vector<std::string>& datagrams)
    {
        fs::remove(dev / "log");
        LogSocket log(dev / "log");
        std::vector<std::string> command = prefix;
        command.push_back(program.string());
        command.insert(command.end(), args.begin(), args.end());
        RunResult r =
            run_program(env_program, with_log_socket(dev / "log", command), input, dir.path);
        log.stop();
        datagrams = log.datagrams;
        return r;
    }
};

struct LoggedLine {
    int priority; // facility mail (2) times 8, plus the severity
    std::string text;
};

// The routing files are named as the host has them: the node's directory
// as it is, the base name upper-cased.
std::string base_name_as_used(const LoggedNode& node)
{
    return (node.dir.path / "VELTMORA").string();
}

// "<PRI>Mmm dd hh:mm:ss veltmora[PID]: TEXT", as the C library sends it.
const std::regex datagram_form("<([0-9]+)>[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} "
                               "veltmora\\[([0-9]+)\\]: (.*)");

// The notice line that standard output shows for the message, without its line end.
std::string notice_for(const std::string& out, const std::string& message_path)
{
    std::size_t at = out.find("\n" + message_path + ": ");
    if (at == std::string::npos)
        return "(no notice for " + message_path + ")";
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// A compiled routing file with one line that cannot be deciphered, a
// re-attached message, one left alone with a notice, and a parameter file
// that cannot be written past the file-size limit: one line each, in the
// order the run meets them.
TEST(SystemLog, ProcessingRunLogsRoutingMessagesAndErrors)
{
    LoggedNode node;
    const std::string base = base_name_as_used(node);
    // Seven destinations make a parameter file longer than the limit below,
    // which still lets a message header be written in place.
    write_file_bytes(node.dir.path / "VELTMORA.RTE",
                     "MyNode 1:100/1\n"
                     "From 1:250/7 1:100/1 1:100/2 1:100/3 1:100/4 1:100/5 1:100/6 1:100/7\n"
                     "fromage 1:250/8, 1:250/9\n");
    write_file_bytes(node.files / "PKT1.ARC", "packet");
    const std::string message = sample_message();
    write_file_bytes(node.area / "12.MSG",
                     with_text(with_subject(message, "PKT1.ARC"), 0, 36, "\x1b[2JAnn Sender"));
    write_file_bytes(node.area / "13.MSG", with_subject(message, "..\\\x1b[2J.ZIP"));
    const std::string path_12 = (node.area / "12.MSG").string();
    const std::string path_13 = (node.area / "13.MSG").string();

    std::vector<std::string> datagrams;
    RunResult run = node.run({"/usr/bin/prlimit", "--fsize=200", "--"}, {}, "", datagrams);
    ASSERT_EQ(255, run.status) << run.out << run.err;

    // The draft that could not be written, as the run names it.
    std::size_t draft_at = run.out.find("Error writing ") + std::strlen("Error writing ");
    std::string draft = run.out.substr(draft_at, run.out.find(": ", draft_at) - draft_at);
    EXPECT_EQ(base + ".PRM.", draft.substr(0, base.size() + 5));
    const LoggedLine expected[] = {
        {22, "routing file " + base + ".RTE compiled into " + base +
                 ".PRM, 1 line could not be deciphered"},
        {19, draft + " could not be written: " + std::strerror(EFBIG) +
                 "; the incomplete file was removed"},
        {22, "re-attached " + path_12 + " from ^[[2JAnn Sender (250/7) to Bob Receiver (100/1): " +
                 node.files.string() + "/PKT1.ARC"},
        {20, notice_for(run.out, path_13)},
        {22, "scanned 2 messages: 1 re-attached, 0 refused by the routing rules, 1 left with a "
             "notice"},
    };
    ASSERT_EQ(std::size(expected), datagrams.size()) << run.out;
    std::string pid;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        SCOPED_TRACE(datagrams[i]);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(datagrams[i], parts, datagram_form));
        EXPECT_EQ(std::to_string(expected[i].priority), parts[1].str());
        if (pid.empty())
            pid = parts[2].str();
        EXPECT_EQ(pid, parts[2].str()); // one process, its id in every line
        EXPECT_EQ(expected[i].text, parts[3].str());
        for (unsigned char c : datagrams[i])
            EXPECT_GE(c, 32) << "a control byte in the log";
    }
    EXPECT_NE(std::string::npos, run.out.find("^[[2J.ZIP")) << "the notice names the file";
}

// A re-attached name that the file area does not hold: the re-attached
// line, then one line that names it, as the report does.
TEST(SystemLog, NameMissingFromTheFileAreaIsLogged)
{
    LoggedNode node;
    write_file_bytes(node.dir.path / "VELTMORA.RTE", "MyNode 1:100/1\nFrom 1:250/7 1:100/1\n");
    write_file_bytes(node.area / "12.MSG", with_subject(sample_message(), "GONE.ARC"));
    const std::string files = node.files.string() + "/";

    std::vector<std::string> datagrams;
    RunResult run = node.run({}, {}, "", datagrams);
    ASSERT_EQ(255, run.status) << run.err;
    ASSERT_NE(std::string::npos, run.out.find("Not in the file area: " + files + "GONE.ARC\n"))
        << run.out;
    ASSERT_EQ(4u, datagrams.size()) << run.out;
    EXPECT_NE(std::string::npos, datagrams[1].find("]: re-attached ")) << datagrams[1];
    EXPECT_NE(std::string::npos, datagrams[2].find("<20>")) << datagrams[2];
    EXPECT_NE(std::string::npos, datagrams[2].find("]: " + (node.area / "12.MSG").string() +
                                                   ": not in the file area: " + files + "GONE.ARC"))
        << datagrams[2];
}

// A file area that does not exist: no message is touched, and the one line
// that says so goes to standard error and to the log; the run ends with the
// status of a run that could not do its work.
TEST(SystemLog, FileAreaThatDoesNotExistIsLoggedAndEndsTheRun)
{
    LoggedNode node;
    write_file_bytes(node.dir.path / "VELTMORA.RTE", "MyNode 1:100/1\nFrom 1:250/7 1:100/1\n");
    const std::string files = (node.dir.path / "filez").string() + "/";
    write_settings(node.program, node.area.string() + "/", files, base_name_as_used(node), false);
    write_file_bytes(node.area / "12.MSG", sample_message());
    const std::string why = "the file area " + files +
                            " cannot be used: No such file or directory; no message is re-attached";

    std::vector<std::string> datagrams;
    RunResult run = node.run({}, {}, "", datagrams);
    EXPECT_EQ(3, run.status) << run.err;
    EXPECT_EQ(sample_message(), read_file_bytes(node.area / "12.MSG"));
    EXPECT_NE(std::string::npos, run.err.find("\nveltmora: " + why + "\n")) << run.err;
    EXPECT_EQ(std::string::npos, run.out.find("Forwarding")) << run.out;
    ASSERT_EQ(3u, datagrams.size()) << run.out;
    EXPECT_NE(std::string::npos, datagrams[1].find("<19>")) << datagrams[1];
    EXPECT_NE(std::string::npos, datagrams[1].find("]: " + why)) << datagrams[1];
}

// The routing step when the parameter file is read, and the end without
// routing rules.
TEST(SystemLog, RoutingOutcomeAndRefusal)
{
    LoggedNode node;
    const std::string base = base_name_as_used(node);
    std::vector<std::string> datagrams;

    RunResult refused = node.run({}, {}, "", datagrams);
    EXPECT_EQ(1, refused.status);
    ASSERT_EQ(1u, datagrams.size());
    EXPECT_NE(std::string::npos, datagrams[0].find("<19>"));
    EXPECT_NE(std::string::npos,
              datagrams[0].find("]: neither " + base + ".RTE nor " + base +
                                ".PRM can be found for routing; nothing is forwarded"));

    write_file_bytes(node.dir.path / "VELTMORA.PRM", "MyNode 01:00100/00001.*\n");
    RunResult read = node.run({}, {}, "", datagrams);
    EXPECT_EQ(255, read.status);
    ASSERT_EQ(2u, datagrams.size());
    EXPECT_NE(std::string::npos, datagrams[0].find("]: parameter file " + base +
                                                   ".PRM read, 0 lines could not be deciphered"));
    EXPECT_NE(std::string::npos, datagrams[1].find("]: scanned 0 messages: 0 re-attached, 0 "
                                                   "refused by the routing rules, 0 left with a "
                                                   "notice"))
        << datagrams[1];
}

// Each candidate that the routing rules refuse gets a line that says which
// side refused, and the run ends with its counts; standard output is the
// same as without a log daemon.
TEST(SystemLog, RefusalsByTheRulesAndTheRunsCountsAreLogged)
{
    LoggedNode node;
    write_file_bytes(node.dir.path / "VELTMORA.RTE", "MyNode 1:100/1\nFrom 1:250/7 1:100/1\n");
    const std::string message = sample_message();
    write_file_bytes(node.area / "1.MSG", with_bytes(message, 172, "\xFB\x00"sv)); // from 251/7
    write_file_bytes(node.area / "2.MSG", with_bytes(message, 166, "\x02\x00"sv)); // to 100/2
    write_file_bytes(node.area / "3.MSG", with_subject(message, "PKT1.ARC"));
    write_file_bytes(node.area / "4.MSG", with_attribute(message, "\x34\x00"sv)); // Recd
    write_file_bytes(node.area / "5.MSG", "short");
    write_file_bytes(node.area / "NOTE.MSG", message);
    const std::string area = node.area.string() + "/";

    std::vector<std::string> datagrams;
    RunResult run = node.run({}, {}, "", datagrams);
    ASSERT_EQ(255, run.status) << run.err;
    const std::string expected[] = {
        "refused by the routing rules: " + area +
            "1.MSG from 01:00251/00007.* to 01:00100/00001.*: the origin is not in the rules",
        "refused by the routing rules: " + area +
            "2.MSG from 01:00250/00007.* to 01:00100/00002.*: the destination is not allowed "
            "for that origin",
        "scanned 5 messages: 1 re-attached, 2 refused by the routing rules, 1 left with a notice",
    };
    for (const std::string& line : expected)
        EXPECT_EQ(1, std::count_if(datagrams.begin(), datagrams.end(),
                                   [&line](const std::string& datagram) {
                                       return datagram.ends_with("]: " + line);
                                   }))
            << line;
    EXPECT_EQ(std::string::npos, run.out.find("refused")) << run.out;
    EXPECT_EQ(1u, count_of(run.out, "\nForwarding files to")) << run.out;
}

// Only processing runs write to the log.
TEST(SystemLog, OtherCommandsLogNothing)
{
    LoggedNode node;
    for (const char* command : {"help", "setup", "?"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> datagrams;
        RunResult r = node.run({}, {command}, "", datagrams);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_TRUE(datagrams.empty()) << datagrams.front();
    }
}

// A wait for the node's lock is bounded, and the lock's holder is named by
// its process id, on standard error and in the log, when the wait starts and
// when it runs out; the run then does nothing and ends with its own status.
TEST(SystemLog, LockWaitThatRunsOutNamesTheHolder)
{
    LoggedNode node;
    write_file_bytes(node.dir.path / "VELTMORA.RTE", "MyNode 1:100/1\nFrom 1:250/7 1:100/1\n");
    write_file_bytes(node.area / "12.MSG", sample_message());
    int lock = open((node.area / node_lock_file_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(0, flock(lock, LOCK_EX | LOCK_NB));
    // The holder is this test's process, which names itself as a run does.
    const std::string holder = std::to_string(getpid());
    const std::string pid_line = holder + "\n";
    ASSERT_EQ(ssize_t(pid_line.size()), write(lock, pid_line.data(), pid_line.size()));

    std::vector<std::string> datagrams;
    RunResult run = node.run({"VELTMORA_LOCK_WAIT=1"}, {}, "", datagrams);
    close(lock);
    EXPECT_EQ(cannot_work_status, run.status) << run.err;
    const std::string area = node.area.string();
    const std::string waits = "process " + holder + " holds the lock of " + area +
                              "; waiting up to 1 second for it to end";
    const std::string gives_up = area + " is still locked by process " + holder +
                                 " after 1 second; this run ends without doing its work";
    EXPECT_EQ(1u, count_of(run.err, "veltmora: " + waits + "\n")) << run.err;
    EXPECT_EQ(1u, count_of(run.err, "veltmora: " + gives_up + "\n")) << run.err;
    ASSERT_EQ(2u, datagrams.size());
    EXPECT_NE(std::string::npos, datagrams[0].find("<20>")) << datagrams[0];
    EXPECT_NE(std::string::npos, datagrams[0].find("]: " + waits)) << datagrams[0];
    EXPECT_NE(std::string::npos, datagrams[1].find("<19>")) << datagrams[1];
    EXPECT_NE(std::string::npos, datagrams[1].find("]: " + gives_up)) << datagrams[1];
    EXPECT_EQ(sample_message(), read_file_bytes(node.area / "12.MSG"));
    EXPECT_FALSE(fs::exists(node.dir.path / "VELTMORA.PRM")) << "no routing step either";
}

// A holder that writes no process id into the lock file (another program)
// is not named by the id that an earlier run left there.
TEST(SystemLog, LockHeldByAProcessThatNamesNoneIsNotGivenAStaleId)
{
    LoggedNode node;
    write_file_bytes(node.dir.path / "VELTMORA.RTE", "MyNode 1:100/1\n");
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(ended, waitpid(ended, nullptr, 0));
    write_file_bytes(node.area / node_lock_file_name, std::to_string(ended) + "\n");
    int lock = open((node.area / node_lock_file_name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(0, flock(lock, LOCK_EX | LOCK_NB));

    std::vector<std::string> datagrams;
    RunResult run = node.run({"VELTMORA_LOCK_WAIT=0"}, {}, "", datagrams);
    close(lock);
    EXPECT_EQ(cannot_work_status, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("veltmora: another run holds the lock of "))
        << run.err;
    EXPECT_EQ(std::string::npos, run.err.find(std::to_string(ended))) << run.err;
}

} // namespace
