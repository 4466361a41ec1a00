// The emulated PC text screen: 80 x 25 cells of video memory (character then
// attribute), the BIOS cursor and the BIOS video services over them. Every
// change shows on the terminal at once when the process has one.
#pragma once

#include <cstdint>

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;
inline constexpr int video_memory_size = 4000;

/// INT 10h AH=0Fh: the current video mode; the emulated adapter is in mode 3.
int bios_video_mode();

/// A byte stored into text video memory through a real-mode segment; 0xB800
/// and 0xB000 both address the one screen, other segments and offsets past
/// the screen are ignored.
void video_store(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);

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

/// Tests: all cells blank with attribute 7 and the cursor at 0, 0.
void video_reset();
