// The column kernels of the Varivazu step on a 20-layer loam column: one
// iteration is heads, layer fluxes with balancing, limitation and the update.
// Three columns: dry (0.12, table in the lowest layer), wet (0.40, same table)
// and a table at 1 m; each benchmark iteration runs one sub-step of 900 s until
// it converges (at most 50 iterations) from the same start. Reported: ns per
// active layer and iteration (target 50), root uptake per land-use layer
// (target 0.5 us), macropore infiltration (0.2 us), allocations per call
// (counted by the replaced operator new; must be 0), and the columns of 4096
// cells in an OpenMP loop at 1, 2, 4 and 8 threads (ns per cell, speed-up =
// 1-thread time over n-thread time).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/soil_column.h"
#include "bench/bench_support.h"
#include "unsatzon/unsatzonmodellklasse.h"

#include "bench/count_allocations.h"

using bench_support::allocations;

namespace {

constexpr int kLayers = 20;
constexpr int kCells = 64;  // grid side of the threaded run: 4096 cells
// Sub-step length in seconds, passed to every kernel call.
constexpr double kDt = 900.0;

// The folder is created on the first call, and later calls return the same path.
std::string folder() {
    static std::string path = bench_support::temp_folder("unsatzon_kernels_bench");
    return path;
}

// A 64 x 64 grid with a single loam type, and a constant value in every grid.
struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;

    Catchment() : SquareCatchment(kCells, folder(), bench_support::unsatzon_section(2)) {
        settings.cellsize = 25.0;
        settings.defaultOutputDirectory = nullptr;
        bench_support::one_soil_type(
            soil, log,
            "1 loam MultipleHorizons { layers = 20; ksat = 1e-5; theta_sat = 0.43; theta_res = 0.078; alpha = "
            "3.6; Par_n = 1.56; thickness = 0.1; MacroCapacity = 36; PMacroThresh = 3.6; MacroDepth = 0.55; "
            "CapacityRedu = 0.8; }",
            kLayers);
        // The settings keep the table's address, so the table must live as long as the catchment
        // does.
        settings.soilTable = &soil;
        Add("[zone_grid]", 1.0);
        // 300, the same surface elevation that fill starts every column from.
        Add("[elevation_model]", 300.0);
        Add("zonegrid_soilmodel", 1.0);
        Add("soil_types", 1.0);
        Add("slope_angle", 8.0);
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
    }
    // Cleanup runs before the members are destroyed.
    ~SetUp() { module->Cleanup(); }
};

// One module shared by all four benchmarks. It is built on first use, so its cost stays out of
// every timing.
SetUp& shared() {
    static SetUp s;
    return s;
}

// The three start columns: water content above the table and the table layer.
struct Scenario {
    const char* name;
    // Water content of every layer above the table layer.
    double theta;
    // First saturated layer: 20 puts the table in the lowest layer, 10 at 1 m.
    int tableLayer;
    double input;  // m/s
};
// Iteration's Arg 0 to 2 indexes this array.
const Scenario kScenarios[] = {{"dry", 0.12, 20, 1e-6}, {"wet", 0.40, 20, 5e-6}, {"table_1m", 0.25, 10, 2e-6}};

// Lays the column out from a surface at 300 downward, each layer bottom being the one above minus
// its thickness. With 0.1 m layers, layer 10 ends at 299.0.
void fill(SoilColumn& c, const SoilType& t, double theta) {
    c.type = &t;
    c.soilTypeEntry = 1;
    c.bottomElevation[0] = 300.0;
    for (int k = 1; k <= kLayers; ++k) {
        c.thickness[k] = t.thickness[static_cast<size_t>(k)];
        c.bottomElevation[k] = c.bottomElevation[k - 1] - c.thickness[k];
        c.thetaLow[k] = t.theta_res[static_cast<size_t>(k)];
        c.thetaHigh[k] = t.theta_sat[static_cast<size_t>(k)];
        c.theta[k] = theta;
    }
    // Fluxes and river terms are zeroed over indices 0 to kLayers, so nothing from an earlier use
    // carries over.
    for (double* a : {c.flux, c.lateralOutflow, c.riverInflow, c.riverOutflow}) std::fill(a, a + kLayers + 1, 0.0);
}

