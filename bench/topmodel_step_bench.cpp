// One step of the TOPMODEL soil side (infiltration, then the soil model) on
// 1000 x 1000 cells in 100 subbasins of 30 flow-time zones, method 2, with
// the four per-cell statistics (SB, SUZ, SIF, infiltration excess) and five
// per-subbasin ones, at 1, 2, 4 and 8 threads. The time over the cell count
// is the cost per cell-step.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "tests/topmodel/synthetic_basin.h"

namespace {

topmodeltest::SyntheticBasin& basin() {
    static std::unique_ptr<topmodeltest::SyntheticBasin> b = [] {
        return std::make_unique<topmodeltest::SyntheticBasin>(1000, 1000, 100, 30,
                                                              bench_support::unique_temp_folder("topmodel_bench"));
    }();
    return *b;
}

void BM_TopmodelStep(benchmark::State& state) {
    topmodeltest::SyntheticBasin& b = basin();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.SetInput(k);
        state.ResumeTiming();
        b.Step(k++);
    }
    state.counters["s_per_cell"] = benchmark::Counter(static_cast<double>(b.cells()) * state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["subbasins"] = b.subbasins();
}
BENCHMARK(BM_TopmodelStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
