// Counts every heap allocation of a benchmark program by replacing the global operator new and
// delete. The replacements are definitions: include this in exactly one file of the program
// (each bench/*.cpp is a program of its own).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace bench {

// Allocations made so far by the whole process.
inline std::atomic<long long> heapAllocations{0};

}  // namespace bench

// GCC sees the replaced operators' malloc/free pairing as a mismatch with the inlined allocators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    bench::heapAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
