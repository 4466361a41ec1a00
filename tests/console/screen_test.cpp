// The console primitives over the emulated BIOS: text placement, the cursor,
// clearing, teletype output, keys and the pause prompt.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console_input.h"
#include "console/keyboard.h"
#include "console/video.h"
#include "platform/terminal.h"

namespace
{

// Checks the console calls through what they leave in the emulated video memory, at the cursor and
// on standard error. The screen, cursor, key buffer and video segment outlive a test, so the
// fixture resets them before the next. The pause tests set the input first and then capture
// standard error, where the prompt goes, while wait_for_enter takes characters up to an Enter or
// the end of input.
const std::string prompt = "\n\tPress RETURN or ENTER when ready. . . ";

// Takes the attribute bytes too, so that a change of colour alone is noticed.
std::string screen_bytes()
{
    std::string bytes;
    for (int offset = 0; offset < video_memory_size; ++offset)
        bytes += char(video_load(std::uint16_t(offset)));
    return bytes;
}

std::string row_text(int row)
{
    std::string text;
    for (int column = 0; column < screen_columns; ++column)
        text += char(video_load(std::uint16_t(row * 160 + column * 2)));
    return text;
}

void expect_cursor(int column, int row)
{
    // These start off the screen, so that a call which sets nothing fails the check.
    int c = -1, r = -1;
    bios_get_cursor(c, r);
    EXPECT_EQ(column, c);
    EXPECT_EQ(row, r);
}

class Screen : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        terminal_use_none();
        video_reset();
        keyboard_reset();
        // One test sets this to 0xB000; the next must start from 0xB800 again.
        video_segment = 0xB800;
    }
};

TEST_F(Screen, EmptyTextChangesNothing)
{
    std::string before = screen_bytes();
    put_text(10, 10, 0x70, "");
    EXPECT_EQ(before, screen_bytes());
}

TEST_F(Screen, TextPastColumn79GoesOnInTheNextRowAndTheCursorStays)
{
    set_cursor(12, 20);
    put_text(75, 3, 7, "0123456789");
    // Five characters fit in columns 75 to 79; the other five start row 4.
    EXPECT_EQ(std::string(75, ' ') + "01234", row_text(3));
    EXPECT_EQ("56789" + std::string(75, ' '), row_text(4));
    expect_cursor(12, 20);
}

TEST_F(Screen, TextKeepsControlCharactersAndStoresTheAttribute)
{
    video_segment = 0xB000;
    put_text(0, 0, 0x70, std::string_view("\r\n\0x", 4));
    EXPECT_EQ(std::string_view("\r\n\0x", 4), row_text(0).substr(0, 4));
    // Column 3 has its character at offset 6 and its attribute at 7.
    EXPECT_EQ(0x70, video_load(7));
    expect_cursor(0, 0);
}

TEST_F(Screen, ClearScreenBlanksEveryCellAndHomesTheCursor)
{
    bios_set_cursor(0, 0);
    bios_write_char_attribute('#', 0x1E, 2000);
    set_cursor(40, 12);
    clear_screen();
    for (int offset = 0; offset < video_memory_size; offset += 2) {
        ASSERT_EQ(' ', video_load(std::uint16_t(offset))) << offset;
        ASSERT_EQ(normal_attribute, video_load(std::uint16_t(offset + 1))) << offset;
    }
    expect_cursor(0, 0);
}

TEST_F(Screen, PutCharWritesAtTheCursorAndMovesIt)
{
    set_cursor(45, 21);
    put_char('y');
    EXPECT_EQ('y', row_text(21)[45]);
    expect_cursor(46, 21);
    EXPECT_EQ(3, get_video_mode());
}

TEST_F(Screen, ReadKeyGivesCharactersOrScanCodesWithBit7)
{
    struct Case {
        std::uint16_t word;
        int key;
    };
    // A low byte of 0 means no character, so the scan code comes back with bit 7 set: 0x3B00 gives
    // 0x3B + 0x80 = 187.
    const Case cases[] = {
        {0x1E41, 65}, {0x1E61, 97}, {0x1C0D, 13}, {0x3B00, 187}, {0x4800, 200},
    };
    for (const Case& c : cases)
        bios_store_key_word(c.word);
    for (const Case& c : cases)
        EXPECT_EQ(c.key, read_key());
}

TEST_F(Screen, ReadKeyWithoutTerminalIsEnter)
{
    EXPECT_EQ(13, read_key());
}

std::string pause_output(std::string_view input)
{
    console_input_from(input);
    testing::internal::CaptureStderr();
    wait_for_enter();
    return testing::internal::GetCapturedStderr();
}

TEST_F(Screen, PauseWritesThePromptAndThenALineFeed)
{
    EXPECT_EQ(prompt + "\n", pause_output("\r"));
}

TEST_F(Screen, PauseIgnoresOtherKeysAndEndsAtTheLineEnd)
{
    // The pause ends at the CR, and the line read drops the LF behind it, so it finds "rest" and
    // not an empty line.
    console_input_from("abc \x1b\r\nrest\n");
    testing::internal::CaptureStderr();
    wait_for_enter();
    testing::internal::GetCapturedStderr();
    std::string line;
    ASSERT_EQ(1, dos_read_line(line));
    EXPECT_EQ("rest", line);
}

TEST_F(Screen, CarriageReturnLineFeedIsOneEnter)
{
    console_input_from("\r\n\n");
    testing::internal::CaptureStderr();
    wait_for_enter();
    wait_for_enter(); // the LF of CR LF does not end this one; the next LF does
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(-1, dos_read_char_no_echo());
}

TEST_F(Screen, PauseEndsAtTheEndOfInput)
{
    // Without an Enter the end of input must end the pause, or a run from a pipe would hang here.
    EXPECT_EQ(prompt + "\n", pause_output("no line end"));
    EXPECT_EQ(prompt + "\n", pause_output(""));
}

} // namespace
