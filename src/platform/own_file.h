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

/// Which file a path names: its device and inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

/// 1 when path (followed to its final target) names the file of that identity.
int path_names_file(const std::string& path, const FileIdentity& identity);

/// The reason a replace of only_file gives when its path holds another file.
inline constexpr const char* file_replaced_text = "the file was replaced by another";

/// Reads the last count bytes of the file into buffer; gives the number of
/// bytes read (0 when the file cannot be opened or is shorter than count).
/// Which file was read goes into read_from when it is given.
std::size_t read_file_tail(const std::string& path, std::uint8_t* buffer, std::size_t count,
                           FileIdentity* read_from = nullptr);

/// Replaces the file with its first keep_bytes bytes followed by tail: a new
/// copy in the same directory under a temporary name, flushed to disk, given
/// the original's permission bits, renamed over the original. Any failure
/// leaves the original untouched, removes the copy, and gives 0. Given
/// only_file, the path must still name that file, when it is read and again
/// just before the rename; otherwise nothing is written (file_replaced_text).
/// After a replace, only_file names the new copy.
int replace_file_tail(const std::string& path, std::uint64_t keep_bytes, const std::uint8_t* tail,
                      std::size_t count, FileIdentity* only_file = nullptr);

/// The file's size, -1 when it cannot be read.
long long own_file_size(const std::string& path);
