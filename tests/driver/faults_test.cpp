// Faults around a run of the built program: writes that fail, a message area
// that changes or cannot be read while it is scanned, more messages than
// open files, signals during a pause, the setup screen and a scan, and two
// processing runs at once. Each asks the same: nothing damaged, nothing
// partial left that a later run would trust.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/message_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

extern char** environ;

namespace
{

// --- Starting a copy of the program in the background -----------------------

struct Limit {
    int resource;
    rlim_t value;
};

struct Launch {
    std::vector<std::string> args;
    std::vector<Limit> limits;
    std::vector<std::string> environment; // NAME=value, added to ours
    std::string stdin_bytes;              // written to a file that is its standard input
    int terminal = -1;                    // a pty's slave side: stdin, stdout, stderr and tty
};

Launch with_limit(int resource, rlim_t value, std::vector<std::string> args = {})
{
    Launch how;
    how.args = std::move(args);
    how.limits.push_back({resource, value});
    return how;
}

Launch with_environment(std::vector<std::string> environment)
{
    Launch how;
    how.environment = std::move(environment);
    return how;
}

Launch on_terminal(int slave, std::vector<std::string> args)
{
    Launch how;
    how.args = std::move(args);
    how.terminal = slave;
    return how;
}

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1; // pipes from its standard output and error
};

// A new session, standard output and error into pipes (or the terminal),
// standard input from a file, the limits set in the child only.
Child launch(const fs::path& program, const fs::path& cwd, const Launch& how)
{
    static ScratchDir streams; // the children's standard input, apart from their files
    static int serial = 0;
    fs::path in_path = streams.path / ("in" + std::to_string(++serial));
    write_file_bytes(in_path, how.stdin_bytes);

    std::vector<std::string> strings{program.string()};
    strings.insert(strings.end(), how.args.begin(), how.args.end());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // Ours, with the launch's variables in place of any of the same name.
    std::vector<std::string> environment_strings = how.environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view variable = *e;
        std::string_view name = variable.substr(0, variable.find('=') + 1);
        bool replaced = std::any_of(how.environment.begin(), how.environment.end(),
                                    [&](const std::string& v) { return v.rfind(name, 0) == 0; });
        if (!replaced)
            environment_strings.emplace_back(variable);
    }
    std::vector<char*> envp;
    for (std::string& s : environment_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (how.terminal < 0 && (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0))
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        setsid();
        if (how.terminal >= 0) {
            ioctl(how.terminal, TIOCSCTTY, 0);
            dup2(how.terminal, 0);
            dup2(how.terminal, 1);
            dup2(how.terminal, 2);
        } else {
            int in = open(in_path.c_str(), O_RDONLY);
            dup2(in, 0);
            dup2(out_pipe[1], 1);
            dup2(err_pipe[1], 2);
        }
        for (const Limit& limit : how.limits) {
            rlimit value{limit.value, limit.value};
            setrlimit(limit.resource, &value);
        }
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (how.terminal < 0) {
        close(out_pipe[1]);
        close(err_pipe[1]);
        child.out = out_pipe[0];
        child.err = err_pipe[0];
    }
    return child;
}

