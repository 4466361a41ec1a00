// The program's own executable file: where it is, reading its tail, and
// rewriting it by an atomic replace (Linux will not open a running
// executable for writing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// The running executable's real path (/proc/self/exe), or argv0 when that
/// cannot be read.
std::string own_executable_path(const char* argv0);

/// The first executable regular file of that name in the directories of
/// PATH, as the shell would run it; empty when there is none.
std::string program_on_path(const std::string& name);

/// Reads the last count bytes of the file into buffer; gives the number of
/// bytes read (0 when the file cannot be opened or is shorter than count).
std::size_t read_file_tail(const std::string& path, std::uint8_t* buffer, std::size_t count);

/// Replaces the file with its first keep_bytes bytes followed by tail: a new
/// copy in the same directory under a temporary name, flushed to disk, given
/// the original's permission bits, renamed over the original. Any failure
/// leaves the original untouched, removes the copy, and gives 0.
int replace_file_tail(const std::string& path, std::uint64_t keep_bytes, const std::uint8_t* tail,
                      std::size_t count);

/// The file's size, -1 when it cannot be read.
long long own_file_size(const std::string& path);
