// The report lines of the message scan and its lines in the system log, with
// remote texts and found file names shown in a form that cannot drive the
// operator's terminal.
#include "netmail/report.h"

#include <cstdio>

#include "console/shown_text.h"
#include "netmail/message.h"
#include "platform/process.h"
#include "platform/system_log.h"

namespace
{

// The report shows the address words as signed numbers (65535 is -1).
std::string signed_word(const std::uint8_t* header, std::size_t offset)
{
    // Words up to 32767 keep their value; above that the cast takes off 65536, so 40000 shows as
    // -25536.
    return std::to_string(std::int16_t(header_word(header, offset)));
}

// Each field is made visible by itself, so the line ends that forwarding_report() adds never pass
// through visible_text().
std::string shown_field(const std::uint8_t* header, TextField field)
{
    return visible_text(header_text(header, field));
}

// "NAME (NET/NODE)", the numbers unsigned as the routing rules read them.
std::string party(const std::uint8_t* header, TextField name, std::size_t net_offset,
                  std::size_t node_offset)
{
    // The name is still raw here; the caller passes the finished line through visible_text().
    return std::string(header_text(header, name)) + " (" +
           std::to_string(header_word(header, net_offset)) + "/" +
           std::to_string(header_word(header, node_offset)) + ")";
}

// The parts are joined raw and made visible once as a whole, so a new part belongs inside the
// call.
std::string reattached_log_text(const std::string& message_file_path, const std::uint8_t* header)
{
    return visible_text("re-attached " + message_file_path + " from " +
                        party(header, from_user_name_field, orig_net_offset, orig_node_offset) +
                        " to " +
                        party(header, to_user_name_field, dest_net_offset, dest_node_offset) +
                        ": " + std::string(header_text(header, subject_field)));
}

} // namespace

// Net and node are signed here but unsigned in the log: a net of 65535 reads -1 in the report and
// 65535 in the re-attached line.
std::string forwarding_report(const std::string& message_file_path, const std::uint8_t* header,
                              const std::vector<std::string>& missing)
{
    // Read from the header as passed, so the new attribute word must be in it before the report is
    // made. With 0x0180 the line says kill, with 0x0100 keep.
    bool kill = (header_word(header, attribute_offset) & attribute_kill_sent) != 0;
    std::string report = "\nForwarding " + visible_text(message_file_path) + ", from " +
                         shown_field(header, from_user_name_field) + " (" +
                         signed_word(header, orig_net_offset) + "/" +
                         signed_word(header, orig_node_offset) + ")\n";
    report += "Message entered on " + shown_field(header, date_time_field) + ", will " +
              (kill ? "kill" : "keep") + " after sending\n";
    report += "Forwarding files to " + shown_field(header, to_user_name_field) + " (" +
              signed_word(header, dest_net_offset) + "/" + signed_word(header, dest_node_offset) +
              ")\n";
    report += "File(s): " + shown_field(header, subject_field) + "\n";
    if (!missing.empty()) {
        report += "Not in the file area:";
        for (const std::string& name : missing)
            report += " " + visible_text(name);
        report += "\n";
    }
    return report;
}

bool print_report(const std::string& report)
{
    // Dots still held back must go out first, or they would appear after the report instead of
    // before it.
    flush_progress_before_line();
    return write_output_at_once(report);
}

void print_notice(const std::string& message_file_path, const std::string& reason)
{
    flush_progress_before_line();
    // The result is not used: no write to the message depends on a notice, unlike print_report(),
    // whose false stops the write.
    write_output_at_once("\n" + visible_text(message_file_path) + ": " + reason + "\n");
    if (system_log_open())
        log_line(LogPriority::warning, visible_text(message_file_path + ": " + reason));
}

void log_reattached(const std::string& message_file_path, const std::uint8_t* header)
{
    // Testing first also spares building the text when no log is open.
    if (system_log_open())
        log_line(LogPriority::info, reattached_log_text(message_file_path, header));
}

// The list must not be empty: nothing here tests for it, and the line would end at its colon. The
// scan calls this only when names are missing.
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
    // An unknown origin is the reason given whenever the flag is set; the destination is blamed
    // only when the origin was found.
    text += origin_unknown ? "the origin is not in the rules"
                           : "the destination is not allowed for that origin";
    log_line(LogPriority::info, visible_text(text));
}

void log_scan_summary(const ScanTally& tally)
{
    if (!system_log_open())
        return;
    // The last three counts need not add up to the first: a message that is passed over silently,
    // such as a read-only one, is only scanned. With 10 scanned, 2 re-attached, 1 refused and 1
    // noticed, 6 were passed over.
    log_line(LogPriority::info, "scanned " + std::to_string(tally.scanned) +
                                    " messages: " + std::to_string(tally.reattached) +
                                    " re-attached, " + std::to_string(tally.refused) +
                                    " refused by the routing rules, " +
                                    std::to_string(tally.noticed) + " left with a notice");
}
