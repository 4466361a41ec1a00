// The emulated BIOS keyboard buffer, filled from the terminal's bytes, and the
// decoder that turns xterm, tmux and Linux console key sequences into PC key
// words (scan code << 8 | character).
#include "console/keyboard.h"

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>

#include "console/code_page.h"
#include "console/video.h"
#include "platform/terminal.h"

namespace
{

constexpr std::uint16_t enter_word = 0x1C0D;
constexpr std::uint16_t escape_word = 0x011B;
constexpr std::uint16_t backspace_word = 0x0E08;
constexpr std::uint16_t tab_word = 0x0F09;
constexpr int lone_escape_wait_ms = 50;

constexpr std::uint8_t f1 = 0x3B, f6 = 0x40, f11 = 0x85, f12 = 0x86;
constexpr std::uint8_t home = 0x47, up = 0x48, page_up = 0x49, left = 0x4B, right = 0x4D;
constexpr std::uint8_t end = 0x4F, down = 0x50, page_down = 0x51, insert = 0x52, del = 0x53;
constexpr std::uint8_t back_tab = 0x0F;

std::deque<TypedKey> key_buffer; // word 0: a character that code page 437 lacks
std::string pending_bytes;       // the start of a key sequence not yet complete

KeyScan incomplete()
{
    return {0, 0};
}

KeyScan extended_key(std::uint8_t scan, int used)
{
    return {std::uint16_t(scan << 8), used};
}

// The scan code of the US keyboard key that gives this character.
std::uint8_t plausible_scan_code(char character)
{
    struct KeyRow {
        std::string_view plain;
        std::string_view shifted;
        std::uint8_t first_scan;
    };
    static constexpr KeyRow rows[] = {
        {"1234567890-=", "!@#$%^&*()_+", 0x02},
        {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
        {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
    };
    if (character == ' ')
        return 0x39;
    for (const KeyRow& row : rows) {
        std::size_t at = row.plain.find(character);
        if (at == std::string_view::npos)
            at = row.shifted.find(character);
        if (at != std::string_view::npos)
            return std::uint8_t(row.first_scan + at);
    }
    return 0;
}

KeyScan plain_byte(std::uint8_t byte)
{
    switch (byte) {
    case '\r':
    case '\n': // Enter typed ahead, before raw mode, was turned into LF
        return {enter_word, 1};
    case '\b':
    case 0x7F:
        return {backspace_word, 1};
    case '\t':
        return {tab_word, 1};
    case 0:
        return {0x0300, 1}; // Ctrl+2
    }
    char key = byte < 32 ? char(byte + 96) : char(byte); // Ctrl+A is on the A key
    if (byte >= 28 && byte < 32)
        key = char(byte + 64);
    char32_t character = byte >= 32 && byte != 127 ? byte : 0;
    return {std::uint16_t(plausible_scan_code(key) << 8 | byte), 1, character};
}

// The number before the first ";" of a CSI sequence's parameters; a longer
// one than any key has stays at no_key_number.
int first_parameter(std::string_view parameters)
{
    constexpr int no_key_number = 1000;
    int number = 0;
    for (char c : parameters) {
        if (c < '0' || c > '9')
            break;
        number = std::min(number * 10 + (c - '0'), no_key_number);
    }
    return number;
}

std::uint8_t tilde_key(int number)
{
    switch (number) {
    case 1:
    case 7:
        return home;
    case 2:
        return insert;
    case 3:
        return del;
    case 4:
    case 8:
        return end;
    case 5:
        return page_up;
    case 6:
        return page_down;
    case 23:
        return f11;
    case 24:
        return f12;
    }
    if (number >= 11 && number <= 15)
        return std::uint8_t(f1 + number - 11);
    if (number >= 17 && number <= 21)
        return std::uint8_t(f6 + number - 17);
    return 0;
}

// The key of a final letter shared by CSI and SS3 sequences (0 when none).
std::uint8_t letter_key(char final)
{
    switch (final) {
    case 'A':
        return up;
    case 'B':
        return down;
    case 'C':
        return right;
    case 'D':
        return left;
    case 'H':
        return home;
    case 'F':
        return end;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return std::uint8_t(f1 + final - 'P');
    }
    return 0;
}

// ESC [ [ A to ESC [ [ E: F1 to F5 of the Linux console.
KeyScan linux_console_key(std::string_view bytes)
{
    if (bytes.size() < 4)
        return incomplete();
    char final = bytes[3];
    if (final >= 'A' && final <= 'E')
        return extended_key(std::uint8_t(f1 + final - 'A'), 4);
    return {0, 4};
}

// ESC [ parameters intermediates final; a key nobody knows is passed over.
KeyScan csi_key(std::string_view bytes)
{
    if (bytes.size() > 2 && bytes[2] == '[')
        return linux_console_key(bytes);
    std::size_t i = 2;
    while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F)
        ++i;
    std::string_view parameters = bytes.substr(2, i - 2);
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F)
        ++i;
    if (i == bytes.size())
        return incomplete();
    char final = bytes[i];
    if (final < 0x40 || final > 0x7E)
        return {0, int(i)}; // broken off; the odd byte is a key of its own
    int used = int(i + 1);
    std::uint8_t scan = final == '~' ? tilde_key(first_parameter(parameters)) : letter_key(final);
    if (final == 'Z')
        scan = back_tab;
    return scan != 0 ? extended_key(scan, used) : KeyScan{0, used};
}

KeyScan ss3_key(std::string_view bytes)
{
    if (bytes.size() < 3)
        return incomplete();
    if (bytes[2] == 'M')
        return {enter_word, 3}; // keypad Enter
    std::uint8_t scan = letter_key(bytes[2]);
    return scan != 0 ? extended_key(scan, 3) : KeyScan{0, 3};
}

KeyScan escape_sequence(std::string_view bytes)
{
    if (bytes.size() == 1)
        return incomplete();
    char second = bytes[1];
    if (second == '[')
        return csi_key(bytes);
    if (second == 'O')
        return ss3_key(bytes);
    if ((second >= 'a' && second <= 'z') || (second >= 'A' && second <= 'Z'))
        return extended_key(plausible_scan_code(second), 2); // Alt+letter
    return {escape_word, 1};
}

// A UTF-8 character from the terminal: its code page 437 code (none when the
// code page lacks it) and the character itself, or passed over.
KeyScan utf8_character(std::string_view bytes)
{
    Utf8Character c = first_utf8_character(bytes);
    if (c.length == 0)
        return incomplete();
    if (c.code == 0)
        return {0, c.length};
    int code = cp437_code_above_ascii(c.code);
    return {std::uint16_t(code >= 0 ? code : 0), c.length, c.code};
}

KeyScan first_key(std::string_view bytes)
{
    auto first = std::uint8_t(bytes[0]);
    if (first == 0x1B)
        return escape_sequence(bytes);
    if (first >= 0x80)
        return utf8_character(bytes);
    return plain_byte(first);
}

// Moves every complete key of the pending bytes into the buffer. With
// nothing_follows, an unfinished sequence is taken as it stands.
void decode_pending_bytes(bool nothing_follows)
{
    while (!pending_bytes.empty()) {
        KeyScan key = scan_terminal_bytes(pending_bytes, nothing_follows);
        if (key.used == 0)
            return;
        if (key.word != 0 || key.character != 0)
            key_buffer.push_back({key.word, key.character});
        pending_bytes.erase(0, std::size_t(key.used));
    }
}

void take_terminal_input()
{
    pending_bytes += terminal_read_input();
    decode_pending_bytes(false);
}

} // namespace

