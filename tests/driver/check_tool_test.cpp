// veltmora-check: each warning of its rules check against a small routing
// file, the lines that decide a route, and a dry run over a node that
// changes nothing and foretells what the run then does.
#include "driver/check_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/message_bytes.h"
#include "support/program_node.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// The tool in a child of the test, in dir, its two streams in one.
ChildRun check(const fs::path& dir, std::vector<std::string> args)
{
    // The working directory belongs to the whole process, so the change to dir is made in a child
    // and leaves the other tests where they were. No test here expects the status 99, so a failed
    // chdir shows as a failure.
    return run_in_child([&]() -> int {
        if (chdir(dir.c_str()) != 0)
            return 99;
        args.insert(args.begin(), "veltmora-check");
        // argv points into the strings of args, so args must not change from here on; the tool
        // name goes in before. The null pointer at the end is what main would get.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        return run_check_tool(int(args.size()), argv.data());
    });
}

// One routing file and a warning that it must give. The warning text is without its place and the
// word "warning:", which the test puts in front.
struct WarningCase {
    const char* name;
    std::string rules;
    int line; // 0 for a warning about the whole file
    std::string warning;
    int warnings = 1; // how many the file gives in all; 0: not looked at
};

class RulesWarning : public ::testing::TestWithParam<WarningCase>
{
  protected:
    ScratchDir scratch;
};

TEST_P(RulesWarning, IsToldWithItsLineNumber)
{
    const WarningCase& row = GetParam();
    write_file_bytes(scratch.path / "R.RTE", row.rules);
    ChildRun result = check(scratch.path, {"rules", "R.RTE"});
    // A warning about a line begins with "R.RTE:2: ", for example, and one about the whole file
    // with "R.RTE: ".
    std::string where = row.line == 0 ? "R.RTE: " : "R.RTE:" + std::to_string(row.line) + ": ";
    // The line feed is part of what is looked for, so a message that goes on after the expected
    // text does not pass.
    EXPECT_NE(std::string::npos, result.output.find(where + "warning: " + row.warning + "\n"))
        << result.output;
    if (row.warnings != 0) {
        // The total catches a warning too many, which the search for one message would miss.
        EXPECT_NE(std::string::npos,
                  result.output.find("R.RTE: " + std::to_string(row.warnings) + " warning(s)\n"))
            << result.output;
    }
    // Warnings give 1; a file without any gives 0, and a check that cannot be done gives 2.
    EXPECT_EQ(1, result.status);
}

const std::string own = "mynode 2:5020/1\n";

