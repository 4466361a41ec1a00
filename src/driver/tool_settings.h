// The settings record of the program a tool serves, read the one way: the
// file the name leads to, opened as a regular file, a whole VeltMora
// program with its record at its end.
#pragma once

#include <string>
#include <string_view>

/// The file a path names in the end (the path itself when that cannot be
/// told): reading through a link is harmless.
std::string followed_path(const std::string& path);

/// Reads program's record into the record in memory; gives an empty text,
/// or why not. An empty program is the veltmora that PATH did not hold;
/// how_to_name then ends the message ("with --program").
std::string read_settings_of(const std::string& program, std::string_view how_to_name);
