// Ending the process and the output streams: the terminal left as it was
// found, standard output flushed and checked, the progress dots.
#pragma once

/// Host set-up, first thing at start, before any file is opened: a closed
/// standard descriptor is opened on /dev/null, and a write past a file-size
/// limit then fails as a write (SIGXFSZ ignored) instead of ending the process.
void start_process();

/// Restores the terminal, flushes standard output (a failed flush is told on
/// standard error) and ends the process with the status's low 8 bits.
[[noreturn]] void end_process(int status);

/// One progress dot on standard error. To a file or pipe the dots may be
/// buffered; on a terminal they are written within 50 ms.
void write_progress_dot();

/// Writes any dots still held back (before a report line on standard output).
void flush_progress();

/// Holds back SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE while it lives, so that
/// writes that belong together are never parted by them; a signal that came
/// meanwhile takes effect when the object goes.
struct SignalsHeldBack {
    SignalsHeldBack();
    ~SignalsHeldBack();
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;
};
