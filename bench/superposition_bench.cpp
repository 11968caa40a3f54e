// One regional superposition step: one entity with three inputs over
// 1000 x 1000 cells and three region sets (five regions, every cell in up to
// three of them). Arguments: threads.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "bench/bench_support.h"
#include "meteo/RegionalSuperposition.h"

namespace {

constexpr int kSize = 1000;

// A kSize grid filled with one value; its rows.data() goes into the grid table as the row pointer
// array.
struct Grid : bench_support::SquareGrid {
    explicit Grid(double value) : SquareGrid(kSize, value) {}
};

struct Setup {
    std::string folder;
    std::ostringstream quiet;
    DiagnosticsLog log;
    GridTable table;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    // Every cell lies in zone 1 with relative area 1. The regression grids start at 0 and are
    // filled in the constructor.
    Grid zones{1.0}, rel{1.0}, r1{0.0}, w1{0.0}, r2{0.0}, w2{0.0}, r3{0.0}, w3{0.0}, a{0.0}, b{0.0}, c{0.0};
    // kSize + 1 entries, each covering columns 1..kSize, so every column of every row is valid.
    std::vector<ValidColumnRange> columns{kSize + 1, ValidColumnRange{1, kSize}};
    int zoneIndex[2] = {0, 1};
    ZoneRecord zoneRecords[2] = {};
    int outputList[2] = {0, 0};
    // The identity map for region codes 0..5.
    int regionIndex[6] = {0, 1, 2, 3, 4, 5};
    RegionalSuperposition* module = nullptr;

    Setup() : folder(bench_support::unique_temp_folder("tarnu_bench")), log(folder + "/diag.xml", 0, quiet) {
        for (int r = 1; r <= kSize; ++r)
            for (int k = 1; k <= kSize; ++k) {
                // bands of 200 columns; the neighbours of each band blend in
                const int own = (k - 1) / 200 + 1;
                // For example, column 450 gives own = 449 / 200 + 1 = 3, neighbours 2 (weight
                // 0.25) and 4 (weight 0.15), total 1.0. Column 1000 gives own 5, no right
                // neighbour, total 0.85.
                r1.rows[r][k] = own;
                w1.rows[r][k] = 0.6;
                r2.rows[r][k] = own > 1 ? own - 1 : 0;
                w2.rows[r][k] = own > 1 ? 0.25 : 0.0;
                r3.rows[r][k] = own < 5 ? own + 1 : 0;
                w3.rows[r][k] = own < 5 ? 0.15 : 0.0;
                // The inputs vary smoothly: a lies in 0..10, b in -12..12, and c steps 0, 0.1,
                // ..., 1.6.
                a.rows[r][k] = std::sin(r * 0.01 + k * 0.003) * 5 + 5;
                b.rows[r][k] = std::cos(r * 0.002 - k * 0.01) * 12;
                c.rows[r][k] = (r + k) % 17 * 0.1;
            }
        const char* names[] = {"zones", "RelCellArea", "regression_regions", "regression_weights1",
                               "regression_regions2", "regression_weights2", "regression_regions3",
                               "regression_weights3", "precipitation", "temperature", "wind_speed"};
        Grid* grids[] = {&zones, &rel, &r1, &w1, &r2, &w2, &r3, &w3, &a, &b, &c};
        // Table entries 1..11 take names[e - 1] and grids[e - 1] in the same order, each spanning
        // rows 1..kSize.
        for (int e = 1; e <= 11; ++e) {
            table[e].fileName = names[e - 1];
            table[e].gridName = names[e - 1];
            table[e].grid = grids[e - 1]->rows.data();
            table[e].firstRow = 1;
            table[e].lastRow = kSize;
        }
        // The control file must exist before the module is constructed, since the constructor
        // reads it through controlFilePath. Each input gets one weight per region 1..5.
        std::ofstream(folder + "/run.ctl.intern")
            << "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\nmix {\n"
            << "entityinputgrid = precipitation; regions = 1 2 3 4 5; weights = 1.1 1.0 0.9 0.8 0.7;\n"
            << "entityinputgrid = temperature; regions = 1 2 3 4 5; weights = 0.1 0.2 0.3 0.4 0.5;\n"
            << "entityinputgrid = wind_speed; regions = 1 2 3 4 5; weights = -1 -0.5 0 0.5 1;\n"
            << "outputgrid = mix.asc; writecode = 0; outputtable = none; statcode = 0;\n}\n";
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
        // The pointer stays valid because folder is a member destroyed only after the destructor
        // body has deleted the module.
        s.defaultOutputDirectory = folder.c_str();
        module = new RegionalSuperposition("RegionalSuperposition", log, s, &table, statistics.data(),
                                           kStatisticTableUsable, regionIndex, 5, 5);
    }
    // Cleanup runs before delete. Then the folder is removed, and the error_code overload means a
    // failed removal does not throw.
    ~Setup() {
        module->Cleanup();
        delete module;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Setup& setup() {
    // Built once, on the first call, and destroyed at program exit, so every thread count steps
    // the same module.
    static Setup s;
    return s;
}

void BM_SuperpositionStep(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    RegionalSuperposition& m = *setup().module;
    // The same date every iteration, with the region grids unchanged between steps.
    for (auto _ : state) m.RunStep(StepDate{0, 1, 1, 1, 2000});
    // Read after omp_set_num_threads, so it reports the requested thread count.
    state.counters["threads"] = omp_get_max_threads();
    // seconds per cell, printed with its SI prefix ("4n" is 4 ns)
    bench_support::count_per_cell(state, "per_cell", static_cast<double>(kSize) * kSize);
}

}  // namespace

BENCHMARK(BM_SuperpositionStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
