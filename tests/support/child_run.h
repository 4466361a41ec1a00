// Running a piece of the program in a forked child of the test, for what
// only a whole process shows: its end, its streams, a resource limit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/launch.h"

struct InChild {
    std::vector<Limit> limits;
    bool error_joins_output = true; // standard error into the same pipe, else into /dev/null
    std::string output_path;        // standard output into this file instead of the pipe
};

struct ChildRun {
    int status = -1;    // the exit status (body's result), or 128 + the signal
    std::string output; // what reached the pipe, in the order written
};

ChildRun run_in_child(const std::function<int()>& body, const InChild& how = {});

/// A file-size limit on the test process itself and the action for SIGXFSZ,
/// both put back as they were when it goes.
struct FileSizeLimit {
    FileSizeLimit(rlim_t bytes, void (*action)(int));
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    rlimit saved{};
    void (*saved_action)(int) = nullptr;
};
