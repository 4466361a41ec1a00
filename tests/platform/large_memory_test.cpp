/*
 * Checks that a block from allocate_large_memory is zeroed, aligned to the unit and writable at
 * both ends, and that a vector on LargeAllocator keeps its values as it grows past that unit and
 * shrinks again.
 */
#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

TEST(LargeMemory, IsZeroedAlignedAndWritableToItsEnd)
{
    constexpr std::size_t size = 2 * large_memory_unit;
    LargeMemory memory = allocate_large_memory(size);
    ASSERT_NE(nullptr, memory.get());
    EXPECT_EQ(0u, std::uintptr_t(memory.get()) % large_memory_unit);
    EXPECT_TRUE(std::all_of(memory.get(), memory.get() + size,
                            [](std::byte b) { return b == std::byte{0}; }));
    memory[0] = std::byte{1};
    memory[size - 1] = std::byte{2};
    EXPECT_EQ(std::byte{2}, memory[size - 1]);
}

TEST(LargeMemory, AVectorKeepsItsValuesAcrossTheStepToLargeMemory)
{
    std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> values;
    for (std::uint64_t i = 0; i < 3 * large_memory_unit / sizeof(std::uint64_t); ++i)
        values.push_back(i * 7);
    for (std::uint64_t i = 0; i < values.size(); i += 4099)
        ASSERT_EQ(i * 7, values[i]);
    // assign keeps the big capacity; shrink_to_fit then asks for a small block, the step back
    // down.
    values.assign(16, 5);
    values.shrink_to_fit();
    EXPECT_EQ(5u, values.back());
}
