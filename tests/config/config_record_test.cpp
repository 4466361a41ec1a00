// The configuration record: its fields, the two checksums, reading it from a
// file's tail and storing it there again.
#include "config/config_record.h"
#include "config/setup_screen.h"
#include "console/video.h"
#include "platform/little_endian.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Reads the cells back from the emulated video memory: a row takes 160 bytes, two for each cell,
// with the character in the first. Column 47 of row 21 is at 160 * 21 + 2 * 47 = 3454. The
// attribute byte behind each character is not looked at.
std::string screen_text(int column, int row, std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += char(video_load(std::uint16_t(160 * row + 2 * (column + int(i)))));
    return text;
}

std::string record_bytes()
{
    return std::string(configuration.begin(), configuration.end());
}

// The bytes must hold at least record_size characters. With fewer, the unsigned subtraction wraps
// and substr throws std::out_of_range.
std::string tail_of(const std::string& bytes)
{
    return bytes.substr(bytes.size() - record_size);
}

// Bytes that stand for the executable: no zero among them, so any zero in
// the record's tail is one the program wrote.
std::string program_bytes(std::size_t count)
{
    std::string bytes;
    // The values run from 1 to 251 and start again: i = 250 gives 251, i = 251 gives 1.
    for (std::size_t i = 0; i < count; ++i)
        bytes += char(1 + i % 251);
    return bytes;
}

// The code under test works on globals (configuration, first_run, program_path and the emulated
// screen), so SetUp puts each of them into a known state before a test. It only names the program
// file; a test that needs the file on disk writes it itself.
class ConfigRecord : public ::testing::Test
{
  protected:
    ScratchDir scratch;
    // Must stay declared after scratch: members are initialized in the order of declaration, and
    // this path is built from the directory's.
    std::filesystem::path program = scratch.path / "veltmora";

    void SetUp() override
    {
        configuration.fill(0);
        first_run = 0;
        program_path = program.string();
        video_reset();
    }

    // A file whose tail holds a record with these fields.
    void write_program_with_record(std::uint16_t checksum)
    {
        // The record is assembled in the global configuration because record_bytes reads it from
        // there. The checksum goes in last and replaces the one put_default_record has stored.
        configuration.fill(0);
        put_default_record(configuration);
        set_field_text(configuration, message_path_field, "D:\\Mail\\");
        put_u16le(&configuration[checksum_offset], checksum);
        write_file_bytes(program, program_bytes(1000) + record_bytes());
        // With the buffer empty again, the fields a test sees after read_configuration can only
        // have come from the file.
        configuration.fill(0);
    }
};

TEST_F(ConfigRecord, FieldTextIsCutToItsWidthAndLeavesTheBytesBehindItsTerminator)
{
    // A filler other than zero makes it visible which bytes a call has written. The text here has
    // 5 characters, so its terminator is at offset + 5, and offset + 6 is the first byte that must
    // still be '#'.
    configuration.fill('#');
    set_field_text(configuration, message_path_field, "C:\\A\\");
    EXPECT_EQ("C:\\A\\", field_text(configuration, message_path_field));
    EXPECT_EQ('#', configuration[message_path_field.offset + 6]);

    set_field_text(configuration, base_name_field, std::string(80, 'N'));
    EXPECT_EQ(std::string(53, 'N'), field_text(configuration, base_name_field));
    EXPECT_EQ(0, configuration[base_name_field.offset + 53]);

    // No field holds a zero now, so field_text has to stop at the field's width, after 53
    // characters, instead of running on into the next field.
    configuration.fill('#');
    EXPECT_EQ(std::string(53, '#'), field_text(configuration, file_path_field));
}

TEST_F(ConfigRecord, KillAfterSendingIsTheLittleEndianWordAtItsOffset)
{
    set_kill_after_sending(configuration, 0x0102);
    EXPECT_EQ(0x02, configuration[218]);
    EXPECT_EQ(0x01, configuration[219]);
    EXPECT_EQ(0x0102, kill_after_sending(configuration));
}

TEST_F(ConfigRecord, FirstRunChecksumLeavesOutTheWordsBeforeIt)
{
    // Words lie on both sides of the checksum at offset 56. Only those behind it count: 0x0005 +
    // 0x0003 = 0x0008, negated in 16 bits 0xFFF8. The old 0x7777 is not counted either, and the
    // result is stored in its place.
    std::uint8_t record[record_size] = {};
    put_u16le(record + 0, 0x0102);
    put_u16le(record + 54, 0x0010);
    put_u16le(record + 56, 0x7777);
    put_u16le(record + 58, 0x0005);
    put_u16le(record + 218, 0x0003);

    EXPECT_EQ(0xFFF8, first_run_checksum(record));
    EXPECT_EQ(0xFFF8, get_u16le(record + 56));
}

