// The process's start and end on the host, and the progress dots on
// standard error: at once on a terminal, held in a buffer otherwise.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system_log.h"
#include "platform/terminal.h"
#include "platform/write_all.h"

namespace
{

constexpr std::size_t dot_buffer_size = 4096;
char held_dots[dot_buffer_size];
std::size_t held_count = 0;
int error_is_terminal = -1; // not yet asked
int streams_shared = -1;    // standard output and error reach one file; not yet asked
bool line_of_dots_open = false;
int first_output_error = 0; // why standard output failed first, told at the end

// Standard output written out; the reason of its first failure is kept, as
// the stream drops what it could not write and a later flush succeeds.
void flush_standard_output()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && first_output_error == 0)
        first_output_error = errno != 0 ? errno : EIO;
}

bool dots_go_out_at_once()
{
    if (error_is_terminal < 0)
        error_is_terminal = isatty(STDERR_FILENO) ? 1 : 0;
    return error_is_terminal == 1;
}

// A dot that cannot be written is dropped; the run does not depend on it.
void write_to_error(const char* bytes, std::size_t count)
{
    write_all(STDERR_FILENO, bytes, count);
}

bool streams_reach_one_file()
{
    if (streams_shared < 0) {
        struct stat out, err;
        streams_shared = fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
                                 out.st_dev == err.st_dev && out.st_ino == err.st_ino
                             ? 1
                             : 0;
    }
    return streams_shared == 1;
}

// At the end of a run the shell's prompt or the next line of a log starts on
// a line of its own.
void end_line_of_dots()
{
    flush_progress();
    if (line_of_dots_open)
        write_to_error("\n", 1);
    line_of_dots_open = false;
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

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool ending_signal_pending()
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int signal_number : ending_signals)
        if (sigismember(&pending, signal_number) == 1)
            return true;
    return false;
}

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

void take_held_ending_signal()
{
    if (holds == 0 || !ending_signal_pending())
        return;
    end_line_of_dots();
    terminal_restore();
    sigset_t held;
    sigprocmask(SIG_SETMASK, &mask_before_hold, &held); // the signal acts here
    sigprocmask(SIG_SETMASK, &held, nullptr);           // one that was caught and returned
}

void start_process()
{
    fill_closed_standard_descriptors();
    signal(SIGXFSZ, SIG_IGN);
}

[[noreturn]] void end_process(int status)
{
    terminal_restore();
    flush_standard_output();
    end_line_of_dots();
    if (first_output_error != 0 || std::ferror(stdout))
        report_standard_output_failure(first_output_error != 0 ? first_output_error : EIO);
    std::exit(status & 0xFF);
}

void outlive_reader_of_output()
{
    signal(SIGPIPE, SIG_IGN);
}

void write_after_output(std::string_view text)
{
    flush_standard_output();
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void write_progress_dot()
{
    line_of_dots_open = true;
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
    // Reports written before these dots go out first, so a log that takes
    // both streams keeps their order.
    flush_standard_output();
    if (held_count == 0)
        return;
    write_to_error(held_dots, held_count);
    held_count = 0;
}

void flush_progress_before_line()
{
    // Only where both streams reach one file does their order show; elsewhere
    // each keeps its own buffer, and a report costs no write of its own.
    if (!streams_reach_one_file())
        return;
    flush_progress();
    line_of_dots_open = false;
}
