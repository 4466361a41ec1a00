// Find First / Find Next over a host directory: MS-DOS wildcard rules, normal
// files only, and the names in ascending message-number order.
#include "platform/dos_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>

#include "platform/ascii_case.h"
#include "platform/dos_path.h"

namespace
{

// Turns a DOS pattern into a fixed, sorted list of matching files and hands the names out one at a
// time. A find-first call opens the directory, reads it once, compares each name with the pattern
// in padded 11-character form, packs the matches into one byte buffer and sorts them; find-next
// then only moves an index. Opening or examining a found name goes through the descriptor kept in
// the DosSearch, so a find-first call must come before and the search must outlive those uses.
constexpr std::size_t name_width = 8;
constexpr std::size_t extension_width = 3;

// A name or pattern in the 11-character FCB form DOS compares: each part
// padded with blanks, "*" filling the rest of its part with "?".
using FcbName = std::array<char, name_width + extension_width>;

void fill_fcb_part(std::string_view part, char* field, std::size_t width)
{
    std::size_t i = 0;
    for (; i < width && i < part.size(); ++i) {
        if (part[i] == '*') {
            std::fill(field + i, field + width, '?');
            return;
        }
        field[i] = ascii_upper(part[i]);
    }
    std::fill(field + i, field + width, ' ');
}

FcbName fcb_pattern(std::string_view pattern)
{
    FcbName fcb;
    std::size_t dot = pattern.find('.');
    std::string_view name = pattern.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? "" : pattern.substr(dot + 1);
    fill_fcb_part(name, fcb.data(), name_width);
    fill_fcb_part(extension, fcb.data() + name_width, extension_width);
    return fcb;
}

// Only a valid 8.3 name has an FCB form: 1-8 characters, then optionally a
// dot and 1-3 characters.
bool fcb_file_name(std::string_view file_name, FcbName& fcb)
{
    std::size_t dot = file_name.find('.');
    std::string_view name = file_name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? "" : file_name.substr(dot + 1);
    if (name.empty() || name.size() > name_width || extension.size() > extension_width)
        return false;
    // "ABC." would otherwise get the same form as "ABC".
    if (dot != std::string_view::npos && extension.empty())
        return false;
    // The length test above lets "A.B.C" through, its extension "B.C" being three characters, so
    // the second dot is looked for here. A star in a real name must be refused because
    // fill_fcb_part() would expand it as a wildcard.
    if (extension.find('.') != std::string_view::npos ||
        file_name.find('*') != std::string_view::npos)
        return false;
    fill_fcb_part(name, fcb.data(), name_width);
    fill_fcb_part(extension, fcb.data() + name_width, extension_width);
    return true;
}

bool fcb_matches(const FcbName& wanted, std::string_view name)
{
    FcbName found;
    // found is filled only when this succeeds, so it must not be read before.
    if (!fcb_file_name(name, found))
        return false;
    // "?" also accepts the padding blank: "1?.MSG" matches 1.MSG and 12.MSG, but not 123.MSG,
    // whose third character meets a blank in the pattern.
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i] != '?' && wanted[i] != found[i])
            return false;
    return true;
}

std::size_t leading_digits(std::string_view name)
{
    std::size_t n = 0;
    while (n < name.size() && name[n] >= '0' && name[n] <= '9')
        ++n;
    return n;
}

bool is_regular_file(int directory, const dirent64& entry)
{
    if (entry.d_type == DT_REG)
        return true;
    // The directory entry's own type settles most cases without a further call; only a link, or a
    // file system that gives no type, needs the fstatat() below, which follows the link.
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    struct stat status;
    return fstatat(directory, entry.d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
}

// The sort key of a name: an 8.3 name has at most 8 leading digits, so their
// number always fits.
std::uint32_t name_number(std::string_view name)
{
    std::size_t digits = leading_digits(name);
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < digits; ++i)
        number = number * 10 + std::uint32_t(name[i] - '0');
    // The added 1 keeps 0 free for names without digits: 0.MSG gets 1 and 2.MSG gets 3. The
    // largest key, 100000000, fits in 32 bits.
    return digits == 0 ? 0 : number + 1;
}

