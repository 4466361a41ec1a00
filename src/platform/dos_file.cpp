// MS-DOS file services by handle on the host: open with the read-only rule,
// read, write, positioned access, delete, rename, date and time words.
#include "platform/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/dos_path.h"
#include "platform/write_all.h"

namespace
{

// Carries out DOS file services with Linux calls, adding the rules DOS has and the host lacks:
// regular files only, and no writing to a file without write bits. A file is reached by a DOS path
// resolved first, by a host path, or by a plain name relative to an open directory handle. Reasons
// for failure travel through errno: a helper leaves its reason there, failed() copies it into
// last_error, and dos_error_text() turns that into words. Success does not clear last_error and a
// later failure overwrites it, so the text means something only straight after a failure.
int last_error = 0; // errno of the last failed service, as INT 21h AH=59h keeps it
// Host error numbers are positive, so -1 cannot be mistaken for one.
constexpr int error_told_by_text = -1;
std::string last_error_text; // the reason when last_error is error_told_by_text

constexpr int dos_invalid_handle = 6;
constexpr int dos_access_denied = 5;

// Must run before any call that may change errno. It hands its argument back so that a caller can
// record the reason and return its own failure value in one statement.
int failed(int result)
{
    last_error = errno;
    return result;
}

bool has_write_bit(mode_t mode)
{
    return (mode & 0222) != 0;
}

// A file without any write bit is read-only to every user, root included,
// as the DOS read-only attribute is; root's open() alone would not refuse.
bool refuse_if_read_only(int handle, struct stat& status)
{
    // A file that cannot be examined counts as refused, with the reason fstat left in errno. When
    // the answer is false, status has been filled and the caller may use it.
    if (fstat(handle, &status) != 0)
        return true;
    if (has_write_bit(status.st_mode))
        return false;
    // Set by hand, so that callers report this refusal just as they would one from open().
    errno = EACCES;
    return true;
}

// DOS opens files only: a directory, FIFO, device or socket of that name is
// one that cannot be opened.
bool refuse_unless_regular(int handle)
{
    struct stat status;
    if (fstat(handle, &status) != 0)
        return true;
    if (S_ISREG(status.st_mode))
        return false;
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return true;
}

int open_existing(const std::string& host_path, int flags)
{
    int handle;
    do
        handle = open(host_path.c_str(), flags | O_CLOEXEC);
    while (handle < 0 && errno == EINTR);
    return handle;
}

// For error paths: close() may change errno, and the caller has yet to record the reason that led
// here.
void close_quietly(int handle)
{
    int saved = errno;
    close(handle);
    errno = saved;
}

// Create (AH=3Ch) refuses a read-only file rather than emptying it, so an
// existing file is checked before it is truncated.
int create_or_empty(const std::string& host_path)
{
    // O_EXCL tells a new file from an existing one in a single step. A new file needs no check;
    // only EEXIST leads on to the careful path below.
    int handle = open(host_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle >= 0 || errno != EEXIST)
        return handle;
    handle = open_existing(host_path, O_WRONLY);
    if (handle < 0)
        return handle;
    struct stat status;
    // The order matters: ftruncate runs only after the write bits were seen, whereas O_TRUNC in
    // the open would already have emptied a read-only file for root. Something other than a
    // regular file has no contents to cut and is passed on as opened.
    if (refuse_if_read_only(handle, status) ||
        (S_ISREG(status.st_mode) && ftruncate(handle, 0) != 0)) {
        close_quietly(handle);
        return -1;
    }
    return handle;
}

// The caller must keep the year within 1980 to 2107, as seven bits hold it. 2024-03-15 gives 44 *
// 512 + 3 * 32 + 15 = 22639.
std::uint16_t date_word(const std::tm& t)
{
    return std::uint16_t((t.tm_year + 1900 - 1980) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday);
}

// Five bits are left for the seconds, so they are kept in steps of two: 13:45:31 gives 26624 +
// 1440 + 15 = 28079, which reads back as 13:45:30.
std::uint16_t time_word(const std::tm& t)
{
    return std::uint16_t(t.tm_hour * 2048 + t.tm_min * 32 + t.tm_sec / 2);
}

DosFile open_file_at(int directory, const std::string& name, DosAccess access)
{
    int flags = access == DosAccess::read_write ? O_RDWR : O_RDONLY;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; what is
    // not a regular file is then refused, and a regular one reads as usual.
    int handle;
    do
        handle = openat(directory, name.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    while (handle < 0 && errno == EINTR);
    if (handle < 0)
        return DosFile(failed(-1));
    struct stat status;
    // The tests stop at the first refusal, so errno holds that one's reason. F_SETFL then drops
    // O_NONBLOCK by setting the flags without it; it cannot change the access mode.
    bool refused = refuse_unless_regular(handle) ||
                   (access == DosAccess::read_write && refuse_if_read_only(handle, status)) ||
                   fcntl(handle, F_SETFL, flags) != 0;
    if (refused) {
        // Recorded before close(), which may put its own error into errno.
        last_error = errno;
        close(handle);
        return DosFile();
    }
    return DosFile(handle);
}

// Six letters and digits from the process number, a count and the clock;
// O_EXCL makes the name this run's own, whatever others do meanwhile.
DosFile create_beside(int directory, const std::string& name, std::string& created)
{
    static std::uint64_t count = 0;
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // The count differs on each attempt, so a retry gets another name even when the clock has
        // not moved on.
        std::uint64_t mixed = (std::uint64_t(getpid()) << 40) ^ (++count << 32) ^
                              std::uint64_t(now.tv_nsec) ^ std::uint64_t(now.tv_sec);
        mixed *= 0x9E3779B97F4A7C15ull;
        std::string candidate = name + ".";
        // Takes base-36 digits from the low end: a remainder of 0 gives A, 25 gives Z, 26 gives 0
        // and 35 gives 9.
        for (int i = 0; i < 6; ++i, mixed /= letters.size())
            candidate += letters[mixed % letters.size()];
        int handle =
            openat(directory, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle >= 0) {
            created = candidate;
            return DosFile(handle);
        }
        // Only a name already taken is worth another attempt; any other error would come back each
        // time. After 1000 taken names the reason recorded is EEXIST.
        if (errno != EEXIST)
            return DosFile(failed(-1));
    }
    return DosFile(failed(-1));
}

// Day and month count from 1, so the smallest valid date word is 0 * 512 + 1 * 32 + 1 = 0x21, not
// zero.
constexpr DosDateTime earliest_dos_time = {0x0021, 0x0000}; // 1980-01-01 00:00:00
// The date is 127 * 512 + 12 * 32 + 31 = 0xFF9F, the time 23 * 2048 + 59 * 32 + 29 = 0xBF7D.
constexpr DosDateTime latest_dos_time = {0xFF9F, 0xBF7D};   // 2107-12-31 23:59:58

} // namespace

