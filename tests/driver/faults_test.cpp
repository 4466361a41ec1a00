// Faults around a run of the built program: writes that fail, a message area
// that changes or cannot be read while it is scanned, more messages than
// open files, signals during a pause, the setup screen and a scan, and two
// processing runs at once. Each asks the same: nothing damaged, nothing
// partial left that a later run would trust.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/gate.h"
#include "support/launch.h"
#include "support/message_bytes.h"
#include "support/program_node.h"
#include "support/program_run.h"
#include "support/pty_terminal.h"

namespace fs = std::filesystem;

namespace
{

// --- The node -----------------------------------------------------------------

class Faults : public ProgramNode
{
};

// --- Writes that fail -----------------------------------------------------------

TEST_F(Faults, ParameterFileThatCannotBeWrittenIsRemovedAndRebuiltByTheNextRun)
{
    // An entry such as the one looked for below takes 19 bytes, so 400 nodes come to about 7600
    // bytes compiled, well past the 4096 the first run may write.
    std::string rules = "mynode 1:100/100\nfrom 1:250/7 1:100/1\n";
    for (int node = 1; node <= 400; ++node)
        rules += "1:300/" + std::to_string(node) + "\n";
    write_file_bytes(scratch.path / "VELTMORA.RTE", rules);
    put_messages(1);

    // The limit holds for every file the process writes, so the compiled file can be begun but not
    // finished.
    RunResult limited = run(with_limit(RLIMIT_FSIZE, 4096));
    EXPECT_EQ(255, limited.status);
    EXPECT_NE(std::string::npos, limited.out.find("VELTMORA.PRM")) << limited.out;
    // A file cut off at 4096 bytes would hold only the first of the nodes, and a later run could
    // route by it as if it were whole; hence it must be gone, not merely short.
    EXPECT_FALSE(fs::exists(scratch.path / "VELTMORA.PRM"));

    // No limit now. The text looked for shows that the routing file is compiled again, and the
    // entry for node 400, the last of the rules, shows that the result was written to its end.
    RunResult next = run();
    EXPECT_NE(std::string::npos, next.out.find("Processing configuration file")) << next.out;
    std::string parameters = read_file_bytes(scratch.path / "VELTMORA.PRM");
    EXPECT_NE(std::string::npos, parameters.find("01:00300/00400.* \r\n"));
    EXPECT_EQ(reattached_message(), read_file_bytes(message(1)));
}

TEST_F(Faults, MessageWriteThatFailsLeavesItForTheNextRun)
{
    put_messages(1);
    // A write that starts at offset 72 can place at most 78 bytes before it meets the limit of
    // 150. The comparison of the whole file below therefore also catches a part of the new subject
    // left in the message.
    RunResult limited = run(with_limit(RLIMIT_FSIZE, 150));
    EXPECT_EQ(255, limited.status);
    // Reported before the write was tried, then told as not written.
    std::size_t reported = limited.out.find("Forwarding files");
    std::size_t told = limited.out.find("1.MSG: cannot write the message");
    // This has to stop the test: npos is the largest value of its type, so with the text missing
    // the comparison below would hold for any position. A missing "Forwarding files" needs no such
    // check, as npos is less than nothing.
    ASSERT_NE(std::string::npos, told) << limited.out;
    EXPECT_LT(reported, told) << limited.out;
    EXPECT_EQ(sample_message(), read_file_bytes(message(1)));

    RunResult next = run();
    // The message was reported once by the failed run already; it must be taken up again here, and
    // just once.
    EXPECT_EQ(1u, count_of(next.out, "Forwarding files"));
    EXPECT_EQ(reattached_message(), read_file_bytes(message(1)));
}

TEST(FaultsFirstRun, CopyThatCannotBeWrittenLeavesTheExecutableAndNoTemporaryFile)
{
    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
    std::string built = read_file_bytes(program);
    // Half the size of the program as built, so that a full copy cannot fit however large the
    // build is.
    Launch usage = with_limit(RLIMIT_FSIZE, rlim_t(built.size() / 2), {"?"});

    // The second pass starts from what the first left behind. As nothing could be saved, it must
    // behave as a first run again, with both pauses.
    for (int run = 0; run < 2; ++run) {
        RunResult result = run_with(program, scratch.path, usage);
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(2u, count_of(result.err, "Press RETURN")) << "a first run each time";
        EXPECT_EQ(built, read_file_bytes(program));
        // The one entry is the program itself; a temporary copy left over would make it two.
        EXPECT_EQ(1, std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()));
    }
    // The same call without a limit shows that the run does try to write: the executable grows by
    // its 220-byte settings record. Without this, the passes above would also succeed for a
    // program that never wrote anything.
    RunResult unlimited =
        run_with(program, scratch.path, with_limit(RLIMIT_FSIZE, RLIM_INFINITY, {"?"}));
    EXPECT_EQ(built.size() + 220, fs::file_size(program));
}

