// One interception step on a 1000 x 1000-cell grid at 1, 2, 4 and 8 threads:
// method 1 (the storage balance alone, a few flops per cell) and method 31
// (hourly canopy snow with the canopy energy balance, snow on the ground
// everywhere). The time per iteration divided by the cell count is the cost
// per cell; the speed-up is the 1-thread time over the n-thread time. The
// statistics pass runs serially in row order by design.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "radiation_et/interzeptionsmodellklasse.h"

namespace {

constexpr int kSize = 1000;

std::string folder() {
    static std::string path = bench_support::temp_folder("interception_bench");
    return path;
}

struct Catchment : bench_support::SquareCatchment {
    explicit Catchment(const std::string& control) : SquareCatchment(kSize, folder(), control) {
        settings.progressInterval = 100000;
        settings.cellsize = 25.0;
        auto constant = [](double v) { return [v](int, int) { return v; }; };
        Add("[zone_grid]", constant(1.0));
        Add("[elevation_model]", [](int r, int c) { return 500.0 + 0.1 * (r + c); });
        Add("landuse1", constant(1.0));
        Add("leaf_area_index1", [](int r, int c) { return 0.5 + (r * 7 + c) % 6; });
        Add("vegetation_coverage_degree1", constant(0.8));
        Add("RoughnessLength1", [](int r, int) { return 0.05 + (r % 10) * 0.2; });
        Add("SurfaceCanopyResistance1", constant(70.0));
        Add("SurfaceIntercepResistance1", constant(10.0));
        for (const char* k : {"0", "1"}) {
            Add(std::string("pot_transpiration") + k, constant(0.2));
            Add(std::string("potential_InterceptionEvap") + k, constant(0.1));
            Add(std::string("real_transpiration") + k, constant(0.0));
        }
        Add("precipitation", [](int r, int c) { return 0.1 * ((r + 3 * c) % 20); });
        Add("temperature", [](int r, int c) { return -4.0 + 0.01 * ((r * c) % 800); });
        Add("AspectCorrectedGlobalRadiation", [](int r, int) { return 50.0 + r % 300; });
        Add("wind_speed", [](int, int c) { return 0.5 + (c % 5); });
        Add("air_humidity", constant(0.8));
        Add("cloudiness", constant(0.5));
        Add("albedo", constant(0.8));
        Add("snow_storage_total", constant(30.0));
        Add("surftemp", constant(270.0));
    }
};

std::string section(int method) {
    std::string t = "[interception_model]\n1\n60\n" + std::to_string(method) +
                    "\ntf.asc\n0\ntf.stat 2001\nei.asc\n0\nei.stat 2001\nsi.asc\n0\nsi.stat 2001\n0.3\n0\n";
    if (method > 20) {
        for (int i = 0; i < 10; ++i) t += "c" + std::to_string(i) + ".asc\n0\nc" + std::to_string(i) + ".stat 2001\n";
        t += "0.5\n0.1\n1.0\n";
    }
    if (method > 30)
        for (int i = 0; i < 4; ++i) t += "e" + std::to_string(i) + ".asc\n0\ne" + std::to_string(i) + ".stat 2001\n";
    return t;
}

void InterceptionStep(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(1)));
    Catchment c(section(static_cast<int>(state.range(0))));
    int error = 0;
    interzeptionsmodellklasse module(error, "interception_model", c.log, c.settings, c.table.get(),
                                     c.statistics.data(), kStatisticTableUsable);
    long hour = 0;
    for (auto _ : state) {
        module.RunStep(StepDate{0, hour % 24 + 1, 1 + hour / 24 % 28, 1, 2021});
        ++hour;
    }
    bench_support::count_per_cell(state, "ns_per_cell", static_cast<double>(kSize) * kSize);
    module.Cleanup();
}

}  // namespace

BENCHMARK(InterceptionStep)
    ->ArgsProduct({{1, 31}, {1, 2, 4, 8}})
    ->ArgNames({"method", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