// Everything the child writes until it ends, and how it ended: the exit
// status, or 128 + the signal that ended it.
RunResult finish(const Child& child)
{
    RunResult result;
    int fds[2] = {child.out, child.err};
    std::string* into[2] = {&result.out, &result.err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd wait[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (poll(wait, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || wait[i].revents == 0)
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_with(const fs::path& program, const fs::path& cwd, const Launch& how)
{
    return finish(launch(program, cwd, how));
}

// --- Holding a copy at a chosen point (fault_gate.cpp) -----------------------

struct Gate {
    fs::path arrive_path, go_path;
    int arrive = -1, go = -1;

    explicit Gate(const fs::path& directory)
        : arrive_path(directory / ".gate-arrive"), go_path(directory / ".gate-go")
    {
        mkfifo(arrive_path.c_str(), 0600);
        mkfifo(go_path.c_str(), 0600);
        // Both ends open here, so that neither side ever blocks in open().
        arrive = open(arrive_path.c_str(), O_RDWR | O_CLOEXEC);
        go = open(go_path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~Gate()
    {
        close(arrive);
        close(go);
        fs::remove(arrive_path);
        fs::remove(go_path);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    std::vector<std::string> environment(const std::string& when) const
    {
        std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
        if (const char* options = std::getenv("ASAN_OPTIONS"))
            asan += std::string(":") + options;
        return {"LD_PRELOAD=" FAULT_GATE_LIBRARY, "VELTMORA_GATE_WHEN=" + when,
                "VELTMORA_GATE_ARRIVE=" + arrive_path.string(),
                "VELTMORA_GATE_GO=" + go_path.string(), asan};
    }

    // True once the program stands at the gate; false when it ends without
    // getting there (the bound only keeps a hung program from hanging the test).
    bool reached(const Child& child) const
    {
        int process = int(syscall(SYS_pidfd_open, child.pid, 0));
        pollfd wait[2] = {{arrive, POLLIN, 0}, {process, POLLIN, 0}};
        int ready = poll(wait, process >= 0 ? 2 : 1, 60000);
        if (process >= 0)
            close(process);
        char byte;
        return ready > 0 && (wait[0].revents & POLLIN) != 0 && read(arrive, &byte, 1) == 1;
    }

    void release() const
    {
        char byte = 'g';
        EXPECT_EQ(1, write(go, &byte, 1));
    }
};

// --- The node -----------------------------------------------------------------

const std::string file_area = "C:\\IN\\";
const std::string reattached_subject = "C:\\IN\\PKT1.ARC C:\\IN\\PKT2.ARC";
const std::string routing_rules = "mynode 1:100/100\nfrom 1:250/7 1:100/1\n";

std::string reattached_message()
{
    return with_attribute(with_subject(sample_message(), reattached_subject), "\x30\x01");
}

// A program copy with its settings, a message area and the routing file.
class Faults : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        program = copy_program(scratch.path);
        area = scratch.path / "msg";
        fs::create_directory(area);
        write_settings(program, area.string() + "/", file_area, "VELTMORA", false);
        write_file_bytes(scratch.path / "VELTMORA.RTE", routing_rules);
    }

    fs::path message(int number) const { return area / (std::to_string(number) + ".MSG"); }

    void put_messages(int count) const
    {
        for (int number = 1; number <= count; ++number)
            write_file_bytes(message(number), sample_message());
    }

    RunResult run(const Launch& how = {}) const { return run_with(program, scratch.path, how); }

    // Files the program left in its directory beyond the ones named.
    std::vector<std::string> strays(std::vector<std::string> expected) const
    {
        expected.insert(expected.end(), {"veltmora", "msg", "VELTMORA.RTE", "VELTMORA.PRM"});
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path)) {
            std::string name = entry.path().filename().string();
            if (name.rfind(".gate-", 0) == 0)
                continue;
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                found.push_back(name);
        }
        return found;
    }

    ScratchDir scratch;
    fs::path program, area;
};

// --- Writes that fail -----------------------------------------------------------

TEST_F(Faults, ParameterFileThatCannotBeWrittenIsRemovedAndRebuiltByTheNextRun)
{
    std::string rules = "mynode 1:100/100\nfrom 1:250/7 1:100/1\n";
    for (int node = 1; node <= 400; ++node)
        rules += "1:300/" + std::to_string(node) + "\n";
    write_file_bytes(scratch.path / "VELTMORA.RTE", rules);
    put_messages(1);

    RunResult limited = run(with_limit(RLIMIT_FSIZE, 4096));
    EXPECT_EQ(255, limited.status);
    EXPECT_NE(std::string::npos, limited.out.find("VELTMORA.PRM")) << limited.out;
    EXPECT_FALSE(fs::exists(scratch.path / "VELTMORA.PRM"));

    RunResult next = run();
    EXPECT_NE(std::string::npos, next.out.find("Processing configuration file")) << next.out;
    std::string parameters = read_file_bytes(scratch.path / "VELTMORA.PRM");
    EXPECT_NE(std::string::npos, parameters.find("01:00300/00400.* \r\n"));
    EXPECT_EQ(reattached_message(), read_file_bytes(message(1)));
}

TEST_F(Faults, MessageWriteThatFailsLeavesItForTheNextRun)
{
    put_messages(1);
    RunResult limited = run(with_limit(RLIMIT_FSIZE, 150));
    EXPECT_EQ(255, limited.status);
    EXPECT_NE(std::string::npos, limited.out.find("1.MSG")) << limited.out;
    EXPECT_EQ(std::string::npos, limited.out.find("Forwarding"));
    EXPECT_EQ(sample_message(), read_file_bytes(message(1)));

    RunResult next = run();
    EXPECT_EQ(1u, count_of(next.out, "Forwarding files"));
    EXPECT_EQ(reattached_message(), read_file_bytes(message(1)));
}

TEST(FaultsFirstRun, CopyThatCannotBeWrittenLeavesTheExecutableAndNoTemporaryFile)
{
    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
    std::string built = read_file_bytes(program);
    Launch usage = with_limit(RLIMIT_FSIZE, rlim_t(built.size() / 2), {"?"});

    for (int run = 0; run < 2; ++run) {
        RunResult result = run_with(program, scratch.path, usage);
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(2u, count_of(result.err, "Press RETURN")) << "a first run each time";
        EXPECT_EQ(built, read_file_bytes(program));
        EXPECT_EQ(1, std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()));
    }
    RunResult unlimited =
        run_with(program, scratch.path, with_limit(RLIMIT_FSIZE, RLIM_INFINITY, {"?"}));
    EXPECT_EQ(built.size() + 220, fs::file_size(program));
}

// --- The message area -------------------------------------------------------------

TEST_F(Faults, MessagesRemovedTruncatedOrCreatedDuringTheScan)
{
    put_messages(6);
    std::string truncated = sample_message().substr(0, 100);
    Gate gate(scratch.path);
    Child child = launch(program, scratch.path, with_environment(gate.environment("open:3.MSG")));
    ASSERT_TRUE(gate.reached(child));
    fs::remove(message(4));
    write_file_bytes(message(5), truncated);
    write_file_bytes(message(7), sample_message());
    gate.release();
    EXPECT_EQ(255, finish(child).status);

    for (int number : {1, 2, 3, 6})
        EXPECT_EQ(reattached_message(), read_file_bytes(message(number))) << number;
    EXPECT_FALSE(fs::exists(message(4)));
    EXPECT_EQ(truncated, read_file_bytes(message(5)));
    std::string created = read_file_bytes(message(7));
    EXPECT_TRUE(created == sample_message() || created == reattached_message());
}

TEST_F(Faults, MessageAreaThatIsAFileOrCannotBeReadIsPassedOver)
{
    put_messages(2);
    run(); // compiles the parameter file while the area is still readable
    put_messages(2);

    struct Case {
        const char* name;
        bool as_file;
    };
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
                fs::permissions(scratch.path, fs::perms(0755));
                how.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()};
            }
        }
        RunResult result =
            how.args.empty() ? run(how) : run_with("/usr/bin/setpriv", scratch.path, how);
        EXPECT_EQ(255, result.status) << result.err;
        EXPECT_EQ(std::string::npos, result.out.find("Forwarding"));
        EXPECT_EQ(std::string::npos, result.err.find('.', result.err.rfind('\n') + 1));
        if (c.as_file) {
            EXPECT_EQ(sample_message(), read_file_bytes(area));
            fs::remove(area);
            fs::rename(scratch.path / "area", area);
        }
    }
    fs::permissions(area, fs::perms::owner_all);
    EXPECT_EQ(sample_message(), read_file_bytes(message(1)));
}

