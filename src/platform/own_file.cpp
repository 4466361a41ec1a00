// The program's own executable: finding it, reading its tail, and replacing
// it by a complete new copy renamed over it.
#include "platform/own_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "platform/dos_file.h"
#include "platform/process.h"

namespace
{

constexpr std::size_t copy_block_size = 65536;
constexpr int lock_attempts = 100;

// Removes the temporary copy unless it was renamed into place.
struct TemporaryCopy {
    int directory = -1;
    std::string name;
    DosFile file;
    bool kept = false;

    TemporaryCopy() = default;
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;
    ~TemporaryCopy()
    {
        if (!kept && !name.empty())
            unlinkat(directory, name.c_str(), 0);
    }
};

int fail_with(int error)
{
    record_dos_error(error);
    return 0;
}

int fail_with_text(const char* text)
{
    record_dos_error_text(text);
    return 0;
}

FileIdentity identity_of(const struct stat& status)
{
    return {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino),
            std::int64_t(status.st_size), std::int64_t(status.st_mtim.tv_sec),
            std::int64_t(status.st_mtim.tv_nsec)};
}

bool same_version(const FileIdentity& a, const FileIdentity& b)
{
    return same_file(a, b) && a.size == b.size && a.changed_seconds == b.changed_seconds &&
           a.changed_nanoseconds == b.changed_nanoseconds;
}

