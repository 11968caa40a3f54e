// One snow step on 1000 x 1000 cells: the degree-day method (1) and the energy
// balance with its surface-temperature search (5), at 1, 2, 4 and 8 threads.
// Reported: ns per cell; the speed-up is the 1-thread time over the n-thread time.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "snow/schneemodellklasse.h"

namespace {

// Side of the square grid; rows and columns run 1..kSize, so one step touches 10^6 cells, the
// count that count_per_cell divides by.
constexpr int kSize = 1000;

std::string folder() {
    // A function-local static, so the temporary folder is made once, on the first call, and every
    // Catchment built afterwards shares it.
    static const std::string path = bench_support::temp_folder("tarnu_snow_bench");
    return path;
}

class Catchment : public bench_support::SquareCatchment {
public:
    // The method number goes into the snow section of the control text; the benchmark passes 1 or
    // 5.
    explicit Catchment(int method) : SquareCatchment(kSize, folder(), bench_support::snow_section(method)) {
        settings.cellsize = 100.0;
        settings.latitude = 50.0;
        // Every input grid is registered with the constant 1.0 before the model is built, so the
        // table handed to the constructor already holds them all.
        for (const char* name : {"[zone_grid]", "[elevation_model]", "zonegrid_soilmodel", "albedo", "landuse1",
                                 "precipitation", "temperature", "wind_speed", "air_humidity", "cloudiness",
                                 "AspectCorrectedGlobalRadiation", "snow_evaporation"})
            Add(name, 1.0);
        int error = 0;
        snow = std::make_unique<schneemodellklasse>(error, "snow_model", log, settings, table.get(),
                                                    statistics.data(), kStatisticTableUsable);
        snow->SetInterceptionFirst(false);
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                const double x = 0.013 * r + 0.029 * c;
                // sin(x) lies in [-1, 1], so method 1 gets 1 to 3 degrees and method 5 gets -5 to
                // -1 degrees.
                Grid("temperature")[r][c] = method == 1 ? 2.0 + std::sin(x) : -3.0 + 2.0 * std::sin(x);
                Grid("precipitation")[r][c] = 0.0;
                Grid("air_humidity")[r][c] = 0.8;
                // Cloudiness varies between 0.1 and 0.9 over the grid.
                Grid("cloudiness")[r][c] = 0.5 + 0.4 * std::cos(x);
                Grid("AspectCorrectedGlobalRadiation")[r][c] = 150.0;
                Grid("wind_speed")[r][c] = 2.0;
                snow->solidStorage[r][c] = 1.0e6;  // never melts away during the run
            }
    }
    // The destructor body runs before the member unique_ptr is destroyed, so Cleanup is called on
    // a live model.
    ~Catchment() { snow->Cleanup(); }

    std::unique_ptr<schneemodellklasse> snow;
};

void BM_SnowStep(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    // Set before the Catchment is built, so every parallel region in both set-up and steps uses
    // range(1) threads.
    omp_set_num_threads(static_cast<int>(state.range(1)));
    Catchment catchment(method);
    long hour = 0;
    for (auto _ : state) {
        // The second field cycles 1, 2, ..., 24, 1 while the other fields stay fixed; for example,
        // hour 25 gives 2.
        catchment.snow->RunStep(StepDate{0, hour % 24 + 1, 15, 1, 2023});
        ++hour;
    }
    bench_support::count_per_cell(state, "s_per_cell", static_cast<double>(kSize) * kSize);
    state.SetLabel("method " + std::to_string(method) + ", " + std::to_string(state.range(1)) + " threads");
}

}  // namespace

// ArgsProduct gives 8 runs: methods {1, 5} times threads {1, 2, 4, 8}. Real time is used because
// the work is spread over threads.
BENCHMARK(BM_SnowStep)
    ->ArgsProduct({{1, 5}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

BENCHMARK_MAIN();
