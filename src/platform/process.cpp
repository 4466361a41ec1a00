// The process's start and end on the host, the ending signals, and the
// progress dots on standard error: at once on a terminal, held in a buffer
// otherwise.
#include "platform/process.h"

#include <fcntl.h>
#include <linux/kcmp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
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
volatile std::size_t held_count = 0;
int error_is_terminal = -1; // not yet asked
int streams_shared = -1;    // standard output and error reach one file; not yet asked
int one_way_in = -1;        // and a write through either lands at the same place; not yet asked
volatile sig_atomic_t line_of_dots_open = 0;
int first_output_error = 0; // why standard output failed first, told at the end

constexpr int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

volatile sig_atomic_t signals_caught = 0; // catch_ending_signals() was called
volatile sig_atomic_t caught_signal = 0;  // the first ending signal that came during a hold
volatile sig_atomic_t holds = 0;          // nested holds release the signals at the outermost
sigset_t mask_before_hold;                // where signals are blocked instead of caught

// A stream that would block is waited for in steps, so that an ending signal
// caught meanwhile is seen within one step.
constexpr int wait_step_ms = 100;

// After a write that put nothing: true when it is to be tried again (it was
// interrupted, or the stream could not take it and has been waited for),
// false when the stream failed (errno tells why).
bool may_write_again(int descriptor, ssize_t put)
{
    if (put < 0 && errno == EINTR)
        return true;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd writable{descriptor, POLLOUT, 0};
        poll(&writable, 1, wait_step_ms);
        return true;
    }
    if (put == 0)
        errno = ENOSPC;
    return false;
}

// Every byte of a stream's text to the kernel, waiting while a non-blocking
// stream cannot take it; 0 with errno when the stream failed, or when an
// ending signal was caught (the run then ends and waits for no reader).
int write_stream(int descriptor, const char* bytes, std::size_t count)
{
    while (count > 0) {
        if (caught_signal != 0)
            return 0;
        ssize_t put = write(descriptor, bytes, count);
        if (put > 0) {
            bytes += put;
            count -= std::size_t(put);
            continue;
        }
        if (!may_write_again(descriptor, put))
            return 0;
    }
    return 1;
}

// The same for first then text in one call where it can: the held dots
// and the line that follows them, joined where they fit, as a plain write
// costs less than a gathering one.
int write_stream_after(int descriptor, const char* first, std::size_t first_count,
                       std::string_view text)
{
    char joined[2048];
    if (first_count + text.size() <= sizeof joined) {
        std::memcpy(joined, first, first_count);
        std::memcpy(joined + first_count, text.data(), text.size());
        return write_stream(descriptor, joined, first_count + text.size());
    }
    while (first_count > 0) {
        if (caught_signal != 0)
            return 0;
        iovec parts[2] = {{const_cast<char*>(first), first_count},
                          {const_cast<char*>(text.data()), text.size()}};
        ssize_t put = writev(descriptor, parts, 2);
        if (put > 0 && std::size_t(put) >= first_count) {
            text.remove_prefix(std::size_t(put) - first_count);
            break;
        }
        if (put > 0) {
            first += put;
            first_count -= std::size_t(put);
            continue;
        }
        if (!may_write_again(descriptor, put))
            return 0;
    }
    return write_stream(descriptor, text.data(), text.size());
}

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
    write_stream(STDERR_FILENO, bytes, count);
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

// 2>&1: both descriptors one open file (false also where the kernel cannot tell).
bool standard_streams_share_open_file()
{
    pid_t self = getpid();
    return syscall(SYS_kcmp, self, self, KCMP_FILE, STDOUT_FILENO, STDERR_FILENO) == 0;
}

// Where both streams reach one file, the dots may go through standard
// output's descriptor when that lands them where standard error would: the
// same open file (2>&1), both appending, or a pipe, device or socket, which
// keeps no position of its own per descriptor.
bool streams_go_one_way()
{
    if (one_way_in < 0) {
        struct stat out;
        int out_flags = fcntl(STDOUT_FILENO, F_GETFL);
        int err_flags = fcntl(STDERR_FILENO, F_GETFL);
        bool appending = out_flags >= 0 && err_flags >= 0 && (out_flags & O_APPEND) != 0 &&
                         (err_flags & O_APPEND) != 0;
        bool positioned = fstat(STDOUT_FILENO, &out) != 0 || S_ISREG(out.st_mode);
        one_way_in = appending || !positioned || standard_streams_share_open_file() ? 1 : 0;
    }
    return one_way_in == 1;
}

// At the end of a run the shell's prompt or the next line of a log starts on
// a line of its own.
void end_line_of_dots()
{
    flush_progress();
    if (line_of_dots_open)
        write_to_error("\n", 1);
    line_of_dots_open = 0;
}

void report_standard_output_failure(int error)
{
    tell_operator(LogPriority::error, std::string("standard output: ") + std::strerror(error));
}

// Async-signal-safe. A pipe, FIFO or terminal behind a standard stream gets
// a description of its own that does not block, so that no write waits for
// a stalled reader once the run is ending; the description that others
// share stays as it was. A file never waits; a socket stays as it is.
void stop_waiting_for_reader(int descriptor)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)))
        return;
    char path[] = "/proc/self/fd/0";
    path[sizeof path - 2] = char('0' + descriptor);
    int reopened = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reopened < 0)
        return;
    dup2(reopened, descriptor);
    close(reopened);
}

