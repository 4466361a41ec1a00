// Loading the routing rules: compiling a routing file into a new parameter
// file, and reading a parameter file back, for 1,000, 10,000 and 100,000
// origin lines in random, ascending and descending order (a sorted file
// builds one deep chain), for origins with many destinations, for one
// origin with 64,000 destinations, for origins of every shape (each with a
// "?", ascending or random; one point origin or one origin of a
// six-character zone first; every tenth a point; one origin with many
// distinct destinations holding a "?"; a first origin that matches all the
// others and takes their distinct destinations with a "?") beside random
// plain origins of the same number, and for 1,000,000 lines; each beside a
// floor that only reads the same file in blocks of 64 KiB and splits it at
// white space, run just before each of them. Ends with a table of the ratios;
// for the large files, a compile's parts beside each run (reading the routing
// file, building the tree, writing the parameter file and, of that, the
// host's own writing of as many bytes) and what a load holds per destination
// at its peak, each load in a process started afresh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos_file.h"
#include "platform/text_file.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"

namespace fs = std::filesystem;

namespace
{

RoutingRules routing_rules; // the rules filled and asked here

fs::path bench_directory;

enum Order { random_order, ascending_order, descending_order };
const char* const order_names[] = {"random", "ascending", "descending"};

// What the origins are besides their order.
enum Shape {
    plain_shape,
    wildcard_shape,        // every origin with a "?"
    point_first_shape,     // one point origin before the plain ones
    wide_zone_first_shape, // one origin of a six-character zone before the plain ones
    tenth_point_shape,     // every tenth origin a point
    one_origin_shape,      // one origin, every line three more distinct destinations with a "?"
    match_all_first_shape, // a first origin that matches every other, and destinations with a "?"
};
const char* const shape_names[] = {"",
                                   " wild",
                                   " point first",
                                   " zone6 first",
                                   " 10th point",
                                   " one origin wild",
                                   " match-all wild"};

struct RoutingFile {
    long origins;     // lines
    int destinations; // per line
    Order order;
    Shape shape = plain_shape;
};

// Every run's time; the median speaks for them, as the machine may be busy.
struct Measure {
    std::vector<double> seconds;
    double milliseconds() const
    {
        if (seconds.empty())
            return 0;
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return 1000 * sorted[sorted.size() / 2];
    }
};

// Compile, load, and the floors over the routing file and the parameter file.
// For the shapes, also the same work on random plain origins of the same
// number, run beside theirs.
struct Measures {
    Measure compile, load, routing_floor, parameter_floor, compile_random, load_random;
    // A large file's parts: its files read alone, the rules written alone
    // and, of that, the host's own writing of the same number of bytes.
    Measure routing_reading, parameter_reading, writing, host_writing;
};

std::map<std::string, Measures> measures;

// The files whose parts are measured, and whose load's memory is.
bool is_large_plain(const RoutingFile& file)
{
    return file.origins >= 100000 && file.shape == plain_shape && file.order == random_order;
}

std::string label(const RoutingFile& file)
{
    return std::to_string(file.origins) + " x " + std::to_string(file.destinations) + " " +
           order_names[file.order] + shape_names[file.shape];
}

// Each routing file in a node directory of its own, which the benchmark
// enters, as a node runs the program in its own directory: a name that is
// not there costs a listing of the directory.
std::string enter_node_directory(const RoutingFile& file)
{
    char name[48];
    std::snprintf(name, sizeof name, "R%ld_%d_%d_%d", file.origins, file.destinations,
                  int(file.order), int(file.shape));
    fs::create_directories(bench_directory / name);
    fs::current_path(bench_directory / name);
    return "VELTMORA";
}

std::vector<long> origin_order(const RoutingFile& file)
{
    std::vector<long> nodes(static_cast<std::size_t>(file.origins));
    for (long i = 0; i < file.origins; ++i)
        nodes[std::size_t(i)] = i;
    if (file.order == random_order)
        std::shuffle(nodes.begin(), nodes.end(), std::mt19937(20240115));
    if (file.order == descending_order)
        std::reverse(nodes.begin(), nodes.end());
    return nodes;
}

const char* origin_format(const RoutingFile& file, long line)
{
    switch (file.shape) {
    case wildcard_shape:
        return "from 2:%ld/?%03ld  2:250/1";
    case tenth_point_shape:
        return line % 10 == 0 ? "from 2:%ld/%ld.1  2:250/1" : "from 2:%ld/%ld  2:250/1";
    case one_origin_shape:
        return line == 0 ? "from 2:%ld/%ld  2:250/1" : "2:%ld/?%03ld";
    default:
        return "from 2:%ld/%ld  2:250/1";
    }
}

// Every origin a different node, the shape's as asked; its destinations
// three to a line, the first ones a hub, a plain node and a point, the rest
// plain nodes (or each a distinct node with a "?", for the shapes that ask).
void write_routing_file(const RoutingFile& file)
{
    std::ofstream out(enter_node_directory(file) + ".RTE", std::ios::binary);
    out << "mynode 2:250/1\n";
    if (file.shape == point_first_shape)
        out << "from 2:250/7.3 2:250/1\n";
    if (file.shape == wide_zone_first_shape)
        out << "from -32768:250/7 2:250/1\n";
    if (file.shape == match_all_first_shape)
        out << "from 2:????"
               "?/????? 2:250/1\n";
    bool wildcard_destinations =
        file.shape == one_origin_shape || file.shape == match_all_first_shape;
    char line[128];
    long count = 0;
    for (long node : origin_order(file)) {
        std::snprintf(line, sizeof line, origin_format(file, count++), 100 + node / 1000,
                      node % 1000);
        out << line;
        for (int d = 1; d < file.destinations; ++d) {
            if (wildcard_destinations)
                std::snprintf(line, sizeof line, " 2:%ld/?%02d%02ld", 600 + node / 100, d,
                              node % 100);
            else if (d == 1)
                std::snprintf(line, sizeof line, ", 2:%ld/0", 300 + node % 50);
            else if (d == 2)
                std::snprintf(line, sizeof line, " 2:%ld/1.5", 400 + node % 7);
            else
                std::snprintf(line, sizeof line, " 2:%d/%d", 500 + d / 1000, d % 1000);
            out << line << (d % 3 == 2 ? "\n" : "");
        }
        out << "\n";
    }
}

// The tree of the last load is given back before the clock starts: a run
// of the program never frees it.
void empty_tree()
{
    routing_rules = {};
    my_zone = 0;
}

void load(const std::string& base_name)
{
    std::string name = base_name;
    load_routing(name, routing_rules);
}

void set_routing_file_age(const std::string& base_name, std::chrono::hours offset)
{
    fs::last_write_time(base_name + ".RTE", fs::file_time_type::clock::now() + offset);
}

double seconds_of(const auto& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each run of the work right after a run of its floor (and of the work
// beside it, if any), so that they are compared on the same load of the
// machine; then its parts, if any, with the rules it made.
template <typename Work, typename Floor, typename Beside, typename Parts>
void timed(benchmark::State& state, Measure& measure, Work work, Measure& floor_measure,
           Floor floor, Measure& beside_measure, Beside beside, Parts parts)
{
    for (auto _ : state) {
        state.PauseTiming();
        empty_tree();
        floor_measure.seconds.push_back(seconds_of(floor));
        if (double seconds = beside(); seconds > 0)
            beside_measure.seconds.push_back(seconds);
        empty_tree();
        state.ResumeTiming();
        measure.seconds.push_back(seconds_of(work));
        state.PauseTiming();
        parts();
        state.ResumeTiming();
    }
}

RoutingFile random_plain_beside(const RoutingFile& file)
{
    return {file.origins, file.destinations, random_order, plain_shape};
}

// The node directory of the random plain origins beside a shape's, its
// routing file newer than its parameter file when compiling, older when
// loading; the shape's own directory is entered again.
fs::path prepare_random_beside(const RoutingFile& file, bool compiling)
{
    RoutingFile random = random_plain_beside(file);
    std::string base_name = enter_node_directory(random);
    if (!fs::exists(base_name + ".RTE"))
        write_routing_file(random);
    set_routing_file_age(base_name, std::chrono::hours(24));
    if (!compiling) {
        empty_tree();
        load(base_name);
        set_routing_file_age(base_name, std::chrono::hours(-24));
    }
    fs::path directory = fs::current_path();
    enter_node_directory(file);
    return directory;
}

// A run of the random plain origins beside a shape's, in their own
// directory; 0 for a plain file, which has nothing beside it.
double run_random_beside(const RoutingFile& file, const fs::path& directory)
{
    if (file.shape == plain_shape)
        return 0;
    fs::path shape_directory = fs::current_path();
    fs::current_path(directory);
    empty_tree();
    double seconds = seconds_of([] { load("VELTMORA"); });
    fs::current_path(shape_directory);
    return seconds;
}

// The floor: the file read in blocks of 64 KiB and split at white space,
// nothing else.
long read_and_tokenize(const std::string& path)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return 0;
    static char block[64 * 1024];
    long tokens = 0;
    bool in_token = false;
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;)
        for (std::size_t i = 0; i < got; ++i) {
            char c = block[i];
            bool white = c == ' ' || c == '\n' || c == '\r' || c == '\t';
            tokens += !white && !in_token ? 1 : 0;
            in_token = !white;
        }
    std::fclose(in);
    benchmark::DoNotOptimize(tokens);
    return tokens;
}

// The file's lines read and made tokens as a load reads them; nothing is built.
void read_alone(const std::string& path)
{
    TextReader input;
    if (!text_open_read(path, input))
        return;
    constexpr std::size_t line_piece = 126; // as the loader reads them
    RoutingLineReader reader = start_routing_lines();
    RoutingLine line;
    std::string spill;
    std::string_view raw_line;
    std::size_t tokens = 0;
    while (text_read_line_view(input, raw_line, spill, line_piece)) {
        read_routing_line(reader, raw_line, line);
        tokens += line.token_count;
    }
    benchmark::DoNotOptimize(tokens);
}

// Into a file of the name, as a draft that then takes its place over the
// one of the run before, as a compile's draft does.
template <typename Write> void write_draft(const std::string& name, Write write)
{
    DosFile directory = dos_open_searchable_directory(".");
    TextWriter output;
    if (!text_create_draft_at(directory, name, output))
        return;
    write(output);
    if (text_finish_draft(output))
        text_place_draft(output, name);
}

// The rules the compile made, written as it writes them.
void write_rules_alone()
{
    write_draft("WRITTEN.PRM",
                [](TextWriter& output) { write_routing_rules(routing_rules, output); });
}

// As many bytes as the parameter file holds, from one block.
void write_bytes_alone(std::uintmax_t size)
{
    static const std::string block(64 * 1024, ' ');
    write_draft("BYTES.PRM", [&](TextWriter& output) {
        for (std::uintmax_t written = 0; written < size; written += block.size())
            text_write(output, std::string_view(block).substr(0, size - written));
    });
}

void measure_compile_parts(Measures& m, const std::string& base_name)
{
    m.writing.seconds.push_back(seconds_of(write_rules_alone));
    std::uintmax_t size = fs::file_size(base_name + ".PRM");
    m.host_writing.seconds.push_back(seconds_of([&] { write_bytes_alone(size); }));
    m.routing_reading.seconds.push_back(seconds_of([&] { read_alone(base_name + ".RTE"); }));
}

void compile(benchmark::State& state, RoutingFile file)
{
    std::string base_name = enter_node_directory(file);
    write_routing_file(file);
    set_routing_file_age(base_name, std::chrono::hours(24)); // newer than every rebuild
    Measures& m = measures[label(file)];
    fs::path beside = file.shape == plain_shape ? fs::path() : prepare_random_beside(file, true);
    timed(
        state, m.compile, [&] { load(base_name); }, m.routing_floor,
        [&] { read_and_tokenize(base_name + ".RTE"); }, m.compile_random,
        [&] { return run_random_beside(file, beside); },
        [&] {
            if (is_large_plain(file))
                measure_compile_parts(m, base_name);
        });
}

void load_parameter_file(benchmark::State& state, RoutingFile file)
{
    std::string base_name = enter_node_directory(file);
    write_routing_file(file);
    set_routing_file_age(base_name, std::chrono::hours(24));
    empty_tree();
    load(base_name);
    set_routing_file_age(base_name, std::chrono::hours(-24)); // the parameter file is newer
    Measures& m = measures[label(file)];
    fs::path beside = file.shape == plain_shape ? fs::path() : prepare_random_beside(file, false);
    timed(
        state, m.load, [&] { load(base_name); }, m.parameter_floor,
        [&] { read_and_tokenize(base_name + ".PRM"); }, m.load_random,
        [&] { return run_random_beside(file, beside); },
        [&] {
            if (is_large_plain(file))
                m.parameter_reading.seconds.push_back(
                    seconds_of([&] { read_alone(base_name + ".PRM"); }));
        });
}

std::vector<RoutingFile> routing_files()
{
    std::vector<RoutingFile> files;
    for (long origins : {1000L, 10000L, 100000L})
        for (Order order : {random_order, ascending_order, descending_order})
            files.push_back({origins, 3, order});
    for (Order order : {random_order, ascending_order})
        files.push_back({10000, 30, order});
    files.push_back({100000, 2, ascending_order});
    files.push_back({1, 64000, ascending_order});
    // Origins of every shape, each beside random plain origins of the same number.
    for (long origins : {1000L, 10000L, 30000L, 100000L}) {
        if (origins == 30000)
            files.push_back({origins, 3, random_order});
        files.push_back({origins, 3, ascending_order, wildcard_shape});
        files.push_back({origins, 3, random_order, wildcard_shape});
        files.push_back({origins, 3, ascending_order, point_first_shape});
        files.push_back({origins, 3, ascending_order, wide_zone_first_shape});
        files.push_back({origins, 3, ascending_order, tenth_point_shape});
        files.push_back({origins, 3, ascending_order, one_origin_shape});
        files.push_back({origins, 3, random_order, match_all_first_shape});
    }
    // Large files against the tokenizer.
    files.push_back({100000, 30, random_order});
    files.push_back({1000000, 3, random_order});
    files.push_back({1000000, 30, random_order});
    return files;
}

void register_benchmarks()
{
    for (const RoutingFile& file : routing_files()) {
        std::string name = label(file);
        for (char& c : name)
            if (c == ' ')
                c = '_';
        benchmark::RegisterBenchmark(("compile/" + name).c_str(), compile, file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("load/" + name).c_str(), load_parameter_file, file)
            ->Unit(benchmark::kMillisecond);
    }
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

// The median over the runs of a run's time against its floor's just before.
double median_ratio(const Measure& measure, const Measure& floor)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < measure.seconds.size() && i < floor.seconds.size(); ++i)
        ratios.push_back(measure.seconds[i] / floor.seconds[i]);
    std::sort(ratios.begin(), ratios.end());
    return ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

// Against random plain origins of the same number: for a shape, the runs
// made beside it (compile and load together, then each alone); for a plain
// file in another order, the random file's own runs.
void print_summary(std::ostream& out)
{
    char line[200];
    std::snprintf(line, sizeof line, "\n%-36s %10s %8s %10s %8s %9s %9s %9s\n", "routing file",
                  "compile ms", "x floor", "load ms", "x floor", "x random", "compile", "load");
    out << line;
    for (const RoutingFile& file : routing_files()) {
        const Measures& m = measures[label(file)];
        if (m.compile.seconds.empty() || m.load.seconds.empty() || m.routing_floor.seconds.empty())
            continue;
        const Measures& random = measures[label(random_plain_beside(file))];
        bool beside = file.shape != plain_shape;
        const Measure& compile_random = beside ? m.compile_random : random.compile;
        const Measure& load_random = beside ? m.load_random : random.load;
        double versus_random = ratio(m.compile.milliseconds() + m.load.milliseconds(),
                                     compile_random.milliseconds() + load_random.milliseconds());
        std::snprintf(line, sizeof line, "%-36s %10.1f %8.2f %10.1f %8.2f %9.2f",
                      label(file).c_str(), m.compile.milliseconds(),
                      median_ratio(m.compile, m.routing_floor), m.load.milliseconds(),
                      median_ratio(m.load, m.parameter_floor), versus_random);
        out << line;
        if (beside) {
            std::snprintf(line, sizeof line, " %9.2f %9.2f",
                          median_ratio(m.compile, compile_random),
                          median_ratio(m.load, load_random));
            out << line;
        }
        out << "\n";
    }
}

// A large file's compile in its parts, each against the routing file's
// floor: reading the routing file alone; the tree, as the load builds it
// (the load less its reading alone); writing the rules and, of that, the
// host's own writing of as many bytes. A compile reads, builds and writes:
// however fast its reading, it takes at least the floor, the tree and the
// writing together.
void print_compile_parts(std::ostream& out)
{
    char line[200];
    std::snprintf(
        line, sizeof line,
        "\ncompile in parts, x the routing file's floor:\n%-36s %8s %8s %8s %8s %8s %8s\n",
        "routing file", "compile", "reading", "tree", "writing", "host's", "least");
    out << line;
    for (const RoutingFile& file : routing_files()) {
        const Measures& m = measures[label(file)];
        if (!is_large_plain(file) || m.writing.seconds.empty() ||
            m.parameter_reading.seconds.empty())
            continue;
        double floor = m.routing_floor.milliseconds();
        double tree = (m.load.milliseconds() - m.parameter_reading.milliseconds()) / floor;
        double writing = m.writing.milliseconds() / floor;
        std::snprintf(line, sizeof line, "%-36s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n",
                      label(file).c_str(), median_ratio(m.compile, m.routing_floor),
                      m.routing_reading.milliseconds() / floor, tree, writing,
                      m.host_writing.milliseconds() / floor, 1 + tree + writing);
        out << line;
    }
}

// A figure of this process's from /proc/self/status, in KiB.
long status_kib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::atol(line.c_str() + field.size());
    return 0;
}

