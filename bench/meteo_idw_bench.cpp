// One inverse-distance step of a meteorological input on 1000 x 1000 cells of
// 100 m with 200 stations, about 30 of them within the search radius of a
// cell. Peer: the naive evaluation that weighs every station at every cell
// and step (the same input with its weight table dropped). Arguments: threads.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "bench/bench_support.h"
#include "meteo/meteointerpol.h"

namespace {

constexpr int kSize = 1000;
constexpr int kStations = 200;
constexpr int kSteps = 50;

struct Setup : bench_support::StationSquare {
    meteointerpol* cached = nullptr;
    meteointerpol* naive = nullptr;

    Setup() : StationSquare(kSize) {
        std::mt19937_64 random(3);
        std::uniform_real_distribution<double> place(0.0, kSize * 100.0), value(-15.0, 25.0);
        std::vector<double> x(kStations), y(kStations);
        for (int i = 0; i < kStations; ++i) {
            x[static_cast<size_t>(i)] = place(random);
            y[static_cast<size_t>(i)] = place(random);
        }
        WriteStations(x, y, kSteps,
                      [&](int step, int i) { return (i + step) % 11 == 0 ? -9999.0 : value(random); });
        // pi R^2 holds 30 stations' share of the 100 km square
        const double radius = std::sqrt(30.0 / kStations * 1e10 / 3.14159265358979);
        std::ofstream(folder + "/run.ctl.intern")
            << "[temperature]\n1\n" << folder << "/stations.txt\nnone\n" << folder
            << "/t.asc\n0\n1.0\nnone 0\n999\n2\n0\n"
            << radius << "\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
        cached = MakeInput(6);
        naive = MakeInput(7);
        naive->idwWeights.Clear();
    }
    ~Setup() {
        for (meteointerpol* m : {cached, naive}) {
            m->Cleanup();
            delete m;
        }
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void Run(benchmark::State& state, meteointerpol* m) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) bench_support::interpolate_step(*m);
    state.counters["threads"] = omp_get_max_threads();
    // seconds per cell, printed with its SI prefix ("43n" is 43 ns)
    bench_support::count_per_cell(state, "per_cell", static_cast<double>(kSize) * kSize);
    state.counters["pairs_per_cell"] = static_cast<double>(setup().cached->idwWeights.pairCount()) / (kSize * kSize);
    state.counters["table_MiB"] = static_cast<double>(setup().cached->idwWeights.bytes()) / 1048576.0;
}

void BM_IdwStepPrecomputed(benchmark::State& state) { Run(state, setup().cached); }
void BM_IdwStepNaive(benchmark::State& state) { Run(state, setup().naive); }

}  // namespace

BENCHMARK(BM_IdwStepPrecomputed)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdwStepNaive)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
