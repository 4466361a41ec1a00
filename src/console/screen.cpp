// Text screen and keyboard primitives of the interactive parts, and the
// pause prompt, over the emulated PC BIOS, DOS console and video memory.
#include "console/screen.h"

#include <cstdio>
#include <vector>

#include "console/code_page.h"
#include "console/console_input.h"
#include "console/keyboard.h"
#include "console/video.h"
#include "platform/terminal.h"

std::uint16_t video_segment = 0xB800;

namespace
{

constexpr int end_of_input = -1;
constexpr int screen_cells = screen_columns * screen_rows;

} // namespace

void put_text(int column, int row, std::uint8_t attribute, std::string_view text)
{
    std::vector<std::uint8_t> cells;
    cells.reserve(text.size() * 2);
    for (char character : text) {
        cells.push_back(std::uint8_t(character));
        cells.push_back(attribute);
    }
    video_store_run(video_segment, std::uint16_t(row * 160 + column * 2), cells.data(),
                    cells.size());
}

void put_utf8_text(int column, int row, std::uint8_t attribute, std::string_view text)
{
    put_text(column, row, attribute, cp437_text_of_utf8(text));
}

void set_cursor(int column, int row)
{
    bios_set_cursor(column, row);
}

void clear_screen()
{
    set_cursor(0, 0);
    bios_write_char_attribute(' ', normal_attribute, screen_cells);
}

int get_video_mode()
{
    return bios_video_mode();
}

void leave_screen_on_fresh_line()
{
    video_leave_on_fresh_line();
}

void put_char(char character)
{
    bios_teletype(std::uint8_t(character));
}

int read_key()
{
    while (!bios_key_waiting())
        dos_idle();
    std::uint16_t word = bios_read_key_word();
    int character = word & 0xFF;
    return character != 0 ? character : (word >> 8) | 128;
}

int read_line(std::string& line, std::size_t capacity)
{
    return dos_read_line(line, capacity);
}

int terminal_smaller_than_screen(int& columns, int& rows)
{
    if (!terminal_size(columns, rows))
        return 0;
    return columns < screen_columns || rows < screen_rows ? 1 : 0;
}

// Redirected input that holds no Enter ends the pause at its end, so a
// batch run never hangs here.
void wait_for_enter()
{
    std::fputs("\n\tPress RETURN or ENTER when ready. . . ", stderr);
    for (;;) {
        int character = dos_read_char_no_echo();
        if (character == enter_key || character == end_of_input)
            break;
    }
    std::fputs("\n", stderr);
}
