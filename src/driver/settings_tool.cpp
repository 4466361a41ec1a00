// veltmora-settings: the four settings of a VeltMora executable's record, as
// the setup screen shows and saves them, for scripts: show, set and copy.
#include "driver/settings_tool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "config/setup_screen.h"
#include "console/code_page.h"
#include "console/shown_text.h"
#include "driver/tool_command_line.h"
#include "driver/tool_settings.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/little_endian.h"
#include "platform/own_file.h"
#include "platform/process.h"

namespace
{

constexpr int status_failure = 1;
constexpr int status_usage = 2;

constexpr char usage_text[] =
    "Usage: veltmora-settings show [--json] [PROGRAM]\n"
    "       veltmora-settings set PROGRAM [--netmail DIR] [--files DIR] [--base NAME]\n"
    "                                     [--kill yes|no]\n"
    "       veltmora-settings copy FROM TO\n"
    "       veltmora-settings --help | --version\n";

constexpr char help_text[] =
    "\n"
    "Shows, sets and copies the settings that a VeltMora executable keeps in the\n"
    "record at its end, as its setup screen shows and saves them.\n"
    "\n"
    "  show [PROGRAM]   one 'name: value' line per setting and the checksum, which\n"
    "                   veltmora never checks; PROGRAM defaults to the veltmora on PATH\n"
    "      --json       the same as one JSON object\n"
    "  set PROGRAM      changes the settings named and saves the record as the setup\n"
    "                   screen does (a program without a record gets the defaults)\n"
    "      --netmail DIR  the message-area path (at most 52 characters)\n"
    "      --files DIR    the file-area path (at most 52 characters)\n"
    "      --base NAME    the base name of the routing files (at most 53 characters)\n"
    "      --kill yes|no  whether re-attached messages are killed after sending\n"
    "  copy FROM TO     puts FROM's record onto the program TO\n"
    "\n"
    "A path gets a separator at its end as on the setup screen, and a base name is\n"
    "cut at its first full stop; an empty value is refused. Exit status: 0, 1 on a\n"
    "failure or a warning on a path stored all the same, 2 on a usage error.\n"
    "See veltmora-settings(1).\n";

constexpr ToolText settings_tool{"veltmora-settings", usage_text, help_text, status_usage};

// The command line of one command: its operands and the options it was given.
struct CommandLine {
    std::string command;
    std::vector<std::string> operands;
    std::optional<std::string> netmail, files, base, kill;
    bool json = false;
};

void warn(const std::string& message)
{
    tell_tool_error(settings_tool, message);
}

// The options each command takes.
OptionNames options_of(std::string_view command)
{
    if (command == "show")
        return {{}, {"json"}};
    if (command == "set")
        return {{"netmail", "files", "base", "kill"}, {}};
    return {};
}

// A JSON string of stored bytes: UTF-8 characters as they are, a byte that
// is no part of one read as code page 437, and every control character
// (C0, DEL, C1) and the two line separators escaped.
std::string json_text(std::string_view text)
{
    std::string quoted = "\"";
    while (!text.empty()) {
        Utf8Character character = first_utf8_character(text);
        char32_t code = character.code;
        std::size_t length = std::size_t(character.length);
        if (code == 0 || length == 0) {
            code = cp437_glyph(std::uint8_t(text[0]));
            length = 1;
        }
        if (std::uint8_t(text[0]) < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) ||
            code == 0x2028 || code == 0x2029) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          unsigned(std::uint8_t(text[0]) < 0x20 ? std::uint8_t(text[0]) : code));
            quoted += escape;
        } else if (code == '"' || code == '\\') {
            quoted += '\\';
            quoted += char(code);
        } else {
            append_utf8(quoted, code);
        }
        text.remove_prefix(length);
    }
    return quoted + '"';
}

// The check the setup screen's save makes: the checksum word holds what a
// save of the record as it stands would store.
bool check_holds(const std::uint8_t* record)
{
    return save_checksum(record) == get_u16le(record + checksum_offset);
}

// Reads program's record into the record in memory; says why not and gives
// false when there is none.
bool read_record_of(const std::string& program)
{
    std::string why = read_settings_of(program, "to show");
    if (!why.empty())
        warn(why);
    return why.empty();
}

// Standard output written out; a failure is told and gives exit status 1.
int finish_output()
{
    return standard_output_written(settings_tool) ? 0 : status_failure;
}

