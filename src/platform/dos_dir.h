// MS-DOS directory search by wildcard pattern (Find First / Find Next with
// the normal-file attribute), in ascending message-number order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_file.h"

/// One name of a search's list.
struct FoundName {
    std::uint32_t number; // 0 without leading digits, else the number they spell + 1
    std::uint32_t offset; // of the name in DosSearch::name_bytes
    std::uint32_t length;
};

/// A search in progress; the list of names is fixed when it starts.
struct DosSearch {
    std::string host_directory; // resolved once; ends with "/" unless empty
    DosFile directory;          // kept open, so found names open without a path lookup
    std::string name_bytes;     // the found names, one after another
    std::vector<FoundName> names;
    std::size_t next = 0;
};

/// True when a file name matches a DOS pattern: name and extension apart, "?"
/// any one character or nothing at the end of its part, "*" the rest of its
/// part, letters without regard to case, names of 1-8 and extensions of 0-3.
bool dos_name_matches(std::string_view pattern, std::string_view name);

/// Find First: the directory part of the DOS pattern is resolved once, and
/// every regular file (a link to one counts) whose name matches the last
/// component is listed; directories, special and hidden (".") files are not.
/// The names come in the DOS order: names without leading digits first, then
/// by the number the leading digits spell (2.MSG before 10.MSG), ties by
/// their bytes.
/// Gives 1 and the first name, or 0 when nothing matches (also when the
/// directory does not exist).
int dos_find_first(std::string_view dos_pattern, DosSearch& search, std::string& name);

/// Find First in a directory already open (the message area that the node's
/// lock opened): the names of that very directory, however its path is
/// changed meanwhile; only the last component of dos_pattern is used. A
/// directory that is not open gives the same as dos_find_first.
int dos_find_first_in(const DosFile& directory, std::string_view dos_pattern, DosSearch& search,
                      std::string& name);

/// Find Next: 1 and the next name, or 0 at the end.
int dos_find_next(DosSearch& search, std::string& name);

/// Opens a found name for reading and writing in the search's directory,
/// without blocking. A symbolic link is never opened, not even one put in the
/// name's place after the search. What was opened is checked by the caller
/// (dos_read_only(), which refuses other kinds of file, before it writes), so
/// a file that is only read costs no further call.
DosFile dos_open_found(const DosSearch& search, std::string_view name);

/// True when the found name is now a symbolic link (why it did not open).
bool dos_found_is_link(const DosSearch& search, std::string_view name);

/// What stands at a found name now, the name itself looked at (a link is
/// not followed).
enum class FoundKind { gone, link, read_only, writable, other };
FoundKind dos_found_kind(const DosSearch& search, std::string_view name);

/// Opens a found name for reading only, through a symbolic link, without
/// blocking; what is not a regular file is refused. Never written, so a
/// link can be looked at safely. Not open on failure.
DosFile dos_open_found_to_read(const DosSearch& search, std::string_view name);

/// The identity of what stands at a found name now (a link is not
/// followed); 1 on success.
int dos_found_identity(const DosSearch& search, std::string_view name, DosFileIdentity& identity);

/// True when the search could not open its directory (dos_error_text() says
/// why); false for a directory that was listed, even an empty one.
bool dos_search_failed(const DosSearch& search);
