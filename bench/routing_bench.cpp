// Loading the routing rules: compiling a routing file into a new parameter
// file, and reading a parameter file back, for 1,000 and 10,000 origin lines
// given in random or in ascending order (the latter builds one deep chain).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "routing/routing_files.h"
#include "routing/routing_tree.h"

namespace fs = std::filesystem;

namespace
{

fs::path bench_directory;

enum Order { random_order, ascending_order };

std::string base_name_for(long lines, Order order)
{
    char name[32];
    std::snprintf(name, sizeof name, "R%ld%c", lines, order == ascending_order ? 'A' : 'R');
    return (bench_directory / name).string();
}

// Origin lines of three destinations each, every origin a different node.
void write_routing_file(const std::string& base_name, long lines, Order order)
{
    std::vector<long> nodes(static_cast<std::size_t>(lines));
    for (long i = 0; i < lines; ++i)
        nodes[std::size_t(i)] = i;
    if (order == random_order)
        std::shuffle(nodes.begin(), nodes.end(), std::mt19937(20240115));
    std::ofstream out(base_name + ".RTE", std::ios::binary);
    out << "mynode 2:250/1\n";
    char line[128];
    for (long node : nodes) {
        std::snprintf(line, sizeof line, "from 2:%ld/%ld  2:250/1, 2:%ld/0 2:%ld/1.5\n",
                      100 + node / 1000, node % 1000, 300 + node % 50, 400 + node % 7);
        out << line;
    }
}

void load(const std::string& base_name)
{
    reset_routing_tree();
    my_zone = 0;
    std::string name = base_name;
    load_routing(name);
}

void set_routing_file_age(const std::string& base_name, std::chrono::hours offset)
{
    fs::last_write_time(base_name + ".RTE", fs::file_time_type::clock::now() + offset);
}

void rebuild(benchmark::State& state, Order order)
{
    std::string base_name = base_name_for(state.range(0), order);
    write_routing_file(base_name, state.range(0), order);
    set_routing_file_age(base_name, std::chrono::hours(24)); // newer than every rebuild
    for (auto _ : state)
        load(base_name);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void read_back(benchmark::State& state, Order order)
{
    std::string base_name = base_name_for(state.range(0), order);
    write_routing_file(base_name, state.range(0), order);
    set_routing_file_age(base_name, std::chrono::hours(24));
    load(base_name);
    set_routing_file_age(base_name, std::chrono::hours(-24)); // the parameter file is newer
    for (auto _ : state)
        load(base_name);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void origin_lines(benchmark::internal::Benchmark* b)
{
    b->ArgName("origin_lines")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(rebuild, random, random_order)->Apply(origin_lines);
BENCHMARK_CAPTURE(rebuild, ascending, ascending_order)->Apply(origin_lines);
BENCHMARK_CAPTURE(read_back, random, random_order)->Apply(origin_lines);
BENCHMARK_CAPTURE(read_back, ascending, ascending_order)->Apply(origin_lines);

} // namespace

int main(int argc, char** argv)
{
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

    // The loader's messages on standard output are thrown away; the table
    // goes to the standard output as it was at start.
    std::ofstream table("/dev/stdout");
    if (!listing && std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&table);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reset_routing_tree();
    fs::remove_all(bench_directory);
}
