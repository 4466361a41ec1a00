// Find First / Find Next over a host directory: MS-DOS wildcard rules, normal
// files only, and the names in ascending message-number order.
#include "platform/dos_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "platform/dos_path.h"

namespace
{

constexpr std::size_t name_width = 8;
constexpr std::size_t extension_width = 3;

// A name or pattern in the 11-character FCB form DOS compares: each part
// padded with blanks, "*" filling the rest of its part with "?".
using FcbName = std::array<char, name_width + extension_width>;

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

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
    if (dot != std::string_view::npos && extension.empty())
        return false;
    if (extension.find('.') != std::string_view::npos ||
        file_name.find('*') != std::string_view::npos)
        return false;
    fill_fcb_part(name, fcb.data(), name_width);
    fill_fcb_part(extension, fcb.data() + name_width, extension_width);
    return true;
}

std::size_t leading_digits(std::string_view name)
{
    std::size_t n = 0;
    while (n < name.size() && name[n] >= '0' && name[n] <= '9')
        ++n;
    return n;
}

// -1, 0 or +1 for two digit strings by the numbers they spell, of any length.
int compare_numbers(std::string_view a, std::string_view b)
{
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool is_regular_file(const std::string& directory, const dirent& entry)
{
    if (entry.d_type == DT_REG)
        return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    struct stat status;
    std::string path = directory + entry.d_name;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The host directory of a pattern's directory part, ending with "/" unless
// the pattern names the current directory.
std::string resolve_directory(std::string_view dos_pattern, std::string& last_component)
{
    std::size_t slash = dos_pattern.find_last_of("\\/");
    if (slash == std::string_view::npos) {
        last_component = host_path_text(dos_pattern);
        return std::string();
    }
    last_component = dos_pattern.substr(slash + 1);
    std::string directory = resolve_host_path(dos_pattern.substr(0, slash + 1));
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return directory;
}

std::vector<std::string> list_matching_files(const std::string& directory, std::string_view pattern)
{
    std::vector<std::string> names;
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        if (dos_name_matches(pattern, name) && is_regular_file(directory, *entry))
            names.emplace_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return dos_name_before(a, b); });
    return names;
}

} // namespace

bool dos_name_matches(std::string_view pattern, std::string_view name)
{
    FcbName wanted = fcb_pattern(pattern);
    FcbName found;
    if (!fcb_file_name(name, found))
        return false;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i] != '?' && wanted[i] != found[i])
            return false;
    return true;
}

bool dos_name_before(std::string_view a, std::string_view b)
{
    std::size_t a_digits = leading_digits(a);
    std::size_t b_digits = leading_digits(b);
    if ((a_digits == 0) != (b_digits == 0))
        return a_digits == 0;
    if (a_digits > 0) {
        int by_number = compare_numbers(a.substr(0, a_digits), b.substr(0, b_digits));
        if (by_number != 0)
            return by_number < 0;
    }
    return a < b;
}

int dos_find_first(std::string_view dos_pattern, DosSearch& search, std::string& name)
{
    std::string pattern;
    search.host_directory = resolve_directory(dos_pattern, pattern);
    search.names = list_matching_files(search.host_directory, pattern);
    search.next = 0;
    return dos_find_next(search, name);
}

int dos_find_next(DosSearch& search, std::string& name)
{
    if (search.next >= search.names.size())
        return 0;
    name = search.names[search.next++];
    return 1;
}
