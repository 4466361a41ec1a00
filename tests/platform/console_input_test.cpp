// Console input from a file or pipe: the pause's characters and line entries.
#include "platform/console_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal.h"
#include "platform/video.h"

namespace
{

// Reads until the service gives -1, which is not put in the result. Each call drains its input, so
// several calls in one test do not mix.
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
    // Terminal and video are reached through free functions and so are shared by all tests.
    // Without the reset, a cursor or echo left by one test could reach the next.
    void SetUp() override
    {
        terminal_use_none();
        video_reset();
    }
};

TEST_F(ConsoleInput, LineEndsAreOneEnterEach)
{
    EXPECT_EQ((std::vector<int>{'a', 13, 'b', 13, 'c'}), characters_of("a\r\nb\nc"));
    // The first CR stands alone, the second takes the LF behind it, and the last LF is an Enter of
    // its own: three in all.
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
    // At the end the result is 0 and the string keeps the previous line, so callers must go by the
    // result and not by the text. "last" had no line end and still counted as a line.
    EXPECT_EQ(0, dos_read_line(line));
    EXPECT_EQ("last", line);
}

TEST_F(ConsoleInput, EmptyLineIsNotTheEnd)
{
    console_input_from("\n");
    // The preset text tells the two outcomes apart: an empty line clears it and returns 1, while
    // the end of input would leave it.
    std::string line = "kept";
    EXPECT_EQ(1, dos_read_line(line));
    EXPECT_EQ("", line);
}

TEST_F(ConsoleInput, CarriageReturnTakenByThePauseDropsTheLineFeedOfTheNextLine)
{
    console_input_from("\r\nNEXT\r\n");
    // The CR is given as Enter at once and its LF is still waiting. If the next read did not drop
    // that LF, dos_read_line would return an empty line instead of "NEXT".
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
    // A row takes 160 bytes, two for each of 80 columns, so "a" is at 5 * 160 + 18 = 818 and "b"
    // at 820. The cursor then rests at column 9 + 2 = 11, as the Enter does not move it.
    EXPECT_EQ('a', video_load(5 * 160 + 9 * 2));
    EXPECT_EQ('b', video_load(5 * 160 + 10 * 2));
    int column = 0, row = 0;
    bios_get_cursor(column, row);
    EXPECT_EQ(11, column);
    EXPECT_EQ(5, row);
}

} // namespace
