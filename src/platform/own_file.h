// The program's own executable file: where it is, reading its tail, and
// rewriting it by an atomic replace (Linux will not open a running
// executable for writing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos_file.h"

/// The running executable's real path (/proc/self/exe), or argv0 when that
/// cannot be read.
std::string own_executable_path(const char* argv0);

/// The first executable regular file of that name in the directories of
/// PATH, as the shell would run it; empty when there is none.
std::string program_on_path(const std::string& name);

/// Which file a path names (its device and inode), and which version of it
/// (its size and time of last change).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;
};

/// The same file (device and inode); its content may differ.
bool same_file(const FileIdentity& a, const FileIdentity& b);

/// The reason a change gives when the path was given to another file.
inline constexpr const char* file_replaced_text = "the file was replaced by another";

/// The reason a replace gives when the file changed while its copy was made.
inline constexpr const char* file_changed_text =
    "the file changed while its new copy was made (nothing was written)";

/// The reason a replace gives for a program file that belongs to the system.
inline constexpr const char* system_file_text = "files under /usr belong to the system's packages";

/// A program file opened once for reading and replacing its tail: the
/// directory that holds it, its name there, and the file itself, opened
/// without following a link. Every read of it goes through this descriptor.
struct ProgramFile {
    std::string path;      // as given, for messages
    std::string real_path; // the directory's real path and the name
    std::string name;      // its name in the directory
    DosFile directory;
    DosFile file;
    FileIdentity identity; // as opened (and locked)
};

/// Opens path's file read-only into program; a name that is a symbolic link
/// is refused (ELOOP), as is anything but a regular file. With lock, waits
/// for an exclusive lock on the file and opens again while the name was
/// given to another file meanwhile, so that the file locked is the one the
/// name holds. 1 on success, else 0 with the error recorded.
int open_program_file(const std::string& path, ProgramFile& program, bool lock);

/// Reads count bytes at offset from the program file; gives the number read.
std::size_t read_program_at(const ProgramFile& program, std::uint8_t* buffer, std::size_t count,
                            std::uint64_t offset);

/// Replaces the program file with its first keep_bytes bytes followed by
/// tail: a new copy beside it, flushed to disk, given its owner and
/// permission bits, renamed over it only when the file and its name are still
/// as opened (file_changed_text otherwise). A file without write permission
/// bits and one under /usr are never replaced. Any failure leaves the file
/// untouched, removes the copy, and gives 0. After a replace, program holds
/// the new copy.
int replace_program_tail(ProgramFile& program, std::uint64_t keep_bytes, const std::uint8_t* tail,
                         std::size_t count);

/// Whether a real path lies under /usr, the system's packages' tree.
bool under_system_prefix(const std::string& real_path);

/// The reason the account cannot replace the program file (write access to
/// the file and its directory, not under /usr), or empty when it can.
std::string why_program_file_unwritable(const ProgramFile& program);

/// Reads the last count bytes of the file into buffer; gives the number of
/// bytes read (0 when the file cannot be opened or is shorter than count).
/// Which file was read goes into read_from when it is given.
std::size_t read_file_tail(const std::string& path, std::uint8_t* buffer, std::size_t count,
                           FileIdentity* read_from = nullptr);

/// The file's size, -1 when it cannot be read.
long long own_file_size(const std::string& path);
