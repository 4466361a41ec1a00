// The system log: each line one datagram in the syslog format, made here and
// sent without waiting on a socket connected once, the process id taken once.
#include "platform/system_log.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/write_all.h"

namespace
{

int log_socket = -1;
sockaddr_un log_address{};
std::string log_tag; // "IDENT[PID]: "
bool lost_lines_told = false;

int syslog_priority(LogPriority priority)
{
    switch (priority) {
    case LogPriority::error:
        return LOG_MAIL | LOG_ERR;
    case LogPriority::warning:
        return LOG_MAIL | LOG_WARNING;
    case LogPriority::info:
        break;
    }
    return LOG_MAIL | LOG_INFO;
}

const char* log_socket_path()
{
    const char* chosen = secure_getenv(log_socket_variable);
    return chosen != nullptr && chosen[0] != '\0' ? chosen : _PATH_LOG;
}

// "<PRI>Mmm dd hh:mm:ss ", the header a log daemon expects from a local
// program, in local time.
void append_header(std::string& datagram, LogPriority priority)
{
    datagram += '<';
    datagram += std::to_string(syslog_priority(priority));
    datagram += '>';
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    char stamp[32];
    std::size_t length = 0;
    if (localtime_r(&now.tv_sec, &local) != nullptr)
        length = strftime(stamp, sizeof stamp, "%b %e %H:%M:%S ", &local);
    datagram.append(stamp, length);
}

void tell_lines_lost()
{
    if (lost_lines_told)
        return;
    lost_lines_told = true;
    static const char text[] =
        "veltmora: the system log takes no lines now; lines of this run are lost\n";
    write_all(STDERR_FILENO, text, sizeof text - 1);
}

// Without a daemon's socket the connect fails, and the run logs nothing.
int connected_socket()
{
    int handle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (handle < 0)
        return -1;
    if (connect(handle, reinterpret_cast<const sockaddr*>(&log_address), sizeof log_address) != 0) {
        close(handle);
        return -1;
    }
    return handle;
}

ssize_t send_datagram(const std::string& datagram)
{
    ssize_t sent;
    do
        sent = send(log_socket, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

} // namespace

void open_system_log(std::string_view ident)
{
    if (log_socket >= 0)
        return;
    log_address.sun_family = AF_UNIX;
    std::string path = log_socket_path();
    if (path.size() >= sizeof log_address.sun_path)
        return;
    path.copy(log_address.sun_path, path.size());
    log_socket = connected_socket();
    if (log_socket < 0)
        return;
    log_tag.assign(ident).append("[").append(std::to_string(getpid())).append("]: ");
}

bool system_log_open()
{
    return log_socket >= 0;
}

void log_line(LogPriority priority, std::string_view text)
{
    if (log_socket < 0)
        return;
    std::string datagram;
    datagram.reserve(40 + log_tag.size() + text.size());
    append_header(datagram, priority);
    datagram += log_tag;
    datagram += text;
    int saved_errno = errno;
    ssize_t sent = send_datagram(datagram);
    if (sent < 0 && (errno == ECONNREFUSED || errno == ENOTCONN)) {
        // The daemon was started again on a new socket.
        int handle = connected_socket();
        if (handle >= 0) {
            close(log_socket);
            log_socket = handle;
            sent = send_datagram(datagram);
        }
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS))
        tell_lines_lost();
    errno = saved_errno;
}
