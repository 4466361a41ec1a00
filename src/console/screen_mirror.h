// The mirror of the emulated text screen on the terminal: the video memory's
// cells in code page 437 as UTF-8 with their colours, and the cursor. The
// video memory hands it what changed.
#pragma once

#include <cstdint>

/// Shows count cells from cell first_cell on, taken from video_memory (all
/// 4000 bytes of it), then puts the terminal's cursor at column, row.
void mirror_show_cells(const std::uint8_t* video_memory, int first_cell, int count, int column,
                       int row);

/// Puts the terminal's cursor at column, row (nowhere when off the screen).
void mirror_show_cursor(int column, int row);

/// When the screen has been shown: clears the terminal and shows every cell
/// and the cursor again (after a continue or a resize).
void mirror_show_again(const std::uint8_t* video_memory, int column, int row);

/// Leaves the terminal to the output that follows the screen: its cursor at
/// the start of a fresh line (column, row itself when column is 0, else the
/// line below; below the last row the terminal scrolls), and no redraw until
/// the screen is drawn again.
void mirror_leave(int column, int row);
