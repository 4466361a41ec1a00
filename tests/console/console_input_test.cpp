// Console input from a file or pipe: the pause's characters and line entries.
#include "console/console_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keyboard.h"
#include "console/video.h"
#include "platform/terminal.h"

namespace
{

// Feeds byte strings to the console input and checks what comes out as single characters and as
// whole lines, and how an entered line shows on the emulated screen. The input source, cursor,
// cells and keyboard buffer live outside the tests, so a source is set first and each read goes on
// where the last one stopped. The typed cases switch the source to the keyboard and push terminal
// bytes into it instead.
std::vector<int> characters_of(std::string_view bytes)
{
    console_input_from(bytes);
    std::vector<int> characters;
    for (int c = dos_read_char_no_echo(); c != -1; c = dos_read_char_no_echo())
        characters.push_back(c);
    return characters;
}

class ConsoleInput : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        terminal_use_none();
        video_reset();
    }
};

TEST_F(ConsoleInput, LineEndsAreOneEnterEach)
{
    EXPECT_EQ((std::vector<int>{'a', 13, 'b', 13, 'c'}), characters_of("a\r\nb\nc"));
    // In "\r\r\n\n" the first CR is one Enter, the second CR joins the LF after it, and the last
    // LF stands alone: three in all.
    EXPECT_EQ((std::vector<int>{13, 13, 13}), characters_of("\r\r\n\n"));
    EXPECT_EQ((std::vector<int>{27, ' ', 13}), characters_of("\x1b \r"));
    EXPECT_EQ((std::vector<int>{}), characters_of(""));
}

TEST_F(ConsoleInput, EndOfInputStaysTheEnd)
{
    console_input_from("x");
    EXPECT_EQ('x', dos_read_char_no_echo());
    EXPECT_EQ(-1, dos_read_char_no_echo());
    EXPECT_EQ(-1, dos_read_char_no_echo());
}

TEST_F(ConsoleInput, LinesWithoutTheirLineEnds)
{
    console_input_from("C:\\MSG\r\nFILES\nlast");
    std::string line;
    EXPECT_EQ(1, dos_read_line(line));
    EXPECT_EQ("C:\\MSG", line);
    EXPECT_EQ(1, dos_read_line(line));
    EXPECT_EQ("FILES", line);
    EXPECT_EQ(1, dos_read_line(line));
    EXPECT_EQ("last", line);
    EXPECT_EQ(0, dos_read_line(line));
    // A read at the end returns 0 and leaves the string as it was, so the return value, not the
    // text, tells the end.
    EXPECT_EQ("last", line);
}

TEST_F(ConsoleInput, EmptyLineIsNotTheEnd)
{
    console_input_from("\n");
    std::string line = "kept";
    EXPECT_EQ(1, dos_read_line(line));
    EXPECT_EQ("", line);
}

TEST_F(ConsoleInput, CarriageReturnTakenByThePauseDropsTheLineFeedOfTheNextLine)
{
    // The CR LF pair is split between two readers: the pause takes the CR, and the line read must
    // then drop the LF, or it would return an empty line.
    console_input_from("\r\nNEXT\r\n");
    EXPECT_EQ(13, dos_read_char_no_echo());
    std::string line;
    EXPECT_EQ(1, dos_read_line(line));
    EXPECT_EQ("NEXT", line);
    EXPECT_EQ(-1, dos_read_char_no_echo());
}

TEST_F(ConsoleInput, LineEchoesAtTheCursor)
{
    bios_set_cursor(9, 5);
    console_input_from("ab\n");
    std::string line;
    dos_read_line(line);
    EXPECT_EQ('a', video_load(5 * 160 + 9 * 2));
    EXPECT_EQ('b', video_load(5 * 160 + 10 * 2));
    int column = 0, row = 0;
    bios_get_cursor(column, row);
    EXPECT_EQ(11, column);
    EXPECT_EQ(5, row);
}

} // namespace

// Keys typed on the terminal: the text in UTF-8, as host file names hold it,
// each character in one cell, and nothing taken past the field's capacity.
class TypedLine : public ConsoleInput
{
  protected:
    void SetUp() override
    {
        ConsoleInput::SetUp();
        keyboard_reset();
        console_keys_from_keyboard();
        bios_set_cursor(9, 5);
    }
    // Puts the source back to bytes, so that a later test does not read from the keyboard.
    void TearDown() override
    {
        keyboard_reset();
        console_input_from("");
    }
};

std::string cells_from(int column, int row, int count)
{
    std::string cells;
    for (int i = 0; i < count; ++i)
        cells += char(video_load(std::uint16_t(row * 160 + (column + i) * 2)));
    return cells;
}

TEST_F(TypedLine, TextIsKeptInUtf8AndShownInTheCodePage)
{
    struct Case {
        const char* name;
        std::string typed;
        std::size_t capacity;
        std::string line;
        std::string shown; // cells 9 to 16 of row 5
    };
    // Capacity counts UTF-8 bytes: with 5, "abcd" leaves one, so the two-byte e acute is refused
    // while the e after it still fits. A backspace takes both bytes of the e acute and its one
    // cell.
    const Case cases[] = {
        {"ASCII", "C:\\MAIL\r", 20, "C:\\MAIL", "C:\\MAIL "},
        {"e acute", "Caf\xc3\xa9\r", 20, "Caf\xc3\xa9", "Caf\x82    "},
        {"euro sign",
         "\xe2\x82\xac"
         "5\r",
         20,
         "\xe2\x82\xac"
         "5",
         "?5      "},
        {"CJK", "\xe6\x97\xa5\r", 20, "\xe6\x97\xa5", "?       "},
        {"backspace takes a whole character",
         "a\xc3\xa9\x7f"
         "b\r",
         20, "ab", "ab      "},
        {"full: the rest is not taken", "abcdefgh\r", 5, "abcde", "abcde   "},
        {"a character that would not fit",
         "abcd\xc3\xa9"
         "e\r",
         5, "abcde", "abcde   "},
        {"control keys and arrows are no text", "a\x01\x1b[A\tb\r", 20, "ab", "ab      "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture sets up once for the whole test, but each case needs blank cells, an empty
        // keyboard buffer and the cursor back at 9, 5.
        SetUp();
        keyboard_take_bytes(c.typed);
        std::string line = "unchanged";
        EXPECT_EQ(1, dos_read_line(line, c.capacity));
        EXPECT_EQ(c.line, line);
        EXPECT_EQ(c.shown, cells_from(9, 5, 8));
    }
}

TEST_F(ConsoleInput, LineFromBytesKeepsUtf8AndFitsItsCapacity)
{
    // The lone \x82 is not valid UTF-8, so it is kept as a byte and takes one cell under that same
    // code.
    console_input_from("Caf\xc3\xa9-\x82\xe2\x82\xac\nabcdef\xc3\xa9\n");
    bios_set_cursor(9, 5);
    std::string line;
    EXPECT_EQ(1, dos_read_line(line, 20));
    EXPECT_EQ("Caf\xc3\xa9-\x82\xe2\x82\xac", line);
    EXPECT_EQ("Caf\x82-\x82?  ", cells_from(9, 5, 9));
    bios_set_cursor(9, 6);
    // Six letters leave one of the 7 bytes, too few for the e acute, which is dropped whole and
    // not cut in half.
    EXPECT_EQ(1, dos_read_line(line, 7));
    EXPECT_EQ("abcdef", line);
    EXPECT_EQ("abcdef  ", cells_from(9, 6, 8));
}
