// veltmora-settings: the four settings of a VeltMora executable's record, as
// the setup screen shows and saves them, for scripts: show, set and copy.
#include "driver/settings_tool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "config/setup_screen.h"
#include "console/shown_text.h"
#include "platform/dos_file.h"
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
    "  show [PROGRAM]   one 'name: value' line per setting and whether the record's\n"
    "                   check holds; PROGRAM defaults to the veltmora found on PATH\n"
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
    "cut at its first full stop. Exit status: 0, 1 on a failure, 2 on a usage error.\n"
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

std::string json_text(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(byte));
            quoted += escape;
        } else {
            quoted += c;
        }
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
    long long size = own_file_size(program);
    if (size < 0) {
        warn("cannot read " + program + ": " + dos_error_text());
        return false;
    }
    bool long_enough = std::uint64_t(size) >= record_size;
    if (long_enough && read_file_tail(program, configuration.data(), record_size) != record_size) {
        warn("cannot read " + program + ": " + dos_error_text());
        return false;
    }
    if (!long_enough || !signature_present(configuration.data())) {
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

void print_settings(const std::string& program, bool json)
{
    std::string netmail = field_text(message_path_field);
    std::string files = field_text(file_path_field);
    std::string base = field_text(base_name_field);
    bool kill = kill_after_sending() != 0;
    bool check = check_holds(configuration.data());
    if (json) {
        std::printf("{\"program\": %s, \"netmail\": %s, \"files\": %s, \"base\": %s, "
                    "\"kill\": %s, \"check\": %s}\n",
                    json_text(program).c_str(), json_text(netmail).c_str(),
                    json_text(files).c_str(), json_text(base).c_str(), kill ? "true" : "false",
                    check ? "true" : "false");
        return;
    }
    std::printf("netmail: %s\nfiles: %s\nbase: %s\nkill: %s\ncheck: %s\n",
                visible_text(netmail).c_str(), visible_text(files).c_str(),
                visible_text(base).c_str(), kill ? "yes" : "no", check ? "holds" : "does not hold");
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
    if (dos_path_read_only(program))
        warn("note: " + program +
             " has no write permission bit, so veltmora does not read "
             "this record");
    print_settings(program, line.json);
    return finish_output();
}

// The value as the setup screen would store it, or nothing after saying
// why it does not fit its field.
std::optional<std::string> stored_value(const char* option, const std::string& value,
                                        TextField field, bool is_path)
{
    std::string stored = is_path ? path_with_separator(value) : name_before_full_stop(value);
    std::size_t room = field.width - 1;
    if (stored.size() <= room)
        return stored;
    warn(std::string("--") + option + ": \"" + visible_text(stored) + "\" is " +
         std::to_string(stored.size()) + " characters long; the field holds " +
         std::to_string(room) + " (nothing was changed)");
    return std::nullopt;
}

// A VeltMora program carries the signature text in its code, record or no
// record; a file read whole without it, such as a routing file or another
// program named by a slip, never gets a record appended. A file that cannot
// be read is left to the write, which tells why.
bool lacks_veltmora_code(const std::string& program)
{
    DosFile file = host_open(program, DosAccess::read_only);
    if (!file.is_open())
        return false;
    const std::size_t overlap = signature_text.size() - 1;
    std::vector<std::uint8_t> block(65536 + overlap);
    std::size_t kept = 0;
    for (std::uint64_t offset = 0;;) {
        long got = dos_read_at(file, block.data() + kept, block.size() - kept, offset);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        offset += std::uint64_t(got);
        std::string_view bytes(reinterpret_cast<const char*>(block.data()),
                               kept + std::size_t(got));
        if (bytes.find(signature_text) != std::string_view::npos)
            return false;
        // The block's last bytes start the next, for a text across the border.
        kept = std::min(overlap, bytes.size());
        std::memmove(block.data(), block.data() + bytes.size() - kept, kept);
    }
}

bool record_present_in(const std::string& program)
{
    std::uint8_t tail[record_size];
    return read_file_tail(program, tail, record_size) == record_size && signature_present(tail);
}

bool refuse_unless_veltmora(const std::string& program)
{
    if (!lacks_veltmora_code(program))
        return true;
    warn(program + " holds no settings record and is not a VeltMora program (nothing was changed)");
    return false;
}

// The program's record, or on a program without one the record a first run
// appends: the defaults over the file's last 220 bytes.
bool start_record(const std::string& program)
{
    long long size = own_file_size(program);
    if (size < 0) {
        warn("cannot read " + program + ": " + dos_error_text());
        return false;
    }
    if (read_file_tail(program, configuration.data(), record_size) != record_size)
        configuration.fill(0);
    if (signature_present(configuration.data()))
        return true;
    if (!refuse_unless_veltmora(program))
        return false;
    put_default_record();
    return true;
}

int set_settings(const CommandLine& line)
{
    if (line.operands.size() != 1)
        return usage_error("set takes exactly one PROGRAM");
    if (line.kill && *line.kill != "yes" && *line.kill != "no")
        return usage_error("--kill takes yes or no, not \"" + visible_text(*line.kill) + "\"");
    std::optional<std::string> netmail, files, base;
    if ((line.netmail &&
         !(netmail = stored_value("netmail", *line.netmail, message_path_field, true))) ||
        (line.files && !(files = stored_value("files", *line.files, file_path_field, true))) ||
        (line.base && !(base = stored_value("base", *line.base, base_name_field, false))))
        return status_failure;

    const std::string& program = line.operands[0];
    if (!start_record(program))
        return status_failure;
    if (netmail)
        set_field_text(message_path_field, *netmail);
    if (files)
        set_field_text(file_path_field, *files);
    if (base)
        set_field_text(base_name_field, *base);
    if (line.kill)
        set_kill_after_sending(*line.kill == "yes" ? 1 : 0);
    if (!save_record(program, configuration.data())) {
        warn("cannot write " + program + ": " + dos_error_text() + " (it is as it was)");
        return status_failure;
    }
    return 0;
}

int copy_settings(const CommandLine& line)
{
    if (line.operands.size() != 2)
        return usage_error("copy takes FROM and TO");
    if (!read_record_of(line.operands[0]))
        return status_failure;
    const std::string& to = line.operands[1];
    if (!record_present_in(to) && !refuse_unless_veltmora(to))
        return status_failure;
    if (!store_record(to, configuration.data())) {
        warn("cannot write " + to + ": " + dos_error_text() + " (it is as it was)");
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
