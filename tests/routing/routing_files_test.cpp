// Loading the routing rules in a scratch directory: the choice of file by
// date and time, the backup, the line parser, the parameter file's bytes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "routing/routing_files.h"
#include "routing/routing_tree.h"
#include "routing/small_stack.h"
#include "routing/tree_shape.h"
#include "support/child_run.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// Loads routing rules from files in a scratch directory and checks the printed messages, the
// parameter file's bytes and the rules then held in memory. The fixture makes that directory the
// current one, so that bare file names can be used, and clears routing_rules and my_zone before
// and after each test, since both outlive it. File times are set by hand because they decide
// whether a load compiles the routing file or reads the parameter file. The last tests work
// without the fixture and call expand_tabs and write_routing_tree directly.
RoutingRules routing_rules; // the rules filled and asked here

// Each line end as the parameter file writes it.
std::string crlf(const std::string& text)
{
    // A line feed gets its CR whatever stands before it, so the text given must have bare line
    // feeds. Those inside an address are changed as well, as the writer does.
    std::string result;
    for (char c : text)
        result += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return result;
}

// The whole tree written as a parameter file of the name, and its bytes.
std::string written_tree(const ScratchDir& scratch, const RoutingRules& rules, const char* name)
{
    DosFile directory = dos_open_searchable_directory(scratch.path.string());
    TextWriter output;
    // EXPECT is used since ASSERT returns without a value, which a function giving a string cannot
    // do.
    EXPECT_EQ(1, text_create_draft_at(directory, name, output));
    write_routing_tree(rules, routing_tree(rules), output);
    EXPECT_EQ(1, text_finish_draft(output));
    // Only placing the draft puts the bytes under the name, so the file is read after it.
    EXPECT_EQ(1, text_place_draft(output, name));
    return read_file_bytes(scratch.path / name);
}

// A block as the parameter file shows it, before its line ends become CR LF:
// "From %17s   ", then each destination "%17s ", three to a line.
std::string expected_block(std::string_view origin,
                           const std::vector<std::string_view>& destinations)
{
    // An address of 16 characters gets one blank and one of 19 gets none. The size is tested first
    // because 17 - 19 in unsigned numbers would ask for an enormous run of blanks.
    auto right_aligned = [](std::string_view text) {
        return std::string(text.size() < 17 ? 17 - text.size() : 0, ' ') + std::string(text);
    };
    std::string block = "From " + right_aligned(origin) + "   ";
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        // A new line is begun only when another destination follows, so three destinations leave
        // no empty line behind them. Its 25 blanks are the width of "From ", the 17 columns of the
        // origin and the three blanks after it.
        if (i > 0 && i % 3 == 0)
            block += "\n" + std::string(25, ' ');
        block += right_aligned(destinations[i]) + " ";
    }
    return block + "\n";
}

// A fixed moment plus seconds: file times are always set, never waited for.
fs::file_time_type moment(long long seconds)
{
    using namespace std::chrono;
    sys_seconds base = sys_days(year{2024} / January / 15) + hours(12);
    // file_clock may count from another epoch than the system clock, so the moment is converted
    // and not just cast.
    return file_clock::from_sys(base + std::chrono::seconds(seconds));
}

fs::file_time_type moment_ns(long long nanoseconds)
{
    return moment(0) + std::chrono::nanoseconds(nanoseconds);
}

class RoutingFiles : public testing::Test
{
  protected:
    ScratchDir scratch;
    fs::path saved_directory;

    void SetUp() override
    {
        // Kept before the change, as the current directory belongs to the whole process and later
        // tests need the old one.
        saved_directory = fs::current_path();
        fs::current_path(scratch.path);
        routing_rules = {};
        my_zone = 0;
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the process has left the
        // scratch directory by the time ScratchDir ends.
        fs::current_path(saved_directory);
        routing_rules = {};
        my_zone = 0;
    }

    // One load with the default base name; gives what it printed.
    std::string load()
    {
        // load_routing takes the name by reference and turns it to upper case, which is checked
        // after the call; hence a fresh string for every load.
        std::string base_name = "veltmora";
        // Capturing starts just before the load, so that the returned text holds the messages of
        // this one load only.
        testing::internal::CaptureStdout();
        load_routing(base_name, routing_rules);
        EXPECT_EQ("VELTMORA", base_name);
        return testing::internal::GetCapturedStdout();
    }

    // Loads again from the parameter file, with the tree emptied as a new run has it.
    std::string reload()
    {
        // The parameter file is made ten seconds newer than the routing file, so the load reads it
        // instead of compiling again.
        fs::last_write_time("VELTMORA.RTE", moment(0));
        fs::last_write_time("VELTMORA.PRM", moment(10));
        // Without emptying the rules, those of the first load could hide what the parameter file
        // fails to bring back.
        routing_rules = {};
        my_zone = 0;
        return load();
    }
};