TEST_F(ConfigRecord, SaveChecksumNegatesTheSumOfAllWordsWithTheStoredOne)
{
    std::uint8_t record[record_size] = {};
    put_u16le(record + 0, 0x0102);
    put_u16le(record + 58, 0x0005);
    put_u16le(record + 218, 0x0003);
    // 0x0102 + 0x0005 + 0x0003 = 0x010A, negated 0xFEF6. With 0xFFF8 stored as the checksum, the
    // sum wraps to 0x0102, and the result is 0xFEFE.
    EXPECT_EQ(0xFEF6, save_checksum(record));

    put_u16le(record + 56, 0xFFF8);
    EXPECT_EQ(0xFEFE, save_checksum(record));
}

TEST_F(ConfigRecord, DefaultsOfAFirstRun)
{
    put_default_record(configuration);
    EXPECT_EQ(std::string(signature_text), field_text(configuration, signature_field));
    EXPECT_EQ(0, configuration[54]);
    EXPECT_EQ("C:\\Msg\\Net\\", field_text(configuration, message_path_field));
    EXPECT_EQ("C:\\File\\Net\\", field_text(configuration, file_path_field));
    EXPECT_EQ("VELTMORA", field_text(configuration, base_name_field));
    EXPECT_EQ(0, kill_after_sending(configuration));
    EXPECT_EQ(0xF287, get_u16le(&configuration[checksum_offset]));
    // The stored 0xF287 cancels the words behind it, so what save_checksum negates is just the sum
    // of the words before it.
    EXPECT_EQ(0x40AB, save_checksum(configuration.data()));
}

TEST_F(ConfigRecord, SignatureMustMatchExactlyAndEndAtOffset54)
{
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
        bool present;
    };
    // Each case changes one byte of a good signature. Byte 55 lies behind the terminator at 54 and
    // is free to hold anything.
    const Case cases[] = {
        {"exact", 55, 'x', true},
        {"no zero at offset 54", 54, ' ', false},
        {"first letter in lower case", 0, 'v', false},
        {"a damaged letter", 20, '?', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t record[record_size] = {};
        std::copy(signature_text.begin(), signature_text.end(), record);
        record[c.offset] = c.value;
        EXPECT_EQ(c.present, signature_present(record));
    }
}

TEST_F(ConfigRecord, FirstRunAppendsTheDefaultsAndCarriesTheUncoveredBytes)
{
    std::string before = program_bytes(1000);
    write_file_bytes(program, before);

    read_configuration();

    EXPECT_EQ(1, first_run);
    std::string after = read_file_bytes(program);
    ASSERT_EQ(before.size() + record_size, after.size());
    EXPECT_EQ(before, after.substr(0, before.size()));
    EXPECT_EQ(record_bytes(), tail_of(after));
    EXPECT_EQ(std::string(signature_text) + '\0', after.substr(1000, 55));
    // The bytes that the defaults don't cover come from the old tail of the file. Byte 55 follows
    // the signature's terminator. The message path has 11 characters and its terminator at 58 +
    // 11, which makes 58 + 12 the first byte left over there.
    EXPECT_EQ(tail_of(before)[55], tail_of(after)[55]);
    EXPECT_EQ(tail_of(before)[58 + 12], tail_of(after)[58 + 12]);
    EXPECT_EQ("C:\\Msg\\Net\\", field_text(configuration, message_path_field));

    std::array<std::uint8_t, record_size> copy = configuration;
    EXPECT_EQ(get_u16le(&copy[checksum_offset]), first_run_checksum(copy.data()));
}

TEST_F(ConfigRecord, PresentRecordIsReadWithAnyChecksumAndTheFileIsLeftAlone)
{
    // 0x1234 is an arbitrary checksum: reading takes the record on its signature alone. The path
    // differs from the default, which tells a record that was read from one made anew.
    write_program_with_record(0x1234);
    std::string before = read_file_bytes(program);

    read_configuration();

    EXPECT_EQ(0, first_run);
    EXPECT_EQ("D:\\Mail\\", field_text(configuration, message_path_field));
    EXPECT_EQ(0x1234, get_u16le(&configuration[checksum_offset]));
    EXPECT_EQ(before, read_file_bytes(program));
}

TEST_F(ConfigRecord, RecordWithADamagedSignatureStaysBehindTheNewOne)
{
    write_program_with_record(0);
    std::string before = read_file_bytes(program);
    // One wrong letter in the signature is enough for the record to count as absent. Its bytes are
    // then ordinary file content, and the new record goes behind them.
    before[before.size() - record_size + 3] = 'T';
    write_file_bytes(program, before);

    read_configuration();

    EXPECT_EQ(1, first_run);
    std::string after = read_file_bytes(program);
    EXPECT_EQ(before, after.substr(0, before.size()));
    EXPECT_EQ(record_bytes(), tail_of(after));
}

