// The day-end pass of the land-use update on 1000 x 1000 cells with two
// land-use layers: every cell and layer asks its type for the day's root
// depth, leaf area index, coverage, resistances, roughness and vegetation
// period. ns per cell and layer on 1, 2, 4 and 8 threads; every run is checked
// against the one-thread pass, bit for bit.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/diagnostics_log.h"
#include "gridio/statistic_table.h"
#include "setup/defaultini.h"

namespace {

constexpr int kRows = 1000;
constexpr int kColumns = 1000;

std::string folder() {
    static const std::string path = bench_support::temp_folder("tarnu_landuse_update_bench");
    return path;
}

// Builds one VariableDayCount entry with code and name "t<code>". Its fixed lists have six values
// each, so days and altDep must also carry six values. For example, block(10, ...) starts with "10
// t10 method".
std::string block(int code, const std::string& days, const std::string& altDep) {
    return std::to_string(code) + " t" + std::to_string(code) +
           " method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = " + days +
           ";\nAltDep = " + altDep +
           ";\nAlbedo = 0.1 0.2 0.25 0.2 0.15 0.1; rsc = 80 60 50 55 70 80; rs_interception = 5 6 7 8 9 5;"
           " rs_evaporation = 100 120 140 130 110 100; LAI = 1 2 5 6 3 1; Z0 = 0.1 0.2 0.5 0.5 0.3 0.1;"
           " VCF = 0.5 0.6 0.9 0.95 0.7 0.5; RootDepth = 0.3 0.4 0.8 1.0 0.6 0.3;"
           " StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 5;\n}\n";
}

// Every call overwrites the same file and reopens it for reading, then returns whatever read
// produced from the open file.
template <typename Read>
auto read_section(const std::string& text, DiagnosticsLog& log, Read read) {
    const std::string path = folder() + "/section.txt";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
    file = std::fopen(path.c_str(), "r");
    auto table = read(file, log);
    std::fclose(file);
    return table;
}

struct Model {
    std::ostringstream quiet;
    DiagnosticsLog log{folder() + "/diag.xml", 0, quiet};
    GridTable grids;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    // One column range per row, with index 0 unused.
    std::vector<ValidColumnRange> ranges = std::vector<ValidColumnRange>(kRows + 1);
    std::unique_ptr<defaultini> setup;

    // Allocates a grid through setup->matrix, fills all cells with value(r, c), and registers it
    // as number e. Only numbers above 2 raise standardGridCount, so the zone and elevation grids
    // are not counted.
    double** Make(int e, const std::string& name, double (*value)(int, int)) {
        double** g = setup->matrix(1, kRows, 1, kColumns, kRows);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kColumns; ++c) g[r][c] = value(r, c);
        setup->RegisterGrid(e, name + ".asc", g, nullptr, 0, name, 0, 1, kRows);
        if (e > 2) ++setup->standardGridCount;
        return g;
    }

