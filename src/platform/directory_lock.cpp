// The node's lock: flock() on a lock file in the message area, taken through
// the area's descriptor that the scan then reads; flock() on a directory
// itself where no lock file can be made there.
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos_path.h"
#include "platform/process.h"
#include "platform/system_log.h"
#include "platform/write_all.h"

namespace
{

DosFile held_area; // the message area, open until the process ends
DosFile held_lock; // the lock file or the directory locked, until the process ends

std::string directory_of(const std::string& host_path)
{
    std::size_t slash = host_path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : host_path.substr(0, slash);
}

// The directory as a message names it: its absolute path where it has one.
// Asked only for a message, so that a run that takes the lock at once pays
// no walk of the path.
std::string shown_directory(const std::string& directory)
{
    char* absolute = realpath(directory.c_str(), nullptr);
    if (absolute == nullptr)
        return directory;
    std::string shown = absolute;
    free(absolute);
    return shown;
}

int lock_wait_seconds()
{
    const char* given = secure_getenv("VELTMORA_LOCK_WAIT");
    if (given == nullptr || given[0] == '\0')
        return node_lock_wait_default;
    char* end = nullptr;
    long seconds = std::strtol(given, &end, 10);
    if (*end != '\0' || seconds < 0 || seconds > 24 * 3600)
        return node_lock_wait_default;
    return int(seconds);
}

std::string wait_text(int seconds)
{
    if (seconds % 60 == 0 && seconds > 0)
        return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

int try_lock(int handle)
{
    int locked;
    do
        locked = flock(handle, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    return locked;
}

// "process 1234" as the holder wrote it into its lock file, or "another run".
std::string holder_of(int handle, bool has_pid)
{
    char text[24] = {};
    ssize_t got = has_pid ? pread(handle, text, sizeof text - 1, 0) : -1;
    std::string pid;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
        pid += text[i];
    // The file keeps the pid of its last holder: a holder that writes none
    // (a process of another program) must not be named by a stale one.
    long number = pid.empty() ? 0 : std::strtol(pid.c_str(), nullptr, 10);
    bool running =
        number > 0 && number < 1L << 22 && (kill(pid_t(number), 0) == 0 || errno == EPERM);
    return running ? "process " + pid : std::string("another run");
}

void write_own_pid(int handle)
{
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(handle, 0) == 0)
        write_all_at(handle, pid.data(), pid.size(), 0);
}

double seconds_since(const timespec& start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The lock held by someone else: waited for in short steps up to the bound
// (an ending signal ends the run meanwhile, as anywhere outside a hold).
NodeLock wait_for_lock(int handle, bool has_pid, const std::string& directory,
                       std::string_view program)
{
    std::string shown = shown_directory(directory);
    int bound = lock_wait_seconds();
    std::string holder = holder_of(handle, has_pid);
    tell_operator(LogPriority::warning,
                  holder + " holds the lock of " + shown + "; waiting up to " + wait_text(bound) +
                      " for it to end",
                  program);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const timespec step{0, 100 * 1000 * 1000};
    while (seconds_since(start) < double(bound)) {
        nanosleep(&step, nullptr);
        if (try_lock(handle) == 0)
            return NodeLock::taken;
        if (errno != EWOULDBLOCK)
            break;
    }
    if (try_lock(handle) == 0)
        return NodeLock::taken;
    if (errno != EWOULDBLOCK) {
        record_dos_error(errno);
        tell_operator(LogPriority::warning,
                      "cannot lock " + shown + " (" + dos_error_text() +
                          "); going on without the lock",
                      program);
        return NodeLock::not_taken;
    }
    holder = holder_of(handle, has_pid);
    tell_operator(LogPriority::error,
                  shown + " is still locked by " + holder + " after " + wait_text(bound) +
                      "; this run ends without doing its work",
                  program);
    return NodeLock::wait_ran_out;
}

NodeLock take_lock(DosFile lock, bool has_pid, const std::string& directory,
                   std::string_view program)
{
    int handle = lock.handle;
    held_lock = std::move(lock);
    NodeLock result = NodeLock::taken;
    if (try_lock(handle) != 0) {
        if (errno != EWOULDBLOCK) {
            record_dos_error(errno);
            tell_operator(LogPriority::warning,
                          "cannot lock " + shown_directory(directory) + " (" + dos_error_text() +
                              "); going on without the lock",
                          program);
            held_lock = DosFile();
            return NodeLock::not_taken;
        }
        result = wait_for_lock(handle, has_pid, directory, program);
    }
    if (result == NodeLock::taken && has_pid)
        write_own_pid(handle);
    return result;
}

// The lock file, opened only as this account's own regular file.
DosFile open_lock_file(int area, std::string& why, int& error)
{
    int handle = openat(area, node_lock_file_name,
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (handle < 0) {
        error = errno;
        why = error == ELOOP ? "it is a symbolic link" : "";
        record_dos_error(error);
        return DosFile();
    }
    DosFile file(handle);
    struct stat status;
    if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "it is not a regular file";
        return DosFile();
    }
    if (status.st_uid != geteuid()) {
        why = "it belongs to another account";
        return DosFile();
    }
    if ((status.st_mode & 07777) != 0600)
        fchmod(handle, 0600);
    return file;
}

} // namespace

NodeLock take_node_lock(std::string_view message_area, std::string_view program)
{
    std::string host_directory = directory_of(resolve_host_path(message_area));
    held_area = DosFile(open(host_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held_area.is_open()) {
        record_dos_error(errno);
        return NodeLock::area_unavailable;
    }
    std::string why;
    int error = 0;
    DosFile lock = open_lock_file(held_area.handle, why, error);
    if (lock.is_open())
        return take_lock(std::move(lock), true, host_directory, program);
    if (why.empty() && (error == EACCES || error == EROFS || error == EPERM)) {
        // A read-only area: its directory is locked as a run always can. A
        // lock file that is there but not this account's (left by a run of
        // another account) is told: the directory's lock is one that any
        // reader of the area can take too.
        struct stat present;
        if (fstatat(held_area.handle, node_lock_file_name, &present, AT_SYMLINK_NOFOLLOW) == 0)
            tell_operator(LogPriority::warning,
                          std::string(node_lock_file_name) + " in " +
                              shown_directory(host_directory) + " cannot be opened (" +
                              std::strerror(error) +
                              ": another account's file?); the directory is locked instead",
                          program);
        int directory = openat(held_area.handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0)
            return take_lock(DosFile(directory), false, host_directory, program);
        record_dos_error(errno);
    }
    std::string reason = why.empty() ? dos_error_text() : why;
    tell_operator(LogPriority::warning,
                  "cannot lock " + shown_directory(host_directory) + " (" +
                      std::string(node_lock_file_name) + ": " + reason +
                      "); going on without the lock",
                  program);
    return NodeLock::not_taken;
}

NodeLock take_fallback_lock(std::string_view dos_path, std::string_view program)
{
    std::string host_directory = directory_of(resolve_host_path(dos_path));
    int handle = open(host_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        record_dos_error(errno);
        tell_operator(LogPriority::warning,
                      "cannot lock " + shown_directory(host_directory) + " (" + dos_error_text() +
                          "); going on without the lock",
                      program);
        return NodeLock::not_taken;
    }
    return take_lock(DosFile(handle), false, host_directory, program);
}

const DosFile& node_lock_area()
{
    return held_area;
}
