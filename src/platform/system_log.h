// The system log: lines for the node's log daemon (syslog, ident veltmora,
// facility mail, with the process id).
#pragma once

#include <string_view>

enum class LogPriority { error, warning, info };

/// Opens the system log for this process. Until then log_line writes
/// nothing, so only the runs that open it are logged.
void open_system_log();

/// True when lines are logged: the log is open and a log daemon listens.
/// A caller may leave a line unmade otherwise.
bool system_log_open();

/// One line in the system log; the text is written as it stands, never read
/// as a format. Without a log daemon the line is lost and nothing is printed.
void log_line(LogPriority priority, std::string_view text);
