// Running a piece of the program in a forked child of the test.
#include "support/child_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace
{

// Runs a function in a forked child and gives back its output and status, or puts a file-size
// limit on the test process itself for a scope. The child never returns into the test: it sets up
// its descriptors and limits, runs the body and exits. The parent reads the pipe to its end before
// it waits, since a child blocked on a full pipe would never exit.
std::string drain(int fd)
{
    std::string bytes;
    char buffer[8192];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            bytes.append(buffer, std::size_t(n));
        else if (errno != EINTR)
            break;
    }
    return bytes;
}

[[noreturn]] void run_body(const std::function<int()>& body, const InChild& how, int pipe_end)
{
    int output = how.output_path.empty() ? pipe_end : open(how.output_path.c_str(), O_WRONLY);
    int error = how.error_joins_output ? pipe_end : open("/dev/null", O_WRONLY);
    dup2(output, STDOUT_FILENO);
    dup2(error, STDERR_FILENO);
    // A file-size limit is met as a failing write, not as a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    for (const Limit& limit : how.limits) {
        rlimit value{limit.value, limit.value};
        if (setrlimit(limit.resource, &value) != 0)
            _exit(125);
    }
    int status = body();
    // _exit flushes no stdio buffers, and it skips the exit handlers inherited from the test.
    std::fflush(nullptr);
    _exit(status);
}

} // namespace

ChildRun run_in_child(const std::function<int()>& body, const InChild& how)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return {};
    // Text still buffered here would be copied by the fork and written twice.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
        run_body(body, how, ends[1]);
    close(ends[1]);
    ChildRun result;
    result.output = drain(ends[0]);
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes, void (*action)(int))
{
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0)
        ADD_FAILURE() << "getrlimit: " << std::strerror(errno);
    saved_action = std::signal(SIGXFSZ, action);
    rlimit small = saved;
    // Only the soft limit shrinks, because an unprivileged process could not raise a lowered hard
    // limit again.
    small.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0)
        ADD_FAILURE() << "setrlimit: " << std::strerror(errno);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_action);
}
