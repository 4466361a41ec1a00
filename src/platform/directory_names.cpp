// Directory listing and flushing by the host's own calls.
#include "platform/directory_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_file.h"

// Lists a directory's regular files sorted by name and forces a directory's entries out to disk,
// each call opening the directory for itself and giving 0 after recording the error when a system
// call it checks fails.
int regular_files(const std::string& host_directory, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    int handle = open(host_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        record_dos_error(errno);
        return 0;
    }
    // On success the stream owns handle, so closedir() ends both and handle stays usable for
    // fstatat() in the loop; only when this call fails must handle be closed by hand.
    DIR* directory = fdopendir(handle);
    if (directory == nullptr) {
        record_dos_error(errno);
        close(handle);
        return 0;
    }
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat status;
        // A link is followed here, so one that leads nowhere is skipped.
        if (fstatat(handle, entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode))
            entries.push_back({entry->d_name, std::int64_t(status.st_ctim.tv_sec) * 1000000000 +
                                                  status.st_ctim.tv_nsec});
    }
    closedir(directory);
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return 1;
}

int flush_directory_to_disk(const std::string& host_directory)
{
    DosFile directory(open(host_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.is_open()) {
        record_dos_error(errno);
        return 0;
    }
    if (fsync(directory.handle) != 0) {
        record_dos_error(errno);
        return 0;
    }
    return 1;
}
