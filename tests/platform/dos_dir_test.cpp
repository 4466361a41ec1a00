// Directory search: the DOS wildcard rules, the message-number order, and
// which entries of a real directory are found.
#include "platform/dos_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

constexpr MatchCase match_cases[] = {
    {"????????.MSG", "2.MSG", true},
    {"????????.MSG", "2.msg", true},
    {"????????.MSG", "12345678.MSG", true},
    {"????????.MSG", "README.MSG", true},
    {"????????.MSG", "123456789.MSG", false},
    {"????????.MSG", "2.TXT", false},
    {"????????.MSG", "2.MSGX", false},
    {"????????.MSG", "2", false},
    {"????????.MSG", ".MSG", false},
    {"????????.MSG", "2.MS", false},
    {"????????.MS?", "2.MS", true}, // "?" matches nothing at the end of its part
    {"A?", "A", true},
    {"A?C", "AC", false}, // but only there
    {"*.MSG", "ANYTHING.MSG", true},
    {"A*.*", "ABC.TXT", true},
    {"A*.*", "A", true},
    {"A*.*", "BA.TXT", false},
    {"*", "NOEXT", true},
    {"*", "HAS.EXT", false},
    {"*.*", "A.B.C", false}, // not a DOS name
    {"*.*", "A.", false},
    {"????????.MSG", "2.M\xC5G", false},
    {"????????.M\xC5G", "2.m\xC5g", true}, // only ASCII letters fold
};

TEST(DosNameMatches, FollowsTheDosWildcardRules)
{
    for (const MatchCase& c : match_cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
        EXPECT_EQ(c.matches, dos_name_matches(c.pattern, c.name));
    }
}

// Message names out of order, and the order of the DOS search: names without
// leading digits first (0.MSG is message 0, not one of them), then by the
// number the digits spell, ties by their bytes.
const std::vector<std::string> scrambled_names = {
    "10.MSG", "2.MSG",  "ABC.MSG", "02.MSG",  "README.MSG", "1.MSG", "100.MSG",
    "00.MSG", "2A.MSG", "_X.MSG",  "002.MSG", "9.MSG",      "0.MSG", "99999999.MSG"};
const std::vector<std::string> names_in_order = {
    "ABC.MSG", "README.MSG", "_X.MSG", "0.MSG", "00.MSG", "1.MSG",   "002.MSG",
    "02.MSG",  "2.MSG",      "2A.MSG", "9.MSG", "10.MSG", "100.MSG", "99999999.MSG"};

// A message area with every kind of entry the search must sort out.
struct FindTest : ::testing::Test {
    ScratchDir scratch;
    fs::path area = scratch.path / "msgs";

    void SetUp() override
    {
        fs::create_directory(area);
        for (const char* name :
             {"10.MSG", "2.MSG", "README.MSG", "7.msg", "1.TXT", "123456789.MSG", ".7.MSG"})
            write_file_bytes(area / name, "x");
        fs::create_directory(area / "5.MSG");
        fs::create_symlink("2.MSG", area / "3.MSG");
        fs::create_symlink("nowhere", area / "4.MSG");
        fs::create_symlink("5.MSG", area / "6.MSG"); // a link to a directory
    }

    std::vector<std::string> find_all(const std::string& dos_pattern, DosSearch& search)
    {
        std::vector<std::string> found;
        std::string name;
        for (int more = dos_find_first(dos_pattern, search, name); more;
             more = dos_find_next(search, name))
            found.push_back(name);
        return found;
    }
};

TEST_F(FindTest, ListsRegularFilesInMessageNumberOrder)
{
    DosSearch search;
    std::vector<std::string> found =
        find_all("C:" + scratch.path.string() + "\\MSGS\\????????.MSG", search);
    const std::vector<std::string> expected = {"README.MSG", "2.MSG", "3.MSG", "7.msg", "10.MSG"};
    EXPECT_EQ(expected, found);
    EXPECT_EQ(area.string() + "/", search.host_directory);
}

TEST_F(FindTest, GivesNamesInMessageNumberOrder)
{
    fs::path order = scratch.path / "order";
    fs::create_directory(order);
    for (const std::string& name : scrambled_names)
        write_file_bytes(order / name, "x");
    DosSearch search;
    EXPECT_EQ(names_in_order, find_all((order / "*.MSG").string(), search));
}

TEST_F(FindTest, ThePatternInTheCurrentDirectory)
{
    fs::path saved = fs::current_path();
    fs::current_path(area);
    DosSearch search;
    std::vector<std::string> found = find_all("????????.MSG", search);
    fs::current_path(saved);
    EXPECT_EQ(5u, found.size());
    EXPECT_EQ("", search.host_directory);
}

TEST_F(FindTest, TheListIsFixedWhenTheSearchStarts)
{
    DosSearch search;
    std::string name;
    ASSERT_EQ(1, dos_find_first((area / "????????.MSG").string(), search, name));
    EXPECT_EQ("README.MSG", name);
    write_file_bytes(area / "1.MSG", "new");
    fs::remove(area / "10.MSG");
    std::vector<std::string> rest;
    while (dos_find_next(search, name))
        rest.push_back(name);
    const std::vector<std::string> expected = {"2.MSG", "3.MSG", "7.msg", "10.MSG"};
    EXPECT_EQ(expected, rest);
    EXPECT_EQ(0, dos_find_next(search, name));
}

TEST_F(FindTest, NothingFoundGivesZero)
{
    DosSearch search;
    std::string name = "unchanged";
    EXPECT_EQ(0, dos_find_first((scratch.path / "absent" / "????????.MSG").string(), search, name));
    EXPECT_EQ(0, dos_find_first((area / "????????.ZIP").string(), search, name));
    EXPECT_EQ("unchanged", name);
}

} // namespace
