// Running out of memory while the routing rules are read: the message, the
// exit status, the old parameter file kept and no draft left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>

#include "platform/process.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"
#include "support/failing_allocation.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

RoutingRules routing_rules; // the rules filled and asked here

} // namespace

TEST(RoutingMemory, ExhaustionWhileRebuildingEndsTheRunAndRemovesThePartialFile)
{
    ScratchDir scratch;
    fs::path saved_directory = fs::current_path();
    fs::current_path(scratch.path);
    std::string rules;
    for (int node = 1; node <= 3000; ++node)
        rules += "from 1:1/" + std::to_string(node) + " 2:2/" + std::to_string(node) + "\n";
    write_file_bytes("VELTMORA.RTE", rules);

    // A whole rebuild first, to count its allocations; then the same rebuild
    // with one failing halfway.
    std::string base_name = "VELTMORA";
    allocations_made = 0;
    load_routing(base_name, routing_rules);
    long whole_rebuild = allocations_made;
    routing_rules = {};
    fs::remove("VELTMORA.BAK");
    write_file_bytes("VELTMORA.PRM", "old\r\n");
    fs::last_write_time("VELTMORA.PRM",
                        fs::last_write_time("VELTMORA.RTE") - std::chrono::hours(1));
    EXPECT_EXIT(
        {
            allocations_until_failure = whole_rebuild / 2;
            load_routing(base_name, routing_rules);
        },
        testing::ExitedWithCode(cannot_work_status),
        "^veltmora: out of memory while reading the routing rules\n$");
    // The old rules stay, and no draft is left beside them.
    EXPECT_EQ("old\r\n", read_file_bytes("VELTMORA.PRM"));
    EXPECT_EQ(2, std::distance(fs::directory_iterator("."), fs::directory_iterator()));
    fs::current_path(saved_directory);
}
