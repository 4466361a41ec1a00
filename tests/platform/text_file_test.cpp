// DOS text files: CRs dropped and Ctrl-Z as the end when reading, lines cut
// as fgets cuts them, CR LF when writing, and failed writes reported.
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <vector>

#include "support/child_run.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// Reads and writes DOS text files in a scratch directory and compares the lines or bytes that
// result. Reading goes through read_lines, which writes the given bytes, opens them and collects
// lines until the reader reports the end. Writing follows a fixed order: open the directory,
// create a draft in it, write, finish the draft, and place it under its name. A failure along the
// way has to leave the earlier file alone.
struct TextFileTest : ::testing::Test {
    ScratchDir scratch;

    std::vector<std::string> read_lines(const std::string& bytes, std::size_t max_chars)
    {
        // Written as IN.RTE but opened as in.rte, so each use also checks that a name is found in
        // another case.
        write_file_bytes(scratch.path / "IN.RTE", bytes);
        TextReader reader;
        EXPECT_EQ(1, text_open_read((scratch.path / "in.rte").string(), reader));
        std::vector<std::string> lines;
        std::string line;
        while (text_read_line(reader, line, max_chars))
            lines.push_back(line);
        // A reader at its end must go on saying so when asked again.
        EXPECT_EQ(0, text_read_line(reader, line, max_chars));
        return lines;
    }
};

TEST_F(TextFileTest, ReadingDropsCrsAndEndsAtCtrlZ)
{
    struct Case {
        const char* bytes;
        std::size_t max_chars;
        std::vector<std::string> lines;
    };
    // Literals are split after \x1a because a hex escape takes in every hex digit that follows,
    // such as the "c" or the "a" of "after". Limits count the characters kept: "ab\r\ncd" with 3
    // gives "ab\n", as the dropped CR takes no room.
    const Case cases[] = {
        {"one\r\ntwo\r\n\r\nlast", 126, {"one\n", "two\n", "\n", "last"}},
        {"a\rb\r\r\n", 126, {"ab\n"}},
        {"a\r\nb\x1a"
         "c\r\n",
         126,
         {"a\n", "b"}},
        {"\x1a"
         "after",
         126,
         {}},
        {"", 126, {}},
        {"abcdefghij\n", 4, {"abcd", "efgh", "ij\n"}},
        {"abc\ndef", 3, {"abc", "\n", "def"}}, // the line feed does not fit
        {"ab\r\ncd", 3, {"ab\n", "cd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(c.lines, read_lines(c.bytes, c.max_chars));
    }
}

TEST_F(TextFileTest, LinesAcrossBlockBoundariesComeWhole)
{
    // Lines of changing length put CR, LF and Ctrl-Z at every offset of a block.
    std::string bytes, expected;
    // Texts run from 0 to 96 characters, so with the line feed none reaches the limit of 126 and
    // no line is cut.
    for (int i = 0; bytes.size() < 300000; ++i) {
        std::string text(std::size_t(i % 97), char('a' + i % 26));
        bytes += text + "\r\n";
        expected += text + "\n";
    }
    // The 70000 bytes behind Ctrl-Z must not show up in any line.
    bytes += "tail\x1a" + std::string(70000, 'z');
    expected += "tail";

    std::string joined;
    for (const std::string& line : read_lines(bytes, 126))
        joined += line;
    EXPECT_EQ(expected, joined);
}

TEST_F(TextFileTest, BlocksOfCrsAloneAreReadPast)
{
    // Whole blocks that drop to no text at all, then a line across them.
    std::string bytes = "a" + std::string(200000, '\r') + "b\r\n";
    // The 200000 CRs do not count towards the 126 characters, so the line is not cut between "a"
    // and "b".
    EXPECT_EQ(std::vector<std::string>{"ab\n"}, read_lines(bytes, 126));
}

TEST_F(TextFileTest, OpeningAMissingFileFails)
{
    TextReader reader;
    EXPECT_EQ(0, text_open_read((scratch.path / "ABSENT.PRM").string(), reader));
}

TEST_F(TextFileTest, WritingTurnsLineFeedsIntoCrLf)
{
    DosFile directory = dos_open_searchable_directory(scratch.path.string());
    TextWriter writer;
    ASSERT_EQ(1, text_create_draft_at(directory, "OUT.PRM", writer));
    text_write(writer, "MyNode 1:2/3\n");
    std::string many;
    // 20000 lines of 11 characters become 240000 bytes once each has its CR.
    for (int i = 0; i < 20000; ++i)
        many += "From 1:2/3\n";
    text_write(writer, many);
    text_write(writer, "last");
    EXPECT_EQ(1, text_finish_draft(writer));
    EXPECT_EQ(1, text_place_draft(writer, "OUT.PRM"));

    std::string expected = "MyNode 1:2/3\r\n";
    for (int i = 0; i < 20000; ++i)
        expected += "From 1:2/3\r\n";
    expected += "last";
    EXPECT_EQ(expected, read_file_bytes(scratch.path / "OUT.PRM"));
    // One entry means that the draft did not stay beside the placed file.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()));
}

TEST_F(TextFileTest, AFailedWriteMakesTheCommitFailAndLeavesTheFileAsItWas)
{
    std::string out = (scratch.path / "OUT.PRM").string();
    write_file_bytes(out, "before\r\n");
    DosFile directory = dos_open_searchable_directory(scratch.path.string());
    TextWriter writer;
    ASSERT_EQ(1, text_create_draft_at(directory, "OUT.PRM", writer));
    {
        // With SIGXFSZ ignored, a write past 100 bytes fails with an error instead of ending the
        // test program.
        FileSizeLimit limit(100, SIG_IGN);
        for (int i = 0; i < 20000; ++i)
            text_write(writer, "From 1:2/3\n");
        // The writes' own results are not looked at; finishing the draft is where their failure is
        // told.
        EXPECT_EQ(0, text_finish_draft(writer));
    }
    EXPECT_EQ("File too large", dos_error_text());
    EXPECT_EQ("before\r\n", read_file_bytes(out));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()));

    DosFile nowhere = dos_open_searchable_directory((scratch.path / "no").string());
    // A writer whose draft could not be created must still take text_write and text_finish_draft
    // calls, and finish with 0.
    TextWriter never_opened;
    EXPECT_EQ(0, text_create_draft_at(nowhere, "DIR.PRM", never_opened));
    text_write(never_opened, "x\n");
    EXPECT_EQ(0, text_finish_draft(never_opened));
    EXPECT_FALSE(fs::exists(scratch.path / "no"));
}

} // namespace
