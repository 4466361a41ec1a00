// The process's standard input over the POSIX descriptor 0.
#include "platform/standard_input.h"

#include <unistd.h>

#include <cerrno>

int standard_input_is_terminal()
{
    return isatty(STDIN_FILENO) ? 1 : 0;
}

std::size_t read_standard_input(char* buffer, std::size_t count)
{
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, count);
        // Without this retry an interrupted read would return 0, the same as end of input.
        if (n < 0 && errno == EINTR)
            continue;
        // Cast unchecked, a failed read's -1 would become a huge count.
        return n > 0 ? std::size_t(n) : 0;
    }
}
