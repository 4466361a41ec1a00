// The command word, the fixed texts on their streams, the pauses and the
// exit statuses, from runs of a copy of the program.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

const std::string prompt = "\n\tPress RETURN or ENTER when ready. . . ";
const std::string trademarks = "\tFido is a registered trademark of its owners.\n"
                               "\tOpus is a registered trademark of its owner.\n";

std::string golden(const std::string& name)
{
    return read_file_bytes(fs::path(VELTMORA_SOURCE_DIR) / "tests/driver/golden" / name);
}

struct Node {
    ScratchDir dir;
    fs::path program = copy_program(dir.path);

    Node()
    {
        fs::create_directories(dir.path / "msg");
        fs::create_directories(dir.path / "files");
        write_settings(program, (dir.path / "msg").string() + "/",
                       (dir.path / "files").string() + "/", (dir.path / "VELTMORA").string(),
                       false);
    }
    RunResult run(const std::vector<std::string>& args, const std::string& input) const
    {
        return run_program(program, args, input, dir.path);
    }
};

// Banner on standard output; the notice opens standard error.
void expect_opening(const RunResult& r)
{
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^\n\t\tVeltMora Version [0-9.]+ dated "
                                                    "[0-9]{2}/[0-9]{2}/[0-9]{2}\n\n")))
        << r.out;
    // Five lines: two tabs, empty, one tab, one tab, empty.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^\t\t[^\t\n][^\n]*\n\n\t[^\t\n][^\n]*\n"
                                                    "\t[^\t\n][^\n]*\n\n")))
        << r.err;
}

std::string usage_tail(const std::string& err)
{
    std::size_t at = err.find(golden("usage_head.txt"));
    return at == std::string::npos ? std::string() : err.substr(at);
}

} // namespace

TEST(Dispatch, AnyOtherWordShowsTheUsageAfterOnePause)
{
    Node node;
    const std::vector<std::vector<std::string>> cases = {
        {"?"}, {"/?"}, {"set"}, {"SETUP2"}, {"helpme"}, {""}, {"Help2", "help"}, {"?", "setup"}};
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0]);
        RunResult r = node.run(args, "\n");
        EXPECT_EQ(0, r.status);
        expect_opening(r);
        EXPECT_EQ(1u, count_of(r.err, prompt));
        std::string tail = usage_tail(r.err);
        ASSERT_FALSE(tail.empty()) << r.err;
        // The usage follows the pause's line end; the trademark notice ends the run.
        EXPECT_NE(std::string::npos, r.err.find(prompt + "\n" + golden("usage_head.txt")));
        std::string rest = tail.substr(golden("usage_head.txt").size());
        // Lines 10 to 12: the program's name first, then two lines indented by 12 blanks.
        const std::regex closing("VeltMora[^\n]*\n {12}[^ \n][^\n]*\n {12}[^ \n][^\n]*\n\n"
                                 "\tFido[^\n]*\n\tOpus[^\n]*\n");
        EXPECT_TRUE(std::regex_match(rest, closing)) << rest;
        EXPECT_TRUE(r.err.ends_with(trademarks));
    }
}

TEST(Dispatch, HelpPausesFourTimesBetweenThreePagesAndTheUsage)
{
    Node node;
    const std::vector<std::vector<std::string>> cases = {
        {"help"}, {"HELP"}, {"Help"}, {"help", "setup", "more"}};
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0]);
        RunResult r = node.run(args, "\n\r\n\r\n");
        EXPECT_EQ(0, r.status);
        expect_opening(r);
        std::string expected_body = prompt + "\n" + golden("page1.txt") + prompt + "\n" +
                                    golden("page2.txt") + prompt + "\n" + golden("page3.txt") +
                                    prompt + "\n" + golden("usage_head.txt");
        EXPECT_NE(std::string::npos, r.err.find(expected_body)) << r.err;
        EXPECT_EQ(4u, count_of(r.err, prompt));
        EXPECT_TRUE(r.err.ends_with(trademarks));
    }
}

TEST(Dispatch, KeysOtherThanEnterNeitherEchoNorAdvance)
{
    Node node;
    // "abc" and blanks are thrown away; the first line end ends the first pause,
    // so the first page follows it, then the second pause waits for the next one.
    RunResult r = node.run({"help"}, "abc \x1b[A\n");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::string::npos, r.err.find("abc"));
    EXPECT_NE(std::string::npos, r.err.find(prompt + "\n" + golden("page1.txt") + prompt));
}

TEST(Dispatch, EndOfInputAtAPauseDoesNotHang)
{
    Node node;
    for (std::string input : {"", "no line end"}) {
        RunResult r = node.run({"help"}, input);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(4u, count_of(r.err, prompt));
        EXPECT_TRUE(r.err.ends_with(trademarks));
    }
}

TEST(Dispatch, ProcessingRunWithoutRulesEndsWithStatusOne)
{
    Node node;
    RunResult r = node.run({}, "");
    EXPECT_EQ(1, r.status);
    expect_opening(r);
    EXPECT_EQ(0u, count_of(r.err, prompt));
    EXPECT_NE(std::string::npos, r.err.find("can be found for routing\n"));
}

TEST(Dispatch, ProcessingRunOfAnEmptyAreaEndsWith255)
{
    Node node;
    write_file_bytes(node.dir.path / "VELTMORA.RTE", "mynode 1:1/1\nfrom 1/2 1/3\n");
    RunResult r = node.run({}, "");
    EXPECT_EQ(255, r.status);
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
}

TEST(Dispatch, FirstRunShowsTheSetupScreenBeforeTheCommand)
{
    ScratchDir dir;
    fs::path program = copy_program(dir.path);
    // The setup screen's own pause comes first, then the four of help.
    RunResult help = run_program(program, {"help"}, "", dir.path);
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(5u, count_of(help.err, prompt));
    EXPECT_NE(std::string::npos, help.err.find(golden("page3.txt")));

    ScratchDir again;
    fs::path second = copy_program(again.path);
    RunResult setup = run_program(second, {"setup"}, "", again.path);
    EXPECT_EQ(0, setup.status);
    EXPECT_EQ(2u, count_of(setup.err, prompt)); // once for the first run, once for the command
}
