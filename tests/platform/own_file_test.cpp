// The program's own file: its path, reading its tail, and replacing its tail
// by a new copy that either takes the original's place whole or not at all.
#include "platform/own_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/dos_file.h"
#include "platform/process.h"
#include "support/child_run.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// Changes the tail of a real file in a scratch directory and checks what stands there afterwards.
// The fixture writes a 24-byte program file before each of its tests; replace_file_tail then opens
// it and puts a new tail behind a kept head. Results are judged by the file's bytes, its mode and
// the directory's list of names, which would show a leftover copy.
const std::uint8_t* bytes_of(const std::string& text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

std::vector<std::string> names_in(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no set order, so they are sorted before being compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Opens and locks the file, then replaces its tail, as a change of the
// record does.
int replace_file_tail(const std::string& path, std::uint64_t keep_bytes, const std::uint8_t* tail,
                      std::size_t count)
{
    ProgramFile program;
    // The && skips the replacement when the open fails, and turns the result into 1 or 0.
    return open_program_file(path, program, true) &&
           replace_program_tail(program, keep_bytes, tail, count);
}

TEST(OwnExecutablePath, IsTheRunningProgram)
{
    // "argv0" is no path to this program, yet the result must be the canonical target of
    // /proc/self/exe.
    std::string path = own_executable_path("argv0");
    EXPECT_EQ(fs::canonical("/proc/self/exe").string(), path);
}

struct OwnFileTest : ::testing::Test {
    ScratchDir scratch;
    fs::path program = scratch.path / "veltmora";

    void SetUp() override
    {
        // The head with its bar takes 14 bytes and the record 10; the tests' keep counts of 14, 24
        // and 25 rest on this.
        write_file_bytes(program, "PROGRAM-BYTES|OLD-RECORD");
        fs::permissions(program, fs::perms(0751));
    }
};

TEST_F(OwnFileTest, ReadsTheTail)
{
    std::uint8_t tail[10] = {};
    EXPECT_EQ(10u, read_file_tail(program.string(), tail, 10));
    EXPECT_EQ("OLD-RECORD", std::string(reinterpret_cast<char*>(tail), 10));

    // More bytes asked for than the file's 24 gives 0, not a shorter read.
    std::uint8_t too_much[100];
    EXPECT_EQ(0u, read_file_tail(program.string(), too_much, 100));
    EXPECT_EQ(0u, read_file_tail((scratch.path / "absent").string(), tail, 10));
    EXPECT_EQ(24, own_file_size(program.string()));
    EXPECT_EQ(-1, own_file_size((scratch.path / "absent").string()));
}

TEST_F(OwnFileTest, ReplacesTheTailKeepingPermissionBits)
{
    ASSERT_EQ(1, replace_file_tail(program.string(), 14, bytes_of("NEW-RECORD"), 10));
    EXPECT_EQ("PROGRAM-BYTES|NEW-RECORD", read_file_bytes(program));
    EXPECT_EQ(fs::perms(0751), fs::status(program).permissions());

    // Keeping all 24 bytes makes the replacement an append: 24 + 9 = 33 bytes.
    ASSERT_EQ(1, replace_file_tail(program.string(), 24, bytes_of("+APPENDED"), 9));
    EXPECT_EQ("PROGRAM-BYTES|NEW-RECORD+APPENDED", read_file_bytes(program));
    EXPECT_EQ(std::vector<std::string>{"veltmora"}, names_in(scratch.path));
}

TEST_F(OwnFileTest, KeepsOwnerAndGroupWhenAllowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file away";
    ASSERT_EQ(0, chown(program.c_str(), 1234, 5678));
    ASSERT_EQ(1, replace_file_tail(program.string(), 14, bytes_of("X"), 1));
    struct stat status;
    ASSERT_EQ(0, stat(program.c_str(), &status));
    EXPECT_EQ(1234u, status.st_uid);
    EXPECT_EQ(5678u, status.st_gid);
    // The mask drops the file type from st_mode but keeps the set-ID and sticky bits in the
    // comparison.
    EXPECT_EQ(0751u, status.st_mode & 07777);
}

TEST_F(OwnFileTest, ALinkIsNeverFollowedToAnotherFile)
{
    fs::path link = scratch.path / "link";
    fs::create_symlink(program, link);
    // The error is ELOOP's text, which open gives for a link under O_NOFOLLOW. Both the link and
    // its target must stay as they were.
    EXPECT_EQ(0, replace_file_tail(link.string(), 14, bytes_of("VIA-LINK"), 8));
    EXPECT_EQ("Too many levels of symbolic links", dos_error_text());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ("PROGRAM-BYTES|OLD-RECORD", read_file_bytes(program));
}

TEST(UnderSystemPrefix, OnlyTheTreeOfUsr)
{
    EXPECT_TRUE(under_system_prefix("/usr/bin/veltmora"));
    EXPECT_TRUE(under_system_prefix("/usr/local/bin/veltmora"));
    EXPECT_FALSE(under_system_prefix("/usrlocal/veltmora"));
    EXPECT_FALSE(under_system_prefix("/home/fido/usr/bin/veltmora"));
    EXPECT_FALSE(under_system_prefix("usr/bin/veltmora"));
}

TEST_F(OwnFileTest, RefusalsLeaveTheOriginalUntouched)
{
    EXPECT_EQ(
        0, replace_file_tail(program.string(), 25, bytes_of("X"), 1)); // keeps more than there is
    fs::permissions(program, fs::perms(0555));
    EXPECT_EQ(0, replace_file_tail(program.string(), 14, bytes_of("X"), 1)); // read-only
    EXPECT_EQ("Permission denied", dos_error_text());
    // Keeping 0 bytes asks nothing of the old contents, so only the file's absence can make this
    // fail.
    EXPECT_EQ(0, replace_file_tail((scratch.path / "absent").string(), 0, bytes_of("X"), 1));

    EXPECT_EQ("PROGRAM-BYTES|OLD-RECORD", read_file_bytes(program));
    EXPECT_EQ(std::vector<std::string>{"veltmora"}, names_in(scratch.path));
}

TEST_F(OwnFileTest, AFailedWriteLeavesTheOriginalAndNoCopy)
{
    // The new copy would be 199000 + 6 bytes long. The limit of 100000 stops it inside the head,
    // that of 199003 after three bytes of the record.
    std::string original(200000, 'p');
    write_file_bytes(program, original);
    // A file-size limit makes the copy fail half way: in the copied head, or
    // in the record written behind it.
    for (rlim_t limit : {rlim_t(100000), rlim_t(199003)}) {
        SCOPED_TRACE(limit);
        InChild limited;
        limited.limits.push_back({RLIMIT_FSIZE, limit});
        ChildRun child = run_in_child(
            [&] {
                // A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process;
                // the child has to live on to see the write fail.
                start_process();
                int result = replace_file_tail(program.string(), 199000, bytes_of("RECORD"), 6);
                // Only the exit status carries the child's finding to the parent, so both
                // conditions are folded into it.
                return result == 0 && dos_error_text() == "File too large" ? 0 : 1;
            },
            limited);
        EXPECT_EQ(0, child.status);
        EXPECT_EQ(original, read_file_bytes(program));
        EXPECT_EQ(std::vector<std::string>{"veltmora"}, names_in(scratch.path));
    }
}

} // namespace
