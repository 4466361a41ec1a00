// MS-DOS path texts on a Linux host: drive letters dropped, both slashes
// separating directories, and names looked up without regard to letter case.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/dos_file.h"

/// The lexical host form of a DOS path: "\" becomes "/", a leading drive and
/// colon is dropped (C:\Msg\ is /Msg/, C:MSG is MSG). No file system access.
std::string host_path_text(std::string_view dos_path);

/// The host path of a DOS path, each component looked up as MS-DOS would: the
/// exact name first, else the entry equal to it without regard to case (the
/// first in byte order). A component with no match is kept as given.
std::string resolve_host_path(std::string_view dos_path);

/// True when a regular file (or a link to one) stands at the host path.
bool host_file_present(const std::string& host_path);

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
