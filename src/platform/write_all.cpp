// Writing every byte to a descriptor.
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace
{

// Whether one step of a whole write took bytes; a step that took none
// without a reason fails with ENOSPC.
bool went_on(ssize_t put)
{
    if (put > 0)
        return true;
    if (put == 0)
        errno = ENOSPC;
    return false;
}

} // namespace

int write_all(int fd, const void* bytes, std::size_t count)
{
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t put = write(fd, next, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (!went_on(put))
            return 0;
        next += put;
        count -= std::size_t(put);
    }
    return 1;
}

int write_all_at(int fd, const void* bytes, std::size_t count, std::uint64_t offset)
{
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t put = pwrite(fd, next, count, off_t(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (!went_on(put))
            return 0;
        next += put;
        count -= std::size_t(put);
        offset += std::uint64_t(put);
    }
    return 1;
}