TEST_F(Faults, MoreMessagesThanTheProcessMayKeepOpen)
{
    put_messages(200);
    RunResult result = run(with_limit(RLIMIT_NOFILE, 16));
    EXPECT_EQ(255, result.status) << result.err;
    EXPECT_EQ(200u, count_of(result.out, "Forwarding files"));
    for (int number = 1; number <= 200; ++number)
        EXPECT_EQ(reattached_message(), read_file_bytes(message(number))) << number;
}

// --- Signals during a scan ------------------------------------------------------------

struct SignalCase {
    const char* name;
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
        const char* when;
    };
    const Point points[] = {
        {"before a message is opened", "open:3.MSG"},
        {"at the write of the subject and the attribute word", "pwrite:72:3.MSG"},
    };
    for (const Point& point : points) {
        for (const SignalCase& s : signal_cases) {
            SCOPED_TRACE(std::string(s.name) + " " + point.name);
            put_messages(5);
            Gate gate(scratch.path);
            Child child =
                launch(program, scratch.path, with_environment(gate.environment(point.when)));
            ASSERT_TRUE(gate.reached(child));
            kill(child.pid, s.signal_number);
            gate.release(); // a signal held back until the message is whole lets it on
            int status = finish(child).status;
            EXPECT_TRUE(status == 128 + s.signal_number || status == 255) << status;
            for (int number = 1; number <= 5; ++number)
                expect_whole(message(number));
            EXPECT_EQ(reattached_message(), read_file_bytes(message(1)));
        }
    }
}