// One sub-step; returns the iterations and adds the active layers they covered.
int sub_step(unsatzonmodellklasse& m, SoilColumn& c, int row, int col, double input, long& layerIterations) {
    // The sub-step starts with the old, mean and current contents equal, and relaxation restarts
    // at 0.
    for (int k = 1; k <= kLayers; ++k) c.thetaOld[k] = c.thetaMean[k] = c.theta[k];
    c.relaxation = 0;
    const int gw = static_cast<int>(m.outputs.groundwaterLevel[row][col]);
    // Layers counted per iteration: two below the deeper of the table and the evaporation layer,
    // capped at kLayers. With the table at layer 10 and the evaporation layer no deeper, this is
    // 12.
    const int active = std::min(kLayers, std::max(gw, c.evaporationLayer) + 2);
    int b = 0;
    // Each pass runs heads, fluxes, limitation and update in that order. The fluxes take the heads
    // just computed, and the update takes the limited fluxes.
    for (int it = 0;; ++it) {
        m.ComputeHydraulicHeads(c.topIndex, row, col, it, &c.evaporationLayer, c.type, &c.meanSuction, c.riverInflow,
                                c.riverOutflow, c.suctionOld, c.thetaOld, c.thetaMean, c.head, c.bottomElevation,
                                c.liquidFraction, c.thetaLow, c.thetaHigh);
        m.ComputeLayerFluxes(c.topIndex, row, col, 1, c.evaporationLayer, 0.0, input, kDt, c.clayLayer,
                             c.lateralOutflow, c.flux, c.riverInflow, c.riverOutflow, c.riverConcentration, c.thetaLow,
                             c.thetaHigh, c.thetaOld, c.thetaMean, c.bottomElevation, c.head, c.thickness,
                             &c.drainageFlux, &c.totalRiverInflow, &c.totalRiverOutflow, c.liquidFraction, c.ksat);
        m.LimitFluxes(c.topIndex, row, col, 10, &c.evaporationLayer, kDt, c.riverInflow, c.riverOutflow, c.thetaOld,
                      c.thetaTrial, c.thetaHigh, c.thetaLow, c.flux, c.lateralOutflow, c.thickness,
                      &c.totalRiverInflow, &c.totalRiverOutflow, c.liquidFraction);
        // b is the one-based iteration number passed to the update and returned at the end.
        b = it + 1;
        const double change = m.UpdateWaterContent(c.topIndex, row, col, b, &c.evaporationLayer, kDt, c.riverInflow,
                                                   c.riverOutflow, c.theta, c.thetaMean, c.thetaOld, c.flux,
                                                   c.lateralOutflow, c.thickness, &c.relaxation);
        layerIterations += active;
        // The loop ends once the change is at most 1e-5, or at most 5e-5 from the 21st iteration
        // on. It always stops after 50 iterations, whatever the change.
        if (change <= (b > 20 ? 5e-5 : 1e-5) || b >= 50) break;
    }
    return b;
}

// Sets the table layer and its depth, taken as the layer's midpoint minus the 300 surface, so it
// is negative below ground. With 0.1 m layers, layer 10 gives -0.95.
void set_table(unsatzonmodellklasse& m, const SoilColumn& c, int row, int col, int layer) {
    m.outputs.groundwaterLevel[row][col] = layer;
    m.outputs.groundwaterDistance[row][col] = (c.bottomElevation[layer - 1] + c.bottomElevation[layer]) / 2 - 300.0;
}

