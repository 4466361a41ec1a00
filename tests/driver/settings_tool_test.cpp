// veltmora-settings over copies of the built program: what it shows, what it
// writes next to what the setup screen saves, and what it refuses.
#include "config/config_record.h"
#include "platform/little_endian.h"
#include "support/gate.h"
#include "support/launch.h"
#include "support/program_run.h"
#include "support/tmux_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const std::string pause_prompt = "Press RETURN or ENTER when ready";

std::string text_at(const std::string& bytes, std::size_t offset)
{
    return std::string(bytes.c_str() + offset);
}

std::string record_of(const std::string& bytes)
{
    return bytes.substr(bytes.size() - record_size);
}

class SettingsTool : public ::testing::Test
{
  protected:
    RunResult settings(const std::vector<std::string>& args) const
    {
        return run_program(VELTMORA_SETTINGS_EXE, args, "", scratch.path);
    }

    // A run of the program itself that shows the usage: a first run pauses
    // once more, for its setup screen.
    int pauses_of_a_usage_run(const fs::path& copy) const
    {
        RunResult result = run_program(copy, {"usage"}, "", scratch.path);
        EXPECT_EQ(0, result.status) << result.err;
        return int(count_of(result.err, pause_prompt));
    }

    ScratchDir scratch;
    fs::path program = copy_program(scratch.path);
    std::string built = read_file_bytes(program);
};

TEST_F(SettingsTool, SetAppendsOnceThenWritesOverItsRecordWhichTheProgramReads)
{
    // An MS-DOS path is stored with a warning.
    ASSERT_EQ(1,
              settings({"set", program.string(), "--netmail", "D:\\In\\", "--kill", "yes"}).status);
    fs::create_directory(scratch.path / "files");
    const std::string files = (scratch.path / "files").string();
    RunResult second = settings({"set", program.string(), "--files=" + files, "--base", "routes"});
    EXPECT_EQ(0, second.status) << second.err;
    EXPECT_EQ("", second.out + second.err);

    std::string bytes = read_file_bytes(program);
    ASSERT_EQ(built.size() + record_size, bytes.size());
    EXPECT_EQ(built, bytes.substr(0, built.size()));
    auto record = reinterpret_cast<const std::uint8_t*>(bytes.data() + built.size());
    EXPECT_TRUE(signature_present(record));
    EXPECT_EQ("D:\\In\\", text_at(bytes, built.size() + 58)) << "a setting not named stays";
    EXPECT_EQ(files + "/", text_at(bytes, built.size() + 111));
    EXPECT_EQ("routes", text_at(bytes, built.size() + 164));
    EXPECT_EQ(1, get_u16le(record + 218));
    EXPECT_EQ(fs::perms(0755), fs::status(program).permissions() & fs::perms::all);

    EXPECT_EQ(1, pauses_of_a_usage_run(program)) << "a record is there: no first run";
    EXPECT_EQ(bytes, read_file_bytes(program));
    EXPECT_EQ(2, std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()))
        << "no temporary copy is left behind";
}

TEST_F(SettingsTool, SetOnAProgramWithoutARecordIsAFirstRunThenASave)
{
    // The same change on a copy that made its first run and on a fresh copy
    // gives the same bytes: the defaults over the file's last 220 bytes with
    // their first-run checksum, then the change and the save checksum.
    fs::path after_first_run = copy_program(scratch.path, "other");
    EXPECT_EQ(2, pauses_of_a_usage_run(after_first_run));
    for (const fs::path& copy : {program, after_first_run})
        ASSERT_EQ(0, settings({"set", copy.string(), "--files", scratch.path.string()}).status);
    EXPECT_EQ(read_file_bytes(after_first_run), read_file_bytes(program));

    std::string record = record_of(read_file_bytes(program));
    EXPECT_EQ("C:\\Msg\\Net\\", text_at(record, 58));
    EXPECT_EQ(scratch.path.string() + "/", text_at(record, 111));
    EXPECT_EQ("VELTMORA", text_at(record, 164));
}