TEST_F(Faults, SignalWhileTheParameterFileIsWrittenLeavesNothingALaterRunTrusts)
{
    for (const SignalCase& s : signal_cases) {
        SCOPED_TRACE(s.name);
        fs::remove(scratch.path / "VELTMORA.PRM");
        put_messages(1);
        Gate gate(scratch.path);
        Child child = launch(program, scratch.path,
                             with_environment(gate.environment("opened:VELTMORA.PRM.NEW")));
        ASSERT_TRUE(gate.reached(child));
        kill(child.pid, s.signal_number);
        gate.release();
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
        RunResult second = run();
        gate.release();
        RunResult first_result = finish(first);
        EXPECT_EQ(255, first_result.status);
        EXPECT_EQ(255, second.status);
        std::string first_out = first_result.out;
        for (int number = 1; number <= 6; ++number)
            EXPECT_EQ(reattached_message(), read_file_bytes(message(number))) << number;
        if (point.each_reported_once) {
            EXPECT_EQ(6u, count_of(first_out + second.out, "Forwarding files"));
        }
    }
}

// --- Signals on a terminal ------------------------------------------------------------------

// What a terminal of 80 x 25 shows of the bytes written to it: cursor
// positioning and erasing, line ends, printable text (non-ASCII as "?").
struct Screen {
    std::vector<std::string> rows = std::vector<std::string>(25, std::string(80, ' '));
    int row = 0, column = 0;
    std::string pending; // an escape sequence not yet complete

    void line_feed()
    {
        if (++row < 25)
            return;
        rows.erase(rows.begin());
        rows.emplace_back(80, ' ');
        row = 24;
    }

    void control_sequence(const std::string& parameters, char final)
    {
        int first = 0, second = 0;
        std::sscanf(parameters.c_str(), "%d;%d", &first, &second);
        if (final == 'H') {
            row = std::clamp(std::max(first, 1) - 1, 0, 24);
            column = std::clamp(std::max(second, 1) - 1, 0, 79);
        } else if (final == 'J' && first == 2) {
            rows.assign(25, std::string(80, ' '));
        } else if (final == 'K') {
            rows[std::size_t(row)].replace(std::size_t(column), std::string::npos,
                                           std::string(std::size_t(80 - column), ' '));
        }
    }

    void put(char c)
    {
        if (column >= 80) {
            column = 0;
            line_feed();
        }
        rows[std::size_t(row)][std::size_t(column++)] = c;
    }

    void take(const std::string& bytes)
    {
        for (char c : bytes) {
            if (!pending.empty()) {
                pending += c;
                if (pending.size() == 2 && c != '[')
                    pending.clear(); // a two-character escape
                else if (pending.size() > 2 && c >= 0x40 && c <= 0x7E) {
                    control_sequence(pending.substr(2, pending.size() - 3), c);
                    pending.clear();
                }
                continue;
            }
            unsigned char byte = static_cast<unsigned char>(c);
            if (c == '\x1b')
                pending = c;
            else if (c == '\r')
                column = 0;
            else if (c == '\n')
                line_feed();
            else if (c == '\b')
                column = std::max(column - 1, 0);
            else if (byte >= 0x20 && byte < 0x7F)
                put(c);
            else if (byte >= 0xC0)
                put('?'); // the lead byte of a UTF-8 character
        }
    }

    std::size_t count(const std::string& text) const
    {
        std::size_t found = 0;
        for (const std::string& line : rows)
            found += count_of(line, text);
        return found;
    }
};

// A pseudo-terminal of 80 x 25 whose slave side the test keeps open, so that
// its mode can be read after the program has gone.
struct Terminal {
    int master = -1, slave = -1;
    termios found{};
    Screen screen;

