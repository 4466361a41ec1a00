// The system log lines of the message scan: one per re-attached message and
// one per message left alone with a notice. Remote texts are made visible as
// in the report.
#pragma once

#include <cstdint>
#include <string>

/// "re-attached PATH from NAME (NET/NODE) to NAME (NET/NODE): FILES", from the
/// header as written back.
void log_reattached(const std::string& message_file_path, const std::uint8_t* header);

/// The notice's own words: "PATH: REASON".
void log_left_untouched(const std::string& message_file_path, const std::string& reason);
