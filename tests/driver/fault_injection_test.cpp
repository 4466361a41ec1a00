// Every system call of a run made to fail in turn, by strace's fault
// injection: a processing run that compiles the routing file and one that
// loads the parameter file, veltmora-settings set and copy, and the first run
// that appends the record to the program. Each failure must leave the node
// whole (every file as it was or as the run without faults leaves it, none
// that was there missing, nothing new beside them) and be told (the output of
// the run without faults, or a line of its own, or another exit status); a
// normal run afterwards brings the node to the end the run without faults
// reaches.
//
// The calls are those that the run without faults makes (strace records
// them), each occurrence of each in turn; EIO for every call and ENOSPC as
// well for the calls that write. Of the many reads and writes of a copy of
// the program the pass takes a fixed sample; VELTMORA_FAULTS_FULL=1 in the
// environment makes it take every occurrence.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/directory_lock.h"
#include "support/launch.h"
#include "support/message_bytes.h"
#include "support/program_node.h"
#include "support/program_run.h"

namespace fs = std::filesystem;
using std::chrono::hours;

namespace
{

enum class Work { compile, load, set, copy, first_run };

struct Scenario {
    const char* name;
    Work work;
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// --- The node -------------------------------------------------------------------

struct FileState {
    std::string bytes;
    fs::perms mode;
    bool operator==(const FileState&) const = default;
};
using NodeState = std::map<std::string, FileState>; // by path below the node

// The node's lock file holds the process id of its last holder: only that
// it is there, and its mode, count.
NodeState state_of(const fs::path& node)
{
    NodeState state;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(node)) {
        if (entry.is_directory())
            continue;
        bool lock = entry.path().filename() == node_lock_file_name;
        state[fs::relative(entry.path(), node).string()] = {
            lock ? std::string() : read_file_bytes(entry.path()), entry.status().permissions()};
    }
    return state;
}

// Rules of other routes, for a parameter file and a backup older than the
// routing file.
const std::string old_rules = "mynode 1:100/100\nfrom 1:250/8 1:100/1\n";
const std::string older_rules = "mynode 1:100/100\nfrom 1:250/9 1:100/1\n";

struct Command {
    fs::path program;
    std::vector<std::string> args;
};

// What the scenarios lay out, made once: programs with their records and
// parameter files compiled by the program itself.
struct Materials {
    std::string configured; // the program with the node's settings
    std::string other;      // the program with other settings, for copy
    std::string parameters; // compiled from node_routing_rules
    std::string old_parameters, older_parameters;
};

std::string compiled(const fs::path& node, const std::string& rules)
{
    fs::remove(node / "VELTMORA.PRM");
    write_file_bytes(node / "VELTMORA.RTE", rules);
    run_with(node / "veltmora", node, {});
    return read_file_bytes(node / "VELTMORA.PRM");
}

// Made in the node's directory, since the record names the message area by
// its full path; the directory is left empty.
Materials make_materials(const fs::path& node)
{
    Materials made;
    fs::create_directory(node);
    fs::path program = lay_out_node(node);
    made.configured = read_file_bytes(program);
    made.parameters = compiled(node, node_routing_rules);
    made.old_parameters = compiled(node, old_rules);
    made.older_parameters = compiled(node, older_rules);
    write_settings(program, "/srv/fido/netmail/", "/srv/fido/in/", "OTHER", true);
    made.other = read_file_bytes(program);
    fs::remove_all(node);
    return made;
}

void write_program(const fs::path& path, const std::string& bytes)
{
    write_file_bytes(path, bytes);
    fs::permissions(path, fs::perms(0755));
}

// Candidates 1 to 3, then a message not in transit, one of a route the rules
// do not allow and one re-attached already; beside the area, the file area.
void put_messages(const fs::path& area)
{
    fs::create_directory(area);
    fs::create_directory(area.parent_path() / "IN"); // the file area, empty
    for (int number = 1; number <= 3; ++number)
        write_file_bytes(area / (std::to_string(number) + ".MSG"), sample_message());
    write_file_bytes(area / "4.MSG", with_attribute(sample_message(), "\x10\x00"));
    write_file_bytes(area / "5.MSG", with_bytes(sample_message(), 172, "\xFB"));
    write_file_bytes(area / "6.MSG", reattached_message());
}

// The node afresh in an empty directory, and the command to run in it.
Command lay_out(Work work, const fs::path& node, const Materials& made)
{
    fs::path program = node / "veltmora";
    switch (work) {
    case Work::compile:
        write_program(program, made.configured);
        put_messages(node / "msg");
        write_file_aged(node / "VELTMORA.BAK", made.older_parameters, hours(3));
        write_file_aged(node / "VELTMORA.PRM", made.old_parameters, hours(2));
        write_file_aged(node / "VELTMORA.RTE", node_routing_rules, hours(1));
        return {program, {}};
    case Work::load:
        write_program(program, made.configured);
        put_messages(node / "msg");
        write_file_aged(node / "VELTMORA.RTE", node_routing_rules, hours(2));
        write_file_aged(node / "VELTMORA.PRM", made.parameters, hours(1));
        return {program, {}};
    case Work::set:
        write_program(program, made.configured);
        // A message area that is there: set warns of one that is not.
        return {VELTMORA_SETTINGS_EXE,
                {"set", program.string(), "--netmail", node.string() + "/", "--kill", "yes"}};
    case Work::copy:
        write_program(program, made.configured);
        write_program(node / "from", made.other);
        return {VELTMORA_SETTINGS_EXE, {"copy", (node / "from").string(), program.string()}};
    case Work::first_run:
        fs::copy_file(VELTMORA_EXE, program);
        fs::permissions(program, fs::perms(0755));
        return {program, {"?"}};
    }
    return {};
}

// --- Running under strace ---------------------------------------------------------

fs::path strace_path()
{
    const char* path = std::getenv("PATH");
    std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        fs::path candidate = fs::path(directory) / "strace";
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

RunResult run_traced(const fs::path& strace, const fs::path& node, const Command& command,
                     std::vector<std::string> options)
{
    Launch how;
    // LeakSanitizer cannot run under a tracer; the untraced runs still check.
    std::string asan = "ASAN_OPTIONS=";
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        asan += std::string(options) + ":";
    how.environment = {asan + "detect_leaks=0"};
    how.args = {"-f"};
    how.args.insert(how.args.end(), options.begin(), options.end());
    how.args.push_back("--");
    how.args.push_back(command.program.string());
    how.args.insert(how.args.end(), command.args.begin(), command.args.end());
    return run_with(strace, node, how);
}

// Calls that touch no file and whose failure the C library or the kernel's
// process set-up does not pass on as a fault of the node: memory, signals,
// the thread's own set-up, the end.
const std::set<std::string> calls_left_out = {"execve",
                                              "exit_group",
                                              "brk",
                                              "mmap",
                                              "munmap",
                                              "mprotect",
                                              "mremap",
                                              "madvise",
                                              "arch_prctl",
                                              "set_tid_address",
                                              "set_robust_list",
                                              "rseq",
                                              "prlimit64",
                                              "rt_sigaction",
                                              "rt_sigprocmask",
                                              "rt_sigpending",
                                              "rt_sigreturn",
                                              "sigaltstack",
                                              "getpid",
                                              "gettid",
                                              "futex",
                                              "clock_gettime",
                                              "gettimeofday",
                                              "getuid",
                                              "geteuid",
                                              "getgid",
                                              "getegid",
                                              "sched_yield",
                                              "uname",
                                              "personality",
                                              "restart_syscall",
                                              "clock_nanosleep",
                                              "nanosleep"};

const std::set<std::string> calls_that_write = {
    "write",     "pwrite64",  "writev",    "pwritev",         "pwritev2", "fsync",
    "fdatasync", "fallocate", "ftruncate", "copy_file_range", "sendfile", "splice"};

// How many times the run made each call, from strace's record of it: lines
// "PID name(arguments) = result".
std::map<std::string, int> calls_in(const std::string& record)
{
    std::map<std::string, int> counts;
    std::istringstream lines(record);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t name = line.find_first_not_of(' ', line.find(' '));
        std::size_t open = line.find('(');
        if (name == std::string::npos || open == std::string::npos || open < name)
            continue;
        std::string call = line.substr(name, open - name);
        bool plain = !call.empty() && std::all_of(call.begin(), call.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (plain && calls_left_out.count(call) == 0)
            ++counts[call];
    }
    return counts;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer);
#else
constexpr bool sanitized = false;
#endif

// The occurrences to fail: every one of a call made up to 40 times (every
// call of the processing runs); of a more frequent one (the reads and writes
// of a copy of the program) the first and last eight and a stride between.
// A sanitized program under a tracer is slow to start: there, the first,
// the last and the middle one of each call.
std::vector<int> occurrences(int count, bool full)
{
    std::vector<int> chosen;
    if (sanitized && !full) {
        for (int n : {1, (count + 1) / 2, count})
            if (chosen.empty() || chosen.back() != n)
                chosen.push_back(n);
        return chosen;
    }
    const int few = 8;
    int stride = full || count <= 40 ? 1 : count / few;
    for (int n = 1; n <= count; ++n) {
        if (n <= few || n > count - few || (n - few) % stride == 0)
            chosen.push_back(n);
    }
    return chosen;
}

// --- Whole and told -------------------------------------------------------------------

// Lines worth comparing: no empty ones and no lines of progress dots.
std::set<std::string> lines_of(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (line.find_first_not_of(". \t") != std::string::npos)
            lines.insert(line);
    }
    return lines;
}

// Something said that the run without faults does not say, or another status.
bool told(const RunResult& run, const RunResult& reference)
{
    if (run.status != reference.status)
        return true;
    std::set<std::string> known = lines_of(reference.out + "\n" + reference.err);
    for (const std::string& line : lines_of(run.out + "\n" + run.err)) {
        if (known.count(line) == 0)
            return true;
    }
    return false;
}

// A run that cannot open the parameter file compiles the routing file again
// and so keeps the parameter file it found as the backup: whole, and told.
bool old_rules_kept_as_backup(const std::string& name, const FileState& file,
                              const NodeState& before)
{
    auto parameters = before.find("VELTMORA.PRM");
    return name == "VELTMORA.BAK" && parameters != before.end() &&
           parameters->second.bytes == file.bytes;
}

// Each file as before or as the run without faults leaves it; none of those
// there before gone; no other file.
std::vector<std::string> damage(const NodeState& before, const NodeState& after,
                                const NodeState& reference)
{
    std::vector<std::string> found;
    for (const auto& [name, file] : before) {
        if (after.count(name) == 0)
            found.push_back(name + " is gone");
    }
    for (const auto& [name, file] : after) {
        auto was = before.find(name);
        auto should = reference.find(name);
        bool as_before = was != before.end() && was->second == file;
        bool as_reference = should != reference.end() && should->second == file;
        if (as_before || as_reference || old_rules_kept_as_backup(name, file, before))
            continue;
        if (was == before.end() && should == reference.end())
            found.push_back(name + " is left beside the node's files");
        else
            found.push_back(name + " is neither as it was nor as a run without faults leaves it");
    }
    return found;
}

// The node as a run without faults leaves it, but for a backup of the old
// rules that it may have kept on the way.
bool reaches(const NodeState& before, NodeState state, const NodeState& reference)
{
    auto backup = state.find("VELTMORA.BAK");
    if (backup != state.end() && reference.count(backup->first) == 0 &&
        old_rules_kept_as_backup(backup->first, backup->second, before))
        state.erase(backup);
    return state == reference;
}

// Lines of standard output, where the reports and the routing step's lines
// go, that the run without faults writes and this one does not.
bool output_lost(const RunResult& run, const RunResult& reference)
{
    std::set<std::string> written = lines_of(run.out);
    for (const std::string& line : lines_of(reference.out)) {
        if (written.count(line) == 0)
            return true;
    }
    return false;
}

std::string excerpt(const RunResult& run)
{
    std::string text =
        "status " + std::to_string(run.status) + "; out: " + run.out + "; err: " + run.err;
    return text.size() > 2000 ? text.substr(0, 2000) + "..." : text;
}

// The fault as strace's record of the run shows the call that failed.
std::string injected_call(const std::string& record, const std::string& fault)
{
    std::size_t mark = record.find("(INJECTED)");
    if (mark == std::string::npos)
        return fault + " (not reached)";
    std::size_t start = record.rfind('\n', mark);
    start = start == std::string::npos ? 0 : start + 1;
    return fault + " [" + record.substr(start, mark - start) + "]";
}

// --- The pass -----------------------------------------------------------------------------

class FaultInjection : public ::testing::TestWithParam<Scenario>
{
  protected:
    void SetUp() override
    {
        strace = strace_path();
        if (strace.empty())
            GTEST_SKIP() << "strace is not installed";
        RunResult probe = run_with(strace, scratch.path, with_args({"-o", "/dev/null", "true"}));
        if (probe.status != 0)
            GTEST_SKIP() << "strace cannot trace here (ptrace not permitted?): " << probe.err;
        made = make_materials(node);
    }

