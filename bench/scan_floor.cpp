// The floor of a message-area scan: only the work no scan can avoid. Lists
// the directory and keeps the names the scan must open: regular files (a
// link to one counts) named as an 8.3 name with the extension MSG in any
// letter case, beginning with a digit, not hidden; sorts them by message
// number as the scan must, ties by their bytes; and for each one opens it for
// reading and writing without following a link, checks that it is a regular
// file, reads up to 10430 bytes and closes it. A message that the scan
// re-attaches is checked for the read-only rule and gets the 116 bytes from
// its subject through its attribute word written.
// Given a file area too, it also makes for each such message the calls that
// a scan must make beyond the floor: one look at each attached name in the
// file area and one write of a report to standard output. Given "recheck"
// after it, also the covered bytes read again and the name looked at right
// before the write, as a scan that never overwrites a message changed by
// another program must.
// Usage: scan_floor MESSAGE_AREA_DIRECTORY [FILE_AREA_DIRECTORY [recheck]]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

std::uint8_t buffer[10430];

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// What "????????.MSG" finds and the scan then opens.
bool is_message_name(std::string_view name)
{
    std::size_t dot = name.find('.');
    if (name.empty() || !is_digit(name[0]) || dot == std::string_view::npos || dot > 8)
        return false;
    std::string_view extension = name.substr(dot + 1);
    return extension.size() == 3 && (extension[0] | 0x20) == 'm' && (extension[1] | 0x20) == 's' &&
           (extension[2] | 0x20) == 'g' && name.substr(0, dot).find('*') == std::string_view::npos;
}

bool is_regular_file(int directory, const dirent& entry)
{
    if (entry.d_type == DT_REG)
        return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    struct stat status;
    return fstatat(directory, entry.d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
}

struct Name {
    std::uint32_t number;
    std::string text;
};

std::uint32_t message_number(std::string_view name)
{
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < name.size() && is_digit(name[i]); ++i)
        number = number * 10 + std::uint32_t(name[i] - '0');
    return number;
}

std::vector<Name> message_names(DIR* directory)
{
    std::vector<Name> names;
    while (dirent* entry = readdir(directory))
        if (is_message_name(entry->d_name) && is_regular_file(dirfd(directory), *entry))
            names.push_back({message_number(entry->d_name), entry->d_name});
    std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
        return a.number != b.number ? a.number < b.number : a.text < b.text;
    });
    return names;
}

// The generated areas' rule: candidates from net 250 are allowed, and a
// subject that starts with "C:File\" is already re-attached.
bool reattached_by_scan(long length)
{
    if (length < 190)
        return false;
    unsigned attribute = buffer[186] | buffer[187] << 8;
    unsigned orig_net = buffer[172] | buffer[173] << 8;
    bool candidate = (attribute & 0x3C) == 0x30;
    return candidate && orig_net == 250 && std::memcmp(buffer + 72, "C:File\\", 7) != 0;
}

int file_area = -1;   // the file area given: the allowed calls are made too
bool recheck = false; // and the covered bytes and the name looked at again

// The attached names of the subject just read, each looked at once.
void look_at_attached_names()
{
    const char* subject = reinterpret_cast<const char*>(buffer + 72);
    std::string_view names(subject, strnlen(subject, 72));
    std::string name;
    for (std::size_t i = 0; i <= names.size(); ++i) {
        if (i < names.size() && names[i] != ' ' && names[i] != ',') {
            name += names[i];
            continue;
        }
        struct stat status;
        if (!name.empty())
            fstatat(file_area, name.c_str(), &status, 0);
        name.clear();
    }
}

// The calls a scan may make beyond the floor before its write.
void make_allowed_calls(int directory, int fd, const std::string& name)
{
    static char report[300];
    std::uint8_t again[116];
    struct stat status;
    look_at_attached_names();
    if (recheck && (pread(fd, again, sizeof again, 72) < 0 ||
                    fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0))
        std::perror(name.c_str());
    if (write(STDOUT_FILENO, report, sizeof report) < 0)
        std::perror(name.c_str());
}

void reattach(const struct stat& status, int directory, int fd, const std::string& name)
{
    if ((status.st_mode & 0222) == 0)
        return;
    if (file_area >= 0)
        make_allowed_calls(directory, fd, name);
    std::memcpy(buffer + 72, "C:File\\Net\\", 12);
    buffer[187] |= 0x01;
    if (pwrite(fd, buffer + 72, 116, 72) != 116)
        std::perror(name.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    recheck = argc == 4 && std::strcmp(argv[3], "recheck") == 0;
    if (argc < 2 || argc > 4 || (argc == 4 && !recheck)) {
        std::fprintf(stderr,
                     "usage: scan_floor MESSAGE_AREA_DIRECTORY [FILE_AREA_DIRECTORY [recheck]]\n");
        return 2;
    }
    if (argc >= 3 && (file_area = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
        return 1;
    DIR* directory = opendir(argv[1]);
    if (directory == nullptr)
        return 1;
    for (const Name& name : message_names(directory)) {
        int fd = openat(dirfd(directory), name.text.c_str(),
                        O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            long length = read(fd, buffer, sizeof buffer);
            if (reattached_by_scan(length))
                reattach(status, dirfd(directory), fd, name.text);
        }
        close(fd);
    }
    closedir(directory);
    return 0;
}