    Terminal()
    {
        winsize size{25, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            return;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        tcgetattr(slave, &found);
    }
    ~Terminal()
    {
        close(master);
        close(slave);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Reads what the program shows until text stands on the screen count
    // times (the bound only keeps a broken program from hanging the test).
    bool shows(const std::string& text, std::size_t count = 1)
    {
        while (screen.count(text) < count) {
            pollfd wait{master, POLLIN, 0};
            if (poll(&wait, 1, 60000) != 1)
                return false;
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            screen.take(std::string(buffer, std::size_t(n)));
        }
        return true;
    }

    void type(const std::string& keys) const
    {
        EXPECT_EQ(ssize_t(keys.size()), write(master, keys.data(), keys.size()));
    }

    // The program has ended: what it wrote last no longer matters.
    void drain() const
    {
        char buffer[4096];
        pollfd wait{master, POLLIN, 0};
        while (poll(&wait, 1, 0) == 1 && read(master, buffer, sizeof buffer) > 0) {
        }
    }

    void expect_mode_as_found() const
    {
        termios now{};
        ASSERT_EQ(0, tcgetattr(slave, &now));
        EXPECT_EQ(found.c_lflag, now.c_lflag);
        EXPECT_EQ(found.c_iflag, now.c_iflag);
        EXPECT_EQ(found.c_oflag, now.c_oflag);
        EXPECT_EQ(found.c_cc[VMIN], now.c_cc[VMIN]);
        EXPECT_EQ(found.c_cc[VTIME], now.c_cc[VTIME]);
    }
};

void send_signal(const Child& child, const Terminal& terminal, int signal_number)
{
    if (signal_number == SIGINT)
        terminal.type("\x03"); // Ctrl+C, through the terminal
    else
        kill(child.pid, signal_number);
}

TEST_F(Faults, SignalDuringAPauseRestoresTheTerminal)
{
    for (const SignalCase& s : signal_cases) {
        SCOPED_TRACE(s.name);
        Terminal terminal;
        ASSERT_GE(terminal.master, 0);
        Child child = launch(program, scratch.path, on_terminal(terminal.slave, {"help"}));
        ASSERT_TRUE(terminal.shows("Press RETURN"));
        send_signal(child, terminal, s.signal_number);
        EXPECT_EQ(128 + s.signal_number, finish(child).status);
        terminal.expect_mode_as_found();
    }
}

TEST_F(Faults, SignalOnTheSetupScreenRestoresTheTerminalAndWritesNothing)
{
    std::string before = read_file_bytes(program);
    for (const SignalCase& s : signal_cases) {
        SCOPED_TRACE(s.name);
        Terminal terminal;
        ASSERT_GE(terminal.master, 0);
        Child child = launch(program, scratch.path, on_terminal(terminal.slave, {"setup"}));
        ASSERT_TRUE(terminal.shows("Press RETURN"));
        terminal.type("\r");
        ASSERT_TRUE(terminal.shows("(y/n) ?"));
        send_signal(child, terminal, s.signal_number);
        EXPECT_EQ(128 + s.signal_number, finish(child).status);
        terminal.expect_mode_as_found();
        EXPECT_EQ(before, read_file_bytes(program));
        EXPECT_EQ(std::vector<std::string>{}, strays({}));
    }
}

TEST_F(Faults, SaveThatCannotBeWrittenIsToldAndLeavesTheExecutable)
{
    std::string before = read_file_bytes(program);
    Terminal terminal;
    ASSERT_GE(terminal.master, 0);
    Launch save_limited = on_terminal(terminal.slave, {"setup"});
    save_limited.limits.push_back({RLIMIT_FSIZE, rlim_t(before.size() / 2)});
    Child child = launch(program, scratch.path, save_limited);
    ASSERT_TRUE(terminal.shows("Press RETURN"));
    terminal.type("\r");
    for (std::size_t question = 1; question <= 3; ++question) {
        ASSERT_TRUE(terminal.shows("(y/n) ?", question));
        terminal.type("\r");
    }
    ASSERT_TRUE(terminal.shows("(y/n) ?", 4));
    terminal.type("y"); // kill after sending
    ASSERT_TRUE(terminal.shows("(y/n) ?", 5));
    terminal.type("y"); // retain as defaults
    ASSERT_TRUE(terminal.shows("could not be saved"));
    EXPECT_EQ(0, finish(child).status);
    terminal.expect_mode_as_found();
    EXPECT_EQ(before, read_file_bytes(program));
    EXPECT_EQ(std::vector<std::string>{}, strays({}));
}

} // namespace
