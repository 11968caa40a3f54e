// The soil temperature pre-spin-up on 1000 x 1000 cells of a 20-layer soil,
// at 1, 2, 4 and 8 threads: one hourly step (the last of its day, so the
// degree days are summed too) and the profile from the degree days. The time
// over the cell count is the cost per cell; the speed-up over one thread is a counter.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kSize = 1000;
constexpr int kLayers = 20;

struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;

    Catchment()
        : SquareCatchment(kSize, bench_support::bench_folder(),
                          bench_support::unsatzon_section(2) + bench_support::heat_section()) {
        bench_support::unsatzon_soil(*this, soil, bench_support::kTwoHorizonLoam, kLayers);
        Add("[elevation_model]", bench_support::hill);
        Add("slope_angle", 5.0);
        Add("temperature", [](int r, int c) { return -8.0 + 0.02 * ((r * 3 + c) % 800); });
        bench_support::add_unsatzon_inputs(*this);
    }
};

struct SetUp {
    Catchment catchment;
    bench_support::UnsatzonModule module;
    SetUp() {
        module = bench_support::make_unsatzon(catchment);
        // A year of daily means, so that the profile has degree days of both kinds.
        for (int d = 1; d <= 365; ++d) module->PreSpinUpStep(StepDate{0, 24, 1, 1, 2020});
    }
};

double oneThreadSeconds[2] = {};

template <typename Body>
void Measure(benchmark::State& state, int which, Body body) {
    bench_support::module_sweep<SetUp>(state, static_cast<double>(kSize) * kSize, oneThreadSeconds[which], body);
}

void Step(benchmark::State& state) {
    Measure(state, 0, [](unsatzonmodellklasse& m) { m.PreSpinUpStep(StepDate{0, 24, 2, 1, 2021}); });
}
// The profile alone (the finish also writes four files).
void Profile(benchmark::State& state) {
    Measure(state, 1, [](unsatzonmodellklasse& m) { m.SetTemperaturesFromDegreeDays(1.0); });
}

}  // namespace

BENCHMARK(Step)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Profile)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
