// The terminal's copy of the emulated screen: ANSI cursor positioning and
// colours, each cell's code page 437 glyph in UTF-8.
#include "console/screen_mirror.h"

#include <cstdio>
#include <string>

#include "console/code_page.h"
#include "console/screen_layout.h"
#include "platform/terminal.h"

namespace
{

constexpr int screen_cells = screen_columns * screen_rows;
bool screen_shown = false; // the screen is what the terminal shows: a redraw has something to show

// PC colour numbers (blue is 1, red 4) to ANSI colour numbers (red is 1, blue 4).
constexpr char ansi_colour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

void append_position(std::string& out, int column, int row)
{
    char text[32];
    std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
    out += text;
}

void append_attribute(std::string& out, std::uint8_t attribute)
{
    if (attribute == normal_attribute) {
        out += "\x1b[0m";
        return;
    }
    out += "\x1b[0";
    if (attribute & 0x08)
        out += ";1";
    if (attribute & 0x80)
        out += ";5";
    out += ";3";
    out += ansi_colour[attribute & 7];
    out += ";4";
    out += ansi_colour[(attribute >> 4) & 7];
    out += 'm';
    terminal_colours_changed();
}

void append_cursor(std::string& out, int column, int row)
{
    if (column >= 0 && column < screen_columns && row >= 0 && row < screen_rows)
        append_position(out, column, row);
}

// Cells from first to first + count - 1, each row's run after one cursor
// positioning; the attribute is switched only where it changes.
void append_cells(std::string& out, const std::uint8_t* video_memory, int first, int count)
{
    int last = first + count;
    int shown_attribute = -1;
    for (int cell = first; cell < last; ++cell) {
        if (cell == first || cell % screen_columns == 0)
            append_position(out, cell % screen_columns, cell / screen_columns);
        std::uint8_t character = video_memory[cell * 2];
        std::uint8_t attribute = video_memory[cell * 2 + 1];
        if (attribute != shown_attribute)
            append_attribute(out, attribute);
        shown_attribute = attribute;
        append_cp437_utf8(out, character);
    }
    if (shown_attribute != normal_attribute && shown_attribute != -1)
        append_attribute(out, normal_attribute);
}

} // namespace

void mirror_show_cells(const std::uint8_t* video_memory, int first_cell, int count, int column,
                       int row)
{
    if (!terminal_present())
        return;
    screen_shown = true;
    std::string out;
    append_cells(out, video_memory, first_cell, count);
    append_cursor(out, column, row);
    terminal_write(out);
}

void mirror_show_cursor(int column, int row)
{
    if (!terminal_present())
        return;
    std::string out;
    append_cursor(out, column, row);
    terminal_write(out);
}

void mirror_show_again(const std::uint8_t* video_memory, int column, int row)
{
    if (!screen_shown || !terminal_present())
        return;
    std::string out = "\x1b[0m\x1b[2J";
    append_cells(out, video_memory, 0, screen_cells);
    append_cursor(out, column, row);
    terminal_write(out);
}

void mirror_leave(int column, int row)
{
    screen_shown = false;
    if (!terminal_present())
        return;
    std::string out;
    if (column == 0)
        append_cursor(out, 0, row);
    else if (row < screen_rows - 1)
        append_position(out, 0, row + 1);
    else
        out = "\x1b[" + std::to_string(screen_rows) + ";1H\r\n";
    terminal_write(out);
}
