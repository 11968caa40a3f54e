// Where a thread team starts to pay: a light per-cell loop (a few flops per
// cell, as most set-up and output loops are) over n x n cells of row-pointer
// grids, serial against a parallel region of 2, 4 and 8 threads. The size at
// which 8 threads beat one thread clearly, on a busy machine too, sets
// kMinCellsForThreads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include "core/memory_handling.h"

namespace {

void BM_LightCellLoop(benchmark::State& state) {
    const long n = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    memory_handling allocator;
    double** in = allocator.matrix(1, n, 1, n, n);
    double** out = allocator.matrix(1, n, 1, n, n);
    for (long i = 1; i <= n; ++i)
        for (long j = 1; j <= n; ++j) in[i][j] = static_cast<double>(i * j % 17);
    omp_set_num_threads(threads);
    for (auto _ : state) {
#pragma omp parallel for schedule(static) if (threads > 1)
        for (long i = 1; i <= n; ++i)
            for (long j = 1; j <= n; ++j) out[i][j] = in[i][j] > 3.0 ? in[i][j] * 0.5 + 1.0 : -9999.0;
        benchmark::DoNotOptimize(out[n][n]);
    }
    state.counters["cells"] = static_cast<double>(n * n);
    state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(n * n),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    allocator.free_matrix(out, 1, n, 1, n);
    allocator.free_matrix(in, 1, n, 1, n);
}

}  // namespace

// n = 16 .. 1024: 256 cells to 10^6 cells.
BENCHMARK(BM_LightCellLoop)
    ->ArgsProduct({{16, 32, 64, 128, 181, 256, 362, 512, 1024}, {1, 2, 4, 8}})
    ->UseRealTime();

BENCHMARK_MAIN();