TEST_F(SettingsTool, ValuesAreStoredAsTheSetupScreenStoresThem)
{
    struct Case {
        const char* option;
        std::string value;
        std::size_t offset;
        std::string stored;
        int status; // 1: stored with a warning on the path
    };
    const std::string fifty_one(51, 'd');
    const Case cases[] = {
        {"--netmail", "C:\\MAIL", 58, "C:\\MAIL\\", 1},
        {"--netmail", "C:\\MAIL\\", 58, "C:\\MAIL\\", 1},
        {"--files", "/srv/fido/files", 111, "/srv/fido/files/", 1},
        {"--files", "C:/mixed\\form", 111, "C:/mixed\\form\\", 1},
        {"--files", fifty_one, 111, fifty_one + "\\", 1},
        {"--files", "/tmp", 111, "/tmp/", 0},
        {"--base", "ROUTES.RTE", 164, "ROUTES", 0},
        {"--base", "Routes", 164, "Routes", 0},
        {"--base", std::string(53, 'b'), 164, std::string(53, 'b'), 0},
        {"--netmail", "/srv/f\xc3\xa9ido/", 58, "/srv/f\xc3\xa9ido/", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        RunResult set = settings({"set", program.string(), c.option, c.value});
        ASSERT_EQ(c.status, set.status) << set.err;
        EXPECT_EQ(c.stored, text_at(record_of(read_file_bytes(program)), c.offset));
    }
}

// An empty value (an unset shell variable) would make the area "/" and the
// routing files ".RTE": refused. A path the program cannot use as meant is
// stored, as the setup screen stores what is typed, with a warning.
TEST_F(SettingsTool, EmptyValuesAreRefusedAndDoubtfulPathsWarnedOf)
{
    write_settings(program, "/tmp/", "/tmp/", "ROUTES", false);
    const std::string before = read_file_bytes(program);
    for (const auto& [option, value] : std::vector<std::pair<std::string, std::string>>{
             {"--netmail", ""}, {"--files", ""}, {"--base", ""}, {"--base", ".RTE"}}) {
        SCOPED_TRACE(option + " \"" + value + "\"");
        RunResult set = settings({"set", program.string(), "--kill", "yes", option, value});
        EXPECT_EQ(2, set.status);
        EXPECT_NE(std::string::npos, set.err.find(option + ": an empty ")) << set.err;
        EXPECT_EQ(before, read_file_bytes(program));
    }

    const fs::path file = scratch.path / "plain";
    write_file_bytes(file, "x");
    struct Case {
        std::string value, says;
    };
    const Case cases[] = {
        {"ftn/in", "is not absolute"},
        {"D:\\FTN\\IN", "has the MS-DOS form; the program reads it as /FTN/IN/"},
        {"/ftn\\in/", "has the MS-DOS form"},
        {(scratch.path / "absent").string(), "does not exist"},
        {file.string(), "is not a directory"},
        {scratch.path.string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        RunResult set = settings({"set", program.string(), "--netmail", c.value});
        EXPECT_EQ(c.says.empty() ? 0 : 1, set.status);
        EXPECT_EQ(c.says.empty(), set.err.empty()) << set.err;
        EXPECT_NE(std::string::npos, set.err.find(c.says)) << set.err;
        EXPECT_EQ(0u, text_at(record_of(read_file_bytes(program)), 58).find(c.value));
    }
}

TEST_F(SettingsTool, ShowsTheSettingsAsLinesOrJson)
{
    write_settings(program, "/ftn/net\"mail/", "/ftn/out/", "VELTMORA", true);
    RunResult shown = settings({"show", program.string()});
    EXPECT_EQ(0, shown.status) << shown.err;
    EXPECT_EQ("", shown.err);
    std::string record = record_of(read_file_bytes(program));
    auto bytes = reinterpret_cast<const std::uint8_t*>(record.data());
    bool holds = save_checksum(bytes) == get_u16le(bytes + checksum_offset);
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "0x%04x",
                  unsigned(get_u16le(bytes + checksum_offset)));
    EXPECT_EQ("netmail: /ftn/net\"mail/\nfiles: /ftn/out/\nbase: VELTMORA\nkill: yes\nchecksum: " +
                  std::string(checksum) + ", never checked (a save on the setup screen would " +
                  (holds ? "not say" : "say") + " \"Defaults have been changed.\")\n",
              shown.out);

    RunResult json = settings({"show", "--json", program.string()});
    EXPECT_EQ(0, json.status);
    EXPECT_EQ("{\"program\": \"" + program.string() +
                  "\", \"netmail\": \"/ftn/net\\\"mail/\", \"files\": \"/ftn/out/\", \"base\": "
                  "\"VELTMORA\", \"kill\": true, \"check\": " +
                  (holds ? "true" : "false") + "}\n",
              json.out);
}

// JSON holds UTF-8 text: stored bytes that are no UTF-8 are read as code
// page 437, as the setup screen shows them, and every control character is
// escaped, a C1 control in UTF-8 form included.
TEST_F(SettingsTool, ShowAsJsonIsValidWhateverTheRecordHolds)
{
    struct Case {
        std::string stored, json;
    };
    const Case cases[] = {
        {"/caf\xc3\xa9/", "/caf\xc3\xa9/"},
        {"/caf\x82/", "/caf\xc3\xa9/"}, // code page 437 0x82 is é
        {"/a\xc3/", "/a\xe2\x94\x9c/"}, // a lone lead byte: 0xC3 is ├
        {"/a\xc2\x9b"
         "b/",
         "/a\\u009bb/"}, // C1 control (CSI) in UTF-8
        {"/a\x1b[2J/", "/a\\u001b[2J/"},
        {"/a\x7f/", "/a\\u007f/"},
        {"/a\"\\b/", "/a\\\"\\\\b/"},
        {"/a\xe2\x80\xa8/", "/a\\u2028/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ASSERT_LE(settings({"set", program.string(), "--netmail", c.stored}).status, 1);
        RunResult json = settings({"show", "--json", program.string()});
        EXPECT_EQ(0, json.status) << json.err;
        EXPECT_NE(std::string::npos, json.out.find("\"netmail\": \"" + c.json + "\", "))
            << json.out;
    }
}

// Only a whole ELF file is a VeltMora program: one with its record at its
// end, or one whose section of the program mark carries the signature. A
// file that merely quotes the text, or ends with a record's bytes, is not.
TEST_F(SettingsTool, OnlyAWholeElfProgramIsTakenForAVeltMoraProgram)
{
    const std::string record = [&] {
        fs::path configured = copy_program(scratch.path, "configured");
        write_settings(configured, "/tmp/", "/tmp/", "ROUTES", false);
        return record_of(read_file_bytes(configured));
    }();
    const std::string signature = std::string(signature_text) + '\0';
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"quotes", "#!/bin/sh\n# " + signature + "\necho\n"},
        {"script-with-record", "#!/bin/sh\nexit 0\n" + record},
        {"elf-head-with-record", built.substr(0, 100000) + record},
        {"other-elf", read_file_bytes("/bin/true")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = scratch.path / c.name;
        write_file_bytes(file, c.bytes);
        fs::permissions(file, fs::perms(0755));
        RunResult set = settings({"set", file.string(), "--kill", "yes"});
        EXPECT_EQ(1, set.status);
        EXPECT_NE(std::string::npos, set.err.find("is not a VeltMora program")) << set.err;
        EXPECT_TRUE(c.bytes == read_file_bytes(file));
        RunResult copy = settings({"copy", program.string(), file.string()});
        EXPECT_EQ(1, copy.status);
        EXPECT_TRUE(c.bytes == read_file_bytes(file));
    }
}

TEST_F(SettingsTool, TheCheckHoldsWhenASaveWouldStoreTheChecksumThatIsThere)
{
    // The setup screen then leaves out "Defaults have been changed.": the
    // other 109 words plus twice the checksum sum to 0.
    write_settings(program, "/ftn/netmail/", "/ftn/out/", "ROUTES", false);
    std::string bytes = read_file_bytes(program);
    auto record = reinterpret_cast<std::uint8_t*>(bytes.data() + built.size());
    put_u16le(record + checksum_offset, 0);
    if (save_checksum(record) % 2 != 0)
        record[216] ^= 1; // behind the base name's terminator: only its sum counts
    const std::uint16_t holding = std::uint16_t(save_checksum(record) / 2);
    for (std::uint16_t checksum : {holding, std::uint16_t(holding + 1)}) {
        put_u16le(record + checksum_offset, checksum);
        write_file_bytes(program, bytes);
        bool holds = checksum == holding;
        ASSERT_EQ(holds, save_checksum(record) == checksum);
        EXPECT_NE(std::string::npos,
                  settings({"show", program.string()})
                      .out.find(holds ? "would not say \"Defaults have been changed.\")\n"
                                      : "would say \"Defaults have been changed.\")\n"));
        EXPECT_NE(std::string::npos,
                  settings({"show", "--json", program.string()})
                      .out.find(holds ? "\"check\": true}" : "\"check\": false}"));
    }
}

TEST_F(SettingsTool, ShowWithoutAProgramTakesTheVeltmoraOnPath)
{
    write_settings(program, "/ftn/netmail/", "/ftn/out/", "VELTMORA", false);
    fs::path empty = scratch.path / "empty";
    fs::create_directory(empty);
    RunResult found = run_program(
        "/usr/bin/env",
        {"PATH=" + empty.string() + ":" + scratch.path.string(), VELTMORA_SETTINGS_EXE, "show"}, "",
        scratch.path);
    EXPECT_EQ(0, found.status) << found.err;
    EXPECT_EQ(0u, found.out.find("netmail: /ftn/netmail/\n")) << found.out;

    RunResult none =
        run_program("/usr/bin/env", {"PATH=" + empty.string(), VELTMORA_SETTINGS_EXE, "show"}, "",
                    scratch.path);
    EXPECT_EQ(1, none.status);
    EXPECT_NE(std::string::npos, none.err.find("no veltmora on PATH")) << none.err;
}

TEST_F(SettingsTool, CopyPutsOneRecordOntoAnotherProgram)
{
    write_settings(program, "/ftn/netmail/", "/ftn/out/", "ROUTES", true);
    fs::path fresh = copy_program(scratch.path, "fresh");
    fs::path configured = copy_program(scratch.path, "configured");
    write_settings(configured, "C:\\Other\\", "C:\\Files\\", "OTHER", false);
    fs::permissions(configured, fs::perms(0750));

    for (const fs::path& to : {fresh, configured}) {
        SCOPED_TRACE(to.filename().string());
        RunResult copy = settings({"copy", program.string(), to.string()});
        EXPECT_EQ(0, copy.status) << copy.err;
        std::string bytes = read_file_bytes(to);
        ASSERT_EQ(built.size() + record_size, bytes.size());
        EXPECT_EQ(built, bytes.substr(0, built.size()));
        EXPECT_EQ(record_of(read_file_bytes(program)), record_of(bytes));
        EXPECT_EQ(settings({"show", program.string()}).out, settings({"show", to.string()}).out);
    }
    EXPECT_EQ(fs::perms(0750), fs::status(configured).permissions() & fs::perms::all);
}

TEST_F(SettingsTool, FailuresChangeNothingAndExitWithOne)
{
    write_settings(program, "/ftn/netmail/", "/ftn/out/", "ROUTES", false);
    fs::path fresh = copy_program(scratch.path, "fresh");
    fs::path locked = copy_program(scratch.path, "locked");
    write_settings(locked, "/ftn/netmail/", "/ftn/out/", "ROUTES", false);
    fs::permissions(locked, fs::perms(0555));
    const std::string missing = (scratch.path / "missing").string();
    // A file that is no VeltMora program, named by a slip.
    const fs::path rules = scratch.path / "VELTMORA.RTE";
    write_file_bytes(rules, "MyNode 1:100/1\nFrom 1:250/7 1:100/3\n");
    // A file that merely ends in a record.
    const fs::path record_only = scratch.path / "record-only";
    write_file_bytes(record_only, "not a program\n" + record_of(read_file_bytes(program)));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"set", program.string(), "--netmail", std::string(52, 'n')}, "--netmail"},
        {{"set", program.string(), "--files", "/" + std::string(52, 'f')}, "holds 52"},
        {{"set", program.string(), "--base", std::string(54, 'b')}, "holds 53"},
        {{"set", program.string(), "--kill", "no", "--base", std::string(54, 'b')}, "--base"},
        {{"set", locked.string(), "--kill", "yes"}, "Permission denied"},
        {{"set", missing, "--kill", "yes"}, "missing"},
        {{"show", fresh.string()}, "holds no settings record"},
        {{"show", missing}, "No such file"},
        {{"copy", fresh.string(), program.string()}, "holds no settings record"},
        {{"copy", program.string(), missing}, "missing"},
        {{"set", rules.string(), "--kill", "yes"}, "is not a VeltMora program"},
        {{"copy", program.string(), rules.string()}, "is not a VeltMora program"},
        {{"show", record_only.string()}, "is not a VeltMora program"},
        {{"copy", record_only.string(), program.string()}, "is not a VeltMora program"},
    };
    std::vector<std::string> before;
    for (const fs::path& p : {program, fresh, locked, rules, record_only})
        before.push_back(read_file_bytes(p));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        RunResult result = settings(c.args);
        EXPECT_EQ(1, result.status);
        EXPECT_EQ("", result.out);
        EXPECT_EQ(0u, result.err.find("veltmora-settings: ")) << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.says)) << result.err;
    }
    std::size_t i = 0;
    for (const fs::path& p : {program, fresh, locked, rules, record_only})
        EXPECT_EQ(before[i++], read_file_bytes(p)) << p;
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(5, std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()));
}

