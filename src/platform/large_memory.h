// Memory for what a large routing file makes and then touches in no order:
// in huge pages where the host gives them, so that finding one of a million
// entries costs no walk of the page tables as well.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

struct LargeMemoryRelease {
    std::size_t size = 0;
    void operator()(std::byte* data) const;
};

using LargeMemory = std::unique_ptr<std::byte[], LargeMemoryRelease>;

// The whole size in huge pages.
constexpr std::size_t large_memory_unit = std::size_t(2) << 20;

/// Zeroed memory of the size (a multiple of large_memory_unit), aligned to
/// it; throws std::bad_alloc when the host has none.
LargeMemory allocate_large_memory(std::size_t size);

constexpr std::size_t in_large_units(std::size_t bytes)
{
    return (bytes + large_memory_unit - 1) / large_memory_unit * large_memory_unit;
}

// For a vector that may grow large: from large_memory_unit on, its storage
// is large memory.
template <typename T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U> LargeAllocator(const LargeAllocator<U>&) {}

    T* allocate(std::size_t count)
    {
        std::size_t bytes = count * sizeof(T);
        if (bytes < large_memory_unit)
            return static_cast<T*>(::operator new(bytes));
        return reinterpret_cast<T*>(allocate_large_memory(in_large_units(bytes)).release());
    }

    void deallocate(T* data, std::size_t count)
    {
        std::size_t bytes = count * sizeof(T);
        if (bytes < large_memory_unit)
            ::operator delete(data);
        else
            LargeMemoryRelease{in_large_units(bytes)}(reinterpret_cast<std::byte*>(data));
    }

    bool operator==(const LargeAllocator&) const = default;
};
