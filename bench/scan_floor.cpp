// The floor of a message-area scan: only the work no scan can avoid. Lists
// the directory, and for each file opens it, reads up to 10430 bytes and
// closes it; writes 72 + 2 bytes into each message the scan re-attaches.
// Usage: scan_floor MESSAGE_AREA_DIRECTORY
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{

std::uint8_t buffer[10430];

// The generated areas' rule: candidates from net 250 are allowed, and a
// subject that starts with "C:\" is already re-attached.
bool reattached_by_scan(long length)
{
    if (length < 190)
        return false;
    unsigned attribute = buffer[186] | buffer[187] << 8;
    unsigned orig_net = buffer[172] | buffer[173] << 8;
    bool candidate = (attribute & 0x3C) == 0x30;
    return candidate && orig_net == 250 && std::memcmp(buffer + 72, "C:\\", 3) != 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_floor MESSAGE_AREA_DIRECTORY\n");
        return 2;
    }
    DIR* directory = opendir(argv[1]);
    if (directory == nullptr)
        return 1;
    int directory_fd = dirfd(directory);
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        int fd = openat(directory_fd, entry->d_name, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        long length = read(fd, buffer, sizeof buffer);
        if (reattached_by_scan(length)) {
            std::memcpy(buffer + 72, "C:\\File\\Net\\", 13);
            buffer[187] |= 0x01;
            if (pwrite(fd, buffer + 72, 72, 72) != 72 || pwrite(fd, buffer + 186, 2, 186) != 2)
                std::perror(entry->d_name);
        }
        close(fd);
    }
    closedir(directory);
    return 0;
}
