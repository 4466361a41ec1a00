// Many names looked up in one directory, kept open, as the program's own
// files are looked up: the exact name first, else the one that differs from
// it in letter case only.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/dos_file.h"

/// A directory kept open for many lookups of plain names (no separator) in
/// it. Its names are read once, at the first lookup that the exact name does
/// not answer.
struct NameLookup {
    DosFile directory; // not open when the directory could not be opened
    bool listed = false;
    std::map<std::string, std::string> stored_by_folded_name; // the first in byte order
};

/// Opens a host directory for lookups.
void open_name_lookup(const std::string& host_directory, NameLookup& lookup);

/// Looks a plain name up as resolve_host_path() looks up a component. True
/// when a regular file (or a link to one) stands there; stored is then its
/// name as the directory holds it, else the name as given.
bool look_up_file(NameLookup& lookup, std::string_view name, std::string& stored);
