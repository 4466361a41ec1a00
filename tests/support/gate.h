// Holding a copy of the program at a chosen point: the fault gate library
// (tests/driver/fault_gate.cpp), preloaded, stops it before a given open or
// write until the test lets it on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/launch.h"

struct Gate {
    std::filesystem::path arrive_path, go_path;
    int arrive = -1, go = -1;

    explicit Gate(const std::filesystem::path& directory);
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    /// The variables that preload the gate and name the point to stop at,
    /// such as "open:3.MSG" or "pwrite:186:3.MSG".
    std::vector<std::string> environment(const std::string& when) const;

    /// True once the program stands at the gate; false when it ends without
    /// getting there (the bound only keeps a hung program from hanging the test).
    bool reached(const Child& child) const;

    void release() const;
};
