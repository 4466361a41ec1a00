// The setup screen, driven through the emulated keyboard and a piped
// standard input, read back from the emulated video memory.
#include "config/config_record.h"
#include "config/setup_screen.h"
#include "console/console_input.h"
#include "console/keyboard.h"
#include "console/video.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace
{

// Key words as the BIOS gives them: scan code << 8 | character.
constexpr std::uint16_t key_enter = 0x1C0D;
constexpr std::uint16_t key_y = 0x1579;
constexpr std::uint16_t key_capital_y = 0x1559;
constexpr std::uint16_t key_n = 0x316E;
constexpr std::uint16_t key_capital_n = 0x314E;
constexpr std::uint16_t key_x = 0x2D78;
constexpr std::uint16_t key_escape = 0x011B;
// A function key has no character, so its low byte is 0.
constexpr std::uint16_t key_f1 = 0x3B00;

// The keys are queued before the code under test runs and are taken in the same order. A test must
// therefore list an answer for every question that will be asked.
void press(std::initializer_list<std::uint16_t> keys)
{
    for (std::uint16_t key : keys)
        bios_store_key_word(key);
}

std::string screen_row(int row)
{
    std::string text;
    for (int column = 0; column < screen_columns; ++column)
        text += char(video_load(std::uint16_t(160 * row + 2 * column)));
    return text;
}

char screen_char(int column, int row)
{
    return char(video_load(std::uint16_t(160 * row + 2 * column)));
}

void expect_cursor(int column, int row)
{
    // -1 is no screen position, so a call that left these unset could not pass for a cursor at
    // column 0 or row 0.
    int cursor_column = -1, cursor_row = -1;
    bios_get_cursor(cursor_column, cursor_row);
    EXPECT_EQ(column, cursor_column);
    EXPECT_EQ(row, cursor_row);
}

// Texts at their columns on otherwise blank rows.
struct Placed {
    int column;
    int row;
    std::string text;
};

// Each text overwrites as many blanks as it has characters and must fit its row: a longer one
// would make the expected row wider than the screen, and it could never match. Where texts
// overlap, the later one wins.
std::vector<std::string> screen_of(std::initializer_list<Placed> texts)
{
    std::vector<std::string> rows(screen_rows, std::string(screen_columns, ' '));
    for (const Placed& p : texts)
        rows[std::size_t(p.row)].replace(std::size_t(p.column), p.text.size(), p.text);
    return rows;
}

void expect_screen(const std::vector<std::string>& expected)
{
    for (int row = 0; row < screen_rows; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(expected[std::size_t(row)], screen_row(row));
    }
    // Attributes are the odd bytes of video memory. The ASSERT leaves this function at the first
    // wrong one, which spares a failure for every cell.
    for (int offset = 1; offset < video_memory_size; offset += 2)
        ASSERT_EQ(7, video_load(std::uint16_t(offset))) << "attribute at offset " << offset;
}

// Each test starts from the default record, a blank screen and an empty keyboard. The program file
// is named but not created, so a test can tell from its existence whether anything was saved. Some
// tests call SetUp again for each of their cases; the scratch directory stays the same throughout.
class SetupScreen : public ::testing::Test
{
  protected:
    ScratchDir scratch;

    void SetUp() override
    {
        // The defaults don't cover every byte of the record, so the rest is zeroed first.
        configuration.fill(0);
        put_default_record(configuration);
        program_path = (scratch.path / "veltmora").string();
        video_reset();
        keyboard_reset();
    }

    // Keys a test leaves unread would otherwise answer the questions of a later one.
    void TearDown() override { keyboard_reset(); }

    // The pause takes the first line of input; the entries take the rest.
    static void run_with(std::initializer_list<std::uint16_t> keys, const std::string& entries)
    {
        press(keys);
        console_input_from("\n" + entries);
        run_setup();
    }
};

TEST_F(SetupScreen, EnterAtEveryQuestionKeepsTheTextsAndStoresNothing)
{
    // Enter answers "n" here even though the stored value is 1, so the expected 0 below shows that
    // the default answer does not follow the stored value.
    set_kill_after_sending(configuration, 1);

    // One Enter for each question: message path, file path, file name, kill after sending, retain.
    // The first three default to yes, the last two to no.
    run_with({key_enter, key_enter, key_enter, key_enter, key_enter}, "");

    expect_screen(screen_of({
        {1, 1, "The network (matrix) mail MESSAGE area path is now set to:"},
        {9, 2, "C:\\Msg\\Net\\"},
        {1, 3, "Correct drive and path"},
        {24, 3, "(y/n) ? y"},
        {1, 7, "The network (matrix) mail FILE area path is now set to:"},
        {9, 8, "C:\\File\\Net\\"},
        {1, 9, "Correct drive and path"},
        {24, 9, "(y/n) ? y"},
        {1, 13, "The VeltMora configuration file name (w/o extension) is now set to:"},
        {9, 14, "VELTMORA"},
        {1, 15, "Correct filename"},
        {18, 15, "(y/n) ? y"},
        {1, 19, "Should the messages be killed after sending"},
        {45, 19, "(y/n) ? n"},
        {1, 21, "Retain present options as defaults"},
        {36, 21, "(y/n) ? n"},
    }));
    EXPECT_EQ("C:\\Msg\\Net\\", field_text(configuration, message_path_field));
    EXPECT_EQ("C:\\File\\Net\\", field_text(configuration, file_path_field));
    EXPECT_EQ("VELTMORA", field_text(configuration, base_name_field));
    EXPECT_EQ(0, kill_after_sending(configuration));
    // The last answer starts at column 36 and "(y/n) ? n" takes 9 cells, which leaves the cursor
    // at 45.
    expect_cursor(45, 21);
    EXPECT_FALSE(std::filesystem::exists(program_path));
}

TEST_F(SetupScreen, PathEntryGetsItsSeparatorAndFitsItsField)
{
    const std::string long_dos = "C:\\" + std::string(57, 'A');
    const std::string long_host = "/" + std::string(59, 'a');
    struct Case {
        std::string entry;
        std::string stored;
    };
    // A stored path has at most 52 characters including its separator. An entry that already ends
    // in either separator keeps it; of the others, those starting with "/" get "/" and the rest a
    // backslash. At the limit, 3 + 48 = 51 characters leave room for the separator, while 3 + 49 =
    // 52 lose their last character to it.
    const Case cases[] = {
        {"C:\\MAIL", "C:\\MAIL\\"},
        {"C:\\MAIL\\", "C:\\MAIL\\"},
        {"", "\\"},
        {"c:\\mail", "c:\\mail\\"},
        {"/var/spool/fido/netmail", "/var/spool/fido/netmail/"},
        {"/var/spool/fido/netmail/", "/var/spool/fido/netmail/"},
        {"D:/fido\\in", "D:/fido\\in\\"},
        {"C:\\MAIL/", "C:\\MAIL/"},
        {long_dos, long_dos.substr(0, 51) + "\\"},
        {long_host, long_host.substr(0, 51) + "/"},
        {"C:\\" + std::string(48, 'B'), "C:\\" + std::string(48, 'B') + "\\"},
        {"C:\\" + std::string(48, 'B') + "\\", "C:\\" + std::string(48, 'B') + "\\"},
        {"C:\\" + std::string(49, 'B'), "C:\\" + std::string(48, 'B') + "\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("entry " + c.entry);
        // Called by hand because the framework runs it once per test, not once per case: without
        // it, the path and the screen of the case before would still be there.
        SetUp();
        // "n" rejects the message path and leads to the entry, "y" accepts the corrected path, and
        // the four Enters answer the remaining questions.
        run_with({key_n, key_y, key_enter, key_enter, key_enter, key_enter}, c.entry + "\n");
        EXPECT_EQ(c.stored, field_text(configuration, message_path_field));
        EXPECT_EQ(c.stored, screen_row(2).substr(9, c.stored.size()));
        EXPECT_EQ(std::string(80, ' '), screen_row(4)) << "cleared after the correction";
        EXPECT_EQ(std::string(80, ' '), screen_row(5));
    }
}

TEST_F(SetupScreen, BaseNameEntryIsCutAtItsFirstFullStop)
{
    struct Case {
        std::string entry;
        std::string stored;
    };
    const Case cases[] = {
        {"ROUTES.RTE", "ROUTES"},   {".RTE", ""},
        {"routes", "routes"},       {"A.B.C", "A"},
        {"DIR\\NAME", "DIR\\NAME"}, {std::string(60, 'N'), std::string(53, 'N')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("entry " + c.entry);
        SetUp();
        run_with({key_enter, key_enter, key_n, key_y, key_enter, key_enter}, c.entry + "\n");
        EXPECT_EQ(c.stored, field_text(configuration, base_name_field));
        // The line is stored as typed, then cut: behind the terminator the
        // field holds the rest of what was typed, not the bytes from before.
        std::string typed = c.entry.substr(0, base_name_field.width - 1);
        // For "ROUTES.RTE" the terminator replaces the full stop at index 6, so "RTE" must still
        // follow it. Without a full stop nothing was cut, and the rest is empty.
        std::string rest = typed.size() > c.stored.size() ? typed.substr(c.stored.size() + 1) : "";
        // The raw bytes are compared because field_text stops at the terminator and cannot show
        // what lies behind it.
        EXPECT_EQ(rest, std::string(reinterpret_cast<const char*>(configuration.data()) +
                                        base_name_field.offset + c.stored.size() + 1,
                                    rest.size()));
        // The blank behind the name shows that nothing of the longer default name is left on the
        // screen, as with "A" over "VELTMORA".
        EXPECT_EQ(c.stored + ' ', screen_row(14).substr(9, c.stored.size() + 1));
        // A correction clears the screen and draws again from its own question on, so the rows of
        // both path questions above row 13 are blank.
        for (int row = 0; row < 13; ++row)
            EXPECT_EQ(std::string(80, ' '), screen_row(row)) << "row " << row;
    }
}

TEST_F(SetupScreen, CorrectionsLoopUntilAYesAndShowOnlyTheLoopsFromThereOn)
{
    // The first Enter accepts the message path. The file path is rejected twice, each time using
    // up one line of input, and then accepted. The two lines end differently, and no part of the
    // first line's ending may get into the second entry.
    run_with({key_enter, key_n, key_n, key_y, key_enter, key_enter, key_enter},
             "C:\\First\r\nC:\\Second\n");

    EXPECT_EQ("C:\\Second\\", field_text(configuration, file_path_field));
    EXPECT_EQ("C:\\Msg\\Net\\", field_text(configuration, message_path_field));
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(std::string(80, ' '), screen_row(row)) << "row " << row;
    EXPECT_EQ(" The network (matrix) mail FILE area path is now set to:",
              screen_row(7).substr(0, 56));
    EXPECT_EQ("         C:\\Second\\ ", screen_row(8).substr(0, 20));
    // The prompt for the correction stood here; it has to be gone once the loop is left.
    EXPECT_EQ(std::string(80, ' '), screen_row(10));
    EXPECT_EQ(" The VeltMora configuration file name (w/o extension) is now set to:",
              screen_row(13).substr(0, 68));
}

TEST_F(SetupScreen, EntryAtTheEndOfInputKeepsTheFieldWithTheRulesApplied)
{
    set_field_text(configuration, message_path_field, "C:\\Kept");
    set_field_text(configuration, base_name_field, "KEPT.RTE");

    // The pause uses up the only line, so both entries meet the end of input. Unlike an empty
    // line, which turns a path into a lone separator, that keeps the field's text. The text still
    // goes through the rules for an entry: the path gains its separator and the name loses
    // everything from the full stop on.
    run_with({key_n, key_y, key_enter, key_n, key_y, key_enter, key_enter}, "");

    EXPECT_EQ("C:\\Kept\\", field_text(configuration, message_path_field));
    EXPECT_EQ("KEPT", field_text(configuration, base_name_field));
}

TEST_F(SetupScreen, KillAfterSendingTakesTheAnswer)
{
    run_with({key_enter, key_enter, key_enter, key_capital_y, key_enter}, "");
    EXPECT_EQ(1, kill_after_sending(configuration));
    // The question starts at column 45 and the answer is its ninth character, at 53. A capital Y
    // is shown as a small one.
    EXPECT_EQ('y', screen_char(53, 19));
}

TEST_F(SetupScreen, YesToRetainSavesWithTheNoticeAndTheCursorBelow)
{
    // The file already ends in a record, so the save must replace it: the size stays at 500 +
    // record_size, and the 500 bytes before it are not part of the record.
    write_file_bytes(program_path, std::string(500, 'x'));
    ProgramFile file;
    ASSERT_EQ(1, open_program_file(program_path, file, true));
    ASSERT_EQ(1, append_record(file, configuration.data()));

    // The default record carries checksum 0xF287, and saving it gives 0x40AB. As the two differ,
    // the notice appears although no option was changed.
    run_with({key_enter, key_enter, key_enter, key_enter, key_y}, "");

    EXPECT_EQ("Defaults have been changed.", screen_row(21).substr(47, 27));
    EXPECT_EQ('y', screen_char(44, 21));
    expect_cursor(0, 22);
    std::string saved = read_file_bytes(program_path);
    ASSERT_EQ(500 + record_size, saved.size());
    EXPECT_EQ(std::string(configuration.begin(), configuration.end()), saved.substr(500));
}

// Typed on the terminal: a character outside ASCII is kept in UTF-8, as host
// file names hold it, and shown in code page 437; the entry takes only what
// its field holds with the separator, so the shown entry is what is stored.
TEST_F(SetupScreen, TypedEntryIsKeptInUtf8AndShownInTheCodePage)
{
    console_keys_from_keyboard();
    // The first Enter ends the pause, and "n" leads to the long entry. The next "n" rejects that
    // one, so the euro sign replaces it. Code page 437 has no euro sign: the field keeps its three
    // UTF-8 bytes, while the screen shows "?".
    keyboard_take_bytes("\rn/srv/caf\xc3\xa9" + std::string(50, 'a') + "\rn\xe2\x82\xac\r");
    keyboard_take_bytes("y\r\r\r\r");
    run_setup();
    console_input_from("");

    EXPECT_EQ("\xe2\x82\xac\\", field_text(configuration, message_path_field));
    EXPECT_EQ("?\\ ", screen_row(2).substr(9, 3));

    SetUp();
    console_keys_from_keyboard();
    keyboard_take_bytes("\rn/srv/caf\xc3\xa9" + std::string(50, 'a') + "\ry\r\r\r\r");
    run_setup();
    console_input_from("");

    // The limit counts bytes, not characters: 8 for "/srv/caf", 2 for the accented letter and 41
    // for the letters behind it make 51, and the separator is the 52nd. The other nine letters
    // typed are not taken. On the screen the accented letter is a single cell, so the same path is
    // 51 cells wide.
    std::string stored = "/srv/caf\xc3\xa9" + std::string(41, 'a') + "/";
    EXPECT_EQ(stored, field_text(configuration, message_path_field));
    EXPECT_EQ("/srv/caf\x82" + std::string(41, 'a') + "/ ", screen_row(2).substr(9, 52));
}

TEST(AskYesNo, AnswersByLetterOrDefaultAndIgnoresOtherKeys)
{
    struct Case {
        const char* name;
        std::vector<std::uint16_t> keys;
        char default_answer;
        int answer;
    };
    // Where a letter is pressed, the default is the opposite answer, so a pass cannot come from
    // the default. The ignored keys stand before the key that decides: if one of them counted as
    // an answer, the question would end too early.
    const Case cases[] = {
        {"y", {key_y}, 'n', 1},
        {"Y", {key_capital_y}, 'n', 1},
        {"n", {key_n}, 'y', 0},
        {"N", {key_capital_n}, 'y', 0},
        {"Enter takes y", {key_enter}, 'y', 1},
        {"Enter takes n", {key_enter}, 'n', 0},
        {"x, Escape and F1 are ignored", {key_x, key_escape, key_f1, key_enter}, 'y', 1},
        {"ignored keys, then n", {key_x, key_escape, key_f1, key_n}, 'y', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This test has no fixture, so it resets the screen and the keyboard for each case itself,
        // and the keyboard once more at the end.
        video_reset();
        keyboard_reset();
        for (std::uint16_t key : c.keys)
            bios_store_key_word(key);

        EXPECT_EQ(c.answer, ask_yes_no(30, 12, 7, c.default_answer));

        EXPECT_EQ("(y/n) ? " + std::string(1, c.answer ? 'y' : 'n') + " ",
                  screen_row(12).substr(30, 10));
        // The question starts at column 30 and takes 8 cells, and the answer takes one more, so
        // the cursor stops at 39, on the blank behind it.
        expect_cursor(39, 12);
        EXPECT_EQ(std::string(80, ' '), screen_row(13));
    }
    keyboard_reset();
}

} // namespace
