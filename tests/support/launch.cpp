// Starting a copy of the program in the background.
#include "support/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace fs = std::filesystem;

// Starts programs from a Launch description and follows them to their end. launch() forks and
// returns a Child; waiting_says() and ends_by_itself() may then observe it while it runs, and
// finish() collects the remaining output and reaps it, so it comes last and once for each child.
// run_with() joins the first and last step. Standard error read early is kept in err_seen, through
// which waiting_says() passes it on to finish().
extern char** environ;

Launch with_args(std::vector<std::string> args, std::string stdin_bytes)
{
    Launch how;
    how.args = std::move(args);
    how.stdin_bytes = std::move(stdin_bytes);
    return how;
}

Launch with_limit(int resource, rlim_t value, std::vector<std::string> args)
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

namespace
{

std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Ours, with the launch's variables in place of any of the same name.
std::vector<std::string> environment_for(const Launch& how)
{
    std::vector<std::string> strings = how.environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view variable = *e;
        // With the '=' as part of the name, "TERM=dumb" replaces our "TERM=xterm" but not
        // "TERMINFO=/x".
        std::string_view name = variable.substr(0, variable.find('=') + 1);
        bool replaced = std::any_of(how.environment.begin(), how.environment.end(),
                                    [&](const std::string& v) { return v.rfind(name, 0) == 0; });
        if (!replaced)
            strings.emplace_back(variable);
    }
    return strings;
}

} // namespace

// A new session, standard output and error into pipes (or the terminal),
// standard input from a file, the limits set in the child only.
Child launch(const fs::path& program, const fs::path& cwd, const Launch& how)
{
    // One directory serves all calls, and the growing serial gives each child its own input file
    // (in1, in2 and so on), so children that run at the same time don't overwrite each other's
    // input.
    static ScratchDir streams; // the children's standard input, apart from their files
    static int serial = 0;
    fs::path in_path = streams.path / ("in" + std::to_string(++serial));
    write_file_bytes(in_path, how.stdin_bytes);

    std::vector<std::string> strings{program.string()};
    strings.insert(strings.end(), how.args.begin(), how.args.end());
    std::vector<char*> argv = pointers_to(strings);
    std::vector<std::string> environment_strings = environment_for(how);
    std::vector<char*> envp = pointers_to(environment_strings);

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    bool piped = how.terminal < 0;
    if (piped && ((how.output < 0 && pipe2(out_pipe, O_CLOEXEC) != 0) ||
                  (!how.streams_shared && pipe2(err_pipe, O_CLOEXEC) != 0)))
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        // TIOCSCTTY below works only for a session leader that has no controlling terminal yet,
        // which is what setsid makes of the child.
        setsid();
        if (how.terminal >= 0) {
            ioctl(how.terminal, TIOCSCTTY, 0);
            dup2(how.terminal, 0);
            dup2(how.terminal, 1);
            dup2(how.terminal, 2);
        } else {
            int in = open(in_path.c_str(), O_RDONLY);
            int out = how.output >= 0 ? how.output : out_pipe[1];
            dup2(in, 0);
            dup2(out, 1);
            dup2(how.streams_shared ? out : err_pipe[1], 2);
        }
        signal(SIGPIPE, SIG_DFL);
        // Closing comes after the dup2 calls, which would otherwise open the same standard
        // descriptors again.
        for (int descriptor : how.closed)
            close(descriptor);
        for (const Limit& limit : how.limits) {
            // Soft and hard limit get the same value, so an unprivileged program cannot raise it
            // again.
            rlimit value{limit.value, limit.value};
            setrlimit(limit.resource, &value);
        }
        // 126 tells a failed chdir and 127 a failed execve. _exit skips the exit handlers and
        // stream buffers copied from the test process.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // With a terminal there are no pipes: out and err stay -1, and finish() goes straight to
    // waiting for the process.
    if (piped) {
        if (out_pipe[1] >= 0)
            close(out_pipe[1]);
        if (err_pipe[1] >= 0)
            close(err_pipe[1]);
        child.out = out_pipe[0];
        child.err = err_pipe[0];
    }
    return child;
}

bool waiting_says(Child& child, const std::string& text)
{
    // The search covers all that has been read, so a text split over two reads is still found.
    while (child.err_seen.find(text) == std::string::npos) {
        pollfd wait{child.err, POLLIN, 0};
        // The 60 seconds count afresh for each read, not for the whole wait.
        if (poll(&wait, 1, 60000) != 1)
            return false;
        char buffer[4096];
        ssize_t n = read(child.err, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        child.err_seen.append(buffer, std::size_t(n));
    }
    return true;
}

bool ends_by_itself(const Child& child, int bound_seconds)
{
    int process = int(syscall(SYS_pidfd_open, child.pid, 0));
    pollfd wait{process, POLLIN, 0};
    // The pidfd turns readable when the process ends, but polling it does not reap the process;
    // the status is still there for finish(), also after the kill below.
    bool ended = process >= 0 && poll(&wait, 1, bound_seconds * 1000) == 1;
    if (process >= 0)
        close(process);
    if (!ended)
        kill(child.pid, SIGKILL);
    return ended;
}

RunResult finish(const Child& child)
{
    RunResult result;
    // These bytes have already left the pipe, so they go first and the rest is appended to them.
    result.err = child.err_seen;
    int fds[2] = {child.out, child.err};
    std::string* into[2] = {&result.out, &result.err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd wait[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // An interrupted poll leaves both revents at their initial 0, so the loop below skips both
        // slots and the wait starts again.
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
    // An exit status is passed on as it is, while an end by SIGXFSZ (25 on x86 Linux) becomes 153.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_with(const fs::path& program, const fs::path& cwd, const Launch& how)
{
    return finish(launch(program, cwd, how));
}
