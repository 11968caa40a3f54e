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
#include "framework/grid_table.h"
#include "gridio/statistic_table.h"
#include "tables/landuse_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kSize = 500;
constexpr int kLayers = 20;
constexpr int kSnowLayers = 5;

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
        : SquareCatchment(kSize, bench_support::bench_folder(),
                          bench_support::unsatzon_section(2) + (snow ? snow_sections() : "")) {
        landuse = bench_support::landuse_table(log, bench_support::bench_folder());
        settings.landuseTable = landuse.get();
        bench_support::unsatzon_soil(*this, soil, bench_support::kTwoHorizonLoam, kLayers);
        Add("[elevation_model]", bench_support::hill);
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
    bench_support::UnsatzonModule module;
    explicit SetUp(bool withSnow) : snow(withSnow), catchment(withSnow) {
        module = bench_support::make_unsatzon(catchment);
        bench_support::without_tracers(*module);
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
                    m.outputs.snowLayerSolid[r][c][e] = filled ? 10.0 * e + kind : 0.0;
                    m.outputs.snowLayerLiquid[r][c][e] = filled ? 0.8 * e * kind : 0.0;
                    m.outputs.snowLayerThickness[r][c][e] = m.outputs.snowLayerDensity[r][c][e] = -9999.0;
                    m.outputs.snowLayerTemperature[r][c][e] = filled ? -0.5 * kind : -9999.0;
                }
            }
    }
};

double oneThreadSeconds[2] = {};

void SubStep(benchmark::State& state, bool snow) {
    SetUp& s = bench_support::one_at_a_time<SetUp>(snow);
    unsatzonmodellklasse& m = *s.module;
    const int threads = bench_support::use_threads(state);
    const StepDate date{0, 12, 1, 1, 2020};
    // The sub-step body itself, after the heat chain's preparation of the step.
    const double per = bench_support::seconds_per_iteration(
        state, [&] { m.SoilColumnSubStep(date, 1, m.domain.firstRow); },
        [&] {
            m.ComputeInitialColumns();
            s.Snow();
            if (m.config.heatTransferMethod > 0) {
                m.HeatBeginStep();
                m.HeatBeforeSubStep(date);
            }
        });
    bench_support::count_thread_sweep(state, threads, per, static_cast<double>(kSize) * kSize, oneThreadSeconds[snow]);
    state.counters["iterations"] = static_cast<double>(m.state.lastCounts.iterations) / m.state.lastCounts.innerSteps;
}

void WithoutSnow(benchmark::State& state) { SubStep(state, false); }
void FiveSnowLayers(benchmark::State& state) { SubStep(state, true); }

}  // namespace

BENCHMARK(WithoutSnow)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FiveSnowLayers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
