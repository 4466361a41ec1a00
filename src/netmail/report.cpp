// The report lines of the message scan, with remote texts shown in a form
// that cannot drive the operator's terminal.
#include "netmail/report.h"

#include <cstdio>

#include "netmail/message.h"
#include "netmail/scan_log.h"
#include "platform/process.h"

namespace
{

// The report shows the address words as signed numbers (65535 is -1).
int signed_word(const std::uint8_t* header, std::size_t offset)
{
    return std::int16_t(header_word(header, offset));
}

std::string shown_field(const std::uint8_t* header, HeaderText field)
{
    return visible_text(header_text(header, field));
}

} // namespace

std::string visible_text(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            shown += '^';
            shown += char(byte ^ 0x40);
        } else {
            shown += c;
        }
    }
    return shown;
}

void print_forwarding_report(const std::string& message_file_path, const std::uint8_t* header)
{
    bool kill = (header_word(header, attribute_offset) & attribute_kill_sent) != 0;
    flush_progress();
    std::printf("\nForwarding %s, from %s (%d/%d)\n", message_file_path.c_str(),
                shown_field(header, from_user_name_field).c_str(),
                signed_word(header, orig_net_offset), signed_word(header, orig_node_offset));
    std::printf("Message entered on %s, will %s after sending\n",
                shown_field(header, date_time_field).c_str(), kill ? "kill" : "keep");
    std::printf("Forwarding files to %s (%d/%d)\n", shown_field(header, to_user_name_field).c_str(),
                signed_word(header, dest_net_offset), signed_word(header, dest_node_offset));
    std::printf("File(s): %s\n", shown_field(header, subject_field).c_str());
    log_reattached(message_file_path, header);
}

void print_notice(const std::string& message_file_path, const std::string& reason)
{
    flush_progress();
    std::printf("\n%s: %s\n", message_file_path.c_str(), reason.c_str());
    log_left_untouched(message_file_path, reason);
}
