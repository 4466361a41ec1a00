// An allocation made to fail: the test program that links
// failing_allocation.cpp replaces the global operator new with one that
// counts its calls and fails once on request.
#pragma once

#include <atomic>

/// When set, the allocation that brings it to zero fails, once.
extern std::atomic<long> allocations_until_failure;
/// Every allocation, counted.
extern std::atomic<long> allocations_made;