// In a directory that every account may write, another account's program
// is not replaced by a copy of this account's own.
TEST_F(SettingsTool, AnotherAccountsProgramIsNotReplaced)
{
    if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    write_settings(program, "/tmp/", "/tmp/", "ROUTES", false);
    fs::permissions(scratch.path, fs::perms(0777));
    const std::string before = read_file_bytes(program);
    RunResult set = run_program("/usr/bin/setpriv",
                                {"--reuid=65534", "--regid=65534", "--clear-groups",
                                 VELTMORA_SETTINGS_EXE, "set", program.string(), "--kill", "yes"},
                                "", "/");
    EXPECT_EQ(1, set.status);
    EXPECT_NE(std::string::npos, set.err.find("Permission denied")) << set.err;
    EXPECT_TRUE(before == read_file_bytes(program));
}

TEST_F(SettingsTool, UsageErrorsExitWithTwoAndChangeNothing)
{
    write_settings(program, "/ftn/netmail/", "/ftn/out/", "ROUTES", false);
    const std::string p = program.string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"list"},
        {"show", p, p},
        {"show", "--netmail", "/x/", p},
        {"set"},
        {"set", p, p},
        {"set", p, "--kill", "maybe"},
        {"set", p, "--kill"},
        {"set", p, "--json"},
        {"set", p, "--colour", "blue"},
        {"set", p, "-k", "yes"},
        {"copy", p},
        {"copy", p, p, p},
    };
    std::string before = read_file_bytes(program);
    for (const std::vector<std::string>& args : cases) {
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        RunResult result = settings(args);
        EXPECT_EQ(2, result.status);
        EXPECT_EQ("", result.out);
        EXPECT_NE(std::string::npos, result.err.find("Usage: veltmora-settings")) << result.err;
    }
    EXPECT_EQ(before, read_file_bytes(program));
}

