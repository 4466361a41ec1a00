// Text screen and keyboard primitives of the interactive parts, and the
// pause prompt, over the emulated PC BIOS and text video memory: the one
// face of the console for the setup screen and the settings record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen_layout.h"

extern std::uint16_t video_segment; // 0xB000 in mode 7, else 0xB800; set at start-up

/// Stores the text straight into video memory from column, row on; the
/// cursor does not move and control characters are not acted upon.
void put_text(int column, int row, std::uint8_t attribute, std::string_view text);

/// As put_text, for text held as the host's file names hold it (UTF-8): each
/// character in code page 437, "?" where the code page lacks it.
void put_utf8_text(int column, int row, std::uint8_t attribute, std::string_view text);

void set_cursor(int column, int row);

/// Every cell blank with normal_attribute, the cursor at 0, 0.
void clear_screen();

int get_video_mode();

/// The terminal's cursor to the start of a fresh line below the cursor's
/// row, for the output that follows the screen; the BIOS cursor stays.
void leave_screen_on_fresh_line();

/// BIOS teletype output at the cursor.
void put_char(char character);

/// The next key: its character code, or its scan code OR 128.
int read_key();

/// One line typed at the cursor and echoed there, kept in UTF-8, of at most
/// capacity bytes; 0 at the end of input, line then left as it was.
int read_line(std::string& line, std::size_t capacity);

/// 1 when the terminal's size is known and it has fewer columns or fewer
/// rows than the screen; columns and rows are then its size.
int terminal_smaller_than_screen(int& columns, int& rows);

/// "Press RETURN or ENTER when ready. . . " on standard error, then waits for Enter.
void wait_for_enter();
