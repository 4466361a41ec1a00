// Ending the process and the output streams: the terminal left as it was
// found, standard output written out and checked, the progress dots, the
// ending signals, and the one way to tell the operator about an error.
#pragma once

#include <string_view>

#include "platform/system_log.h"

/// The status of a run that could not do its work: a message area that
/// cannot be read, a file area that is not a directory, a routing step out of
/// memory, a wait for the node's lock that ran out. Not 255 (a processing
/// run's normal end), 1 (no routing rules) or 0; 2 is left to the shell's
/// usage errors, and 126, 127 and 128 + n to the shell and to signals.
inline constexpr int cannot_work_status = 3;

/// Host set-up, first thing at start, before any file is opened: a closed
/// standard descriptor is opened on /dev/null, and a write past a file-size
/// limit then fails as a write (SIGXFSZ ignored) instead of ending the process.
void start_process();

/// Restores the terminal, flushes standard output (a failed flush is told on
/// standard error) and ends the process with the status's low 8 bits.
[[noreturn]] void end_process(int status);

/// Writes text on standard error once standard output is written out, so
/// that a log that takes both streams keeps them in the order written. A
/// stream that cannot take it at once (left non-blocking) is waited for.
void write_after_output(std::string_view text);

/// Tells the operator about an error or a warning: "PROGRAM: TEXT" on
/// standard error (after standard output) and TEXT in the system log.
void tell_operator(LogPriority priority, std::string_view text,
                   std::string_view program = "veltmora");

/// Writes text to standard output at once, straight to the kernel, waiting
/// by poll() while the stream cannot take it. True when the caller may go on
/// to change what the text tells of: every byte reached the kernel, or
/// standard output has failed for good (told once by end_process()). False
/// when an ending signal came first: the run ends at the next point where it
/// may, and what the text tells of must stay as it is.
bool write_output_at_once(std::string_view text);

/// One progress dot on standard error. To a file or pipe the dots may be
/// buffered; on a terminal they are written within 50 ms.
void write_progress_dot();

/// Writes out standard output, then any dots still held back.
void flush_progress();

/// Before a line on standard output that starts with a line break: where
/// both streams reach the same file, what standard output holds and the dots
/// still held back go out first, and that line break ends the line of dots.
void flush_progress_before_line();

/// A processing run goes on when the reader of its standard output goes away
/// (SIGPIPE ignored): the failed writes are told once, by end_process().
void outlive_reader_of_output();

/// For a processing run, from here to its end: standard output is unbuffered
/// (every line reaches the kernel as it is written), and the ending signals
/// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
/// SIGVTALRM, SIGPROF; those not ignored at start) end the run at once, or,
/// while a SignalsHeldBack lives, as soon as it goes. Either way the streams
/// stop waiting for a stalled reader (standard output and error are opened
/// again without blocking), the dots held back are written, the terminal is
/// restored and the signal's own action ends the process.
void catch_ending_signals();

/// Holds back the ending signals (and SIGPIPE) while it lives, so that writes
/// that belong together are never parted by them; a signal that came
/// meanwhile takes effect when the object goes. Meant for a few writes to
/// files: a write to a stream that cannot go on does not outlast a signal
/// once catch_ending_signals() has been called.
struct SignalsHeldBack {
    SignalsHeldBack();
    ~SignalsHeldBack();
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;
};

/// While signals are held back, at a point where the held writes are whole:
/// when an ending signal came meanwhile, standard output and the dots are
/// written out and the signal then ends the process, so that a log keeps
/// every line the run has printed.
void take_held_ending_signal();
