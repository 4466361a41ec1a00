// The system log: lines for the node's log daemon (ident veltmora, facility
// mail, with the process id), sent on a datagram socket of the program's own
// that never waits for the daemon.
#pragma once

#include <string_view>

enum class LogPriority { error, warning, info };

/// The environment variable that names another socket for the log in place
/// of /dev/log. The tests set it, so that no test reaches the host's log. It
/// gives nothing that the account does not have (lines it could send there
/// itself), and a privileged start (set-user-ID, capabilities) ignores it.
inline constexpr const char* log_socket_variable = "VELTMORA_LOG_SOCKET";

/// Opens the system log for this process under ident: connects to the log
/// daemon's socket, if one listens. Until then log_line writes nothing, so
/// only the runs that open it are logged.
void open_system_log(std::string_view ident = "veltmora");

/// True when lines are logged: the log is open and a log daemon listens.
/// A caller may leave a line unmade otherwise.
bool system_log_open();

/// One line in the system log, one send; the text is written as it stands,
/// never read as a format. Without a log daemon the line is lost and nothing
/// is printed; a daemon that does not take it at once costs the line, and the
/// first line lost so is told once on standard error.
void log_line(LogPriority priority, std::string_view text);
