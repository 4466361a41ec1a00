// The system log through syslog(3).
#include "platform/system_log.h"

#include <sys/stat.h>
#include <syslog.h>

namespace
{

bool log_is_open = false;

int syslog_priority(LogPriority priority)
{
    switch (priority) {
    case LogPriority::error:
        return LOG_ERR;
    case LogPriority::warning:
        return LOG_WARNING;
    case LogPriority::info:
        break;
    }
    return LOG_INFO;
}

// Without a log daemon's socket syslog() would try to reach it again for
// every line, at a cost of three calls each; the run then logs nothing.
bool log_daemon_listens()
{
    struct stat status;
    return stat(_PATH_LOG, &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

void open_system_log()
{
    if (log_is_open || !log_daemon_listens())
        return;
    // No LOG_CONS or LOG_PERROR: the log never adds to the console or the streams.
    openlog("veltmora", LOG_PID | LOG_NDELAY, LOG_MAIL);
    log_is_open = true;
}

bool system_log_open()
{
    return log_is_open;
}

void log_line(LogPriority priority, std::string_view text)
{
    if (!log_is_open)
        return;
    syslog(syslog_priority(priority), "%.*s", int(text.size()), text.data());
}
