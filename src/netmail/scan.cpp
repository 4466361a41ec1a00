// The scan of the message area: every message file in turn, and the files of
// each allowed in-transit file-attach message re-attached from the file area.
#include "netmail/scan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "netmail/message.h"
#include "netmail/report.h"
#include "netmail/subject.h"
#include "platform/ascii_case.h"
#include "platform/dos_dir.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/little_endian.h"
#include "platform/name_lookup.h"
#include "platform/process.h"
#include "platform/system_log.h"
#include "routing/address.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"

namespace
{

bool is_path_separator(char c)
{
    return c == '\\' || c == '/';
}

// The settings the scan reads, taken from the configuration record once,
// and the file area opened once for the lookups of attached names.
struct ScanSettings {
    std::string message_path;
    std::string file_path;
    bool kill = false;
    bool file_path_is_directory = false; // it ends with a separator
    mutable NameLookup file_area;        // its names are read at the first need
};

void read_scan_settings(ScanSettings& settings)
{
    settings.message_path = field_text(message_path_field);
    settings.file_path = field_text(file_path_field);
    settings.kill = kill_after_sending() != 0;
    settings.file_path_is_directory =
        !settings.file_path.empty() && is_path_separator(settings.file_path.back());
    if (settings.file_path_is_directory)
        open_name_lookup(resolve_host_path(settings.file_path), settings.file_area);
}

bool begins_with_digit(const std::string& name)
{
    return !name.empty() && name[0] >= '0' && name[0] <= '9';
}

std::string normalized_address(std::uint16_t net, std::uint16_t node)
{
    std::string normalized;
    normalize_address(address_text(net, node), normalized, my_zone);
    return normalized;
}

// Which side of the routing rules refused a candidate, if one did.
enum class RouteVerdict { allowed, origin_unknown, destination_not_allowed };

struct RouteCheck {
    std::string origin; // normalized
    std::string destination;
    RouteVerdict verdict = RouteVerdict::allowed;
};

RouteCheck check_route(const std::uint8_t* header)
{
    std::string origin = normalized_address(header_word(header, orig_net_offset),
                                            header_word(header, orig_node_offset));
    std::string destination = normalized_address(header_word(header, dest_net_offset),
                                                 header_word(header, dest_node_offset));
    RouteVerdict verdict = RouteVerdict::allowed;
    if (route_allowed(routing_root, origin, destination) != 1)
        verdict = origin_known(routing_root, origin) == 1 ? RouteVerdict::destination_not_allowed
                                                          : RouteVerdict::origin_unknown;
    return {std::move(origin), std::move(destination), verdict};
}

// What the scan makes of a message by its header alone.
enum class MessageVerdict { not_candidate, refused, already_reattached, to_reattach };

MessageVerdict message_verdict(const std::uint8_t* header, const ScanSettings& settings,
                               RouteCheck& route)
{
    if (!is_in_transit_file_attach(header_word(header, attribute_offset)))
        return MessageVerdict::not_candidate;
    route = check_route(header);
    if (route.verdict != RouteVerdict::allowed)
        return MessageVerdict::refused;
    if (begins_with_file_path(header_text(header, subject_field), settings.file_path))
        return MessageVerdict::already_reattached;
    return MessageVerdict::to_reattach;
}

// A name as the file area holds it: looked up as the program's own files
// are (the exact name first, else one that differs in letter case only), so
// the packer, to which case matters here, finds the file the subject names.
struct FileAreaName {
    std::string name;
    bool present = false;
};

FileAreaName file_area_name(const ScanSettings& settings, std::string_view name)
{
    FileAreaName found{std::string(name)};
    bool plain_name = std::none_of(name.begin(), name.end(), is_path_separator);
    if (settings.file_path_is_directory && plain_name) {
        found.present = look_up_file(settings.file_area, name, found.name);
        return found;
    }
    std::string host = resolve_host_path(settings.file_path + found.name);
    found.present = host_file_present(host);
    // The lookup changes only the letter case of the name's part (and "\"
    // to "/", which stays as written).
    if (!found.present || host.size() < name.size())
        return found;
    std::string_view stored = std::string_view(host).substr(host.size() - name.size());
    for (std::size_t i = 0; i < name.size(); ++i)
        if (stored[i] != name[i] && ascii_lower(stored[i]) == ascii_lower(name[i]))
            found.name[i] = stored[i];
    return found;
}

// What a re-attachment writes and then tells.
struct Reattachment {
    std::string subject;
    std::vector<std::string> missing; // re-attached names not in the file area
};

// The new subject, or false and the notice when the message is to be left
// as it is.
bool plan_reattachment(std::string_view subject, const ScanSettings& settings, Reattachment& plan,
                       std::string& notice)
{
    const std::string& file_path = settings.file_path;
    std::vector<std::string_view> names = split_file_names(subject);
    if (names.empty()) {
        notice = "the subject names no file; left as it is";
        return false;
    }
    // Names come from the sender: one that climbs out of the file area would
    // have the packer send whatever file of this node it points at.
    for (std::string_view name : names) {
        if (leaves_file_area(name)) {
            notice = "the attached name " + visible_text(name) +
                     " leads out of the file area; not forwarded";
            return false;
        }
    }
    // The stored names are as long as the names given.
    if (rebuild_subject(names, file_path).size() > subject_capacity) {
        notice = "the re-attached subject would not fit in " + std::to_string(subject_capacity) +
                 " characters; left as it is";
        return false;
    }
    std::vector<FileAreaName> stored;
    stored.reserve(names.size());
    for (std::string_view name : names)
        stored.push_back(file_area_name(settings, name));
    std::vector<std::string_view> stored_names;
    stored_names.reserve(stored.size());
    for (const FileAreaName& name : stored) {
        stored_names.emplace_back(name.name);
        if (!name.present)
            plan.missing.push_back(file_path + name.name);
    }
    plan.subject = rebuild_subject(stored_names, file_path);
    return true;
}

// What one scan takes along from message to message: its settings and counts.
struct Scan {
    ScanSettings settings;
    ScanTally tally;
};

void leave_with_notice(Scan& scan, const std::string& path, std::string_view reason)
{
    ++scan.tally.noticed;
    print_notice(path, std::string(reason));
}

void note_refusal(Scan& scan, const std::string& path, const RouteCheck& route)
{
    ++scan.tally.refused;
    log_refused(path, route.origin, route.destination,
                route.verdict == RouteVerdict::origin_unknown);
}

// A write that failed may have changed part of the header, so the original
// subject and attribute word go back before the failure is told.
void report_write_failure(Scan& scan, DosFile& file, const std::string& path,
                          const std::array<std::uint8_t, header_size>& original)
{
    // Put back before anything takes memory; a failed put-back keeps the
    // same reason as a rule.
    bool restored = write_subject_and_attribute(file, original.data()) == 1;
    std::string reason = "cannot write the message: " + dos_error_text();
    if (!restored)
        reason += "; its header may be damaged";
    leave_with_notice(scan, path, reason);
}

constexpr std::string_view changed_since_read =
    "changed by another program since it was read; left as it is for the next run";

// The message file as it was read: what a read of length bytes and the
// identity taken after it say of the file's size.
bool size_agrees_with_read(const DosFileIdentity& identity, long length)
{
    return length < long(message_buffer_size) ? identity.size == length : identity.size >= length;
}

// Another program (a tosser, an editor) may have changed the message since
// it was read, and takes no lock: right before the write, the name must
// still hold the file that was read, of the same size, and the bytes that
// the write covers must be as they were read.
bool unchanged_since_read(DosFile& file, const DosSearch& search, std::string_view name,
                          const std::uint8_t* original_header, const DosFileIdentity& read_as)
{
    std::array<std::uint8_t, written_span_size> now;
    if (read_written_span(file, now.data()) != 1 ||
        !std::equal(now.begin(), now.end(), original_header + subject_offset))
        return false;
    DosFileIdentity current;
    return dos_found_identity(search, name, current) == 1 && current.device == read_as.device &&
           current.inode == read_as.inode && current.size == read_as.size;
}

// Where a message is written: its open file, the name it was found by and
// its identity when it was read.
struct MessageFile {
    DosFile& file;
    const DosSearch& search;
    std::string_view name;
    const std::string& path;
    DosFileIdentity read_as;
};

// The subject, the attribute word and the bytes between them go into the
// file in one write, so a process killed at any point leaves the message as
// it was or whole; a failed write puts the original bytes back. The report
// is made before the write and printed with signals held back, so that a
// message changed is a message reported, whatever ends the run.
void write_reattached_header(Scan& scan, MessageFile& message, const Reattachment& plan)
{
    std::uint8_t* header = message_buffer.data();
    std::array<std::uint8_t, header_size> original;
    std::copy(header, header + header_size, original.begin());
    put_subject(header, plan.subject);
    std::uint16_t attribute = header_word(header, attribute_offset);
    put_u16le(header + attribute_offset, reattached_attribute(attribute, scan.settings.kill));
    std::string report = forwarding_report(message.path, header, plan.missing);
    SignalsHeldBack whole_message;
    if (!unchanged_since_read(message.file, message.search, message.name, original.data(),
                              message.read_as)) {
        leave_with_notice(scan, message.path, changed_since_read);
        return;
    }
    if (!write_subject_and_attribute(message.file, header)) {
        report_write_failure(scan, message.file, message.path, original);
        return;
    }
    ++scan.tally.reattached;
    print_report(report);
    log_reattached(message.path, header);
    if (!plan.missing.empty())
        log_missing_files(message.path, plan.missing);
}

// The verdict on a message just read, a refusal by the rules logged; true
// when it is to be re-attached.
bool is_to_reattach(Scan& scan, const std::string& path)
{
    RouteCheck route;
    MessageVerdict verdict = message_verdict(message_buffer.data(), scan.settings, route);
    if (verdict == MessageVerdict::refused)
        note_refusal(scan, path, route);
    return verdict == MessageVerdict::to_reattach;
}

// What to write, or false after the notice of a message left as it is.
bool plan_or_notice(Scan& scan, const std::string& path, Reattachment& plan)
{
    std::string notice;
    if (plan_reattachment(header_text(message_buffer.data(), subject_field), scan.settings, plan,
                          notice))
        return true;
    leave_with_notice(scan, path, notice);
    return false;
}

void forward_if_allowed(Scan& scan, MessageFile& message, long length)
{
    if (!is_to_reattach(scan, message.path))
        return;
    // A read-only message is passed over as if it could not be opened.
    if (dos_file_identity(message.file, message.read_as) != 1 || message.read_as.read_only)
        return;
    Reattachment plan;
    if (!plan_or_notice(scan, message.path, plan))
        return;
    if (!size_agrees_with_read(message.read_as, length)) {
        leave_with_notice(scan, message.path, changed_since_read);
        return;
    }
    write_reattached_header(scan, message, plan);
}

// Why a message file that did not open for writing is left as it is, and
// whether the operator is told: silently when it is marked read-only, is no
// longer a file, or is a link that is not a message to re-attach.
enum class OpenFailure { silent, link, cannot_read, cannot_write };

OpenFailure open_failure_kind(FoundKind kind, bool readable)
{
    if (kind == FoundKind::gone || kind == FoundKind::other || kind == FoundKind::read_only)
        return OpenFailure::silent;
    if (!readable)
        return kind == FoundKind::link ? OpenFailure::silent : OpenFailure::cannot_read;
    return kind == FoundKind::link ? OpenFailure::link : OpenFailure::cannot_write;
}

// A message that cannot be opened for writing is read without writing
// (through a link too) and told only when it would be re-attached: a link
// is never written through, and a file of another account, on a read-only
// mount or past the descriptor limit is named with the reason.
void scan_unwritable_file(Scan& scan, const DosSearch& search, std::string_view name,
                          const std::string& path)
{
    std::string why = dos_error_text();
    FoundKind kind = dos_found_kind(search, name);
    if (open_failure_kind(kind, true) == OpenFailure::silent)
        return;
    DosFile reader = dos_open_found_to_read(search, name);
    if (open_failure_kind(kind, reader.is_open()) == OpenFailure::cannot_read) {
        leave_with_notice(scan, path, "cannot be opened: " + dos_error_text() + "; left as it is");
        return;
    }
    if (!reader.is_open())
        return;
    long length = read_message(reader);
    DosFileIdentity identity;
    if (length < long(header_size) || dos_file_identity(reader, identity) != 1 ||
        identity.read_only)
        return;
    Reattachment plan;
    if (!is_to_reattach(scan, path) || !plan_or_notice(scan, path, plan))
        return;
    if (open_failure_kind(kind, true) == OpenFailure::link)
        leave_with_notice(scan, path, "a symbolic link; left as it is");
    else
        leave_with_notice(scan, path, "cannot be opened for writing: " + why + "; left as it is");
}

void scan_message_file(Scan& scan, const DosSearch& search, const std::string& name,
                       const std::string& path)
{
    DosFile file = dos_open_found(search, name);
    if (!file.is_open()) {
        scan_unwritable_file(scan, search, name, path);
        return;
    }
    long length = read_message(file);
    MessageFile message{file, search, name, path, {}};
    if (length >= long(header_size))
        forward_if_allowed(scan, message, length);
    else if (length > 0 && !dos_read_only(file))
        leave_with_notice(scan, path,
                          "too short to be a message (" + std::to_string(length) +
                              " bytes); left as it is");
    dos_close(file);
}

// False when the message area cannot be read (told here).
bool scan_found_files(Scan& scan)
{
    const ScanSettings& settings = scan.settings;
    std::string pattern = settings.message_path + "????????.MSG";
    DosSearch search;
    std::string name, path;
    int found = dos_find_first(pattern, search, name);
    if (!found && dos_search_failed(search)) {
        std::string why = "the message area " + visible_text(settings.message_path) +
                          " cannot be read: " + dos_error_text();
        write_after_output("veltmora: " + why + "\n");
        log_line(LogPriority::error, why);
        return false;
    }
    // A signal waits for a few messages at most: asking for it after each
    // would cost the scan a call per message.
    constexpr int names_between_signal_checks = 64;
    for (int seen = 0; found; found = dos_find_next(search, name)) {
        if (++seen % names_between_signal_checks == 0)
            take_held_ending_signal();
        write_progress_dot();
        if (!begins_with_digit(name))
            continue;
        ++scan.tally.scanned;
        path.assign(settings.message_path).append(name);
        scan_message_file(scan, search, name, path);
    }
    return true;
}

} // namespace

int scan_message_area()
{
    // Signals wait between messages, where every message changed so far has
    // its report printed (take_held_ending_signal).
    SignalsHeldBack between_messages;
    write_after_output("\n"); // the dots start after the loader's lines in a shared log
    Scan scan;
    bool area_read = true;
    try {
        read_scan_settings(scan.settings);
        area_read = scan_found_files(scan);
    } catch (const std::bad_alloc&) {
        // The listing and every text of the scan are gone with the unwinding;
        // each message was written whole with its report, or not at all.
        write_after_output("veltmora: out of memory while scanning the message area\n");
        log_line(LogPriority::error, "out of memory while scanning the message area");
    }
    log_scan_summary(scan.tally);
    // Every report is out before a signal that comes from here on acts.
    flush_progress();
    take_held_ending_signal();
    return area_read ? -1 : cannot_work_status;
}