// Async-signal-safe: the end of a run by an ending signal, which then acts
// as it would have without us, so that whoever started the run sees it.
[[noreturn]] void end_by_signal(int signal_number)
{
    stop_waiting_for_reader(STDOUT_FILENO);
    stop_waiting_for_reader(STDERR_FILENO);
    if (held_count > 0 && held_count <= dot_buffer_size)
        write_all(STDERR_FILENO, held_dots, held_count);
    if (line_of_dots_open)
        write_all(STDERR_FILENO, "\n", 1);
    terminal_restore();
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number); // not reached: each of these signals ends the process
}

void on_ending_signal(int signal_number)
{
    if (holds == 0)
        end_by_signal(signal_number);
    int saved_errno = errno;
    if (caught_signal == 0)
        caught_signal = signal_number;
    stop_waiting_for_reader(STDOUT_FILENO);
    stop_waiting_for_reader(STDERR_FILENO);
    errno = saved_errno;
}

// A caught signal ends the run at a point where the held writes are whole,
// with what standard output still holds written out as far as it goes.
[[noreturn]] void end_by_caught_signal()
{
    std::fflush(stdout);
    end_by_signal(caught_signal);
}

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

SignalsHeldBack::SignalsHeldBack()
{
    holds = holds + 1;
    if (holds > 1 || signals_caught)
        return;
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal_number : ending_signals)
        sigaddset(&ending, signal_number);
    sigaddset(&ending, SIGPIPE);
    sigprocmask(SIG_BLOCK, &ending, &mask_before_hold);
}

SignalsHeldBack::~SignalsHeldBack()
{
    holds = holds - 1;
    if (holds > 0)
        return;
    if (!signals_caught) {
        sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
        return;
    }
    if (caught_signal != 0)
        end_by_caught_signal();
}

void take_held_ending_signal()
{
    if (holds == 0)
        return;
    if (signals_caught) {
        if (caught_signal != 0)
            end_by_caught_signal();
        return;
    }
    if (!ending_signal_pending())
        return;
    end_line_of_dots();
    terminal_restore();
    sigset_t held;
    sigprocmask(SIG_SETMASK, &mask_before_hold, &held); // the signal acts here
    sigprocmask(SIG_SETMASK, &held, nullptr);           // one that was caught and returned
}

void catch_ending_signals()
{
    flush_standard_output();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    struct sigaction action {
    };
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : ending_signals)
        sigaddset(&action.sa_mask, signal_number);
    // A call that the signal interrupts goes on, on the streams that now do
    // not block; the code between holds never sees one interrupted.
    action.sa_flags = SA_RESTART;
    // Each handler is set in the one call that also tells the action before;
    // one that was ignored gets that back, and, blocked meanwhile, cannot
    // have acted in between (putting SIG_IGN back drops it).
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal_number : ending_signals)
        sigaddset(&ending, signal_number);
    sigset_t after;
    sigprocmask(SIG_BLOCK, &ending, &after);
    for (int signal_number : ending_signals) {
        struct sigaction previous {
        };
        if (sigaction(signal_number, &action, &previous) != 0)
            continue;
        if (previous.sa_handler == SIG_IGN) { // nohup's SIGHUP, a background job's SIGINT
            sigaction(signal_number, &previous, nullptr);
            continue;
        }
        sigdelset(&after, signal_number);
    }
    signals_caught = 1;
    sigprocmask(SIG_SETMASK, &after, nullptr);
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
    std::fflush(stderr);
    write_stream(STDERR_FILENO, text.data(), text.size());
}

void tell_operator(LogPriority priority, std::string_view text, std::string_view program)
{
    std::string line(program);
    line.append(": ").append(text).append("\n");
    write_after_output(line);
    log_line(priority, text);
}

bool write_output_at_once(std::string_view text)
{
    flush_standard_output();
    if (write_stream(STDOUT_FILENO, text.data(), text.size()))
        return true;
    if (caught_signal != 0)
        return false;
    if (first_output_error == 0)
        first_output_error = errno != 0 ? errno : EIO;
    return true;
}

bool write_line_at_once(std::string_view text)
{
    if (held_count == 0 || !streams_reach_one_file() || !streams_go_one_way()) {
        flush_progress_before_line();
        return write_output_at_once(text);
    }
    // The dots and the line in one write, in the order the two writes would give.
    flush_standard_output();
    bool written = write_stream_after(STDOUT_FILENO, held_dots, held_count, text) != 0;
    held_count = 0;
    line_of_dots_open = 0;
    if (written || caught_signal != 0)
        return written;
    if (first_output_error == 0)
        first_output_error = errno != 0 ? errno : EIO;
    return true;
}

void write_progress_dot()
{
    line_of_dots_open = 1;
    if (dots_go_out_at_once()) {
        write_to_error(".", 1);
        return;
    }
    held_dots[held_count] = '.';
    held_count = held_count + 1;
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
    line_of_dots_open = 0;
}