const std::string no_parameter_file = "Error opening VELTMORA.PRM.  File may not exist.\n";
const std::string no_routing_file = "Error opening VELTMORA.RTE.  File may not exist.\n";
const std::string rebuilding = "Processing configuration file 'VELTMORA.RTE'.\n"
                               "   Writing new parameter file 'VELTMORA.PRM'.\n";
const std::string reading = "Processing parameter file 'VELTMORA.PRM'\n";

} // namespace

TEST_F(RoutingFiles, SampleCompilesByteForByteAndReadsBackTheSame)
{
    // Addresses without a zone take the 9 of the mynode line, so "999/13" becomes
    // 09:00999/00013.*. The first origin has four destinations, three on its line and one on the
    // next.
    write_file_bytes("VELTMORA.RTE",
                     "; sample routing file\n"
                     "mynode 9:999/1\n"
                     "from 9:999/12   999/13, 999/14  999/15\n"
                     "        999/16 ; indented, here by blanks; a tab gives the same\n"
                     "FROM 999/20 999/1\n");
    EXPECT_EQ(no_parameter_file + rebuilding, load());
    EXPECT_EQ(crlf("MyNode 09:00999/00001.*\n"
                   "From  09:00999/00012.*    09:00999/00013.*  09:00999/00014.*  "
                   "09:00999/00015.* \n"
                   "                          09:00999/00016.* \n"
                   "From  09:00999/00020.*    09:00999/00001.* \n"),
              read_file_bytes("VELTMORA.PRM"));
    EXPECT_EQ(9, my_zone);
    // The shape is taken now because reload empties the rules it is to be compared with.
    std::string compiled = tree_shape(routing_rules);

    EXPECT_EQ(reading, reload());
    EXPECT_EQ(compiled, tree_shape(routing_rules));
    EXPECT_EQ(9, my_zone);
}

TEST_F(RoutingFiles, TabIndentedContinuationGivesTheSameAsBlanks)
{
    // The blank line start may be a tab, and so may the space before a comment; neither leaves a
    // trace in the parameter file.
    write_file_bytes("VELTMORA.RTE", "mynode 9:999/1\nfrom 9:999/12 999/13\n\t999/16\t; tab\n");
    load();
    EXPECT_EQ(crlf("MyNode 09:00999/00001.*\n"
                   "From  09:00999/00012.*    09:00999/00013.*  09:00999/00016.* \n"),
              read_file_bytes("VELTMORA.PRM"));
}

namespace
{

struct DecisionCase {
    const char* name;
    bool routing_file;
    bool parameter_file;
    long long routing_time; // nanoseconds after a fixed moment
    long long parameter_time;
    // True when the load should compile the routing file, false when it should read the parameter
    // file.
    bool rebuild;
};

const long long second = 1000000000;
const long long day = 24 * 3600 * second;
// The quarter day makes up for leap years: 20 of these are 7305 days and end in January 2044, 19
// end in January 2043. In nanoseconds both still fit a long long.
const long long a_year = 365 * day + day / 4; // from 2024 on, near enough

// Equal times read the parameter file, and a routing file newer by one nanosecond is compiled. "A
// day newer, earlier in the day" is 22 hours after noon, so 10:00 on the next date; comparing the
// time of day without the date would choose wrongly.
const DecisionCase decision_cases[] = {
    {"same stamp", true, true, 0, 0, false},
    {"same two-second step, one second newer", true, true, 1000000000, 0, true},
    {"one nanosecond newer", true, true, 1, 0, true},
    {"one nanosecond older", true, true, 0, 1, false},
    {"routing file two seconds newer", true, true, 2 * second, 0, true},
    {"parameter file newer", true, true, 0, 60 * second, false},
    {"routing file a day newer, earlier in the day", true, true, day - 7200 * second, 0, true},
    {"parameter file a day newer, earlier in the day", true, true, 0, day - 7200 * second, false},
    // The MS-DOS year field from 64 on (2044) sets the date word's top bit.
    {"routing file in 2044, parameter file in 2043", true, true, 20 * a_year, 19 * a_year, true},
    {"parameter file in 2044, routing file in 2043", true, true, 19 * a_year, 20 * a_year, false},
    {"both in 2044, the routing file newer", true, true, 20 * a_year + second, 20 * a_year, true},
    {"only the routing file", true, false, 0, 0, true},
    {"only the parameter file", false, true, 0, 0, false},
};

} // namespace

