// The message area under hostile surroundings, run by copies of the program:
// kill -9 at a message's write, symbolic links in the area, too little
// memory for the listing, a reader of standard output that goes away,
// ending signals during a long scan, file names that would drive the
// terminal, names in another letter case, an area that cannot be read, and
// the line of dots at the end of a run.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/gate.h"
#include "support/launch.h"
#include "support/message_bytes.h"
#include "support/program_node.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

class MessageSafety : public ProgramNode
{
};

// --- kill -9 ------------------------------------------------------------------

TEST_F(MessageSafety, KillAtAMessagesWritesLeavesWhatTheNextRunFinishes)
{
    struct Point {
        const char* name;
        const char* when;
    };
    const Point points[] = {
        {"after the message was read", "opened:3.MSG"},
        {"at the write of the subject", "pwrite:72:3.MSG"},
        {"at a write of the attribute word", "pwrite:186:3.MSG"},
    };
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        put_messages(5);
        Gate gate(scratch.path);
        Child child = launch(program, scratch.path, with_environment(gate.environment(point.when)));
        // A program that never writes there runs to its end instead.
        if (gate.reached(child))
            kill(child.pid, SIGKILL);
        gate.release();
        finish(child);
        for (int number = 1; number <= 5; ++number) {
            std::string bytes = read_file_bytes(message(number));
            EXPECT_TRUE(bytes == sample_message() || bytes == reattached_message())
                << number << ".MSG is half written";
        }

        RunResult next = run();
        EXPECT_EQ(255, next.status);
        EXPECT_EQ(5, reattached_count(5)) << next.out;
    }
}

// --- Changed by another program --------------------------------------------------

