// Running a copy of the built program in a scratch directory, in a new
// session (no controlling terminal), and capturing what it writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir();
    /// At a chosen place: pattern is a mkdtemp(3) template ("/tmp/vm.XXXXXX").
    explicit ScratchDir(std::string pattern);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

struct RunResult {
    int status = -1; // exit status, or 128 + signal number
    std::string out; // standard output, as bytes
    std::string err; // standard error, as bytes
};

/// Copies the built veltmora into dir (as name) and gives the copy's path.
std::filesystem::path copy_program(const std::filesystem::path& dir,
                                   const std::string& name = "veltmora");

/// Runs program with args in working directory cwd, stdin_bytes on its
/// standard input, in a new session.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& stdin_bytes, const std::filesystem::path& cwd);

/// Sets the four settings of program's record with veltmora-settings set
/// (a program without a record gets one), as the setup screen saves them.
void write_settings(const std::filesystem::path& program, const std::string& message_path,
                    const std::string& file_path, const std::string& base_name, bool kill);

/// How many times part stands in text (overlapping ones included).
std::size_t count_of(const std::string& text, const std::string& part);

std::string read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::string& bytes);
/// Writes the file and dates it that long ago, so that a run sees which of
/// two files is the newer without waiting.
void write_file_aged(const std::filesystem::path& path, const std::string& bytes,
                     std::chrono::hours age);
