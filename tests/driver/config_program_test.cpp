// The configuration record in a copy of the built executable: the first run
// appends the defaults once, later runs read them, and nothing else is
// ever written.
#include "config/config_record.h"
#include "platform/little_endian.h"
#include "support/program_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace fs = std::filesystem;

namespace
{

// Counting this text in a run's error output is how the tests below tell a first run from a later
// one without looking at the file: two hits mean no usable record was found, one means a stored
// record was read.
const std::string pause_prompt = "Press RETURN or ENTER when ready";

// A command that shows the usage after one pause: a first run pauses once
// more, for its setup screen.
int pauses_of_a_usage_run(const fs::path& program)
{
    RunResult result = run_program(program, {"usage"}, "", program.parent_path());
    EXPECT_EQ(0, result.status) << result.err;
    return int(count_of(result.err, pause_prompt));
}

// Fields in the record end in a zero byte, so building a string from the pointer stops at the
// field's end. The offset must lie within the record; the callers check the file size with
// ASSERT_EQ first.
std::string text_at(const std::string& record, std::size_t offset)
{
    return std::string(record.c_str() + offset);
}

TEST(ConfigProgram, FirstRunAppendsTheDefaultsOnceAndLaterRunsLeaveTheFile)
{
    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
    std::string built = read_file_bytes(program);

    EXPECT_EQ(2, pauses_of_a_usage_run(program));

    std::string first = read_file_bytes(program);
    // This must be fatal: the fixed offsets read below are only valid once a whole record is known
    // to follow the built program.
    ASSERT_EQ(built.size() + record_size, first.size());
    EXPECT_EQ(built, first.substr(0, built.size()));
    std::string record = first.substr(built.size());
    // The signature takes 55 bytes, 54 of text and one zero. The zero is added by hand because the
    // string made from the text does not include it.
    EXPECT_EQ(std::string(signature_text) + '\0', record.substr(0, 55));
    EXPECT_EQ("C:\\Msg\\Net\\", text_at(record, 58));
    EXPECT_EQ("C:\\File\\Net\\", text_at(record, 111));
    EXPECT_EQ("VELTMORA", text_at(record, 164));
    // The last value is a 16-bit number stored low byte first, not text, so it is read as bytes
    // rather than through text_at.
    EXPECT_EQ(0, get_u16le(reinterpret_cast<const std::uint8_t*>(record.data()) + 218));
    // Storing the record must not cost the program its execute bits, or the next run could not
    // start.
    EXPECT_EQ(fs::perms(0755), fs::status(program).permissions() & fs::perms::all);

    EXPECT_EQ(1, pauses_of_a_usage_run(program));
    EXPECT_EQ(first, read_file_bytes(program));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()))
        << "no temporary copy is left behind";
}

