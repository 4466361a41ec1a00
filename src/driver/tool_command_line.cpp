// The command line of the three tools and their error lines.
#include "driver/tool_command_line.h"

#include <algorithm>
#include <cstdio>

#include "console/shown_text.h"
#include "platform/process.h"

#ifndef VELTMORA_VERSION
#define VELTMORA_VERSION "1.0.0"
#endif

namespace
{

// Compares whole names and case: "net" or "Netmail" does not match "netmail".
bool is_one_of(const std::vector<std::string_view>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Keeps one entry per name, so the last value given wins: "--base A --base B" leaves B.
// option_value stops at the first match and relies on this.
void put_value(ReadLine& line, const std::string& name, std::string value)
{
    for (auto& [given, held] : line.values)
        if (given == name) {
            held = std::move(value);
            return;
        }
    line.values.emplace_back(name, std::move(value));
}

} // namespace

std::vector<std::string> argument_words(int argc, char** argv)
{
    // With argc 0 both ends are argv and the list is empty; a fixed step of one would put the
    // start past the end.
    return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

// Looks through the words before any command is checked, so "--help" works after an unknown
// command, and even where it stands as an option's value. The first request found wins.
ToolRequest tool_request(const std::vector<std::string>& words)
{
    for (const std::string& word : words) {
        if (word == "--")
            break;
        if (word == "--help" || word == "-h")
            return ToolRequest::help;
        if (word == "--version")
            return ToolRequest::version;
    }
    return ToolRequest::run;
}

// An empty result means no fault. Call it before words[0] is used, since it also catches the empty
// list.
std::string command_fault(const std::vector<std::string>& words,
                          const std::vector<std::string_view>& commands)
{
    if (words.empty())
        return "no command given";
    if (!is_one_of(commands, words[0]))
        return "unknown command \"" + visible_text(words[0]) + "\"";
    return {};
}

// Operands and options may be mixed. An empty result means success; after a fault, line may
// already hold the words read before it, so the caller should not use it.
std::string read_command_line(const std::vector<std::string>& words, const OptionNames& names,
                              std::string_view command, ReadLine& line)
{
    bool options_end = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // The length test sends an empty word and a lone "-" to the operands, and keeps word[0]
        // from being read on an empty word.
        if (options_end || word.size() < 2 || word[0] != '-') {
            line.operands.push_back(word);
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        std::size_t equals = word.find('=');
        // Without an equals sign, substr takes the whole word. Only the first sign splits:
        // "--base=a=b" gives "--base" and the value "a=b".
        std::string name = word.substr(0, equals);
        std::string bare = name.starts_with("--") ? name.substr(2) : std::string();
        if (!bare.empty() && is_one_of(names.flags, bare)) {
            if (equals != std::string::npos)
                return "option " + name + " takes no value";
            if (!flag_given(line, bare))
                line.flags.push_back(bare);
        } else if (bare.empty() || !is_one_of(names.values, bare)) {
            return "unknown option " + visible_text(name) +
                   (command.empty() ? "" : " for " + visible_text(command));
        } else if (equals != std::string::npos) {
            put_value(line, bare, word.substr(equals + 1));
        } else if (i + 1 < words.size()) {
            // Takes the next word whatever it looks like, even "--json" or "--", and steps past it
            // so that it is not read again.
            put_value(line, bare, words[++i]);
        } else {
            return "option " + name + " needs a value";
        }
    }
    return {};
}

// Tells an option not given (nullopt) from one given empty, as in "--base=": set_settings leaves
// the first alone and refuses the second.
std::optional<std::string> option_value(const ReadLine& line, std::string_view name)
{
    for (const auto& [given, value] : line.values)
        if (given == name)
            return value;
    return std::nullopt;
}

bool flag_given(const ReadLine& line, std::string_view name)
{
    return std::find(line.flags.begin(), line.flags.end(), name) != line.flags.end();
}

void tell_tool_error(const ToolText& tool, std::string_view message)
{
    std::string line(tool.name);
    line.append(": ").append(message).append("\n");
    write_after_output(line);
}

void tell_usage(const ToolText& tool)
{
    write_after_output(tool.usage);
}

// Gives back the tool's own usage status, so a caller can report and return in one statement.
int tell_usage_error(const ToolText& tool, std::string_view message)
{
    tell_tool_error(tool, message);
    tell_usage(tool);
    return tool.usage_status;
}

bool standard_output_written(const ToolText& tool)
{
    // Output is buffered, so a full disk may show only at the flush; ferror catches a write that
    // failed earlier.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    tell_tool_error(tool, "cannot write to standard output");
    return false;
}

// Expects help or version: ToolRequest::run would print the version, so callers sort it out first.
bool show_tool_request(const ToolText& tool, ToolRequest request)
{
    if (request == ToolRequest::help)
        std::printf("%.*s%.*s", int(tool.usage.size()), tool.usage.data(), int(tool.help.size()),
                    tool.help.data());
    else
        std::printf("%.*s (VeltMora) %s\n", int(tool.name.size()), tool.name.data(),
                    VELTMORA_VERSION);
    return standard_output_written(tool);
}