// Another program (a tosser takes no lock) changes message 3 between its read
// and its write: the change stays, the message is told, and the next run
// takes it up as it then is.
TEST_F(MessageSafety, MessageChangedAfterItsReadIsLeftForTheNextRun)
{
    const std::string sent = with_attribute(sample_message(), "\x38\x00"sv);
    const std::string redated = with_text(sample_message(), 144, 20, "23 Dec 24  09:00:00");
    const std::string longer = sample_message() + "more text\r";
    struct Case {
        const char* name;
        std::string now;        // what the other program leaves
        bool replaced;          // a new file renamed over the name, else changed in place
        std::string after_next; // what the next run leaves
    };
    const Case cases[] = {
        {"marked Sent", sent, false, sent},
        {"another date", redated, false,
         with_attribute(with_subject(redated, node_reattached_subject), "\x30\x01"sv)},
        {"emptied", "", false, ""},
        {"longer", longer, false,
         with_attribute(with_subject(longer, node_reattached_subject), "\x30\x01"sv)},
        {"replaced by a new file", sent, true, sent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_messages(5);
        Gate gate(scratch.path);
        Child child =
            launch(program, scratch.path, with_environment(gate.environment("pread:72:3.MSG")));
        ASSERT_TRUE(gate.reached(child));
        if (c.replaced) {
            write_file_bytes(scratch.path / "new.MSG", c.now);
            fs::rename(scratch.path / "new.MSG", message(3));
        } else {
            int fd = open(message(3).c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_LE(0, fd);
            ASSERT_EQ(0, ftruncate(fd, 0));
            ASSERT_EQ(ssize_t(c.now.size()), write(fd, c.now.data(), c.now.size()));
            close(fd);
        }
        gate.release();
        RunResult result = finish(child);

        EXPECT_EQ(255, result.status);
        EXPECT_EQ(c.now, read_file_bytes(message(3)));
        EXPECT_EQ(1u, count_of(result.out, "\n" + message(3).string() +
                                               ": changed by another program since it was read; "
                                               "left as it is for the next run\n"))
            << result.out;
        EXPECT_EQ(4u, count_of(result.out, "Forwarding files"));
        EXPECT_EQ(std::string::npos, result.out.find("Forwarding " + message(3).string()));

        RunResult next = run();
        EXPECT_EQ(c.after_next, read_file_bytes(message(3)));
        EXPECT_EQ(c.after_next == c.now ? 0u : 1u, count_of(next.out, "Forwarding files"))
            << next.out;
    }
}

// --- Symbolic links -------------------------------------------------------------

TEST_F(MessageSafety, LinkInTheAreaIsNeverWrittenThrough)
{
    struct Case {
        const char* name;
        bool swapped_during_scan; // else a link before the run starts
    };
    for (Case c :
         {Case{"a link to a message outside", false}, Case{"a message swapped for a link", true}}) {
        SCOPED_TRACE(c.name);
        put_messages(3);
        fs::path outside = scratch.path / "outside.MSG";
        write_file_bytes(outside, sample_message());
        RunResult result;
        if (c.swapped_during_scan) {
            Gate gate(scratch.path);
            Child child =
                launch(program, scratch.path, with_environment(gate.environment("open:2.MSG")));
            ASSERT_TRUE(gate.reached(child));
            fs::remove(message(2));
            fs::create_symlink(outside, message(2));
            gate.release();
            result = finish(child);
        } else {
            fs::remove(message(2));
            fs::create_symlink(outside, message(2));
            result = run();
        }
        EXPECT_EQ(255, result.status);
        EXPECT_EQ(sample_message(), read_file_bytes(outside));
        EXPECT_TRUE(fs::is_symlink(message(2)));
        EXPECT_EQ(1u, count_of(result.out,
                               "\n" + message(2).string() + ": a symbolic link; left as it is\n"))
            << result.out;
        EXPECT_EQ(reattached_message(), read_file_bytes(message(1)));
        EXPECT_EQ(reattached_message(), read_file_bytes(message(3)));
        EXPECT_EQ(2u, count_of(result.out, "Forwarding files"));
        fs::remove(message(2));
    }
}

// A link is read through, never written, and named only when the message it
// leads to would be re-attached; every other link passes without a word, run
// after run.
TEST_F(MessageSafety, LinkIsToldOnlyWhenItsMessageWouldBeReattached)
{
    struct Case {
        const char* name;
        std::string target;
        bool read_only;
        bool told;
    };
    const Case cases[] = {
        {"a candidate", sample_message(), false, true},
        {"received", with_attribute(sample_message(), "\x34\x00"sv), false, false},
        {"already re-attached", reattached_message(), false, false},
        {"refused by the rules", with_bytes(sample_message(), 172, "\xFB\x00"sv), false, false},
        {"too short", "short", false, false},
        {"marked read-only", sample_message(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path outside = scratch.path / "outside.MSG";
        fs::remove(outside);
        write_file_bytes(outside, c.target);
        if (c.read_only)
            fs::permissions(outside, fs::perms::owner_read);
        fs::remove(message(1));
        fs::create_symlink(outside, message(1));
        for (int round = 1; round <= 2; ++round) {
            RunResult result = run();
            EXPECT_EQ(255, result.status);
            EXPECT_EQ(c.told ? 1u : 0u,
                      count_of(result.out,
                               "\n" + message(1).string() + ": a symbolic link; left as it is\n"))
                << result.out;
            EXPECT_EQ(std::string::npos, result.out.find("Forwarding")) << result.out;
            EXPECT_EQ(c.target, read_file_bytes(outside));
        }
        fs::remove(message(1));
    }
}

// Run by another account, which may read the area but write none of its
// files: a candidate is named with the reason, a message marked read-only
// (no write bit for anyone) and one that is no candidate pass without a word.
TEST_F(MessageSafety, CandidateThatCannotBeOpenedForWritingIsToldWhy)
{
    if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run as another account";
    run(); // compiles the parameter file
    fs::permissions(scratch.path, fs::perms(0755));
    fs::permissions(area, fs::perms(0755));
    struct Case {
        const char* name;
        std::string bytes;
        fs::perms mode;
        std::string told; // the reason after the path, or empty
    };
    const Case cases[] = {
        {"a candidate", sample_message(), fs::perms(0644),
         "cannot be opened for writing: Permission denied; left as it is"},
        {"received", with_attribute(sample_message(), "\x34\x00"sv), fs::perms(0644), ""},
        {"marked read-only", sample_message(), fs::perms(0444), ""},
        {"short and marked read-only", "short", fs::perms(0444), ""},
        {"unreadable", sample_message(), fs::perms(0600),
         "cannot be opened: Permission denied; left as it is"},
    };
    int number = 0;
    for (const Case& c : cases) {
        write_file_bytes(message(++number), c.bytes);
        fs::permissions(message(number), c.mode);
    }
    Launch how;
    how.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()};
    RunResult result = finish(launch("/usr/bin/setpriv", scratch.path, how));

    EXPECT_EQ(255, result.status) << result.err;
    number = 0;
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        EXPECT_EQ(c.bytes, read_file_bytes(message(number)));
        if (!c.told.empty())
            expected += "\n" + message(number).string() + ": " + c.told + "\n";
    }
    EXPECT_EQ(expected, result.out.substr(result.out.find("\n\n" + area.string()) + 1))
        << result.out;
}

// --- Too little memory ------------------------------------------------------------

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTMORA_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VELTMORA_TEST_UNDER_ASAN)
constexpr bool address_space_limits_work = false; // the sanitizer reserves terabytes
#else
constexpr bool address_space_limits_work = true;
#endif

Launch with_address_space(rlim_t bytes)
{
    Launch how;
    how.limits.push_back({RLIMIT_AS, bytes});
    return how;
}

TEST_F(MessageSafety, AreaTooLargeToListIsToldAndChangesNothing)
{
    if (!address_space_limits_work)
        GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
    put_messages(3);
    run(); // the parameter file, so that the runs below only read it

    // The least address space (in steps of 256 KiB) in which a run over
    // three messages does all its work; the listing of 150,000 names needs
    // megabytes more than that.
    constexpr rlim_t step = 256 * 1024;
    rlim_t low = 4, high = 4096; // in steps
    while (low < high) {
        rlim_t middle = (low + high) / 2;
        put_messages(3);
        RunResult probe = run(with_address_space(middle * step));
        bool worked = probe.status == 255 && reattached_count(3) == 3 &&
                      probe.err.find("memory") == std::string::npos;
        if (worked)
            high = middle;
        else
            low = middle + 1;
    }
    ASSERT_LT(low, rlim_t(4096)) << "no limit lets the run work";
    rlim_t limit = (low + 4) * step;

    put_messages(3);
    for (int number = 4; number <= 150000; ++number)
        close(open(message(number).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    RunResult result = run(with_address_space(limit));
    EXPECT_EQ(255, result.status);
    EXPECT_EQ(1u, count_of(result.err, "veltmora: out of memory while scanning the message area\n"))
        << result.err;
    EXPECT_EQ(std::string::npos, result.out.find("Forwarding")) << result.out;
    for (int number = 1; number <= 3; ++number)
        EXPECT_EQ(sample_message(), read_file_bytes(message(number)));
}

// --- A reader that goes away ------------------------------------------------------------

TEST_F(MessageSafety, ReaderOfStandardOutputThatGoesAwayDoesNotEndTheRun)
{
    put_messages(3);
    int pipe_ends[2];
    ASSERT_EQ(0, pipe2(pipe_ends, O_CLOEXEC));
    Gate gate(scratch.path);
    Launch how = with_environment(gate.environment("open:1.MSG"));
    how.output = pipe_ends[1];
    Child child = launch(program, scratch.path, how);
    close(pipe_ends[1]);
    ASSERT_TRUE(gate.reached(child));
    char byte; // as `| head -c 1` does: one byte, then gone
    EXPECT_EQ(1, read(pipe_ends[0], &byte, 1));
    close(pipe_ends[0]);
    gate.release();
    RunResult result = finish(child);

    EXPECT_EQ(255, result.status);
    EXPECT_EQ(3, reattached_count(3));
    EXPECT_EQ(1u, count_of(result.err, "veltmora: standard output: Broken pipe\n")) << result.err;
}

// --- Ending signals during a scan ---------------------------------------------------------

TEST_F(MessageSafety, EndingSignalLeavesAReportForEveryMessageChanged)
{
    constexpr int count = 3000;
    struct SignalCase {
        const char* name;
        int signal_number;
    };
    const SignalCase cases[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(area); // new files: rewriting thousands costs far more here
        fs::create_directory(area);
        put_messages(count);
        Gate gate(scratch.path);
        // The log is a file, which nothing has to read while the run is held.
        fs::path log = scratch.path / "log";
        int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Launch how = with_environment(gate.environment("open:1500.MSG"));
        how.output = log_fd;
        Child child = launch(program, scratch.path, how);
        close(log_fd);
        ASSERT_TRUE(gate.reached(child));
        kill(child.pid, c.signal_number);
        gate.release();
        RunResult result = finish(child);

        EXPECT_EQ(128 + c.signal_number, result.status);
        int reattached = reattached_count(count);
        EXPECT_GE(reattached, 1499);
        EXPECT_LT(reattached, count);
        EXPECT_EQ(std::size_t(reattached), count_of(read_file_bytes(log), "Forwarding files"));
    }
}

// --- What is shown of found names and header texts ----------------------------------------

TEST_F(MessageSafety, NamesAndTextsCannotDriveTheTerminal)
{
    const std::string escape_name = "1\x1b[2J.MSG";
    const std::string title_name = "2\x1b]0;x\x07.MSG";
    write_file_bytes(area / escape_name, with_text(sample_message(), 0, 36,
                                                   "Ann\xC2\x9B"
                                                   "31m \x9A\xC3\xA9"));
    write_file_bytes(area / title_name, "short");
    RunResult result = run();

    EXPECT_EQ(255, result.status);
    EXPECT_EQ(std::string::npos, result.out.find('\x1b')) << result.out;
    EXPECT_EQ(std::string::npos, result.out.find("\xC2\x9B"));
    EXPECT_NE(std::string::npos,
              result.out.find("\nForwarding " + area.string() +
                              "/1^[[2J.MSG, from AnnM-^[31m \x9A\xC3\xA9 (250/7)\n"))
        << result.out;
    EXPECT_NE(std::string::npos,
              result.out.find("\n" + area.string() + "/2^[]0;x^G.MSG: too short to be a message"));
}

// --- Names as the file area holds them ------------------------------------------------------

TEST_F(MessageSafety, ReattachedNamesTakeTheFileAreasLetterCase)
{
    write_settings(program, area.string() + "/", "FILES\\", "VELTMORA", false);
    fs::create_directories(scratch.path / "files" / "SUB");
    for (const char* name : {"MIXED.ZIP", "exact.zip", "DUP.ZIP", "Dup.zip", "SUB/Inner.TXT"})
        write_file_bytes(scratch.path / "files" / name, "file");
    fs::create_directory(scratch.path / "files" / "ADIR");

    struct Case {
        const char* subject;
        const char* reattached;
        const char* missing; // the line after the report, or empty
    };
    const Case cases[] = {
        {"mixed.zip", "FILES\\MIXED.ZIP", ""},
        {"exact.zip, Mixed.Zip", "FILES\\exact.zip FILES\\MIXED.ZIP", ""},
        {"dup.zip", "FILES\\DUP.ZIP", ""}, // several: the first in byte order
        {"sub\\inner.txt", "FILES\\SUB\\Inner.TXT", ""},
        {"gone.zip MIXED.ZIP", "FILES\\gone.zip FILES\\MIXED.ZIP",
         "Not in the file area: FILES\\gone.zip\n"},
        {"adir a\\b.zip", "FILES\\adir FILES\\a\\b.zip",
         "Not in the file area: FILES\\adir FILES\\a\\b.zip\n"},
    };
    int number = 0;
    for (const Case& c : cases)
        write_file_bytes(message(++number), with_subject(sample_message(), c.subject));
    RunResult result = run();

    number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        ++number;
        EXPECT_EQ(with_attribute(with_subject(sample_message(), c.reattached), "\x30\x01"),
                  read_file_bytes(message(number)));
        std::size_t at = result.out.find("\nForwarding " + message(number).string() + ",");
        ASSERT_NE(std::string::npos, at) << result.out;
        std::size_t next = result.out.find("\nForwarding " + area.string(), at + 1);
        std::string report = result.out.substr(at, next == std::string::npos ? next : next - at);
        EXPECT_EQ("File(s): " + std::string(c.reattached) + "\n" + c.missing,
                  report.substr(report.find("File(s): ")));
    }
}

// --- Nothing silent ----------------------------------------------------------------------------

TEST_F(MessageSafety, AreaThatCannotBeReadIsNamedOnStandardError)
{
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {{"missing", "No such file or directory"},
                          {"a file", "Not a directory"},
                          {"without read permission", "Permission denied"}};
    run(); // compiles the parameter file
    fs::permissions(scratch.path, fs::perms(0755));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(area);
        fs::path tool = program;
        Launch how;
        if (std::string(c.name) == "a file") {
            write_file_bytes(area, sample_message());
        } else if (std::string(c.name) == "without read permission") {
            fs::create_directory(area);
            fs::permissions(area, fs::perms::owner_write | fs::perms::owner_exec);
            if (geteuid() == 0) {
                // Root reads any directory: the run is made by nobody instead.
                if (!fs::exists("/usr/bin/setpriv"))
                    GTEST_SKIP() << "needs setpriv to run as another user";
                tool = "/usr/bin/setpriv";
                how.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()};
            }
        }
        RunResult result = finish(launch(tool, scratch.path, how));
        EXPECT_EQ(cannot_work_status, result.status);
        EXPECT_EQ(1u, count_of(result.err, "veltmora: the message area " + area.string() +
                                               "/ cannot be read: " + c.reason + "\n"))
            << result.err;
        if (fs::is_directory(area))
            fs::permissions(area, fs::perms::owner_all);
    }
}

