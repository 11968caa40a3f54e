// One step of the radiation correction (shading, 24 sub-intervals) and of
// daily Penman-Monteith on a 1000 x 1000-cell grid, at 1, 2, 4 and 8 threads.
// The time per iteration divided by the cell count is the cost per cell; the
// speed-up is the 1-thread time over the n-thread time. Shadow casting runs
// serially by design (its sweep order is part of the result).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "radiation_et/expokorrklasse.h"
#include "radiation_et/verdunstungsmodellklasse.h"

namespace {

constexpr int kSize = 1000;

// The static path is created once, so every Catchment in the run writes into the same folder.
std::string folder() {
    static std::string path = bench_support::temp_folder("radiation_bench");
    return path;
}

// A model of kSize x kSize cells with rough terrain and daily meteorology.
struct Catchment : bench_support::SquareCatchment {
    // These settings are changed after the base class is constructed and before any module reads
    // them.
    explicit Catchment(const std::string& control) : SquareCatchment(kSize, folder(), control) {
        settings.cellsize = 25.0;
        settings.latitude = 47.0;
        settings.longitude = settings.referenceMeridian = 15.0;
        settings.defaultOutputDirectory = nullptr;
        Add("[zone_grid]", [](int, int) { return 1.0; });
        // Elevation varies smoothly between 1100 and 1900.
        Add("[elevation_model]", [](int r, int c) { return 1500.0 + 400.0 * std::sin(r / 37.0) * std::cos(c / 23.0); });
        Add("slope_angle", [](int r, int c) { return 10.0 + 25.0 * std::fabs(std::sin(r * 0.3 + c * 0.17)); });
        // Aspect stays in [0, 360); for example r = 1, c = 1 gives 7 + 13 = 20.
        Add("slope_aspect", [](int r, int c) { return std::fmod(r * 7.0 + c * 13.0, 360.0); });
        Add("temperature", [](int r, int c) { return 5.0 + 0.001 * (r - c); });
        // Depends on the row only: r % 7 runs from 0 to 6, so values run from 0.3 up to about
        // 0.643.
        Add("sunshine_duration", [](int r, int) { return 0.3 + 0.4 * (r % 7) / 7.0; });
    }
};

const char* const kRadiation =
    "[radiation_correction]\n1\n1440\n1\ntk.asc\n0\n2.0\nexkorr.asc\n0\nshadow.asc\n0\n1\n24\n";

const char* const kEvapotranspiration =
    "[evapotranspiration]\n1\n1440\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n0.2 0.2 0.2 0.3 0.3 0.3 0.3 0.3 0.3 0.2 0.2 0.2\n"
    "1.0\netp.asc\n0\netp.stat 0\netr.asc\n0\netr.stat 0\nevap.asc\n0\nevap.stat 0\nevr.asc\n0\nevr.stat 0\n"
    "es.asc\n0\nes.stat 0\neip.asc\n0\neip.stat 0\nrgex.stat 0\n0.23 0.33 0.34 0.10\n0.072 -0.808 1.749 -0.239\n"
    "0.7 0.1\n1000\n8 8 8 8 8 8 8 8 8 8 8 8\n0.6 0.1\ncloud.stat 0\nHamonCorrectionOpenWater = 1.0\n";

// The catchment and the module are built before the timed loop, so only RunStep is measured.
void RadiationCorrectionStep(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    Catchment c(kRadiation);
    int error = 0;
    expokorrklasse module(error, "radiation_correction", c.log, c.settings, c.table.get(), c.statistics.data(),
                          kStatisticTableUsable);
    // Every iteration passes the same date, so each one repeats an identical step.
    for (auto _ : state) module.RunStep(StepDate{0, 24, 21, 3, 2021});
    bench_support::count_per_cell(state, "ns_per_cell", static_cast<double>(kSize) * kSize);
    module.Cleanup();
}

void PenmanMonteithDailyStep(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    Catchment c(kEvapotranspiration);
    // Helper that turns a number into a grid filler returning that value for every cell.
    auto constant = [](double v) { return [v](int, int) { return v; }; };
    // These grids go into the table before the module is constructed from it.
    c.Add("temperature_night", constant(2.0));
    c.Add("landuse1", constant(1.0));
    // Leaf area index runs from 1 to 5, depending on the row.
    c.Add("leaf_area_index1", [](int r, int) { return 1.0 + (r % 5); });
    c.Add("root_depth1", constant(0.5));
    c.Add("vegetation_coverage_degree1", constant(0.7));
    c.Add("SurfaceCanopyResistance1", constant(70.0));
    c.Add("SurfaceIntercepResistance1", constant(10.0));
    c.Add("RoughnessLength1", constant(0.1));
    // Wind speed runs from 1 to 4, depending on the column.
    c.Add("wind_speed", [](int, int col) { return 1.0 + (col % 4); });
    c.Add("SurfaceEvaporationResistance", constant(100.0));
    c.Add("albedo", constant(0.2));
    c.Add("global_radiation", [](int r, int) { return 3000.0 + r; });
    c.Add("air_humidity", constant(0.7));
    int error = 0;
    verdunstungsmodellklasse module(error, "evapotranspiration", c.log, c.settings, c.table.get(),
                                    c.statistics.data(), kStatisticTableUsable);
    // Only the potential step is timed.
    for (auto _ : state) module.RunPotentialStep(StepDate{0, 24, 21, 3, 2021});
    bench_support::count_per_cell(state, "ns_per_cell", static_cast<double>(kSize) * kSize);
    module.Cleanup();
}

}  // namespace

// Each argument is the OpenMP thread count for that run.
BENCHMARK(RadiationCorrectionStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PenmanMonteithDailyStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