TEST_F(ConfigRecord, UnreadableProgramIsAFirstRunOnZerosWithNothingWritten)
{
    program_path = (scratch.path / "missing").string();
    // The filler shows that the buffer is cleared even though nothing can be read. Offset 55 and
    // the byte behind the terminator of "VELTMORA" are not covered by the defaults, so they would
    // still be '#' otherwise.
    configuration.fill('#');

    read_configuration();

    EXPECT_EQ(1, first_run);
    EXPECT_EQ("VELTMORA", field_text(configuration, base_name_field));
    EXPECT_EQ(0, configuration[55]);
    EXPECT_EQ(0, configuration[base_name_field.offset + 9]);
    EXPECT_FALSE(std::filesystem::exists(program_path));
}

TEST_F(ConfigRecord, SaveRewritesOnlyTheTailAndTellsAChangeByTheChecksum)
{
    write_file_bytes(program, program_bytes(1000));
    read_configuration();
    std::string appended = read_file_bytes(program);

    // Unchanged defaults: the notice shows unless the words before the
    // checksum happen to sum as the words behind it; here they do not.
    std::uint16_t checksums[3];
    // With W the sum of the other words, a save turns checksum c into -(W + c), and the next save
    // turns that back into c. For W = 0x010A, 0xFFF8 becomes 0xFEFE and then 0xFFF8 again. So the
    // first and third saves agree, the second differs, and the notice shows each time.
    for (std::uint16_t& checksum : checksums) {
        video_reset();
        retain_options();
        checksum = get_u16le(&configuration[checksum_offset]);
        EXPECT_EQ("Defaults have been changed.", screen_text(47, 21, 27));
        int column = -1, row = -1;
        bios_get_cursor(column, row);
        EXPECT_EQ(0, column);
        EXPECT_EQ(22, row);
        std::string saved = read_file_bytes(program);
        ASSERT_EQ(appended.size(), saved.size());
        EXPECT_EQ(appended.substr(0, 1000), saved.substr(0, 1000));
        EXPECT_EQ(record_bytes(), tail_of(saved));
    }
    EXPECT_NE(checksums[0], checksums[1]);
    EXPECT_EQ(checksums[0], checksums[2]);
}

TEST_F(ConfigRecord, SaveOfAFittingChecksumShowsNoNoticeAndKeepsIt)
{
    put_default_record(configuration);
    // The notice is left out when the other words plus twice the checksum
    // sum to 0; an odd sum has no such checksum, so make it even.
    auto other_words = [] {
        std::uint16_t sum = 0;
        for (std::size_t offset = 0; offset < record_size; offset += 2)
            if (offset != checksum_offset)
                sum = std::uint16_t(sum + get_u16le(&configuration[offset]));
        return sum;
    };
    // The default for this word is 0, so setting it to 1 raises the sum by one.
    if (other_words() % 2 != 0)
        set_kill_after_sending(configuration, 1);
    // For a sum of 0x010A the negated sum is 0xFEF6 and half of it 0x7F7B. A save then computes
    // -(0x010A + 0x7F7B) = 0x7F7B, the checksum already stored.
    std::uint16_t fitting = std::uint16_t(std::uint16_t(-other_words()) / 2);
    put_u16le(&configuration[checksum_offset], fitting);
    write_file_bytes(program, program_bytes(1000) + record_bytes());

    for (int save = 0; save < 2; ++save) {
        retain_options();
        EXPECT_EQ(std::string(27, ' '), screen_text(47, 21, 27));
        EXPECT_EQ(fitting, get_u16le(&configuration[checksum_offset]));
    }
    EXPECT_EQ(record_bytes(), tail_of(read_file_bytes(program)));
}

TEST_F(ConfigRecord, SaveAppendsWhenTheTailHoldsNoRecord)
{
    std::string before = program_bytes(1000);
    write_file_bytes(program, before);
    put_default_record(configuration);

    retain_options();

    std::string after = read_file_bytes(program);
    EXPECT_EQ(before + record_bytes(), after);
}

TEST_F(ConfigRecord, FailedSaveIsToldOnTheScreen)
{
    // The directory does not exist, so the file can be neither opened nor created.
    program_path = (scratch.path / "no-such-directory" / "veltmora").string();
    put_default_record(configuration);

    retain_options();

    // The notice depends on the checksum, not on the write, and so appears even when the save
    // fails. The error goes to row 24, and the cursor ends where a successful save leaves it.
    EXPECT_EQ("Defaults have been changed.", screen_text(47, 21, 27));
    EXPECT_EQ("Defaults could not be saved: ", screen_text(0, 24, 29));
    EXPECT_NE(' ', char(video_load(160 * 24 + 2 * 29))) << "a reason follows";
    int column = -1, row = -1;
    bios_get_cursor(column, row);
    EXPECT_EQ(0, column);
    EXPECT_EQ(22, row);
}

} // namespace
