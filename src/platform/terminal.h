// The process's terminal (/dev/tty): raw mode for keys, the mirror of the
// emulated screen, and the mode as found restored on every way out.
#pragma once

/// 1 when the process has a terminal.
int terminal_present();

/// Puts the terminal back as it was found, if it was changed. Safe to call
/// at any time, and from a signal handler.
void terminal_restore();
