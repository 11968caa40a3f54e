// The initial base flow of every cell and the subbasin means in Qg before the
// first step, on 1000 x 1000 cells of one subbasin, at 1, 2, 4 and 8 threads.
// The time per iteration over the cell count is the cost per cell; the
// speed-up is the 1-thread time over the n-thread time.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kSize = 1000;
constexpr int kLayers = 20;

struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;

    Catchment() : SquareCatchment(kSize, bench_support::bench_folder(), bench_support::unsatzon_section(2)) {
        bench_support::unsatzon_soil(*this, soil, bench_support::kTwoHorizonLoam, kLayers);
        Add("[elevation_model]", bench_support::hill);
        Add("slope_angle", 10.0);
        bench_support::add_unsatzon_inputs(*this);
    }
};

struct SetUp {
    Catchment catchment;
    bench_support::UnsatzonModule module;
    SetUp() {
        module = bench_support::make_unsatzon(catchment);
        module->MakeRunoffArrays();
    }
};

SetUp& shared_set_up() {
    static SetUp s;
    return s;
}

void InitialBaseflow(benchmark::State& state) {
    unsatzonmodellklasse& module = *shared_set_up().module;
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) module.InitialBaseflow();
    bench_support::count_per_cell(state, "ns_per_cell", static_cast<double>(kSize) * kSize);
}

}  // namespace

BENCHMARK(InitialBaseflow)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