    Model() {
        int status = 0;
        // setup must exist before any call to Make, which allocates and registers through it.
        setup = std::make_unique<defaultini>(status, log, folder() + "/run.ctl", statistics.data(),
                                             kStatisticTableUsable, 2, &grids);
        setup->domain = ModelDomain{kColumns, kRows, 1, kRows, 0.0, 0.0, 100.0, kNodata};
        // A round catchment: the corners are outside.
        for (int r = 1; r <= kRows; ++r) {
            // half is the floor of the chord's half-width at the row's distance from the centre
            // row 500.5. Row 1 gives y = -499.5 and half = 22 (columns 479 to 522); row 500 gives
            // half = 499 (columns 2 to 999).
            const double y = r - 500.5;
            const long half = static_cast<long>(std::sqrt(std::max(0.0, 500.0 * 500.0 - y * y)));
            ranges[r] = ValidColumnRange{501 - half, 500 + half};
        }
        setup->validColumns = ranges.data();
        // The lambda has no capture, so it converts to the plain function pointer that Make takes;
        // it reaches ranges through this static instead. The static is set once and points at the
        // first Model's ranges, and model() creates only one Model.
        static const std::vector<ValidColumnRange>* inside = &ranges;
        const auto zone = [](int r, int c) {
            // Cells outside the row's range get kNodata in the zone grid.
            return c >= (*inside)[r].first && c <= (*inside)[r].last ? 1.0 : kNodata;
        };
        setup->zoneGrid = Make(1, "zone", zone);
        setup->elevationModel = Make(2, "dem", [](int r, int c) {
            return 900.0 + 700.0 * std::sin(r * 0.011) * std::cos(c * 0.017) + 0.3 * ((r * c) % 97);
        });
        Make(3, "albedo", [](int, int) { return 0.2; });
        // The land-use code runs over 1, 2 and 3 in blocks of 37 rows by 53 columns.
        Make(4, "landuse", [](int r, int c) { return ((r / 37 + c / 53) % 3) + 1.0; });
        setup->landuse = read_section("2\n" + block(10, "1 90 150 220 300 366", "0 0.01 0.02 -0.01 -0.02 0") +
                                          block(20, "1 80 140 240 310 366", "0 0.02 0.01 -0.02 0.01 0"),
                                      log, [](std::FILE* f, DiagnosticsLog& l) { return read_landuse_section(f, l, 2); });
        // The three multilayer codes match the three land-use codes of the grid. Each maps to
        // types 10 and 20 on two layers, and code 2 leaves its second layer at -9999.
        setup->multilayerLanduse = read_section(
            "3\n1 a { Landuse_Layers = 10, 20; }\n2 b { Landuse_Layers = 20, -9999; }\n3 c { Landuse_Layers = 20, 10; }\n",
            log, [](std::FILE* f, DiagnosticsLog& l) { return read_multilayer_landuse_section(f, l); });
        setup->startDate = StepDate{0, 0, 1, 1, 2001};
        bool done = false;
        setup->loadStep = 13;
        setup->LoadStep(done);
        setup->LoadStep(done);
    }
    ~Model() {
        // validColumns points into this Model's own ranges vector, so it is detached before
        // setup->Cleanup runs.
        setup->validColumns = nullptr;
        setup->Cleanup();
    }
    void DayEnd(int day, int month) { setup->UpdateLandUseParameters(0, 24, day, month, 2001, 1440); }
    std::vector<double> Snapshot() const {
        // Only every 7th row is sampled (rows 1, 8, ..., 995, so 143 rows), on both layers and
        // across all columns, including those outside the catchment.
        std::vector<double> values;
        // The vegetation-period grids carry the history of the runs; the parameters do not.
        for (int k = 0; k < defaultini::kVegetationStart; ++k)
            for (int l = 1; l <= 2; ++l)
                for (int r = 1; r <= kRows; r += 7)
                    for (int c = 1; c <= kColumns; ++c) values.push_back(setup->landuseGrids[k][l][r][c]);
        return values;
    }
};

Model& model() {
    static Model m;
    return m;
}

void DayEndPass(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    Model& m = model();
    long cells = 0;
    // Counts only the cells inside the round catchment, so the rate below is per modelled cell and
    // layer.
    for (int r = 1; r <= kRows; ++r) cells += m.ranges[r].last - m.ranges[r].first + 1;

    omp_set_num_threads(1);
    // The reference uses 20 May, which the timed loop never visits: it cycles through June days 1
    // to 30. The final check then returns to 20 May.
    m.DayEnd(20, 5);
    const std::vector<double> reference = m.Snapshot();

    omp_set_num_threads(threads);
    int day = 1;
    for (auto _ : state) {
        m.DayEnd(day, 6);
        day = day % 30 + 1;
    }
    // cells * 2 counts both land-use layers of each cell.
    state.counters["ns_per_cell_layer"] = benchmark::Counter(static_cast<double>(state.iterations()) * cells * 2,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["threads"] = threads;
    m.DayEnd(20, 5);
    // Exact comparison of every sampled double against the one-thread snapshot.
    if (m.Snapshot() != reference) state.SkipWithError("results differ from the one-thread pass");
}

BENCHMARK(DayEndPass)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
