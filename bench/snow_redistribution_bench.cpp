// Gravitational snow slides on 1000 x 1000 cells: the slide pass alone (one
// thread: it is serial by design), and the snow end of step of method 8 with
// it (alone and after the snow step) at 1, 2, 4 and 8 threads.
// Reported: ns per cell; the speed-up is the 1-thread time over the n-thread time.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_redistribution.h"

namespace {

constexpr int kSize = 1000;

std::string folder() {
    static const std::string path = bench_support::temp_folder("tarnu_slide_bench");
    return path;
}

class Catchment : public bench_support::SquareCatchment {
public:
    explicit Catchment(int method) : SquareCatchment(kSize, folder(), bench_support::snow_section(method)) {
        settings.cellsize = 100.0;
        settings.latitude = 50.0;
        // Every grid starts at 1.0, and the loops below overwrite the ones that vary.
        for (const char* name : {"[zone_grid]", "[elevation_model]", "zonegrid_soilmodel", "albedo", "landuse1",
                                 "precipitation", "temperature", "wind_speed", "air_humidity", "cloudiness",
                                 "AspectCorrectedGlobalRadiation", "snow_evaporation", "slidefraction1",
                                 "slidefraction2", "slidefraction3", "slidefraction4", "slope_angle"})
            Add(name, 1.0);
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                const double x = 0.013 * r + 0.029 * c;
                // A sine surface between 500 and 1500 plus a rise of 3 per row.
                Grid("[elevation_model]")[r][c] = 1000.0 + 500.0 * std::sin(x) + 3.0 * r;
                // Slope ranges from 10 to 50.
                Grid("slope_angle")[r][c] = 30.0 + 20.0 * std::sin(3.0 * x);
                for (int k = 1; k <= 4; ++k)
                    Grid("slidefraction" + std::to_string(k))[r][c] = 0.5 + 0.4 * std::sin(x + k);
            }
        int error = 0;
        // The snow model is built once all grids are in the table; meteorology and snow storage
        // are filled afterwards.
        snow = std::make_unique<schneemodellklasse>(error, "snow_model", log, settings, table.get(),
                                                    statistics.data(), kStatisticTableUsable);
        snow->SetInterceptionFirst(false);
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                const double x = 0.013 * r + 0.029 * c;
                Grid("temperature")[r][c] = -3.0 + 2.0 * std::sin(x);
                Grid("precipitation")[r][c] = 0.0;
                Grid("air_humidity")[r][c] = 0.8;
                Grid("cloudiness")[r][c] = 0.5 + 0.4 * std::cos(x);
                Grid("AspectCorrectedGlobalRadiation")[r][c] = 150.0;
                Grid("wind_speed")[r][c] = 2.0;
                snow->solidStorage[r][c] = 300.0 + 100.0 * std::sin(x);
                // Total storage equals solid storage, so the run starts with no liquid water.
                snow->totalStorage[r][c] = snow->solidStorage[r][c];
            }
    }
    // The destructor body runs before the unique_ptr member is destroyed, so Cleanup still sees a
    // live model.
    ~Catchment() { snow->Cleanup(); }

    std::unique_ptr<schneemodellklasse> snow;
};

void BM_SlidePass(benchmark::State& state) {
    omp_set_num_threads(1);
    Catchment catchment(8);
    for (auto _ : state) catchment.snow->RedistributeSnow();
    bench_support::count_per_cell(state, "s_per_cell", static_cast<double>(kSize) * kSize);
    state.SetLabel("slides only, 1 thread");
}

void BM_SnowEndStepWithSlides(benchmark::State& state) {
    // range(0) decides whether RunStep comes before EndStep, and range(1) sets the thread count.
    const bool withStep = state.range(0) != 0;
    omp_set_num_threads(static_cast<int>(state.range(1)));
    Catchment catchment(8);
    long hour = 0;
    for (auto _ : state) {
        // The second date field cycles from 1 to 24 as hour grows.
        const StepDate date{0, hour % 24 + 1, 15, 1, 2023};
        if (withStep) catchment.snow->RunStep(date);
        catchment.snow->EndStep(date);
        ++hour;
    }
    bench_support::count_per_cell(state, "s_per_cell", static_cast<double>(kSize) * kSize);
    state.SetLabel(std::string(withStep ? "step + end of step" : "end of step") + ", method 8, " +
                   std::to_string(state.range(1)) + " threads");
}

}  // namespace

BENCHMARK(BM_SlidePass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SnowEndStepWithSlides)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

BENCHMARK_MAIN();
