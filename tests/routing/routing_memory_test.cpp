// Running out of memory while the routing rules are read: the message, the
// exit status, and no partial parameter file left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "routing/routing_files.h"
#include "routing/routing_tree.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// When set, the allocation that brings it to zero fails, once.
std::atomic<long> allocations_until_failure{0};
std::atomic<long> allocations_made{0};

} // namespace

void* operator new(std::size_t size)
{
    ++allocations_made;
    if (allocations_until_failure > 0 && --allocations_until_failure == 0)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

// The replaced pair allocates with malloc and frees with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
#pragma GCC diagnostic pop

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
        testing::ExitedWithCode(255),
        "^veltmora: out of memory while reading the routing rules\n$");
    EXPECT_FALSE(fs::exists("VELTMORA.PRM"));
    fs::current_path(saved_directory);
}
