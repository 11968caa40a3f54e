// The split of an observed snow total into the liquid, solid and glacier
// storages over 1000 x 1000 cells with weighing on: the pass a grid rule
// makes at each used entry (the grid read itself is grid_files_bench's).
// Target: at most 10 ms per pass, and no allocation in it.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/count_allocations.h"
#include "gridio/grid_buffer.h"
#include "processes/data_assimilation_rules.h"

namespace {

constexpr long kSize = 1000;

void BM_SnowSplitWithGlacierWeighing(benchmark::State& state) {
    GridBuffer total(kSize, kSize), liquid(kSize, kSize), solid(kSize, kSize), zones(kSize, kSize, 1.0),
        regions(kSize, kSize, 0.0), glacierTotal(kSize, kSize), glacierLiquid(kSize, kSize),
        glacierSolid(kSize, kSize), fraction(kSize, kSize);
    std::vector<ValidColumnRange> columns(kSize + 1, ValidColumnRange{1, kSize});
    // Every branch of the split in turn: fractions 0, 0.5 and 1, cells with and without solid snow.
    for (long r = 1; r <= kSize; ++r)
        for (long c = 1; c <= kSize; ++c) {
            total.rows()[r][c] = 100.0 + static_cast<double>((r + c) % 50);
            fraction.rows()[r][c] = static_cast<double>(c % 3) / 2.0;
        }
    const assimilation::CellDomain domain{1, static_cast<int>(kSize), columns.data(), zones.rows(), regions.rows(),
                                          0, kNodata};
    const assimilation::SnowSplitGrids grids{total.rows(),        liquid.rows(),        solid.rows(),
                                             glacierTotal.rows(), glacierLiquid.rows(), glacierSolid.rows(),
                                             fraction.rows()};
    long allocations = 0;
    for (auto _ : state) {
        // The old storages of the next pass: half the cells with solid snow.
        state.PauseTiming();
        for (long r = 1; r <= kSize; ++r)
            for (long c = 1; c <= kSize; ++c) {
                liquid.rows()[r][c] = glacierLiquid.rows()[r][c] = 2.0;
                solid.rows()[r][c] = glacierSolid.rows()[r][c] = static_cast<double>((r * c) % 2) * 6.0;
            }
        const long before = bench_support::allocations.load();
        state.ResumeTiming();
        assimilation::split_snow_storages(grids, domain, 10.0);
        allocations += bench_support::allocations.load() - before;
        benchmark::DoNotOptimize(liquid.rows()[kSize][kSize]);
    }
    state.counters["allocations_per_pass"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["target_ms"] = 10.0;
}
BENCHMARK(BM_SnowSplitWithGlacierWeighing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
