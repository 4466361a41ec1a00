// What the scan tells: on standard output the four-line report of a
// re-attached message and the one-line notices of messages left alone; in
// the system log one line for each, remote texts made visible as in the report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

/// Prints "\n", the message file path, ": ", the reason and "\n" (after any
/// progress dots still held back), and logs "PATH: REASON" as a warning; the
/// path and, in the log, the reason are made visible first.
void print_notice(const std::string& message_file_path, const std::string& reason);

/// In the system log: "re-attached PATH from NAME (NET/NODE) to NAME
/// (NET/NODE): FILES", from the header as written back.
void log_reattached(const std::string& message_file_path, const std::uint8_t* header);

/// In the system log: "PATH: not in the file area: FILES", after the
/// re-attached line of a message whose names the file area does not hold.
void log_missing_files(const std::string& message_file_path,
                       const std::vector<std::string>& missing);

/// In the system log: "refused by the routing rules: PATH from ORIGIN to
/// DESTINATION: " and which side refused ("the origin is not in the rules",
/// or "the destination is not allowed for that origin"), the two addresses
/// normalized.
void log_refused(const std::string& message_file_path, std::string_view origin,
                 std::string_view destination, bool origin_unknown);

/// The counts of one scan, for its summary line.
struct ScanTally {
    long scanned = 0;    // message files looked at (names that begin with a digit)
    long reattached = 0; // written back and reported
    long refused = 0;    // candidates the routing rules do not allow
    long noticed = 0;    // left as they are with a notice
};

/// In the system log: "scanned N messages: R re-attached, F refused by the
/// routing rules, L left with a notice".
void log_scan_summary(const ScanTally& tally);
