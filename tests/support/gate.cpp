// Holding a copy of the program at a chosen point.
#include "support/gate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;

// Makes two FIFOs in a directory and hands their paths to a launched program through its
// environment, so that a test can wait until the program arrives at a point and then let it go on.
// The Gate has to exist before the launch and outlive it, since environment() only names the
// paths. After that the order is reached(), which takes one byte from arrive, then release(),
// which puts one byte into go.
Gate::Gate(const fs::path& directory)
    : arrive_path(directory / ".gate-arrive"), go_path(directory / ".gate-go")
{
    mkfifo(arrive_path.c_str(), 0600);
    mkfifo(go_path.c_str(), 0600);
    // Both ends open here, so that neither side ever blocks in open().
    arrive = open(arrive_path.c_str(), O_RDWR | O_CLOEXEC);
    go = open(go_path.c_str(), O_RDWR | O_CLOEXEC);
}

Gate::~Gate()
{
    close(arrive);
    close(go);
    fs::remove(arrive_path);
    fs::remove(go_path);
}

std::vector<std::string> Gate::environment(const std::string& when) const
{
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        asan += std::string(":") + options;
    return {"LD_PRELOAD=" FAULT_GATE_LIBRARY, "VELTMORA_GATE_WHEN=" + when,
            "VELTMORA_GATE_ARRIVE=" + arrive_path.string(), "VELTMORA_GATE_GO=" + go_path.string(),
            asan};
}

bool Gate::reached(const Child& child) const
{
    // This process holds arrive open for writing too, so the FIFO gives no hang-up when the
    // program ends; the pidfd, readable at that moment, reports it instead.
    int process = int(syscall(SYS_pidfd_open, child.pid, 0));
    pollfd wait[2] = {{arrive, POLLIN, 0}, {process, POLLIN, 0}};
    int ready = poll(wait, process >= 0 ? 2 : 1, 60000);
    if (process >= 0)
        close(process);
    char byte;
    return ready > 0 && (wait[0].revents & POLLIN) != 0 && read(arrive, &byte, 1) == 1;
}

void Gate::release() const
{
    char byte = 'g';
    EXPECT_EQ(1, write(go, &byte, 1));
}
