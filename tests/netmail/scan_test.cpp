// The message area scan run in this process over a scratch message area:
// which messages are re-attached, what they become, and what is printed.
#include "netmail/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "config/config_record.h"
#include "platform/process.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"
#include "support/child_run.h"
#include "support/message_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

RoutingRules routing_rules; // the rules filled and asked here

const fs::file_time_type old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);

struct ScanOutput {
    int result;
    std::string out;
    std::string err;
};

class ScanTest : public testing::Test
{
  protected:
    ScratchDir scratch;
    fs::path area = scratch.path / "netmail";
    fs::path saved_directory = fs::current_path();

    // The file area, short enough for two names in a subject, in the
    // scratch directory, which is the current one.
    const std::string file_area = "C:File\\Net\\";

    void SetUp() override
    {
        fs::create_directory(area);
        fs::create_directories(scratch.path / "File" / "Net");
        fs::current_path(scratch.path);
        configuration = {};
        set_field_text(configuration, message_path_field, area.string() + "/");
        set_field_text(configuration, file_path_field, file_area);
        set_kill_after_sending(configuration, 0);
        routing_rules = {};
        my_zone = 1;
        allow("01:00250/00007.*", "01:00100/00001.*");
    }

    void TearDown() override
    {
        routing_rules = {};
        fs::current_path(saved_directory);
    }

    void allow(std::string_view origin, std::string_view destination)
    {
        insert_route(routing_rules, origin, destination);
    }

    std::string path_of(const std::string& name) { return (area / name).string(); }

    void put(const std::string& name, const std::string& bytes)
    {
        write_file_bytes(area / name, bytes);
        fs::last_write_time(area / name, old_time);
    }

    std::string bytes_of(const std::string& name) { return read_file_bytes(area / name); }

    ScanOutput scan()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = scan_message_area(routing_rules);
        std::fflush(stdout);
        std::string err = testing::internal::GetCapturedStderr();
        return {result, testing::internal::GetCapturedStdout(), err};
    }

    // The fixture's file area is empty, so every re-attached name is told as
    // missing.
    std::string report(const std::string& name, const std::string& files, bool kill = false)
    {
        return report_missing(name, files, files, kill);
    }

    std::string report_missing(const std::string& name, const std::string& files,
                               const std::string& missing, bool kill = false)
    {
        return "\nForwarding " + path_of(name) + ", from Ann Sender (250/7)\n" +
               "Message entered on 22 Dec 24  14:20:00, will " + (kill ? "kill" : "keep") +
               " after sending\nForwarding files to Bob Receiver (100/1)\nFile(s): " + files +
               "\n" + (missing.empty() ? "" : "Not in the file area: " + missing + "\n");
    }
};

std::string long_text()
{
    std::string text;
    for (int i = 0; text.size() < 11000; ++i)
        text += "line " + std::to_string(i) + "\r";
    return text;
}

TEST_F(ScanTest, EmptyAreaPrintsOneLineBreakAndAMissingOneIsNamed)
{
    ScanOutput output = scan();
    EXPECT_EQ(-1, output.result);
    EXPECT_EQ("\n", output.err);
    EXPECT_EQ("", output.out);

    set_field_text(configuration, message_path_field, (scratch.path / "absent").string() + "/");
    output = scan();
    EXPECT_EQ(cannot_work_status, output.result);
    EXPECT_EQ("\nveltmora: the message area " + field_text(configuration, message_path_field) +
                  " cannot be read: No such file or directory\n",
              output.err);
    EXPECT_EQ("", output.out);
}