    void lay_out_afresh()
    {
        fs::remove_all(node);
        fs::create_directory(node);
        command = lay_out(GetParam().work, node, made);
    }

    ScratchDir scratch;
    fs::path strace;
    fs::path node = scratch.path / "node";
    Materials made;
    Command command;
};

TEST_P(FaultInjection, EveryFailedCallLeavesTheNodeWholeAndIsTold)
{
    bool full = std::getenv("VELTMORA_FAULTS_FULL") != nullptr;
    Work work = GetParam().work;

    lay_out_afresh();
    fs::path record_path = scratch.path / "calls";
    RunResult reference = run_traced(strace, node, command, {"-o", record_path.string()});
    NodeState reached = state_of(node);
    bool processing = work == Work::compile || work == Work::load;
    ASSERT_EQ(processing ? 255 : 0, reference.status) << excerpt(reference);
    if (processing) {
        ASSERT_EQ(3u, count_of(reference.out, "Forwarding files")) << excerpt(reference);
    }
    // A save's checksum takes two values by turns: a second set is the other.
    run_with(command.program, node, with_args(command.args));
    NodeState reached_again = state_of(node);
    std::map<std::string, int> counts = calls_in(read_file_bytes(record_path));
    ASSERT_FALSE(counts.empty()) << read_file_bytes(record_path);

    std::vector<std::string> findings;
    int runs = 0, runs_told = 0;
    std::string fault_path = (scratch.path / "fault").string();
    for (const auto& [call, count] : counts) {
        std::vector<std::string> errors{"EIO"};
        if (calls_that_write.count(call) != 0)
            errors.push_back("ENOSPC");
        for (const std::string& error : errors) {
            for (int n : occurrences(count, full)) {
                std::string fault = call + ":error=" + error + ":when=" + std::to_string(n);
                lay_out_afresh();
                NodeState before = state_of(node);
                // Only the call made to fail stops the program (seccomp-bpf).
                RunResult faulted = run_traced(strace, node, command,
                                               {"--seccomp-bpf", "-e", "trace=" + call, "-o",
                                                fault_path, "-e", "inject=" + fault});
                ++runs;
                runs_told += told(faulted, reference) ? 1 : 0;
                fault = injected_call(read_file_bytes(fault_path), fault);
                NodeState after = state_of(node);
                // (LeakSanitizer's own refusal to run under a tracer is no finding.)
                if (faulted.err.find("ERROR: AddressSanitizer") != std::string::npos ||
                    faulted.err.find("runtime error:") != std::string::npos)
                    findings.push_back(fault + ": a sanitizer's report (" + excerpt(faulted) + ")");
                for (const std::string& d : damage(before, after, reached))
                    findings.push_back(fault + ": " + d + " (" + excerpt(faulted) + ")");
                // The first run's copy reports nothing, as the record's file
                // operations never do: the program stays as it was, and the
                // next run is a first run again.
                bool may_be_silent = work == Work::first_run && after == before;
                if (!told(faulted, reference)) {
                    if (!reaches(before, after, reached) && !may_be_silent)
                        findings.push_back(fault + ": the node differs, nothing said (" +
                                           excerpt(faulted) + ")");
                    else if (output_lost(faulted, reference))
                        findings.push_back(fault + ": output lost, nothing said (" +
                                           excerpt(faulted) + ")");
                }

                run_with(command.program, node, with_args(command.args));
                NodeState recovered = state_of(node);
                if (!reaches(before, recovered, reached) &&
                    !reaches(before, recovered, reached_again)) {
                    std::string what;
                    for (const std::string& d : damage(before, recovered, reached))
                        what += "; " + d;
                    findings.push_back(fault + ": a run afterwards does not reach the end" + what);
                }
            }
        }
    }
    std::string all;
    for (const std::string& finding : findings)
        all += finding + "\n";
    EXPECT_EQ("", all) << findings.size() << " findings in " << runs << " runs";
    EXPECT_GT(runs_told, 0) << "no failure made a difference: are the faults injected?";
    std::cout << GetParam().name << ": " << runs << " runs, " << runs_told << " told, over";
    for (const auto& [call, count] : counts)
        std::cout << " " << call << " x" << count;
    std::cout << "\n";
}

const Scenario scenarios[] = {
    {"CompileTheRoutingFile", Work::compile},
    {"LoadTheParameterFile", Work::load},
    {"SettingsSet", Work::set},
    {"SettingsCopy", Work::copy},
    {"FirstRunAppendsTheRecord", Work::first_run},
};

INSTANTIATE_TEST_SUITE_P(Runs, FaultInjection, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
