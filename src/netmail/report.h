// What the scan tells: on standard output the four-line report of a
// re-attached message and the one-line notices of messages left alone; in
// the system log one line for each, remote texts made visible as in the report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Text from outside (a header, a found file name) made safe for the
/// operator's terminal: a byte below 32 is shown as "^" and the byte + 64
/// ("^[" for Esc), byte 127 as "^?", and a C1 control in UTF-8 form (C2 80 to
/// C2 9F) as "M-^" and its code - 128 + 64 ("M-^[" for C2 9B). Every other
/// byte stays: above 127 they are letters of the nodes' code pages.
std::string visible_text(std::string_view text);

/// The four report lines of a re-attached message, from its header as it
/// now stands, then a line naming the re-attached names that are not in the
/// file area (none when missing is empty).
std::string forwarding_report(const std::string& message_file_path, const std::uint8_t* header,
                              const std::vector<std::string>& missing);

/// Prints a report made beforehand (after any progress dots still held
/// back), straight to the kernel; it takes no memory, so a report made before
/// its message is written is printed whatever memory is left. False when an
/// ending signal came first: the message must then stay as it is.
bool print_report(const std::string& report);

/// Prints the four report lines of a re-attached message.
void print_forwarding_report(const std::string& message_file_path, const std::uint8_t* header);

/// Prints "\n", the message file path, ": ", the reason and "\n".
void print_notice(const std::string& message_file_path, const std::string& reason);

/// In the system log: "re-attached PATH from NAME (NET/NODE) to NAME
/// (NET/NODE): FILES", from the header as written back.
void log_reattached(const std::string& message_file_path, const std::uint8_t* header);

/// In the system log: "PATH: not in the file area: FILES", after the
/// re-attached line of a message whose names the file area does not hold.
void log_missing_files(const std::string& message_file_path,
                       const std::vector<std::string>& missing);
