// The process's start and end on the host, and the progress dots on
// standard error: at once on a terminal, held in a buffer otherwise.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system_log.h"
#include "platform/terminal.h"

namespace
{

constexpr std::size_t dot_buffer_size = 4096;
char held_dots[dot_buffer_size];
std::size_t held_count = 0;
int error_is_terminal = -1; // not yet asked

bool dots_go_out_at_once()
{
    if (error_is_terminal < 0)
        error_is_terminal = isatty(STDERR_FILENO) ? 1 : 0;
    return error_is_terminal == 1;
}

// A dot that cannot be written is dropped; the run does not depend on it.
void write_to_error(const char* bytes, std::size_t count)
{
    while (count > 0) {
        ssize_t put = write(STDERR_FILENO, bytes, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        bytes += put;
        count -= std::size_t(put);
    }
}

void report_standard_output_failure(int error)
{
    std::fprintf(stderr, "veltmora: standard output: %s\n", std::strerror(error));
    log_line(LogPriority::error, std::string("standard output: ") + std::strerror(error));
}

} // namespace

namespace
{

sigset_t mask_before_hold;
int holds = 0; // nested holds release the signals only at the outermost

} // namespace

SignalsHeldBack::SignalsHeldBack()
{
    if (holds++ > 0)
        return;
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaddset(&ending, signal_number);
    sigprocmask(SIG_BLOCK, &ending, &mask_before_hold);
}

SignalsHeldBack::~SignalsHeldBack()
{
    if (--holds > 0)
        return;
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

namespace
{

// A closed standard descriptor would be the next file's handle, and what the
// program writes to that stream would land in the file. /dev/null takes its
// place; should it fail to open, a directory opened for reading does, on
// which every write fails.
void fill_closed_standard_descriptors()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int handle = open("/dev/null", O_RDWR);
        if (handle < 0)
            handle = open("/", O_RDONLY | O_DIRECTORY);
        if (handle >= 0 && handle != descriptor) {
            dup2(handle, descriptor);
            close(handle);
        }
    }
}

} // namespace

void start_process()
{
    fill_closed_standard_descriptors();
    signal(SIGXFSZ, SIG_IGN);
}

[[noreturn]] void end_process(int status)
{
    terminal_restore();
    errno = 0;
    bool flushed = std::fflush(stdout) == 0;
    int error = errno;
    flush_progress();
    if (!flushed || std::ferror(stdout))
        report_standard_output_failure(error != 0 ? error : EIO);
    std::exit(status & 0xFF);
}

void write_progress_dot()
{
    if (dots_go_out_at_once()) {
        write_to_error(".", 1);
        return;
    }
    held_dots[held_count++] = '.';
    if (held_count == dot_buffer_size)
        flush_progress();
}

void flush_progress()
{
    if (held_count == 0)
        return;
    // Reports written before these dots go out first, so a log that takes
    // both streams keeps their order.
    std::fflush(stdout);
    write_to_error(held_dots, held_count);
    held_count = 0;
}
