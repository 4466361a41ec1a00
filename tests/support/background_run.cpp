// Starting a copy of the program in the background, and the fault gate.
#include "support/background_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Starts the program with fork and exec, follows it through two pipes and a process descriptor,
// and turns its end into a status. A run begins with start_in_background, may then be watched with
// waiting_says or ends_by_itself, and must finish with finish_background, which closes the pipes
// and reaps the child. Standard error read along the way is kept in the run, so the final result
// still holds all of it. FaultGate adds two FIFOs: one on which the test learns of an arrival, one
// on which it lets the program go on.
extern char** environ;

namespace fs = std::filesystem;

namespace
{

std::vector<std::string> environment_with(const std::vector<std::string>& variables)
{
    std::vector<std::string> result = variables;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view variable = *e;
        // The name keeps its "=", so that replacing PATH does not also drop a variable such as
        // PATH_EXTRA.
        std::string_view name = variable.substr(0, variable.find('=') + 1);
        bool replaced = std::any_of(variables.begin(), variables.end(),
                                    [&](const std::string& v) { return v.rfind(name, 0) == 0; });
        if (!replaced)
            result.emplace_back(variable);
    }
    return result;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve; the
// closing null is what execve stops at.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

BackgroundRun start_in_background(const fs::path& program, const fs::path& cwd,
                                  const BackgroundLaunch& how)
{
    // All strings and pointer arrays are built before the fork, so the child needs no allocation
    // before execve.
    std::vector<std::string> arguments{program.string()};
    arguments.insert(arguments.end(), how.args.begin(), how.args.end());
    std::vector<std::string> variables = environment_with(how.environment);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(variables);

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // Close-on-exec shuts the original descriptors in the new program, while the copies made by
    // dup2 lack the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    BackgroundRun run;
    run.pid = fork();
    if (run.pid == 0) {
        setsid();
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // This comes after the dup2 calls, which would otherwise open the descriptors again.
        for (int descriptor : how.closed)
            close(descriptor);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // The directory has already changed, so a relative program path is looked up from cwd.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, its reads would never meet the end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    run.out = out_pipe[0];
    run.err = err_pipe[0];
    return run;
}

bool waiting_says(BackgroundRun& run, const std::string& text)
{
    // The search covers everything read so far, so a text split over two reads is found, and so is
    // one that arrived during an earlier call.
    while (run.err_seen.find(text) == std::string::npos) {
        pollfd wait{run.err, POLLIN, 0};
        if (poll(&wait, 1, 60000) != 1)
            return false;
        char buffer[4096];
        ssize_t n = read(run.err, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        run.err_seen.append(buffer, std::size_t(n));
    }
    return true;
}

bool ends_by_itself(const BackgroundRun& run, int bound_seconds)
{
    // The process descriptor becomes readable when the program ends but does not reap it, so
    // finish_background can still collect the status, also after the kill below.
    int process = int(syscall(SYS_pidfd_open, run.pid, 0));
    pollfd wait{process, POLLIN, 0};
    bool ended = process >= 0 && poll(&wait, 1, bound_seconds * 1000) == 1;
    if (process >= 0)
        close(process);
    if (!ended)
        kill(run.pid, SIGKILL);
    return ended;
}

RunResult finish_background(BackgroundRun& run)
{
    RunResult result;
    result.err = run.err_seen;
    int fds[2] = {run.out, run.err};
    std::string* into[2] = {&result.out, &result.err};
    // Both pipes are emptied together: a program blocked on one full pipe would never close the
    // other. poll skips an entry whose descriptor is -1.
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
    run.out = run.err = -1;
    int status = 0;
    while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is reported as 128 plus its number, for example 137 for SIGKILL (9).
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

FaultGate::FaultGate(const fs::path& directory)
    : arrive_path(directory / ".gate-arrive"), go_path(directory / ".gate-go")
{
    mkfifo(arrive_path.c_str(), 0600);
    mkfifo(go_path.c_str(), 0600);
    // Both ends open here, so that neither side ever blocks in open().
    arrive = open(arrive_path.c_str(), O_RDWR | O_CLOEXEC);
    go = open(go_path.c_str(), O_RDWR | O_CLOEXEC);
}

FaultGate::~FaultGate()
{
    close(arrive);
    close(go);
    fs::remove(arrive_path);
    fs::remove(go_path);
}

std::vector<std::string> FaultGate::environment(const std::string& library,
                                                const std::string& when) const
{
    // The preloaded gate library comes ahead of the sanitizer's runtime, which its link order
    // check would reject. Our own options are appended because this variable replaces the
    // inherited one.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        asan += std::string(":") + options;
    return {"LD_PRELOAD=" + library, "VELTMORA_GATE_WHEN=" + when,
            "VELTMORA_GATE_ARRIVE=" + arrive_path.string(), "VELTMORA_GATE_GO=" + go_path.string(),
            asan};
}

bool FaultGate::reached(const BackgroundRun& run) const
{
    int process = int(syscall(SYS_pidfd_open, run.pid, 0));
    // The test holds a write end of the FIFO itself, so the program's death brings no end of file
    // there; the process descriptor reports it instead.
    pollfd wait[2] = {{arrive, POLLIN, 0}, {process, POLLIN, 0}};
    int ready = poll(wait, process >= 0 ? 2 : 1, 60000);
    if (process >= 0)
        close(process);
    char byte;
    return ready > 0 && (wait[0].revents & POLLIN) != 0 && read(arrive, &byte, 1) == 1;
}

void FaultGate::release() const
{
    char byte = 'g';
    // The test also holds a read end, so this write raises no SIGPIPE even when the program is
    // gone.
    EXPECT_EQ(1, write(go, &byte, 1));
}
