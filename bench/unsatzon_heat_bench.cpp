// The heat chain of the soil columns on a 20-layer loam, explicit (method 1)
// and implicit (method 11):
// - HeatSteps: one inner step of four heat steps of one column, each with the
//   liquid fraction, conductivities, latent term and heat capacities; reported
//   as ns per layer and heat step (target 60), with allocations (must be 0);
// - SubStep: one sub-step of 300 x 300 cells, hourly, with and without heat
//   transfer (the chain takes three heat steps per hour and four per inner
//   step), at 1, 2, 4 and 8 threads: ns per cell, speed-up over one thread,
//   and the cost over the water-only sub-step (target 1.5). The soil stays
//   unfrozen there, so that the water part is the same in both.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "tables/landuse_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/column_heat.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzonmodellklasse.h"

#include "bench/count_allocations.h"

using bench_support::allocations;

namespace {

constexpr int kLayers = 20;
constexpr int kSize = 300;

std::string folder() {
    static std::string path = bench_support::temp_folder("unsatzon_heat_bench");
    return path;
}

// method 0: no heat transfer.
std::string heat_section(int method) {
    if (method == 0) return "[heat_transfer]\n0\n";
    std::string t = "[heat_transfer]\n1\n" + std::to_string(method) + "\n0\n0\n";
    for (const char* v : {"12", "-0.006", "800", "1500", "2.5", "1e-10", "0.57", "2.2", "4187", "1940", "2090",
                          "334000", "1000", "1.22", "0.5", "60", "1200", "1", "1"})
        t += std::string(v) + "\n";
    return t + "temperature.txt\ntemper.stat 0\ntemper.stk\n0\nthaw.asc\n0\nse.stk\n0\n";
}

struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;
    std::unique_ptr<LanduseTable> landuse;

    explicit Catchment(int method)
        : SquareCatchment(kSize, folder(), bench_support::unsatzon_section(2) + heat_section(method)) {
        landuse = bench_support::landuse_table(log, folder());
        settings.landuseTable = landuse.get();
        bench_support::unsatzon_soil(*this, soil, bench_support::kTwoHorizonLoam, kLayers);
        Add("[elevation_model]", bench_support::hill);
        Add("slope_angle", 8.0);
        // Unfrozen, so that the water part costs the same with and without heat.
        Add("temperature", [](int r, int c) { return 4.0 + 8.0 * std::fabs(std::sin(r * 0.02 + c * 0.03)); });
        Add("precipitation", [](int r, int c) { return 1.0 + std::fabs(std::sin(r * 0.05 + c * 0.03)); });
        auto transpiration = [](int r, int c) { return 0.1 + 0.1 * std::fabs(std::sin(r * 0.01 + c * 0.02)); };
        Add("pot_transpiration0", transpiration);
        Add("pot_transpiration1", transpiration);
        bench_support::add_unsatzon_inputs(*this);
    }
};

struct SetUp {
    int method;
    Catchment catchment;
    std::unique_ptr<unsatzonmodellklasse> module;
    explicit SetUp(int m) : method(m), catchment(m) {
        int error = 0;
        module = std::make_unique<unsatzonmodellklasse>(error, "unsatzon_model", catchment.log, catchment.settings,
                                                        catchment.table.get(), catchment.statistics.data(),
                                                        kStatisticTableUsable, nullptr, nullptr, nullptr, nullptr, 1);
        module->SelectWaterInput(false);
        unsigned int tracerError = 0;
        module->InitTracers(tracerError, 0, nullptr, nullptr, 0);
    }
    ~SetUp() { module->Cleanup(); }
};

std::unique_ptr<SetUp>& current(int method) {
    static std::unique_ptr<SetUp> s;
    if (!s || s->method != method) {
        s.reset();
        s = std::make_unique<SetUp>(method);
    }
    return s;
}

const StepDate kDate{0, 12, 1, 1, 2020};

// A hash of the bits of what the heat chain leaves: a change meant to keep
// every result shows the same value.
struct Checksum {
    std::uint64_t h = 1469598103934665603ULL;
    void mix(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 1099511628211ULL;
    }
};

