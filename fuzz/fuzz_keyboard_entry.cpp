// The terminal key decoder and the line entry of the setup screen on
// arbitrary bytes from the terminal.
//
// Input: the entry's capacity in bytes (first byte), then the bytes the
// terminal sends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/code_page.h"
#include "console/console_input.h"
#include "console/keyboard.h"
#include "console/video.h"
#include "fuzz_support.h"
#include "platform/terminal.h"

namespace
{

// With row 5 this puts the entry's start at cell 5 * 80 + 9 = 409, so there are cells before it as
// well as behind it where check_entry can notice stray output.
constexpr int entry_column = 9;
constexpr int entry_row = 5;

// The rules for one decoded key. A used count of 0 means that the sequence is unfinished and more
// bytes are needed; with complete_escape set nothing more will come, so the decoder must then take
// at least one byte.
void check_key(std::string_view bytes, const KeyScan& key, bool complete_escape)
{
    if (key.used < 0 || std::size_t(key.used) > bytes.size())
        property_failed("a key used more bytes than there were");
    if (complete_escape && key.used == 0 && !bytes.empty())
        property_failed("with nothing following, a key used no bytes");
    if (key.used == 0 && (key.word != 0 || key.character != 0))
        property_failed("an unfinished sequence gave a key");
    // The low byte of the word is the character code, and 0 there means that the key has none. A
    // character without a code is accepted only when the whole word is 0.
    auto code = std::uint8_t(key.word & 0xFF);
    if (key.character != 0 && code != 0 && cp437_glyph(code) != key.character)
        property_failed("a character's code is not its code page 437 code");
    if (key.character != 0 && code == 0 && key.word != 0)
        property_failed("a key without a character code gave a character");
    // Refuses the surrogates D800 to DFFF and everything above 10FFFF; D7FF and E000 both pass.
    if (key.character >= 0xD800 && (key.character <= 0xDFFF || key.character > 0x10FFFF))
        property_failed("a character that is no Unicode character");
}

// Decodes the same bytes twice, first as if more could follow, then as if nothing does.
void check_decoder(std::string_view bytes)
{
    for (bool complete_escape : {false, true}) {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            KeyScan key = scan_terminal_bytes(rest, complete_escape);
            // Has to come before remove_prefix, which is undefined for a count larger than the
            // text.
            check_key(rest, key, complete_escape);
            // An unfinished sequence leaves the rest as it is, so going on would repeat the same
            // call forever.
            if (key.used == 0)
                break;
            rest.remove_prefix(std::size_t(key.used));
        }
    }
}

// An empty text counts as UTF-8. The length test also guarantees that each round shortens the
// text.
bool is_utf8(std::string_view text)
{
    while (!text.empty()) {
        Utf8Character c = first_utf8_character(text);
        if (c.code == 0 || c.length == 0)
            return false;
        text.remove_prefix(std::size_t(c.length));
    }
    return true;
}

// A row takes 160 bytes, two for each of its 80 columns, with the character in the first: column 9
// of row 5 is at 5 * 160 + 18 = 818.
std::uint8_t cell(int column, int row)
{
    return video_load(std::uint16_t(row * 160 + column * 2));
}

// The entry holds at most its capacity, in UTF-8; the screen shows its
// characters from the entry's start on, and nothing anywhere else.
void check_entry(std::string_view bytes, std::size_t capacity)
{
    // Screen and keyboard state belong to the whole process and would carry over from the previous
    // input. The keys must also be queued and the cursor placed before the line is read.
    video_reset();
    keyboard_reset();
    console_keys_from_keyboard();
    keyboard_take_bytes(bytes);
    bios_set_cursor(entry_column, entry_row);
    std::string line = "unchanged";
    // Arbitrary bytes need not contain an Enter, yet the result must be 1, so running out of keys
    // has to end the line too.
    if (dos_read_line(line, capacity) != 1)
        property_failed("the entry from keys did not end with a line");
    if (line.size() > capacity)
        property_failed("the entry went past its field");
    if (!is_utf8(line))
        property_failed("the entry is not UTF-8");
    // The capacity counts UTF-8 bytes but the screen counts characters: an e with an acute accent
    // takes two bytes of the line and one cell.
    std::string shown = cp437_text_of_utf8(line);
    int first = entry_row * 80 + entry_column;
    // One past the last cell shown. Three characters fill cells 409 to 411, and the cursor must
    // then stand at 412, column 12 of row 5.
    int last = first + int(shown.size());
    for (int at = 0; at < 80 * 25; ++at) {
        std::uint8_t expected = at >= first && at < last
                                    ? std::uint8_t(shown[std::size_t(at - first)])
                                    : std::uint8_t(' ');
        if (cell(at % 80, at / 80) != expected)
            property_failed("the screen does not show the entry, or shows more");
    }
    int column = 0, row = 0;
    bios_get_cursor(column, row);
    if (row * 80 + column != last)
        property_failed("the cursor is not behind the entry");

    // The keys after the entry as the BIOS gives them: each a code of 1 to 255.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // One call for each input byte, although the entry may have used them up, so this also
        // reads with no keys left.
        int code = dos_read_char_no_echo();
        if (code < 0 || code > 255)
            property_failed("a key code outside 0 to 255");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    terminal_use_none();
    if (size == 0)
        return 0;
    // A single byte keeps the capacity within 255, so an entry from cell 409 ends far before the
    // screen's 2000 cells do.
    std::size_t capacity = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_decoder(bytes);
    check_entry(bytes, capacity);
    return 0;
}
