// The terminal key decoder and the BIOS keyboard buffer.
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/terminal.h"

namespace
{

// Checks how bytes from a terminal become PC key words, and how such words wait in the BIOS
// keyboard buffer. The scanner looks at the start of a byte string and tells the first key, the
// character typed and how many bytes it used; 0 used means that more bytes are needed to decide.
// Its second argument says that nothing more will come, which settles an unfinished escape
// sequence. The buffer tests share one keyboard state, so their fixture empties it first.
struct KeyCase {
    const char* name;
    std::string bytes;
    // The scan code is in the high byte and the character in the low one: 0x1E61 is scan code 0x1E
    // with 'a', 0x61. Arrows and function keys have a low byte of 0, and a whole word of 0 is no
    // key.
    std::uint16_t word;
    int used;
};

// Bytes that give no key are still used up, or the scanner would meet them again: the overlong
// parameter takes 1 + 1 + 1 + 40 + 1 = 44 bytes and gives 0. Of \xc3\xc3 just one byte is used, as
// the second may begin a character.
const KeyCase key_cases[] = {
    {"small a", "a", 0x1E61, 1},
    {"capital A", "A", 0x1E41, 1},
    {"digit", "7", 0x0837, 1},
    {"space", " ", 0x3920, 1},
    {"only the first key", "ab", 0x1E61, 1},
    {"CR", "\r", 0x1C0D, 1},
    {"LF (Enter typed ahead of raw mode)", "\n", 0x1C0D, 1},
    {"DEL is Backspace", "\x7f", 0x0E08, 1},
    {"BS", "\b", 0x0E08, 1},
    {"Tab", "\t", 0x0F09, 1},
    {"Ctrl+A", "\x01", 0x1E01, 1},
    {"Esc then a key", "\x1b\x1b", 0x011B, 1},
    {"Alt+x", "\x1bx", 0x2D00, 2},
    {"CSI Up", "\x1b[A", 0x4800, 3},
    {"CSI Down", "\x1b[B", 0x5000, 3},
    {"CSI Right", "\x1b[C", 0x4D00, 3},
    {"CSI Left", "\x1b[D", 0x4B00, 3},
    {"CSI Home", "\x1b[H", 0x4700, 3},
    {"CSI End", "\x1b[F", 0x4F00, 3},
    {"Ctrl+Up", "\x1b[1;5A", 0x4800, 6},
    {"SS3 Up", "\x1bOA", 0x4800, 3},
    {"SS3 F1", "\x1bOP", 0x3B00, 3},
    {"SS3 F4", "\x1bOS", 0x3E00, 3},
    {"SS3 Home", "\x1bOH", 0x4700, 3},
    {"SS3 End", "\x1bOF", 0x4F00, 3},
    {"Home ~", "\x1b[1~", 0x4700, 4},
    {"Ins", "\x1b[2~", 0x5200, 4},
    {"Del", "\x1b[3~", 0x5300, 4},
    {"End ~", "\x1b[4~", 0x4F00, 4},
    {"PgUp", "\x1b[5~", 0x4900, 4},
    {"PgDn", "\x1b[6~", 0x5100, 4},
    {"F1 ~", "\x1b[11~", 0x3B00, 5},
    {"F5", "\x1b[15~", 0x3F00, 5},
    {"F6", "\x1b[17~", 0x4000, 5},
    {"F10", "\x1b[21~", 0x4400, 5},
    {"F11", "\x1b[23~", 0x8500, 5},
    {"F12", "\x1b[24~", 0x8600, 5},
    {"Shift+F5", "\x1b[15;2~", 0x3F00, 7},
    {"linux F1", "\x1b[[A", 0x3B00, 4},
    {"linux F5", "\x1b[[E", 0x3F00, 4},
    {"unknown CSI is passed over", "\x1b[99~x", 0, 5},
    {"parameter longer than any key's", "\x1b[2" + std::string(40, '4') + "~", 0, 44},
    {"F12 after leading zeros", "\x1b[00000000000024~", 0x8600, 17},
    {"UTF-8 e acute", "\xc3\xa9", 0x0082, 2},
    {"UTF-8 outside code page 437", "\xe2\x82\xac", 0, 3},
    {"UTF-8 lead byte where a continuation belongs", "\xc3\xc3", 0, 1},
};

TEST(ScanTerminalBytes, KeySequences)
{
    for (const KeyCase& c : key_cases) {
        SCOPED_TRACE(c.name);
        KeyScan key = scan_terminal_bytes(c.bytes, false);
        EXPECT_EQ(c.word, key.word);
        EXPECT_EQ(c.used, key.used);
    }
}

TEST(ScanTerminalBytes, IncompleteSequencesWaitForMore)
{
    for (std::string bytes :
         {"", "\x1b", "\x1b[", "\x1b[1", "\x1b[1;5", "\x1bO", "\x1b[[", "\x1b[15", "\xc3"}) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(0, scan_terminal_bytes(bytes, false).used);
    }
}

