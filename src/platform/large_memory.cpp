#include "platform/large_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

void LargeMemoryRelease::operator()(std::byte* data) const
{
    if (data != nullptr)
        munmap(data, size);
}

LargeMemory allocate_large_memory(std::size_t size)
{
    // Mapped one unit larger, then cut to the alignment that huge pages need.
    std::size_t mapped = size + large_memory_unit;
    void* place = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (place == MAP_FAILED)
        throw std::bad_alloc();
    auto* start = static_cast<std::byte*>(place);
    std::size_t lead =
        (large_memory_unit - std::uintptr_t(place) % large_memory_unit) % large_memory_unit;
    if (lead > 0)
        munmap(start, lead);
    munmap(start + lead + size, large_memory_unit - lead);
    // Only advice: without huge pages the memory serves all the same.
    madvise(start + lead, size, MADV_HUGEPAGE);
    return LargeMemory(start + lead, LargeMemoryRelease{size});
}
