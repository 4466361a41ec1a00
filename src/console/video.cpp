// The emulated text video memory and BIOS cursor of an adapter in mode 3,
// with the BIOS teletype rules; every change is handed to the screen mirror.
#include "console/video.h"

#include <algorithm>
#include <array>

#include "console/screen_mirror.h"

namespace
{

// 80 x 25 gives 2000 cells. At two bytes a cell they fill the 4000 bytes of video memory exactly,
// so a cell number below this doubles to a valid offset.
constexpr int screen_cells = screen_columns * screen_rows;
constexpr std::uint8_t blank = ' ';

std::array<std::uint8_t, video_memory_size> blank_screen()
{
    std::array<std::uint8_t, video_memory_size> cells{};
    for (int i = 0; i < video_memory_size; i += 2) {
        cells[i] = blank;
        cells[i + 1] = normal_attribute;
    }
    return cells;
}

std::array<std::uint8_t, video_memory_size> video_memory = blank_screen();
// The cursor may lie off the screen, since bios_set_cursor stores what it is given. Code that
// turns it into a cell must ask cursor_on_screen first.
int cursor_column = 0;
int cursor_row = 0;

int cursor_cell()
{
    return cursor_row * screen_columns + cursor_column;
}

bool cursor_on_screen()
{
    return cursor_column >= 0 && cursor_column < screen_columns && cursor_row >= 0 &&
           cursor_row < screen_rows;
}

void show_cells(int first, int count)
{
    mirror_show_cells(video_memory.data(), first, count, cursor_column, cursor_row);
}

void show_screen()
{
    show_cells(0, screen_cells);
}

void show_cursor()
{
    mirror_show_cursor(cursor_column, cursor_row);
}

// The whole screen moves up one row; the new bottom row is blank.
void scroll_up()
{
    // The copy runs forward onto a range that starts before its source, so the overlapping rows
    // are each read before they are overwritten.
    std::copy(video_memory.begin() + screen_columns * 2, video_memory.end(), video_memory.begin());
    for (int i = (screen_rows - 1) * screen_columns * 2; i < video_memory_size; i += 2) {
        video_memory[i] = blank;
        video_memory[i + 1] = normal_attribute;
    }
    show_screen();
}

void line_feed()
{
    // A cursor already at or below the last row is put on row 24 and the text scrolls instead.
    if (cursor_row < screen_rows - 1) {
        ++cursor_row;
        return;
    }
    cursor_row = screen_rows - 1;
    scroll_up();
}

void store_at_cursor(std::uint8_t character)
{
    if (!cursor_on_screen())
        return;
    int cell = cursor_cell();
    // Just the even byte is stored. The attribute beside it stays, so teletype output takes the
    // colours already there.
    video_memory[std::size_t(cell) * 2] = character;
    show_cells(cell, 1);
}

} // namespace

int bios_video_mode()
{
    return 3;
}

void video_store_run(std::uint16_t segment, std::uint16_t offset, const std::uint8_t* bytes,
                     std::size_t count)
{
    if (segment != 0xB800 && segment != 0xB000)
        return;
    int first = video_memory_size, last = -1; // the offsets stored
    // The offset wraps at 65536 as a real-mode offset does: two bytes from 65535 on skip the first
    // and store the second at 0.
    for (std::size_t i = 0; i < count; ++i, offset = std::uint16_t(offset + 1)) {
        if (offset >= video_memory_size)
            continue;
        video_memory[offset] = bytes[i];
        first = std::min(first, int(offset));
        last = std::max(last, int(offset));
    }
    // Byte offsets become whole cells: bytes 161 to 164 touch cells 80 to 82, so three cells are
    // sent. A last of -1 means nothing was stored.
    if (last >= 0)
        show_cells(first / 2, last / 2 - first / 2 + 1);
}

std::uint8_t video_load(std::uint16_t offset)
{
    return offset < video_memory_size ? video_memory[offset] : 0;
}

void bios_set_cursor(int column, int row)
{
    cursor_column = column;
    cursor_row = row;
    show_cursor();
}

void bios_get_cursor(int& column, int& row)
{
    column = cursor_column;
    row = cursor_row;
}

void bios_write_char_attribute(std::uint8_t character, std::uint8_t attribute, int count)
{
    if (!cursor_on_screen())
        return;
    int first = cursor_cell();
    // A negative count writes nothing, and a long run stops at the last cell without scrolling:
    // five copies from column 79 of row 24 write one.
    int last = std::min(first + std::max(count, 0), screen_cells);
    for (int cell = first; cell < last; ++cell) {
        video_memory[std::size_t(cell) * 2] = character;
        video_memory[std::size_t(cell) * 2 + 1] = attribute;
    }
    if (last > first)
        show_cells(first, last - first);
}

void bios_teletype(std::uint8_t character)
{
    switch (character) {
    case '\r':
        cursor_column = 0;
        break;
    case '\n':
        line_feed();
        break;
    case '\b':
        if (cursor_column > 0)
            --cursor_column;
        break;
    case '\a':
        break;
    default:
        store_at_cursor(character);
        // The column moves on even when the cursor was off the screen and nothing was stored.
        if (++cursor_column >= screen_columns) {
            cursor_column = 0;
            line_feed();
        }
        break;
    }
    // Needed after a stored character too: store_at_cursor showed the cursor as it stood before
    // the column moved on.
    show_cursor();
}

void video_show_again()
{
    mirror_show_again(video_memory.data(), cursor_column, cursor_row);
}

void video_leave_on_fresh_line()
{
    mirror_leave(cursor_column, cursor_row);
}

void video_reset()
{
    video_memory = blank_screen();
    cursor_column = 0;
    cursor_row = 0;
    // Comes last, so that the mirror gets the blank cells together with the cursor already back at
    // 0, 0.
    show_screen();
}
