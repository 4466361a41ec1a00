// Running a copy of the built program in a scratch directory.
#include "support/program_run.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <stdexcept>

#include "support/launch.h"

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

RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const std::string& stdin_bytes, const fs::path& cwd)
{
    return run_with(program, cwd, with_args(args, stdin_bytes));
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
    // Status 1 is also a warning on a path that is stored all the same (one
    // in MS-DOS form, or not there): the record then holds the path.
    int status = std::system(command.str().c_str());
    std::string bytes = read_file_bytes(program);
    bool stored = bytes.size() >= 220 &&
                  std::string(bytes.c_str() + bytes.size() - 220 + 58).rfind(message_path, 0) == 0;
    if (status != 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 1 && stored))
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

void write_file_aged(const fs::path& path, const std::string& bytes, std::chrono::hours age)
{
    write_file_bytes(path, bytes);
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}