// One area with a message of every kind; the re-attached ones change in
// their 74 bytes, every other file keeps its bytes and its time.
TEST_F(ScanTest, AreaOfEveryKindOfMessage)
{
    const std::string m = sample_message();
    const std::string reattached_1 = with_attribute(
        with_subject(m, "C:File\\Net\\PKT1.ARC C:File\\Net\\PKT2.ARC"), "\x30\x01"sv);
    const std::string mixed = with_subject(m, " ,A.ZIP,, B.ZIP ");
    const std::string header_only = with_subject(sample_header(), "D:\\IN\\A.ZIP");
    const std::string long_message = sample_header() + long_text();

    struct FileCase {
        std::string name;
        std::string before;
        std::string after; // empty: unchanged
    };
    const FileCase files[] = {
        {"1.MSG", m, reattached_1},
        {"2.MSG", with_attribute(m, "\x34\x00"sv), ""},  // Recd
        {"3.MSG", with_attribute(m, "\x38\x00"sv), ""},  // Sent
        {"4.MSG", with_attribute(m, "\x10\x00"sv), ""},  // no InTransit
        {"5.MSG", with_attribute(m, "\x20\x00"sv), ""},  // no FileAttached
        {"6.MSG", with_bytes(m, 172, "\xFB\x00"sv), ""}, // from 251/7: not allowed
        {"7.msg", mixed,
         with_attribute(with_subject(mixed, "C:File\\Net\\A.ZIP C:File\\Net\\B.ZIP"),
                        "\x30\x01"sv)},
        {"8.MSG", with_subject(m, "c:file\\net\\A.ZIP"), ""},
        {"9.MSG", with_subject(m, "C:File\\Net\\A.ZIP B.ZIP"), ""},
        {"10.MSG", header_only,
         with_attribute(with_subject(header_only, "C:File\\Net\\D:\\IN\\A.ZIP"), "\x30\x01"sv)},
        {"11.MSG", "", ""},
        {"12.MSG", m.substr(0, 100), ""},
        {"13.MSG", m, ""},                // read-only
        {"15.MSG", m.substr(0, 100), ""}, // read-only and short: no word either
        {"14.MSG", long_message,
         with_attribute(with_subject(long_message, "C:File\\Net\\PKT1.ARC C:File\\Net\\PKT2.ARC"),
                        "\x30\x01"sv)},
        {"README.MSG", m, ""},
        {"NOTES.TXT", m, ""},
    };
    for (const FileCase& f : files)
        put(f.name, f.before);
    for (const char* read_only : {"13.MSG", "15.MSG"})
        fs::permissions(area / read_only, fs::perms::owner_read | fs::perms::group_read);

    ScanOutput output = scan();

    EXPECT_EQ(-1, output.result);
    EXPECT_EQ("\n" + std::string(16, '.'), output.err);
    EXPECT_EQ(report("1.MSG", "C:File\\Net\\PKT1.ARC C:File\\Net\\PKT2.ARC") +
                  report("7.msg", "C:File\\Net\\A.ZIP C:File\\Net\\B.ZIP") +
                  report("10.MSG", "C:File\\Net\\D:\\IN\\A.ZIP") + "\n" + path_of("12.MSG") +
                  ": too short to be a message (100 bytes); left as it is\n" +
                  report("14.MSG", "C:File\\Net\\PKT1.ARC C:File\\Net\\PKT2.ARC"),
              output.out);
    for (const FileCase& f : files) {
        SCOPED_TRACE(f.name);
        if (f.after.empty()) {
            EXPECT_EQ(f.before, bytes_of(f.name));
            EXPECT_EQ(old_time, fs::last_write_time(area / f.name));
        } else {
            EXPECT_EQ(f.after, bytes_of(f.name));
        }
    }

    // A second run finds every message done.
    std::map<std::string, std::string> after_first;
    for (const FileCase& f : files)
        after_first[f.name] = bytes_of(f.name);
    output = scan();
    EXPECT_EQ("\n" + std::string(16, '.'), output.err);
    EXPECT_EQ("\n" + path_of("12.MSG") + ": too short to be a message (100 bytes); left as it is\n",
              output.out);
    for (const FileCase& f : files)
        EXPECT_EQ(after_first[f.name], bytes_of(f.name)) << f.name;
}

// Messages re-attached one after another, each missing fewer names than
// the one before: each report names only its own.
TEST_F(ScanTest, EachReportNamesOnlyItsOwnMissingFiles)
{
    write_file_bytes(scratch.path / "File" / "Net" / "PKT2.ARC", "packet");
    const std::string m = sample_message();
    put("1.MSG", with_subject(m, "PKT1.ARC PKT3.ARC PKT4.ARC"));
    put("2.MSG", with_subject(m, "PKT1.ARC PKT2.ARC"));
    put("3.MSG", with_subject(m, "PKT2.ARC"));
    put("4.MSG", with_subject(m, "PKT5.ARC"));

    ScanOutput output = scan();

    const std::string pkt = "C:File\\Net\\PKT";
    EXPECT_EQ(report("1.MSG", pkt + "1.ARC " + pkt + "3.ARC " + pkt + "4.ARC") +
                  report_missing("2.MSG", pkt + "1.ARC " + pkt + "2.ARC", pkt + "1.ARC") +
                  report_missing("3.MSG", pkt + "2.ARC", "") + report("4.MSG", pkt + "5.ARC"),
              output.out);
}