TEST(NothingSilent, SettingsTakenAsDefaultsWithoutATerminalAreTold)
{
    struct Case {
        const char* name;
        bool configured;
        std::size_t told;
        int status; // the default message area does not exist
    };
    const std::string told = "veltmora: no terminal could answer the setup screen, so this run "
                             "uses the default settings; set them with 'veltmora setup' on a "
                             "terminal, or with 'veltmora-settings set'\n";
    for (Case c :
         {Case{"first run", false, 1, cannot_work_status}, Case{"configured", true, 0, 255}}) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        fs::path program = copy_program(scratch.path);
        fs::create_directory(scratch.path / "msg");
        fs::create_directory(scratch.path / "IN");
        if (c.configured)
            write_settings(program, "msg/", node_file_area, "VELTMORA", false);
        write_file_bytes(scratch.path / "VELTMORA.RTE", node_routing_rules);
        RunResult result = run_program(program, {}, "", scratch.path);
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(c.told, count_of(result.err, told)) << result.err;
        if (!c.configured) {
            EXPECT_NE(std::string::npos,
                      result.err.find("veltmora: the message area C:\\Msg\\Net\\ cannot be read"));
        }
    }
}

// --- The line of dots at the end of a run --------------------------------------------------------

TEST_F(MessageSafety, LineOfDotsIsEndedAtTheEndOfARun)
{
    // The node's file area is empty: each report ends with that line.
    const std::string report_end = "File(s): " + node_reattached_subject +
                                   "\nNot in the file area: " + node_reattached_subject + "\n";
    struct Case {
        const char* name;
        bool shared;            // both streams into one pipe, as a log takes them
        bool last_is_candidate; // the last message found is re-attached and reported
        std::string stream_end; // how standard error (or the shared log) ends
    };
    const Case cases[] = {
        {"standard error alone", false, false, "\n..\n"},
        {"standard error alone, report last", false, true, "\n..\n"},
        {"shared log", true, false, report_end + ".\n"},
        {"shared log, report last", true, true, report_end},
    };
    const std::string received = with_attribute(sample_message(), "\x34\x00"sv);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file_bytes(message(1), c.last_is_candidate ? received : sample_message());
        write_file_bytes(message(2), c.last_is_candidate ? sample_message() : received);
        Launch how;
        how.streams_shared = c.shared;
        RunResult result = run(how);
        EXPECT_EQ(255, result.status);
        const std::string& stream = c.shared ? result.out : result.err;
        ASSERT_GE(stream.size(), c.stream_end.size());
        EXPECT_EQ(c.stream_end, stream.substr(stream.size() - c.stream_end.size())) << stream;
    }
}

} // namespace
