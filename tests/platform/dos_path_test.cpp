// DOS path texts: the lexical host form, and the case-insensitive lookup of
// each component in a scratch directory.
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

struct PathCase {
    const char* dos;
    const char* host;
};

constexpr PathCase lexical_cases[] = {
    {"C:\\Msg\\Net\\", "/Msg/Net/"},
    {"C:MSG", "MSG"},
    {"c:\\", "/"},
    {"Msg/Net\\A.MSG", "Msg/Net/A.MSG"},
    {"VELTMORA.RTE", "VELTMORA.RTE"},
    {"1:\\x", "1:/x"}, // not a drive letter
    {"", ""},
};

TEST(HostPathText, DropsTheDriveAndTakesBothSlashes)
{
    for (const PathCase& c : lexical_cases) {
        SCOPED_TRACE(c.dos);
        EXPECT_EQ(c.host, host_path_text(c.dos));
    }
}

// A tree with case variants, entered as the current directory.
struct ResolveTest : ::testing::Test {
    ScratchDir scratch;
    fs::path saved_directory = fs::current_path();

    void SetUp() override
    {
        fs::create_directories(scratch.path / "Msg" / "Net");
        write_file_bytes(scratch.path / "Msg" / "Net" / "A.MSG", "a");
        write_file_bytes(scratch.path / "Data", "1");
        write_file_bytes(scratch.path / "DATA", "2");
        write_file_bytes(scratch.path / "data.txt", "3");
        write_file_bytes(scratch.path / "DATA.TXT", "4");
        write_file_bytes(scratch.path / "Data.Txt", "5");
        fs::current_path(scratch.path);
    }
    void TearDown() override { fs::current_path(saved_directory); }
};

TEST_F(ResolveTest, EachComponentIsLookedUpWithoutRegardToCase)
{
    const PathCase cases[] = {
        {"msg\\net\\a.msg", "Msg/Net/A.MSG"},
        {"MSG/NET/", "Msg/Net/"},
        {"C:msg\\NET\\A.msg", "Msg/Net/A.MSG"},
        {"Data", "Data"},         // the exact name wins over a variant
        {"DATA", "DATA"},         //
        {"data", "DATA"},         // several variants: the first in byte order
        {"dAtA.tXt", "DATA.TXT"}, //
        {"data.txt", "data.txt"}, //
        {"msg\\NoSuch\\net\\a.msg", "Msg/NoSuch/net/a.msg"}, // the rest kept as given
        {"msg\\Net\\A.MSG\\x", "Msg/Net/A.MSG/x"},           // a file is no directory
        {".\\msg\\..\\MSG\\net", "./Msg/../Msg/Net"},
        {"NewName.Txt", "NewName.Txt"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.dos);
        EXPECT_EQ(c.host, resolve_host_path(c.dos));
    }
}

TEST_F(ResolveTest, AbsoluteDosPathWithDriveReachesTheHostRoot)
{
    std::string dos = "C:" + scratch.path.string() + "/msg/NET/a.msg";
    for (char& c : dos)
        if (c == '/')
            c = '\\';
    EXPECT_EQ((scratch.path / "Msg" / "Net" / "A.MSG").string(), resolve_host_path(dos));
}

} // namespace
