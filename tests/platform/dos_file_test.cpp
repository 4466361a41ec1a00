// File services by handle: the read-only rule, reading and writing, names
// resolved for create, delete and rename, and the DOS date and time words.
#include "platform/dos_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// The pointer is good only while the string lives. A temporary passed within a call lasts until
// that call's statement ends.
const std::uint8_t* bytes_of(const std::string& text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// GoogleTest builds a new fixture for every test, so each one starts with its own scratch
// directory. path_of leaves the letter case as given, which lets tests ask for a file under
// another case.
struct DosFileTest : ::testing::Test {
    ScratchDir scratch;

    std::string path_of(const char* name) { return (scratch.path / name).string(); }
};

TEST_F(DosFileTest, AFileWithoutWriteBitsCannotBeOpenedForWriting)
{
    // Also as root, who could write it otherwise.
    write_file_bytes(scratch.path / "RO.MSG", "kept");
    fs::permissions(scratch.path / "RO.MSG", fs::perms(0444));

    EXPECT_FALSE(dos_open(path_of("RO.MSG"), DosAccess::read_write).is_open());
    // The text belongs to the latest failure, so it is checked before another service is called.
    EXPECT_EQ("Permission denied", dos_error_text());
    EXPECT_FALSE(host_open(path_of("RO.MSG"), DosAccess::read_write).is_open());
    // The small letters still find RO.MSG. Had the create gone through, it would have emptied the
    // file, which the check of "kept" below would show.
    EXPECT_FALSE(dos_create(path_of("ro.msg")).is_open());
    EXPECT_TRUE(dos_open(path_of("RO.MSG"), DosAccess::read_only).is_open());
    EXPECT_EQ("kept", read_file_bytes(scratch.path / "RO.MSG"));

    // Any one write bit makes it writable.
    for (int write_bit : {0200, 0020, 0002}) {
        SCOPED_TRACE(write_bit);
        // fs::permissions replaces the whole mode by default, so the file has just this one bit,
        // that of the owner, the group or the others in turn.
        fs::permissions(scratch.path / "RO.MSG", fs::perms(write_bit));
        EXPECT_TRUE(dos_open(path_of("RO.MSG"), DosAccess::read_write).is_open());
        EXPECT_EQ(0, dos_path_read_only(path_of("RO.MSG")));
    }
}

TEST_F(DosFileTest, ADirectoryIsNoFileToOpen)
{
    fs::create_directory(scratch.path / "VELTMORA.RTE");
    // POSIX lets a directory be opened for reading, so this refusal has to come from the service
    // itself and not from the host's open.
    EXPECT_FALSE(dos_open(path_of("VELTMORA.RTE"), DosAccess::read_only).is_open());
    EXPECT_FALSE(dos_open(path_of("VELTMORA.RTE"), DosAccess::read_write).is_open());
    EXPECT_FALSE(dos_create(path_of("VELTMORA.RTE")).is_open());
}

TEST_F(DosFileTest, ReadsWritesAndPositionedAccess)
{
    DosFile file = dos_create(path_of("Work.Bin"));
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(1, dos_write(file, bytes_of("0123456789"), 10));
    // Two bytes at offset 4 turn "0123456789" into "0123AB6789". They overwrite and do not insert,
    // so the size stays 10.
    EXPECT_EQ(1, dos_write_at(file, bytes_of("AB"), 2, 4));
    EXPECT_EQ(10, dos_file_size(file));
    EXPECT_EQ(1, dos_close(file));
    EXPECT_FALSE(file.is_open());
    // The first close left the object without a handle, so a second one reports 0.
    EXPECT_EQ(0, dos_close(file));

    file = dos_open(path_of("WORK.BIN"), DosAccess::read_write);
    ASSERT_TRUE(file.is_open());
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(3, dos_read_at(file, buffer, 3, 3));
    EXPECT_EQ("3AB", std::string(reinterpret_cast<char*>(buffer), 3));
    EXPECT_EQ(10, dos_read(file, buffer, sizeof buffer)); // read_at left the position at 0
    EXPECT_EQ("0123AB6789", std::string(reinterpret_cast<char*>(buffer), 10));
    EXPECT_EQ(0, dos_read(file, buffer, sizeof buffer));
    // The count comes before the offset: 5 bytes are asked for at offset 8 of a 10-byte file, and
    // only 2 are left.
    EXPECT_EQ(2, dos_read_at(file, buffer, 5, 8));
}

TEST_F(DosFileTest, CreateEmptiesAnExistingFileAndKeepsANewNameAsGiven)
{
    write_file_bytes(scratch.path / "OLD.PRM", "old contents");
    // The create must find OLD.PRM under its stored name and empty it. A second file named old.prm
    // beside it would leave two variants of one DOS name.
    DosFile file = dos_create(path_of("old.prm"));
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ("", read_file_bytes(scratch.path / "OLD.PRM"));
    EXPECT_FALSE(fs::exists(scratch.path / "old.prm"));

    EXPECT_TRUE(dos_create(path_of("NewFile.Txt")).is_open());
    EXPECT_TRUE(fs::exists(scratch.path / "NewFile.Txt"));
}

TEST_F(DosFileTest, ReadIsOneHostReadThatMayComeShort)
{
    int ends[2];
    // The pipe holds 3 bytes and its write end stays open during the read, so 3 is a short read
    // and not the end of the data. Non-blocking mode makes a service that loops for all 10 bytes
    // fail here instead of hanging.
    ASSERT_EQ(0, pipe2(ends, O_NONBLOCK));
    ASSERT_EQ(3, write(ends[1], "abc", 3));
    DosFile reading(ends[0]);
    std::uint8_t buffer[10];
    EXPECT_EQ(3, dos_read(reading, buffer, sizeof buffer));
    close(ends[1]);
}

TEST_F(DosFileTest, DeleteAndRenameInAnOpenDirectory)
{
    write_file_bytes(scratch.path / "VELTMORA.PRM", "p");
    write_file_bytes(scratch.path / "VELTMORA.BAK", "old backup");
    DosFile directory = dos_open_searchable_directory(scratch.path.string());

    // The old backup has to go first, because dos_rename_at does not rename over an existing name.
    EXPECT_EQ(1, dos_delete_at(directory, "VELTMORA.BAK"));
    EXPECT_EQ(1, dos_rename_at(directory, "VELTMORA.PRM", "VELTMORA.BAK"));
    EXPECT_EQ("p", read_file_bytes(scratch.path / "VELTMORA.BAK"));
    EXPECT_FALSE(fs::exists(scratch.path / "VELTMORA.PRM"));

    EXPECT_EQ(0, dos_delete_at(directory, "VELTMORA.PRM"));
    EXPECT_EQ(0, dos_rename_at(directory, "ABSENT.PRM", "X.BAK"));
    EXPECT_EQ("No such file or directory", dos_error_text());
}

// Builds the time from calendar values: tm counts years from 1900 and months from 0. With tm_isdst
// at -1, mktime works out daylight saving itself, so the expected words do not depend on the time
// zone of the host.
std::time_t local_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    std::tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(DosDateTimeWords, LocalTimeInTheDosLayoutClampedToItsRange)
{
    struct Case {
        std::time_t when;
        std::uint16_t date, time;
    };
    // The date word is (year - 1980) << 9 | month << 5 | day, and the time word is hour << 11 |
    // minute << 5 | second / 2. For 2000-01-01 10:30:15 that is 20 << 9 | 1 << 5 | 1 = 0x2821 and
    // 10 << 11 | 30 << 5 | 7 = 0x53C7. Times outside 1980 to 2107 take both words of the nearest
    // end, so the last second of 1979 gives time 0 and not 23:59. The largest 64-bit time_t lies
    // in a year too big for tm_year and must clamp as well.
    const Case cases[] = {
        {local_time(1979, 6, 1), 0x0021, 0x0000},
        {local_time(1979, 12, 31, 23, 59, 59), 0x0021, 0x0000},
        {local_time(1980, 1, 1), 0x0021, 0x0000},
        {local_time(1980, 1, 1, 0, 0, 2), 0x0021, 0x0001},
        {local_time(2000, 1, 1, 10, 30, 15), 0x2821, 0x53C7},
        {local_time(2107, 1, 1), 0xFE21, 0x0000},
        {local_time(2107, 12, 31, 23, 59, 59), 0xFF9F, 0xBF7D},
        {local_time(2108, 1, 1), 0xFF9F, 0xBF7D},
        {local_time(2150, 1, 1), 0xFF9F, 0xBF7D},
        {std::numeric_limits<std::time_t>::max(), 0xFF9F, 0xBF7D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        DosDateTime words = dos_date_time_words(c.when);
        EXPECT_EQ(c.date, words.date);
        EXPECT_EQ(c.time, words.time);
    }
}

TEST(DosDateTimeWords, OrderByDateThenTimeIsChronological)
{
    // Neighbours are at least two seconds apart, the step of the time word: seconds 8 and 10 are
    // stored as 4 and 5. From 23:59:58 to the next midnight the time word drops to 0, so the date
    // has to be compared first.
    const std::time_t ascending[] = {
        local_time(1985, 3, 4, 5, 6, 8),    local_time(1985, 3, 4, 5, 6, 10),
        local_time(1985, 3, 4, 23, 59, 58), local_time(1985, 3, 5),
        local_time(1985, 12, 31, 12),       local_time(1986, 1, 1),
        local_time(2099, 7, 1, 0, 1),
    };
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        DosDateTime earlier = dos_date_time_words(ascending[i - 1]);
        DosDateTime later = dos_date_time_words(ascending[i]);
        SCOPED_TRACE(i);
        EXPECT_TRUE(earlier.date < later.date ||
                    (earlier.date == later.date && earlier.time < later.time));
    }
}

TEST_F(DosFileTest, FileDateTimeIsTheLastModification)
{
    write_file_bytes(scratch.path / "A.RTE", "x");
    auto when = std::chrono::system_clock::from_time_t(local_time(2000, 1, 1, 10, 30, 15));
    // File times use file_clock, whose epoch may differ from that of system_clock, so the value is
    // converted and not just copied.
    fs::last_write_time(scratch.path / "A.RTE", std::chrono::file_clock::from_sys(when));

    DosFile file = dos_open(path_of("a.rte"), DosAccess::read_only);
    std::uint32_t date = 0, time = 0;
    // Success is 0 here, unlike the services above that return 1.
    EXPECT_EQ(0, dos_file_date_time(file, date, time));
    EXPECT_EQ(0x2821u, date);
    EXPECT_EQ(0x53C7u, time);

    DosFile closed;
    EXPECT_NE(0, dos_file_date_time(closed, date, time));
}

} // namespace
