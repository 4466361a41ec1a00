// The DOS rules of delete, rename and open on the host: a read-only file is
// not deleted, an existing name is not renamed over, only regular files are
// deleted, renamed or opened (a FIFO's open never waits), and the program's
// own replace renames over whatever has the name.
#include "platform/dos_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

struct RuleCase {
    const char* name;
    const char* read_only; // a file made read-only, or ""
    const char* fifo;      // a FIFO made, or ""
    std::function<int(const std::string& dir)> service;
    int result;
    const char* a_after; // what A.PRM holds afterwards ("" for no file)
    const char* b_after; // the same for B.BAK
};

std::string bytes_or_none(const fs::path& path)
{
    if (fs::is_fifo(path))
        return "fifo";
    return fs::exists(path) ? read_file_bytes(path) : "";
}

TEST(DosFileRules, DeleteRenameAndOpen)
{
    auto open_for_reading = [](const std::string& path) {
        return dos_open(path, DosAccess::read_only).is_open() ? 1 : 0;
    };
    const RuleCase cases[] = {
        {"delete a file", "", "", [](auto d) { return dos_delete(d + "/B.BAK"); }, 1, "a", ""},
        {"delete a read-only file", "B.BAK", "", [](auto d) { return dos_delete(d + "/B.BAK"); }, 0,
         "a", "b"},
        {"delete a FIFO", "", "B.BAK", [](auto d) { return dos_delete(d + "/B.BAK"); }, 0, "a",
         "fifo"},
        {"rename onto a file", "", "",
         [](auto d) { return dos_rename(d + "/A.PRM", d + "/B.BAK"); }, 0, "a", "b"},
        {"rename onto a read-only file", "B.BAK", "",
         [](auto d) { return dos_rename(d + "/A.PRM", d + "/B.BAK"); }, 0, "a", "b"},
        {"rename a FIFO", "", "A.PRM",
         [](auto d) { return dos_rename(d + "/A.PRM", d + "/C.BAK"); }, 0, "fifo", "b"},
        {"rename to a free name", "", "",
         [](auto d) { return dos_rename(d + "/B.BAK", d + "/C.BAK"); }, 1, "a", ""},
        {"own replace onto a file", "", "",
         [](auto d) { return dos_replace(d + "/A.PRM", d + "/B.BAK"); }, 1, "", "a"},
        {"open a FIFO", "", "A.PRM", [&](auto d) { return open_for_reading(d + "/A.PRM"); }, 0,
         "fifo", "b"},
        {"open a directory", "", "", [&](auto d) { return open_for_reading(d); }, 0, "a", "b"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        std::string dir = scratch.path.string();
        write_file_bytes(scratch.path / "A.PRM", "a");
        write_file_bytes(scratch.path / "B.BAK", "b");
        if (*c.fifo != '\0') {
            fs::remove(scratch.path / c.fifo);
            ASSERT_EQ(0, mkfifo((scratch.path / c.fifo).c_str(), 0644));
        }
        if (*c.read_only != '\0')
            fs::permissions(scratch.path / c.read_only, fs::perms::owner_read);
        EXPECT_EQ(c.result, c.service(dir));
        EXPECT_EQ(c.a_after, bytes_or_none(scratch.path / "A.PRM"));
        EXPECT_EQ(c.b_after, bytes_or_none(scratch.path / "B.BAK"));
    }
}

} // namespace
