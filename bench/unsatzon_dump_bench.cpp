// What dump mode costs a sub-step of the unsaturated zone whose columns all
// behave: the snapshot at the start of every inner step and the tests after
// it, on 400 x 400 cells of a 20-layer soil type (method 2, 5 mm per hour),
// at 1, 2, 4 and 8 threads. Counters: ns per cell-sub-step, the share dump
// mode adds over the same sub-step without it, the speed-up over one thread.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "framework/grid_table.h"
#include "gridio/statistic_table.h"
#include "tables/landuse_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kSize = 400;
constexpr int kLayers = 20;

struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;
    std::unique_ptr<LanduseTable> landuse;
    Catchment() : SquareCatchment(kSize, bench_support::bench_folder(), bench_support::unsatzon_section(2)) {
        landuse = bench_support::landuse_table(log, bench_support::bench_folder());
        settings.landuseTable = landuse.get();
        bench_support::unsatzon_soil(*this, soil, bench_support::kTwoHorizonLoam, kLayers);
        Add("[elevation_model]", bench_support::hill);
        Add("slope_angle", [](int r, int c) { return 5.0 + 10.0 * std::fabs(std::sin(r * 0.3 + c * 0.17)); });
        auto transpiration = [](int r, int c) { return 0.1 + 0.1 * std::fabs(std::sin(r * 0.01 + c * 0.02)); };
        Add("pot_transpiration0", transpiration);
        Add("pot_transpiration1", transpiration);
        Add("potential_evaporation", 0.05);
        Add("precipitation", [](int r, int c) { return 5.0 * (0.5 + std::fabs(std::sin(r * 0.05 + c * 0.03))); });
        bench_support::add_unsatzon_inputs(*this);
    }
};

struct SetUp {
    Catchment catchment;
    bench_support::UnsatzonModule module;
    SetUp() {
        module = bench_support::make_unsatzon(catchment);
        bench_support::without_tracers(*module);
    }
};

SetUp& setup() {
    static SetUp s;
    return s;
}

double plainSeconds[9] = {}, oneThreadSeconds[2] = {};

void SubStep(benchmark::State& state, bool dump) {
    unsatzonmodellklasse& m = *setup().module;
    const int threads = bench_support::use_threads(state);
    m.SetDumpOptions(dump, false, false, 0);
    const StepDate date{0, 12, 1, 6, 2020};
    m.ComputeInitialColumns();
    m.BeginStep(date, 0);
    m.RunSubStep(date, 1);
    const double per = bench_support::seconds_per_iteration(state, [&] { m.RunSubStep(date, 1); });
    if (!dump) plainSeconds[threads] = per;
    bench_support::count_thread_sweep(state, threads, per, static_cast<double>(kSize) * kSize, oneThreadSeconds[dump]);
    if (dump && plainSeconds[threads] > 0) state.counters["added"] = per / plainSeconds[threads] - 1.0;
    if (dump && m.state.dumpFilesWritten.load() != 0) state.SkipWithError("a column misbehaved");
}

void WithoutDumpMode(benchmark::State& state) { SubStep(state, false); }
void WithDumpMode(benchmark::State& state) { SubStep(state, true); }

}  // namespace

BENCHMARK(WithoutDumpMode)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WithDumpMode)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