// Of a node the digits after its last other character count, and of these the last five: "4x0"
// leaves "0" and "1000000" leaves "00000", both node 0, while 70000 is kept and is merely too
// large. The first address after "from" is the origin; those behind it, also on later lines, are
// destinations. In the cases with NUL bytes the sv suffix keeps the text whole, where a plain
// literal would end at the first NUL, and \x32 stands for the digit because "\02" would be read as
// one octal escape.
INSTANTIATE_TEST_SUITE_P(
    EachWarning, RulesWarning,
    ::testing::Values(
        WarningCase{"later_token_undeciphered", own + "from 5020/2 5020/3 5020\n", 2,
                    R"("5020" cannot be deciphered (it has no "/"): it is skipped)"},
        WarningCase{
            "first_token_undeciphered", own + "from 5020/2 5020/3\n5020 5020/4\n", 3,
            R"("5020" cannot be deciphered (it has no "/"): the rest of the line is not read)"},
        WarningCase{
            "keyword_role_passes_on", own + "fromage 5020/2 5020/3\n5020/4 5020/5\n", 2,
            R"("age" cannot be deciphered (it has no "/"): the rest of the line is not read, )"
            R"(and the role of "from" passes to the first address of a later line)"},
        WarningCase{"letter_in_node", own + "from 5020/2 5020/4x0\n", 2,
                    R"(in "5020/4x0" the node "4x0" holds characters other than digits: only the )"
                    "digits after the last of them count, so it becomes 00000"},
        WarningCase{"node_of_seven_digits", own + "from 5020/2 5020/1000000\n", 2,
                    R"(in "5020/1000000" the node "1000000" has more than five digits: only the )"
                    "last five count, so it becomes 00000"},
        WarningCase{"node_above_65535", own + "from 5020/2 5020/70000\n", 2,
                    R"(in "5020/70000" the node 70000 is above 65535, which no message can carry)"},
        WarningCase{"colon_for_slash", own + "from 5020/2 5020:/1\n", 2,
                    R"("5020:/1" becomes 5020:00000/00001.*: the net is empty, so "5020" is the )"
                    R"(zone and the net is 0; was "5020/1" meant?)"},
        WarningCase{"zone_wildcard", own + "from 5020/2 ?:5020/7\n", 2,
                    R"("?:5020/7" becomes 02:05020/00007.*: the zone "?" is not a number, so the )"
                    "zone of MyNode is used (not any zone)"},
        WarningCase{"colon_after_slash", own + "from 5020/2 250/7:1\n", 2,
                    R"("250/7:1" becomes 250:00001/00007.*: the ":" after the "/" makes what )"
                    "stands before it the zone"},
        WarningCase{"short_wildcard", own + "from 5020/2 5021/?\n", 2,
                    R"(in "5021/?" the node "?" matches only 0000?, that is nodes 0 to 9; write )"
                    R"("5021/?????" for every node)"},
        WarningCase{"no_own_node_line", "from 2:5020/2 2:5020/3\n", 0,
                    "no MyNode line: the zone of MyNode stays 0, so messages are matched as zone "
                    R"(00 and rules written with a zone (such as "2:") never match)"},
        WarningCase{"own_node_without_zone", "mynode 5020/1\nfrom 5020/2 5020/3\n", 1,
                    R"(the own node "5020/1" has no zone: the zone of MyNode is read from its )"
                    "net, 5020"},
        WarningCase{"before_own_node", "from 5020/2 5020/3\n" + own, 1,
                    "before the MyNode line: its addresses without a zone are read with zone 00 "
                    "here, and with the zone of MyNode once read back from the parameter file"},
        WarningCase{"later_origin_widened", own + "from 5020/4?? 5020/1\nfrom 5020/450 5030/1\n", 3,
                    "the origin 02:05020/00450.* falls in the origin 02:05020/004??.* of line 2: "
                    "the destinations given for it are allowed from all of 02:05020/004??.*, not "
                    "only from 02:05020/00450.*"},
        WarningCase{"later_wildcard_origin_absorbed",
                    own + "from 5020/450 5030/1\nfrom 5020/4?? 5020/1\n", 3,
                    "the origin 02:05020/004??.* is merged into the origin 02:05020/00450.* of "
                    "line 2: its destinations are allowed from 02:05020/00450.* only"},
        WarningCase{"wildcard_destination_dropped", own + "from 5020/2 5030/1\n5030/?????\n", 3,
                    "the destination 02:05030/?????.* is dropped: it matches 02:05030/00001.* of "
                    "line 2, already listed for this origin, which alone is allowed"},
        WarningCase{"destination_before_origin", own + "5020/3\n", 2,
                    "a destination before the first From line: it is allowed from the built-in "
                    "origin 01:00107/00000.*"},
        WarningCase{"keyword_alone", own + "from\n5020/2 5020/3\n", 2,
                    R"("from" without an address: the first address of a later line takes its )"
                    "role"},
        WarningCase{"keyword_left_at_the_end", own + "from 5020/2 5020/3\nfrom\n", 0,
                    R"(the file ends while a "from" still waits for its address: it is dropped)",
                    2},
        WarningCase{"no_route", own, 0, "no route at all: nothing is forwarded"},
        WarningCase{"empty_file", "", 0,
                    "the file is empty: there are no rules, so nothing is forwarded", 0},
        WarningCase{"byte_order_mark", "\xEF\xBB\xBF" + own + "from 5020/2 5020/3\n", 0,
                    "the file begins with a UTF-8 byte order mark, which veltmora reads as three "
                    "characters of line 1; save it without one",
                    0},
        WarningCase{"utf_16",
                    std::string("\xFF\xFEm\0y\0n\0o\0d\0e\0 \0\x32\0:\0\x31\0/\0\x31\0\n\0"sv), 0,
                    "the file looks like UTF-16 text: veltmora reads each line only up to its "
                    "first NUL byte, so almost nothing of it is read; save it as plain text",
                    0},
        WarningCase{"nul_bytes",
                    own + std::string("from 5020/2\0 5020/3\n"sv) + "from 5020/4 5020/5\n", 0,
                    "the file holds NUL bytes (the first on line 2): veltmora reads each line only "
                    "up to its first NUL",
                    0},
        WarningCase{"line_ends_of_cr_alone", "mynode 2:5020/1\rfrom 5020/2 5020/3\r", 0,
                    "2 line end(s) of a CR alone: veltmora drops every CR, so those lines run "
                    "together into one",
                    0},
        WarningCase{"ctrl_z_before_the_end",
                    own + "from 5020/2 5020/3\n\x1A"
                          "5020/4\n",
                    0, "a Ctrl-Z on line 3 ends the file for veltmora: nothing after it is read"},
        WarningCase{"comment_past_126_characters",
                    own + "from 5020/2 5020/3 ; " + std::string(120, 'x') + " 5020/9\n", 2,
                    "the line is longer than 126 characters: the rest is read as a line of its "
                    "own, and the comment in its first 126 characters ends there, so its rest is "
                    "read as routing text",
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RulesCheck, ListsEveryLineAndWhatItBecomesAndSaysNothingOfASoundFile)
{
    ScratchDir scratch;
    // Covers blanks, a comma and a tab between addresses, and both ways to write one: with a zone,
    // or without it, where the 9 of MyNode is filled in.
    write_file_bytes(scratch.path / "S.RTE", "; sample routing file\n"
                                             "mynode 9:999/1\n"
                                             "from 9:999/12   999/13, 999/14  999/15\n"
                                             "\t999/16 ; indented\n");
    ChildRun result = check(scratch.path, {"rules", "S.RTE"});
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_EQ("   1  ; sample routing file\n"
              "   2  mynode 9:999/1\n"
              "      = MyNode 09:00999/00001.*\n"
              "   3  from 9:999/12   999/13, 999/14  999/15\n"
              "      = From 09:00999/00012.*, to 09:00999/00013.* 09:00999/00014.* "
              "09:00999/00015.*\n"
              "   4          999/16 ; indented\n"
              "      = to 09:00999/00016.* (from 09:00999/00012.*)\n"
              "S.RTE: 0 warning(s)\n",
              result.output);
}

TEST(RulesCheck, RefusesWhatItCannotDo)
{
    ScratchDir scratch;
    // No command, an unknown one, an option where the file belongs, and "why" with one address
    // instead of two: each gives 2, to be told from the 1 that means warnings.
    EXPECT_EQ(2, check(scratch.path, {}).status);
    EXPECT_EQ(2, check(scratch.path, {"lint"}).status);
    EXPECT_EQ(2, check(scratch.path, {"rules", "--quiet"}).status);
    EXPECT_EQ(2, check(scratch.path, {"why", "250/7"}).status);
    ChildRun missing = check(scratch.path, {"rules", "NONE.RTE"});
    EXPECT_EQ(2, missing.status);
    EXPECT_NE(std::string::npos,
              missing.output.find("cannot read NONE.RTE: No such file or directory"))
        << missing.output;
    ChildRun version = check(scratch.path, {"--version"});
    EXPECT_EQ(0, version.status);
    // rfind from position 0 finds the text at the very start or not at all, so nothing may come
    // before the name.
    EXPECT_EQ(0u, version.output.rfind("veltmora-check (VeltMora) ", 0)) << version.output;
}

class CheckOnNode : public ProgramNode
{
  protected:
    // Runs the tool against the node's program. The first of args must be the command, since the
    // option goes in right behind it: "why", "250/7", "100/3" becomes "why", "--program", the
    // path, "250/7", "100/3". Empty args would put the insertion point out of range.
    ChildRun check_node(std::vector<std::string> args) const
    {
        args.insert(args.begin() + 1, {"--program", program.string()});
        return check(scratch.path, args);
    }
};

TEST_F(CheckOnNode, WhyNamesTheLinesThatDecideAndTheSideThatRefuses)
{
    write_file_bytes(scratch.path / "VELTMORA.RTE",
                     "mynode 1:100/100\nfrom 1:250/7 1:100/1\nfrom 1:250/? 1:100/2\n1:100/3\n");
    ChildRun allowed = check_node({"why", "250/7", "100/3"});
    EXPECT_EQ(0, allowed.status) << allowed.output;
    EXPECT_NE(std::string::npos,
              allowed.output.find("allowed: the origin 01:00250/00007.* (lines 2, 3) matches, "
                                  "with its destination 01:00100/00003.* (line 4)\n"))
        << allowed.output;

    ChildRun destination = check_node({"why", "250/7", "100/4"});
    // A refusal by the rules is 1, to be told from 2, where no answer can be given.
    EXPECT_EQ(1, destination.status);
    // The origin is settled first and its destinations are looked at after that, so this message
    // can name the origin that matched.
    EXPECT_NE(std::string::npos,
              destination.output.find("not allowed: the origin 01:00250/00007.* (lines 2, 3) "
                                      "matches first, and none of its destinations matches "
                                      "01:00100/00004.*\n"))
        << destination.output;

    ChildRun origin = check_node({"why", "250/8", "100/2"});
    EXPECT_EQ(1, origin.status);
    EXPECT_NE(std::string::npos,
              origin.output.find("not allowed: no origin of the rules matches 01:00250/00008.*\n"))
        << origin.output;
}

// Without rules where the base name leads, the check names the directory it
// looked in, as a run started there would.
TEST_F(CheckOnNode, NoRulesNamesTheDirectoryLookedIn)
{
    // remove gives no error when the file is not there, so the test does not depend on whether the
    // fixture wrote one.
    fs::remove(scratch.path / "VELTMORA.RTE");
    ChildRun none = check_node({"why", "250/7", "100/3"});
    EXPECT_EQ(2, none.status) << none.output;
    EXPECT_NE(std::string::npos, none.output.find("of base name \"VELTMORA\" can be opened in \"" +
                                                  scratch.path.string() + "/\""))
        << none.output;
}

// The settings are read only from a whole VeltMora program, as
// veltmora-settings reads them: a file that merely ends in a record is not one.
TEST_F(CheckOnNode, SettingsAreReadOnlyFromAWholeProgram)
{
    const std::string bytes = read_file_bytes(program);
    const fs::path record_only = scratch.path / "record-only";
    // The last 220 bytes of a real program are put behind a false start, so the tail is right and
    // the rest is missing. A program shorter than 220 bytes would make substr throw.
    write_file_bytes(record_only, "not a program\n" + bytes.substr(bytes.size() - 220));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"why", "--program", record_only.string(), "250/7", "100/3"},
          std::vector<std::string>{"area", record_only.string()}}) {
        SCOPED_TRACE(args[0]);
        ChildRun refused = check(scratch.path, args);
        EXPECT_EQ(2, refused.status) << refused.output;
        EXPECT_NE(std::string::npos,
                  refused.output.find("veltmora-check: " + record_only.string() +
                                      " is not a VeltMora program, or not a whole one\n"))
            << refused.output;
    }
}

