// A groundwater sub-step on 1000 x 1000 cells, two layers, one tracer, split
// into its phases, by thread count. Targets: everything but the solve at most
// 60 ms per sub-step on one core; the baseflow hand-back and the commit at most
// 8 % of the sub-step at 8 threads; speed-up of the non-solve part at least
// 0.8 x cores up to 8.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "framework/tracer_types.h"
#include "processes/gwflowclass.h"
#include "tables/soil_table.h"

namespace {

constexpr int kSize = 1000;

const char* const kControl =
    "[groundwater_flow]\n1\n60\n1\n10\n1e-8\n1\n1.5\n0\n2\n0 0\ncp.txt\n0\n"
    "h1.asc\n0\nfx1.asc\n0\nfy1.asc\n0\nb1.asc\n0\nh2.asc\n0\nfx2.asc\n0\nfy2.asc\n0\nb2.asc\n0\n";

struct Model {
    Model() : area(kSize, bench_support::temp_folder("tarnu_gwflow_step_bench"), kControl) {
        area.settings.cellsize = 25.0;
        area.Add("[zone_grid]", 1.0);
        area.Add("[elevation_model]", [](int r, int c) { return 300.0 + 0.02 * r + 0.01 * c; });
        area.Add("groundwater_recharge", 0.0);
        area.Add("groundwater_distance", [](int r, int c) { return -1.0 - 0.001 * ((r * 7 + c * 3) % 500); });
        area.Add("soil_types", 1.0);
        area.Add("baseflow", 0.0);
        for (int n = 1; n <= 2; ++n) {
            const std::string k = std::to_string(n);
            area.Add("aquifer_thickness_" + k, 20.0);
            area.Add("gw_k_x_" + k, 1e-4);
            area.Add("gw_k_y_" + k, 1e-4);
            area.Add("gw_storage_coeff_" + k, 0.05);
            area.Add("gw_boundary_fix_h_" + k, kNodata);
            area.Add("gw_boundary_fix_q_" + k, kNodata);
        }
        area.Add("gw_kolmation_1", 1e-7);
        soil.entries.resize(2);
        soil.entries[1].TotalDepth = 2.0;
        area.settings.soilTable = &soil;
        int error = 0;
        model = std::make_unique<gwflowclass>(error, "groundwater_flow", area.log, area.settings, area.table.get(),
                                              area.statistics.data(), static_cast<int>(area.statistics.size()), 4);
        tracers.resize(2);
        tracers[1].name = "cl_";
        tracers[1].path = area.outputDirectory;
        tracers[1].statext = "txt";
        tracers[1].gridext = "asc";
        tracers[1].gwini = 1.0;
        unsigned int status = 0;
        model->InitTracers(status, 1, tracers.data(), area.statistics.data(),
                           static_cast<int>(area.statistics.size()));
        model->SetInitialised(1);
        model->RunSubStep(StepDate{0, 1, 1, 6, 2020}, 1);  // every grid holds a sub-step's values
    }
    ~Model() {
        model->FreeTracers();
        model->Cleanup();
    }

    bench_support::SquareCatchment area;
    SoilTable soil;
    std::vector<TracerDefinition> tracers;
    std::unique_ptr<gwflowclass> model;
};

Model& shared_model() {
    static Model m;
    return m;
}

enum Phase { kLeakage, kStart, kTransmissivities, kSolve, kFlows, kBalance, kBaseflow, kCommit, kWhole };

void SubStepPhase(benchmark::State& state) {
    const Phase phase = static_cast<Phase>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    gwflowclass& m = *shared_model().model;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    const std::function<void()> run[] = {
        [&] { m.ComputeLeakage(1); },
        [&] { m.StartSubStep(); },
        [&] { m.ComputeTransmissivities(); },
        [&] {
            m.SolveLayer(1);
            m.SolveLayer(2);
        },
        [&] { m.ComputeFlows(); },
        [&] {
            m.BalanceAndTracers(1);
            m.BalanceAndTracers(2);
        },
        [&] { m.HandBackBaseflow(900.0); },
        [&] {
            m.CommitLayer(1);
            m.CommitLayer(2);
        },
        [&] { m.RunSubStep(StepDate{0, 1, 1, 6, 2020}, 1); },
    };
    for (auto _ : state) run[phase]();
    omp_set_num_threads(saved);
    state.counters["ns_per_cell"] =
        benchmark::Counter(static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(SubStepPhase)
    ->ArgsProduct({{kLeakage, kStart, kTransmissivities, kSolve, kFlows, kBalance, kBaseflow, kCommit, kWhole},
                   {1, 2, 4, 8}})
    ->ArgNames({"phase", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