TEST_F(SettingsTool, HelpAndVersionOnStandardOutput)
{
    for (const char* word : {"--help", "-h"}) {
        RunResult help = settings({"set", word});
        EXPECT_EQ(0, help.status);
        EXPECT_EQ(0u, help.out.find("Usage: veltmora-settings show")) << help.out;
        EXPECT_EQ("", help.err);
    }
    RunResult version = settings({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ("veltmora-settings (VeltMora) " + std::string(VELTMORA_VERSION) + "\n", version.out);
    // After "--" a word is an operand, even one that looks like an option.
    RunResult operand = settings({"show", "--", "--help"});
    EXPECT_EQ(1, operand.status);
    EXPECT_NE(std::string::npos, operand.err.find("--help: No such file")) << operand.err;
}

// The setup screen on a real terminal next to the tool: each reads what the
// other wrote, and both write the same bytes for the same answers.
class SettingsAndSetupScreen : public SettingsTool
{
  protected:
    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
    }

    // Answers n to a path or name question, types the entry and takes the
    // corrected value with y.
    static void correct(const TmuxSession& tmux, int question_row, const std::string& entry,
                        const std::string& shown)
    {
        tmux.keys("n");
        ASSERT_TRUE(tmux.wait_for([question_row](const std::vector<std::string>& s) {
            return s[std::size_t(question_row + 1)].find("   Enter the new ") == 0;
        }));
        tmux.type(entry);
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.wait_for_row(question_row - 1, "         " + shown));
        tmux.keys("y");
    }
};

