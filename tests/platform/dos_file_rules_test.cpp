// The DOS rules of delete, rename and open on the host: a read-only file is
// not deleted, an existing name is not renamed over, only regular files are
// deleted, renamed or opened (a FIFO's open never waits), a draft is never
// made to replace what DOS would not create, and the program's own replace
// renames over whatever has the name.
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
    std::function<int(const DosFile& dir, const std::string& path)> service;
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
    auto open_for_reading = [](const DosFile& dir, const std::string& name) {
        return dos_open_at(dir, name, DosAccess::read_only).is_open() ? 1 : 0;
    };
    auto draft_over = [](const DosFile& dir, const std::string& name) {
        std::string draft;
        return dos_create_draft_at(dir, name, draft).is_open() ? 1 : 0;
    };
    const RuleCase cases[] = {
        {"delete a file", "", "", [](auto& d, auto&) { return dos_delete_at(d, "B.BAK"); }, 1, "a",
         ""},
        {"delete a read-only file", "B.BAK", "",
         [](auto& d, auto&) { return dos_delete_at(d, "B.BAK"); }, 0, "a", "b"},
        {"delete a FIFO", "", "B.BAK", [](auto& d, auto&) { return dos_delete_at(d, "B.BAK"); }, 0,
         "a", "fifo"},
        {"rename onto a file", "", "",
         [](auto& d, auto&) { return dos_rename_at(d, "A.PRM", "B.BAK"); }, 0, "a", "b"},
        {"rename onto a read-only file", "B.BAK", "",
         [](auto& d, auto&) { return dos_rename_at(d, "A.PRM", "B.BAK"); }, 0, "a", "b"},
        {"rename a FIFO", "", "A.PRM",
         [](auto& d, auto&) { return dos_rename_at(d, "A.PRM", "C.BAK"); }, 0, "fifo", "b"},
        {"rename to a free name", "", "",
         [](auto& d, auto&) { return dos_rename_at(d, "B.BAK", "C.BAK"); }, 1, "a", ""},
        {"own replace onto a file", "", "",
         [](auto& d, auto&) { return dos_replace_at(d, "A.PRM", "B.BAK"); }, 1, "", "a"},
        {"open a FIFO", "", "A.PRM", [&](auto& d, auto&) { return open_for_reading(d, "A.PRM"); },
         0, "fifo", "b"},
        {"open a directory", "", "",
         [&](auto&, auto& path) {
             return open_for_reading(dos_open_searchable_directory(path), ".");
         },
         0, "a", "b"},
        {"a draft to replace a file", "", "",
         [&](auto& d, auto&) { return draft_over(d, "A.PRM"); }, 1, "a", "b"},
        {"a draft to replace a read-only file", "A.PRM", "",
         [&](auto& d, auto&) { return draft_over(d, "A.PRM"); }, 0, "a", "b"},
        {"a draft to replace a FIFO", "", "A.PRM",
         [&](auto& d, auto&) { return draft_over(d, "A.PRM"); }, 0, "fifo", "b"},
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
        DosFile directory = dos_open_searchable_directory(dir);
        EXPECT_EQ(c.result, c.service(directory, dir));
        EXPECT_EQ(c.a_after, bytes_or_none(scratch.path / "A.PRM"));
        EXPECT_EQ(c.b_after, bytes_or_none(scratch.path / "B.BAK"));
    }
}

} // namespace
