// The directory lock: flock() on the directory itself, which a run can open
// for reading even where it may not write (a read-only node directory), and
// which no run ever has to create or remove.
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_file.h"
#include "platform/dos_path.h"

namespace
{

DosFile held_directory; // open, and locked or waited for, until the process ends

std::string directory_of(const std::string& host_path)
{
    std::size_t slash = host_path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : host_path.substr(0, slash);
}

// The directory as a message names it: its absolute path where it has one.
std::string shown_directory(const std::string& directory)
{
    char* absolute = realpath(directory.c_str(), nullptr);
    if (absolute == nullptr)
        return directory;
    std::string shown = absolute;
    free(absolute);
    return shown;
}

} // namespace

LockResult lock_directory_of(std::string_view dos_path, std::string& directory)
{
    std::string host_directory = directory_of(resolve_host_path(dos_path));
    directory = shown_directory(host_directory);
    int handle = open(host_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        record_dos_error(errno);
        return LockResult::unavailable;
    }
    held_directory = DosFile(handle);
    int locked;
    do
        locked = flock(handle, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return LockResult::taken;
    if (errno == EWOULDBLOCK)
        return LockResult::busy;
    record_dos_error(errno);
    held_directory = DosFile();
    return LockResult::unavailable;
}

int wait_for_directory_lock()
{
    int locked;
    do
        locked = flock(held_directory.handle, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return 1;
    record_dos_error(errno);
    held_directory = DosFile();
    return 0;
}