struct KillCase {
    std::uint16_t setting;
    std::string_view attribute_before;
    std::string_view attribute_after;
    bool kill;
};

TEST_F(ScanTest, KillSentFollowsTheSettingAndLocalIsSet)
{
    const KillCase cases[] = {
        {0, "\x30\x00"sv, "\x30\x01"sv, false},
        {0, "\xB3\x0A"sv, "\x33\x0B"sv, false}, // KillSent cleared, Private, Crash, Hold kept
        {1, "\x30\x00"sv, "\xB0\x01"sv, true},
        {0x8000, "\x30\x00"sv, "\xB0\x01"sv, true}, // any nonzero value means kill
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.setting);
        set_kill_after_sending(configuration, c.setting);
        const std::string before = with_attribute(sample_message(), c.attribute_before);
        put("1.MSG", before);
        ScanOutput output = scan();
        const std::string files = "C:File\\Net\\PKT1.ARC C:File\\Net\\PKT2.ARC";
        EXPECT_EQ(with_attribute(with_subject(before, files), c.attribute_after),
                  bytes_of("1.MSG"));
        EXPECT_EQ(report("1.MSG", files, c.kill), output.out);
    }
}

struct RouteCase {
    const char* name;
    std::int16_t zone;
    const char* origin;
    const char* destination;
    std::string_view address_bytes; // destNode, origNode at 166; origNet, destNet at 172
    bool forwarded;
};

TEST_F(ScanTest, PairIsLookedUpOriginFirstInTheZoneOfMyNode)
{
    routing_rules = {};
    const RouteCase cases[] = {
        {"allowed", 1, "01:00250/00007.*", "01:00100/00001.*", "\x01\x00\x07\x00\xFA\x00\x64\x00"sv,
         true},
        {"reversed pair", 1, "01:00100/00001.*", "01:00250/00007.*",
         "\x01\x00\x07\x00\xFA\x00\x64\x00"sv, false},
        {"other zone", 2, "01:00250/00007.*", "01:00100/00001.*",
         "\x01\x00\x07\x00\xFA\x00\x64\x00"sv, false},
        {"zone of MyNode", 2, "02:00250/00007.*", "02:00100/00001.*",
         "\x01\x00\x07\x00\xFA\x00\x64\x00"sv, true},
        {"wildcards", 1, "01:00250/?????.*",
         "01:001?"
         "?/?????.*",
         "\x05\x00\x09\x00\xFA\x00\x6E\x00"sv, true},
        {"unsigned words", 1, "01:65535/65535.*", "01:32768/00000.*",
         "\x00\x00\xFF\xFF\xFF\xFF\x00\x80"sv, true},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        routing_rules = {};
        allow(c.origin, c.destination);
        my_zone = c.zone;
        std::string before = with_bytes(sample_message(), 166, c.address_bytes.substr(0, 4));
        before = with_bytes(before, 172, c.address_bytes.substr(4));
        put("1.MSG", before);
        ScanOutput output = scan();
        EXPECT_EQ(c.forwarded, bytes_of("1.MSG") != before);
        EXPECT_EQ(c.forwarded, !output.out.empty());
    }
}

TEST_F(ScanTest, ReportShowsWordsSigned)
{
    allow("01:65535/00007.*", "01:00100/65535.*");
    put("1.MSG", with_bytes(with_bytes(sample_message(), 166, "\xFF\xFF"sv), 172, "\xFF\xFF"sv));
    ScanOutput output = scan();
    EXPECT_NE(std::string::npos, output.out.find(", from Ann Sender (-1/7)\n"));
    EXPECT_NE(std::string::npos, output.out.find("Forwarding files to Bob Receiver (100/-1)\n"));
}

struct SubjectCase {
    std::string subject; // 72 bytes: the field has no zero byte
    std::string after;   // empty: the message is left as it is
    std::string notice;
};

