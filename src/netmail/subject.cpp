// The subject of a file-attach message: splitting it into the attached
// names, testing and rebuilding it.
#include "netmail/subject.h"

#include <cstring>

#include "netmail/message.h"
#include "platform/ascii_case.h"

namespace
{

bool is_name_separator(char c)
{
    return c == ' ' || c == ',';
}

bool is_path_separator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

bool begins_with_file_path(std::string_view subject, std::string_view file_path)
{
    // The size test keeps a subject shorter than the path from matching, since substr() would only
    // clip the piece to what is there.
    return subject.size() >= file_path.size() &&
           equal_ignoring_case(subject.substr(0, file_path.size()), file_path);
}

std::string_view next_file_name(std::string_view subject, std::size_t& at)
{
    // The position is left on the separator behind a name, and the next call skips it here.
    // "A.ZIP, B.ZIP" from 0 gives A.ZIP with at 5, then B.ZIP with at 12, then an empty view.
    while (at < subject.size() && is_name_separator(subject[at]))
        ++at;
    std::size_t start = at;
    while (at < subject.size() && !is_name_separator(subject[at]))
        ++at;
    return subject.substr(start, at - start);
}

std::vector<std::string_view> split_file_names(std::string_view subject)
{
    // The views point into the subject's own characters, which must outlive the list.
    std::vector<std::string_view> names;
    std::size_t at = 0;
    for (std::string_view name = next_file_name(subject, at); !name.empty();
         name = next_file_name(subject, at))
        names.push_back(name);
    return names;
}

bool leaves_file_area(std::string_view name)
{
    std::size_t start = 0;
    // Runs one past the last character so that the final component is tested too: "A\.." finds
    // ".." at i = 4.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !is_path_separator(name[i]))
            continue;
        if (name.substr(start, i - start) == "..")
            return true;
        start = i + 1;
    }
    return false;
}

std::string rebuild_subject(const std::vector<std::string_view>& names, std::string_view file_path)
{
    std::string rebuilt;
    for (std::string_view name : names) {
        if (!rebuilt.empty())
            rebuilt += ' ';
        rebuilt += file_path;
        rebuilt += name;
    }
    return rebuilt;
}

void put_subject(std::uint8_t* header, std::string_view text)
{
    // Nothing here checks the length; take_in_arrivals() compares with subject_capacity first.
    std::memcpy(header + subject_offset, text.data(), text.size());
    header[subject_offset + text.size()] = 0;
}
