// One sub-step of the soil columns on 500 x 500 cells of a 20-layer soil type
// under five snow layers, hourly, at 1, 2, 4 and 8 threads, against the same
// columns without snow. Snow lies on four cells in five, part of it wet enough
// to drain. The time over the cell count is the cost per cell-sub-step; the
// speed-up over one thread and the iterations per inner step are printed as
// counters.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "framework/model/grid_table.h"
#include "gridio/statistic_table.h"
#include "tables/landuse_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kSize = 500;
constexpr int kLayers = 20;
constexpr int kSnowLayers = 5;

std::string folder() {
    static std::string path = [] {
        char pattern[] = "/tmp/unsatzon_snow_bench_XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return path;
}

std::string snow_sections() {
    std::string t = "[heat_transfer]\n1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n"
                    "2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\nt.txt\nt.stat 0\nt.stk\n0\nthaw.asc\n0\nse.stk\n0\n"
                    "[LayeredSnowModel]\n1\n1\n400\n500\n0.5\n0\n0.1\n1\n1\n";
    for (int i = 0; i < 10; ++i) t += "snow" + std::to_string(i) + ".stk\n0\n";
    return t + "[LayeredSnowProperties]\n1\n1 snow MultipleHorizons { layers = 5; ksat = 1e-4; theta_sat = 0.9; "
               "theta_res = 0.01; alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 200; }\n";
}

struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;
    std::unique_ptr<LanduseTable> landuse;

    explicit Catchment(bool snow)
        : SquareCatchment(kSize, folder(), bench_support::unsatzon_section(2) + (snow ? snow_sections() : "")) {
        std::ofstream(folder() + "/landuse.txt")
            << "1\n1 grass method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; "
               "LimitReduWet = 0.5;\n JulDays = 60 120 200 300;\n Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; "
               "LAI = 1 2 3 4;\n Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n "
               "AltDep = 0 0 0 0;\n}\n";
        if (std::FILE* f = std::fopen((folder() + "/landuse.txt").c_str(), "r")) {
            landuse = read_landuse_section(f, log, 2);
            std::fclose(f);
        }
        settings.landuseTable = landuse.get();
        settings.cellsize = 25.0;
        settings.defaultOutputDirectory = nullptr;
        bench_support::one_soil_type(soil, log, bench_support::kTwoHorizonLoam, kLayers);
        settings.soilTable = &soil;
        Add("[zone_grid]", 1.0);
        Add("[elevation_model]", [](int r, int c) { return 300.0 + 80.0 * std::sin(r / 37.0) * std::cos(c / 23.0); });
        Add("zonegrid_soilmodel", 1.0);
        Add("soil_types", 1.0);
        Add("slope_angle", 10.0);
        Add("pot_transpiration0", 0.0);
        Add("pot_transpiration1", 0.0);
        Add("potential_evaporation", 0.0);
        Add("precipitation", 0.0);
        Add("temperature", -2.0);
        Add("rain_fraction", [](int r, int c) { return 0.5 * ((r + c) % 3); });
        bench_support::add_unsatzon_inputs(*this);
    }
};

struct SetUp {
    bool snow;
    Catchment catchment;
    std::unique_ptr<unsatzonmodellklasse> module;
    explicit SetUp(bool withSnow) : snow(withSnow), catchment(withSnow) {
        int error = 0;
        module = std::make_unique<unsatzonmodellklasse>(error, "unsatzon_model", catchment.log, catchment.settings,
                                                        catchment.table.get(), catchment.statistics.data(),
                                                        kStatisticTableUsable, nullptr, nullptr, nullptr, nullptr, 1);
        module->SelectWaterInput(false);
        unsigned int tracerError = 0;
        module->InitTracers(tracerError, 0, nullptr, nullptr, 0);
    }
    // The same pack on every thread count: four cells in five under one to five layers.
    void Snow() {
        unsatzonmodellklasse& m = *module;
        if (!snow) return;
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                const int kind = (r * 7 + c * 3) % 5;
                for (int e = 0; e <= kSnowLayers; ++e) {
                    const bool filled = kind > 0 && e > kSnowLayers - kind;
                    m.snowLayerSolid[r][c][e] = filled ? 10.0 * e + kind : 0.0;
                    m.snowLayerLiquid[r][c][e] = filled ? 0.8 * e * kind : 0.0;
                    m.snowLayerThickness[r][c][e] = m.snowLayerDensity[r][c][e] = -9999.0;
                    m.snowLayerTemperature[r][c][e] = filled ? -0.5 * kind : -9999.0;
                }
            }
    }
    ~SetUp() { module->Cleanup(); }
};

std::unique_ptr<SetUp>& current() {
    static std::unique_ptr<SetUp> s;
    return s;
}

double oneThreadSeconds[2] = {};

void SubStep(benchmark::State& state, bool snow) {
    std::unique_ptr<SetUp>& s = current();
    if (!s || s->snow != snow) {
        s.reset();
        s = std::make_unique<SetUp>(snow);
    }
    unsatzonmodellklasse& m = *s->module;
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    const StepDate date{0, 12, 1, 1, 2020};
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        m.ComputeInitialColumns();
        s->Snow();
        state.ResumeTiming();
        const double t0 = omp_get_wtime();
        // The sub-step body itself: the step's refusal of the heat transfer stays out of it.
        m.SoilColumnSubStep(date, 1, m.domain.firstRow);
        seconds += omp_get_wtime() - t0;
    }
    const double per = seconds / static_cast<double>(state.iterations());
    if (threads == 1) oneThreadSeconds[snow] = per;
    state.counters["ns_per_cell"] = per / (static_cast<double>(kSize) * kSize) * 1e9;
    state.counters["speed_up"] = oneThreadSeconds[snow] > 0 ? oneThreadSeconds[snow] / per : 0.0;
    state.counters["iterations"] = static_cast<double>(m.lastCounts.iterations) / m.lastCounts.innerSteps;
}

void WithoutSnow(benchmark::State& state) { SubStep(state, false); }
void FiveSnowLayers(benchmark::State& state) { SubStep(state, true); }

}  // namespace

BENCHMARK(WithoutSnow)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FiveSnowLayers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
