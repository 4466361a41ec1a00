// veltmora-import as the tosser runs it: the message it is handed stored
// under the next free number with the bits of a message in transit, bad
// input refused with status 20 and nothing lost, the files that arrived
// under numbered names taken in, and the node's lock waited for. Every run
// is in a namespace whose /dev/log is the test's.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/gate.h"
#include "support/launch.h"
#include "support/log_namespace.h"
#include "support/message_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// As crashmail writes %m for a packed message: Private, Sent and
// FileAttached; KillSent and Local from the sender left on to see them go.
std::string handed_over(const std::string& subject)
{
    return with_attribute(with_subject(sample_message(), subject), "\x99\x01");
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::int64_t change_time(const fs::path& path)
{
    struct stat status {
    };
    stat(path.c_str(), &status);
    return std::int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
}

// The file gets its name after other did (as binkd gives it on arrival):
// its change time is made later by changing its mode bits until the
// file system's clock has moved on.
void make_newer(const fs::path& path, const fs::path& other)
{
    for (int attempt = 0; attempt < 1000000 && change_time(path) <= change_time(other); ++attempt)
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                  (attempt % 2 ? fs::perms::group_read : fs::perms::none));
}

// The node's lock file, as a processing run left it at a given time.
void lock_taken_by_a_run_at(const fs::path& area, std::int64_t nanoseconds)
{
    write_file_bytes(area / "VELTMORA.LCK", "4242\n");
    const timespec times[2] = {{0, UTIME_OMIT},
                               {time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (area / "VELTMORA.LCK").c_str(), times, 0));
}

class Import : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (std::string refusal = log_namespace_refusal(dev); !refusal.empty())
            GTEST_SKIP() << refusal;
        fs::create_directories(area);
        fs::create_directories(files);
    }

    RunResult import(std::vector<std::string> args)
    {
        LogSocket log(dev / "log");
        args.insert(args.begin(), VELTMORA_IMPORT_EXE);
        RunResult r = run_program(unshare_program, in_log_namespace(dev, args), "", scratch.path);
        log.stop();
        logged = log.all();
        return r;
    }
    RunResult import_file(const fs::path& message)
    {
        return import({"--netmail", area.string(), "--files", files.string(), message.string()});
    }

    ScratchDir scratch;
    fs::path dev = scratch.path / "dev";
    fs::path area = scratch.path / "netmail";
    fs::path files = scratch.path / "files";
    fs::path handed = scratch.path / "handed.msg";
    std::string logged;
};

TEST_F(Import, StoresTheMessageUnderTheNextNumberAboveEveryNameInTransit)
{
    write_file_bytes(area / "1.msg", "the tosser's high-water mark");
    write_file_bytes(area / "7.MSG", sample_message());
    write_file_bytes(area / "README.TXT", "not a message");
    const std::string message = handed_over("NODEDIFF.A23");
    write_file_bytes(handed, message);

    RunResult r = import_file(handed);

    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ((std::vector<std::string>{"1.msg", "7.MSG", "8.msg", "README.TXT", "VELTMORA.LCK"}),
              names_in(area))
        << "no draft is left behind";
    // InTransit and FileAttached set; Sent, Local, KillSent clear; Private kept.
    EXPECT_EQ(with_attribute(message, "\x31\x00"sv), read_file_bytes(area / "8.msg"));
    EXPECT_EQ(message, read_file_bytes(handed)) << "the tosser's file is only read";
    EXPECT_NE(std::string::npos, r.out.find("stored " + area.string() + "/8.msg")) << r.out;
    EXPECT_NE(std::string::npos, logged.find("stored " + area.string() + "/8.msg")) << logged;
}

TEST_F(Import, AnEmptyAreaStartsAtTwoAndTheProgramsSettingsNameTheAreas)
{
    fs::path program = copy_program(scratch.path);
    write_settings(program, area.string() + "/", files.string() + "/", "VELTMORA", true);
    write_file_bytes(handed, handed_over("A.ZIP"));

    RunResult r = import({"--program", program.string(), handed.string()});

    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ((std::vector<std::string>{"2.msg", "VELTMORA.LCK"}), names_in(area));
}

