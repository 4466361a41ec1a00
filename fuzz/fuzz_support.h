// What the fuzzing targets share: a scratch directory of their own and
// whole-file reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// A fresh directory, on /dev/shm when there is one, made once per process
/// and removed at its end; its path ends with "/".
const std::string& fuzz_scratch_directory();

void write_whole_file(const std::string& path, const std::uint8_t* bytes, std::size_t count);

/// The file's bytes; an empty text when it does not exist.
std::string read_whole_file(const std::string& path);

bool file_exists(const std::string& path);

/// Reports a broken property with the input's size and ends the run the way
/// the fuzzer notices (abort).
[[noreturn]] void property_failed(const char* what);
