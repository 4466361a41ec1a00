// The system log lines of the message scan: one per re-attached message (and
// one for its names missing from the file area) and one per message left
// alone with a notice. Remote texts are made visible as in the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// "re-attached PATH from NAME (NET/NODE) to NAME (NET/NODE): FILES", from the
/// header as written back.
void log_reattached(const std::string& message_file_path, const std::uint8_t* header);

/// The notice's own words: "PATH: REASON".
void log_left_untouched(const std::string& message_file_path, const std::string& reason);

/// "PATH: not in the file area: FILES", after the re-attached line of a
/// message whose names the file area does not hold.
void log_missing_files(const std::string& message_file_path,
                       const std::vector<std::string>& missing);
