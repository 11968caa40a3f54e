// A groundwater sub-step on 1000 x 1000 cells, two layers, one tracer, split
// into its phases, by thread count. Targets: everything but the solve at most
// 60 ms per sub-step on one core; the baseflow hand-back and the commit at most
// 8 % of the sub-step at 8 threads; speed-up of the non-solve part at least
// 0.8 x cores up to 8.
// ChainSubStep: the settings of examples/luxembourg's chain (see Chain) with a
// checksum of every result bit, the same for any thread count and for any
// change that keeps the results.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    if (phase == kSolve) state.counters["passes_layer2"] = m.iterationCount;
    state.counters["ns_per_cell"] =
        benchmark::Counter(static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

// A knob from the environment, `fallback` when unset or out of 1..limit.
int knob(const char* name, int fallback, int limit) {
    const char* text = std::getenv(name);
    const int n = text ? std::atoi(text) : 0;
    return n > 0 && n <= limit ? n : fallback;
}

// The groundwater of examples/luxembourg's chain on a disc of 50 m cells in a
// square of TARNU_BENCH_SIDE cells (default 1000): two layers, fully implicit,
// adaptive relaxation to 1e-9 m, cell sizes given as grids (every run of the
// program has them), fixed heads along a river across the middle, ponds,
// hourly sub-steps, no tracers. A layer stops after TARNU_BENCH_GW_PASSES
// passes (default 40; the chain's solves rarely converge sooner); the sub-steps
// timed are TARNU_BENCH_GW_STEPS (default 3; more for small sides).
struct Chain {
    static std::string Control(int passes) {
        return "[groundwater_flow]\n1\n60\n1\n" + std::to_string(passes) +
               "\n1e-9\n1.0\n0\n0\n2\n0 0\ncp.txt\n1\n"
               "h1.asc\n0\nfx1.asc\n0\nfy1.asc\n0\nb1.asc\n0\nh2.asc\n0\nfx2.asc\n0\nfy2.asc\n0\nb2.asc\n0\n";
    }
    Chain(int side, int passes)
        : size(side), area(side, bench_support::temp_folder("tarnu_gwflow_chain_bench"), Control(passes)) {
        constexpr double cell = 50.0;
        area.settings.cellsize = cell;
        const double centre = 0.5 * (side + 1), radius = 0.5 * side;
        auto inside = [=](int r, int c) { return std::hypot(r - centre, c - centre) <= radius; };
        for (int r = 1; r <= side; ++r) {
            int first = 1;
            while (first <= side && !inside(r, first)) ++first;
            int last = side;
            while (last >= first && !inside(r, last)) --last;
            area.columns[static_cast<std::size_t>(r)] = first <= last ? ValidColumnRange{first, last}
                                                                      : ValidColumnRange{0, -1};
        }
        auto onDisc = [=](double value) {
            return [=](int r, int c) { return inside(r, c) ? value : kNodata; };
        };
        // Hills of some 40 m over a valley along the middle row.
        auto ground = [=](int r, int c) {
            return 300.0 + 0.08 * std::fabs(r - centre) * cell / 10.0 +
                   20.0 * std::sin(0.02 * r) * std::cos(0.03 * c);
        };
        area.Add("[zone_grid]", onDisc(1.0));
        area.Add("[elevation_model]", [=](int r, int c) { return inside(r, c) ? ground(r, c) : kNodata; });
        area.Add("RelCellArea", onDisc(1.0));
        area.Add("CellSizeX", onDisc(cell));
        area.Add("CellSizeY", onDisc(cell));
        area.Add("groundwater_recharge", 0.0);
        area.Add("groundwater_distance", [=](int r, int c) {
            return inside(r, c) ? -0.5 - 0.004 * ((r * 7 + c * 3) % 500) : kNodata;
        });
        area.Add("soil_types", onDisc(1.0));
        area.Add("baseflow", 0.0);
        area.Add("ponding_storage", onDisc(0.0));
        const int river = static_cast<int>(centre);
        for (int n = 1; n <= 2; ++n) {
            const std::string k = std::to_string(n);
            area.Add("aquifer_thickness_" + k, onDisc(n == 1 ? 2.0 : 30.0));
            auto k_of = [=](int r, int c) {
                return inside(r, c) ? 1e-5 * (1.0 + 0.5 * std::sin(0.05 * r + 0.07 * c)) : kNodata;
            };
            area.Add("gw_k_x_" + k, k_of);
            area.Add("gw_k_y_" + k, k_of);
            area.Add("gw_storage_coeff_" + k, onDisc(n == 1 ? 0.1 : 0.01));
            area.Add("gw_boundary_fix_h_" + k, [=](int r, int c) {
                return inside(r, c) && r == river && c % 4 == 0 ? ground(r, c) - 1.0 : kNodata;
            });
            area.Add("gw_boundary_fix_q_" + k, kNodata);
        }
        area.Add("gw_kolmation_1", onDisc(1e-6));
        soil.entries.resize(2);
        soil.entries[1].TotalDepth = 2.0;
        area.settings.soilTable = &soil;
        int error = 0;
        model = std::make_unique<gwflowclass>(error, "groundwater_flow", area.log, area.settings, area.table.get(),
                                              area.statistics.data(), static_cast<int>(area.statistics.size()), 1);
        model->SetInitialised(1);
    }
    ~Chain() { model->Cleanup(); }

    // FNV-1a over the bits of every head, flow and balance and the baseflow.
    std::uint64_t Checksum() const {
        std::uint64_t hash = 1469598103934665603ULL;
        auto add = [&](double** g) {
            for (int r = 1; r <= size; ++r)
                for (int c = 1; c <= size; ++c) {
                    std::uint64_t bits;
                    std::memcpy(&bits, &g[r][c], sizeof bits);
                    for (int b = 0; b < 8; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xff)) * 1099511628211ULL;
                }
        };
        for (int n = 1; n <= 2; ++n) {
            const auto& l = model->layers[static_cast<std::size_t>(n)];
            for (double** g : {l.head, l.flowX, l.flowY, l.balance, l.leakage}) add(g);
        }
        add(model->baseflowGrid);
        return hash;
    }

    const int size;
    bench_support::SquareCatchment area;
    SoilTable soil;
    std::unique_ptr<gwflowclass> model;
};