// The host directory of a pattern's directory part, ending with "/" unless
// the pattern names the current directory.
std::string resolve_directory(std::string_view dos_pattern, std::string& last_component)
{
    std::size_t slash = dos_pattern.find_last_of("\\/");
    if (slash == std::string_view::npos) {
        last_component = host_path_text(dos_pattern);
        // An empty directory text means the current directory; open_directory() turns it into ".".
        return std::string();
    }
    last_component = dos_pattern.substr(slash + 1);
    // The separator stays in the part that is resolved, so "\*.MSG" passes on "\" rather than an
    // empty path.
    std::string directory = resolve_host_path(dos_pattern.substr(0, slash + 1));
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return directory;
}

DosFile open_directory(const std::string& directory)
{
    int handle =
        open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        record_dos_error(errno);
    return DosFile(handle);
}

void add_name(DosSearch& search, std::string_view name)
{
    // The offset is the buffer's size before the append, so the entry must be made first. After
    // 1.MSG and 12.MSG the buffer holds "1.MSG12.MSG", with offsets 0 and 5. Offsets stay valid
    // when the growing buffer moves, which views would not.
    search.names.push_back(
        {name_number(name), std::uint32_t(search.name_bytes.size()), std::uint32_t(name.size())});
    search.name_bytes.append(name);
}

std::string_view name_of(const DosSearch& search, const FoundName& found)
{
    // The view points into name_bytes and is good only until that buffer changes.
    return std::string_view(search.name_bytes).substr(found.offset, found.length);
}

// Names without leading digits first, then by number, ties by their bytes,
// from keys made once.
void sort_names(DosSearch& search)
{
    std::sort(search.names.begin(), search.names.end(),
              [&search](const FoundName& a, const FoundName& b) {
                  if (a.number != b.number)
                      return a.number < b.number;
                  // Equal numbers come from leading zeros or different endings: 002.MSG and 2.MSG
                  // share key 3, and 002.MSG sorts first.
                  return name_of(search, a) < name_of(search, b);
              });
}

// The entries read straight from the search's own description of the
// directory (opened for this search, so at its start): a listing costs its
// reads and nothing more. False, with errno, when a read fails.
bool add_matching_entries(DosSearch& search, const FcbName& wanted)
{
    // The records are read in place through a dirent64 pointer, hence the alignment.
    alignas(dirent64) char block[32768];
    for (;;) {
        ssize_t got = getdents64(search.directory.handle, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the directory and gives true; a negative result gives false with
        // errno still set for the caller.
        if (got <= 0)
            return got == 0;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(block + at);
            // Records vary in length, so the step is taken from the record itself, before the
            // tests that may pass it over.
            at += entry->d_reclen;
            std::string_view name = entry->d_name;
            // The type test comes last because it may cost a system call, which is then spent only
            // on names that match.
            if (!name.empty() && name[0] != '.' && fcb_matches(wanted, name) &&
                is_regular_file(search.directory.handle, *entry))
                add_name(search, name);
        }
    }
}

void list_matching_files(DosSearch& search, std::string_view pattern)
{
    search.names.clear();
    search.name_bytes.clear();
    // A directory that did not open leaves an empty list; its error was already recorded by the
    // caller.
    if (!search.directory.is_open())
        return;
    if (!add_matching_entries(search, fcb_pattern(pattern))) {
        // A listing cut short is not the directory's list: the search failed.
        record_dos_error(errno);
        search.names.clear();
        search.name_bytes.clear();
        // Giving up the descriptor is what makes dos_search_failed() true, telling a failed read
        // from an empty directory.
        search.directory = DosFile();
        return;
    }
    sort_names(search);
}

} // namespace

bool dos_name_matches(std::string_view pattern, std::string_view name)
{
    return fcb_matches(fcb_pattern(pattern), name);
}