// Closes the handle held so far, then takes the other's and leaves it at -1, so that one object
// alone closes each handle. Without the self test, a move onto itself would close the handle and
// lose it.
DosFile& DosFile::operator=(DosFile&& other) noexcept
{
    if (this != &other) {
        if (handle >= 0)
            close(handle);
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

DosFile::~DosFile()
{
    if (handle >= 0)
        close(handle);
}

DosFile host_open(const std::string& host_path, DosAccess access)
{
    return open_file_at(AT_FDCWD, host_path, access);
}

DosFile dos_open(std::string_view dos_path, DosAccess access)
{
    return host_open(resolve_host_path(dos_path), access);
}

int dos_read_only(DosFile& file)
{
    struct stat status;
    // The failure value is 1 here: what cannot be examined counts as read-only.
    if (fstat(file.handle, &status) != 0)
        return failed(1);
    return S_ISREG(status.st_mode) && has_write_bit(status.st_mode) ? 0 : 1;
}

int dos_file_identity(DosFile& file, DosFileIdentity& identity)
{
    struct stat status;
    if (fstat(file.handle, &status) != 0)
        return failed(0);
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.read_only = !(S_ISREG(status.st_mode) && has_write_bit(status.st_mode));
    return 1;
}

int dos_path_read_only(std::string_view dos_path)
{
    struct stat status;
    // A path that cannot be examined gives 0, and the reason kept for the last failure stays as it
    // was.
    if (stat(resolve_host_path(dos_path).c_str(), &status) != 0)
        return 0;
    return has_write_bit(status.st_mode) ? 0 : 1;
}

HostEntry host_entry(const std::string& host_path)
{
    struct stat status;
    if (stat(host_path.empty() ? "." : host_path.c_str(), &status) != 0) {
        // Copied at once, because the choice below still needs the number after the call that
        // records it.
        int error = errno;
        record_dos_error(error);
        return error == ENOENT || error == ENOTDIR ? HostEntry::missing : HostEntry::unknown;
    }
    if (S_ISDIR(status.st_mode))
        return HostEntry::directory;
    // stat() succeeded, so errno says nothing here; the reason is supplied for a caller that
    // wanted a directory.
    record_dos_error(ENOTDIR);
    return HostEntry::not_directory;
}

DosFile dos_create(std::string_view dos_path)
{
    int handle = create_or_empty(resolve_host_path(dos_path));
    return DosFile(handle >= 0 ? handle : failed(-1));
}

int dos_flush_to_disk(DosFile& file)
{
    return fsync(file.handle) == 0 ? 1 : failed(0);
}

int dos_remove_own_at(const DosFile& directory, const std::string& name)
{
    // Goes straight to unlinkat, without the kind and write bit tests of delete_at, and records
    // nothing.
    return unlinkat(directory.handle, name.c_str(), 0) == 0 ? 1 : 0;
}

long dos_read(DosFile& file, std::uint8_t* buffer, std::size_t count)
{
    ssize_t got;
    do
        got = read(file.handle, buffer, count);
    while (got < 0 && errno == EINTR);
    return got >= 0 ? long(got) : failed(-1);
}

int dos_write(DosFile& file, const std::uint8_t* buffer, std::size_t count)
{
    return write_all(file.handle, buffer, count) ? 1 : failed(0);
}

long dos_read_at(DosFile& file, std::uint8_t* buffer, std::size_t count, std::uint64_t offset)
{
    // Goes on after a short read, so fewer bytes than asked for mean the end of the file. For 100
    // bytes at offset 50 of a 120-byte file, the first pread gives 70, the next gives 0, and the
    // result is 70. An error part of the way gives -1, even though the buffer already holds some
    // bytes.
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = pread(file.handle, buffer + done, count - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(-1);
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return long(done);
}

int dos_write_at(DosFile& file, const std::uint8_t* buffer, std::size_t count, std::uint64_t offset)
{
    return write_all_at(file.handle, buffer, count, offset) ? 1 : failed(0);
}

long long dos_file_size(DosFile& file)
{
    struct stat status;
    if (fstat(file.handle, &status) != 0)
        return failed(-1);
    return status.st_size;
}

int dos_close(DosFile& file)
{
    if (!file.is_open()) {
        errno = EBADF;
        return failed(0);
    }
    int handle = file.handle;
    // Cleared before the close, so that the destructor cannot close the number again after another
    // open has been given it.
    file.handle = -1;
    // The handle is gone even when close() reports an error; never retry it.
    return close(handle) == 0 ? 1 : failed(0);
}

namespace
{

// Delete (AH=41h) removes files only, and refuses a read-only one; a link
// goes as a name, whatever it leads to.
int delete_at(int directory, const std::string& name)
{
    struct stat status;
    if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(0);
    // A link skips both tests, since unlinkat removes the link and leaves its target alone.
    if (!S_ISLNK(status.st_mode)) {
        if (!S_ISREG(status.st_mode)) {
            errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
            return failed(0);
        }
        // The host asks for write permission on the directory, not on the file, so unlinkat alone
        // would delete a read-only file.
        if (!has_write_bit(status.st_mode)) {
            errno = EACCES;
            return failed(0);
        }
    }
    return unlinkat(directory, name.c_str(), 0) == 0 ? 1 : failed(0);
}

// Rename (AH=56h) renames files only, and refuses a target name that
// already exists.
int rename_at(int from_directory, const std::string& from, int to_directory, const std::string& to)
{
    struct stat source;
    if (fstatat(from_directory, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(0);
    if (!S_ISREG(source.st_mode) && !S_ISLNK(source.st_mode)) {
        errno = S_ISDIR(source.st_mode) ? EISDIR : EINVAL;
        return failed(0);
    }
    if (renameat2(from_directory, from.c_str(), to_directory, to.c_str(), RENAME_NOREPLACE) == 0)
        return 1;
    // These two errors lead to the fallback. Any other, EEXIST for a taken target name included,
    // is the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return failed(0);
    // A file system without the no-replace rename: the check and the rename apart.
    struct stat status;
    // Looks at the name itself, so a link that leads nowhere also counts as a taken target.
    if (fstatat(to_directory, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return failed(0);
    }
    return renameat(from_directory, from.c_str(), to_directory, to.c_str()) == 0 ? 1 : failed(0);
}

// A draft replaces a file of the program's own: one that DOS's create would
// refuse (read-only, or not a file at all) it must not replace either.
bool refuse_to_replace(int directory, const std::string& name, mode_t& mode)
{
    struct stat status;
    // Follows links, so the file a link leads to is the one judged. When nothing can be examined,
    // mode stays as the caller set it.
    if (fstatat(directory, name.c_str(), &status, 0) != 0)
        return false;
    if (S_ISDIR(status.st_mode)) {
        record_dos_error(EISDIR);
        return true;
    }
    if (!S_ISREG(status.st_mode)) {
        record_dos_error_text("Not a regular file");
        return true;
    }
    if (!has_write_bit(status.st_mode)) {
        record_dos_error_text("Read-only file");
        return true;
    }
    // This cannot be 0, as a write bit was just seen; dos_create_draft_at relies on that to tell
    // that there was no file.
    mode = status.st_mode & 07777;
    return false;
}

} // namespace

DosFile dos_open_searchable_directory(const std::string& host_directory)
{
    const char* path = host_directory.empty() ? "." : host_directory.c_str();
    // O_PATH needs no read permission on the directory. The handle serves as a starting point for
    // the calls that take a name, not for listing.
    int handle = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return DosFile(handle >= 0 ? handle : failed(-1));
}

DosFile dos_open_at(const DosFile& directory, const std::string& name, DosAccess access)
{
    return open_file_at(directory.handle, name, access);
}

int dos_delete_at(const DosFile& directory, const std::string& name)
{
    return delete_at(directory.handle, name);
}

int dos_rename_at(const DosFile& directory, const std::string& from, const std::string& to)
{
    return rename_at(directory.handle, from, directory.handle, to);
}

// Makes no test of the target: a read-only file is replaced too. dos_replaceable_at() answers that
// question beforehand.
int dos_replace_at(const DosFile& directory, const std::string& from, const std::string& to)
{
    return renameat(directory.handle, from.c_str(), directory.handle, to.c_str()) == 0 ? 1
                                                                                       : failed(0);
}

int dos_exchange_at(const DosFile& directory, const std::string& one, const std::string& other)
{
    if (renameat2(directory.handle, one.c_str(), directory.handle, other.c_str(),
                  RENAME_EXCHANGE) == 0)
        return 1;
    // Gives -1 without recording a reason, so that the caller can choose another way;
    // dos_error_text() still tells of an earlier failure.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return -1;
    return failed(0);
}

DosFile dos_create_draft_at(const DosFile& directory, const std::string& name,
                            std::string& draft_name)
{
    mode_t mode = 0;
    // The refusal has already recorded its own reason, so failed() must not overwrite it with
    // errno.
    if (refuse_to_replace(directory.handle, name, mode))
        return DosFile();
    DosFile draft = create_beside(directory.handle, name, draft_name);
    if (!draft.is_open())
        return draft;
    // With no file to replace, the mode the umask gave; a umask that
    // clears the owner's write bit would make the next rebuild fail.
    struct stat status;
    if (mode == 0 && fstat(draft.handle, &status) == 0)
        mode = status.st_mode & 07777;
    // fchmod is not subject to the umask, so the replaced file's bits arrive whole. A mode of 0464
    // becomes 0664 through the owner's write bit.
    if (fchmod(draft.handle, mode | S_IWUSR) != 0) {
        // Called for its record alone, before the close and the unlink can change errno.
        failed(0);
        draft = DosFile();
        unlinkat(directory.handle, draft_name.c_str(), 0);
        // Emptied, as no file of that name is left for the caller to rename or remove.
        draft_name.clear();
    }
    return draft;
}

int dos_name_present_at(const DosFile& directory, const std::string& name)
{
    struct stat status;
    if (fstatat(directory.handle, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return 1;
    return errno == ENOENT || errno == ENOTDIR ? 0 : failed(-1);
}

int dos_replaceable_at(const DosFile& directory, const std::string& name)
{
    struct stat status;
    // Only a missing entry leaves the name free; an error of another kind says nothing about what
    // is there.
    if (fstatat(directory.handle, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 1 : failed(0);
    if (S_ISLNK(status.st_mode))
        return 1;
    // Each branch that does not return sets errno for the failed() below.
    if (!S_ISREG(status.st_mode))
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    else if (!has_write_bit(status.st_mode))
        errno = EACCES;
    else
        return 1;
    return failed(0);
}

int dos_file_modified(DosFile& file, std::timespec& when)
{
    struct stat status;
    if (fstat(file.handle, &status) != 0)
        return failed(0);
    when = status.st_mtim;
    return 1;
}

int dos_set_file_modified(DosFile& file, const std::timespec& when)
{
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    if (futimens(file.handle, times) != 0)
        return failed(0);
    return 1;
}

int dos_file_date_time(DosFile& file, std::uint32_t& date_word, std::uint32_t& time_word)
{
    struct stat status;
    if (fstat(file.handle, &status) != 0) {
        failed(0);
        return errno == EBADF ? dos_invalid_handle : dos_access_denied;
    }
    // The parameters hide the helper functions of the same names here, so the words come through
    // dos_date_time_words().
    DosDateTime words = dos_date_time_words(status.st_mtime);
    date_word = words.date;
    time_word = words.time;
    return 0;
}

DosDateTime dos_date_time_words(std::time_t when)
{
    std::tm local;
    // The conversion fails when the year does not fit its field, so the sign alone tells which end
    // of the range applies.
    if (localtime_r(&when, &local) == nullptr)
        return when < 0 ? earliest_dos_time : latest_dos_time;
    int year = local.tm_year + 1900;
    if (year < 1980)
        return earliest_dos_time;
    if (year > 2107)
        return latest_dos_time;
    return {date_word(local), time_word(local)};
}

std::string dos_error_text()
{
    return last_error == error_told_by_text ? last_error_text : std::strerror(last_error);
}

void record_dos_error_text(std::string_view reason)
{
    // The marker makes dos_error_text() use the text; the next host error recorded puts it out of
    // use again.
    last_error = error_told_by_text;
    last_error_text = reason;
}

void record_dos_error(int host_error)
{
    last_error = host_error;
}