TEST_F(ScanTest, SubjectsThatCannotBeReattachedAreLeftWithANotice)
{
    const SubjectCase cases[] = {
        // 72 bytes: the field holds no zero byte.
        {"A.ZIP" + std::string(66, ' ') + "B", "C:File\\Net\\A.ZIP C:File\\Net\\B", ""},
        {std::string(71 - file_area.size(), 'N'),
         file_area + std::string(71 - file_area.size(), 'N'), ""},
        {std::string(72 - file_area.size(), 'N'), "",
         "the re-attached subject would not fit in 71 characters; left as it is"},
        {"A1234567.ZIP B1234567.ZIP C1234567.ZIP D.ZIP", "",
         "the re-attached subject would not fit in 71 characters; left as it is"},
        {"", "", "the subject names no file; left as it is"},
        {" ,, ", "", "the subject names no file; left as it is"},
        {"..\\VELTMORA.PRM", "",
         "the attached name ..\\VELTMORA.PRM leads out of the file area; not forwarded"},
        {"A.ZIP SUB/../../etc/\x1b[2J", "",
         "the attached name SUB/../../etc/^[[2J leads out of the file area; not forwarded"},
    };
    for (const SubjectCase& c : cases) {
        SCOPED_TRACE(c.subject);
        std::string before = with_subject(sample_message(), c.subject);
        put("1.MSG", before);
        ScanOutput output = scan();
        if (c.after.empty()) {
            EXPECT_EQ(before, bytes_of("1.MSG"));
            EXPECT_EQ("\n" + path_of("1.MSG") + ": " + c.notice + "\n", output.out);
        } else {
            EXPECT_EQ(with_attribute(with_bytes(before, 72, c.after + '\0'), "\x30\x01"sv),
                      bytes_of("1.MSG"));
            EXPECT_EQ(report("1.MSG", c.after), output.out);
        }
    }
}

TEST_F(ScanTest, LongMessageAreaPathWorks)
{
    area = scratch.path / std::string(52 - scratch.path.string().size() - 2, 'd');
    fs::create_directory(area);
    set_field_text(configuration, message_path_field, area.string() + "/");
    ASSERT_EQ(52u, field_text(configuration, message_path_field).size());
    put("1.MSG", sample_message());
    ScanOutput output = scan();
    EXPECT_EQ(report("1.MSG", "C:File\\Net\\PKT1.ARC C:File\\Net\\PKT2.ARC"), output.out);
}

// Runs the scan in a child process under a resource limit; gives what it
// printed on standard output.
std::string scan_in_child(int resource, rlim_t limit)
{
    InChild limited;
    limited.limits.push_back({resource, limit});
    limited.error_joins_output = false;
    ChildRun child =
        run_in_child([] { return scan_message_area(routing_rules) == -1 ? 0 : 1; }, limited);
    EXPECT_EQ(0, child.status);
    return child.output;
}

// A file-size limit makes positioned writes fail: at 150 the attribute word
// cannot be written, at 100 only part of the subject can, at 187 only the
// attribute's low byte (KillSent's) can, and that byte must go back too.
TEST_F(ScanTest, FailedWriteLeavesTheMessageAsItWasAndIsTold)
{
    for (std::uint16_t kill : {0, 1})
        for (rlim_t limit : {rlim_t(150), rlim_t(100), rlim_t(72), rlim_t(187)}) {
            SCOPED_TRACE(std::to_string(limit) + (kill ? ", kill" : ", keep"));
            set_kill_after_sending(configuration, kill);
            put("1.MSG", sample_message());
            std::string out = scan_in_child(RLIMIT_FSIZE, limit);
            EXPECT_EQ(sample_message(), bytes_of("1.MSG"));
            const std::string told =
                "\n" + path_of("1.MSG") + ": cannot write the message: File too large";
            // The report reached the output before the write was tried.
            ASSERT_EQ(0u, out.find("\nForwarding " + path_of("1.MSG"))) << out;
            EXPECT_EQ(1u, count_of(out, told)) << out;
        }
}