// What the directory holds under the name now, not through a link.
bool name_identity(const ProgramFile& program, FileIdentity& identity)
{
    struct stat status;
    if (fstatat(program.directory.handle, program.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    identity = identity_of(status);
    return true;
}

bool file_identity(const ProgramFile& program, FileIdentity& identity, struct stat& status)
{
    if (fstat(program.file.handle, &status) != 0)
        return false;
    identity = identity_of(status);
    return true;
}

int open_directory_of(const std::string& path, ProgramFile& program)
{
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    program.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (program.name.empty() || program.name == "." || program.name == "..")
        return fail_with(EISDIR);
    program.directory = DosFile(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!program.directory.is_open())
        return fail_with(errno);
    char* real = realpath(directory.c_str(), nullptr);
    if (real == nullptr)
        return fail_with(errno);
    program.real_path =
        std::string(real) + (std::string_view(real) == "/" ? "" : "/") + program.name;
    free(real);
    return 1;
}

// The name opened in the directory: never through a link, never waiting
// on a FIFO, a regular file only.
int open_name(ProgramFile& program)
{
    int handle = openat(program.directory.handle, program.name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return fail_with(errno);
    program.file = DosFile(handle);
    struct stat status;
    if (!file_identity(program, program.identity, status))
        return fail_with(errno);
    if (!S_ISREG(status.st_mode))
        return fail_with(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    return 1;
}

// Waits for the lock; the name may meanwhile have been given to the new
// copy that the holder renamed into place, which is then the one to lock.
int lock_name(ProgramFile& program)
{
    for (int attempt = 0; attempt < lock_attempts; ++attempt) {
        int locked;
        do
            locked = flock(program.file.handle, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0)
            return fail_with(errno);
        FileIdentity named;
        struct stat status;
        if (!name_identity(program, named))
            return fail_with(errno);
        if (!file_identity(program, program.identity, status))
            return fail_with(errno);
        if (same_file(named, program.identity))
            return 1;
        if (!open_name(program))
            return 0;
    }
    return fail_with_text(file_replaced_text);
}

int make_temporary_copy(const ProgramFile& program, TemporaryCopy& copy)
{
    std::random_device random;
    copy.directory = program.directory.handle;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%06x", unsigned(random() & 0xFFFFFF));
        std::string name = "." + program.name + suffix;
        int handle = openat(copy.directory, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle >= 0) {
            copy.name = name;
            copy.file = DosFile(handle);
            return 1;
        }
        if (errno != EEXIST)
            return fail_with(errno);
    }
    return fail_with(EEXIST);
}

int copy_head(const ProgramFile& from, DosFile& to, std::uint64_t count)
{
    std::vector<std::uint8_t> block(copy_block_size);
    std::uint64_t offset = 0;
    while (offset < count) {
        std::size_t wanted = std::size_t(std::min<std::uint64_t>(count - offset, block.size()));
        if (read_program_at(from, block.data(), wanted, offset) != wanted)
            return fail_with(EIO); // the file shrank while it was copied
        if (!dos_write(to, block.data(), wanted))
            return 0;
        offset += wanted;
    }
    return 1;
}

// The copy takes the original's owner (best effort: only root may give a
// file away) and then its permission bits, which a change of owner may clear.
int take_over_attributes(DosFile& copy, const struct stat& original)
{
    if (fchown(copy.handle, original.st_uid, original.st_gid) != 0) {
        // Keeping this user's ownership is the best that can be done.
    }
    if (fchmod(copy.handle, original.st_mode & 07777) != 0)
        return fail_with(errno);
    return 1;
}

// The file as opened, under its name, unchanged since: nothing wrote into
// it (an installer rewriting it in place) and nothing took its name.
bool still_as_opened(const ProgramFile& program)
{
    FileIdentity now, named;
    struct stat status;
    return file_identity(program, now, status) && same_version(now, program.identity) &&
           name_identity(program, named) && same_version(named, program.identity);
}

int write_new_copy(ProgramFile& program, const struct stat& status, std::uint64_t keep_bytes,
                   const std::uint8_t* tail, std::size_t count)
{
    TemporaryCopy copy;
    if (!make_temporary_copy(program, copy))
        return 0;
    if (!copy_head(program, copy.file, keep_bytes) || !dos_write(copy.file, tail, count))
        return 0;
    if (fsync(copy.file.handle) != 0)
        return fail_with(errno);
    if (!take_over_attributes(copy.file, status))
        return 0;
    if (!still_as_opened(program))
        return fail_with_text(file_changed_text);
    if (renameat(copy.directory, copy.name.c_str(), copy.directory, program.name.c_str()) != 0)
        return fail_with(errno);
    copy.kept = true;
    fsync(program.directory.handle);
    // The lock stays on the old file until program goes: a change waiting
    // for it then finds the name given to the copy and locks that.
    struct stat copy_status;
    if (fstat(copy.file.handle, &copy_status) == 0)
        program.identity = identity_of(copy_status);
    std::swap(program.file, copy.file);
    return 1;
}

} // namespace

std::string own_executable_path(const char* argv0)
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return argv0 != nullptr ? argv0 : "";
        if (std::size_t(length) < buffer.size())
            return std::string(buffer.data(), std::size_t(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string program_on_path(const std::string& name)
{
    const char* search_path = getenv("PATH");
    std::string directories = search_path != nullptr ? search_path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = directories.find(':', start);
        std::string directory = directories.substr(start, end - start);
        std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        struct stat status;
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
}

bool same_file(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode;
}

std::size_t read_file_tail(const std::string& path, std::uint8_t* buffer, std::size_t count,
                           FileIdentity* read_from)
{
    DosFile file = host_open(path, DosAccess::read_only);
    if (!file.is_open())
        return 0;
    struct stat status;
    if (read_from != nullptr && fstat(file.handle, &status) == 0)
        *read_from = identity_of(status);
    long long size = dos_file_size(file);
    if (size < 0 || std::uint64_t(size) < count)
        return 0;
    long got = dos_read_at(file, buffer, count, std::uint64_t(size) - count);
    return got < 0 ? 0 : std::size_t(got);
}

int open_program_file(const std::string& path, ProgramFile& program, bool lock)
{
    program = ProgramFile();
    program.path = path;
    if (!open_directory_of(path, program) || !open_name(program))
        return 0;
    return lock ? lock_name(program) : 1;
}

std::size_t read_program_at(const ProgramFile& program, std::uint8_t* buffer, std::size_t count,
                            std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = pread(program.file.handle, buffer + done, count - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            record_dos_error(errno);
            return done;
        }
        if (got == 0)
            return done;
        done += std::size_t(got);
    }
    return done;
}

bool under_system_prefix(const std::string& real_path)
{
    return real_path.rfind("/usr/", 0) == 0;
}

std::string why_program_file_unwritable(const ProgramFile& program)
{
    if (under_system_prefix(program.real_path))
        return system_file_text;
    struct stat status;
    if (fstat(program.file.handle, &status) == 0 && (status.st_mode & 0222) == 0)
        return "it has no write permission bit";
    // The new copy goes into the directory; the file itself is replaced, and
    // an account that may not write it must not replace it either.
    if (faccessat(program.directory.handle, program.name.c_str(), W_OK, AT_EACCESS) != 0)
        return std::string("this account may not write it (") + std::strerror(errno) + ")";
    if (faccessat(program.directory.handle, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return std::string("this account may not write its directory (") + std::strerror(errno) +
               ")";
    return {};
}

int replace_program_tail(ProgramFile& program, std::uint64_t keep_bytes, const std::uint8_t* tail,
                         std::size_t count)
{
    if (under_system_prefix(program.real_path))
        return fail_with_text(system_file_text);
    struct stat status;
    if (fstat(program.file.handle, &status) != 0)
        return fail_with(errno);
    // A read-only file keeps its bytes, as the DOS read-only attribute would.
    if ((status.st_mode & 0222) == 0)
        return fail_with(EACCES);
    if (!S_ISREG(status.st_mode) || std::uint64_t(status.st_size) < keep_bytes)
        return fail_with(EINVAL);
    // A directory this account may write could still hold another account's
    // file: that one is not replaced either.
    if (faccessat(program.directory.handle, program.name.c_str(), W_OK, AT_EACCESS) != 0)
        return fail_with(errno);
    // A signal in the middle would leave the whole temporary copy behind.
    SignalsHeldBack whole_copy;
    return write_new_copy(program, status, keep_bytes, tail, count);
}

long long own_file_size(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        record_dos_error(errno);
        return -1;
    }
    return status.st_size;
}