TEST_F(SettingsAndSetupScreen, EachReadsTheOthersRecordAndBothWriteTheSame)
{
    fs::path by_tool = copy_program(scratch.path, "by-tool");
    for (const fs::path& copy : {program, by_tool})
        write_settings(copy, "D:\\Fido\\Mail\\", "/srv/fido/files/", "Routes", true);
    std::string before = read_file_bytes(program);
    {
        TmuxSession tmux("cd " + shell_quote(scratch.path.string()) + " && ./veltmora setup");
        ASSERT_TRUE(tmux.wait_for([](const std::vector<std::string>& s) {
            for (const std::string& row : s)
                if (row.find(pause_prompt) != std::string::npos)
                    return true;
            return false;
        }));
        tmux.keys("Enter");
        // What the tool wrote is what the screen shows.
        ASSERT_TRUE(tmux.wait_for_row(2, "         D:\\Fido\\Mail\\"));
        correct(tmux, 3, "C:\\MAIL", "C:\\MAIL\\");
        ASSERT_TRUE(tmux.wait_for_row(8, "         /srv/fido/files/"));
        correct(tmux, 9, "/var/spool/fido/files", "/var/spool/fido/files/");
        ASSERT_TRUE(tmux.wait_for_row(14, "         Routes"));
        correct(tmux, 15, "ROUTES", "ROUTES");
        ASSERT_TRUE(
            tmux.wait_for_row(19, " Should the messages be killed after sending (y/n) ? n"));
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.wait_for_row(21, " Retain present options as defaults (y/n) ? n"));
        tmux.keys("y");
        ASSERT_TRUE(tmux.wait_for_cursor("0 22"));
        // The cursor moves before the record is written: wait for the file
        // before the window (and the program with it) goes.
        for (int attempt = 0; attempt < 400 && read_file_bytes(program) == before; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_NE(before, read_file_bytes(program));

    RunResult shown = settings({"show", program.string()});
    EXPECT_EQ(0, shown.status) << shown.err;
    EXPECT_EQ(0u, shown.out.find("netmail: C:\\MAIL\\\nfiles: /var/spool/fido/files/\nbase: "
                                 "ROUTES\nkill: no\nchecksum: "))
        << shown.out;

    RunResult set = settings({"set", by_tool.string(), "--netmail", "C:\\MAIL", "--files",
                              "/var/spool/fido/files", "--base", "ROUTES", "--kill", "no"});
    ASSERT_EQ(1, set.status) << "warned of the two paths: " << set.err;
    EXPECT_EQ(read_file_bytes(program), read_file_bytes(by_tool))
        << "the same answers give the same record, checksum included";
}

// Changes of one program file that meet: the tool writes only the file it
// was given, whole, and changes that overlap are made one after the other.
class SettingsChanges : public SettingsTool
{
  protected:
    void SetUp() override { write_settings(program, "/tmp/", "/tmp/", "ROUTES", false); }

    Launch set_args(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"set", program.string()});
        return with_args(args);
    }

    // Whether a process waits for a lock (a "->" line of /proc/locks).
    static bool waits_for_a_lock(pid_t pid)
    {
        std::string locks = read_file_bytes("/proc/locks");
        return locks.find("-> FLOCK  ADVISORY  WRITE " + std::to_string(pid) + " ") !=
               std::string::npos;
    }

    std::string record_text(std::size_t offset) const
    {
        return text_at(record_of(read_file_bytes(program)), offset);
    }

    std::uint16_t kill_word() const
    {
        std::string record = record_of(read_file_bytes(program));
        return get_u16le(reinterpret_cast<const std::uint8_t*>(record.data()) + 218);
    }

    // No copy of the program left behind beside it.
    void expect_no_copy_left() const
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path))
            EXPECT_NE(0u, entry.path().filename().string().rfind(".veltmora.", 0)) << entry.path();
    }
};

