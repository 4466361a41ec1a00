// The emulated PC text screen: 80 x 25 cells of video memory (character then
// attribute), the BIOS cursor and the BIOS video services over them. Every
// change shows on the terminal at once when the process has one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/screen_layout.h"

/// INT 10h AH=0Fh: the current video mode; the emulated adapter is in mode 3.
int bios_video_mode();

/// Bytes stored into text video memory through a real-mode segment, one
/// after the other from offset on; 0xB800 and 0xB000 both address the one
/// screen, other segments and offsets past the screen are ignored. The
/// terminal is sent the cells they change once.
void video_store_run(std::uint16_t segment, std::uint16_t offset, const std::uint8_t* bytes,
                     std::size_t count);

/// A byte of video memory (tests read the screen with it).
std::uint8_t video_load(std::uint16_t offset);

/// INT 10h AH=02h, page 0.
void bios_set_cursor(int column, int row);

/// INT 10h AH=03h, page 0.
void bios_get_cursor(int& column, int& row);

/// INT 10h AH=09h: count copies of character and attribute from the cursor
/// on; the cursor does not move.
void bios_write_char_attribute(std::uint8_t character, std::uint8_t attribute, int count);

/// INT 10h AH=0Eh: teletype output at the cursor (CR, LF, backspace, bell,
/// wrap at column 80, scroll at row 25); keeps the cell's attribute.
void bios_teletype(std::uint8_t character);

/// Shows the whole screen on the terminal again, if it has been shown there
/// (once the terminal was given back or changed its size).
void video_show_again();

/// Leaves the terminal to what follows the screen there: its cursor at the
/// start of a fresh line below the BIOS cursor's row (the BIOS cursor stays),
/// and no redraw until the screen changes again.
void video_leave_on_fresh_line();

/// Tests: all cells blank with attribute 7 and the cursor at 0, 0.
void video_reset();
