// MS-DOS path texts on a Linux host: drive letters dropped, both slashes
// separating directories, and names looked up without regard to letter case.
#pragma once

#include <string>
#include <string_view>

/// The lexical host form of a DOS path: "\" becomes "/", a leading drive and
/// colon is dropped (C:\Msg\ is /Msg/, C:MSG is MSG). No file system access.
std::string host_path_text(std::string_view dos_path);

/// The host path of a DOS path, each component looked up as MS-DOS would: the
/// exact name first, else the entry equal to it without regard to case (the
/// first in byte order). A component with no match is kept as given.
std::string resolve_host_path(std::string_view dos_path);

/// The host directory of a DOS path, looked up as resolve_host_path() does
/// ("" for the current directory), and in leaf its last component as given.
std::string resolve_host_directory(std::string_view dos_path, std::string& leaf);

/// A host path made absolute with the current directory when it is relative.
std::string host_absolute_path(const std::string& host_path);

/// True when a regular file (or a link to one) stands at the host path.
bool host_file_present(const std::string& host_path);
