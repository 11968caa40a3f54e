// In-order re-infiltration on 400 x 400 cells of a 20-layer soil: 50 river
// links of 200 cells each, 10^4 link cells in all. Exchange: the copy of the
// link cells into row 0 and back, once per sub-step (main thread; E doubles
// per cell through one flat buffer). SubStep: a whole sub-step with the link
// cells in row 0 (interaction 2) against the same cells in place
// (interaction 0) at 1, 2, 4 and 8 threads; row 0 is one serial chain.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "setup/river_links.h"
#include "tables/landuse_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kSize = 400;
constexpr int kLayers = 20;

bool link_cell(int r, int c) { return r <= 200 && c % 8 == 4; }

struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;
    std::unique_ptr<LanduseTable> landuse;
    std::vector<std::unique_ptr<RiverLink>> links;
    std::vector<std::vector<RiverLinkCell>> own, exchange;

    static std::string section(int interaction) {
        std::string t = bench_support::unsatzon_section(2);
        t.replace(t.find("60\n2\n0\n") + 5, 1, std::to_string(interaction));
        return t;
    }

    explicit Catchment(int interaction) : SquareCatchment(kSize, bench_support::bench_folder(), section(interaction)) {
        landuse = bench_support::landuse_table(log, bench_support::bench_folder());
        settings.landuseTable = landuse.get();
        bench_support::unsatzon_soil(*this, soil, bench_support::kTwoHorizonLoam, kLayers);
        double** dem = Add("[elevation_model]", [](int r, int c) { return 600.0 - r - 0.01 * c; });
        Add("slope_angle", 5.0);
        Add("pot_transpiration1", 0.1);
        Add("potential_evaporation", 0.05);
        Add("precipitation", [](int r, int c) { return 5.0 * (0.5 + std::fabs(std::sin(r * 0.05 + c * 0.03))); });
        Add("river_links", [](int r, int c) { return link_cell(r, c) ? 1.0 + c / 8 : 0.0; });
        bench_support::add_unsatzon_inputs(*this);
        // As the set-up hands them over: each link from its highest cell down.
        for (int c = 1; c <= kSize; ++c) {
            if (!link_cell(1, c)) continue;
            auto link = std::make_unique<RiverLink>(1 + c / 8, 0);
            for (int r = 1; r <= kSize; ++r) {
                if (!link_cell(r, c)) continue;
                RiverLinkCell cell;
                cell.row = r;
                cell.col = c;
                cell.link = link->code;
                cell.elevation = dem[r][c];
                cell.position = link->cellCount;
                link->AddCell(cell);
            }
            links.push_back(std::move(link));
        }
        own.assign(1, {});
        for (const auto& link : links) own[0].insert(own[0].end(), link->cells.begin(), link->cells.end());
        exchange = own;
    }
};

struct SetUp {
    Catchment catchment;
    bench_support::UnsatzonModule module;
    long values = 0;
    explicit SetUp(int interaction) : catchment(interaction) {
        module = bench_support::make_unsatzon(catchment, &catchment.links, &catchment.own, &catchment.exchange);
        bench_support::without_tracers(*module);
        values = module->prepareMPIReinfiltration();
    }
};

void Exchange(benchmark::State& state) {
    SetUp& s = bench_support::one_at_a_time<SetUp>(2);
    unsatzonmodellklasse& m = *s.module;
    for (auto _ : state) {
        m.ExchangeToRowZero();
        m.ExchangeFromRowZero();
    }
    state.counters["link_cells"] = static_cast<double>(m.state.rowZeroCells);
    state.counters["E"] = static_cast<double>(s.values);
    // Time is per sub-step: one exchange each way.
}

// The peer: the same records packed and unpacked cell by cell.
void ExchangeCellByCell(benchmark::State& state) {
    SetUp& s = bench_support::one_at_a_time<SetUp>(2);
    unsatzonmodellklasse& m = *s.module;
    double* buffer = m.state.sendBuffers[0].data();
    const std::vector<RiverLinkCell>& cells = (*m.inputs.ownRegionLinkCells)[0];
    const long n = static_cast<long>(cells.size());
    m.SwapInRowZero();  // the grids hold the module's row 0 as in a sub-step
    for (auto _ : state) {
        long p = 0;
        for (const RiverLinkCell& c : cells) p = m.PackCell(c.row, c.col, buffer, p);
        p = 0;
        for (long j = 0; j < n; ++j) p = m.UnpackCell(0, j, buffer, p);
        p = 0;
        for (long j = 0; j < n; ++j) p = m.PackCell(0, j, buffer, p);
        p = 0;
        for (const RiverLinkCell& c : cells) p = m.UnpackCell(c.row, c.col, buffer, p);
    }
    m.SwapOutRowZero();
}

double oneThreadSeconds[2] = {};

void SubStep(benchmark::State& state, int interaction) {
    SetUp& s = bench_support::one_at_a_time<SetUp>(interaction);
    unsatzonmodellklasse& m = *s.module;
    const int threads = bench_support::use_threads(state);
    const StepDate date{0, 12, 1, 6, 2020};
    m.ComputeInitialColumns();
    m.BeginStep(date, 0);
    m.RunSubStep(date, 1);
    const double per = bench_support::seconds_per_iteration(state, [&] { m.RunSubStep(date, 1); });
    bench_support::count_thread_sweep(state, threads, per, static_cast<double>(kSize) * kSize,
                                      oneThreadSeconds[interaction > 1 ? 1 : 0]);
}

void InPlace(benchmark::State& state) { SubStep(state, 0); }
void InRowZero(benchmark::State& state) { SubStep(state, 2); }

}  // namespace

BENCHMARK(Exchange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExchangeCellByCell)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InPlace)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InRowZero)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
