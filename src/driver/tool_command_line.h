// The command line of the three tools, read by one rule: options as
// --name VALUE or --name=VALUE in any place among the operands, "--" ends
// them; and their error lines, "TOOL: message" on standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// A tool's name, as its error lines begin, its texts, and the exit status
/// of a usage error.
struct ToolText {
    std::string_view name;
    std::string_view usage; // repeated after a usage error
    std::string_view help;  // shown after the usage by --help
    int usage_status;
};

/// The options a command takes, named without their leading "--".
struct OptionNames {
    std::vector<std::string_view> values; // --name VALUE or --name=VALUE
    std::vector<std::string_view> flags;  // --name alone
};

/// A command line as read: its operands in order, the value of each option
/// (the last one given counts) and the flags given.
struct ReadLine {
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> flags;
};

/// What --help, -h or --version before any "--" asks for instead of a run.
enum class ToolRequest { run, help, version };

/// The words after the program's name.
std::vector<std::string> argument_words(int argc, char** argv);

ToolRequest tool_request(const std::vector<std::string>& words);

/// What is wrong with the command that the first word names, or an empty
/// text when it is one of commands.
std::string command_fault(const std::vector<std::string>& words,
                          const std::vector<std::string_view>& commands);

/// Reads words into line by the options that names allows; gives an empty
/// text when all is well, else what is wrong. command, when not empty, is
/// named in the message about an option it does not take.
std::string read_command_line(const std::vector<std::string>& words, const OptionNames& names,
                              std::string_view command, ReadLine& line);

/// The value last given for the option, if any.
std::optional<std::string> option_value(const ReadLine& line, std::string_view name);

bool flag_given(const ReadLine& line, std::string_view name);

/// "TOOL: message" on standard error, after what standard output holds.
void tell_tool_error(const ToolText& tool, std::string_view message);

/// The usage text on standard error.
void tell_usage(const ToolText& tool);

/// The error line and the usage text; gives the tool's usage status.
int tell_usage_error(const ToolText& tool, std::string_view message);

/// Standard output written out; false after telling that it cannot be.
bool standard_output_written(const ToolText& tool);

/// Shows the usage and help, or the version line, for the request; false
/// when standard output cannot take it (told).
bool show_tool_request(const ToolText& tool, ToolRequest request);