// In a process of its own, started afresh: the memory a load of the
// parameter file in the directory adds at its peak, in KiB.
int print_load_peak(const char* directory)
{
    fs::current_path(directory);
    set_routing_file_age("VELTMORA", std::chrono::hours(-24));
    long before = status_kib("VmRSS:");
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    load("VELTMORA");
    std::fprintf(stderr, "%ld\n", status_kib("VmHWM:") - before);
    return 0;
}

long load_peak_kib(const char* program, const RoutingFile& file)
{
    enter_node_directory(file);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return 0;
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDERR_FILENO);
        std::string directory = fs::current_path().string();
        execl(program, program, "--load-peak", directory.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    char text[32] = {};
    ssize_t got = read(pipe_ends[0], text, sizeof text - 1);
    close(pipe_ends[0]);
    waitpid(child, nullptr, 0);
    return got > 0 ? std::atol(text) : 0;
}

// What a load holds per destination, for the large files measured above.
void print_memory(const char* program, std::ostream& out)
{
    char line[160];
    out << "\nload peak above the start, per destination:\n";
    for (const RoutingFile& file : routing_files()) {
        if (!is_large_plain(file) || measures[label(file)].load.seconds.empty())
            continue;
        long kib = load_peak_kib(program, file);
        double destinations = double(file.origins) * file.destinations;
        std::snprintf(line, sizeof line, "%-36s %10.1f MiB %8.1f bytes\n", label(file).c_str(),
                      kib / 1024.0, kib * 1024.0 / destinations);
        out << line;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--load-peak")
        return print_load_peak(argv[2]);
    bool listing = false; // the list goes to standard output, which is silenced below
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string_view(argv[i]).starts_with("--benchmark_list_tests");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::random_device seed;
    char name[32];
    std::snprintf(name, sizeof name, "veltmora-bench-%u", seed());
    bench_directory = fs::temp_directory_path() / name;
    fs::create_directories(bench_directory);
    register_benchmarks();

    // The loader's messages on standard output are thrown away; the table
    // goes to the standard output as it was at start.
    std::ofstream table("/dev/stdout");
    if (!listing && std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&table);
    reporter.SetErrorStream(&std::cerr);
    fs::path start_directory = fs::current_path();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    fs::current_path(start_directory);
    benchmark::Shutdown();
    if (!listing) {
        print_summary(table);
        print_compile_parts(table);
        print_memory("/proc/self/exe", table);
    }
    routing_rules = {};
    fs::remove_all(bench_directory);
}
