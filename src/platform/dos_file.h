// MS-DOS file services by handle (open, read, write, seek, close, delete,
// rename, file date and time) on the host, with the DOS read-only rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

enum class DosAccess { read_only, read_write };

/// An open file handle; closes itself when it goes out of scope.
struct DosFile {
    int handle = -1;

    DosFile() = default;
    explicit DosFile(int h) : handle(h) {}
    DosFile(DosFile&& other) noexcept : handle(other.handle) { other.handle = -1; }
    DosFile& operator=(DosFile&& other) noexcept;
    DosFile(const DosFile&) = delete;
    DosFile& operator=(const DosFile&) = delete;
    ~DosFile();

    bool is_open() const { return handle >= 0; }
};

/// Opens an existing regular file by its DOS path (resolved as dos_path.h
/// says); a directory, FIFO, device or socket is refused, and the open never
/// waits. A file without any write permission bit is read-only: opening it
/// for writing fails for every user, root included. Not open on failure.
DosFile dos_open(std::string_view dos_path, DosAccess access);

/// The same for a path already in host form (no case-insensitive lookup).
DosFile host_open(const std::string& host_path, DosAccess access);

/// 1 when the open file carries the DOS read-only attribute (no write
/// permission bit), or when that cannot be told. DOS knows only regular
/// files: one of another kind (a FIFO, a device) counts as read-only too.
int dos_read_only(DosFile& file);

/// Which file an open handle or a name holds, and its size, to tell whether
/// it is still the file that was read.
struct DosFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    long long size = -1;
    bool read_only = true; // as dos_read_only() tells it
};

/// The identity of the open file (one fstat); 1 on success.
int dos_file_identity(DosFile& file, DosFileIdentity& identity);

/// 1 when a file of that DOS path exists and is read-only (dos_create would
/// refuse it), else 0.
int dos_path_read_only(std::string_view dos_path);

/// What stands at a host path, through links: a directory, something else,
/// nothing (a component on the way may also be no directory), or what cannot
/// be looked at (no search permission on the way, and the like). For all but
/// a directory, dos_error_text() tells why.
enum class HostEntry { directory, not_directory, missing, unknown };
HostEntry host_entry(const std::string& host_path);

/// Creates (or empties) a file for writing. Not open on failure.
DosFile dos_create(std::string_view dos_path);

/// Writes the file's data out to the disk (fsync); 1 on success.
int dos_flush_to_disk(DosFile& file);

/// Deletes a file the program made itself in an open directory; 1 on
/// success. A clean-up: its failure does not replace the reason kept for the
/// last one.
int dos_remove_own_at(const DosFile& directory, const std::string& name);

/// Reads up to count bytes with one host read (INT 21h AH=3Fh), retried only
/// when interrupted: a short count means the end of a regular file. Gives
/// the number read (0 at the end), -1 on error.
long dos_read(DosFile& file, std::uint8_t* buffer, std::size_t count);

/// Writes count bytes; 1 when all were written, 0 otherwise.
int dos_write(DosFile& file, const std::uint8_t* buffer, std::size_t count);

/// Reads count bytes at offset from the start without moving the file
/// position; gives the number read, -1 on error.
long dos_read_at(DosFile& file, std::uint8_t* buffer, std::size_t count, std::uint64_t offset);

/// Writes count bytes at offset from the start; 1 when all were written.
int dos_write_at(DosFile& file, const std::uint8_t* buffer, std::size_t count,
                 std::uint64_t offset);

/// The file's size in bytes, -1 on error.
long long dos_file_size(DosFile& file);

/// Closes the handle; 1 on success, 0 when the close reported an error.
int dos_close(DosFile& file);

// The program's own files in one directory kept open (a NameLookup's): each
// name, already looked up there, is opened, renamed and deleted relative to
// that directory, so that no path is resolved again.

/// A directory opened only to reach the names in it, for one that may be
/// searched but not read (it cannot be listed then). Not open on failure.
DosFile dos_open_searchable_directory(const std::string& host_directory);

/// Opens an existing regular file of that plain name in an open directory,
/// as dos_open does.
DosFile dos_open_at(const DosFile& directory, const std::string& name, DosAccess access);

/// Deletes a file; 1 on success, 0 when it failed (absent, read-only, or not
/// a regular file; a link goes as a name).
int dos_delete_at(const DosFile& directory, const std::string& name);

/// Renames a file; 1 on success, 0 when it failed (the target name exists,
/// or the source is not a regular file, for instance).
int dos_rename_at(const DosFile& directory, const std::string& from, const std::string& to);

/// The program's own atomic replacement: renames a file it made over the
/// other name, whether or not a file has that name.
int dos_replace_at(const DosFile& directory, const std::string& from, const std::string& to);

/// Exchanges the names of two files of the program's own in one step; 1 on
/// success, 0 on failure (dos_error_text() tells why), -1 when the file
/// system cannot exchange names.
int dos_exchange_at(const DosFile& directory, const std::string& one, const std::string& other);

/// A draft to replace the file of that name: a new file beside it, created
/// exclusively under the name, a full stop and six letters and digits (into
/// draft_name), with the permission bits of the file it replaces, the
/// owner's write bit always set. Refused, as DOS's create would refuse it,
/// when the file of that name is read-only or not a regular file. Not open
/// on failure; dos_error_text() tells why.
DosFile dos_create_draft_at(const DosFile& directory, const std::string& name,
                            std::string& draft_name);

/// 1 when the directory holds an entry of that plain name, of any kind (a
/// link too), 0 when it holds none (the reason kept for the last failed
/// service then stays), -1 when that cannot be told (dos_error_text() tells
/// why).
int dos_name_present_at(const DosFile& directory, const std::string& name);

/// 1 when a file of the program's own may take that name over whatever has
/// it, as DOS's delete would allow: no entry of the name, a link, or a
/// regular file with a write bit. Else 0, and dos_error_text() tells why.
int dos_replaceable_at(const DosFile& directory, const std::string& name);

/// The last modification of the open file, to the host's full precision.
/// Gives 1, or 0 when it cannot be told.
int dos_file_modified(DosFile& file, std::timespec& when);

/// Gives the open file that last modification time (its access time left
/// as it is). Gives 1, or 0 when it cannot be set.
int dos_set_file_modified(DosFile& file, const std::timespec& when);

/// Get File Date and Time (INT 21h AX=5700h): the DOS date and time words of
/// the file's last modification, in local time. Gives 0, or a DOS error code.
int dos_file_date_time(DosFile& file, std::uint32_t& date_word, std::uint32_t& time_word);

struct DosDateTime {
    std::uint16_t date; // (year - 1980) * 512 + month * 32 + day
    std::uint16_t time; // hours * 2048 + minutes * 32 + seconds / 2
};

/// The DOS words of a host time in local time; before 1980 counts as
/// 1980-01-01 00:00:00, after 2107 as 2107-12-31 23:59:58.
DosDateTime dos_date_time_words(std::time_t when);

/// The host's reason for the last failed file service, as a short text
/// ("Permission denied"), kept like DOS's extended error (INT 21h AH=59h).
std::string dos_error_text();

/// Keeps a host error number as the last failed file service's reason (the
/// layer's other file services report through it too).
void record_dos_error(int host_error);

/// Keeps a reason that no host error number names, in the same way.
void record_dos_error_text(std::string_view reason);
