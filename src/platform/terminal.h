// The process's terminal (/dev/tty): raw mode for keys, the bytes sent to it,
// its size, and the mode as found restored on every way out.
#pragma once

#include <string>
#include <string_view>

/// 1 when the process has a terminal.
int terminal_present();

/// Puts the terminal back as it was found, if it was changed. Safe to call
/// at any time, and from a signal handler.
void terminal_restore();

/// Waits until the terminal has input, at most timeout_ms milliseconds (-1:
/// no limit), in raw mode. 1 when input is there or the wait was broken off
/// (the screen is to be drawn again: see terminal_take_redraw), 0 when the
/// time ran out.
int terminal_wait_for_input(int timeout_ms);

/// The bytes the terminal has sent so far, without waiting, in raw mode.
/// Empty when there are none; after a hang-up there is no terminal any more.
std::string terminal_read_input();

/// Sends bytes to the terminal, after what standard output holds.
void terminal_write(std::string_view bytes);

/// The bytes sent change the terminal's colours: the restore puts them back.
void terminal_colours_changed();

/// 1, once, after the terminal was given back to the process (continued
/// after Ctrl+Z) or changed its size: what it showed is to be drawn again.
int terminal_take_redraw();

/// The terminal's size in columns and rows; 0 when it is not known.
int terminal_size(int& columns, int& rows);

/// Tests: from now on the process behaves as if it had no terminal.
void terminal_use_none();
