// DOS path texts turned into host paths: the lexical conversion, and the
// lookup of each component as MS-DOS finds it (exact name, else any case).
#include "platform/dos_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/name_lookup.h"

namespace
{

// Turns DOS path texts into host paths in two stages: first by text alone, dropping the drive and
// turning the slashes, then by looking up each component on disk. An exact name wins over one that
// differs in case, and after the first name with no match the rest is copied unchecked, so a path
// for a file yet to be made still comes out.
bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Keeps empty parts, so joining with slashes restores the text: "/a//b" gives "", "a", "", "b".
std::vector<std::string> split_at_slashes(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            parts.push_back(path.substr(start));
            return parts;
        }
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

// Uses lstat, so a link that leads nowhere still counts as an exact match.
bool entry_exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

} // namespace

std::string host_path_text(std::string_view dos_path)
{
    if (dos_path.size() >= 2 && dos_path[1] == ':' && is_ascii_letter(dos_path[0]))
        dos_path.remove_prefix(2);
    std::string host(dos_path);
    for (char& c : host)
        if (c == '\\')
            c = '/';
    return host;
}

std::string resolve_host_path(std::string_view dos_path)
{
    std::vector<std::string> parts = split_at_slashes(host_path_text(dos_path));
    std::string resolved;
    bool looking_up = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            resolved += '/';
        const std::string& part = parts[i];
        bool plain = !part.empty() && part != "." && part != "..";
        // Here resolved is empty or ends in a slash, so it names the directory to search. Empty
        // parts, "." and ".." are copied without a lookup.
        if (looking_up && plain && !entry_exists(resolved + part)) {
            std::optional<std::string> variant = find_case_variant_in(resolved, part);
            if (variant) {
                resolved += *variant;
                continue;
            }
            looking_up = false; // nothing below a missing name can be found
        }
        resolved += part;
    }
    return resolved;
}

std::string resolve_host_directory(std::string_view dos_path, std::string& leaf)
{
    std::string text = host_path_text(dos_path);
    std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        leaf = text;
        return "";
    }
    leaf = text.substr(slash + 1);
    // For "/NAME" the text before the slash is empty, which would mean the current directory, so
    // the root is passed instead.
    return resolve_host_path(slash == 0 ? "/" : text.substr(0, slash));
}

std::string host_absolute_path(const std::string& host_path)
{
    if (!host_path.empty() && host_path.front() == '/')
        return host_path;
    char* current = getcwd(nullptr, 0);
    // Without a current directory to be had, the path comes back still relative.
    if (current == nullptr)
        return host_path;
    std::string absolute = current;
    std::free(current);
    // Only the root ends in a slash already.
    if (absolute.back() != '/')
        absolute += '/';
    return absolute + host_path;
}

bool host_file_present(const std::string& host_path)
{
    struct stat status;
    return stat(host_path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