// Sub-steps of the chain's groundwater, by thread count: ns per cell and
// sub-step, and per cell and pass; the label is the checksum after them.
void ChainSubStep(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int side = knob("TARNU_BENCH_SIDE", 1000, 1000);
    const int passes = knob("TARNU_BENCH_GW_PASSES", 40, 100000);
    Chain chain(side, passes);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    int hour = 0;
    for (auto _ : state) {
        ++hour;
        chain.model->BeginStep(StepDate{0, hour, 1, 6, 2020}, 0);
        chain.model->RunSubStep(StepDate{0, hour, 1, 6, 2020}, 1);
    }
    omp_set_num_threads(saved);
    long cells = 0;
    for (int r = 1; r <= side; ++r)
        for (int c = 1; c <= side; ++c) cells += chain.area.Grid("[zone_grid]")[r][c] != kNodata;
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["passes_layer2"] = chain.model->iterationCount;
    state.counters["ns_per_cell"] = benchmark::Counter(
        static_cast<double>(cells), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    char label[40];
    std::snprintf(label, sizeof label, "checksum %016llx", static_cast<unsigned long long>(chain.Checksum()));
    state.SetLabel(label);
}

}  // namespace

BENCHMARK(ChainSubStep)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(knob("TARNU_BENCH_GW_STEPS", 3, 100000));
BENCHMARK(SubStepPhase)
    ->ArgsProduct({{kLeakage, kStart, kTransmissivities, kSolve, kFlows, kBalance, kBaseflow, kCommit, kWhole},
                   {1, 2, 4, 8}})
    ->ArgNames({"phase", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
