// A copy of the program started in the background (a new session, its
// standard output and error into pipes), and the fault gate that holds it at
// a chosen point (tests/driver/fault_gate.cpp).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"

struct BackgroundLaunch {
    std::vector<std::string> args;
    std::vector<std::string> environment; // NAME=value, in place of ours of that name
    std::vector<int> closed;              // standard descriptors the program starts without
};

struct BackgroundRun {
    pid_t pid = -1;
    int out = -1, err = -1; // pipes from its standard output and error
    std::string err_seen;   // standard error read so far by waiting_says
};

/// Starts program in cwd, standard input from /dev/null.
BackgroundRun start_in_background(const std::filesystem::path& program,
                                  const std::filesystem::path& cwd, const BackgroundLaunch& how);

/// Reads its standard error until it holds text; false when the program ends
/// first (the bound only keeps a hung program from hanging the test).
bool waiting_says(BackgroundRun& run, const std::string& text);

/// Waits for it to end; when it has not ended within the bound (which only
/// keeps a hung program from hanging the test), kills it and gives false.
bool ends_by_itself(const BackgroundRun& run, int bound_seconds = 60);

/// Everything it writes until it ends, and how it ended.
RunResult finish_background(BackgroundRun& run);

/// Holds a copy of the program at one point: the two FIFOs of the gate.
struct FaultGate {
    std::filesystem::path arrive_path, go_path;
    int arrive = -1, go = -1;

    explicit FaultGate(const std::filesystem::path& directory);
    ~FaultGate();
    FaultGate(const FaultGate&) = delete;
    FaultGate& operator=(const FaultGate&) = delete;

    /// The variables that preload the gate library with VELTMORA_GATE_WHEN.
    std::vector<std::string> environment(const std::string& library, const std::string& when) const;

    /// True once the program stands at the gate; false when it ends first.
    bool reached(const BackgroundRun& run) const;

    void release() const;
};
