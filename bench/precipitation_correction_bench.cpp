// The grid pass of the precipitation correction on 1000 x 1000 cells with
// temperature and wind grids. Arguments: threads.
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
#include "bench/bench_support.h"
#include "meteo/precicorrclass.h"

namespace {

// Side length of the square grid; the fill loops index rows and columns from 1 to kSize, so every
// grid must accept index kSize in both directions.
constexpr int kSize = 1000;

struct Grid : bench_support::SquareGrid {
    explicit Grid(double value) : SquareGrid(kSize, value) {}
};

// Members are initialised in declaration order, so folder and quiet must stay declared before log,
// whose initialiser reads the path and the stream.
struct Setup {
    std::string folder;
    std::ostringstream quiet;
    DiagnosticsLog log;
    GridTable table;
    Grid zones{1.0}, p{0.0}, t{0.0}, u{0.0};
    // One entry per row index from 0 to kSize; each entry marks columns 1 to kSize as valid.
    std::vector<ValidColumnRange> columns{kSize + 1, ValidColumnRange{1, kSize}};
    int zoneIndex[2] = {0, 1};
    precicorrclass* correction = nullptr;

    Setup() : folder(bench_support::unique_temp_folder("tarnu_bench")), log(folder + "/diag.xml", 0, quiet) {
        for (int r = 1; r <= kSize; ++r)
            for (int k = 1; k <= kSize; ++k) {
                // Gives values from 0 to 2.4 in steps of 0.2; for example r = 1, k = 1 gives (7 +
                // 1) % 13 = 8, so 1.6.
                p.rows[r][k] = (r * 7 + k) % 13 * 0.2;
                t.rows[r][k] = std::sin(r * 0.01 + k * 0.02) * 4;
                u.rows[r][k] = (r + k) % 9 * 0.7;
            }
        const char* names[] = {"zones", "precipitation", "temperature", "wind_speed"};
        Grid* grids[] = {&zones, &p, &t, &u};
        // Table slots 1 to 4 are bound in the same order as names and grids; slot e takes element
        // e - 1 of each array.
        for (int e = 1; e <= 4; ++e) {
            table[e].fileName = names[e - 1];
            table[e].gridName = names[e - 1];
            // The table keeps a raw row pointer, which stays valid because the grids are members
            // of this same Setup object.
            table[e].grid = grids[e - 1]->rows.data();
        }
        // Factors of 1: the values stay the same from step to step.
        std::ofstream(folder + "/run.ctl.intern") << "[precipitation_correction]\n1\n0.5\n1\n0\n1\n0\n";
        ModelSettings s;
        s.controlFilePath = folder + "/run.ctl.intern";
        s.nrows = s.ncols = s.lastRow = kSize;
        s.firstRow = 1;
        s.zoneIndex = zoneIndex;
        s.validColumns = columns.data();
        int error = 0;
        std::vector<std::string> names1(1);
        // The constructor reads the control file written above, so that file must exist before
        // this call.
        correction = new precicorrclass(error, log, s, nullptr, 0, names1, 1, &table);
    }
    // Cleanup runs before delete, and the folder is removed only after the correction object is
    // gone.
    ~Setup() {
        correction->Cleanup();
        delete correction;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// A function-local static is built on first use, outside the timed loop, and all four thread
// counts share it.
Setup& setup() {
    static Setup s;
    return s;
}

void BM_PrecipitationCorrectionGrid(benchmark::State& state) {
    // The argument sets the OpenMP thread count, and omp_get_max_threads reports it back in the
    // threads counter.
    omp_set_num_threads(static_cast<int>(state.range(0)));
    precicorrclass& c = *setup().correction;
    for (auto _ : state) c.CorrectGrid();
    state.counters["threads"] = omp_get_max_threads();
    bench_support::count_per_cell(state, "per_cell", static_cast<double>(kSize) * kSize);
}

}  // namespace

BENCHMARK(BM_PrecipitationCorrectionGrid)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