TEST_F(RoutingFiles, ChoiceByDateAndTime)
{
    // The old parameter file allows 3/3 to 4/4, the routing file 1/1 to 2/2, so the route found
    // afterwards tells which of them was used.
    const std::string old_parameters = crlf("From  01:00003/00003.*    01:00004/00004.* \n");
    const std::string old_backup = "old backup\r\n";
    for (const DecisionCase& c : decision_cases) {
        SCOPED_TRACE(c.name);
        routing_rules = {};
        // fs::remove takes an absent file without an error, so the first round needs no special
        // case.
        for (const char* name : {"VELTMORA.RTE", "VELTMORA.PRM", "VELTMORA.BAK"})
            fs::remove(name);
        if (c.routing_file) {
            write_file_bytes("VELTMORA.RTE", "from 1:1/1 1:2/2\n");
            // The time is set after the bytes, since writing them would change it again.
            fs::last_write_time("VELTMORA.RTE", moment_ns(c.routing_time));
        }
        if (c.parameter_file) {
            write_file_bytes("VELTMORA.PRM", old_parameters);
            fs::last_write_time("VELTMORA.PRM", moment_ns(c.parameter_time));
        }
        write_file_bytes("VELTMORA.BAK", old_backup);

        std::string printed = load();

        if (c.rebuild) {
            EXPECT_EQ((c.parameter_file ? "" : no_parameter_file) + rebuilding, printed);
            EXPECT_EQ(crlf("From  01:00001/00001.*    01:00002/00002.* \n"),
                      read_file_bytes("VELTMORA.PRM"));
            // A rebuild makes the old parameter file the backup. When there was none, the earlier
            // backup is gone as well and not left standing for an unrelated file.
            EXPECT_EQ(c.parameter_file, fs::exists("VELTMORA.BAK"));
            if (c.parameter_file) {
                EXPECT_EQ(old_parameters, read_file_bytes("VELTMORA.BAK"));
            }
            EXPECT_EQ(1, route_allowed(routing_rules, "01:00001/00001.*", "01:00002/00002.*"));
        } else {
            EXPECT_EQ((c.routing_file ? "" : no_routing_file) + reading, printed);
            EXPECT_EQ(old_parameters, read_file_bytes("VELTMORA.PRM"));
            // Reading must not touch the parameter file: a new time on it could hide a later edit
            // of the routing file.
            EXPECT_EQ(moment_ns(c.parameter_time), fs::last_write_time("VELTMORA.PRM"));
            EXPECT_EQ(old_backup, read_file_bytes("VELTMORA.BAK"));
            EXPECT_EQ(1, route_allowed(routing_rules, "01:00003/00003.*", "01:00004/00004.*"));
        }
    }
}

TEST_F(RoutingFiles, BaseNameWithDirectoryAndLowerCaseFilesOnDisk)
{
    fs::create_directory("rules");
    write_file_bytes("rules/veltmora.rte", "from 1:1/1 1:2/2\n");
    // The name carries a directory. Only its last part is turned to upper case, so "rules" has to
    // come back in the messages as it was given.
    std::string base_name = (scratch.path / "rules" / "veltmora").string();
    testing::internal::CaptureStdout();
    load_routing(base_name, routing_rules);
    std::string printed = testing::internal::GetCapturedStdout();
    // Each name as the host has it: found in any case, or to be created.
    std::string rules = (scratch.path / "rules").string();
    EXPECT_EQ("Error opening " + rules +
                  "/VELTMORA.PRM.  File may not exist.\n"
                  "Processing configuration file '" +
                  rules +
                  "/veltmora.rte'.\n"
                  "   Writing new parameter file '" +
                  rules + "/VELTMORA.PRM'.\n",
              printed);
    EXPECT_EQ(1, route_allowed(routing_rules, "01:00001/00001.*", "01:00002/00002.*"));
    EXPECT_TRUE(fs::exists("rules/VELTMORA.PRM"));
}

TEST_F(RoutingFiles, NeitherFileEndsTheProcessWithStatusOne)
{
    std::string base_name = "veltmora";
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the tests. It
    // compares the child's standard error with the text as a regular expression. The names are
    // shown with their full path although the base name had none.
    EXPECT_EXIT(load_routing(base_name, routing_rules), testing::ExitedWithCode(1),
                "\n\tNeither " + (scratch.path / "VELTMORA.RTE").string() + " nor " +
                    (scratch.path / "VELTMORA.PRM").string() +
                    " can be found for routing\n"
                    "\tinformation.\n");
}

