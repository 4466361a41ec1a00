// Whole-process benchmark of processing runs over a generated NetMail area,
// side by side with the floor program that does only the work no scan can
// avoid: in each round the floor and every kind of run take their turn over
// the same area, and the medians of the rounds are compared. The area holds,
// beside each message, a name the scan never opens. The runs differ in
// their routing rules: a parameter file of 10 origins, one of 10,000
// origins in ascending order (one chain), and the same with one wildcard
// origin at its end. Last, the compile and the load of 100,000 origins with
// two destinations each, with their peak memory. Between them (or alone,
// with --reattach-path) an area where every message is re-attached and an
// empty one, each in interleaved pairs with the floor; another build of the
// program given (an earlier one, to compare with), it takes its turn there too.
// Usage: scan_bench [--messages=100000] [--rounds=5] [--reattach-path]
//                   [--other-build=VELTMORA]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/config_record.h"

namespace fs = std::filesystem;

namespace
{

fs::path bench_root;

struct Measure {
    std::vector<double> seconds;
    long peak_kib = 0; // the largest of the runs
    double median_ms() const
    {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : 1000 * sorted[sorted.size() / 2];
    }
};

void put_word(std::string& bytes, std::size_t offset, unsigned value)
{
    bytes[offset] = char(value & 0xFF);
    bytes[offset + 1] = char(value >> 8);
}

void put_text(std::string& bytes, std::size_t offset, const std::string& text)
{
    bytes.replace(offset, text.size(), text);
}

struct Message {
    std::string bytes;
    bool reattachable; // a run changes it
};

// One generated message: sizes from a few hundred bytes to beyond 10 KiB, a
// fifth of them in-transit file-attach messages, of which those from net 250
// are allowed (and one in eight of those is already re-attached).
Message generated_message(std::mt19937& random, long number)
{
    static const long sizes[] = {300, 600, 900, 1500, 2500, 4000, 7000, 12000};
    std::size_t size = std::size_t(sizes[random() % 8] + long(random() % 200));
    std::string bytes(size, 'x');
    std::memset(bytes.data(), 0, 190);
    put_text(bytes, 0, "Sender " + std::to_string(number));
    put_text(bytes, 36, "Receiver");
    put_text(bytes, 144, "22 Dec 24  14:20:00");
    bool candidate = random() % 5 == 0;
    bool allowed = random() % 3 != 0;
    put_word(bytes, 172, allowed ? 250 : 251);
    put_word(bytes, 168, unsigned(random() % 100));
    put_word(bytes, 174, 100);
    put_word(bytes, 166, unsigned(random() % 100));
    static const unsigned other_attributes[] = {0x0000, 0x0004, 0x0100, 0x0110, 0x0020, 0x0038};
    put_word(bytes, 186, candidate ? 0x0030 : other_attributes[random() % 6]);
    std::string subject = "PKT" + std::to_string(number) + ".ARC, NODEDIFF.A23";
    bool already = candidate && allowed && random() % 8 == 0;
    if (already)
        subject = "C:File\\Net\\" + subject;
    put_text(bytes, 72, subject);
    return {bytes, candidate && allowed && !already};
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        std::perror(path.c_str());
    close(fd);
}

// A name beside each message that the scan never opens: one without a
// leading digit (found, given its dot, not opened), one of another
// extension, one that is no 8.3 name.
std::string other_name(long number)
{
    char name[32];
    const char* const forms[] = {"X%07ld.MSG", "%ld.TXT", "%ld.MSG.OLD"};
    std::snprintf(name, sizeof name, forms[number % 3], number % 10000000);
    return name;
}

// The area laid anew, everything when all is set, else only the messages
// that a run changes.
void lay_area(const fs::path& area, long count, bool all)
{
    fs::create_directories(area);
    std::mt19937 random(12345);
    for (long number = 1; number <= count; ++number) {
        Message message = generated_message(random, number);
        if (all || message.reattachable)
            write_bytes(area / (std::to_string(number) + ".MSG"), message.bytes);
        if (all)
            write_bytes(area / other_name(number), "");
    }
}

// A copy of the program (this build's, or the executable given) carrying the
// settings for a generated node.
fs::path prepare_program(const fs::path& node, const fs::path& area,
                         const fs::path& executable = VELTMORA_EXE)
{
    fs::create_directories(node);
    fs::path program = node / "veltmora";
    fs::copy_file(executable, program, fs::copy_options::overwrite_existing);
    configuration = {};
    put_default_record(configuration);
    set_field_text(configuration, message_path_field, area.string() + "/");
    // The file area File\Net of the node directory, where the runs start:
    // short, as every subject holds it in front of each name.
    fs::create_directories(node / "File" / "Net");
    set_field_text(configuration, file_path_field, "C:File\\Net\\");
    set_field_text(configuration, base_name_field, (node / "VELTMORA").string());
    std::ofstream out(program, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(configuration.data()), std::streamsize(record_size));
    return program;
}

// Origins of nets 200 to 299 in ascending order, the allowed net 250 to the
// messages' destination net, the others elsewhere.
std::string ascending_rules(int origins, bool wildcard_at_end)
{
    std::string rules = "MyNode 1:100/1\n";
    char line[80];
    for (int i = 0; i < origins; ++i) {
        int net = 200 + i / 100, node = i % 100;
        std::snprintf(line, sizeof line, "From 1:%d/%d  %s\n", net, node,
                      net == 250 ? "1:100/?????" : "1:999/1");
        rules += line;
    }
    if (wildcard_at_end)
        rules += "From 1:3?\?/?????  1:999/2\n"; // "?\?": no trigraph
    return rules;
}

// Ten origins, the allowed ones by a wildcard.
std::string ten_origin_rules()
{
    std::string rules = "MyNode 1:100/1\n";
    for (int node = 1; node <= 9; ++node)
        rules += "From 1:300/" + std::to_string(node) + "  1:999/1\n";
    return rules + "From 1:250/?????  1:100/?????\n";
}

// Runs the program to its end with no terminal and the output thrown away;
// gives the wall time and the child's peak resident memory.
double run_child(const std::vector<std::string>& command, const fs::path& cwd, long& peak_kib)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& part : command)
            argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    peak_kib = usage.ru_maxrss;
    return std::chrono::duration<double>(end - start).count();
}

