// Virtual disk benchmarks (being written).
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
