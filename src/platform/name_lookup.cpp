// Names looked up without regard to letter case in a directory.
#include "platform/name_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/ascii_case.h"

namespace
{

// Finds directory entries by name without regard to letter case, either with one scan of a
// directory or through a NameLookup that keeps the directory open. open_name_lookup must come
// first; look_up_file then tries the exact name on disk and lists the directory only when that is
// absent. The list is sorted by lowered name and reused until the lookup is opened again. Both
// ways choose among several matches with choose_case_variant, so they agree.
struct DirectoryCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

enum class Entry { regular_file, other, absent };

Entry entry_at(const NameLookup& lookup, const std::string& name)
{
    struct stat status;
    if (fstatat(lookup.directory.handle, name.c_str(), &status, 0) == 0)
        return S_ISREG(status.st_mode) ? Entry::regular_file : Entry::other;
    // A link that leads nowhere is an entry all the same.
    return errno == ENOENT ? Entry::absent : Entry::other;
}

// The one rule of the case-insensitive lookup: of the entries that equal
// name without regard to case, name itself, else the first in byte order.
void choose_case_variant(std::string_view candidate, std::string_view name,
                         std::optional<std::string>& best)
{
    // Once best is the name itself, nothing replaces it. For "readme" among "Readme" and "README",
    // the latter wins, as E comes before e in byte order.
    if (!equal_ignoring_case(candidate, name) || (best && *best == name))
        return;
    if (!best || candidate == name || candidate < *best)
        best = std::string(candidate);
}

} // namespace

bool list_case_folded_names(int directory_handle, CaseFoldedNames& names)
{
    names.by_folded_name.clear();
    // Closed also when the names outgrow the memory (std::bad_alloc).
    std::unique_ptr<DIR, DirectoryCloser> dir(fdopendir(dup(directory_handle)));
    if (dir == nullptr)
        return false;
    rewinddir(dir.get()); // the copy shares the position of an earlier listing
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        names.by_folded_name.emplace_back(ascii_lowered(name), name);
    }
    // case_variant searches by halves and needs this order, which also puts equal lowered names
    // side by side.
    std::sort(names.by_folded_name.begin(), names.by_folded_name.end());
    return true;
}

std::optional<std::string> case_variant(const CaseFoldedNames& names, std::string_view name)
{
    std::string folded = ascii_lowered(name);
    auto first = std::lower_bound(names.by_folded_name.begin(), names.by_folded_name.end(), folded,
                                  [](const std::pair<std::string, std::string>& entry,
                                     const std::string& wanted) { return entry.first < wanted; });
    std::optional<std::string> best;
    // Walks the run of entries that differ only in case.
    for (auto same = first; same != names.by_folded_name.end() && same->first == folded; ++same)
        choose_case_variant(same->second, name, best);
    return best;
}

std::optional<std::string> find_case_variant_in(const std::string& host_directory,
                                                std::string_view name)
{
    std::unique_ptr<DIR, DirectoryCloser> dir(
        opendir(host_directory.empty() ? "." : host_directory.c_str()));
    if (dir == nullptr)
        return std::nullopt;
    std::optional<std::string> best;
    while (dirent* entry = readdir(dir.get()))
        choose_case_variant(entry->d_name, name, best);
    return best;
}

void open_name_lookup(const std::string& host_directory, NameLookup& lookup)
{
    lookup.directory = DosFile(open(host_directory.empty() ? "." : host_directory.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lookup.directory.is_open())
        record_dos_error(errno);
    // Forgets the list of a directory opened earlier with the same object.
    lookup.listed = false;
    lookup.names.by_folded_name.clear();
}

bool look_up_file(NameLookup& lookup, std::string_view name, std::string& stored)
{
    stored = std::string(name);
    if (!lookup.directory.is_open())
        return false;
    Entry exact = entry_at(lookup, stored);
    // An exact entry that is not a regular file ends the search; no variant is tried in its place.
    if (exact != Entry::absent)
        return exact == Entry::regular_file;
    if (!lookup.listed) {
        list_case_folded_names(lookup.directory.handle, lookup.names);
        // Set even when the listing failed, so it is not tried again; the empty list then matches
        // nothing.
        lookup.listed = true;
    }
    std::optional<std::string> variant = case_variant(lookup.names, name);
    // The list may be older than the directory, so the variant is checked on disk before it is
    // given out. On failure stored keeps the name as asked for.
    if (!variant || *variant == stored || entry_at(lookup, *variant) != Entry::regular_file)
        return false;
    stored = *variant;
    return true;
}