// The descriptor limit that leaves exactly `room` descriptors free to open,
// whatever the process holds already (gaps in its table count as free).
rlim_t limit_leaving_free(int room)
{
    int fd = 0;
    for (; room > 0; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            --room;
    return rlim_t(fd);
}

// Room for the directory listing, a lookup's directory and one message file
// at a time: a descriptor kept per message leaves the later ones unscanned.
TEST_F(ScanTest, MoreMessagesThanOpenFilesAreAllScanned)
{
    for (int i = 1; i <= 40; ++i)
        put(std::to_string(i) + ".MSG", sample_message());
    InChild quiet;
    quiet.error_joins_output = false;
    ChildRun child = run_in_child(
        [] {
            rlim_t limit = limit_leaving_free(3);
            rlimit room{limit, limit};
            if (setrlimit(RLIMIT_NOFILE, &room) != 0)
                return 125;
            return scan_message_area(routing_rules) == -1 ? 0 : 1;
        },
        quiet);
    EXPECT_EQ(0, child.status);
    for (int i = 1; i <= 40; ++i)
        EXPECT_NE(sample_message(), bytes_of(std::to_string(i) + ".MSG")) << i;
    EXPECT_NE(std::string::npos, child.output.find(path_of("40.MSG")));
}

// Room for the file area's directory only: a message area that cannot be
// listed is told, not taken for an empty one. Room for both directories: the
// listing takes no descriptor beyond the area's own, and the message that
// cannot be opened then is named with the reason.
TEST_F(ScanTest, AreaThatCannotBeListedIsNotTakenForAnEmptyOne)
{
    struct Case {
        int free_descriptors;
        int status;
        std::string told;
    };
    const Case cases[] = {
        {1, cannot_work_status,
         "veltmora: the message area " + field_text(configuration, message_path_field) +
             " cannot be read: Too many open files\n"},
        {2, -1, path_of("1.MSG") + ": cannot be opened: Too many open files; left as it is\n"},
    };
    put("1.MSG", sample_message());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free_descriptors);
        ChildRun child = run_in_child([&c] {
            rlim_t limit = limit_leaving_free(c.free_descriptors);
            rlimit room{limit, limit};
            if (setrlimit(RLIMIT_NOFILE, &room) != 0)
                return 125;
            return scan_message_area(routing_rules);
        });
        EXPECT_EQ(c.status & 0xFF, child.status);
        EXPECT_NE(std::string::npos, child.output.find(c.told)) << child.output;
        EXPECT_EQ(sample_message(), bytes_of("1.MSG"));
    }
}

// A file area that cannot hold the re-attached names would give every
// allowed message a wrong path, and a later run a second prefix: the area is
// then not walked at all, and the run says why in one line. A plain prefix
// whose directory exists is still used as it is.
TEST_F(ScanTest, FileAreaThatIsNoDirectoryChangesNoMessage)
{
    const std::string dir = scratch.path.string() + "/";
    write_file_bytes(scratch.path / "plain", "not a directory");
    fs::create_directory(scratch.path / "files");
    struct FileAreaCase {
        std::string file_path;
        std::string why; // empty: the messages are re-attached
    };
    const FileAreaCase cases[] = {
        {dir + "absent/", "No such file or directory"},
        {dir + "absent/IN_", "No such file or directory"},
        {dir + "plain/", "Not a directory"},
        {dir + "plain\\", "Not a directory"},
        {dir + "plain/sub/", "Not a directory"},
        {dir + "files", "it is a directory, but the path does not end with \\ or /"},
        {dir + "FILES", "it is a directory, but the path does not end with \\ or /"},
        {dir + "files/IN_", ""},
    };
    const std::string message = with_subject(sample_message(), "A.ZIP");
    for (const FileAreaCase& c : cases) {
        SCOPED_TRACE(c.file_path);
        set_field_text(configuration, file_path_field, c.file_path);
        put("1.MSG", message);
        put("2.MSG", message);
        ScanOutput output = scan();
        if (c.why.empty()) {
            EXPECT_EQ(-1, output.result);
            EXPECT_EQ(with_attribute(with_subject(message, c.file_path + "A.ZIP"), "\x30\x01"sv),
                      bytes_of("1.MSG"));
            continue;
        }
        EXPECT_EQ(cannot_work_status, output.result);
        EXPECT_EQ("\nveltmora: the file area " + c.file_path + " cannot be used: " + c.why +
                      "; no message is re-attached\n",
                  output.err);
        EXPECT_EQ("", output.out);
        for (const char* name : {"1.MSG", "2.MSG"}) {
            EXPECT_EQ(message, bytes_of(name)) << name;
            EXPECT_EQ(old_time, fs::last_write_time(area / name)) << name;
        }
    }
}

} // namespace
