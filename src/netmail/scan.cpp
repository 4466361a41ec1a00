// The scan of the message area: every message file in turn, and the files of
// each allowed in-transit file-attach message re-attached from the file area.
#include "netmail/scan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "netmail/message.h"
#include "netmail/report.h"
#include "netmail/subject.h"
#include "platform/dos_dir.h"
#include "platform/dos_file.h"
#include "platform/little_endian.h"
#include "platform/process.h"
#include "routing/address.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"

namespace
{

// The settings the scan reads, taken from the configuration record once.
struct ScanSettings {
    std::string message_path;
    std::string file_path;
    bool kill = false;
};

ScanSettings read_scan_settings()
{
    ScanSettings settings;
    settings.message_path = field_text(message_path_field);
    settings.file_path = field_text(file_path_field);
    settings.kill = kill_after_sending() != 0;
    return settings;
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

// The rebuilt subject, or an empty text after a notice when the message is
// to be left as it is.
std::string checked_rebuilt_subject(const std::string& path, std::string_view subject,
                                    const std::string& file_path)
{
    std::vector<std::string_view> names = split_file_names(subject);
    if (names.empty()) {
        print_notice(path, "the subject names no file; left as it is");
        return {};
    }
    // Names come from the sender: one that climbs out of the file area would
    // have the packer send whatever file of this node it points at.
    for (std::string_view name : names) {
        if (leaves_file_area(name)) {
            print_notice(path, "the attached name " + visible_text(name) +
                                   " leads out of the file area; not forwarded");
            return {};
        }
    }
    std::string rebuilt = rebuild_subject(names, file_path);
    if (rebuilt.size() > subject_capacity) {
        print_notice(path, "the re-attached subject would not fit in " +
                               std::to_string(subject_capacity) + " characters; left as it is");
        return {};
    }
    return rebuilt;
}

// A write that failed may have changed part of the header, so the original
// subject and attribute word go back before the failure is told.
void report_write_failure(DosFile& file, const std::string& path,
                          const std::array<std::uint8_t, header_size>& original)
{
    std::string reason = "cannot write the message: " + dos_error_text();
    if (!write_subject(file, original.data()) || !write_attribute(file, original.data()))
        reason += "; its header may be damaged";
    print_notice(path, reason);
}

// Both fields go into the file, or neither: a failed write puts the original
// bytes back. A signal between the two writes would leave the path in the
// subject but not the new attribute word, and no later run would finish the
// message, so signals wait until both are written.
bool write_reattached_header(DosFile& file, const std::string& path, const std::string& rebuilt,
                             bool kill)
{
    std::uint8_t* header = message_buffer.data();
    std::array<std::uint8_t, header_size> original;
    std::copy(header, header + header_size, original.begin());
    SignalsHeldBack whole_message;
    put_subject(header, rebuilt);
    if (!write_subject(file, header)) {
        report_write_failure(file, path, original);
        return false;
    }
    std::uint16_t attribute = header_word(header, attribute_offset);
    put_u16le(header + attribute_offset, reattached_attribute(attribute, kill));
    if (!write_attribute(file, header)) {
        report_write_failure(file, path, original);
        return false;
    }
    return true;
}

void reattach_files(DosFile& file, const std::string& path, const ScanSettings& settings)
{
    // A read-only message is passed over as if it could not be opened.
    if (dos_read_only(file))
        return;
    std::string rebuilt = checked_rebuilt_subject(
        path, header_text(message_buffer.data(), subject_field), settings.file_path);
    if (rebuilt.empty())
        return;
    if (write_reattached_header(file, path, rebuilt, settings.kill))
        print_forwarding_report(path, message_buffer.data());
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
    if (!file.is_open())
        return;
    long length = read_message(file);
    if (length >= long(header_size))
        forward_if_allowed(file, path, settings);
    else if (length > 0 && !dos_read_only(file))
        print_notice(path, "too short to be a message (" + std::to_string(length) +
                               " bytes); left as it is");
    dos_close(file);
}

} // namespace

int scan_message_area()
{
    ScanSettings settings = read_scan_settings();
    std::string pattern = settings.message_path + "????????.MSG";
    std::fflush(stdout); // the loader's lines stay ahead of the dots in a shared log
    std::fputs("\n", stderr);

    DosSearch search;
    std::string name, path;
    for (int found = dos_find_first(pattern, search, name); found;
         found = dos_find_next(search, name)) {
        write_progress_dot();
        if (!begins_with_digit(name))
            continue;
        path.assign(settings.message_path).append(name);
        scan_message_file(search, name, path, settings);
    }
    flush_progress();
    return -1;
}