// Every file under dir with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> node_state(const fs::path& dir)
{
    // Keyed by path, so two states compare equal whatever order the directory is read in.
    // Directories are entered with their times too, which can show a file that was made and
    // deleted again: its bytes are gone, but the time of its directory has moved.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> state;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
        state[entry.path().string()] = {entry.is_regular_file() ? read_file_bytes(entry.path())
                                                                : std::string("(directory)"),
                                        fs::last_write_time(entry.path())};
    return state;
}

std::string with_word(std::string bytes, std::size_t offset, char low)
{
    // Gives a 16-bit word with the low byte first; the high byte is 0, so values up to 255 fit.
    // The braces make a string of these two characters, where round brackets would mean a count
    // and a fill character.
    return with_bytes(std::move(bytes), offset, std::string{low, '\0'});
}

// A file area that does not exist, as the run tells it: an error, and no
// message is foretold as re-attached.
TEST_F(CheckOnNode, AreaTellsAFileAreaThatDoesNotExist)
{
    // The same rules and message lead to a re-attachment in the test below, so here the missing
    // directory alone stops it.
    write_file_bytes(scratch.path / "VELTMORA.RTE", node_routing_rules);
    write_file_bytes(message(1), sample_message());
    const std::string files = (scratch.path / "filez").string() + "/";
    write_settings(program, area.string() + "/", files, "VELTMORA", false);

    ChildRun dry = check(scratch.path, {"area", program.string()});
    EXPECT_EQ(2, dry.status) << dry.output;
    EXPECT_NE(std::string::npos,
              dry.output.find("veltmora-check: the file area " + files +
                              " cannot be used: No such file or directory; no message is "
                              "re-attached\n"))
        << dry.output;
    // The error must come instead of the forecast, not beside it.
    EXPECT_EQ(std::string::npos, dry.output.find("would be re-attached")) << dry.output;
    EXPECT_EQ(sample_message(), read_file_bytes(message(1)));
}

