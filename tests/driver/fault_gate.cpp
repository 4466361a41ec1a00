// Preloaded into a copy of the program by the fault tests (LD_PRELOAD): it
// holds the program at one chosen point of its work until the test lets it
// go on, so that the test can change the message area, send a signal or run
// a second copy at exactly that point.
//
// VELTMORA_GATE_WHEN chooses the point, once per process:
//   open:NAME         before opening NAME or a path that ends with /NAME
//                     (open or openat)
//   opened:NAME       right after opening it
//   pwrite:OFFSET:NAME  before a positioned write at OFFSET to a file whose
//                       path ends with /NAME
//   pread:OFFSET:NAME   before a positioned read at OFFSET from such a file
//   write:COUNT:NAME  before the COUNT-th write() (from 1) to a file whose
//                     path ends with /NAME
// A NAME that ends with "*" stands for every name that begins with the rest
// (VELTMORA.PRM.* for a draft of a name of its own).
// At the point it writes one byte to the FIFO VELTMORA_GATE_ARRIVE and waits
// for one byte from the FIFO VELTMORA_GATE_GO; the test keeps both open.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

using open_function = int (*)(const char*, int, ...);
using openat_function = int (*)(int, const char*, int, ...);
using pwrite_function = ssize_t (*)(int, const void*, size_t, off_t);
using pread_function = ssize_t (*)(int, void*, size_t, off_t);

bool gate_passed = false;

open_function real_open(const char* name)
{
    return reinterpret_cast<open_function>(dlsym(RTLD_NEXT, name));
}

bool ends_with_name(const char* path, const char* name)
{
    std::size_t path_length = std::strlen(path);
    std::size_t name_length = std::strlen(name);
    if (name_length > 0 && name[name_length - 1] == '*') {
        const char* slash = std::strrchr(path, '/');
        const char* last = slash != nullptr ? slash + 1 : path;
        return std::strncmp(last, name, name_length - 1) == 0;
    }
    if (path_length < name_length || std::strcmp(path + path_length - name_length, name) != 0)
        return false;
    return path_length == name_length || path[path_length - name_length - 1] == '/';
}

// The name that follows "kind:" in VELTMORA_GATE_WHEN, or null.
const char* gate_argument(const char* kind)
{
    const char* when = std::getenv("VELTMORA_GATE_WHEN");
    std::size_t length = std::strlen(kind);
    if (gate_passed || when == nullptr || std::strncmp(when, kind, length) != 0 ||
        when[length] != ':')
        return nullptr;
    return when + length + 1;
}

void wait_at_gate()
{
    gate_passed = true;
    open_function open_file = real_open("open");
    const char* arrive = std::getenv("VELTMORA_GATE_ARRIVE");
    const char* go = std::getenv("VELTMORA_GATE_GO");
    if (open_file == nullptr || arrive == nullptr || go == nullptr)
        return;
    char byte = '!';
    int arrive_fd = open_file(arrive, O_WRONLY | O_CLOEXEC);
    int go_fd = open_file(go, O_RDONLY | O_CLOEXEC);
    if (arrive_fd >= 0) {
        ssize_t ignored = write(arrive_fd, &byte, 1);
        (void)ignored;
        close(arrive_fd);
    }
    if (go_fd >= 0) {
        ssize_t ignored = read(go_fd, &byte, 1);
        (void)ignored;
        close(go_fd);
    }
}

int gated_open(const char* function, const char* path, int flags, mode_t mode)
{
    const char* before = gate_argument("open");
    if (before != nullptr && ends_with_name(path, before))
        wait_at_gate();
    int handle = real_open(function)(path, flags, mode);
    const char* after = gate_argument("opened");
    if (handle >= 0 && after != nullptr && ends_with_name(path, after))
        wait_at_gate();
    return handle;
}

int gated_openat(const char* function, int directory, const char* path, int flags, mode_t mode)
{
    const char* before = gate_argument("open");
    if (before != nullptr && ends_with_name(path, before))
        wait_at_gate();
    auto next = reinterpret_cast<openat_function>(dlsym(RTLD_NEXT, function));
    int handle = next(directory, path, flags, mode);
    const char* after = gate_argument("opened");
    if (handle >= 0 && after != nullptr && ends_with_name(path, after))
        wait_at_gate();
    return handle;
}

mode_t mode_argument(int flags, std::va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(arguments, int)) : 0;
}

void gate_positioned(const char* kind, int handle, off_t offset)
{
    const char* argument = gate_argument(kind);
    if (argument == nullptr)
        return;
    char* name = nullptr;
    long wanted = std::strtol(argument, &name, 10);
    if (wanted != long(offset) || *name != ':')
        return;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return;
    path[length] = '\0';
    if (ends_with_name(path, name + 1))
        wait_at_gate();
}

bool names_file(int handle, const char* name)
{
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return ends_with_name(path, name);
}

long writes_seen = 0;

void gate_write(int handle)
{
    const char* argument = gate_argument("write");
    if (argument == nullptr)
        return;
    char* name = nullptr;
    long wanted = std::strtol(argument, &name, 10);
    if (*name != ':' || !names_file(handle, name + 1))
        return;
    if (++writes_seen == wanted)
        wait_at_gate();
}

ssize_t real_pwrite(const char* function, int handle, const void* bytes, size_t count, off_t offset)
{
    auto next = reinterpret_cast<pwrite_function>(dlsym(RTLD_NEXT, function));
    return next(handle, bytes, count, offset);
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return gated_open("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return gated_open("open64", path, flags, mode);
}

extern "C" int openat(int directory, const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return gated_openat("openat", directory, path, flags, mode);
}

extern "C" int openat64(int directory, const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return gated_openat("openat64", directory, path, flags, mode);
}

extern "C" ssize_t pwrite(int handle, const void* bytes, size_t count, off_t offset)
{
    gate_positioned("pwrite", handle, offset);
    return real_pwrite("pwrite", handle, bytes, count, offset);
}

extern "C" ssize_t pwrite64(int handle, const void* bytes, size_t count, off_t offset)
{
    gate_positioned("pwrite", handle, offset);
    return real_pwrite("pwrite64", handle, bytes, count, offset);
}

extern "C" ssize_t pread(int handle, void* bytes, size_t count, off_t offset)
{
    gate_positioned("pread", handle, offset);
    auto next = reinterpret_cast<pread_function>(dlsym(RTLD_NEXT, "pread"));
    return next(handle, bytes, count, offset);
}

extern "C" ssize_t pread64(int handle, void* bytes, size_t count, off_t offset)
{
    gate_positioned("pread", handle, offset);
    auto next = reinterpret_cast<pread_function>(dlsym(RTLD_NEXT, "pread64"));
    return next(handle, bytes, count, offset);
}

extern "C" ssize_t write(int handle, const void* bytes, size_t count)
{
    gate_write(handle);
    using write_function = ssize_t (*)(int, const void*, size_t);
    auto next = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
    return next(handle, bytes, count);
}