struct Contender {
    const char* name;
    std::vector<std::string> command;
    fs::path directory;
    Measure measure;
};

void measure_run(Contender& contender)
{
    long peak_kib = 0;
    contender.measure.seconds.push_back(
        run_child(contender.command, contender.directory, peak_kib));
    contender.measure.peak_kib = std::max(contender.measure.peak_kib, peak_kib);
}

// directory: short, as the base name with its path must fit the settings.
Contender program_node(const char* name, const char* directory, const fs::path& area,
                       const std::string& rules, const fs::path& executable = VELTMORA_EXE)
{
    fs::path node = bench_root / directory;
    fs::path program = prepare_program(node, area, executable);
    std::ofstream(node / "VELTMORA.RTE") << rules;
    return {name, {program.string()}, node, {}};
}

// The median over the rounds of a run's time against another's in the same round.
double median_ratio(const Measure& measure, const Measure& against)
{
    std::vector<double> ratios;
    for (std::size_t round = 0; round < measure.seconds.size(); ++round)
        ratios.push_back(measure.seconds[round] / against.seconds[round]);
    std::sort(ratios.begin(), ratios.end());
    return ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

void print_scans(const std::vector<Contender>& contenders, long messages)
{
    std::printf("\nScan of %ld messages (and as many other names), median of %zu rounds:\n",
                messages, contenders[0].measure.seconds.size());
    std::printf("%-34s %10s %10s %12s\n", "run", "ms", "x floor", "peak KiB");
    for (const Contender& c : contenders)
        std::printf("%-34s %10.1f %10.3f %12ld\n", c.name, c.measure.median_ms(),
                    median_ratio(c.measure, contenders[0].measure), c.measure.peak_kib);
    if (contenders.size() > 3) {
        std::printf("10,000-origin chain against 10 origins: %.3f\n",
                    median_ratio(contenders[2].measure, contenders[1].measure));
        std::printf("with a wildcard origin against 10 origins: %.3f\n",
                    median_ratio(contenders[3].measure, contenders[1].measure));
    }
}

// The routing rules alone (an empty area): a compile of 100,000 origins of
// two destinations each, then loads of the parameter file it wrote.
void measure_large_rules(long rounds)
{
    fs::path area = bench_root / "empty-area";
    fs::create_directories(area);
    std::string rules = "MyNode 1:100/1\n";
    for (int i = 0; i < 100000; ++i)
        rules += "From 1:" + std::to_string(1000 + i / 1000) + "/" + std::to_string(i % 1000) +
                 "  1:100/" + std::to_string(i % 50) + " 1:101/" + std::to_string(i % 7) + "\n";
    Contender compile = program_node("compile 100,000 x 2", "rules", area, rules);
    Contender load = compile;
    load.name = "load 100,000 x 2";
    for (long round = 0; round < rounds; ++round) {
        fs::remove(compile.directory / "VELTMORA.PRM");
        measure_run(compile);
        measure_run(load);
    }
    std::printf("\nRouting rules of 100,000 origins x 2 destinations, whole process:\n");
    for (const Contender* c : {&compile, &load})
        std::printf("%-34s %10.1f ms %12ld peak KiB\n", c->name, c->measure.median_ms(),
                    c->measure.peak_kib);
}

// An area where every message is re-attached: each one an allowed
// in-transit file-attach message with two names, of the generated sizes.
void lay_all_reattachable(const fs::path& area, long count)
{
    fs::create_directories(area);
    std::mt19937 random(54321);
    for (long number = 1; number <= count; ++number) {
        Message message = generated_message(random, number);
        put_word(message.bytes, 186, 0x0030);
        put_word(message.bytes, 172, 250);
        put_text(message.bytes, 72, std::string(72, '\0'));
        put_text(message.bytes, 72, "PKT" + std::to_string(number) + ".ARC, NODEDIFF.A23");
        write_bytes(area / (std::to_string(number) + ".MSG"), message.bytes);
    }
}

// The floors and a run over the same area, in interleaved rounds, the area
// laid anew before each run; reattachable is 0 for an area that no run changes.
void measure_pairs(const std::vector<Contender*>& contenders, long rounds, const fs::path& area,
                   long reattachable)
{
    for (long round = -1; round < rounds; ++round) { // round -1 warms the cache
        for (Contender* c : contenders) {
            if (reattachable > 0)
                lay_all_reattachable(area, reattachable);
            if (round < 0) {
                long ignored = 0;
                run_child(c->command, c->directory, ignored);
            } else {
                measure_run(*c);
            }
        }
    }
}

// Every message re-attached, and an empty area: the run against the floor;
// with another build of the program given (an earlier one), that one too.
void measure_reattach_path(long messages, long rounds, const std::string& other_build)
{
    fs::path area = bench_root / "all-area";
    Contender floor{"floor", {SCAN_FLOOR_EXE, area.string()}, bench_root, {}};
    Contender scan =
        program_node("scan, every message re-attached", "all", area, ten_origin_rules());
    // The floor that also makes the calls a scan must make beyond it: a look
    // at each attached name and the report's write; and the same with the
    // re-check right before the write (the covered bytes and the name).
    std::string file_area = (scan.directory / "File" / "Net").string();
    Contender allowed{
        "floor + lookups + report", {SCAN_FLOOR_EXE, area.string(), file_area}, bench_root, {}};
    Contender rechecked{"floor + lookups + report + recheck",
                        {SCAN_FLOOR_EXE, area.string(), file_area, "recheck"},
                        bench_root,
                        {}};
    std::vector<Contender*> contenders = {&floor, &allowed, &rechecked, &scan};
    Contender other;
    if (!other_build.empty()) {
        other =
            program_node("scan of the other build", "other", area, ten_origin_rules(), other_build);
        contenders.push_back(&other);
    }
    measure_pairs(contenders, rounds, area, messages);
    std::printf("\nEvery one of %ld messages re-attached, median of %ld interleaved rounds;\n"
                "ratios to the floor, to the floor + lookups + report, and to that + recheck:\n",
                messages, rounds);
    std::printf("%-34s %10s %10s %12s %12s\n", "run", "ms", "x floor", "x lookups", "x recheck");
    for (const Contender* c : contenders)
        std::printf("%-34s %10.1f %10.3f %12.3f %12.3f\n", c->name, c->measure.median_ms(),
                    median_ratio(c->measure, floor.measure),
                    median_ratio(c->measure, allowed.measure),
                    median_ratio(c->measure, rechecked.measure));
    if (!other_build.empty())
        std::printf("this build against the other: %.3f\n",
                    median_ratio(scan.measure, other.measure));

    fs::path empty = bench_root / "empty-scan-area";
    fs::create_directories(empty);
    Contender empty_floor{"floor", {SCAN_FLOOR_EXE, empty.string()}, bench_root, {}};
    Contender empty_scan = program_node("scan, empty area", "empty", empty, ten_origin_rules());
    measure_pairs({&empty_floor, &empty_scan}, rounds * 10, empty, 0);
    std::vector<double> differences;
    for (std::size_t i = 0; i < empty_scan.measure.seconds.size(); ++i)
        differences.push_back(1000 *
                              (empty_scan.measure.seconds[i] - empty_floor.measure.seconds[i]));
    std::sort(differences.begin(), differences.end());
    std::printf("\nEmpty area, median of %zu interleaved pairs:\n", differences.size());
    std::printf("%-34s %10.3f ms\n", "floor", empty_floor.measure.median_ms());
    std::printf("%-34s %10.3f ms %10.3f ms more than the floor\n", empty_scan.name,
                empty_scan.measure.median_ms(), differences[differences.size() / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    long messages = 100000, rounds = 5;
    bool reattach_only = false;
    std::string other_build;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--messages=", 11) == 0)
            messages = std::atol(argv[i] + 11);
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::atol(argv[i] + 9);
        else if (std::strcmp(argv[i], "--reattach-path") == 0)
            reattach_only = true;
        else if (std::strncmp(argv[i], "--other-build=", 14) == 0)
            other_build = argv[i] + 14;
        else {
            std::fprintf(stderr, "usage: scan_bench [--messages=N] [--rounds=N] [--reattach-path] "
                                 "[--other-build=VELTMORA]\n");
            return 2;
        }
    }
    std::string pattern = (fs::temp_directory_path() / "veltmora-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return 1;
    bench_root = pattern;
    fs::path area = bench_root / "netmail";
    if (reattach_only) {
        measure_reattach_path(messages, rounds, other_build);
        fs::remove_all(bench_root);
        return 0;
    }

    std::vector<Contender> contenders;
    contenders.push_back({"floor", {SCAN_FLOOR_EXE, area.string()}, bench_root, {}});
    contenders.push_back(program_node("scan, 10 origins", "n10", area, ten_origin_rules()));
    contenders.push_back(program_node("scan, 10,000 origins ascending", "n10000", area,
                                      ascending_rules(10000, false)));
    contenders.push_back(program_node("scan, 10,000 ascending + wildcard", "n10000w", area,
                                      ascending_rules(10000, true)));

    lay_area(area, messages, true);
    for (Contender& c : contenders) { // warms the cache and compiles the routing files
        long ignored = 0;
        run_child(c.command, c.directory, ignored);
        lay_area(area, messages, false);
    }
    for (long round = 0; round < rounds; ++round) {
        for (Contender& c : contenders) {
            measure_run(c);
            lay_area(area, messages, false);
        }
    }
    print_scans(contenders, messages);
    measure_reattach_path(messages / 10, rounds, other_build);
    measure_large_rules(rounds);
    fs::remove_all(bench_root);
    return 0;
}
