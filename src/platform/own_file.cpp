// The program's own executable: finding it, reading its tail, and replacing
// it by a complete new copy renamed over it.
#include "platform/own_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/dos_file.h"
#include "platform/process.h"

namespace
{

constexpr std::size_t copy_block_size = 65536;

// Removes the temporary copy unless it was renamed into place.
struct TemporaryCopy {
    std::string path;
    DosFile file;
    bool kept = false;

    TemporaryCopy() = default;
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;
    ~TemporaryCopy()
    {
        if (!kept && !path.empty())
            unlink(path.c_str());
    }
};

// The file a path names in the end, so that a link to it stays a link.
std::string final_target(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return path;
    std::string target = real;
    free(real);
    return target;
}

int fail_with(int error)
{
    record_dos_error(error);
    return 0;
}

FileIdentity identity_of(const struct stat& status)
{
    return {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

bool same_file(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode;
}

int fail_replaced()
{
    record_dos_error_text(file_replaced_text);
    return 0;
}

int make_temporary_copy(const std::string& path, TemporaryCopy& copy)
{
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = directory + "." + name + ".XXXXXX";
    int handle = mkostemp(pattern.data(), O_CLOEXEC);
    if (handle < 0)
        return fail_with(errno);
    copy.path = pattern;
    copy.file = DosFile(handle);
    return 1;
}

int copy_head(DosFile& from, DosFile& to, std::uint64_t count)
{
    std::vector<std::uint8_t> block(copy_block_size);
    std::uint64_t offset = 0;
    while (offset < count) {
        std::size_t wanted = std::size_t(std::min<std::uint64_t>(count - offset, block.size()));
        long got = dos_read_at(from, block.data(), wanted, offset);
        if (got < 0)
            return 0;
        if (std::size_t(got) != wanted)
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

void sync_directory_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    int handle = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        fsync(handle);
        close(handle);
    }
}

int write_new_copy(const std::string& path, DosFile& original, const struct stat& status,
                   std::uint64_t keep_bytes, const std::uint8_t* tail, std::size_t count,
                   FileIdentity* only_file)
{
    TemporaryCopy copy;
    if (!make_temporary_copy(path, copy))
        return 0;
    if (!copy_head(original, copy.file, keep_bytes) || !dos_write(copy.file, tail, count))
        return 0;
    if (fsync(copy.file.handle) != 0)
        return fail_with(errno);
    if (!take_over_attributes(copy.file, status) || !dos_close(copy.file))
        return 0;
    if (only_file != nullptr && !path_names_file(path, *only_file))
        return fail_replaced(); // given to another file while the copy was made
    struct stat copy_status;
    if (only_file != nullptr && stat(copy.path.c_str(), &copy_status) != 0)
        return fail_with(errno);
    if (std::rename(copy.path.c_str(), path.c_str()) != 0)
        return fail_with(errno);
    copy.kept = true;
    if (only_file != nullptr)
        *only_file = identity_of(copy_status);
    sync_directory_of(path);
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

int path_names_file(const std::string& path, const FileIdentity& identity)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && same_file(identity_of(status), identity) ? 1 : 0;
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

int replace_file_tail(const std::string& path, std::uint64_t keep_bytes, const std::uint8_t* tail,
                      std::size_t count, FileIdentity* only_file)
{
    std::string target = final_target(path);
    DosFile original = host_open(target, DosAccess::read_only);
    if (!original.is_open())
        return 0;
    struct stat status;
    if (fstat(original.handle, &status) != 0)
        return fail_with(errno);
    if (only_file != nullptr && !same_file(identity_of(status), *only_file))
        return fail_replaced();
    // A read-only file keeps its bytes, as the DOS read-only attribute would.
    if ((status.st_mode & 0222) == 0)
        return fail_with(EACCES);
    if (!S_ISREG(status.st_mode) || std::uint64_t(status.st_size) < keep_bytes)
        return fail_with(EINVAL);
    // A signal in the middle would leave the whole temporary copy behind.
    SignalsHeldBack whole_copy;
    return write_new_copy(target, original, status, keep_bytes, tail, count, only_file);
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
