// Console input from standard input: DOS character input without echo and
// line input with echo at the BIOS cursor. From the terminal the keys come
// through the BIOS keyboard buffer, as under DOS; from a file or pipe the
// bytes come through one buffer shared by both services.
#include "console/console_input.h"

#include <cstdint>

#include "console/code_page.h"
#include "console/keyboard.h"
#include "console/screen_layout.h"
#include "console/video.h"
#include "platform/standard_input.h"
#include "platform/terminal.h"

namespace
{

constexpr int end_of_input = -1;

struct ByteInput {
    std::string bytes; // read ahead, not yet taken
    std::size_t next = 0;
    bool ended = false;           // nothing more will come
    bool fed = false;             // tests gave the bytes
    bool keys_fed = false;        // tests gave keys: the keyboard buffer is the terminal
    bool carriage_return = false; // a CR was just taken: one LF after it is dropped
};

ByteInput input;
int pending_scan_code = -1; // the second byte of an extended key, not yet taken

bool keys_from_terminal()
{
    return input.keys_fed || (!input.fed && standard_input_is_terminal() && terminal_present());
}

bool fill_input()
{
    if (input.ended || input.fed) {
        input.ended = true;
        return false;
    }
    char buffer[4096];
    std::size_t n = read_standard_input(buffer, sizeof buffer);
    if (n == 0) {
        input.ended = true;
        return false;
    }
    input.bytes.erase(0, input.next);
    input.next = 0;
    input.bytes.append(buffer, n);
    return true;
}

// The next byte of a file or pipe, -1 at its end.
int next_byte()
{
    if (input.next == input.bytes.size() && !fill_input())
        return end_of_input;
    return std::uint8_t(input.bytes[input.next++]);
}

// The next character with a line end (CR, LF, or CR LF) as 13.
int next_character()
{
    for (;;) {
        int byte = next_byte();
        bool after_carriage_return = input.carriage_return;
        input.carriage_return = byte == '\r';
        if (byte == '\n' && after_carriage_return)
            continue;
        return byte == '\r' || byte == '\n' ? enter_key : byte;
    }
}

// A key from the terminal as DOS gives it: the character, or 0 and then the
// scan code of a key without one. -1 once the terminal is gone.
int next_key_character()
{
    if (pending_scan_code >= 0) {
        int scan = pending_scan_code;
        pending_scan_code = -1;
        return scan;
    }
    if (!terminal_present() && !input.keys_fed)
        return end_of_input;
    std::uint16_t word = bios_read_key_word();
    int character = word & 0xFF;
    if (character == 0)
        pending_scan_code = word >> 8;
    return character;
}

void echo(std::uint8_t character)
{
    bios_teletype(character);
}

// Blanks the cell before the cursor and moves the cursor onto it.
void erase_echo()
{
    int column = 0, row = 0;
    bios_get_cursor(column, row);
    if (column > 0) {
        --column;
    } else if (row > 0) {
        column = screen_columns - 1;
        --row;
    }
    bios_set_cursor(column, row);
    bios_write_char_attribute(' ', normal_attribute, 1);
}

// Removes the last UTF-8 character, its continuation bytes with it.
void drop_last_character(std::string& text)
{
    while (!text.empty() && (std::uint8_t(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty())
        text.pop_back();
}

// The typed text is kept as the host's file names hold it (UTF-8); each
// character takes one cell, shown in code page 437 where it can be.
int read_line_from_terminal(std::string& line, std::size_t capacity)
{
    std::string typed;
    for (;;) {
        if (!terminal_present() && !input.keys_fed && typed.empty())
            return 0;
        TypedKey key = read_typed_key();
        if ((key.word & 0xFF) == enter_key)
            break;
        if ((key.word & 0xFF) == '\b') {
            if (!typed.empty()) {
                drop_last_character(typed);
                erase_echo();
            }
            continue;
        }
        std::string bytes;
        append_utf8(bytes, key.character);
        if (key.character == 0 || typed.size() + bytes.size() > capacity)
            continue; // no character, or no room for it in the field
        typed += bytes;
        auto shown = std::uint8_t(key.word & 0xFF);
        echo(shown != 0 ? shown : std::uint8_t('?'));
    }
    line = typed;
    return 1;
}

// The whole line is read; what fits in capacity is kept, and never part of
// a UTF-8 character. A byte that is no part of one is a character of its own.
int read_line_from_bytes(std::string& line, std::size_t capacity)
{
    std::string bytes;
    for (;;) {
        int character = next_character();
        if (character == end_of_input && bytes.empty())
            return 0;
        if (character == end_of_input || character == enter_key)
            break;
        bytes += char(character);
    }
    std::string kept;
    for (std::string_view rest = bytes; !rest.empty();) {
        Utf8Character c = first_utf8_character(rest);
        std::size_t length = c.code != 0 ? std::size_t(c.length) : 1;
        if (kept.size() + length > capacity)
            break;
        std::string_view unit = rest.substr(0, length);
        kept += unit;
        std::string shown = cp437_text_of_utf8(unit);
        for (char glyph : shown)
            echo(std::uint8_t(glyph));
        rest.remove_prefix(length);
    }
    line = kept;
    return 1;
}

} // namespace

int dos_read_char_no_echo()
{
    if (keys_from_terminal())
        return next_key_character();
    return next_character();
}

int dos_read_line(std::string& line, std::size_t capacity)
{
    if (keys_from_terminal())
        return read_line_from_terminal(line, capacity);
    return read_line_from_bytes(line, capacity);
}

void console_input_from(std::string_view bytes)
{
    input = ByteInput{};
    input.bytes = std::string(bytes);
    input.fed = true;
    pending_scan_code = -1;
}

void console_keys_from_keyboard()
{
    input = ByteInput{};
    input.keys_fed = true;
    pending_scan_code = -1;
}
