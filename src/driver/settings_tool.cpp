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
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/little_endian.h"
#include "platform/own_file.h"
#include "platform/process.h"

#ifndef VELTMORA_VERSION
#define VELTMORA_VERSION "1.0.0"
#endif

namespace
{

constexpr int status_failure = 1;
constexpr int status_usage = 2;

const char usage_text[] =
    "Usage: veltmora-settings show [--json] [PROGRAM]\n"
    "       veltmora-settings set PROGRAM [--netmail DIR] [--files DIR] [--base NAME]\n"
    "                                     [--kill yes|no]\n"
    "       veltmora-settings copy FROM TO\n"
    "       veltmora-settings --help | --version\n";

const char help_text[] =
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

// The command line of one command: its operands and the options it was given.
struct CommandLine {
    std::string command;
    std::vector<std::string> operands;
    std::optional<std::string> netmail, files, base, kill;
    bool json = false;
};

void warn(const std::string& message)
{
    std::fprintf(stderr, "veltmora-settings: %s\n", message.c_str());
}

int usage_error(const std::string& message)
{
    warn(message);
    std::fputs(usage_text, stderr);
    return status_usage;
}

// The option's value slot in line, when the command takes that option.
std::optional<std::string>* value_option(CommandLine& line, std::string_view name)
{
    if (line.command != "set")
        return nullptr;
    if (name == "netmail")
        return &line.netmail;
    if (name == "files")
        return &line.files;
    if (name == "base")
        return &line.base;
    if (name == "kill")
        return &line.kill;
    return nullptr;
}

// Options as --name VALUE or --name=VALUE, in any place among the operands;
// "--" ends them. An empty text when all is well, else what is wrong.
std::string parse_options(CommandLine& line, const std::vector<std::string>& words)
{
    bool options_end = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (options_end || word.size() < 2 || word[0] != '-') {
            line.operands.push_back(word);
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        std::size_t equals = word.find('=');
        std::string name = word.substr(0, equals);
        if (name == "--json" && line.command == "show" && equals == std::string::npos) {
            line.json = true;
            continue;
        }
        std::optional<std::string>* slot =
            name.size() > 2 && name[1] == '-' ? value_option(line, name.substr(2)) : nullptr;
        if (slot == nullptr)
            return "unknown option " + name + " for " + line.command;
        if (equals != std::string::npos)
            *slot = word.substr(equals + 1);
        else if (i + 1 < words.size())
            *slot = words[++i];
        else
            return "option " + name + " needs a value";
    }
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

// The file a path names in the end: reading through a link is harmless.
std::string followed(const std::string& path)
{
    std::error_code failed;
    std::filesystem::path target = std::filesystem::canonical(path, failed);
    return failed ? path : target.string();
}

// Reads program's record into the record in memory; says why not and gives
// false when there is none.
bool read_record_of(const std::string& program)
{
    ProgramFile file;
    if (!open_program_file(followed(program), file, false)) {
        warn("cannot read " + program + ": " + dos_error_text());
        return false;
    }
    if (!read_record_from(file, configuration.data())) {
        warn(program + " holds no settings record");
        return false;
    }
    return true;
}

// Standard output written out; a failure is told and gives exit status 1.
int finish_output()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    warn("cannot write to standard output");
    return status_failure;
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
        return usage_error("show takes one PROGRAM at most");
    std::string program = line.operands.empty() ? program_on_path("veltmora") : line.operands[0];
    if (program.empty()) {
        warn("no veltmora on PATH; name the program to show");
        return status_failure;
    }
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
            why = "it is a symbolic link; name the program file itself (" + followed(path) + ")";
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
        return usage_error("set takes exactly one PROGRAM");
    if (line.kill && *line.kill != "yes" && *line.kill != "no")
        return usage_error("--kill takes yes or no, not \"" + visible_text(*line.kill) + "\"");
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
        return usage_error("copy takes FROM and TO");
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
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (const std::string& word : words) {
        if (word == "--")
            break;
        if (word == "--help" || word == "-h") {
            std::fputs(usage_text, stdout);
            std::fputs(help_text, stdout);
            return finish_output();
        }
        if (word == "--version") {
            std::printf("veltmora-settings (VeltMora) %s\n", VELTMORA_VERSION);
            return finish_output();
        }
    }
    if (words.empty())
        return usage_error("no command given");
    CommandLine line;
    line.command = words[0];
    if (line.command != "show" && line.command != "set" && line.command != "copy")
        return usage_error("unknown command \"" + visible_text(line.command) + "\"");
    std::string wrong = parse_options(line, {words.begin() + 1, words.end()});
    if (!wrong.empty())
        return usage_error(wrong);
    if (line.command == "show")
        return show_settings(line);
    if (line.command == "set")
        return set_settings(line);
    return copy_settings(line);
}
