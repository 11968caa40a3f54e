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

std::string folder() {
    static std::string path = [] {
        char pattern[] = "/tmp/unsatzon_row_zero_bench_XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return path;
}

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

    explicit Catchment(int interaction) : SquareCatchment(kSize, folder(), section(interaction)) {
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
        double** dem = Add("[elevation_model]", [](int r, int c) { return 600.0 - r - 0.01 * c; });
        Add("zonegrid_soilmodel", 1.0);
        Add("soil_types", 1.0);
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
    int interaction;
    Catchment catchment;
    std::unique_ptr<unsatzonmodellklasse> module;
    long values = 0;
    explicit SetUp(int i) : interaction(i), catchment(i) {
        int error = 0;
        module = std::make_unique<unsatzonmodellklasse>(error, "unsatzon_model", catchment.log, catchment.settings,
                                                        catchment.table.get(), catchment.statistics.data(),
                                                        kStatisticTableUsable, nullptr, &catchment.links,
                                                        &catchment.own, &catchment.exchange, 1);
        module->SelectWaterInput(false);
        unsigned int tracerError = 0;
        module->InitTracers(tracerError, 0, nullptr, nullptr, 0);
        values = module->prepareMPIReinfiltration();
    }
    ~SetUp() { module->Cleanup(); }
};

std::unique_ptr<SetUp>& current(int interaction) {
    static std::unique_ptr<SetUp> s;
    if (!s || s->interaction != interaction) {
        s.reset();
        s = std::make_unique<SetUp>(interaction);
    }
    return s;
}

void Exchange(benchmark::State& state) {
    SetUp& s = *current(2);
    unsatzonmodellklasse& m = *s.module;
    for (auto _ : state) {
        m.ExchangeToRowZero();
        m.ExchangeFromRowZero();
    }
    state.counters["link_cells"] = static_cast<double>(m.rowZeroCells);
    state.counters["E"] = static_cast<double>(s.values);
    // Time is per sub-step: one exchange each way.
}

// The peer: the same records packed and unpacked cell by cell.
void ExchangeCellByCell(benchmark::State& state) {
    SetUp& s = *current(2);
    unsatzonmodellklasse& m = *s.module;
    double* buffer = m.sendBuffers[0].data();
    const std::vector<RiverLinkCell>& cells = (*m.ownRegionLinkCells)[0];
    const long n = static_cast<long>(cells.size());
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
}

double oneThreadSeconds[2] = {};

void SubStep(benchmark::State& state, int interaction) {
    SetUp& s = *current(interaction);
    unsatzonmodellklasse& m = *s.module;
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    const StepDate date{0, 12, 1, 6, 2020};
    m.ComputeInitialColumns();
    m.BeginStep(date, 0);
    m.RunSubStep(date, 1);
    double seconds = 0.0;
    for (auto _ : state) {
        const double t0 = omp_get_wtime();
        m.RunSubStep(date, 1);
        seconds += omp_get_wtime() - t0;
    }
    const double per = seconds / static_cast<double>(state.iterations());
    const int which = interaction > 1 ? 1 : 0;
    if (threads == 1) oneThreadSeconds[which] = per;
    state.counters["ns_per_cell"] = per / (static_cast<double>(kSize) * kSize) * 1e9;
    state.counters["speed_up"] = oneThreadSeconds[which] > 0 ? oneThreadSeconds[which] / per : 0.0;
}

void InPlace(benchmark::State& state) { SubStep(state, 0); }
void InRowZero(benchmark::State& state) { SubStep(state, 2); }

}  // namespace

BENCHMARK(Exchange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExchangeCellByCell)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InPlace)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InRowZero)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