TEST_F(Import, BadInputIsRefusedWithStatusTwentyAndNothingIsStored)
{
    struct Case {
        const char* what;
        std::string bytes;              // of the handed-over file; none when empty
        std::vector<std::string> extra; // arguments before the file
        const char* said;
    };
    // A file that merely ends in a record is no program to read settings from.
    const fs::path program = copy_program(scratch.path);
    write_settings(program, area.string() + "/", files.string() + "/", "VELTMORA", true);
    const std::string bytes = read_file_bytes(program);
    const fs::path record_only = scratch.path / "record-only";
    write_file_bytes(record_only, "not a program\n" + bytes.substr(bytes.size() - 220));
    const std::vector<Case> cases = {
        {"short file", sample_message().substr(0, 100), {}, "fewer than the 190"},
        {"no stored message",
         with_text(sample_message(), 72, 72, std::string(72, 'X')),
         {},
         "is not a stored message"},
        {"missing file", "", {}, "cannot read"},
        {"missing area", sample_message(), {"--netmail", "/nonexistent/netmail"}, "cannot lock"},
        {"program without a record",
         sample_message(),
         {"--program", "/bin/true"},
         "holds no settings record"},
        {"record on a file that is no program",
         sample_message(),
         {"--program", record_only.string()},
         "is not a VeltMora program, or not a whole one"},
        {"unknown option", sample_message(), {"--area", "x"}, "unknown option --area"},
        {"no date", std::string(400, '\0'), {}, "its date field is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(handed);
        if (!c.bytes.empty())
            write_file_bytes(handed, c.bytes);
        std::vector<std::string> args = c.extra;
        if (args.empty() || args[0] == "--area")
            args.insert(args.end(), {"--netmail", area.string()});
        args.insert(args.end(), {"--files", files.string(), handed.string()});
        RunResult r = import(args);
        EXPECT_EQ(20, r.status) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("the tosser keeps the message")) << r.err;
        EXPECT_TRUE(names_in(area).empty());
        if (!c.bytes.empty()) {
            EXPECT_EQ(c.bytes, read_file_bytes(handed));
        }
    }
}

