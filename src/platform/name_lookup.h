// Names looked up in a directory as MS-DOS finds them: the exact name first,
// else the one that differs from it in letter case only. The one
// case-insensitive lookup of the program, for a single component and for
// many names in one directory kept open.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_file.h"

/// The entries of one directory, ordered by their letters without regard to
/// case, then by their bytes.
struct CaseFoldedNames {
    std::vector<std::pair<std::string, std::string>> by_folded_name; // (folded, as stored)
};

/// Reads every entry of the open directory (the handle stays open); false
/// when it cannot be read.
bool list_case_folded_names(int directory_handle, CaseFoldedNames& names);

/// The entry that equals name without regard to case: name itself when the
/// directory holds it, else the first such entry in byte order; none when
/// there is no such entry.
std::optional<std::string> case_variant(const CaseFoldedNames& names, std::string_view name);

/// The same for one lookup in a host directory, read as it goes (nothing
/// kept); none also when the directory cannot be read.
std::optional<std::string> find_case_variant_in(const std::string& host_directory,
                                                std::string_view name);

/// A directory kept open for many lookups of plain names (no separator) in
/// it. Its names are read once, at the first lookup that the exact name does
/// not answer.
struct NameLookup {
    DosFile directory; // not open when the directory could not be opened
    bool listed = false;
    CaseFoldedNames names;
};

/// Opens a host directory for lookups (dos_error_text() tells why it did not
/// open).
void open_name_lookup(const std::string& host_directory, NameLookup& lookup);

/// Looks a plain name up as resolve_host_path() looks up a component. True
/// when a regular file (or a link to one) stands there; stored is then its
/// name as the directory holds it, else the name as given. The exact name
/// that is there costs one call.
bool look_up_file(NameLookup& lookup, std::string_view name, std::string& stored);