std::uint64_t grid_checksum(const unsatzonmodellklasse& m, bool heat) {
    Checksum sum;
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c)
            for (int k = 0; k <= kLayers; ++k) {
                sum.mix(m.outputs.theta[r][c][k]);
                sum.mix(m.outputs.qDown[r][c][k]);
                if (!heat) continue;
                sum.mix(m.outputs.soilTemperature[r][c][k]);
                sum.mix(m.outputs.soilSE[r][c][k]);
            }
    return sum.h;
}

// A column half frozen: -4 C at the top warming to +4 C at the bottom.
void HeatSteps(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    unsatzonmodellklasse& m = *current(method)->module;
    omp_set_num_threads(1);
    m.BeginStep(kDate, 0);
    m.HeatBeforeSubStep(kDate);
    SoilColumn col(0, kLayers);
    HeatColumn heat(0, kLayers);
    const SoilType& t = (*m.soilTable)[1];
    col.type = &t;
    col.soilTypeEntry = 1;
    for (int k = 0; k <= kLayers; ++k) {
        const std::size_t l = static_cast<std::size_t>(std::max(k, 1));
        col.thickness[k] = t.thickness[l];
        col.thetaLow[k] = t.theta_res[l];
        col.thetaHigh[k] = t.theta_sat[l];
        col.theta[k] = 0.9 * t.theta_sat[l];
        col.bottomElevation[k] = m.outputs.geodeticHeads[1][1][k];
    }
    m.inputs.airTemperature[1][1] = -6.0;
    for (int k = 0; k <= kLayers; ++k) m.outputs.soilTemperature[1][1][k] = -4.0 + 8.0 * k / kLayers;
    m.HeatLoadCell(heat, col, 1, 1);
    heat.perInnerStep = 4;
    long steps = 0;
    const long before = allocations.load();
    for (auto _ : state) {
        for (int k = 1; k <= kLayers; ++k) heat.temperature[k] = -4.0 + 8.0 * k / kLayers;
        m.HeatInnerStep(heat, col, 1, 1, 900.0);
        steps += 4;
        benchmark::DoNotOptimize(heat.temperature[1]);
    }
    const double allocated = static_cast<double>(allocations.load() - before);
    Checksum sum;
    for (int k = 1; k <= kLayers; ++k) {
        sum.mix(heat.temperature[k]);
        sum.mix(heat.capacity[k]);
        sum.mix(heat.conductivity[k]);
        sum.mix(col.liquidStore[k]);
    }
    std::printf("heat steps method %d checksum %016llx\n", method, static_cast<unsigned long long>(sum.h));
    state.SetLabel(method <= 10 ? "explicit" : "implicit");
    state.counters["ns_per_layer_heat_step"] = benchmark::Counter(
        static_cast<double>(steps * kLayers), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = allocated;
}

double oneThread[3] = {}, waterOnly[9] = {};

// method 0: the water-only sub-step the heat chain is measured against.
void SubStep(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    unsatzonmodellklasse& m = *current(method)->module;
    omp_set_num_threads(threads);
    m.ComputeInitialColumns();
    if (method > 0) m.config.initTemperatureProfile = true;
    m.BeginStep(kDate, 0);
    m.RunSubStep(kDate, 1);
    double seconds = 0.0;
    for (auto _ : state) {
        const double t0 = omp_get_wtime();
        m.RunSubStep(kDate, 1);
        seconds += omp_get_wtime() - t0;
    }
    const int which = method == 0 ? 0 : method <= 10 ? 1 : 2;
    const double per = seconds / static_cast<double>(state.iterations());
    if (threads == 1) oneThread[which] = per;
    if (method == 0) waterOnly[threads] = per;
    state.SetLabel(method == 0 ? "water only" : method <= 10 ? "explicit" : "implicit");
    state.counters["ns_per_cell"] = per / (static_cast<double>(kSize) * kSize) * 1e9;
    state.counters["speed_up"] = oneThread[which] > 0 ? oneThread[which] / per : 0.0;
    state.counters["over_water_only"] = waterOnly[threads] > 0 ? per / waterOnly[threads] : 0.0;
    std::printf("sub-step method %d threads %d checksum %016llx\n", method, threads,
                static_cast<unsigned long long>(grid_checksum(m, method > 0)));
}

}  // namespace

BENCHMARK(HeatSteps)->Arg(1)->Arg(11);
BENCHMARK(SubStep)
    ->ArgsProduct({{0, 1, 11}, {1, 2, 4, 8}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