// --- The message area -------------------------------------------------------------

TEST_F(Faults, MessagesRemovedTruncatedOrCreatedDuringTheScan)
{
    put_messages(6);
    // Shorter than the 190 bytes a stored message needs at least, so it cannot be processed and
    // has to stay as it is.
    std::string truncated = sample_message().substr(0, 100);
    Gate gate(scratch.path);
    Child child = launch(program, scratch.path, with_environment(gate.environment("open:3.MSG")));
    // The changes below must wait until the run is held at message 3, or they could be made before
    // the scan has begun.
    ASSERT_TRUE(gate.reached(child));
    fs::remove(message(4));
    write_file_bytes(message(5), truncated);
    write_file_bytes(message(7), sample_message());
    gate.release();
    EXPECT_EQ(255, finish(child).status);

    // Message 6 comes after the removed and the truncated one, so it shows that the scan goes on
    // past both.
    for (int number : {1, 2, 3, 6})
        EXPECT_EQ(reattached_message(), read_file_bytes(message(number))) << number;
    EXPECT_FALSE(fs::exists(message(4)));
    EXPECT_EQ(truncated, read_file_bytes(message(5)));
    // Whether a directory being read shows an entry added meanwhile is left open by the system, so
    // both outcomes are right; a mixture of the two is not.
    std::string created = read_file_bytes(message(7));
    EXPECT_TRUE(created == sample_message() || created == reattached_message());
}

TEST_F(Faults, MessageAreaThatIsAFileOrCannotBeReadIsPassedOver)
{
    put_messages(2);
    run(); // compiles the parameter file while the area is still readable
    // The run above has re-attached the messages, so they are put back as samples for the
    // comparisons below.
    put_messages(2);

    struct Case {
        const char* name;
        bool as_file;
    };
    // The case with a file comes first and moves the real directory back at its end, since the
    // second case takes the permissions from that directory.
    for (Case c : {Case{"a file", true}, Case{"unreadable", false}}) {
        SCOPED_TRACE(c.name);
        Launch how;
        if (c.as_file) {
            fs::rename(area, scratch.path / "area");
            write_file_bytes(area, sample_message());
        } else {
            fs::permissions(area, fs::perms::none);
            if (geteuid() == 0) {
                // Root reads any directory: the run is made by nobody instead.
                if (!fs::exists("/usr/bin/setpriv"))
                    GTEST_SKIP() << "needs setpriv to run as another user";
                // The other user must be able to pass through the scratch directory to reach the
                // program, so that only the message area is closed to it.
                fs::permissions(scratch.path, fs::perms(0755));
                how.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()};
            }
        }
        // Arguments are set only for the run as another user, where setpriv is the program started
        // and the tested one is its last argument.
        RunResult result =
            how.args.empty() ? run(how) : run_with("/usr/bin/setpriv", scratch.path, how);
        EXPECT_EQ(cannot_work_status, result.status) << result.err;
        EXPECT_EQ(std::string::npos, result.out.find("Forwarding"));
        // Only the text after the last line break is searched. Without any line break, npos + 1
        // wraps round to 0 and the whole output is searched.
        EXPECT_EQ(std::string::npos, result.err.find('.', result.err.rfind('\n') + 1));
        if (c.as_file) {
            EXPECT_EQ(sample_message(), read_file_bytes(area));
            fs::remove(area);
            fs::rename(scratch.path / "area", area);
        }
    }
    // The area must be readable again before the message in it can be compared.
    fs::permissions(area, fs::perms::owner_all);
    EXPECT_EQ(sample_message(), read_file_bytes(message(1)));
}

