// Many names looked up in one directory kept open.
#include "platform/name_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/ascii_case.h"

void open_name_lookup(const std::string& host_directory, NameLookup& lookup)
{
    lookup.directory = DosFile(open(host_directory.empty() ? "." : host_directory.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    lookup.listed = false;
    lookup.stored_by_folded_name.clear();
}

namespace
{

struct DirectoryCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

void list_names(NameLookup& lookup)
{
    lookup.listed = true;
    // Closed also when the names outgrow the memory (std::bad_alloc).
    std::unique_ptr<DIR, DirectoryCloser> dir(fdopendir(dup(lookup.directory.handle)));
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        auto [place, added] = lookup.stored_by_folded_name.try_emplace(ascii_lowered(name), name);
        if (!added && name < place->second)
            place->second = std::string(name);
    }
}

bool regular_file_at(const NameLookup& lookup, const std::string& name)
{
    struct stat status;
    return fstatat(lookup.directory.handle, name.c_str(), &status, 0) == 0 &&
           S_ISREG(status.st_mode);
}

} // namespace

bool look_up_file(NameLookup& lookup, std::string_view name, std::string& stored)
{
    stored = std::string(name);
    if (!lookup.directory.is_open())
        return false;
    struct stat status;
    if (fstatat(lookup.directory.handle, stored.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return regular_file_at(lookup, stored);
    if (!lookup.listed)
        list_names(lookup);
    auto variant = lookup.stored_by_folded_name.find(ascii_lowered(name));
    if (variant == lookup.stored_by_folded_name.end() || !regular_file_at(lookup, variant->second))
        return false;
    stored = variant->second;
    return true;
}
