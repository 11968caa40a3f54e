// The initial soil columns of the unsaturated zone (geodetic heights, the
// hydrostatic water contents above the groundwater table, hydraulic heads and
// the groundwater level) on 1000 x 1000 cells of a 20-layer soil type, at 1, 2,
// 4 and 8 threads. The time per iteration over the cell count is the cost per
// cell; the speed-up is the 1-thread time over the n-thread time. The module
// is set up once; the resident-set growth of that set-up per cell is printed
// before the runs (input grids excluded).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "tables/parameter_tables.h"
#include "bench/bench_support.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kSize = 1000;
constexpr int kLayers = 20;

std::string folder() {
    static std::string path = bench_support::temp_folder("unsatzon_bench");
    return path;
}

long resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// The grids the module binds, with terrain and two soil depths of the table's type.
struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;

    Catchment() : SquareCatchment(kSize, folder(), bench_support::unsatzon_section(2)) {
        settings.cellsize = 25.0;
        settings.defaultOutputDirectory = nullptr;
        bench_support::one_soil_type(
            soil, log,
            bench_support::kTwoHorizonLoam,
            kLayers);
        settings.soilTable = &soil;
        Add("[zone_grid]", 1.0);
        Add("[elevation_model]", [](int r, int c) { return 300.0 + 80.0 * std::sin(r / 37.0) * std::cos(c / 23.0); });
        Add("zonegrid_soilmodel", 1.0);
        Add("soil_types", 1.0);
        Add("slope_angle", [](int r, int c) { return 5.0 + 10.0 * std::fabs(std::sin(r * 0.3 + c * 0.17)); });
        bench_support::add_unsatzon_inputs(*this);
    }
};

struct SetUp {
    Catchment catchment;
    std::unique_ptr<unsatzonmodellklasse> module;
    SetUp() {
        const long before = resident_bytes();
        int error = 0;
        module = std::make_unique<unsatzonmodellklasse>(error, "unsatzon_model", catchment.log, catchment.settings,
                                                        catchment.table.get(), catchment.statistics.data(),
                                                        kStatisticTableUsable, nullptr, nullptr, nullptr, nullptr, 1);
        const double perCell = static_cast<double>(resident_bytes() - before) / (static_cast<double>(kSize) * kSize);
        std::printf("resident-set growth of the set-up: %.0f bytes per cell (m = %d; budget %d)\n", perCell, kLayers,
                    8 * (4 * (kLayers + 2) + 32));
    }
    ~SetUp() { module->Cleanup(); }
};

SetUp& shared_set_up() {
    static SetUp s;
    return s;
}

void InitialColumns(benchmark::State& state) {
    unsatzonmodellklasse& module = *shared_set_up().module;
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) module.ComputeInitialColumns();
    state.counters["ns_per_cell"] = benchmark::Counter(
        static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(InitialColumns)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