TEST(ConfigProgram, RecordWithAnAlteredSignatureCountsAsAbsent)
{
    struct Case {
        const char* name;
        std::size_t offset;
        char value;
    };
    // Each case changes one byte of the signature: offset 12 is inside the text, 0 is its first
    // letter, and 54 is the zero that closes it.
    const Case cases[] = {
        {"damaged", 12, '#'},
        {"different letter case", 0, 'v'},
        {"no zero behind it", 54, '!'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        fs::path program = copy_program(scratch.path);
        // These values differ from the defaults, so the check at the end can tell a newly appended
        // record from the altered one.
        write_settings(program, "D:\\In\\", "D:\\Files\\", "ROUTES", false);
        std::string altered = read_file_bytes(program);
        // The record is the last record_size bytes of the file, so a position in it is counted
        // from size minus record_size.
        altered[altered.size() - record_size + c.offset] = c.value;
        write_file_bytes(program, altered);

        EXPECT_EQ(2, pauses_of_a_usage_run(program));

        std::string after = read_file_bytes(program);
        // The unrecognised record is neither repaired nor overwritten. It stays as part of the
        // file, and a new record with the defaults goes behind it.
        ASSERT_EQ(altered.size() + record_size, after.size());
        EXPECT_EQ(altered, after.substr(0, altered.size()));
        EXPECT_EQ("C:\\Msg\\Net\\", text_at(after.substr(altered.size()), 58));
    }
}

TEST(ConfigProgram, RecordWithAWrongChecksumIsAccepted)
{
    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
    write_settings(program, "D:\\In\\", "D:\\Files\\", "ROUTES", true);
    std::string bytes = read_file_bytes(program);
    // An exclusive or with a nonzero value changes the byte whatever it held, so the checksum is
    // sure to differ from the stored one.
    bytes[bytes.size() - record_size + checksum_offset] ^= 0x5A;
    write_file_bytes(program, bytes);

    // One pause shows that the record was taken as valid, and the unchanged bytes show that the
    // checksum was not put right either.
    EXPECT_EQ(1, pauses_of_a_usage_run(program));
    EXPECT_EQ(bytes, read_file_bytes(program));
}

// Only a save needs write access: a program file marked read-only runs on
// the settings stored in it; without a record its first runs store nothing
// and say how to make a copy that can keep them.
TEST(ConfigProgram, ExecutableMarkedReadOnlyRunsOnItsSettingsAndStoresNothing)
{
    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
    write_settings(program, "/tmp/", "/tmp/", "ROUTES", true);
    fs::path fresh = copy_program(scratch.path, "fresh");
    // The settings are written before the write bits are removed. The expected message speaks of
    // the missing permission bit itself, so the test needs no particular account.
    for (const fs::path& p : {program, fresh})
        fs::permissions(p, fs::perms(0555));
    std::string bytes = read_file_bytes(program);
    std::string built = read_file_bytes(fresh);

    EXPECT_EQ(1, pauses_of_a_usage_run(program));
    EXPECT_EQ(bytes, read_file_bytes(program));
    // The second round shows that a failed save leaves nothing that would make the next run count
    // as a later one: both pause twice and print the same advice.
    for (int run = 0; run < 2; ++run) {
        RunResult result = run_program(fresh, {"usage"}, "", scratch.path);
        EXPECT_EQ(2u, count_of(result.err, pause_prompt));
        EXPECT_NE(std::string::npos,
                  result.err.find("veltmora: settings cannot be stored in " + fresh.string() +
                                  ": it has no write permission bit.\n  Make a node copy: "
                                  "install -m 755 " +
                                  fresh.string() +
                                  " ~/bin/veltmora\n  then: veltmora-settings set"))
            << result.err;
    }
    EXPECT_EQ(built, read_file_bytes(fresh));
}

// Runs as the user nobody, for whom the directory cannot be written.
class UnwritableDirectory : public ::testing::Test
{
  protected:
    // The test needs root to change to another user id. Skipping here keeps the test body from
    // running. Mode 0755 lets the other user enter the directory and start the program, while only
    // the owner can create or replace files in it.
    void SetUp() override
    {
        if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "needs root and setpriv to run as another user";
        fs::permissions(scratch.path, fs::perms(0755));
    }

    // setpriv replaces itself with the program, so the status and error output are the program's
    // own. Clearing the supplementary groups keeps root's groups from granting access that the
    // user id alone lacks.
    int pauses_as_nobody(const fs::path& program)
    {
        RunResult result = run_program(
            "/usr/bin/setpriv",
            {"--reuid=65534", "--regid=65534", "--clear-groups", program.string(), "usage"}, "",
            "/");
        EXPECT_EQ(0, result.status) << result.err;
        return int(count_of(result.err, pause_prompt));
    }

    // GoogleTest builds a new fixture object for each test, so no test sees files that another one
    // made.
    ScratchDir scratch;
};

TEST_F(UnwritableDirectory, EveryRunIsAFirstRunAndNothingIsWritten)
{
    fs::path program = copy_program(scratch.path);
    std::string built = read_file_bytes(program);

    EXPECT_EQ(2, pauses_as_nobody(program));
    // Repeating the run gives two pauses again, because the first one could store nothing.
    EXPECT_EQ(2, pauses_as_nobody(program));

    EXPECT_EQ(built, read_file_bytes(program));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()));
}

// Root's copy run by the node's account, as /usr/bin/veltmora would be: the
// settings stored in it serve, and a first run names the real cause.
TEST_F(UnwritableDirectory, AnotherAccountsProgramRunsOnItsSettings)
{
    fs::path program = copy_program(scratch.path);
    // The record is stored while still root; the other account only has to read it.
    write_settings(program, "/tmp/", "/tmp/", "ROUTES", true);
    fs::path fresh = copy_program(scratch.path, "fresh");
    std::string bytes = read_file_bytes(program);

    EXPECT_EQ(1, pauses_as_nobody(program));
    EXPECT_EQ(bytes, read_file_bytes(program));
    // This run is started directly instead of through pauses_as_nobody because the text of the
    // message is needed, not just the number of pauses.
    RunResult first = run_program(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", fresh.string(), "usage"}, "", "/");
    EXPECT_NE(std::string::npos,
              first.err.find(": this account may not write it (Permission denied).\n  Make a "
                             "node copy: install -m 755 " +
                             fresh.string()))
        << first.err;
}

} // namespace
