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
#include "platform/directory_lock.h"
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

bool route_is_allowed(const std::uint8_t* header)
{
    std::string origin = normalized_address(header_word(header, orig_net_offset),
                                            header_word(header, orig_node_offset));
    std::string destination = normalized_address(header_word(header, dest_net_offset),
                                                 header_word(header, dest_node_offset));
    return route_allowed(routing_root, origin, destination) == 1;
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

// The new subject, or false after a notice when the message is to be left
// as it is.
bool plan_reattachment(const std::string& path, std::string_view subject,
                       const ScanSettings& settings, Reattachment& plan)
{
    const std::string& file_path = settings.file_path;
    std::vector<std::string_view> names = split_file_names(subject);
    if (names.empty()) {
        print_notice(path, "the subject names no file; left as it is");
        return false;
    }
    // Names come from the sender: one that climbs out of the file area would
    // have the packer send whatever file of this node it points at.
    for (std::string_view name : names) {
        if (leaves_file_area(name)) {
            print_notice(path, "the attached name " + visible_text(name) +
                                   " leads out of the file area; not forwarded");
            return false;
        }
    }
    // The stored names are as long as the names given.
    if (rebuild_subject(names, file_path).size() > subject_capacity) {
        print_notice(path, "the re-attached subject would not fit in " +
                               std::to_string(subject_capacity) + " characters; left as it is");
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

// A write that failed may have changed part of the header, so the original
// subject and attribute word go back before the failure is told.
void report_write_failure(DosFile& file, const std::string& path,
                          const std::array<std::uint8_t, header_size>& original)
{
    // Put back before anything takes memory; a failed put-back keeps the
    // same reason as a rule.
    bool restored = write_subject_and_attribute(file, original.data()) == 1;
    std::string reason = "cannot write the message: " + dos_error_text();
    if (!restored)
        reason += "; its header may be damaged";
    print_notice(path, reason);
}

// The subject, the attribute word and the bytes between them go into the
// file in one write, so a process killed at any point leaves the message as
// it was or whole; a failed write puts the original bytes back. The report
// reaches the kernel before the write, so that a message changed is a
// message reported, whatever ends the run.
void write_reattached_header(DosFile& file, const std::string& path, const Reattachment& plan,
                             bool kill)
{
    std::uint8_t* header = message_buffer.data();
    std::array<std::uint8_t, header_size> original;
    std::copy(header, header + header_size, original.begin());
    put_subject(header, plan.subject);
    std::uint16_t attribute = header_word(header, attribute_offset);
    put_u16le(header + attribute_offset, reattached_attribute(attribute, kill));
    std::string report = forwarding_report(path, header, plan.missing);
    if (!print_report(report))
        return; // the run is ending; the message stays for the next run
    SignalsHeldBack whole_message;
    if (!write_subject_and_attribute(file, header)) {
        report_write_failure(file, path, original);
        return;
    }
    log_reattached(path, header);
    if (!plan.missing.empty())
        log_missing_files(path, plan.missing);
}

void reattach_files(DosFile& file, const std::string& path, const ScanSettings& settings)
{
    // A read-only message is passed over as if it could not be opened.
    if (dos_read_only(file))
        return;
    Reattachment plan;
    if (!plan_reattachment(path, header_text(message_buffer.data(), subject_field), settings, plan))
        return;
    write_reattached_header(file, path, plan, settings.kill);
}

void forward_if_allowed(DosFile& file, const std::string& path, const ScanSettings& settings)
{
    const std::uint8_t* header = message_buffer.data();
    if (!is_in_transit_file_attach(header_word(header, attribute_offset)))
        return;
    if (!route_is_allowed(header))
        return;
    if (begins_with_file_path(header_text(header, subject_field), settings.file_path))
        return;
    reattach_files(file, path, settings);
}

void scan_message_file(const DosSearch& search, const std::string& name, const std::string& path,
                       const ScanSettings& settings)
{
    DosFile file = dos_open_found(search, name);
    if (!file.is_open()) {
        // Written through, a link would change a file outside the area.
        if (dos_found_is_link(search, name))
            print_notice(path, "a symbolic link; left as it is");
        return;
    }
    long length = read_message(file);
    if (length >= long(header_size))
        forward_if_allowed(file, path, settings);
    else if (length > 0 && !dos_read_only(file))
        print_notice(path, "too short to be a message (" + std::to_string(length) +
                               " bytes); left as it is");
    dos_close(file);
}

void scan_found_files(const ScanSettings& settings)
{
    std::string pattern = settings.message_path + "????????.MSG";
    DosSearch search;
    std::string name, path;
    int found = dos_find_first_in(node_lock_area(), pattern, search, name);
    if (!found && dos_search_failed(search)) {
        std::string why = "the message area " + visible_text(settings.message_path) +
                          " cannot be read: " + dos_error_text();
        write_after_output("veltmora: " + why + "\n");
        log_line(LogPriority::error, why);
        return;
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
        path.assign(settings.message_path).append(name);
        scan_message_file(search, name, path, settings);
    }
}

} // namespace

int scan_message_area()
{
    write_after_output("\n"); // the dots start after the loader's lines in a shared log
    try {
        ScanSettings settings;
        read_scan_settings(settings);
        scan_found_files(settings);
    } catch (const std::bad_alloc&) {
        // The listing and every text of the scan are gone with the unwinding;
        // each message was written whole with its report, or not at all.
        write_after_output("veltmora: out of memory while scanning the message area\n");
        log_line(LogPriority::error, "out of memory while scanning the message area");
    }
    // Every report is out before a signal that comes from here on acts.
    flush_progress();
    take_held_ending_signal();
    return -1;
}
