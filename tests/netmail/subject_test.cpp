// The subject of a file-attach message: the split into names, the test for
// a subject already re-attached, the ".." names and the rebuilt subject.
#include "netmail/subject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netmail/message.h"
#include "support/message_bytes.h"

namespace
{

// The views point into string literals, which outlive the table, so no text is copied.
struct SplitCase {
    std::string_view subject;
    std::vector<std::string_view> names;
};

TEST(Subject, SplitsAtRunsOfBlanksAndCommas)
{
    // A run of blanks and commas counts as one separator. In the second case the leading " ," and
    // the ",, " between the names therefore give no empty names, and a subject of separators alone
    // gives an empty list.
    const SplitCase cases[] = {
        {"PKT1.ARC, PKT2.ARC", {"PKT1.ARC", "PKT2.ARC"}},
        {" ,A.ZIP,, B.ZIP ", {"A.ZIP", "B.ZIP"}},
        {"A.ZIP", {"A.ZIP"}},
        {"A\tB.ZIP;C", {"A\tB.ZIP;C"}}, // tabs and other bytes belong to the names
        {"", {}},
        {" , ,,", {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(c.names, split_file_names(c.subject));
    }
}

struct PrefixCase {
    std::string_view subject;
    std::string_view file_path;
    bool begins;
};

TEST(Subject, AlreadyReattachedFoldsOnlyAsciiLetters)
{
    // "[" is 0x5B and "{" is 0x7B, the same 0x20 apart as a capital and its small letter. That
    // case fails if the fold flips the bit without first checking for a letter. An empty path
    // begins every subject, even an empty one.
    constexpr PrefixCase cases[] = {
        {"C:\\File\\Net\\A.ZIP", "C:\\File\\Net\\", true},
        {"c:\\file\\net\\A.ZIP", "C:\\File\\Net\\", true},
        {"C:\\File\\Net\\A.ZIP B.ZIP", "C:\\File\\Net\\", true}, // only the start counts
        {"D:\\IN\\A.ZIP", "C:\\File\\Net\\", false},
        {"C:/File/Net/A.ZIP", "C:\\File\\Net\\", false}, // other bytes exactly
        {"C:\\File\\Net", "C:\\File\\Net\\", false},     // shorter than the path
        {"\x81\\A.ZIP", "\x9A\\", false},                // PC letters are not folded
        {"[\\A", "{\\", false},
        {"A.ZIP", "", true},
        {"", "", true},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(c.begins, begins_with_file_path(c.subject, c.file_path));
    }
}

struct OutsideCase {
    std::string_view name;
    bool leaves;
};

TEST(Subject, NamesWithADotDotComponentLeaveTheFileArea)
{
    // Only a whole component equal to ".." counts, with either slash as the border. "..." and
    // "..A.ZIP" merely start with two dots. A drive path is not reported, since the rebuilt
    // subject puts the file path in front of it too.
    constexpr OutsideCase cases[] = {
        {"..\\VELTMORA.PRM", true},
        {"../etc/passwd", true},
        {"SUB\\..\\..\\X", true},
        {"SUB/..", true},
        {"..", true},
        {"...", false},
        {"..A.ZIP", false},
        {"A..ZIP", false},
        {"D:\\IN\\A.ZIP", false},
        {"A.ZIP", false},
    };
    for (const OutsideCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.leaves, leaves_file_area(c.name));
    }
}

TEST(Subject, RebuiltSubjectPrefixesEveryName)
{
    EXPECT_EQ("C:\\File\\Net\\PKT1.ARC C:\\File\\Net\\PKT2.ARC",
              rebuild_subject({"PKT1.ARC", "PKT2.ARC"}, "C:\\File\\Net\\"));
    EXPECT_EQ("C:\\File\\Net\\D:\\IN\\A.ZIP",
              rebuild_subject({"D:\\IN\\A.ZIP"}, "C:\\File\\Net\\"));
}

TEST(Subject, PutSubjectEndsTheTextAndKeepsTheBytesBehind)
{
    // The subject field is the 72 bytes from 72 to 143. Filling it with 71 letters makes any byte
    // that put_subject touches behind the new text show up.
    std::string header = with_subject(sample_header(), std::string(71, 'S'));
    // The sv literal counts its NUL, so 9 bytes change, 72 to 80, and the old "S" bytes from 81 on
    // must stay.
    std::string expected = with_bytes(header, 72, "C:\\A.ZIP\0"sv);
    auto* bytes = reinterpret_cast<std::uint8_t*>(header.data());
    put_subject(bytes, "C:\\A.ZIP");
    EXPECT_EQ(expected, header);

    // The longest text that fits: 71 characters and the NUL at byte 143. Byte 144 belongs to the
    // next field and must not change.
    put_subject(bytes, std::string(71, 'L'));
    EXPECT_EQ(std::string(71, 'L') + '\0', header.substr(72, 72));
    EXPECT_EQ(expected.substr(144), header.substr(144));
}

} // namespace
