// Splits row-shaped work over a small pool of worker threads. The pool starts on first use,
// runs one job at a time (the caller takes a share too) and allocates nothing per job.
#pragma once

#include <cstddef>

namespace engine::render {

// Calls body(begin, end) on disjoint ranges covering [0, count), on up to `maxThreads` threads
// (0: the pool's size). Work smaller than `minPerThread` items per thread runs on the caller.
// Returns when every range is done. Not reentrant: a body must not call ParallelFor itself.
template <class Body>
void ParallelFor(int count, int minPerThread, Body&& body, int maxThreads = 0);

namespace detail {
using RangeFn = void (*)(void* context, int begin, int end);
void RunParallel(int count, int minPerThread, int maxThreads, RangeFn fn, void* context);
}  // namespace detail

template <class Body>
void ParallelFor(int count, int minPerThread, Body&& body, int maxThreads) {
    auto trampoline = [](void* context, int begin, int end) { (*static_cast<Body*>(context))(begin, end); };
    detail::RunParallel(count, minPerThread, maxThreads, trampoline, &body);
}

// Threads the pool runs work on (the caller included).
int ParallelThreadCount();

}  // namespace engine::render
