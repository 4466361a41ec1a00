// What the scan prints on standard output: the four-line report of a
// re-attached message and the one-line notices of messages left alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Remote text made safe for the operator's terminal: a byte below 32 is
/// shown as "^" and the byte + 64 ("^[" for Esc), byte 127 as "^?".
std::string visible_text(std::string_view text);

/// Prints the four report lines of a re-attached message, from its header as
/// it now stands (after any progress dots still held back).
void print_forwarding_report(const std::string& message_file_path, const std::uint8_t* header);

/// Prints "\n", the message file path, ": ", the reason and "\n".
void print_notice(const std::string& message_file_path, const std::string& reason);