void Iteration(benchmark::State& state) {
    unsatzonmodellklasse& m = *shared().module;
    const Scenario& s = kScenarios[state.range(0)];
    state.SetLabel(s.name);
    // One thread, because each benchmark here works on a single column.
    omp_set_num_threads(1);
    SoilColumn c(0, kLayers);
    const SoilType& t = (*m.soilTable)[1];
    fill(c, t, s.theta);
    set_table(m, c, 1, 1, s.tableLayer);
    long layerIterations = 0, iterations = 0;
    const long before = allocations.load();
    for (auto _ : state) {
        // Reset before every run: layers from the table down are saturated at 0.43, those above
        // get the scenario's content, so every sub-step starts alike.
        for (int k = 1; k <= kLayers; ++k) c.theta[k] = k >= s.tableLayer ? 0.43 : s.theta;
        iterations += sub_step(m, c, 1, 1, s.input, layerIterations);
        benchmark::DoNotOptimize(c.theta[1]);
    }
    const double allocated = static_cast<double>(allocations.load() - before);
    // An inverted rate over layer-iterations gives the time per active layer and iteration.
    state.counters["ns_per_layer_iteration"] = benchmark::Counter(
        static_cast<double>(layerIterations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Mean iterations per sub-step over the benchmark's runs.
    state.counters["iterations_per_substep"] = static_cast<double>(iterations) / state.iterations();
    // Allocations made during the whole loop, read from the counter that the replaced operator new
    // keeps.
    state.counters["allocations"] = allocated;
}

void RootUptake(benchmark::State& state) {
    unsatzonmodellklasse& m = *shared().module;
    omp_set_num_threads(1);
    SoilColumn c(0, kLayers);
    const SoilType& t = (*m.soilTable)[1];
    fill(c, t, 0.2);
    c.theta[1] = 0.09;  // a dry top layer: stress and shifts
    const long before = allocations.load();
    for (auto _ : state) {
        // The call takes these and extraction[0] by pointer or array, so they are set before each
        // call and every call starts from the same values.
        double zR = 0.8, v = 0.9, Tp = 1e-7;
        c.extraction[0] = 0.0;
        const int K = m.RootWaterUptake(1, 1, 1, c.rootedFraction, c.transpiration, 1.0, 60.0, 0.9, 0.3, 5e-8, kDt,
                                        0.2, c.evaporation, &zR, &v, &Tp, c.thickness, c.thetaHigh, c.thetaLow,
                                        c.theta, c.liquidFraction, c.bottomElevation, c.extraction, c.rootShare, 15);
        benchmark::DoNotOptimize(K);
    }
    state.counters["allocations"] = static_cast<double>(allocations.load() - before);
}

void Macropores(benchmark::State& state) {
    unsatzonmodellklasse& m = *shared().module;
    omp_set_num_threads(1);
    SoilColumn c(0, kLayers);
    const SoilType& t = (*m.soilTable)[1];
    fill(c, t, 0.2);
    const long before = allocations.load();
    for (auto _ : state) {
        // The top six layers and P are reset each time, so every call starts from the same water.
        for (int k = 1; k <= 6; ++k) c.theta[k] = 0.2;
        double P = 2e-5;
        benchmark::DoNotOptimize(m.MacroporeInfiltration(&P, &t, c.thickness, c.macroCapacity, c.thetaHigh,
                                                         kDt * 1000.0, c.theta, c.macroInflow));
    }
    state.counters["allocations"] = static_cast<double>(allocations.load() - before);
}

// Every cell of the 64 x 64 grid a sub-step of the table-at-1-m column, the
// columns made once per thread outside the timing.
void Cells(benchmark::State& state) {
    unsatzonmodellklasse& m = *shared().module;
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    const SoilType& t = (*m.soilTable)[1];
    // One column per thread, chosen by omp_get_thread_num. The num_threads clause caps the team at
    // threads, so the index stays in range and no two threads share a column.
    std::vector<SoilColumn> columns(static_cast<size_t>(threads));
    for (SoilColumn& c : columns) {
        c.Allocate(0, kLayers);
        fill(c, t, 0.25);
    }
    for (int r = 1; r <= kCells; ++r)
        for (int q = 1; q <= kCells; ++q) set_table(m, columns[0], r, q, 10);
    for (auto _ : state) {
        long total = 0;
#pragma omp parallel for schedule(static) num_threads(threads) reduction(+ : total)
        for (int r = 1; r <= kCells; ++r) {
            SoilColumn& c = columns[static_cast<size_t>(omp_get_thread_num())];
            for (int q = 1; q <= kCells; ++q) {
                // Reset per cell, so every cell runs the same sub-step from the same start.
                for (int k = 1; k <= kLayers; ++k) c.theta[k] = k >= 10 ? 0.43 : 0.25;
                // Receives the layer counts, which this benchmark does not report.
                long layers = 0;
                total += sub_step(m, c, r, q, 2e-6, layers);
            }
        }
        benchmark::DoNotOptimize(total);
    }
    // An inverted rate over the 4096 cells of each iteration gives the time per cell.
    state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(kCells) * kCells,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

}  // namespace

// Arg indexes kScenarios.
BENCHMARK(Iteration)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(RootUptake)->Unit(benchmark::kNanosecond);
BENCHMARK(Macropores)->Unit(benchmark::kNanosecond);
// Arg is the thread count. Real time is used because CPU time would add up over the threads.
BENCHMARK(Cells)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