TEST_F(RoutingFiles, ParameterFileThatCannotBeReplacedKeepsItsRulesAndUsesTheNewOnes)
{
    struct Case {
        const char* name;
        const char* reason;
        // A plain function pointer is enough, as the lambdas below capture nothing; they rely on
        // the scratch directory being the current one.
        void (*prepare)();
        bool readable = true; // else its "File may not exist" line comes first
    };
    const Case cases[] = {
        {"read-only parameter file", "Read-only file",
         [] { fs::permissions("VELTMORA.PRM", fs::perms::owner_read); }},
        {"a directory of that name", "Is a directory",
         [] {
             fs::remove("VELTMORA.PRM");
             // The directory has an entry of its own, so it is not empty and cannot be removed or
             // replaced as an empty one could.
             fs::create_directories("VELTMORA.PRM/keep");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routing_rules = {};
        // remove_all and not remove, because the round before may have left a directory with
        // contents under this name.
        for (const char* name : {"VELTMORA.PRM", "VELTMORA.BAK"})
            fs::remove_all(name);
        write_file_bytes("VELTMORA.RTE", "from 1:1/1 1:2/2\n");
        // A routing file 60 seconds newer makes the load want to compile, and so to replace the
        // parameter file.
        fs::last_write_time("VELTMORA.RTE", moment(60));
        write_file_bytes("VELTMORA.PRM", "old\r\n");
        fs::last_write_time("VELTMORA.PRM", moment(0));
        write_file_bytes("VELTMORA.BAK", "backup\r\n");
        c.prepare();

        EXPECT_EQ((c.readable ? "" : no_parameter_file) +
                      "Error opening VELTMORA.PRM.  May be out of directory space.\n   " +
                      std::string(c.reason) +
                      ": the rules of VELTMORA.RTE are used for this run only.\n",
                  load());
        // The replacement failed, yet the newly compiled rules must be the ones in use.
        EXPECT_EQ(1, route_allowed(routing_rules, "01:00001/00001.*", "01:00002/00002.*"));
        // The backup must still be the earlier one: the old parameter file may not be moved there
        // when no new one takes its place.
        EXPECT_EQ("backup\r\n", read_file_bytes("VELTMORA.BAK"));
        // In the directory case there are no bytes to compare.
        if (fs::is_regular_file("VELTMORA.PRM")) {
            EXPECT_EQ("old\r\n", read_file_bytes("VELTMORA.PRM"));
        }
        // The three are the routing file, the parameter file or the directory in its place, and
        // the backup.
        EXPECT_EQ(3, std::distance(fs::directory_iterator("."), fs::directory_iterator()))
            << "no draft is left";
        // Gives the owner full access again, so that neither the next round nor the clearing away
        // meets a read-only entry.
        fs::permissions("VELTMORA.PRM", fs::perms::owner_all);
    }
}

TEST_F(RoutingFiles, NewParameterFileTakesTheModeOfTheOldWithTheOwnerWriteBit)
{
    struct Case {
        const char* name;
        // The umask during the load, which decides the mode of a file only where there is no old
        // one to follow.
        mode_t umask_bits;
        bool old_file;
        fs::perms old_mode;
        fs::perms new_mode;
    };
    using p = fs::perms;
    // The first row's old mode is 0640, where a umask of 022 alone would give 0644. With 027 a new
    // file gets 0666 & ~027 = 0640. With 0277 only 0400 would be left, and the owner's write bit
    // is added to make 0600.
    const Case cases[] = {
        {"the old file's mode", 022, true, p::owner_read | p::owner_write | p::group_read,
         p::owner_read | p::owner_write | p::group_read},
        {"no old file: the umask's mode", 027, false, p::none,
         p::owner_read | p::owner_write | p::group_read},
        {"a umask without the owner's write bit", 0277, false, p::none,
         p::owner_read | p::owner_write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routing_rules = {};
        for (const char* name : {"VELTMORA.PRM", "VELTMORA.BAK"})
            fs::remove(name);
        write_file_bytes("VELTMORA.RTE", "from 1:1/1 1:2/2\n");
        fs::last_write_time("VELTMORA.RTE", moment(60));
        if (c.old_file) {
            write_file_bytes("VELTMORA.PRM", "old\r\n");
            fs::last_write_time("VELTMORA.PRM", moment(0));
            fs::permissions("VELTMORA.PRM", c.old_mode);
        }
        // The umask holds for the whole process, so it is changed only around the load. The files
        // above are made before it, and the old value is back before anything is checked.
        mode_t saved = umask(c.umask_bits);
        load();
        umask(saved);
        EXPECT_EQ(c.new_mode, fs::status("VELTMORA.PRM").permissions());
    }
}

TEST_F(RoutingFiles, AnEditAcrossTheDaylightSavingFallBackIsCompiled)
{
    // Berlin, 27 October 2024: at 03:00 summer time the clocks go back to
    // 02:00. The parameter file is written at 02:30 summer time, the routing
    // file edited 40 minutes later, at 02:10 winter time.
    std::string saved = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
    // Remembers whether TZ was set at all, since an empty value and no value do not mean the same.
    bool had_tz = std::getenv("TZ") != nullptr;
    setenv("TZ", "Europe/Berlin", 1);
    // setenv alone changes only the environment; tzset makes the C library take up the new zone.
    tzset();
    using namespace std::chrono;
    // Summer time is two hours ahead of UTC and winter time one. The file is written at 00:30 UTC
    // and the edit follows at 01:10 UTC, so the later edit has the earlier local time, 02:10
    // against 02:30. Comparing local times would miss it.
    sys_seconds written = sys_days(year{2024} / October / 27) + minutes(30); // 00:30 UTC
    write_file_bytes("VELTMORA.RTE", "from 1:1/1 1:2/2\n");
    write_file_bytes("VELTMORA.PRM", "From  01:00003/00003.*    01:00004/00004.* \r\n");
    fs::last_write_time("VELTMORA.PRM", file_clock::from_sys(written));
    fs::last_write_time("VELTMORA.RTE", file_clock::from_sys(written + minutes(40)));

    std::string printed = load();
    if (had_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The zone is put back before the checks, so that later tests do not run in Berlin time
    // whatever their outcome.
    tzset();
    EXPECT_EQ(rebuilding, printed);
    EXPECT_EQ(1, route_allowed(routing_rules, "01:00001/00001.*", "01:00002/00002.*"));
}

TEST_F(RoutingFiles, ParameterFileCutShortIsRemovedAndTheTreeKept)
{
    // Enough rules to pass a 4 KiB file-size limit.
    std::string rules = "from 1:1/1\n";
    // Each destination takes 18 bytes in the parameter file, so 400 of them need at least 7200,
    // well over the limit of 4096.
    for (int node = 1; node <= 400; ++node)
        rules += "2:" + std::to_string(node) + "/1\n";
    write_file_bytes("VELTMORA.RTE", rules);
    write_file_bytes("VELTMORA.PRM", "old\r\n");
    fs::last_write_time("VELTMORA.RTE", moment(60));
    fs::last_write_time("VELTMORA.PRM", moment(0));

    std::string base_name = "VELTMORA";
    testing::internal::CaptureStdout();
    {
        // With SIGXFSZ ignored the write fails with an error that can be reported. The block keeps
        // the limit to the load alone.
        FileSizeLimit limit(4096, SIG_IGN);
        load_routing(base_name, routing_rules);
    }
    std::string printed = testing::internal::GetCapturedStdout();

    // The message names the draft (VELTMORA.PRM and a suffix of six), never the
    // parameter file, which another run may have put in place meanwhile.
    std::string told = rebuilding + "Error writing VELTMORA.PRM.";
    std::string reason = ": File too large.  The incomplete file was removed.\n";
    // The suffix differs from run to run, so only its six characters are counted, while the text
    // before and after it is compared exactly.
    EXPECT_EQ(told.size() + 6 + reason.size(), printed.size()) << printed;
    EXPECT_EQ(0u, printed.find(told)) << printed;
    EXPECT_EQ(printed.size() - reason.size(), printed.rfind(reason)) << printed;
    // The draft was not whole: the old rules stay where they were.
    EXPECT_EQ("old\r\n", read_file_bytes("VELTMORA.PRM"));
    EXPECT_FALSE(fs::exists("VELTMORA.BAK"));
    // Only the routing file and the old parameter file are left; the draft must be gone.
    EXPECT_EQ(2, std::distance(fs::directory_iterator("."), fs::directory_iterator()));
    // The last destination of the file is asked for, which shows that the rules in memory were not
    // cut short with the draft.
    EXPECT_EQ(1, route_allowed(routing_rules, "01:00001/00001.*", "02:00400/00001.*"));
}

namespace
{

struct ParseCase {
    const char* name;
    std::string routing_file;
    std::string parameter_file; // line ends as LF; written as CR LF
    std::string messages;       // printed after the rebuild lines
    int zone;                   // the zone of MyNode afterwards
    // False where reading back gives other zones. The MyNode line comes first in the parameter
    // file and sets the zone, also when the first load had left it at 0. Addresses stored with
    // zone 00 then take that zone.
    bool reads_back_the_same = true;
};

// 120 characters leave room for six more in a line of 126. With "1:250/7.5" behind them the cut
// falls after "1:250/", which reads as node 0, and "7.5" becomes a line of its own that cannot be
// deciphered.
const std::string long_line_head = "from 1:1/1" + std::string(110, ' '); // 120 characters

// A keyword asks for a role, and the next readable first token fills it, on the same line or a
// later one. An own node on the keyword's line sets the zone, while one on a later line is stored
// but leaves the zone at 0. A keyword needs no blank after it: "fromage" is "from" and the
// unreadable "age". Destinations given before any origin go to 01:00107/00000.*. A message shows
// the line from behind the keyword, with its tabs expanded.
const ParseCase parse_cases[] = {
    {"empty file", "", "", "", 0},
    {"only comments, blanks and empty lines", "; one\n   \n\n\t\t; two\n", "", "", 0},
    {"own node without line end", "mynode 2:5/1", "MyNode 02:00005/00001.*\n", "", 2},
    {"own node with line end, parsed once", "mynode 2:5/1\n", "MyNode 02:00005/00001.*\n", "", 2},
    {"own node without zone takes its net as the zone", "mynode 250/3\n",
     "MyNode 250:00250/00003.*\n", "", 250},
    {"keyword mynode alone: the next line's first token is the own node", "mynode\n2:5/1 6/6\n",
     "MyNode 02:00005/00001.*\nFrom  01:00107/00000.*    00:00006/00006.* \n", "", 0, false},
    {"keyword from alone: the next line's first token is the origin", "from\n1:2/3 1:4/5\n",
     "From  01:00002/00003.*    01:00004/00005.* \n", "", 0},
    {"keyword from with nothing after it but a comment", "from; the origin below\n1:2/3 1:4/5\n",
     "From  01:00002/00003.*    01:00004/00005.* \n", "", 0},
    {"keyword mynode with nothing after it, ending the file", "1:1/1 1:2/2\nmynode",
     "From  01:00107/00000.*    01:00001/00001.*  01:00002/00002.* \n", "", 0},
    {"destinations before the first origin line go to the built-in origin", "1:2/3\n",
     "From  01:00107/00000.*    01:00002/00003.* \n", "", 0},
    {"a word beginning with a keyword is the keyword", "fromage 1:2/3\n1:4/5 1:6/7\n",
     "From  01:00004/00005.*    01:00006/00007.* \n", "Cannot decipher line:\nage 1:2/3\n", 0},
    {"an unreadable first token leaves the role pending", "from junk 1:2/2\n1:5/5 1:6/6\n",
     "From  01:00005/00005.*    01:00006/00006.* \n", "Cannot decipher line:\njunk 1:2/2\n", 0},
    {"an unreadable later token is skipped", "from 1:1/1 junk 1:2/2\n",
     "From  01:00001/00001.*    01:00002/00002.* \n", "Cannot decipher line:\n1:1/1 junk 1:2/2\n",
     0},
    {"a stray comma makes an empty first token", "from ,\n1:1/1 1:2/2\n",
     "From  01:00001/00001.*    01:00002/00002.* \n", "Cannot decipher line:\n,\n", 0},
    {"both roles pending: the origin is served first", "mynode\nfrom\n1:1/1\n1:2/2\n1:3/3\n",
     "MyNode 01:00002/00002.*\nFrom  01:00001/00001.*    01:00003/00003.* \n", "", 0, false},
    {"separators: commas, blanks and runs of them",
     "from 1:1/1 1:2/2,1:3/3 , 1:4/4,,1:5/5  1:6/6 ,\n",
     "From  01:00001/00001.*    01:00002/00002.*  01:00003/00003.*  01:00004/00004.* \n"
     "                          01:00005/00005.*  01:00006/00006.* \n",
     "", 0},
    {"seven destinations take three lines",
     "from 1:1/1 1:2/1 1:2/2 1:2/3 1:2/4 1:2/5 1:2/6 1:2/7\n",
     "From  01:00001/00001.*    01:00002/00001.*  01:00002/00002.*  01:00002/00003.* \n"
     "                          01:00002/00004.*  01:00002/00005.*  01:00002/00006.* \n"
     "                          01:00002/00007.* \n",
     "", 0},
    {"an origin given again adds to its entry, a destination given twice is stored once",
     "from 1:1/1 1:2/2\nfrom 1:3/3 1:4/4\nfrom 1:1/1 1:2/2 1:5/5\n",
     "From  01:00001/00001.*    01:00002/00002.*  01:00005/00005.* \n"
     "From  01:00003/00003.*    01:00004/00004.* \n",
     "", 0},
    {"pre-order: an entry, its lower subtree, then its higher one",
     "from 1:5/5 1:9/9\nfrom 1:7/7 1:9/9\nfrom 1:3/3 1:9/9\nfrom 1:4/4 1:9/9\n",
     "From  01:00005/00005.*    01:00009/00009.* \n"
     "From  01:00003/00003.*    01:00009/00009.* \n"
     "From  01:00004/00004.*    01:00009/00009.* \n"
     "From  01:00007/00007.*    01:00009/00009.* \n",
     "", 0},
    {"short addresses with points and in normal form, white space before a separator",
     "from 1:1/1 2:2/2.1:5 250/7.1:5\nfrom 02:00001/00001.*,02:00002/00002.*\n"
     "02:00003/00003.* 99:00004/0000?.*,3:4/5\t, 3:4/6\v\n",
     "From  01:00001/00001.*   02:00002/00002.1:5 250:00005/00007.1 \n"
     "From  02:00001/00001.*   02:00002/00002.*\n  02:00003/00003.*  99:00004/0000?.* \n"
     "                          03:00004/00005.*  03:00004/00006.* \n",
     "", 0},
    {"a point that ends its line keeps the line end", "from 1:1/1 1:2/2.5\n",
     "From  01:00001/00001.*   01:00002/00002.5\n \n", "", 0},
    {"own-node lines come first, in order; the last one's zone stays",
     "from 1:1/1 1:2/2\nmynode 3:1/1\nmynode 4:1/1\n",
     "MyNode 03:00001/00001.*\nMyNode 04:00001/00001.*\n"
     "From  01:00001/00001.*    01:00002/00002.* \n",
     "", 4},
    {"addresses without zone before the own node get zone 00, read back as its zone",
     "from 5/5 6/6\nmynode 3:1/1\n",
     "MyNode 03:00001/00001.*\nFrom  00:00005/00005.*    00:00006/00006.* \n", "", 3, false},
    {"a NUL ends the line's text", std::string("from 1:1/1 1:2/2\0 1:3/3\n", 24),
     "From  01:00001/00001.*    01:00002/00002.* \n", "", 0},
    {"a comment or a NUL in a point among the last characters of a line",
     std::string("from 1:1/1 1:2/2 1:3/3.5;x\nfrom 1:4/4 1:5/5 1:6/6.7\0x\n", 54),
     "From  01:00001/00001.*    01:00002/00002.*  01:00003/00003.5 \n"
     "From  01:00004/00004.*    01:00005/00005.*  01:00006/00006.7 \n",
     "", 0},
    {"long texts are kept whole", "from 1:1/1.long-point-name 1:2/3.another-long-point\n",
     "From 01:00001/00001.long-point-name   01:00002/00003.another-long-point\n \n", "", 0},
    {"a line over 126 characters goes on as a line of its own; a token is cut",
     long_line_head + "1:250/7.5\n", "From  01:00001/00001.*    01:00250/00000.* \n",
     "Cannot decipher line:\n7.5\n", 0},
    {"a comment past the 126th character is read as routing text",
     "from 1:1/1 ;" + std::string(114, '-') + "2:2/2\n",
     "From  01:00001/00001.*    02:00002/00002.* \n", "", 0},
    {"empty points, more tokens than any line before",
     "from 1:1/1 1:2/1. 1:2/2. 1:2/3. 1:2/4. 1:2/5. 1:2/6. 1:2/7. 1:2/8. 1:2/9.\n",
     "From  01:00001/00001.*     01:00002/00001.   01:00002/00002.   01:00002/00003. \n"
     "                           01:00002/00004.   01:00002/00005.   01:00002/00006. \n"
     "                           01:00002/00007.   01:00002/00008.  01:00002/00009.\n \n",
     "", 0},
    {"tabs are expanded in the undeciphered line shown", "from\t1:1/1\tjunk\t1:2/2\n",
     "From  01:00001/00001.*    01:00002/00002.* \n",
     "Cannot decipher line:\n1:1/1   junk    1:2/2\n", 0},
    {"a comment ends the text before a tab or a NUL in it, or after a tab",
     std::string("from 1:1/1 1:2/2 ;\tx\0\t1:3/3\n1:4/4\t; 1:5/5\n", 42),
     "From  01:00001/00001.*    01:00002/00002.*  01:00004/00004.* \n", "", 0},
    {"carriage returns are dropped and Ctrl-Z ends the file",
     "from 1:1/1 1:2/2\r\n\x1a"
     "from 1:3/3 1:4/4\r\n",
     "From  01:00001/00001.*    01:00002/00002.* \n", "", 0},
};

} // namespace

TEST_F(RoutingFiles, LineParserAndParameterFileLayout)
{
    for (const ParseCase& c : parse_cases) {
        SCOPED_TRACE(c.name);
        // Rules and zone are cleared in each round, since the fixture does so only once for the
        // whole table.
        routing_rules = {};
        my_zone = 0;
        // Without a parameter file each round has to compile, and its output begins with the same
        // message that the file is absent.
        fs::remove("VELTMORA.PRM");
        write_file_bytes("VELTMORA.RTE", c.routing_file);

        EXPECT_EQ(no_parameter_file + rebuilding + c.messages, load());
        EXPECT_EQ(crlf(c.parameter_file), read_file_bytes("VELTMORA.PRM"));
        EXPECT_EQ(c.zone, my_zone);

        // The bytes and the zone are checked first, because reload replaces both the rules and
        // my_zone.
        if (c.reads_back_the_same) {
            std::string compiled = tree_shape(routing_rules);
            EXPECT_EQ(reading, reload());
            EXPECT_EQ(compiled, tree_shape(routing_rules));
            EXPECT_EQ(c.zone, my_zone);
        }
    }
}

TEST(ExpandTabs, ToTheNextStopOfWidthEight)
{
    struct Case {
        std::string source;
        std::string expanded;
    };
    // A tab fills up to the next multiple of eight: after "abc" it gives five blanks, after
    // "1234567" one. After "12345678" the column is already a stop, so a full eight follow. A NUL
    // ends the text, and the string's length is given so that it gets there.
    const Case cases[] = {
        {"\tx", "        x"},
        {"abc\tx", "abc     x"},
        {"1234567\tx", "1234567 x"},
        {"12345678\tx", "12345678        x"},
        {"\t\tx\n", "                x\n"},
        {"a\t\tb", "a               b"},
        {"", ""},
        {std::string("a\0\tb", 4), "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Filled beforehand to show that the result replaces the old contents and is not added to
        // them, also when the source is empty.
        std::string destination = "old contents";
        expand_tabs(c.source, destination, 8);
        EXPECT_EQ(c.expanded, destination);
    }
}

TEST(WriteRoutingTree, DeepChainIsWrittenWithoutDeepStack)
{
    ScratchDir scratch;
    // Descending origins with a "?" hang one below the other on lower links.
    constexpr int depth = 100000;
    RoutingRules rules;
    // Counting down makes each origin sort below all before it, so every insertion goes to the
    // lower side and the tree becomes one chain. From i = 20000 to 19999 the net falls from 102 to
    // 101, which keeps the order as the node goes from ?0000 to ?9999.
    for (int i = depth; i > 0; --i) {
        char origin[24];
        std::snprintf(origin, sizeof origin, "01:%05d/?%04d.*", 100 + i / 10000, i % 10000);
        insert_route(rules, origin, "d");
    }
    DosFile directory = dos_open_searchable_directory(scratch.path.string());
    TextWriter output;
    ASSERT_EQ(1, text_create_draft_at(directory, "DEEP.PRM", output));
    // A walk that called itself for every entry would need 100000 nested calls here and overflow
    // the small stack.
    ASSERT_TRUE(
        run_on_small_stack([&] { write_routing_tree(rules, routing_tree(rules), output); }));
    ASSERT_EQ(1, text_finish_draft(output));
    ASSERT_EQ(1, text_place_draft(output, "DEEP.PRM"));
    // Every origin has 16 characters, so all blocks are equally long: 25 for the origin's part, 18
    // for the destination and 2 for the line end make 45 bytes, or 4500000 for the whole file. The
    // size alone can therefore show a lost block.
    std::string one_block = "From  01:00100/?0001.*   " + std::string(16, ' ') + "d \r\n";
    EXPECT_EQ(depth * one_block.size(), fs::file_size(scratch.path / "DEEP.PRM"));
}

TEST(WriteRoutingTree, LongAddressesAndLineFeedsInThemPassTheBufferWhole)
{
    ScratchDir scratch;
    // A single text of 100017 characters with a line feed near its end, too long for a modest
    // output buffer to hold at once.
    std::string huge = "1:2/3." + std::string(100000, 'p') + "\n" + std::string(10, 'q');
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        std::string number = std::to_string(10000 + i);
        // Odd numbers give a text with a line feed inside, even ones a text without, and the huge
        // one stands in the middle. The number keeps the others distinct, as a destination given
        // twice would be stored once.
        texts.push_back(i == 1500 ? huge : i % 2 != 0 ? "a\n" + number : "d" + number);
    }
    RoutingRules rules;
    for (const std::string& text : texts)
        insert_route(rules, "o\n", text);
    // All texts must hang on the one origin "o\n", or the single block expected below would not be
    // the whole file.
    ASSERT_EQ(nullptr, lower_entry(rules, *routing_tree(rules)));

    // The views point into texts, which must stay unchanged until the block is built. Destinations
    // are expected in the order in which they were inserted.
    std::vector<std::string_view> destinations(texts.begin(), texts.end());
    EXPECT_EQ(crlf(expected_block("o\n", destinations)), written_tree(scratch, rules, "LONG.PRM"));
}

TEST(WriteRoutingTree, BlocksOfOriginsAndManyDistinctDestinationsOfEveryLength)
{
    ScratchDir scratch;
    // Far more distinct texts than a block writer could keep formatted at
    // once, their lengths, with and without line feeds, around what it keeps.
    std::vector<std::string> texts;
    for (int i = 0; i < 6000; ++i) {
        std::string text = std::to_string(100000 + i);
        // Lengths run from 10 to 29, on both sides of the 17 columns. The six digits in front keep
        // the texts distinct.
        text.resize(std::size_t(10 + i % 20), 'x');
        if (i % 3 == 1)
            text.insert(text.size() / 2, "\n");
        // Where i leaves 1 by 3 and 2 by 7, as 16 does, the text has a line feed both inside and
        // at its end.
        if (i % 7 == 2)
            text += "\n";
        texts.push_back(text);
    }
    // Origins short and long, within their columns and past them; each lists
    // the texts again, from another place on.
    const std::vector<std::string> origins = {"o",
                                              "twelve-chars",
                                              "01:00002/00003.*",
                                              "02:00250/00007.33",
                                              "03:00250/00007.333",
                                              "01:00002/00003.*\n",
                                              "line\nfeed"};
    RoutingRules rules;
    // Origin k starts 1237 * k texts further on and wraps at 6000: the second begins with text
    // 1237, the seventh with 7422 - 6000 = 1422. Each lists all the texts, but the same text
    // seldom comes at the same place in a line.
    for (std::size_t k = 0; k < origins.size(); ++k)
        for (std::size_t i = 0; i < texts.size(); ++i)
            insert_route(rules, origins[k], texts[(i + 1237 * k) % texts.size()]);

    // The writer puts out blocks in pre-order, which depends on how the origins compare and not on
    // the order of insertion, so the expected order is taken from the tree.
    std::vector<const OriginEntry*> entries = entries_in_pre_order(rules, routing_tree(rules));
    // Seven entries show that no two origins were taken for the same one, although two differ only
    // in a line feed at the end.
    ASSERT_EQ(origins.size(), entries.size());
    std::string expected;
    for (const OriginEntry* entry : entries) {
        std::vector<std::string_view> destinations;
        for (const DestinationLink* link = first_destination(rules, *entry); link;
             link = next_destination(rules, *link))
            destinations.push_back(destination_text(rules, *link));
        OriginRoom room;
        expected += expected_block(origin_text(rules, *entry, room), destinations);
    }
    EXPECT_EQ(crlf(expected), written_tree(scratch, rules, "MANY.PRM"));
}
