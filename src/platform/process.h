// Ending the process and the output streams: the terminal left as it was
// found, standard output flushed and checked, the progress dots.
#pragma once

#include <string_view>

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
/// that a log that takes both streams keeps them in the order written.
void write_after_output(std::string_view text);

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

/// Holds back SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE while it lives, so that
/// writes that belong together are never parted by them; a signal that came
/// meanwhile takes effect when the object goes.
struct SignalsHeldBack {
    SignalsHeldBack();
    ~SignalsHeldBack();
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;
};

/// While signals are held back, at a point where the held writes are whole:
/// when SIGINT, SIGTERM, SIGHUP or SIGQUIT came meanwhile, standard output
/// and the dots are written out and the signal then ends the process, so that
/// a log keeps every line the run has printed.
void take_held_ending_signal();
