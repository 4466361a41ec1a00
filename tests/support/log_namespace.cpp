// The test's own /dev/log in a mount namespace.
#include "support/log_namespace.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

#include "support/program_run.h"

namespace fs = std::filesystem;

// Catches datagrams sent to a socket file and builds the command line that makes this socket
// appear as /dev/log to a program. A LogSocket bound at dev_dir/log collects in its own thread,
// while in_log_namespace() wraps the command so that dev_dir covers /dev. The datagrams vector has
// no lock: call stop(), which joins the thread, before all(). log_namespace_refusal() tries the
// whole arrangement once.
LogSocket::LogSocket(const fs::path& socket_path)
{
    fs::remove(socket_path);
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket_path.string();
    // The path must leave room for a closing zero: sun_path has 108 bytes on Linux, so 107
    // characters are the most.
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        throw std::runtime_error("no socket for " + path);
    path.copy(address.sun_path, path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind " + path);
    reader = std::thread([this] {
        char buffer[4096];
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            // The flag is read before the poll. Once it is set, the thread returns only when a
            // poll finds nothing queued, so datagrams sent before stop() are still read.
            bool stopping = ended.load();
            if (poll(&ready, 1, stopping ? 0 : 20) <= 0) {
                if (stopping)
                    return;
                continue;
            }
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n >= 0)
                datagrams.emplace_back(buffer, std::size_t(n));
        }
    });
}

LogSocket::~LogSocket()
{
    stop();
    close(fd);
}

void LogSocket::stop()
{
    ended = true;
    // The destructor calls stop() again after a test has done so; by then the thread is no longer
    // joinable.
    if (reader.joinable())
        reader.join();
}

std::string LogSocket::all() const
{
    std::string lines;
    for (const std::string& datagram : datagrams)
        lines += datagram + "\n";
    return lines;
}

std::vector<std::string> in_log_namespace(const fs::path& dev_dir,
                                          const std::vector<std::string>& command)
{
    std::vector<std::string> args = {"--mount", "--propagation", "private"};
    if (geteuid() != 0)
        args.push_back("--map-root-user");
    // sh -c takes dev_dir as $0 and the command as "$@". The empty files are mount points for the
    // devices, and --rbind carries those mounts along to /dev.
    args.insert(args.end(), {"--", "/bin/sh", "-c",
                             "for device in null zero urandom; do : >\"$0/$device\" && "
                             "mount --bind \"/dev/$device\" \"$0/$device\" || exit 125; done; "
                             "mount --rbind \"$0\" /dev && unset VELTMORA_LOG_SOCKET && "
                             "exec \"$@\"",
                             dev_dir.string()});
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

std::string log_namespace_refusal(const fs::path& dev_dir)
{
    fs::create_directories(dev_dir);
    LogSocket probe(dev_dir / "log");
    RunResult r = run_program(
        unshare_program,
        in_log_namespace(dev_dir, {"/bin/sh", "-c", "test -S /dev/log && test -c /dev/null"}), "",
        dev_dir);
    if (r.status == 0)
        return {};
    return "no mount namespace with a socket over /dev/log here (it needs unshare and mount of "
           "util-linux and the right to make mount namespaces; " +
           unshare_program.string() + " ended with " + std::to_string(r.status) + ") " + r.err;
}
