// The global operator new, counting and failing on request.
#include "support/failing_allocation.h"

#include <cstdlib>
#include <new>

std::atomic<long> allocations_until_failure{0};
std::atomic<long> allocations_made{0};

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
