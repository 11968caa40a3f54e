// The initial soil columns of the unsaturated zone (geodetic heights, the
// hydrostatic water contents above the groundwater table, hydraulic heads and
// the groundwater level) on 1000 x 1000 cells of a 20-layer soil type, at 1, 2,
// 4 and 8 threads. The time per iteration over the cell count is the cost per
// cell; the speed-up is the 1-thread time over the n-thread time. The module
// is set up once; the resident-set growth of that set-up per cell is printed
// before the runs (input grids excluded).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/diagnostics_log.h"
#include "framework/model/grid_table.h"
#include "framework/model/model_settings.h"
#include "gridio/statistic_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kSize = 1000;
constexpr int kLayers = 20;

std::string folder() {
    static std::string path = [] {
        char pattern[] = "/tmp/unsatzon_bench_XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return path;
}

long resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

std::string control() {
    std::string t = "[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-8\n4\n";
    for (int i = 0; i < 16; ++i) t += "s" + std::to_string(i) + ".stat 0\n";
    for (int i = 0; i < 24; ++i) t += "g" + std::to_string(i) + ".asc\n0\n";
    t += "0 0\nqb.txt\nth.txt\nhh.txt\not.txt\netr.txt\nqi.txt\n1\n2\n3\n0.1\n4\n0.5\n0.2\n0\nstorage.txt\n";
    return t;
}

// The grids the module binds, with terrain and two soil depths of the table's type.
struct Catchment {
    std::ostringstream quiet;
    DiagnosticsLog log{folder() + "/diag.xml", 0, quiet};
    std::unique_ptr<GridTable> table = make_grid_table();
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    std::vector<ValidColumnRange> columns = std::vector<ValidColumnRange>(kSize + 1, ValidColumnRange{1, kSize});
    std::vector<int> zoneIndex = {0, 1};
    std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(2);
    std::deque<std::vector<double>> storage;
    std::deque<std::vector<double*>> rows;
    SoilTable soil;
    ModelSettings settings;

    Catchment() {
        std::ofstream(folder() + "/run.ctl") << control();
        columns[0] = ValidColumnRange{0, -1};
        zones[1].code = zones[0].code = 1.0;
        soil.entries.resize(2);
        soil.entries[0].Code = 1;
        soil.entries[1].ReadMultipleHorizonsBlock(
            log, "1 loam MultipleHorizons { layers = 10 10; ksat = 1e-5 1e-6; theta_sat = 0.43 0.40; theta_res = "
                 "0.078 0.07; alpha = 3.6 1.9; Par_n = 1.56 1.31; thickness = 0.05 0.15; }");
        soil.entries[0].LayerCount = kLayers;
        settings.controlFilePath = folder() + "/run.ctl";
        settings.progressInterval = 1000;
        settings.zoneIndex = zoneIndex.data();
        settings.zones = zones.data();
        settings.zoneCount = 1;
        settings.largestZoneCode = 1;
        settings.validColumns = columns.data();
        settings.ncols = settings.nrows = settings.lastRow = kSize;
        settings.firstRow = 1;
        settings.cellsize = 25.0;
        settings.endDate = StepDate{0, 24, 31, 12, 2030};
        settings.defaultOutputDirectory = nullptr;
        settings.soilTable = &soil;
        auto one = [](int, int) { return 1.0; };
        auto zero = [](int, int) { return 0.0; };
        Add("[zone_grid]", one);
        Add("[elevation_model]", [](int r, int c) { return 300.0 + 80.0 * std::sin(r / 37.0) * std::cos(c / 23.0); });
        Add("zonegrid_soilmodel", one);
        Add("soil_types", one);
        Add("slope_angle", [](int r, int c) { return 5.0 + 10.0 * std::fabs(std::sin(r * 0.3 + c * 0.17)); });
        for (const char* name : {"landuse1", "vegetation_coverage_degree1", "leaf_area_index1",
                                 "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1"})
            Add(name, one);
        Add("root_depth1", [](int, int) { return 0.4; });
        for (const char* name : {"pot_transpiration0", "real_transpiration0", "pot_transpiration1",
                                 "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
                                 "potential_evaporation", "real_evaporation"})
            Add(name, zero);
    }
    template <typename F>
    void Add(const std::string& name, F value) {
        storage.emplace_back(static_cast<size_t>(kSize + 1) * (kSize + 1), 0.0);
        std::vector<double*>& r = rows.emplace_back(kSize + 1, nullptr);
        for (int i = 1; i <= kSize; ++i) {
            r[i] = storage.back().data() + static_cast<size_t>(i) * (kSize + 1);
            for (int j = 1; j <= kSize; ++j) r[i][j] = value(i, j);
        }
        int entry = 1;
        while ((*table)[entry].HasGridName()) ++entry;
        (*table)[entry].grid = r.data();
        (*table)[entry].fileName = name;
        (*table)[entry].gridName = name;
    }
};

struct SetUp {
    Catchment catchment;
    std::unique_ptr<unsatzonmodellklasse> module;
    SetUp() {
        const long before = resident_bytes();
        int error = 0;
        module = std::make_unique<unsatzonmodellklasse>(error, "unsatzon_model", catchment.log, catchment.settings,
                                                        catchment.table.get(), catchment.statistics.data(),
                                                        kStatisticTableUsable, nullptr, nullptr, nullptr, nullptr, 1);
        const double perCell = static_cast<double>(resident_bytes() - before) / (static_cast<double>(kSize) * kSize);
        std::printf("resident-set growth of the set-up: %.0f bytes per cell (m = %d; budget %d)\n", perCell, kLayers,
                    8 * (4 * (kLayers + 2) + 32));
    }
    ~SetUp() { module->Cleanup(); }
};

SetUp& shared_set_up() {
    static SetUp s;
    return s;
}

void InitialColumns(benchmark::State& state) {
    unsatzonmodellklasse& module = *shared_set_up().module;
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) module.ComputeInitialColumns();
    state.counters["ns_per_cell"] = benchmark::Counter(
        static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(InitialColumns)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