// The name given to a link to another file at a step of the change (after
// the program was opened; when its new copy is made): the other file is
// never written, and the change is refused with a reason.
TEST_F(SettingsChanges, ANameSwappedForALinkNeverGetsTheOtherFileWritten)
{
    const fs::path other = scratch.path / "other";
    const std::string other_bytes = "another account's file\n";
    for (const char* when : {"opened:veltmora", "opened:.veltmora.*"}) {
        SCOPED_TRACE(when);
        write_file_bytes(other, other_bytes);
        const std::string before = read_file_bytes(program);
        Gate gate(scratch.path);
        Launch how = set_args({"--kill", "yes"});
        how.environment = gate.environment(when);
        Child set = launch(VELTMORA_SETTINGS_EXE, scratch.path, how);
        ASSERT_TRUE(gate.reached(set));
        const fs::path aside = scratch.path / "aside";
        fs::rename(program, aside);
        fs::create_symlink(other, program);
        gate.release();
        RunResult result = finish(set);
        EXPECT_EQ(1, result.status);
        EXPECT_NE(std::string::npos, result.err.find("cannot ")) << result.err;
        EXPECT_EQ(other_bytes, read_file_bytes(other).substr(0, 200));
        EXPECT_TRUE(fs::is_symlink(program));
        fs::remove(program);
        fs::rename(aside, program);
        EXPECT_EQ(before, read_file_bytes(program));
        expect_no_copy_left();
    }
}

