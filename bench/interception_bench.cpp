// One interception step on a 1000 x 1000-cell grid at 1, 2, 4 and 8 threads:
// method 1 (the storage balance alone, a few flops per cell) and method 31
// (hourly canopy snow with the canopy energy balance, snow on the ground
// everywhere). The time per iteration divided by the cell count is the cost
// per cell; the speed-up is the 1-thread time over the n-thread time. The
// statistics pass runs serially in row order by design.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cmath>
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
#include "radiation_et/interzeptionsmodellklasse.h"

namespace {

constexpr int kSize = 1000;

std::string folder() {
    static std::string path = [] {
        char pattern[] = "/tmp/interception_bench_XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return path;
}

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
    ModelSettings settings;

    explicit Catchment(const std::string& control) {
        std::ofstream(folder() + "/run.ctl") << control;
        columns[0] = ValidColumnRange{0, -1};
        zones[1].code = zones[0].code = 1.0;
        zones[1].relativeArea = 1.0;
        settings.controlFilePath = folder() + "/run.ctl";
        settings.progressInterval = 100000;
        settings.zoneIndex = zoneIndex.data();
        settings.zones = zones.data();
        settings.zoneCount = 1;
        settings.largestZoneCode = 1;
        settings.validColumns = columns.data();
        settings.ncols = settings.nrows = settings.lastRow = kSize;
        settings.firstRow = 1;
        settings.cellsize = 25.0;
        settings.endDate = StepDate{0, 24, 31, 12, 2030};
        static const std::string outputs = folder() + "/";
        settings.defaultOutputDirectory = outputs.c_str();
        auto constant = [](double v) { return [v](int, int) { return v; }; };
        Add("[zone_grid]", constant(1.0));
        Add("[elevation_model]", [](int r, int c) { return 500.0 + 0.1 * (r + c); });
        Add("landuse1", constant(1.0));
        Add("leaf_area_index1", [](int r, int c) { return 0.5 + (r * 7 + c) % 6; });
        Add("vegetation_coverage_degree1", constant(0.8));
        Add("RoughnessLength1", [](int r, int) { return 0.05 + (r % 10) * 0.2; });
        Add("SurfaceCanopyResistance1", constant(70.0));
        Add("SurfaceIntercepResistance1", constant(10.0));
        for (const char* k : {"0", "1"}) {
            Add(std::string("pot_transpiration") + k, constant(0.2));
            Add(std::string("potential_InterceptionEvap") + k, constant(0.1));
            Add(std::string("real_transpiration") + k, constant(0.0));
        }
        Add("precipitation", [](int r, int c) { return 0.1 * ((r + 3 * c) % 20); });
        Add("temperature", [](int r, int c) { return -4.0 + 0.01 * ((r * c) % 800); });
        Add("AspectCorrectedGlobalRadiation", [](int r, int) { return 50.0 + r % 300; });
        Add("wind_speed", [](int, int c) { return 0.5 + (c % 5); });
        Add("air_humidity", constant(0.8));
        Add("cloudiness", constant(0.5));
        Add("albedo", constant(0.8));
        Add("snow_storage_total", constant(30.0));
        Add("surftemp", constant(270.0));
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
        (*table)[entry].firstRow = 1;
        (*table)[entry].lastRow = kSize;
    }
};

std::string section(int method) {
    std::string t = "[interception_model]\n1\n60\n" + std::to_string(method) +
                    "\ntf.asc\n0\ntf.stat 2001\nei.asc\n0\nei.stat 2001\nsi.asc\n0\nsi.stat 2001\n0.3\n0\n";
    if (method > 20) {
        for (int i = 0; i < 10; ++i) t += "c" + std::to_string(i) + ".asc\n0\nc" + std::to_string(i) + ".stat 2001\n";
        t += "0.5\n0.1\n1.0\n";
    }
    if (method > 30)
        for (int i = 0; i < 4; ++i) t += "e" + std::to_string(i) + ".asc\n0\ne" + std::to_string(i) + ".stat 2001\n";
    return t;
}

void InterceptionStep(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(1)));
    Catchment c(section(static_cast<int>(state.range(0))));
    int error = 0;
    interzeptionsmodellklasse module(error, "interception_model", c.log, c.settings, c.table.get(),
                                     c.statistics.data(), kStatisticTableUsable);
    long hour = 0;
    for (auto _ : state) {
        module.RunStep(StepDate{0, hour % 24 + 1, 1 + hour / 24 % 28, 1, 2021});
        ++hour;
    }
    state.counters["ns_per_cell"] = benchmark::Counter(
        static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    module.Cleanup();
}

}  // namespace

BENCHMARK(InterceptionStep)
    ->ArgsProduct({{1, 31}, {1, 2, 4, 8}})
    ->ArgNames({"method", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
