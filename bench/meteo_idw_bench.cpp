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

#include "framework/core/diagnostics_log.h"
#include "framework/model/grid_table.h"
#include "framework/model/model_settings.h"
#include "gridio/statistic_table.h"
#include "meteo/meteointerpol.h"

namespace {

constexpr int kSize = 1000;
constexpr int kStations = 200;
constexpr int kSteps = 50;

struct Grid {
    std::vector<double> cells;
    std::vector<double*> rows;
    explicit Grid(double value) : cells(static_cast<size_t>(kSize) * (kSize + 1), value), rows(kSize + 1) {
        for (int r = 1; r <= kSize; ++r)
            rows[static_cast<size_t>(r)] = cells.data() + static_cast<size_t>(r - 1) * (kSize + 1);
    }
};

struct Setup {
    std::string folder;
    std::ostringstream quiet;
    DiagnosticsLog log;
    GridTable table;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    Grid zones{1.0}, dem{0.0}, rel{1.0}, cx{0.0}, cy{0.0};
    std::vector<ValidColumnRange> columns{kSize + 1, ValidColumnRange{1, kSize}};
    int zoneIndex[2] = {0, 1};
    ZoneRecord zoneRecords[2] = {};
    int outputList[2] = {0, 0};
    meteointerpol* cached = nullptr;
    meteointerpol* naive = nullptr;

    static std::string make_folder() {
        char name[] = "/tmp/tarnu_bench_XXXXXX";
        return mkdtemp(name) ? name : "/tmp";
    }
    Setup() : folder(make_folder()), log(folder + "/diag.xml", 0, quiet) {
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                cx.rows[r][c] = (c - 0.5) * 100.0;
                cy.rows[r][c] = (kSize - r + 0.5) * 100.0;
            }
        const char* names[] = {"zones", "dem", "RelCellArea", "CoordX", "CoordY"};
        Grid* grids[] = {&zones, &dem, &rel, &cx, &cy};
        for (int e = 1; e <= 5; ++e) {
            table[e].fileName = names[e - 1];
            table[e].gridName = names[e - 1];
            table[e].grid = grids[e - 1]->rows.data();
        }
        std::mt19937_64 random(3);
        std::uniform_real_distribution<double> place(0.0, kSize * 100.0), value(-15.0, 25.0);
        std::ostringstream file;
        file.precision(10);
        std::string lead = "YY MM DD HH";
        std::vector<double> x(kStations), y(kStations);
        for (int i = 0; i < kStations; ++i) {
            x[static_cast<size_t>(i)] = place(random);
            y[static_cast<size_t>(i)] = place(random);
        }
        file << "bench\n" << lead;
        for (int i = 0; i < kStations; ++i) file << " 0";
        file << "\n" << lead;
        for (double v : x) file << " " << v;
        file << "\n" << lead;
        for (double v : y) file << " " << v;
        file << "\n" << lead << "\n";
        for (int step = 0; step < kSteps; ++step) {
            file << "2000 1 " << 1 + step / 24 << " " << step % 24;
            for (int i = 0; i < kStations; ++i) file << " " << ((i + step) % 11 == 0 ? -9999.0 : value(random));
            file << "\n";
        }
        std::ofstream(folder + "/stations.txt") << file.str();
        // pi R^2 holds 30 stations' share of the 100 km square
        const double radius = std::sqrt(30.0 / kStations * 1e10 / 3.14159265358979);
        std::ofstream(folder + "/run.ctl.intern")
            << "[temperature]\n1\n" << folder << "/stations.txt\nnone\n" << folder
            << "/t.asc\n0\n1.0\nnone 0\n999\n2\n0\n"
            << radius << "\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
        cached = Make(6);
        naive = Make(7);
        naive->idwWeights.Clear();
    }
    ~Setup() {
        for (meteointerpol* m : {cached, naive}) {
            m->Cleanup();
            delete m;
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    meteointerpol* Make(int entry) {
        ModelSettings s;
        s.controlFilePath = folder + "/run.ctl.intern";
        s.cellsize = 100.0;
        s.nrows = s.ncols = s.lastRow = kSize;
        s.firstRow = 1;
        s.zoneIndex = zoneIndex;
        s.zones = zoneRecords;
        s.zoneCount = 1;
        s.largestZoneCode = 1;
        s.validColumns = columns.data();
        s.endDate = StepDate{0, 23, 31, 12, 2000};
        s.outputList = outputList;
        s.defaultOutputDirectory = folder.c_str();
        int error = 0;
        return new meteointerpol(error, log, statistics.data(), kStatisticTableUsable, "temperature", s, 60, &table,
                                 entry, nullptr, 0, 0, nullptr, StepDate{0, 0, 1, 1, 2000});
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void Step(meteointerpol& m) {
    StepDate d;
    m.GetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
    m.Interpolate(d);
    m.ReadNextRecord();
    if (m.IsEndOfData()) {
        m.Rewind();
        m.ReadNextRecord();
    }
}

void Run(benchmark::State& state, meteointerpol* m) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) Step(*m);
    state.counters["threads"] = omp_get_max_threads();
    // seconds per cell, printed with its SI prefix ("43n" is 43 ns)
    state.counters["per_cell"] = benchmark::Counter(static_cast<double>(kSize) * kSize,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.counters["pairs_per_cell"] = static_cast<double>(setup().cached->idwWeights.pairCount()) / (kSize * kSize);
    state.counters["table_MiB"] = static_cast<double>(setup().cached->idwWeights.bytes()) / 1048576.0;
}

void BM_IdwStepPrecomputed(benchmark::State& state) { Run(state, setup().cached); }
void BM_IdwStepNaive(benchmark::State& state) { Run(state, setup().naive); }

}  // namespace

BENCHMARK(BM_IdwStepPrecomputed)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdwStepNaive)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
