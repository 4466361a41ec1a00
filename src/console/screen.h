// Text screen and keyboard primitives of the interactive parts, and the
// pause prompt, over the emulated PC BIOS and text video memory.
#pragma once

#include <cstdint>
#include <string_view>

extern std::uint16_t video_segment; // 0xB000 in mode 7, else 0xB800; set at start-up

/// Stores the text straight into video memory from column, row on; the
/// cursor does not move and control characters are not acted upon.
void put_text(int column, int row, std::uint8_t attribute, std::string_view text);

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

/// "Press RETURN or ENTER when ready. . . " on standard error, then waits for Enter.
void wait_for_enter();
