// The names in a host directory, for the file area that a mailer fills with
// names MS-DOS never had (NODEDIFF.A23.1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DirectoryEntry {
    std::string name;
    std::int64_t changed = 0; // the inode's change time in nanoseconds: when it got this name
};

/// The regular files in the host directory (links to one included, "." and
/// ".." and hidden names left out), in byte order of their names. 1 on
/// success; 0 when it cannot be read (dos_error_text() tells why).
int regular_files(const std::string& host_directory, std::vector<DirectoryEntry>& entries);

/// Writes the directory's entries out to the disk (fsync on the directory),
/// so that a name just given survives a crash; 1 on success.
int flush_directory_to_disk(const std::string& host_directory);
