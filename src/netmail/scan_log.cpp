// The scan's lines in the system log.
#include "netmail/scan_log.h"

#include "netmail/message.h"
#include "netmail/report.h"
#include "platform/system_log.h"

namespace
{

// "NAME (NET/NODE)", the numbers unsigned as the routing rules read them.
std::string party(const std::uint8_t* header, HeaderText name, std::size_t net_offset,
                  std::size_t node_offset)
{
    return std::string(header_text(header, name)) + " (" +
           std::to_string(header_word(header, net_offset)) + "/" +
           std::to_string(header_word(header, node_offset)) + ")";
}

// Both parties and the subject come from the header passed in, so the line shows what that header
// holds at the moment of the call. visible_text() covers the finished line, so no remote name or
// subject goes around it.
std::string reattached_log_text(const std::string& message_file_path, const std::uint8_t* header)
{
    return visible_text("re-attached " + message_file_path + " from " +
                        party(header, from_user_name_field, orig_net_offset, orig_node_offset) +
                        " to " +
                        party(header, to_user_name_field, dest_net_offset, dest_node_offset) +
                        ": " + std::string(header_text(header, subject_field)));
}

} // namespace

void log_reattached(const std::string& message_file_path, const std::uint8_t* header)
{
    // Logged as info, since the message went through; the other two log functions use warning for
    // what may need a look.
    log_line(LogPriority::info, reattached_log_text(message_file_path, header));
}

void log_left_untouched(const std::string& message_file_path, const std::string& reason)
{
    log_line(LogPriority::warning, visible_text(message_file_path + ": " + reason));
}

void log_missing_files(const std::string& message_file_path,
                       const std::vector<std::string>& missing)
{
    // The text ends in its colon without a blank because the loop puts one before each name:
    // "2.msg: not in the file area: A.ZIP B.ZIP".
    std::string text = message_file_path + ": not in the file area:";
    for (const std::string& name : missing)
        text += " " + name;
    log_line(LogPriority::warning, visible_text(text));
}
