// Scratch directory and file helpers of the fuzzing targets.
#include "fuzz_support.h"

#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

// The path of the scratch directory, shared by the function that makes it on first use and the
// exit handler that removes it. The file helpers take any path, and a failed write ends the
// process, so a target never runs on an incomplete setup unnoticed.
std::string scratch;

void remove_scratch()
{
    // With an error code remove_all reports a failure there instead of throwing out of an exit
    // handler.
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

} // namespace

const std::string& fuzz_scratch_directory()
{
    if (!scratch.empty())
        return scratch;
    struct stat status;
    std::string base = stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode)
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/veltmora-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern holds the real path only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    scratch = pattern + "/";
    // Registered only once the directory exists. std::abort skips exit handlers, so a broken
    // property leaves the directory behind.
    std::atexit(remove_scratch);
    return scratch;
}

void write_whole_file(const std::string& path, const std::uint8_t* bytes, std::size_t count)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), std::streamsize(count));
    if (!out) {
        std::perror(path.c_str());
        std::abort();
    }
}

std::string read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool file_exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

void property_failed(const char* what)
{
    // The sanitizers' report channel stays open when the fuzzer has closed
    // standard error for the target (-close_fd_mask).
    std::string summary = std::string("veltmora fuzz: property broken: ") + what;
    __sanitizer_report_error_summary(summary.c_str());
    std::abort();
}
