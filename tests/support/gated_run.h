// Copies of the program started in the background: in a new session, with
// resource limits and extra environment, and held at a chosen point of their
// work by the fault gate (tests/driver/fault_gate.cpp) until the test lets
// them go on.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"

struct Background {
    std::vector<std::string> args;
    std::vector<std::string> environment; // NAME=value, in place of ours of that name
    std::vector<std::pair<int, rlim_t>> limits;
    int stdout_fd = -1;          // its standard output, when not a pipe to the test
    bool streams_shared = false; // standard error into the same pipe as standard output
};

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1; // pipes from its standard output and error (-1: none)
};

/// Starts program in cwd with an empty standard input.
Child launch_program(const std::filesystem::path& program, const std::filesystem::path& cwd,
                     const Background& how);

/// Everything it writes until it ends, and how it ended (exit status, or
/// 128 + the signal that ended it).
RunResult finish_program(const Child& child);

/// The two FIFOs of the fault gate, in directory; removed when it goes.
struct Gate {
    std::filesystem::path arrive_path, go_path;
    int arrive = -1, go = -1;

    explicit Gate(const std::filesystem::path& directory);
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    /// The environment that preloads the gate and chooses its point
    /// ("open:NAME", "opened:NAME", "pwrite:OFFSET:NAME").
    std::vector<std::string> environment(const std::string& when) const;

    /// True once the program stands at the gate; false when it ends first.
    bool reached(const Child& child) const;

    void release() const;
};
