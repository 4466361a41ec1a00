// Names looked up in a directory without regard to letter case: the exact
// name before any variant, else the first variant in byte order, and a name
// that stands for something other than a regular file.
#include "platform/name_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

TEST(NameLookup, ExactNameFirstThenTheFirstVariantInByteOrder)
{
    ScratchDir scratch;
    for (const char* name : {"Both.zip", "BOTH.ZIP", "both.ZIP", "Mixed.Zip", "mixed.zip"})
        write_file_bytes(scratch.path / name, "file");
    fs::create_directory(scratch.path / "Dir.zip");
    fs::create_symlink(scratch.path / "nowhere", scratch.path / "lost.zip");
    write_file_bytes(scratch.path / "LOST.ZIP", "file");

    struct Case {
        const char* name;
        bool present;
        const char* stored;
    };
    const Case cases[] = {
        {"Both.zip", true, "Both.zip"},   // exact, though BOTH.ZIP comes first in byte order
        {"both.ZIP", true, "both.ZIP"},   // exact
        {"bOTH.zip", true, "BOTH.ZIP"},   // no exact name: the first variant
        {"MIXED.ZIP", true, "Mixed.Zip"}, // the first variant
        {"dir.zip", false, "dir.zip"},    // a directory is no file
        {"lost.zip", false, "lost.zip"},  // the exact name is a link that leads nowhere
        {"none.zip", false, "none.zip"},
    };
    NameLookup lookup;
    open_name_lookup(scratch.path.string(), lookup);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stored;
        EXPECT_EQ(c.present, look_up_file(lookup, c.name, stored));
        EXPECT_EQ(c.stored, stored);
    }

    CaseFoldedNames names;
    ASSERT_TRUE(list_case_folded_names(lookup.directory.handle, names));
    EXPECT_EQ("Both.zip", case_variant(names, "Both.zip").value_or("(none)"));
    EXPECT_EQ("BOTH.ZIP", case_variant(names, "BoTh.ZiP").value_or("(none)"));
    EXPECT_EQ("lost.zip", case_variant(names, "lost.zip").value_or("(none)"));
    EXPECT_FALSE(case_variant(names, "none.zip").has_value());
}

} // namespace
