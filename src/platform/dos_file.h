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

/// 1 when something that is not a regular file (a directory, FIFO, device or
/// socket) has that DOS path, else 0.
int dos_path_special(std::string_view dos_path);

/// Creates (or empties) a file for writing. Not open on failure.
DosFile dos_create(std::string_view dos_path);

/// Creates a new, empty file for writing in the directory of dos_path, named
/// by its host name, a full stop and six letters and digits, and created
/// exclusively: never a file that exists. Its host path goes into host_path.
/// Not open on failure.
DosFile dos_create_beside(std::string_view dos_path, std::string& host_path);

/// Writes the file's data out to the disk (fsync); 1 on success.
int dos_flush_to_disk(DosFile& file);

/// Deletes the file of a host path the program made itself; 1 on success. A
/// clean-up: its failure does not replace the reason kept for the last one.
int host_delete(const std::string& host_path);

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

/// Deletes a file; 1 on success, 0 when it failed (absent, read-only, or not
/// a regular file).
int dos_delete(std::string_view dos_path);

/// Renames a file; 1 on success, 0 when it failed (the target name exists,
/// or the source is not a regular file, for instance).
int dos_rename(std::string_view from_dos_path, std::string_view to_dos_path);

/// The program's own atomic replacement: renames a file it made (named by its
/// host path) over the DOS path, whether or not a file has that name.
int dos_replace(std::string_view from_host_path, std::string_view to_dos_path);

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
