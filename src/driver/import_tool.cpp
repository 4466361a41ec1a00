// veltmora-import: the tosser's EXECUTE command for in-transit file-attach
// messages. It reads the message the tosser wrote (%m), takes the node's
// lock, takes in the files that arrived under other names, and stores the
// message under the next free number with the bits of a message in transit.
#include "driver/import_tool.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "console/shown_text.h"
#include "driver/tool_command_line.h"
#include "driver/tool_settings.h"
#include "netmail/message.h"
#include "netmail/report.h"
#include "netmail/transit_import.h"
#include "platform/directory_lock.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/little_endian.h"
#include "platform/own_file.h"
#include "platform/process.h"
#include "platform/system_log.h"

namespace
{

// crashmail: 0 drops its copy; 20 or more stops the toss and keeps the packet
// (1 to 19 would have it route or bounce the message itself).
constexpr int status_stored = 0;
constexpr int status_kept_by_tosser = 20;
// Also sets the buffer size in read_handed_over, which asks for one byte more than this so that a
// file of exactly 16777216 bytes can be told from a longer one.
constexpr std::size_t largest_message = 16 * 1024 * 1024;

constexpr char usage_text[] =
    "Usage: veltmora-import [--program PROGRAM] [--netmail DIR] [--files DIR] MESSAGE\n"
    "       veltmora-import --help | --version\n";

constexpr char help_text[] =
    "\n"
    "Stores the in-transit file-attach message that the tosser wrote to the file\n"
    "MESSAGE in the node's message area, as N.msg with the next free number above 1,\n"
    "with InTransit and FileAttached set and Sent, Local, KillSent and Recd clear,\n"
    "so that the next veltmora run re-attaches its files. A file that the mailer\n"
    "stored as NAME.1 because an earlier NAME was there takes the name NAME when\n"
    "the earlier one has been sent on (it is kept as NAME.sent); while a message\n"
    "still waits for the earlier one, the subject names the new file as stored;\n"
    "when NAME came after the last processing run, nothing is renamed and it\n"
    "says that it cannot tell which file is the message's.\n"
    "\n"
    "  --program PROGRAM  the veltmora whose settings name the areas (default: the\n"
    "                     veltmora found on PATH)\n"
    "  --netmail DIR      the message area, in place of the program's setting\n"
    "  --files DIR        the file area, in place of the program's setting\n"
    "\n"
    "Exit status: 0 when the message is stored; 20 when it is not, so that the\n"
    "tosser keeps it (crashmail stops tossing and leaves the packet in place).\n"
    "See veltmora-import(1).\n";

constexpr ToolText import_tool{"veltmora-import", usage_text, help_text, status_kept_by_tosser};

// An option that was not given stays empty, which import_message takes as "use the program's
// setting". After a successful parse, operands holds exactly one entry, the MESSAGE path.
struct ImportLine {
    std::optional<std::string> program, netmail, files;
    std::vector<std::string> operands;
};

// Failures found before or during the import end here, so the error output and the system log
// carry the same text. The reason is a clause without a full stop, because the ending is joined
// on: "give exactly one MESSAGE; the tosser keeps the message".
int kept(const std::string& why)
{
    std::string text = why + "; the tosser keeps the message";
    tell_tool_error(import_tool, text);
    log_line(LogPriority::error, "import: " + text);
    return status_kept_by_tosser;
}

// Returns an empty string on success, otherwise the reason in words fit for kept.
std::string parse(ImportLine& line, const std::vector<std::string>& words)
{
    ReadLine read;
    std::string wrong = read_command_line(words, {{"program", "netmail", "files"}, {}}, "", read);
    if (!wrong.empty())
        return wrong;
    line.operands = read.operands;
    line.program = option_value(read, "program");
    line.netmail = option_value(read, "netmail");
    line.files = option_value(read, "files");
    // No operand is refused as well as two; import_message relies on this when it uses operands[0]
    // unchecked.
    if (line.operands.size() != 1)
        return "give exactly one MESSAGE";
    return {};
}

// A directory as a host path ending in "/".
std::string area_path(const std::string& setting)
{
    std::string path = resolve_host_path(setting);
    // Callers join file names straight onto the result, so "/mail" must become "/mail/". An empty
    // path stays empty, since a slash added to it would name the root directory.
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// Failure shows in why alone: a message that is too large or faulty is still returned with its
// bytes. The caller must pass why in empty, as success does not clear it.
std::string read_handed_over(const std::string& path, std::string& why)
{
    DosFile file = host_open(path, DosAccess::read_only);
    if (!file.is_open()) {
        why = "cannot read " + visible_text(path) + " (" + dos_error_text() + ")";
        return {};
    }
    std::string bytes(largest_message + 1, '\0');
    std::size_t held = 0;
    // A read may give less than was asked for, so the pieces are gathered until a read returns 0
    // at the end of the file or the buffer is full. The space test comes first, so got is not
    // looked at when no read was made.
    for (long got; held < bytes.size() &&
                   (got = dos_read(file, reinterpret_cast<std::uint8_t*>(bytes.data() + held),
                                   bytes.size() - held)) != 0;) {
        if (got < 0) {
            why = "cannot read " + visible_text(path) + " (" + dos_error_text() + ")";
            return {};
        }
        held += std::size_t(got);
    }
    // Cuts off the zero bytes that were never filled, so that the check below and the stored
    // message see just what the file held.
    bytes.resize(held);
    if (held > largest_message)
        why = visible_text(path) + " is larger than " + std::to_string(largest_message) + " bytes";
    else if (std::string fault = stored_message_fault(bytes); !fault.empty())
        why = visible_text(path) + " " + fault;
    return bytes;
}

// The lock file's modification time in nanoseconds, 0 when it has none.
std::int64_t lock_file_time(const std::string& area)
{
    DosFile lock = host_open(area + node_lock_file_name, DosAccess::read_only);
    std::timespec when{};
    if (!lock.is_open() || !dos_file_modified(lock, when))
        return 0;
    // Widened to 64 bits before multiplying; 2 seconds and 5 nanoseconds give 2000000005.
    return std::int64_t(when.tv_sec) * 1000000000 + when.tv_nsec;
}

// Taking the lock writes this process's id into the lock file; its time is
// then put back, so that it keeps telling when a processing run last took
// the lock (never later than that: a run that came meanwhile is older than
// what the time says). 0 when no run is known.
std::int64_t keep_time_of_last_run(const std::string& area, std::int64_t before)
{
    DosFile lock = host_open(area + node_lock_file_name, DosAccess::read_only);
    // Undoes the sum made by lock_file_time: 2000000005 becomes 2 seconds and 5 nanoseconds. A
    // before of 0 stamps the file with the epoch, which lock_file_time reads as 0 again, so "not
    // known" carries over to the next import.
    const std::timespec when{std::time_t(before / 1000000000), long(before % 1000000000)};
    if (!lock.is_open() || !dos_set_file_modified(lock, when))
        return 0;
    return before;
}

// Waits its turn as a processing run does; false when the area cannot be
// locked, so that the tosser keeps the message. last_run: when a
// processing run last took the lock, 0 when that is not known.
bool take_turn(const std::string& area, std::int64_t& last_run, std::string& why)
{
    // Must be read ahead of take_node_lock, which writes to the file and so replaces the time
    // wanted here.
    std::int64_t before = lock_file_time(area);
    NodeLock lock = take_node_lock(area, "veltmora-import");
    if (lock == NodeLock::taken) {
        last_run = keep_time_of_last_run(area, before);
        return true;
    }
    if (lock == NodeLock::wait_ran_out)
        why = "another program kept the node's lock in " + visible_text(area) + " past the wait";
    else
        why = "cannot lock " + visible_text(area) + " (" + dos_error_text() + ")";
    return false;
}

// The order of the tests matters: doubt about which file is meant outranks a changed subject, and
// that outranks a file set aside. The last line is left for a plain renaming with no earlier file
// to mention.
std::string arrival_line(const Arrival& arrival, const std::string& files)
{
    std::string name = visible_text(arrival.name);
    std::string stored = visible_text(arrival.stored_as);
    if (arrival.cannot_tell)
        return "cannot tell which of " + files + name + " and " + files + stored +
               " is this message's file: " + name +
               " came after the last processing run of the node; this message names " + name +
               ", check it";
    if (arrival.subject_changed)
        return name + " arrived as " + files + stored +
               " while a message of the area still "
               "waits to send the earlier " +
               name + "; this message names it as " + stored;
    if (!arrival.set_aside.empty())
        return "the earlier " + files + name + " was sent on and is kept as " +
               visible_text(arrival.set_aside) + "; the newly arrived " + stored +
               " takes the name " + name;
    return "the newly arrived " + files + stored + " takes the name " + name;
}

std::string stored_line(const std::string& path, const std::uint8_t* header)
{
    return "stored " + path + ": from " + std::to_string(header_word(header, orig_net_offset)) +
           "/" + std::to_string(header_word(header, orig_node_offset)) + " to " +
           std::to_string(header_word(header, dest_net_offset)) + "/" +
           std::to_string(header_word(header, dest_node_offset)) + ", files " +
           visible_text(header_text(header, subject_field));
}

int import_message(const ImportLine& line)
{
    std::string netmail, files;
    // With both directories given, no program is looked up and --program has no effect. With one
    // given, the settings are read for the other, and the given one still wins below.
    if (!line.netmail || !line.files) {
        std::string program = line.program ? *line.program : program_on_path("veltmora");
        if (std::string why = read_settings_of(program, "with --program"); !why.empty())
            return kept(why);
        netmail = field_text(configuration, message_path_field);
        files = field_text(configuration, file_path_field);
    }
    std::string area = area_path(line.netmail ? *line.netmail : netmail);
    std::string file_area = area_path(line.files ? *line.files : files);
    std::string why;
    std::string bytes = read_handed_over(line.operands[0], why);
    if (!why.empty())
        return kept(why);
    // Points into the buffer of bytes, so changes made through it are part of what gets stored. It
    // is used again for the closing report, so nothing in between may make bytes reallocate.
    auto* header = reinterpret_cast<std::uint8_t*>(bytes.data());
    // Changes the copy in memory; the tosser's own file was opened for reading and keeps its bits.
    put_u16le(header + attribute_offset,
              handed_over_attribute(header_word(header, attribute_offset)));
    std::int64_t last_run = 0;
    // The message is read and checked first, so a bad one is refused without waiting for the lock.
    // Renaming files and choosing a free number come after it, as another run could otherwise
    // interfere.
    if (!take_turn(area, last_run, why))
        return kept(why);
    std::vector<Arrival> arrivals;
    // Has to come before store_message, because an arrival may change the subject, and the stored
    // message must name the files as they ended up.
    if (!take_in_arrivals(file_area, area, bytes, last_run, arrivals, why))
        return kept(why);
    std::string stored_path;
    if (!store_message(area, bytes, stored_path, why))
        return kept(why);
    // Told once the message is stored, so these lines, which speak of "this message", are not
    // printed for one the tosser keeps.
    for (const Arrival& arrival : arrivals) {
        std::string text = arrival_line(arrival, file_area);
        std::printf("veltmora-import: %s\n", text.c_str());
        // The two cases where the message may not name the file the sender meant by that name, or
        // names it differently, are logged as warnings.
        log_line(arrival.subject_changed || arrival.cannot_tell ? LogPriority::warning
                                                                : LogPriority::info,
                 "import: " + text);
    }
    // Reads the header after the arrivals were taken in, so the files shown are those of the
    // subject as stored.
    std::string text = stored_line(stored_path, header);
    std::printf("veltmora-import: %s\n", text.c_str());
    log_line(LogPriority::info, "import: " + text);
    std::fflush(stdout);
    return status_stored;
}

} // namespace

// Requests other than a run are answered before the log is opened. If answering one fails, the
// status is 20 too, never a value from 1 to 19.
int run_import_tool(int argc, char** argv)
{
    start_process();
    std::vector<std::string> words = argument_words(argc, argv);
    if (ToolRequest request = tool_request(words); request != ToolRequest::run)
        return show_tool_request(import_tool, request) ? 0 : status_kept_by_tosser;
    // Opened ahead of parse, since a wrong command line is also logged, through kept.
    open_system_log();
    ImportLine line;
    if (std::string wrong = parse(line, words); !wrong.empty()) {
        int status = kept(wrong);
        tell_usage(import_tool);
        return status;
    }
    return import_message(line);
}
