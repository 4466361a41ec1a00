// Running out of memory while the routing rules are read: the message, the
// exit status, and no partial parameter file left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "platform/process.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"
#include "support/failing_allocation.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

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
    load_routing(base_name);
    long whole_rebuild = allocations_made;
    reset_routing_tree();
    fs::remove("VELTMORA.PRM");
    fs::remove("VELTMORA.BAK");
    EXPECT_EXIT(
        {
            allocations_until_failure = whole_rebuild / 2;
            load_routing(base_name);
        },
        testing::ExitedWithCode(cannot_work_status),
        "^veltmora: out of memory while reading the routing rules\n$");
    EXPECT_FALSE(fs::exists("VELTMORA.PRM"));
    fs::current_path(saved_directory);
}