// A DosSearch may be used again: the old list is cleared and next restarts at 0. When the result
// is 0, name is left as it was.
int dos_find_first(std::string_view dos_pattern, DosSearch& search, std::string& name)
{
    std::string pattern;
    search.host_directory = resolve_directory(dos_pattern, pattern);
    search.directory = open_directory(search.host_directory);
    list_matching_files(search, pattern);
    search.next = 0;
    return dos_find_next(search, name);
}

int dos_find_first_in(const DosFile& directory, std::string_view dos_pattern, DosSearch& search,
                      std::string& name)
{
    if (!directory.is_open())
        return dos_find_first(dos_pattern, search, name);
    std::size_t slash = dos_pattern.find_last_of("\\/");
    std::string_view pattern =
        slash == std::string_view::npos ? dos_pattern : dos_pattern.substr(slash + 1);
    search.host_directory.clear();
    // A description of its own, whose reading position no one else moves.
    search.directory = DosFile(openat(directory.handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed open does not return early: the listing comes out empty, so the call gives 0 and
    // dos_search_failed() tells why.
    if (!search.directory.is_open())
        record_dos_error(errno);
    list_matching_files(search, pattern);
    search.next = 0;
    return dos_find_next(search, name);
}

int dos_find_next(DosSearch& search, std::string& name)
{
    if (search.next >= search.names.size())
        return 0;
    name = name_of(search, search.names[search.next++]);
    return 1;
}

DosFile dos_open_found(const DosSearch& search, std::string_view name)
{
    std::string name_text(name);
    int handle;
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a special file from holding
    // up the run. A signal that interrupts the open only repeats it.
    do
        handle = openat(search.directory.handle, name_text.c_str(),
                        O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        record_dos_error(errno);
        return DosFile();
    }
    return DosFile(handle);
}

bool dos_found_is_link(const DosSearch& search, std::string_view name)
{
    struct stat status;
    return fstatat(search.directory.handle, std::string(name).c_str(), &status,
                   AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(status.st_mode);
}

namespace
{

// The found name itself, a link not followed.
bool stat_found_name(const DosSearch& search, std::string_view name, struct stat& status)
{
    std::string name_text(name);
    return fstatat(search.directory.handle, name_text.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

FoundKind dos_found_kind(const DosSearch& search, std::string_view name)
{
    struct stat status;
    if (!stat_found_name(search, name, status))
        return FoundKind::gone;
    // The status is the link's own, so without this test a link would fall through to other.
    if (S_ISLNK(status.st_mode))
        return FoundKind::link;
    if (!S_ISREG(status.st_mode))
        return FoundKind::other;
    // Any one write bit makes the file writable: mode 0444 gives read_only, 0644 writable. This
    // tells the mode, not whether this process may write.
    return (status.st_mode & 0222) == 0 ? FoundKind::read_only : FoundKind::writable;
}

DosFile dos_open_found_to_read(const DosSearch& search, std::string_view name)
{
    std::string name_text(name);
    int handle;
    do
        handle = openat(search.directory.handle, name_text.c_str(),
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        record_dos_error(errno);
        return DosFile();
    }
    // The type is checked on the opened descriptor, not on the name, so the answer holds for the
    // very file that will be read even if the name changes meanwhile.
    DosFile file(handle);
    struct stat status;
    if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        record_dos_error(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        return DosFile();
    }
    return file;
}

int dos_found_identity(const DosSearch& search, std::string_view name, DosFileIdentity& identity)
{
    struct stat status;
    if (!stat_found_name(search, name, status)) {
        record_dos_error(errno);
        return 0;
    }
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    // Whatever is not a regular file, a link included, counts as read-only whatever its mode bits
    // say.
    identity.read_only = !(S_ISREG(status.st_mode) && (status.st_mode & 0222) != 0);
    return 1;
}

bool dos_search_failed(const DosSearch& search)
{
    return !search.directory.is_open();
}
