// The process's terminal (/dev/tty): raw mode for keys, the mirror of the
// emulated screen, and the mode as found restored on every way out.
#pragma once

#include <cstdint>
#include <string>

/// 1 when the process has a terminal.
int terminal_present();

/// Puts the terminal back as it was found, if it was changed. Safe to call
/// at any time, and from a signal handler.
void terminal_restore();

/// Waits until the terminal has input, at most timeout_ms milliseconds (-1:
/// no limit), in raw mode. 1 when input is there, 0 otherwise.
int terminal_wait_for_input(int timeout_ms);

/// The bytes the terminal has sent so far, without waiting, in raw mode.
/// Empty when there are none; after a hang-up there is no terminal any more.
std::string terminal_read_input();

/// Shows count cells of video memory from cell first_cell on, then puts the
/// terminal's cursor where the BIOS cursor is.
void terminal_show_cells(int first_cell, int count);

/// Shows every cell of video memory and the cursor (after a scroll).
void terminal_show_screen();

/// Puts the terminal's cursor where the BIOS cursor is.
void terminal_show_cursor();

/// The Unicode character that the code page 437 glyph of a byte shows
/// (control codes as their symbols: 1 is U+263A).
char32_t cp437_glyph(std::uint8_t character);

/// Appends that glyph to out in UTF-8, as the terminal is sent it.
void append_cp437_utf8(std::string& out, std::uint8_t character);

/// Tests: from now on the process behaves as if it had no terminal.
void terminal_use_none();
