// The subject of a file-attach message: the attached names, the test for a
// subject already re-attached, and the rebuilt subject.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// True when the subject begins with the file-area path, letters a-z and A-Z
/// taken as equal and every other byte exactly. An empty path always matches.
bool begins_with_file_path(std::string_view subject, std::string_view file_path);

/// The attached names: the subject split at runs of blanks and commas, with
/// blanks and commas at either end ignored. Tabs belong to the names.
std::vector<std::string_view> split_file_names(std::string_view subject);

/// The same one name at a time, without a list: the next name from position
/// at (at most the subject's size) on, at moved past it; an empty view when
/// no name is left.
std::string_view next_file_name(std::string_view subject, std::size_t& at);

/// True when a name holds a ".." component ("\" and "/" both separate), so
/// that the re-attached path would lead out of the file area.
bool leaves_file_area(std::string_view name);

/// The file-area path before every name, the names joined by single blanks.
std::string rebuild_subject(const std::vector<std::string_view>& names, std::string_view file_path);

/// Puts text and its zero byte into the subject field of a header; the bytes
/// behind the zero stay as they are. text holds at most 71 characters.
void put_subject(std::uint8_t* header, std::string_view text);
