// The one rule by which the three tools read their options: --name VALUE or
// --name=VALUE in any place among the operands, "--" ends them, the last
// value given counts, and what a command does not take is refused by name.
#include "driver/tool_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Both tables below read against this set: names in the first list take a value, names in the
// second are flags that refuse one.
const OptionNames set_options{{"netmail", "kill"}, {"json"}};

TEST(ToolCommandLine, OptionsAndOperandsInAnyPlace)
{
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> operands;
        std::string netmail; // "" when not given
        bool json;
    };
    // A lone "-" stays an operand. In the last row the "--" directly after --netmail is taken as
    // its value, so it does not end the options and P is still read as an operand.
    const Case cases[] = {
        {{"P", "--netmail", "/n/"}, {"P"}, "/n/", false},
        {{"--netmail=/n/", "P"}, {"P"}, "/n/", false},
        {{"--netmail=", "P"}, {"P"}, "", false},
        {{"--netmail", "/a/", "P", "--netmail=/b/"}, {"P"}, "/b/", false},
        {{"--json", "P", "-", "Q"}, {"P", "-", "Q"}, "", true},
        {{"--", "--netmail", "/n/", "--json"}, {"--netmail", "/n/", "--json"}, "", false},
        {{"--netmail", "--", "P"}, {"P"}, "--", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.front());
        ReadLine line;
        // An empty result means the words were accepted; otherwise it is the message to show.
        ASSERT_EQ("", read_command_line(c.words, set_options, "set", line));
        EXPECT_EQ(c.operands, line.operands);
        // value_or folds an absent option and an empty value into "", so the "--netmail=" row
        // cannot tell the two apart.
        EXPECT_EQ(c.netmail, option_value(line, "netmail").value_or(""));
        EXPECT_EQ(c.json, flag_given(line, "json"));
    }
}

TEST(ToolCommandLine, WhatTheCommandDoesNotTakeIsRefusedByName)
{
    struct Case {
        std::vector<std::string> words;
        const char* command;
        std::string wrong;
    };
    // An empty command name drops the "for ..." ending. Only the part before "=" is quoted, with
    // the escape byte spelled ^[ so that the message cannot drive the terminal.
    const Case cases[] = {
        {{"--files", "x"}, "set", "unknown option --files for set"},
        {{"--files=x"}, "", "unknown option --files"},
        {{"-n", "x"}, "set", "unknown option -n for set"},
        {{"--\x1B[2J=x"}, "", "unknown option --^[[2J"},
        {{"P", "--kill"}, "set", "option --kill needs a value"},
        {{"--json=yes"}, "set", "option --json takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wrong);
        ReadLine line;
        EXPECT_EQ(c.wrong, read_command_line(c.words, set_options, c.command, line));
    }
}

TEST(ToolCommandLine, HelpAndVersionCountOnlyBeforeTheOptionsEnd)
{
    EXPECT_EQ(ToolRequest::help, tool_request({"set", "P", "-h"}));
    EXPECT_EQ(ToolRequest::version, tool_request({"--version", "--help"}));
    EXPECT_EQ(ToolRequest::run, tool_request({"show", "--", "--help"}));
    // With a value attached, the word is no longer a help request.
    EXPECT_EQ(ToolRequest::run, tool_request({"show", "--help=x"}));
}

} // namespace
