// Running programs whose system log lines the test catches, without a log
// daemon and never reaching the host's own: the programs run in a mount
// namespace of their own in which /dev is a directory of the test's that
// holds a datagram socket named log (and the host's null, zero and urandom).
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

inline const std::filesystem::path unshare_program = "/usr/bin/unshare";

/// The socket of the test's /dev/log and the datagrams that reach it, read
/// until stop() (a datagram socket queues only a few).
struct LogSocket {
    int fd = -1;
    std::vector<std::string> datagrams;
    std::atomic<bool> ended{false};
    std::thread reader;

    explicit LogSocket(const std::filesystem::path& socket_path);
    ~LogSocket();
    LogSocket(const LogSocket&) = delete;
    LogSocket& operator=(const LogSocket&) = delete;

    /// Once the programs have ended, what they sent is all read.
    void stop();
    /// Every datagram read so far, one after another, each on a line.
    std::string all() const;
};

/// The arguments of unshare that run command with dev_dir over /dev in a
/// new mount namespace (and a user namespace when the test is not root).
std::vector<std::string> in_log_namespace(const std::filesystem::path& dev_dir,
                                          const std::vector<std::string>& command);

/// Empty when such a namespace can be made here, else why not (for a skip).
std::string log_namespace_refusal(const std::filesystem::path& dev_dir);
