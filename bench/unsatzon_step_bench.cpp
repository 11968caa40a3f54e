// One sub-step of the unsaturated zone (the soil columns, the statistics pass
// and the single-point rows) on 1000 x 1000 cells of a 20-layer soil type,
// hourly, at 1, 2, 4 and 8 threads: method 2 with dry forcing (transpiration
// only) and wet forcing (5 mm per hour), method 3, and method 2 dry with one
// non-evaporating soil tracer. The time over the cell
// count is the cost per cell-sub-step; the mean inner steps, iterations per
// inner step and the speed-up over one thread are printed as counters.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "framework/tracer_types.h"
#include "gridio/statistic_table.h"
#include "tables/parameter_tables.h"
#include "tables/landuse_table.h"
#include "bench/bench_support.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// The grid side; TARNU_BENCH_SIDE picks a smaller one for quick comparisons.
const int kSize = [] {
    const char* side = std::getenv("TARNU_BENCH_SIDE");
    const int n = side ? std::atoi(side) : 0;
    return n > 0 && n <= 1000 ? n : 1000;
}();
constexpr int kLayers = 20;

std::string folder() {
    static std::string path = bench_support::temp_folder("unsatzon_bench");
    return path;
}

// The grids the module binds, with terrain and two soil depths of the table's type.
struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;
    std::unique_ptr<LanduseTable> landuse;

    explicit Catchment(int method, double rain) : SquareCatchment(kSize, folder(), bench_support::unsatzon_section(method)) {
        landuse = bench_support::landuse_table(log, folder());
        settings.landuseTable = landuse.get();
        bench_support::unsatzon_soil(*this, soil, bench_support::kTwoHorizonLoam, kLayers);
        Add("[elevation_model]", bench_support::hill);
        Add("slope_angle", [](int r, int c) { return 5.0 + 10.0 * std::fabs(std::sin(r * 0.3 + c * 0.17)); });
        auto transpiration = [](int r, int c) { return 0.1 + 0.1 * std::fabs(std::sin(r * 0.01 + c * 0.02)); };
        Add("pot_transpiration0", transpiration);
        Add("pot_transpiration1", transpiration);
        Add("potential_evaporation", 0.05);
        Add("precipitation", [rain](int r, int c) { return rain * (0.5 + std::fabs(std::sin(r * 0.05 + c * 0.03))); });
        bench_support::add_unsatzon_inputs(*this);
    }
};

struct Forcing {
    int method;
    double rain;
    int tracers = 0;  // non-evaporating soil tracers
    bool operator==(const Forcing& o) const { return method == o.method && rain == o.rain && tracers == o.tracers; }
};

// One module at a time: each holds about a gigabyte.
struct SetUp {
    Forcing forcing;
    Catchment catchment;
    std::unique_ptr<unsatzonmodellklasse> module;
    std::vector<TracerDefinition> tracers;
    explicit SetUp(Forcing f) : forcing(f), catchment(f.method, f.rain) {
        for (int i = 1; i <= f.tracers; ++i) catchment.Add("concflux_tracer_" + std::to_string(i) + "_input", 1.0);
        int error = 0;
        module = std::make_unique<unsatzonmodellklasse>(error, "unsatzon_model", catchment.log, catchment.settings,
                                                        catchment.table.get(), catchment.statistics.data(),
                                                        kStatisticTableUsable, nullptr, nullptr, nullptr, nullptr, 1);
        module->SelectWaterInput(false);
        // As the application does: flow-time zones and runoff arrays before the first step.
        unsigned int tracerError = 0;
        tracers.resize(static_cast<std::size_t>(f.tracers) + 1);
        for (TracerDefinition& t : tracers) {
            t.name = "bnc";
            t.maxConc = 1e6;
            t.soilini = 1.0;
            t.gwini = 2.0;
            t.path = folder() + "/";
            t.statext = "sta";
            t.gridext = "stk";
        }
        module->InitTracers(tracerError, f.tracers, tracers.data(), catchment.statistics.data(),
                            kStatisticTableUsable);
    }
    ~SetUp() { module->Cleanup(); }
};

std::unique_ptr<SetUp>& current() {
    static std::unique_ptr<SetUp> s;
    return s;
}

double oneThreadSeconds[4] = {};

// A hash of the bits of the columns' water contents, heads and fluxes after
// the timed sub-step: a change meant to keep every result shows the same value.
std::uint64_t column_checksum(const unsatzonmodellklasse& m) {
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 1099511628211ULL;
    };
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) {
            for (int k = 0; k <= kLayers; ++k) {
                mix(m.outputs.theta[r][c][k]);
                mix(m.outputs.hydraulicHeads[r][c][k]);
                mix(m.outputs.qDown[r][c][k]);
            }
            if (m.outputs.interflow) mix(m.outputs.interflow[r][c]);
        }
    return h;
}

void SubStep(benchmark::State& state, Forcing f, int which) {
    std::unique_ptr<SetUp>& s = current();
    if (!s || !(s->forcing == f)) {
        s.reset();
        s = std::make_unique<SetUp>(f);
    }
    unsatzonmodellklasse& m = *s->module;
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    const StepDate date{0, 12, 1, 6, 2020};
    // Every thread count starts from the same columns, one sub-step after the initial state.
    m.ComputeInitialColumns();
    m.BeginStep(date, 0);
    m.RunSubStep(date, 1);
    double seconds = 0.0;
    for (auto _ : state) {
        const double t0 = omp_get_wtime();
        m.RunSubStep(date, 1);
        seconds += omp_get_wtime() - t0;
    }
    const double cells = static_cast<double>(kSize) * kSize;
    const double per = seconds / static_cast<double>(state.iterations());
    if (threads == 1) oneThreadSeconds[which] = per;
    state.counters["ns_per_cell"] = per / cells * 1e9;
    state.counters["speed_up"] = oneThreadSeconds[which] > 0 ? oneThreadSeconds[which] / per : 0.0;
    state.counters["inner_steps"] = static_cast<double>(m.state.lastCounts.innerSteps) / m.state.lastCounts.cells;
    state.counters["iterations"] = static_cast<double>(m.state.lastCounts.iterations) / m.state.lastCounts.innerSteps;
    std::printf("method %d rain %g tracers %d threads %d checksum %016llx\n", f.method, f.rain, f.tracers, threads,
                static_cast<unsigned long long>(column_checksum(m)));
}

void Method2Dry(benchmark::State& state) { SubStep(state, Forcing{2, 0.0}, 0); }
void Method2Wet(benchmark::State& state) { SubStep(state, Forcing{2, 5.0}, 1); }
void Method3Wet(benchmark::State& state) { SubStep(state, Forcing{3, 5.0}, 2); }
void Method2DryTracer(benchmark::State& state) { SubStep(state, Forcing{2, 0.0, 1}, 3); }

}  // namespace

BENCHMARK(Method2Dry)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Method2Wet)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Method3Wet)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Method2DryTracer)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