// The checksum is never compared when a record is read; all it decides is
// whether the setup screen's save says that the defaults have been changed.
std::string checksum_line(const std::uint8_t* record)
{
    char line[128];
    std::snprintf(line, sizeof line,
                  "checksum: 0x%04x, never checked (a save on the setup screen would %s\"Defaults "
                  "have been changed.\")\n",
                  unsigned(get_u16le(record + checksum_offset)),
                  check_holds(record) ? "not say " : "say ");
    return line;
}

void print_settings(const std::string& program, bool json)
{
    std::string netmail = field_text(configuration, message_path_field);
    std::string files = field_text(configuration, file_path_field);
    std::string base = field_text(configuration, base_name_field);
    bool kill = kill_after_sending(configuration) != 0;
    bool check = check_holds(configuration.data());
    if (json) {
        std::printf("{\"program\": %s, \"netmail\": %s, \"files\": %s, \"base\": %s, "
                    "\"kill\": %s, \"check\": %s}\n",
                    json_text(program).c_str(), json_text(netmail).c_str(),
                    json_text(files).c_str(), json_text(base).c_str(), kill ? "true" : "false",
                    check ? "true" : "false");
        return;
    }
    std::printf("netmail: %s\nfiles: %s\nbase: %s\nkill: %s\n%s", visible_text(netmail).c_str(),
                visible_text(files).c_str(), visible_text(base).c_str(), kill ? "yes" : "no",
                checksum_line(configuration.data()).c_str());
}

int show_settings(const CommandLine& line)
{
    if (line.operands.size() > 1)
        return tell_usage_error(settings_tool, "show takes one PROGRAM at most");
    std::string program = line.operands.empty() ? program_on_path("veltmora") : line.operands[0];
    if (!read_record_of(program))
        return status_failure;
    print_settings(program, line.json);
    return finish_output();
}

// A value of one option: what is stored, and whether it was refused.
struct StoredValue {
    std::optional<std::string> text;
    bool refused = false;
};

// The value as the setup screen would store it, or a refusal after saying
// why it does not fit its field (status 1) or is empty (status 2: an unset
// shell variable would make the area "/" or the routing file ".RTE").
std::optional<std::string> stored_value(const char* option, const std::string& value,
                                        TextField field, bool is_path, int& refusal)
{
    std::string stored = is_path ? path_with_separator(value) : name_before_full_stop(value);
    if (value.empty() || stored.empty()) {
        warn(std::string("--") + option + ": an empty " + (is_path ? "path" : "name") +
             " is refused (nothing was changed)");
        refusal = status_usage;
        return std::nullopt;
    }
    std::size_t room = field.width - 1;
    if (stored.size() <= room)
        return stored;
    warn(std::string("--") + option + ": \"" + visible_text(stored) + "\" is " +
         std::to_string(stored.size()) + " characters long; the field holds " +
         std::to_string(room) + " (nothing was changed)");
    refusal = status_failure;
    return std::nullopt;
}

// What is doubtful about a path stored for the program on this host: it is
// stored all the same, as the setup screen stores what is typed.
std::string doubt_about_path(const std::string& path)
{
    bool drive = path.size() >= 2 && path[1] == ':' &&
                 ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive || path.find('\\') != std::string::npos)
        return "has the MS-DOS form; the program reads it as " + resolve_host_path(path);
    if (path.front() != '/')
        return "is not absolute: the program would look for it from the directory it runs in";
    std::error_code failed;
    std::string directory =
        path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    if (!std::filesystem::exists(directory, failed))
        return "does not exist on this host";
    if (!std::filesystem::is_directory(directory, failed))
        return "is not a directory";
    return {};
}

bool refuse_unless_veltmora(const ProgramFile& program)
{
    if (is_veltmora_program(program))
        return true;
    warn(program.path +
         " holds no settings record and is not a VeltMora program, or not a whole one "
         "(nothing was changed)");
    return false;
}

// The program file opened and locked for a change: never through a link,
// never the system's own file.
bool open_for_change(const std::string& path, ProgramFile& program)
{
    if (!open_program_file(path, program, true)) {
        std::string why = dos_error_text();
        std::error_code failed;
        if (std::filesystem::is_symlink(path, failed))
            why =
                "it is a symbolic link; name the program file itself (" + followed_path(path) + ")";
        warn("cannot change " + path + ": " + why + " (nothing was changed)");
        return false;
    }
    if (under_system_prefix(program.real_path)) {
        warn("cannot change " + path + ": " + system_file_text +
             "; make a node copy with 'install -m 755 " + path +
             " ~/bin/veltmora' and set the copy's settings (nothing was changed)");
        return false;
    }
    return true;
}