// A program written over in place (cp onto it, say) while the new copy is
// made: the copy, made from what was there before, is not renamed over it.
TEST_F(SettingsChanges, AProgramRewrittenWhileItsCopyIsMadeIsLeftAsWritten)
{
    Gate gate(scratch.path);
    Launch how = set_args({"--kill", "yes"});
    how.environment = gate.environment("opened:.veltmora.*");
    Child set = launch(VELTMORA_SETTINGS_EXE, scratch.path, how);
    ASSERT_TRUE(gate.reached(set));
    const fs::path fresh = copy_program(scratch.path, "fresh-build");
    const std::string rewritten = read_file_bytes(fresh) + "appended by hand";
    write_file_bytes(program, rewritten);
    gate.release();
    RunResult result = finish(set);
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.err.find("the file changed while its new copy was made"))
        << result.err;
    EXPECT_TRUE(rewritten == read_file_bytes(program));
    expect_no_copy_left();
}

// The same swap at no chosen step, again and again, while sets run.
TEST_F(SettingsChanges, ALinkSwapLoopNeverWritesTheOtherFile)
{
    const fs::path other = scratch.path / "other";
    const std::string other_bytes = "another account's file\n";
    write_file_bytes(other, other_bytes);
    const fs::path aside = scratch.path / "aside";
    std::atomic<bool> done = false;
    std::thread swapper([&] {
        while (!done) {
            std::error_code ignored;
            fs::rename(program, aside, ignored);
            fs::create_symlink(other, program, ignored);
            fs::remove(program, ignored);
            fs::rename(aside, program, ignored);
        }
    });
    for (int attempt = 0; attempt < 150; ++attempt) {
        RunResult result = run_with(VELTMORA_SETTINGS_EXE, scratch.path,
                                    set_args({"--kill", attempt % 2 ? "yes" : "no"}));
        EXPECT_LE(result.status, 1) << result.err;
    }
    done = true;
    swapper.join();
    EXPECT_EQ(other_bytes, read_file_bytes(other).substr(0, 200));
    std::string bytes = read_file_bytes(program);
    ASSERT_EQ(built.size() + record_size, bytes.size());
    EXPECT_TRUE(bytes.compare(0, built.size(), built) == 0);
}

// An installer that has created the new file and written half of it: a
// change never takes the half for the program.
TEST_F(SettingsChanges, AProgramHalfWrittenByAnInstallerIsRefused)
{
    fs::remove(program);
    write_file_bytes(program, built.substr(0, built.size() / 2));
    fs::permissions(program, fs::perms(0755));
    RunResult result = settings({"set", program.string(), "--kill", "yes"});
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.err.find("not a whole one")) << result.err;
    EXPECT_TRUE(built.substr(0, built.size() / 2) == read_file_bytes(program));
}