TEST(ScanTerminalBytes, EscapeNothingFollowsIsTheEscapeKey)
{
    // One byte is used, so what follows the Esc, such as the "[", is left for the next scan.
    for (std::string bytes : {"\x1b", "\x1b[", "\x1b[1;"}) {
        KeyScan key = scan_terminal_bytes(bytes, true);
        EXPECT_EQ(0x011B, key.word);
        EXPECT_EQ(1, key.used);
    }
}

TEST(ScanTerminalBytes, TheCharacterTyped)
{
    // The last two are not valid UTF-8: ED A0 80 would be the surrogate U+D800, and E0 83 A9 is
    // U+00E9 in three bytes where two suffice.
    const std::pair<std::string, char32_t> cases[] = {
        {"a", U'a'},
        {" ", U' '},
        {"\xc3\xa9", U'\u00E9'},
        {"\xe2\x82\xac", U'\u20AC'},
        {"\xf0\x9f\x98\x80", U'\U0001F600'},
        {"\r", 0},
        {"\x7f", 0},
        {"\x01", 0},
        {"\x1b[A", 0},
        {"\x1bx", 0},
        {"\xed\xa0\x80", 0},
        {"\xe0\x83\xa9", 0},
    };
    for (const auto& [bytes, character] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(character, scan_terminal_bytes(bytes, false).character);
    }
}

class KeyboardBuffer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        terminal_use_none();
        keyboard_reset();
    }
};

TEST_F(KeyboardBuffer, StoredWordsComeBackInOrder)
{
    bios_store_key_word(0x1E61);
    bios_store_key_word(0x4800);
    EXPECT_EQ(1, bios_key_waiting());
    EXPECT_EQ(0x1E61, bios_read_key_word());
    EXPECT_EQ(0x4800, bios_read_key_word());
}

// With no terminal and an empty buffer a read gives Enter instead of waiting for a key that cannot
// come.
TEST_F(KeyboardBuffer, WithoutTerminalEveryKeyIsEnter)
{
    EXPECT_EQ(1, bios_key_waiting());
    EXPECT_EQ(0x1C0D, bios_read_key_word());
    dos_idle(); // returns at once
    EXPECT_EQ(0x1C0D, bios_read_key_word());
}

// The BIOS knows code page 437 only; the line entry gets every character.
TEST_F(KeyboardBuffer, CharactersWithoutACodeReachOnlyTheTypedKeys)
{
    keyboard_take_bytes("\xe2\x82\xac"
                        "a");
    TypedKey euro = read_typed_key();
    EXPECT_EQ(0, euro.word);
    EXPECT_EQ(U'\u20AC', euro.character);
    EXPECT_EQ(0x1E61, bios_read_key_word());

    // The BIOS read passes over the euro sign, whose word is 0, and gives the a behind it.
    keyboard_take_bytes("\xe2\x82\xac"
                        "a");
    EXPECT_EQ(0x1E61, bios_read_key_word());
}

} // namespace