// The program's record as it is now, read after the lock was taken, or on a
// program without one the record a first run appends: the defaults over the
// file's last 220 bytes.
bool start_record(const ProgramFile& program)
{
    int found = find_record(program, configuration.data());
    if (found < 0) {
        warn("cannot read " + program.path + ": " + dos_error_text() + " (nothing was changed)");
        return false;
    }
    if (found == 1)
        return refuse_unless_veltmora(program);
    if (!refuse_unless_veltmora(program))
        return false;
    std::uint64_t size = std::uint64_t(program.identity.size);
    configuration.fill(0);
    if (size >= record_size)
        read_program_at(program, configuration.data(), record_size, size - record_size);
    put_default_record(configuration);
    return true;
}

struct NewValues {
    std::optional<std::string> netmail, files, base;
};

void put_values(const NewValues& values, const CommandLine& line)
{
    if (values.netmail)
        set_field_text(configuration, message_path_field, *values.netmail);
    if (values.files)
        set_field_text(configuration, file_path_field, *values.files);
    if (values.base)
        set_field_text(configuration, base_name_field, *values.base);
    if (line.kill)
        set_kill_after_sending(configuration, *line.kill == "yes" ? 1 : 0);
}

// Warnings on the stored paths; status 1 when there is one.
int warn_about_paths(const NewValues& values)
{
    int status = 0;
    for (const auto& [option, value] :
         {std::pair{"--netmail", &values.netmail}, std::pair{"--files", &values.files}}) {
        if (!*value)
            continue;
        std::string doubt = doubt_about_path(**value);
        if (doubt.empty())
            continue;
        warn(std::string("warning: ") + option + " \"" + visible_text(**value) + "\" " + doubt +
             " (stored all the same)");
        status = status_failure;
    }
    return status;
}

int set_settings(const CommandLine& line)
{
    if (line.operands.size() != 1)
        return tell_usage_error(settings_tool, "set takes exactly one PROGRAM");
    if (line.kill && *line.kill != "yes" && *line.kill != "no")
        return tell_usage_error(settings_tool,
                                "--kill takes yes or no, not \"" + visible_text(*line.kill) + "\"");
    NewValues values;
    int refusal = 0;
    if ((line.netmail && !(values.netmail = stored_value("netmail", *line.netmail,
                                                         message_path_field, true, refusal))) ||
        (line.files &&
         !(values.files = stored_value("files", *line.files, file_path_field, true, refusal))) ||
        (line.base &&
         !(values.base = stored_value("base", *line.base, base_name_field, false, refusal))))
        return refusal;

    ProgramFile program;
    if (!open_for_change(line.operands[0], program) || !start_record(program))
        return status_failure;
    put_values(values, line);
    if (!save_record(program, configuration.data())) {
        warn("cannot write " + program.path + ": " + dos_error_text() + " (it is as it was)");
        return status_failure;
    }
    return warn_about_paths(values);
}

int copy_settings(const CommandLine& line)
{
    if (line.operands.size() != 2)
        return tell_usage_error(settings_tool, "copy takes FROM and TO");
    if (!read_record_of(line.operands[0]))
        return status_failure;
    ProgramFile to;
    if (!open_for_change(line.operands[1], to) || !refuse_unless_veltmora(to))
        return status_failure;
    if (!store_record(to, configuration.data())) {
        warn("cannot write " + to.path + ": " + dos_error_text() + " (it is as it was)");
        return status_failure;
    }
    return 0;
}

} // namespace

int run_settings_tool(int argc, char** argv)
{
    start_process(); // a closed standard stream must not become the new copy's handle
    std::vector<std::string> words = argument_words(argc, argv);
    if (ToolRequest request = tool_request(words); request != ToolRequest::run)
        return show_tool_request(settings_tool, request) ? 0 : status_failure;
    if (std::string wrong = command_fault(words, {"show", "set", "copy"}); !wrong.empty())
        return tell_usage_error(settings_tool, wrong);
    CommandLine line;
    line.command = words[0];
    ReadLine read;
    std::string wrong = read_command_line({words.begin() + 1, words.end()},
                                          options_of(line.command), line.command, read);
    if (!wrong.empty())
        return tell_usage_error(settings_tool, wrong);
    line.operands = read.operands;
    line.netmail = option_value(read, "netmail");
    line.files = option_value(read, "files");
    line.base = option_value(read, "base");
    line.kill = option_value(read, "kill");
    line.json = flag_given(read, "json");
    if (line.command == "show")
        return show_settings(line);
    if (line.command == "set")
        return set_settings(line);
    return copy_settings(line);
}