TEST_F(Faults, MoreMessagesThanTheProcessMayKeepOpen)
{
    put_messages(200);
    // Sixteen descriptors, three of them the standard streams, leave room for 13 at most. A run
    // that kept each message open would fail long before the 200th.
    RunResult result = run(with_limit(RLIMIT_NOFILE, 16));
    EXPECT_EQ(255, result.status) << result.err;
    EXPECT_EQ(200u, count_of(result.out, "Forwarding files"));
    for (int number = 1; number <= 200; ++number)
        EXPECT_EQ(reattached_message(), read_file_bytes(message(number))) << number;
}

// --- Signals during a scan ------------------------------------------------------------

struct SignalCase {
    const char* name;
    // Also gives the exit status expected of a run the signal ends: 128 plus the number, so 130
    // for SIGINT, which is 2.
    int signal_number;
};
const SignalCase signal_cases[] = {
    {"Ctrl+C", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGPIPE", SIGPIPE}};

// The message is either as it was or wholly re-attached.
void expect_whole(const fs::path& path)
{
    std::string bytes = read_file_bytes(path);
    EXPECT_TRUE(bytes == sample_message() || bytes == reattached_message())
        << path << " is half written";
}

TEST_F(Faults, SignalDuringTheScanLeavesEveryMessageWhole)
{
    struct Point {
        const char* name;
        // The call to hold at, then the offset where one is given, then the file name:
        // "pwrite:72:3.MSG" is the write at offset 72 of message 3.
        const char* when;
    };
    const Point points[] = {
        {"before a message is opened", "open:3.MSG"},
        {"at the write of the subject and the attribute word", "pwrite:72:3.MSG"},
    };
    for (const Point& point : points) {
        for (const SignalCase& s : signal_cases) {
            SCOPED_TRACE(std::string(s.name) + " " + point.name);
            // Fresh samples for every pass, as the one before has re-attached some or all of them.
            put_messages(5);
            Gate gate(scratch.path);
            Child child =
                launch(program, scratch.path, with_environment(gate.environment(point.when)));
            ASSERT_TRUE(gate.reached(child));
            // Sent while the run is held, so that the signal arrives at the chosen point and not
            // at some later one.
            kill(child.pid, s.signal_number);
            gate.release(); // a signal held back until the message is whole lets it on
            int status = finish(child).status;
            EXPECT_TRUE(status == 128 + s.signal_number || status == 255) << status;
            for (int number = 1; number <= 5; ++number)
                expect_whole(message(number));
            // Both points lie at message 3, so message 1 was finished before the signal and may
            // not fall back to its old form.
            EXPECT_EQ(reattached_message(), read_file_bytes(message(1)));
        }
    }
}

TEST_F(Faults, SignalWhileTheParameterFileIsWrittenLeavesNothingALaterRunTrusts)
{
    for (const SignalCase& s : signal_cases) {
        SCOPED_TRACE(s.name);
        // With a compiled file present the run would have no reason to write one, and the gate
        // would not be reached.
        fs::remove(scratch.path / "VELTMORA.PRM");
        put_messages(1);
        Gate gate(scratch.path);
        Child child = launch(program, scratch.path,
                             with_environment(gate.environment("opened:VELTMORA.PRM.*")));
        ASSERT_TRUE(gate.reached(child));
        kill(child.pid, s.signal_number);
        gate.release();
        // The status is left unchecked; what counts is what the next run makes of the files left
        // behind.
        finish(child);

        // Whatever is left, the next run forwards by the whole routing file.
        RunResult next = run();
        EXPECT_EQ(255, next.status);
        EXPECT_EQ(reattached_message(), read_file_bytes(message(1))) << next.out;
        EXPECT_EQ(std::vector<std::string>{}, strays({"VELTMORA.BAK"}));
    }
}

// --- Two runs at once -------------------------------------------------------------------

TEST_F(Faults, TwoRunsAtOnceReattachEveryMessageOnceAndWhole)
{
    struct Point {
        const char* name;
        const char* when;
        // Whether the reports of both runs together must come to one for each message.
        bool each_reported_once;
    };
    const Point points[] = {
        {"first run held before a message", "open:3.MSG", true},
        // Both have read the message as it was: both write the same bytes.
        {"first run held after reading a message", "pwrite:72:3.MSG", false},
    };
    run(); // compiles the parameter file, which both runs then read
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        put_messages(6);
        Gate gate(scratch.path);
        Child first = launch(program, scratch.path, with_environment(gate.environment(point.when)));
        ASSERT_TRUE(gate.reached(first));
        // The second waits for the first's turn to end.
        Child second_child = launch(program, scratch.path, {});
        gate.release();
        RunResult first_result = finish(first);
        RunResult second = finish(second_child);
        EXPECT_EQ(255, first_result.status);
        EXPECT_EQ(255, second.status);
        std::string first_out = first_result.out;
        for (int number = 1; number <= 6; ++number)
            EXPECT_EQ(reattached_message(), read_file_bytes(message(number))) << number;
        if (point.each_reported_once) {
            // Counted over both outputs, since either run may have taken a given message; one
            // processed twice would bring the sum above six.
            EXPECT_EQ(6u, count_of(first_out + second.out, "Forwarding files"));
        }
    }
}

// --- Signals on a terminal ------------------------------------------------------------------

void send_signal(const Child& child, const Terminal& terminal, int signal_number)
{
    // A typed byte passes through the terminal's current mode, as a key press does, while kill
    // would go around it.
    if (signal_number == SIGINT)
        terminal.type("\x03"); // Ctrl+C, through the terminal
    else
        kill(child.pid, signal_number);
}

TEST_F(Faults, SignalAtAPromptRestoresTheTerminalAndWritesNothing)
{
    struct Prompt {
        const char* name;
        const char* command;
        // Null together with the prompt when the first pause is itself the place for the signal.
        const char* answer; // typed at the first pause, then the prompt waited for
        const char* prompt;
    };
    const Prompt prompts[] = {
        {"a pause of the help", "help", nullptr, nullptr},
        {"a question of the setup screen", "setup", "\r", "(y/n) ?"},
    };
    std::string before = read_file_bytes(program);
    for (const Prompt& p : prompts) {
        for (const SignalCase& s : signal_cases) {
            SCOPED_TRACE(std::string(s.name) + " at " + p.name);
            Terminal terminal;
            ASSERT_GE(terminal.master, 0);
            Child child = launch(program, scratch.path, on_terminal(terminal.slave, {p.command}));
            ASSERT_TRUE(terminal.shows("Press RETURN"));
            if (p.answer != nullptr) {
                terminal.type(p.answer);
                ASSERT_TRUE(terminal.shows(p.prompt));
            }
            send_signal(child, terminal, s.signal_number);
            // Exact here, unlike during a scan: at a prompt there is no message to finish, so the
            // run may not carry on to its normal end.
            EXPECT_EQ(128 + s.signal_number, finish(child).status);
            terminal.expect_mode_as_found();
            EXPECT_EQ(before, read_file_bytes(program));
            EXPECT_EQ(std::vector<std::string>{}, strays({}));
        }
    }
}

TEST_F(Faults, SaveThatCannotBeWrittenIsToldAndLeavesTheExecutable)
{
    std::string before = read_file_bytes(program);
    Terminal terminal;
    ASSERT_GE(terminal.master, 0);
    Launch save_limited = on_terminal(terminal.slave, {"setup"});
    // The saved settings go into the executable, so half its size is too little for a new copy,
    // while the screen itself works as usual.
    save_limited.limits.push_back({RLIMIT_FSIZE, rlim_t(before.size() / 2)});
    Child child = launch(program, scratch.path, save_limited);
    ASSERT_TRUE(terminal.shows("Press RETURN"));
    terminal.type("\r");
    for (std::size_t question = 1; question <= 3; ++question) {
        // The output keeps the earlier questions, so the count is needed to wait for the new one
        // instead of matching an old one at once.
        ASSERT_TRUE(terminal.shows("(y/n) ?", question));
        terminal.type("\r");
    }
    ASSERT_TRUE(terminal.shows("(y/n) ?", 4));
    terminal.type("y"); // kill after sending
    ASSERT_TRUE(terminal.shows("(y/n) ?", 5));
    terminal.type("y"); // retain as defaults
    ASSERT_TRUE(terminal.shows("could not be saved"));
    // A failed save is told on the screen only; the setup still ends with 0.
    EXPECT_EQ(0, finish(child).status);
    terminal.expect_mode_as_found();
    EXPECT_EQ(before, read_file_bytes(program));
    EXPECT_EQ(std::vector<std::string>{}, strays({}));
}

} // namespace
