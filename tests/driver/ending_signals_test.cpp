// The end of a processing run by a signal: a reader that stalls cannot hold
// the run (nor the node's lock) past SIGTERM, a log daemon that stops reading
// costs lines only, and whatever ends the run, SIGKILL included, every
// message it changed has its report.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/directory_lock.h"
#include "platform/system_log.h"
#include "support/gate.h"
#include "support/launch.h"
#include "support/message_bytes.h"
#include "support/program_node.h"
#include "support/program_run.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace
{

// Only keeps a hung run from hanging the test; the run ends well within it.
constexpr int end_bound_seconds = 20;

struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            read_end = ends[0];
            write_end = ends[1];
        }
    }
    ~Pipe()
    {
        close(read_end);
        close(write_end);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

void pause_briefly()
{
    const timespec step{0, 1000 * 1000};
    nanosleep(&step, nullptr);
}

// Free once the run has ended, however it ended.
bool node_lock_is_free(const fs::path& area)
{
    int handle = open((area / node_lock_file_name).c_str(), O_RDWR | O_CLOEXEC);
    if (handle < 0)
        return false;
    bool free = flock(handle, LOCK_EX | LOCK_NB) == 0;
    close(handle);
    return free;
}

class EndingSignals : public ProgramNode
{
  protected:
    // Message numbers whose file the run changed.
    std::vector<int> changed(int count) const
    {
        std::vector<int> numbers;
        for (int number = 1; number <= count; ++number)
            if (read_file_bytes(message(number)) != sample_message())
                numbers.push_back(number);
        return numbers;
    }
    // A message as laid out, dated two hours ago: what a run writes is newer
    // than an hour ago, so a look at the date finds what it changed.
    void put_aged(int number) const
    {
        write_file_bytes(message(number), sample_message());
        fs::last_write_time(message(number),
                            fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    std::vector<int> changed_since(int count, fs::file_time_type laid_out) const
    {
        std::vector<int> numbers;
        for (int number = 1; number <= count; ++number)
            if (fs::last_write_time(message(number)) > laid_out &&
                read_file_bytes(message(number)) != sample_message())
                numbers.push_back(number);
        return numbers;
    }
    std::string report_of(int number) const
    {
        return "Forwarding " + message(number).string() + ", from ";
    }
};

// Standard output into a pipe that nobody reads any more: the run stands in
// a write of a report; SIGTERM ends it with SIGTERM's status and frees the lock.
TEST_F(EndingSignals, StalledReaderOfStandardOutput)
{
    constexpr int count = 3000; // reports far beyond what a pipe holds
    put_messages(count);
    Pipe output;
    Launch how;
    how.output = output.write_end;
    Child run = launch(program, scratch.path, how);
    int held = 0;
    for (int tries = 0; tries < 10000 && held < 60000; ++tries) {
        pause_briefly();
        ioctl(output.read_end, FIONREAD, &held);
    }
    // Reports are written whole, so a pipe that waits for its reader may have
    // less than a report's room left.
    ASSERT_GE(held, 60000) << "the pipe is full, the run waits for its reader";
    kill(run.pid, SIGTERM);
    ASSERT_TRUE(ends_by_itself(run, end_bound_seconds));
    RunResult result = finish(run);
    EXPECT_EQ(128 + SIGTERM, result.status);
    EXPECT_TRUE(node_lock_is_free(area));
    // The run may have written more after the count above: all of it is read.
    ioctl(output.read_end, FIONREAD, &held);
    std::string reports(std::size_t(held), '\0');
    std::size_t got = 0;
    while (got < reports.size()) {
        ssize_t n = read(output.read_end, reports.data() + got, reports.size() - got);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    reports.resize(got);
    for (int number : changed(count))
        ASSERT_NE(std::string::npos, reports.find(report_of(number))) << number;
}

// A log socket that nobody reads: the run is not held by it; the lines it
// could not send are told once on standard error.
TEST_F(EndingSignals, LogDaemonThatStopsReading)
{
    constexpr int count = 3000; // a line each, far beyond what the socket queues
    put_messages(count);
    fs::path socket_path = scratch.path / "log";
    int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(0, bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address));

    Launch how = with_environment({std::string(log_socket_variable) + "=" + socket_path.string()});
    fs::path output_file = scratch.path / "out";
    int output = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    how.output = output;
    Child run = launch(program, scratch.path, how);
    bool ended = ends_by_itself(run, end_bound_seconds);
    if (!ended)
        kill(run.pid, SIGTERM);
    RunResult result = finish(run);
    close(log);
    close(output);
    result.out = read_file_bytes(output_file);
    ASSERT_TRUE(ended) << "the run waited for the log";
    EXPECT_EQ(255, result.status);
    EXPECT_EQ(1u, count_of(result.err, "veltmora: the system log takes no lines now; lines of "
                                       "this run are lost\n"))
        << result.err;
    EXPECT_EQ(count, reattached_count(count));
    EXPECT_EQ(std::size_t(count), count_of(result.out, "Forwarding files"));
}

// Ctrl+S on the run's terminal stops its output mid-scan; SIGTERM ends it.
TEST_F(EndingSignals, TerminalStoppedByControlS)
{
    if (!tmux_installed())
        GTEST_SKIP() << "tmux is not installed";
    constexpr int count = 400;
    put_messages(count);
    Gate gate(scratch.path);
    // Held before the fifth message's write, while the terminal is stopped.
    std::string command = "cd " + shell_quote(scratch.path.string()) +
                          " && stty ixon && echo $$ > run.pid && exec env";
    for (const std::string& variable : gate.environment("pwrite:72:5.MSG"))
        command += " " + shell_quote(variable);
    TmuxSession tmux(command + " ./veltmora");
    Child held;
    ASSERT_TRUE(gate.reached(held));
    tmux.keys("C-s");
    ASSERT_TRUE(tmux.shows("Forwarding"));
    gate.release();
    pid_t pid = pid_t(std::stol(read_file_bytes(scratch.path / "run.pid")));
    // The run goes on to the next report or dot and stands there.
    ASSERT_TRUE(eventually([&] { return changed(count).size() >= 5; }));
    kill(pid, SIGTERM);
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "the run ended";
    EXPECT_TRUE(node_lock_is_free(area));
    EXPECT_LT(changed(count).size(), std::size_t(count));
    tmux.keys("C-q");
}

// Standard output as a file, a pipe, and a pipe left non-blocking by whoever
// started the run; SIGKILL once a random number of reports is out.
enum class Output { file, pipe, non_blocking_pipe };

struct KillCase {
    const char* name;
    Output output;
};

// Reads what is there, slowly, so that a non-blocking pipe fills now and then.
void read_some(int pipe_end, std::string& into)
{
    char buffer[16384];
    ssize_t got = read(pipe_end, buffer, sizeof buffer);
    if (got > 0)
        into.append(buffer, std::size_t(got));
    pause_briefly();
}

TEST_F(EndingSignals, EveryChangedMessageIsReportedWhateverKillsTheRun)
{
    constexpr int count = 3000;
    constexpr int runs = 20;
    std::mt19937 random(20261224);
    const KillCase cases[] = {{"file", Output::file},
                              {"pipe", Output::pipe},
                              {"non-blocking pipe", Output::non_blocking_pipe}};
    const auto laid_out = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int number = 1; number <= count; ++number)
        put_aged(number);
    for (const KillCase& c : cases) {
        for (int attempt = 0; attempt < runs; ++attempt) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(attempt));
            std::size_t wanted = std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
            fs::path output_file = scratch.path / "out";
            Pipe output;
            int file = -1, reader = output.read_end;
            Launch how;
            if (c.output == Output::file) {
                file = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                reader = open(output_file.c_str(), O_RDONLY | O_CLOEXEC);
                how.output = file;
            } else {
                if (c.output == Output::non_blocking_pipe)
                    fcntl(output.write_end, F_SETFL, O_NONBLOCK);
                fcntl(output.read_end, F_SETFL, O_NONBLOCK);
                how.output = output.write_end;
            }
            Child run = launch(program, scratch.path, how);
            std::string reports;
            std::size_t seen = 0, counted_to = 0;
            for (int tries = 0; tries < 20000 && seen < wanted; ++tries) {
                read_some(reader, reports);
                for (std::size_t at;
                     (at = reports.find("Forwarding files", counted_to)) != std::string::npos;
                     counted_to = at + 1)
                    ++seen;
            }
            kill(run.pid, SIGKILL);
            RunResult result = finish(run);
            for (std::size_t before = std::string::npos; before != reports.size();) {
                before = reports.size();
                read_some(reader, reports);
            }
            if (file >= 0) {
                close(file);
                close(reader);
            }
            EXPECT_TRUE(result.status == 128 + SIGKILL || result.status == 255) << result.status;
            for (int number : changed_since(count, laid_out)) {
                ASSERT_NE(std::string::npos, reports.find(report_of(number)))
                    << "message " << number << " changed without its report";
                put_aged(number); // for the next run
            }
        }
    }
}

// SIGTERM while the routing file is compiled: the run ends once the new
// parameter file is whole or gone, and the routing step's lines are out by
// then, not lost in a buffer.
TEST_F(EndingSignals, RoutingLinesAreOutWhenACompileIsEnded)
{
    std::string rules = node_routing_rules;
    for (int net = 1; net <= 3000; ++net)
        rules += "from 3:" + std::to_string(net) + "/1 4:" + std::to_string(net) + "/1\n";
    rules += "fromage 1:250/8\n"; // a line that cannot be deciphered
    write_file_bytes(scratch.path / "VELTMORA.RTE", rules);
    Gate gate(scratch.path);
    Launch gated;
    gated.environment = gate.environment("write:1:VELTMORA.PRM.*");
    Child run = launch(program, scratch.path, gated);
    ASSERT_TRUE(gate.reached(run));
    kill(run.pid, SIGTERM);
    gate.release();
    RunResult result = finish(run);
    EXPECT_EQ(128 + SIGTERM, result.status);
    EXPECT_NE(std::string::npos, result.out.find("Processing configuration file")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("Cannot decipher line:\nage 1:250/8"))
        << result.out;
}

} // namespace
