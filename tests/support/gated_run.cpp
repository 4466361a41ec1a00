// Copies of the program started in the background and held by the fault gate.
#include "support/gated_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace fs = std::filesystem;

// Starts a program in the background with chosen arguments, environment, limits and streams, and
// later gathers its output and status. launch_program returns a Child with the read ends of the
// pipes; finish_program drains these until both close and then reaps the process. In between, a
// Gate can hold the program: its environment() goes into Background, reached() waits for the
// arrival byte and release() sends the byte back.
extern char** environ;

namespace
{

// Ours, with the given variables in place of any of the same name.
std::vector<std::string> child_environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> strings = extra;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view variable = *e;
        // The name keeps its '=', so only a whole name matches: an extra "HOME=/x" drops our
        // "HOME=/root" but leaves "HOMEDIR=/y" alone.
        std::string_view name = variable.substr(0, variable.find('=') + 1);
        bool replaced = std::any_of(extra.begin(), extra.end(),
                                    [&](const std::string& v) { return v.rfind(name, 0) == 0; });
        if (!replaced)
            strings.emplace_back(variable);
    }
    return strings;
}

// The result points into strings, which must stay alive and unchanged until execve; the closing
// null is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (std::string& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

Child launch_program(const fs::path& program, const fs::path& cwd, const Background& how)
{
    // All strings and pointer lists are built before the fork, which leaves the child little more
    // than system calls to make before it becomes the program.
    std::vector<std::string> arguments{program.string()};
    arguments.insert(arguments.end(), how.args.begin(), how.args.end());
    std::vector<std::string> environment = child_environment(how.environment);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (how.stdout_fd < 0 && pipe2(out_pipe, O_CLOEXEC) != 0)
        return {};
    if (!how.streams_shared && pipe2(err_pipe, O_CLOEXEC) != 0)
        return {};
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        setsid();
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        int out = how.stdout_fd >= 0 ? how.stdout_fd : out_pipe[1];
        // dup2 leaves close-on-exec off on the copy, so descriptors 1 and 2 survive execve while
        // the original pipe ends close by themselves.
        dup2(out, 1);
        dup2(how.streams_shared ? out : err_pipe[1], 2);
        for (const auto& [resource, value] : how.limits) {
            rlimit limit{value, value};
            setrlimit(resource, &limit);
        }
        // An ignored signal stays ignored across execve, so the default is set here in case the
        // test process ignores SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent still held a write end, finish_program would never read end of file and
    // would wait for ever.
    if (out_pipe[1] >= 0)
        close(out_pipe[1]);
    if (err_pipe[1] >= 0)
        close(err_pipe[1]);
    child.out = out_pipe[0];
    child.err = err_pipe[0];
    return child;
}

RunResult finish_program(const Child& child)
{
    RunResult result;
    int fds[2] = {child.out, child.err};
    std::string* into[2] = {&result.out, &result.err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        // Both pipes are watched at once, because a child blocked on one full pipe would never
        // close the other. poll skips negative descriptors, so a closed or absent stream can stay
        // in its slot.
        pollfd wait[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (poll(wait, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a hang-up without data shows as POLLHUP, and the
            // read then returns 0 and closes the slot.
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
    // A program ended by SIGKILL (9) gives 128 + 9 = 137; one that exits with 3 gives 3.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

Gate::Gate(const fs::path& directory)
    : arrive_path(directory / ".gate-arrive"), go_path(directory / ".gate-go")
{
    mkfifo(arrive_path.c_str(), 0600);
    mkfifo(go_path.c_str(), 0600);
    // Both ends open here, so that neither side ever blocks in open().
    arrive = open(arrive_path.c_str(), O_RDWR | O_CLOEXEC);
    go = open(go_path.c_str(), O_RDWR | O_CLOEXEC);
}

Gate::~Gate()
{
    close(arrive);
    close(go);
    std::error_code ignored;
    fs::remove(arrive_path, ignored);
    fs::remove(go_path, ignored);
}

std::vector<std::string> Gate::environment(const std::string& when) const
{
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        asan += std::string(":") + options;
    return {"LD_PRELOAD=" FAULT_GATE_LIBRARY_PATH, "VELTMORA_GATE_WHEN=" + when,
            "VELTMORA_GATE_ARRIVE=" + arrive_path.string(), "VELTMORA_GATE_GO=" + go_path.string(),
            asan};
}

bool Gate::reached(const Child& child) const
{
    int process = int(syscall(SYS_pidfd_open, child.pid, 0));
    pollfd wait[2] = {{arrive, POLLIN, 0}, {process, POLLIN, 0}};
    // The bound only keeps a hung program from hanging the test.
    int ready = poll(wait, process >= 0 ? 2 : 1, 60000);
    if (process >= 0)
        close(process);
    char byte;
    // A byte in the FIFO counts even if the program has ended since; a timeout, or an end without
    // arrival, gives false.
    return ready > 0 && (wait[0].revents & POLLIN) != 0 && read(arrive, &byte, 1) == 1;
}

void Gate::release() const
{
    char byte = 'g';
    ssize_t ignored = write(go, &byte, 1);
    (void)ignored;
}
