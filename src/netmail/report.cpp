// The report lines of the message scan and its lines in the system log, with
// remote texts and found file names shown in a form that cannot drive the
// operator's terminal.
#include "netmail/report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "console/shown_text.h"
#include "netmail/message.h"
#include "platform/process.h"
#include "platform/system_log.h"

namespace
{

// Text as visible_text() shows it, appended; text with nothing to show
// otherwise (the usual case) is copied as it is.
void append_visible(std::string& shown, std::string_view text)
{
    bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 32 && byte != 127 && byte != 0xC2; // 0xC2 begins a UTF-8 C1 control
    });
    if (plain)
        shown += text;
    else
        shown += visible_text(text);
}

void append_shown_field(std::string& shown, const std::uint8_t* header, TextField field)
{
    append_visible(shown, header_text(header, field));
}

void append_signed_word(std::string& shown, const std::uint8_t* header, std::size_t offset)
{
    char digits[8];
    char* end = std::to_chars(digits, digits + sizeof digits,
                              int(std::int16_t(header_word(header, offset))))
                    .ptr;
    shown.append(digits, end);
}

// " (NET/NODE)", the address words as signed numbers (65535 is -1).
void append_address(std::string& shown, const std::uint8_t* header, std::size_t net_offset,
                    std::size_t node_offset)
{
    shown += " (";
    append_signed_word(shown, header, net_offset);
    shown += '/';
    append_signed_word(shown, header, node_offset);
    shown += ')';
}

// "NAME (NET/NODE)", the numbers unsigned as the routing rules read them.
std::string party(const std::uint8_t* header, TextField name, std::size_t net_offset,
                  std::size_t node_offset)
{
    return std::string(header_text(header, name)) + " (" +
           std::to_string(header_word(header, net_offset)) + "/" +
           std::to_string(header_word(header, node_offset)) + ")";
}

std::string reattached_log_text(const std::string& message_file_path, const std::uint8_t* header)
{
    return visible_text("re-attached " + message_file_path + " from " +
                        party(header, from_user_name_field, orig_net_offset, orig_node_offset) +
                        " to " +
                        party(header, to_user_name_field, dest_net_offset, dest_node_offset) +
                        ": " + std::string(header_text(header, subject_field)));
}

} // namespace

void put_forwarding_report(std::string& report, const std::string& message_file_path,
                           const std::uint8_t* header, const std::vector<std::string>& missing)
{
    bool kill = (header_word(header, attribute_offset) & attribute_kill_sent) != 0;
    report.assign("\nForwarding ");
    append_visible(report, message_file_path);
    report += ", from ";
    append_shown_field(report, header, from_user_name_field);
    append_address(report, header, orig_net_offset, orig_node_offset);
    report += "\nMessage entered on ";
    append_shown_field(report, header, date_time_field);
    report += kill ? ", will kill after sending\n" : ", will keep after sending\n";
    report += "Forwarding files to ";
    append_shown_field(report, header, to_user_name_field);
    append_address(report, header, dest_net_offset, dest_node_offset);
    report += "\nFile(s): ";
    append_shown_field(report, header, subject_field);
    report += '\n';
    if (!missing.empty()) {
        report += "Not in the file area:";
        for (const std::string& name : missing) {
            report += ' ';
            append_visible(report, name);
        }
        report += '\n';
    }
}

std::string forwarding_report(const std::string& message_file_path, const std::uint8_t* header,
                              const std::vector<std::string>& missing)
{
    std::string report;
    put_forwarding_report(report, message_file_path, header, missing);
    return report;
}

bool print_report(const std::string& report)
{
    return write_line_at_once(report);
}

void print_notice(const std::string& message_file_path, const std::string& reason)
{
    write_line_at_once("\n" + visible_text(message_file_path) + ": " + reason + "\n");
    if (system_log_open())
        log_line(LogPriority::warning, visible_text(message_file_path + ": " + reason));
}

void log_reattached(const std::string& message_file_path, const std::uint8_t* header)
{
    if (system_log_open())
        log_line(LogPriority::info, reattached_log_text(message_file_path, header));
}

void log_missing_files(const std::string& message_file_path,
                       const std::vector<std::string>& missing)
{
    if (!system_log_open())
        return;
    std::string text = message_file_path + ": not in the file area:";
    for (const std::string& name : missing)
        text += " " + name;
    log_line(LogPriority::warning, visible_text(text));
}

void log_refused(const std::string& message_file_path, std::string_view origin,
                 std::string_view destination, bool origin_unknown)
{
    if (!system_log_open())
        return;
    std::string text = "refused by the routing rules: " + message_file_path + " from " +
                       std::string(origin) + " to " + std::string(destination) + ": ";
    text += origin_unknown ? "the origin is not in the rules"
                           : "the destination is not allowed for that origin";
    log_line(LogPriority::info, visible_text(text));
}

void log_scan_summary(const ScanTally& tally)
{
    if (!system_log_open())
        return;
    log_line(LogPriority::info, "scanned " + std::to_string(tally.scanned) +
                                    " messages: " + std::to_string(tally.reattached) +
                                    " re-attached, " + std::to_string(tally.refused) +
                                    " refused by the routing rules, " +
                                    std::to_string(tally.noticed) + " left with a notice");
}
