// Where a thread team starts to pay: a light per-cell loop (a few flops per
// cell, as most set-up and output loops are) over n x n cells of row-pointer
// grids, serial against a parallel region of 2, 4 and 8 threads. The size at
// which 8 threads beat one thread clearly, on a busy machine too, sets
// kMinCellsForThreads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include "core/memory_handling.h"
#include "core/parallel.h"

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

// A loop that stays on one thread after a team of two has run, as every
// module's loop below the threshold does between the soil columns' regions:
// arg 0 a region kept on one thread by its if-clause, arg 1 the plain loop of
// for_rows_on. The example's grid, 84 x 58 cells.
void BM_LoopKeptOnOneThread(benchmark::State& state) {
    const bool region = state.range(0) == 0;
    const long rows = 84, cols = 58;
    memory_handling allocator;
    double** in = allocator.matrix(1, rows, 1, cols, rows);
    double** out = allocator.matrix(1, rows, 1, cols, rows);
    for (long i = 1; i <= rows; ++i)
        for (long j = 1; j <= cols; ++j) in[i][j] = static_cast<double>(i * j % 17);
    omp_set_num_threads(2);
    auto row = [&](long i) {
        for (long j = 1; j <= cols; ++j) out[i][j] = in[i][j] > 3.0 ? in[i][j] * 0.5 + 1.0 : -9999.0;
    };
    for (auto _ : state) {
        state.PauseTiming();
        for_rows_on(true, 1, rows, 1, row);  // the team exists and idles
        state.ResumeTiming();
        for (int k = 0; k < 16; ++k) {
            if (region) {
#pragma omp parallel for schedule(static) if (rows < 0)
                for (long i = 1; i <= rows; ++i) row(i);
            } else {
                for_rows_on(false, 1, rows, 1, row);
            }
        }
        benchmark::DoNotOptimize(out[rows][cols]);
    }
    state.counters["ns_per_loop"] =
        benchmark::Counter(16.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    allocator.free_matrix(out, 1, rows, 1, cols);
    allocator.free_matrix(in, 1, rows, 1, cols);
}

}  // namespace

BENCHMARK(BM_LoopKeptOnOneThread)->Arg(0)->Arg(1)->UseRealTime();

// n = 16 .. 1024: 256 cells to 10^6 cells.
BENCHMARK(BM_LightCellLoop)
    ->ArgsProduct({{16, 32, 64, 128, 181, 256, 362, 512, 1024}, {1, 2, 4, 8}})
    ->UseRealTime();

BENCHMARK_MAIN();