KeyScan scan_terminal_bytes(std::string_view bytes, bool complete_escape)
{
    if (bytes.empty())
        return incomplete();
    KeyScan key = first_key(bytes);
    if (key.used == 0 && complete_escape)
        return std::uint8_t(bytes[0]) == 0x1B ? KeyScan{escape_word, 1} : KeyScan{0, 1};
    return key;
}

int typed_key_waiting()
{
    if (!key_buffer.empty())
        return 1;
    if (!terminal_present())
        return 1;
    take_terminal_input();
    return key_buffer.empty() ? 0 : 1;
}

TypedKey read_typed_key()
{
    while (!typed_key_waiting())
        dos_idle();
    if (key_buffer.empty())
        return {enter_word, 0}; // no terminal: every question takes its default
    TypedKey key = key_buffer.front();
    key_buffer.pop_front();
    return key;
}

// The BIOS knows only code page 437: a character without a code there is no key.
int bios_key_waiting()
{
    for (;;) {
        while (!key_buffer.empty() && key_buffer.front().word == 0)
            key_buffer.pop_front();
        if (!key_buffer.empty() || !terminal_present())
            return 1;
        take_terminal_input();
        if (key_buffer.empty())
            return 0;
    }
}

std::uint16_t bios_read_key_word()
{
    while (!bios_key_waiting())
        dos_idle();
    if (key_buffer.empty())
        return enter_word; // no terminal: every question takes its default
    std::uint16_t word = key_buffer.front().word;
    key_buffer.pop_front();
    return word;
}

// An Esc, or the start of a sequence, that nothing follows within a short
// time is taken as it stands: the Escape key. Every wait for a key comes
// here, so here the screen is drawn again once the terminal asks for it.
void dos_idle()
{
    if (!terminal_present())
        return;
    if (terminal_take_redraw())
        video_show_again();
    if (pending_bytes.empty()) {
        terminal_wait_for_input(-1);
        return;
    }
    if (!terminal_wait_for_input(lone_escape_wait_ms))
        decode_pending_bytes(true);
}

void bios_store_key_word(std::uint16_t word)
{
    auto character = std::uint8_t(word & 0xFF);
    bool typed = character >= 32 && character != 127;
    key_buffer.push_back({word, typed ? cp437_glyph(character) : 0});
}

void keyboard_take_bytes(std::string_view bytes)
{
    pending_bytes += bytes;
    decode_pending_bytes(true);
}

void keyboard_reset()
{
    key_buffer.clear();
    pending_bytes.clear();
}
