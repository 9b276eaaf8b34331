/*
 * Replaces the global operator new and delete so that allocations made through them bump one
 * shared atomic counter. Nothing resets it, so a caller measures a stretch of code by subtracting
 * two readings.
 */
#include "tests/support/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocationCount{0};

void* countedAllocation(std::size_t size, std::size_t alignment)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    void* memory = nullptr;
    // posix_memalign rejects alignments below sizeof(void*), and a zero size is raised to 1 so
    // that new still returns a distinct non-null pointer.
    if (posix_memalign(&memory, std::max(alignment, sizeof(void*)), size ? size : 1) != 0)
        throw std::bad_alloc();
    return memory;
}

}  // namespace

long allocationsSoFar()
{
    return allocationCount.load();
}

void* operator new(std::size_t size) { return countedAllocation(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return countedAllocation(size, std::size_t(alignment));
}
// free releases posix_memalign memory whatever its alignment, so each form ignores its extra
// arguments.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
