// The scan's decision on one message: candidate or not, allowed by the
// routing rules or not, already re-attached, or the subject it would get.
#include "netmail/verdict.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "console/shown_text.h"
#include "netmail/message.h"
#include "netmail/report.h"
#include "netmail/subject.h"
#include "platform/ascii_case.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "routing/address.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"

namespace
{

bool is_path_separator(char c)
{
    return c == '\\' || c == '/';
}

void put_normalized_address(std::uint16_t net, std::uint16_t node, std::string& normalized)
{
    normalize_address(address_text(net, node), normalized, my_zone);
}

// The pair is normalized into the verdict, whose memory is kept.
bool route_is_allowed(const RoutingRules& rules, const std::uint8_t* header,
                      MessageVerdict& verdict)
{
    put_normalized_address(header_word(header, orig_net_offset),
                           header_word(header, orig_node_offset), verdict.origin);
    put_normalized_address(header_word(header, dest_net_offset),
                           header_word(header, dest_node_offset), verdict.destination);
    return route_allowed(rules, verdict.origin, verdict.destination) == 1;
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

// A missing name kept in the string that held one for an earlier message,
// so that a run over a file area lacking the names takes no memory for each.
void add_missing(MessageVerdict& plan, std::size_t& count, const std::string& file_path,
                 const std::string& name)
{
    if (count == plan.missing.size())
        plan.missing.emplace_back();
    plan.missing[count++].assign(file_path).append(name);
}

// The new subject, or false with the notice when the message is to be left
// as it is. The names are taken one at a time, twice: to check them, then
// to look them up.
bool plan_reattachment(std::string_view subject, const ScanSettings& settings, MessageVerdict& plan)
{
    const std::string& file_path = settings.file_path;
    std::size_t size = 0; // of the subject rebuild_subject() would make
    std::size_t at = 0;
    for (std::string_view name = next_file_name(subject, at); !name.empty();
         name = next_file_name(subject, at)) {
        // Names come from the sender: one that climbs out of the file area
        // would have the packer send whatever file of this node it points at.
        if (leaves_file_area(name)) {
            plan.notice = "the attached name " + visible_text(name) +
                          " leads out of the file area; not forwarded";
            return false;
        }
        size += (size == 0 ? 0 : 1) + file_path.size() + name.size();
    }
    if (size == 0) {
        plan.notice = "the subject names no file; left as it is";
        return false;
    }
    // The stored names are as long as the names given.
    if (size > subject_capacity) {
        plan.notice = "the re-attached subject would not fit in " +
                      std::to_string(subject_capacity) + " characters; left as it is";
        return false;
    }
    // The subject as rebuild_subject() makes it of the names as stored.
    plan.subject.clear();
    std::size_t missing = 0;
    at = 0;
    for (std::string_view name = next_file_name(subject, at); !name.empty();
         name = next_file_name(subject, at)) {
        FileAreaName stored = file_area_name(settings, name);
        if (!plan.subject.empty())
            plan.subject += ' ';
        plan.subject.append(file_path).append(stored.name);
        if (!stored.present)
            add_missing(plan, missing, file_path, stored.name);
    }
    plan.missing.resize(missing);
    return true;
}

// Which bit keeps the message from being a candidate.
std::string_view not_candidate_reason(std::uint16_t attribute)
{
    if ((attribute & attribute_recd) != 0)
        return "received here (Recd set)";
    if ((attribute & attribute_sent) != 0)
        return "already sent (Sent set)";
    if ((attribute & attribute_in_transit) == 0)
        return "not in transit (InTransit clear)";
    return "no attached file (FileAttached clear)";
}

// Which side of the normalized pair the rules refuse.
void tell_refusal(const RoutingRules& rules, MessageVerdict& verdict)
{
    RouteDecision decision = find_route(rules, verdict.origin, verdict.destination);
    OriginRoom room;
    verdict.origin_unknown = decision.entry == nullptr;
    if (verdict.origin_unknown)
        verdict.reason = "refused by the rules: the origin " + verdict.origin + " is not in them";
    else
        verdict.reason = "refused by the rules: the destination " + verdict.destination +
                         " is not allowed for the origin " +
                         std::string(origin_text(rules, *decision.entry, room));
}

// The re-attached names lie in the directory that the file-area path ends
// in, the part up to its last separator: it must be a directory. A path
// without the closing separator is a plain prefix ("IN_" of "IN_A.ZIP"), but
// not when it names a directory itself: its names would miss the separator.
std::string file_area_fault(const std::string& file_path)
{
    if (file_path.empty())
        return {}; // nothing is ever re-attached
    std::string leaf;
    std::string directory = resolve_host_directory(file_path, leaf);
    std::string why;
    HostEntry entry = host_entry(directory);
    if (entry == HostEntry::missing || entry == HostEntry::not_directory)
        why = dos_error_text();
    else if (!leaf.empty() && host_entry(resolve_host_path(file_path)) == HostEntry::directory)
        why = "it is a directory, but the path does not end with \\ or /";
    if (why.empty())
        return {};
    return "the file area " + visible_text(file_path) + " cannot be used: " + why +
           "; no message is re-attached";
}

// What becomes of the message; the texts that go with the kind are put
// into the verdict.
VerdictKind judged_kind(const std::uint8_t* header, long length, const ScanSettings& settings,
                        MessageVerdict& verdict)
{
    if (length <= 0)
        return VerdictKind::passed_over;
    if (length < long(header_size)) {
        verdict.notice =
            "too short to be a message (" + std::to_string(length) + " bytes); left as it is";
        return VerdictKind::notice;
    }
    std::uint16_t attribute = header_word(header, attribute_offset);
    if (!is_in_transit_file_attach(attribute)) {
        verdict.reason.assign(not_candidate_reason(attribute));
        return VerdictKind::not_candidate;
    }
    if (!route_is_allowed(*settings.rules, header, verdict)) {
        tell_refusal(*settings.rules, verdict);
        return VerdictKind::refused;
    }
    // The pair is the verdict's only for a refusal.
    verdict.origin.clear();
    verdict.destination.clear();
    if (begins_with_file_path(header_text(header, subject_field), settings.file_path))
        return VerdictKind::already_reattached;
    return plan_reattachment(header_text(header, subject_field), settings, verdict)
               ? VerdictKind::reattach
               : VerdictKind::notice;
}

} // namespace

void read_scan_settings(ScanSettings& settings)
{
    settings.message_path = field_text(configuration, message_path_field);
    settings.file_path = field_text(configuration, file_path_field);
    settings.kill = kill_after_sending(configuration) != 0;
    settings.file_path_is_directory =
        !settings.file_path.empty() && is_path_separator(settings.file_path.back());
    settings.file_area_fault = file_area_fault(settings.file_path);
    if (settings.file_path_is_directory && settings.file_area_fault.empty())
        open_name_lookup(resolve_host_path(settings.file_path), settings.file_area);
}

bool begins_with_digit(const std::string& name)
{
    return !name.empty() && name[0] >= '0' && name[0] <= '9';
}

void judge_message(const std::uint8_t* header, long length, const ScanSettings& settings,
                   MessageVerdict& verdict)
{
    verdict.reason.clear();
    verdict.origin.clear();
    verdict.destination.clear();
    verdict.origin_unknown = false;
    verdict.subject.clear();
    verdict.notice.clear();
    verdict.kind = judged_kind(header, length, settings, verdict);
    // Only a message to re-attach has missing names; their strings are kept
    // from message to message while there are some.
    if (verdict.kind != VerdictKind::reattach)
        verdict.missing.clear();
}

MessageVerdict message_verdict(const std::uint8_t* header, long length,
                               const ScanSettings& settings)
{
    MessageVerdict verdict;
    judge_message(header, length, settings, verdict);
    return verdict;
}