// Sets racing install: whatever the order, never a truncated program with
// status 0.
TEST_F(SettingsChanges, SetsRacingInstallNeverLeaveAPartOfAProgram)
{
    const fs::path fresh = copy_program(scratch.path, "fresh-build");
    for (int attempt = 0; attempt < 30; ++attempt) {
        Child set = launch(VELTMORA_SETTINGS_EXE, scratch.path, set_args({"--kill", "yes"}));
        RunResult install = run_program(
            "/usr/bin/install", {"-m", "755", fresh.string(), program.string()}, "", scratch.path);
        RunResult result = finish(set);
        ASSERT_EQ(0, install.status) << install.err;
        std::string bytes = read_file_bytes(program);
        ASSERT_TRUE(bytes.compare(0, built.size(), built) == 0) << result.err;
        EXPECT_TRUE(bytes.size() == built.size() || bytes.size() == built.size() + record_size)
            << bytes.size();
        EXPECT_LE(result.status, 1) << result.err;
    }
    expect_no_copy_left();
}

// Two sets of different fields at once: one waits for the other's lock
// (held while its new copy is made) and then reads the record again, so
// both values are kept.
TEST_F(SettingsChanges, TwoSetsOfDifferentFieldsKeepBothValues)
{
    for (const char* when : {"opened:veltmora", "opened:.veltmora.*"}) {
        SCOPED_TRACE(when);
        write_settings(program, "/tmp/", "/tmp/", "ROUTES", false);
        Gate gate(scratch.path);
        Launch first = set_args({"--kill", "yes"});
        first.environment = gate.environment(when);
        Child held = launch(VELTMORA_SETTINGS_EXE, scratch.path, first);
        ASSERT_TRUE(gate.reached(held));
        Child second = launch(VELTMORA_SETTINGS_EXE, scratch.path, set_args({"--base", "OTHER"}));
        if (std::string(when) == "opened:.veltmora.*")
            EXPECT_TRUE(eventually([&] { return waits_for_a_lock(second.pid); }));
        else
            EXPECT_TRUE(ends_by_itself(second));
        gate.release();
        RunResult one = finish(held), two = finish(second);
        EXPECT_EQ(0, one.status) << one.err;
        EXPECT_EQ(0, two.status) << two.err;
        EXPECT_EQ(1, kill_word());
        EXPECT_EQ("OTHER", record_text(164));
        expect_no_copy_left();
    }
}

// A set while the setup screen's save holds the lock: it waits, then
// applies its change to what the screen saved.
TEST_F(SettingsChanges, SetDuringASetupSaveKeepsBothChanges)
{
    if (!tmux_installed())
        GTEST_SKIP() << "tmux is not installed";
    Gate gate(scratch.path);
    std::string environment;
    for (const std::string& variable : gate.environment("opened:.veltmora.*"))
        environment += shell_quote(variable) + " ";
    TmuxSession tmux("cd " + shell_quote(scratch.path.string()) + " && env " + environment +
                     "./veltmora setup");
    ASSERT_TRUE(tmux.shows(pause_prompt));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(3, " Correct drive and path (y/n) ? y"));
    tmux.keys("Enter Enter n");
    ASSERT_TRUE(tmux.wait_for_row(16, "   Enter the new filename below:"));
    tmux.type("SCREEN");
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(14, "         SCREEN"));
    tmux.keys("y Enter y");
    ASSERT_TRUE(gate.reached(Child()));
    Child set = launch(VELTMORA_SETTINGS_EXE, scratch.path, set_args({"--kill", "yes"}));
    EXPECT_TRUE(eventually([&] { return waits_for_a_lock(set.pid); }));
    gate.release();
    RunResult result = finish(set);
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("SCREEN", record_text(164));
    EXPECT_EQ(1, kill_word());
    EXPECT_TRUE(tmux.wait_for_cursor("0 22"));
    expect_no_copy_left();
}

// A set made while the setup screen is open: the screen's save then finds
// another file under the name and says so instead of undoing the set.
TEST_F(SettingsChanges, SetupSaveAfterASetSaysSoAndKeepsTheSet)
{
    if (!tmux_installed())
        GTEST_SKIP() << "tmux is not installed";
    TmuxSession tmux("cd " + shell_quote(scratch.path.string()) + " && ./veltmora setup");
    ASSERT_TRUE(tmux.shows(pause_prompt));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for_row(3, " Correct drive and path (y/n) ? y"));
    ASSERT_EQ(0, settings({"set", program.string(), "--kill", "yes"}).status);
    tmux.keys("Enter Enter Enter Enter y");
    EXPECT_TRUE(tmux.wait_for_row(
        24, "Defaults could not be saved: the settings were changed by another program"));
    EXPECT_EQ(1, kill_word());
}

} // namespace