TEST_F(CheckOnNode, AreaChangesNoFileAndForetellsTheRun)
{
    using std::chrono::hours;
    // A parameter file older than the routing file: a run would compile.
    write_file_aged(scratch.path / "VELTMORA.PRM", "MyNode 01:00100/00100.*\n", hours(3));
    // An hour newer than the parameter file, so the rules are taken from here. The ages are set by
    // hand, as files written one after the other may get the same time.
    write_file_aged(scratch.path / "VELTMORA.RTE", node_routing_rules, hours(2));
    // Message 1 stays as the sample and is the one to be re-attached; each of the others has one
    // thing that keeps it from that.
    std::string sample = sample_message();
    write_file_aged(message(1), sample, hours(1));
    write_file_aged(message(2), with_word(sample, 168, 8), hours(1));          // origNode 8
    write_file_aged(message(3), with_word(sample, 166, 2), hours(1));          // destNode 2
    write_file_aged(message(4), with_attribute(sample, "\x38\x00"), hours(1)); // Sent
    // The subject starts with the file-area path, which is how a message already done is known.
    write_file_aged(message(5), with_subject(sample, node_file_area + "PKT1.ARC"), hours(1));
    // A comma between blanks: separators with no name among them.
    write_file_aged(message(6), with_subject(sample, " , "), hours(1));
    write_file_aged(message(7), "short", hours(1));
    // Taken after the last write, as both the dry run and the real run are compared with it.
    auto before = node_state(scratch.path);

    ChildRun dry = check(scratch.path, {"area", program.string()});
    EXPECT_EQ(1, dry.status) << dry.output;
    // Times are compared as well as bytes, so a file written back with the same text would still
    // be noticed.
    EXPECT_EQ(before, node_state(scratch.path)) << "the dry run changed the node";
    std::string path = area.string() + "/";
    // Each entry ends with its line feed, so nothing may follow on that line. The two files
    // message 1 names are missing from the file area, which is told but does not stop the
    // re-attachment. Messages 6 and 7 are the two in the last count.
    for (const std::string& told : std::vector<std::string>{
             "rules: VELTMORA.RTE\n",
             path + "1.MSG: would be re-attached: the subject becomes \"" +
                 node_reattached_subject + "\"\n    not in the file area: " + node_file_area +
                 "PKT1.ARC\n" + "    not in the file area: " + node_file_area + "PKT2.ARC\n",
             path + "2.MSG: refused by the rules: the origin 01:00250/00008.* is not in them\n",
             path + "3.MSG: refused by the rules: the destination 01:00100/00002.* is not "
                    "allowed for the origin 01:00250/00007.*\n",
             path + "4.MSG: not a candidate: already sent (Sent set)\n",
             path + "5.MSG: already re-attached: its subject begins with the file-area path\n",
             path + "6.MSG: left with the notice: the subject names no file; left as it is\n",
             path + "7.MSG: left with the notice: too short to be a message (5 bytes); left as "
                    "it is\n",
             std::string("7 message file(s), 2 left with a notice\n")})
        EXPECT_NE(std::string::npos, dry.output.find(told)) << told << "\n---\n" << dry.output;

    // Now the program itself works on the node that the dry run left as it was. The local variable
    // hides the member function of the same name, hence the this->.
    RunResult run = this->run();
    EXPECT_EQ(255, run.status) << run.err;
    EXPECT_EQ(reattached_message(), read_file_bytes(message(1)));
    // The refused, finished and unreadable messages keep the bytes they had before the dry run;
    // their times are not compared here.
    for (int number : {2, 3, 4, 5, 6, 7})
        EXPECT_EQ(before[message(number).string()].first, read_file_bytes(message(number)))
            << number;
    // The run gives the same reason as the dry run, without the words "left with the notice:"
    // before it.
    EXPECT_NE(std::string::npos,
              run.out.find(path + "6.MSG: the subject names no file; left as it is\n"));
    EXPECT_NE(std::string::npos,
              run.out.find(path + "7.MSG: too short to be a message (5 bytes); left as it is\n"));
}

} // namespace
