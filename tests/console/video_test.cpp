// The emulated video memory, BIOS cursor and teletype rules.
#include "console/video.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/terminal.h"

namespace
{

// Checks the emulated video memory and the BIOS calls that write to it. Each of the 80 x 25 cells
// is two bytes, character then attribute, so a row is 160 bytes and the screen 4000. The tests
// write by direct stores, attribute writes or teletype output, then read cells and cursor back;
// both are shared state, which the fixture resets.
std::uint8_t char_at(int column, int row)
{
    return video_load(std::uint16_t(row * 160 + column * 2));
}

std::uint8_t attribute_at(int column, int row)
{
    return video_load(std::uint16_t(row * 160 + column * 2 + 1));
}

std::string row_text(int row)
{
    std::string text;
    for (int column = 0; column < screen_columns; ++column)
        text += char(char_at(column, row));
    return text;
}

// The bytes go in as they lie in memory, so from an even offset the second one lands in the
// attribute of the first cell.
void store(std::uint16_t segment, std::uint16_t offset, std::string_view bytes)
{
    video_store_run(segment, offset, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    bytes.size());
}

void teletype(std::string_view text)
{
    for (char c : text)
        bios_teletype(std::uint8_t(c));
}

struct Cursor {
    int column;
    int row;
    bool operator==(const Cursor&) const = default;
};

Cursor cursor()
{
    Cursor c{};
    bios_get_cursor(c.column, c.row);
    return c;
}

class Video : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        terminal_use_none();
        video_reset();
    }
};

TEST_F(Video, ModeThreeAndBothSegmentsAddressOneScreen)
{
    EXPECT_EQ(3, bios_video_mode());
    store(0xB800, 0, "A");
    store(0xB000, 2, "B");
    store(0xA000, 4, "C");
    store(0xB800, 4000, "D");
    store(0xB800, 3998, "EFG"); // the byte past the screen is dropped
    EXPECT_EQ('A', char_at(0, 0));
    EXPECT_EQ('B', char_at(1, 0));
    EXPECT_EQ(' ', char_at(2, 0));
    EXPECT_EQ('E', char_at(79, 24));
    EXPECT_EQ('F', attribute_at(79, 24));
    EXPECT_EQ(0, video_load(4000));
}

TEST_F(Video, TeletypeControlCharacters)
{
    struct Case {
        const char* text;
        Cursor start;
        Cursor end;
    };
    // A line feed keeps the column, a backspace stops at column 0, and "ab" from column 78 fills
    // 78 and 79 and goes on at the start of row 4.
    const Case cases[] = {
        {"\r", {40, 3}, {0, 3}}, {"\n", {40, 3}, {40, 4}}, {"\b", {40, 3}, {39, 3}},
        {"\b", {0, 3}, {0, 3}},  {"\a", {40, 3}, {40, 3}}, {"ab", {78, 3}, {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        video_reset();
        bios_set_cursor(c.start.column, c.start.row);
        teletype(c.text);
        EXPECT_EQ(c.end, cursor());
    }
}

TEST_F(Video, TeletypeStoresKeepingTheAttributeAndErasesNothing)
{
    bios_set_cursor(5, 2);
    bios_write_char_attribute('x', 0x1F, 3);
    // The a and b replace two of the three x; the backspace goes from column 7 to 6 without
    // blanking, and the bell neither moves nor stores.
    teletype("ab\b\a");
    EXPECT_EQ("     abx", row_text(2).substr(0, 8));
    EXPECT_EQ(0x1F, attribute_at(5, 2));
    EXPECT_EQ(0x1F, attribute_at(6, 2));
    EXPECT_EQ((Cursor{6, 2}), cursor());
}

TEST_F(Video, WrapAtTheLastCellScrollsTheScreen)
{
    store(0xB800, 0, "T");   // row 0 goes off the top
    store(0xB800, 160, "S"); // row 1 becomes row 0
    bios_set_cursor(0, 24);
    bios_write_char_attribute('z', 0x70, 80);
    bios_set_cursor(79, 24);
    // Filling the last cell scrolls at once, without waiting for another character, so the "!"
    // ends up in row 23.
    teletype("!");
    EXPECT_EQ((Cursor{0, 24}), cursor());
    EXPECT_EQ('S', char_at(0, 0));
    EXPECT_EQ('z', char_at(0, 23));
    EXPECT_EQ('!', char_at(79, 23));
    EXPECT_EQ(std::string(80, ' '), row_text(24));
    // The new row gets attribute 7, not the 0x70 of the row that was there.
    EXPECT_EQ(7, attribute_at(0, 24));
}

TEST_F(Video, LineFeedAtTheLastRowScrolls)
{
    bios_set_cursor(10, 24);
    teletype("A\n");
    EXPECT_EQ((Cursor{11, 24}), cursor());
    EXPECT_EQ('A', char_at(10, 23));
    EXPECT_EQ(' ', char_at(10, 24));
}

TEST_F(Video, WriteCharAttributeLeavesTheCursorAndStopsAtTheScreenEnd)
{
    bios_set_cursor(78, 24);
    // Two cells are left from column 78; the other eight are dropped and do not start again at the
    // top.
    bios_write_char_attribute('#', 0x07, 10);
    EXPECT_EQ((Cursor{78, 24}), cursor());
    EXPECT_EQ('#', char_at(79, 24));
    EXPECT_EQ(' ', char_at(0, 0));
}

TEST_F(Video, CursorOffTheScreenStoresNothing)
{
    bios_set_cursor(90, 30);
    // Row 30, column 90 would be offset 30 * 160 + 90 * 2 = 4980, past the 4000 bytes of the
    // screen.
    bios_write_char_attribute('y', 7, 5);
    teletype("x");
    for (int offset = 0; offset < video_memory_size; offset += 2)
        ASSERT_EQ(' ', video_load(std::uint16_t(offset)));
}

} // namespace
