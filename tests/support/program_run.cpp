// Running a copy of the built program in a scratch directory.
#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() : ScratchDir((fs::temp_directory_path() / "veltmora-test-XXXXXX").string())
{
}

ScratchDir::ScratchDir(std::string pattern)
{
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    // Tests may leave read-only files and directories behind.
    for (auto it = fs::recursive_directory_iterator(path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

fs::path copy_program(const fs::path& dir, const std::string& name)
{
    fs::path copy = dir / name;
    fs::copy_file(VELTMORA_EXE, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
}

namespace
{

// Appends what the pipe holds; false once it is closed.
bool drain(int fd, std::string& into)
{
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, std::size_t(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

} // namespace

RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const std::string& stdin_bytes, const fs::path& cwd)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        std::string argv0 = program.string();
        argv.push_back(argv0.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv0.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    signal(SIGPIPE, SIG_IGN);

    RunResult result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    if (stdin_bytes.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        poll(fds, 3, -1);
        if (fds[0].revents && !drain(out_fd, result.out)) {
            close(out_fd);
            out_fd = -1;
        }
        if (fds[1].revents && !drain(err_fd, result.err)) {
            close(err_fd);
            err_fd = -1;
        }
        if (in_fd >= 0 && fds[2].revents) {
            ssize_t n = write(in_fd, stdin_bytes.data() + written, stdin_bytes.size() - written);
            if (n > 0)
                written += std::size_t(n);
            if ((n < 0 && errno != EAGAIN) || written == stdin_bytes.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// By the shell rather than run_program, which leaves SIGPIPE ignored in this
// process (and so in every program it starts later).
void write_settings(const fs::path& program, const std::string& message_path,
                    const std::string& file_path, const std::string& base_name, bool kill)
{
    std::ostringstream command;
    auto quote = [](const std::string& s) {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    command << quote(VELTMORA_SETTINGS_EXE) << " set " << quote(program.string()) << " --netmail "
            << quote(message_path) << " --files " << quote(file_path) << " --base "
            << quote(base_name) << " --kill " << (kill ? "yes" : "no");
    if (std::system(command.str().c_str()) != 0)
        throw std::runtime_error("veltmora-settings set failed: " + command.str());
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string read_file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file_bytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}
