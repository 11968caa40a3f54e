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

std::string folder() {
    static std::string path = [] {
        char pattern[] = "/tmp/unsatzon_river_bench_XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return path;
}

struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;

    Catchment() : SquareCatchment(kSize, folder(), bench_support::unsatzon_section(2)) {
        settings.cellsize = 25.0;
        settings.defaultOutputDirectory = nullptr;
        bench_support::one_soil_type(soil, log, bench_support::kTwoHorizonLoam, kLayers);
        settings.soilTable = &soil;
        Add("[zone_grid]", 1.0);
        Add("[elevation_model]", [](int r, int c) { return 300.0 + 80.0 * std::sin(r / 37.0) * std::cos(c / 23.0); });
        Add("zonegrid_soilmodel", 1.0);
        Add("soil_types", 1.0);
        Add("slope_angle", 10.0);
        bench_support::add_unsatzon_inputs(*this);
    }
};

struct SetUp {
    Catchment catchment;
    std::unique_ptr<unsatzonmodellklasse> module;
    SetUp() {
        int error = 0;
        module = std::make_unique<unsatzonmodellklasse>(error, "unsatzon_model", catchment.log, catchment.settings,
                                                        catchment.table.get(), catchment.statistics.data(),
                                                        kStatisticTableUsable, nullptr, nullptr, nullptr, nullptr, 1);
        module->MakeRunoffArrays();
    }
    ~SetUp() { module->Cleanup(); }
};

SetUp& shared_set_up() {
    static SetUp s;
    return s;
}

void InitialBaseflow(benchmark::State& state) {
    unsatzonmodellklasse& module = *shared_set_up().module;
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) module.InitialBaseflow();
    state.counters["ns_per_cell"] = benchmark::Counter(
        static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(InitialBaseflow)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