TEST_F(Import, HelpAndVersionEndWithZero)
{
    RunResult help = import({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find("Usage: veltmora-import")) << help.out;
    RunResult version = import({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(0u, version.out.find("veltmora-import (VeltMora) ")) << version.out;
}

// A file sent on earlier has the subject's name; the mailer stored the new
// one as NAME.1. No message waits for the earlier one, so it is set aside
// and the newcomer takes the name.
TEST_F(Import, ANewcomerTakesTheNameOfAFileAlreadySentOn)
{
    write_file_bytes(files / "NODEDIFF.A23", "week 1");
    write_file_bytes(files / "NODEDIFF.A23.1", "week 2");
    make_newer(files / "NODEDIFF.A23.1", files / "NODEDIFF.A23");
    lock_taken_by_a_run_at(area, change_time(files / "NODEDIFF.A23"));
    write_file_bytes(handed, handed_over("NODEDIFF.A23"));

    RunResult r = import_file(handed);

    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("week 2", read_file_bytes(files / "NODEDIFF.A23"));
    EXPECT_EQ("week 1", read_file_bytes(files / "NODEDIFF.A23.sent"));
    EXPECT_FALSE(fs::exists(files / "NODEDIFF.A23.1"));
    EXPECT_EQ("NODEDIFF.A23", read_file_bytes(area / "2.msg").substr(72, 12));
    EXPECT_NE(std::string::npos, logged.find("is kept as NODEDIFF.A23.sent")) << logged;
}

// Two files of one name came in one cycle, after the last processing run
// (or with none known): the earlier NAME cannot have been sent on, and may
// be this message's own. The first import leaves both files and its subject
// as they are and says it cannot tell; the second then finds the first
// waiting for NAME and names the newcomer.
TEST_F(Import, TwoFilesOfOneNameSinceTheLastRunAreNeitherSetAsideNorSwapped)
{
    for (bool run_known : {true, false}) {
        SCOPED_TRACE(run_known ? "a run before both files" : "no run known");
        fs::remove_all(area);
        fs::remove_all(files);
        fs::create_directories(area);
        fs::create_directories(files);
        write_file_bytes(files / "NODEDIFF.A23", "first");
        write_file_bytes(files / "NODEDIFF.A23.1", "second");
        make_newer(files / "NODEDIFF.A23.1", files / "NODEDIFF.A23");
        if (run_known)
            lock_taken_by_a_run_at(area, change_time(files / "NODEDIFF.A23") - 1000000000);
        write_file_bytes(handed, handed_over("NODEDIFF.A23"));

        RunResult first = import_file(handed);
        ASSERT_EQ(0, first.status) << first.out << first.err;
        const std::string said = "cannot tell which of " + files.string() + "/NODEDIFF.A23 and " +
                                 files.string() + "/NODEDIFF.A23.1 is this message's file";
        EXPECT_NE(std::string::npos, first.out.find(said)) << first.out;
        EXPECT_NE(std::string::npos, logged.find(said)) << logged;
        RunResult second = import_file(handed);
        ASSERT_EQ(0, second.status) << second.out << second.err;

        EXPECT_EQ("first", read_file_bytes(files / "NODEDIFF.A23"));
        EXPECT_EQ("second", read_file_bytes(files / "NODEDIFF.A23.1"));
        EXPECT_FALSE(fs::exists(files / "NODEDIFF.A23.sent"));
        EXPECT_EQ(with_attribute(handed_over("NODEDIFF.A23"), "\x31\x00"sv),
                  read_file_bytes(area / "2.msg"));
        EXPECT_EQ(with_attribute(handed_over("NODEDIFF.A23.1"), "\x31\x00"sv),
                  read_file_bytes(area / "3.msg"));
    }
}

// The next number would have nine digits, which no scan of "????????.MSG"
// finds: refused, so that the tosser keeps its copy.
TEST_F(Import, RefusesWhenTheNextNumberHasMoreThanEightDigits)
{
    write_file_bytes(area / "99999999.msg", sample_message());
    write_file_bytes(handed, handed_over("A.ZIP"));

    RunResult r = import_file(handed);

    EXPECT_EQ(20, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("has more than eight digits")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("the tosser keeps the message")) << r.err;
    EXPECT_EQ((std::vector<std::string>{"99999999.msg", "VELTMORA.LCK"}), names_in(area));
}

// A refused message still waits for the earlier file: it keeps it, and the
// new message names the newcomer as it is stored.
TEST_F(Import, WhileAMessageWaitsForTheEarlierFileTheNewOneNamesTheNewcomer)
{
    write_file_bytes(files / "NODEDIFF.A23", "week 1");
    write_file_bytes(files / "NODEDIFF.A23.1", "week 2");
    make_newer(files / "NODEDIFF.A23.1", files / "NODEDIFF.A23");
    write_file_bytes(area / "2.msg", with_subject(sample_message(), "NODEDIFF.A23"));
    write_file_bytes(handed, handed_over("ONE.ZIP NODEDIFF.A23"));

    RunResult r = import_file(handed);

    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("week 1", read_file_bytes(files / "NODEDIFF.A23"));
    EXPECT_EQ("week 2", read_file_bytes(files / "NODEDIFF.A23.1"));
    EXPECT_EQ(with_attribute(handed_over("ONE.ZIP NODEDIFF.A23.1"), "\x31\x00"sv),
              read_file_bytes(area / "3.msg"));
    EXPECT_NE(std::string::npos, logged.find("this message names it as NODEDIFF.A23.1")) << logged;
}

// The spent file was cleared away, so the newcomer came under its own name;
// a NAME.1 left from long ago is older and is not taken for the newcomer.
TEST_F(Import, ANumberedFileOlderThanTheNamedOneIsLeftAlone)
{
    write_file_bytes(files / "NODEDIFF.A23.1", "long ago");
    write_file_bytes(files / "NODEDIFF.A23", "new");
    make_newer(files / "NODEDIFF.A23", files / "NODEDIFF.A23.1");
    write_file_bytes(handed, handed_over("NODEDIFF.A23"));

    RunResult r = import_file(handed);

    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("new", read_file_bytes(files / "NODEDIFF.A23"));
    EXPECT_EQ("long ago", read_file_bytes(files / "NODEDIFF.A23.1"));
    EXPECT_EQ(with_attribute(handed_over("NODEDIFF.A23"), "\x31\x00"sv),
              read_file_bytes(area / "2.msg"));
}

// A processing run holds the node's lock (held at the gate while it reads
// its routing file): the import says that it waits, and stores the message
// once the run has ended.
TEST_F(Import, WaitsForAProcessingRunOfTheNode)
{
    fs::path program = copy_program(scratch.path);
    write_settings(program, area.string() + "/", files.string() + "/",
                   (scratch.path / "VELTMORA").string(), false);
    write_file_bytes(scratch.path / "VELTMORA.RTE", "MyNode 1:100/1\n");
    write_file_bytes(handed, handed_over("A.ZIP"));
    LogSocket log(dev / "log");
    Gate gate(scratch.path);
    Launch run_how = with_environment(gate.environment("open:VELTMORA.RTE"));
    run_how.args = in_log_namespace(dev, {program.string()});
    Child run = launch(unshare_program, scratch.path, run_how);
    ASSERT_TRUE(gate.reached(run));

    Launch import_how;
    import_how.args = in_log_namespace(dev, {VELTMORA_IMPORT_EXE, "--netmail", area.string(),
                                             "--files", files.string(), handed.string()});
    Child importing = launch(unshare_program, scratch.path, import_how);
    EXPECT_TRUE(waiting_says(importing, "holds the lock of"));
    EXPECT_EQ(std::vector<std::string>{"VELTMORA.LCK"}, names_in(area));
    gate.release();

    EXPECT_EQ(255, finish(run).status);
    RunResult imported = finish(importing);
    EXPECT_EQ(0, imported.status) << imported.err;
    EXPECT_EQ((std::vector<std::string>{"2.msg", "VELTMORA.LCK"}), names_in(area));
}

} // namespace
