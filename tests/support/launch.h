// Starting a copy of the program in the background, in a new session: its
// arguments, environment, standard streams (pipes, or a pseudo-terminal) and
// resource limits; then everything it writes until it ends.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"

struct Limit {
    int resource;
    rlim_t value;
};

struct Launch {
    std::vector<std::string> args;
    std::vector<Limit> limits;
    std::vector<std::string> environment; // NAME=value, in place of ours of the same name
    std::string stdin_bytes;              // written to a file that is its standard input
    int terminal = -1;                    // a pty's slave side: stdin, stdout, stderr and tty
    std::vector<int> closed;              // standard descriptors the program starts without
    int output = -1;                      // its standard output, when not a pipe to the test
    bool streams_shared = false;          // standard error into the same pipe as standard output
};

Launch with_args(std::vector<std::string> args, std::string stdin_bytes = {});
Launch with_limit(int resource, rlim_t value, std::vector<std::string> args = {});
Launch with_environment(std::vector<std::string> environment);
Launch on_terminal(int slave, std::vector<std::string> args);

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1; // pipes from its standard output and error
    std::string err_seen;   // standard error read so far by waiting_says
};

Child launch(const std::filesystem::path& program, const std::filesystem::path& cwd,
             const Launch& how);

/// Reads its standard error until it holds text; false when the program ends
/// first (the bound only keeps a hung program from hanging the test).
bool waiting_says(Child& child, const std::string& text);

/// Waits for it to end; when it has not ended within the bound (which only
/// keeps a hung program from hanging the test), kills it and gives false.
bool ends_by_itself(const Child& child, int bound_seconds = 60);

/// Everything the child writes until it ends, and how it ended: the exit
/// status, or 128 + the signal that ended it.
RunResult finish(const Child& child);

RunResult run_with(const std::filesystem::path& program, const std::filesystem::path& cwd,
                   const Launch& how);
