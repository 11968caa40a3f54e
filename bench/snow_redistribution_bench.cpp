// Gravitational snow slides on 1000 x 1000 cells: the slide pass alone (one
// thread: it is serial by design), and the snow end of step of method 8 with
// it (alone and after the snow step) at 1, 2, 4 and 8 threads.
// Reported: ns per cell; the speed-up is the 1-thread time over the n-thread time.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/diagnostics_log.h"
#include "framework/model/grid_table.h"
#include "framework/model/model_settings.h"
#include "gridio/statistic_table.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_redistribution.h"

namespace {

constexpr int kSize = 1000;

std::string folder() {
    static const std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() / "tarnu_slide_bench").string();
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

std::string section(int method) {
    std::ostringstream s;
    s << "[snow_model]\n1\n60\n" << method << "\n1\n1\n0\n0.1\n0.5\n3\n1\n0.5\n0.01\n1\n3\n0.5\n0.9\n"
      << "rain.asc\n0\nrain.sta 0\nsnow.asc\n0\nsnow.sta 0\ndays.asc\n0\ndays.sta 0\nage.asc\n0\nage.sta 0\n"
      << "albedo.sta 0\noutflow.asc\n0\noutflow.sta 0\nmelt.asc\n0\nmelt.sta 0\nsolid.asc\n0\nliquid.asc\n0\n"
      << "total.sta 0\ntotal.asc\n0\n0\n"
      << "snowtemp.asc\n0\nsnowtemp.sta 0\nsurftemp.asc\n0\nsurftemp.sta 0\ninput.asc\n0\ninput.sta 0\n"
      << "mobile.asc\n0\nmobile.sta 0\ndeposition.asc\n0\ndeposition.sta 0\n55\n1\n30\n0.01\n1\n1\n1.0\n";
    return s.str();
}

class Catchment {
public:
    explicit Catchment(int method) : log(folder() + "/diag.xml", 0, quiet) {
        columns.assign(kSize + 1, ValidColumnRange{1, kSize});
        columns[0] = ValidColumnRange{0, -1};
        zoneIndex = {0, 1};
        zones.assign(2, ZoneRecord{});
        zones[0].code = zones[1].code = 1.0;
        zones[1].relativeArea = 1.0;
        statistics = make_statistic_table();
        settings.controlFilePath = folder() + "/run.ctl";
        std::FILE* f = std::fopen(settings.controlFilePath.c_str(), "w");
        const std::string text = section(method);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        settings.progressInterval = 1000;
        settings.zoneIndex = zoneIndex.data();
        settings.zones = zones.data();
        settings.zoneCount = settings.largestZoneCode = 1;
        settings.validColumns = columns.data();
        settings.ncols = settings.nrows = settings.lastRow = kSize;
        settings.firstRow = 1;
        settings.cellsize = 100.0;
        settings.latitude = 50.0;
        settings.endDate = StepDate{0, 24, 31, 12, 2030};
        outputDirectory = folder() + "/";
        settings.defaultOutputDirectory = outputDirectory.c_str();
        for (const char* name : {"[zone_grid]", "[elevation_model]", "zonegrid_soilmodel", "albedo", "landuse1",
                                 "precipitation", "temperature", "wind_speed", "air_humidity", "cloudiness",
                                 "AspectCorrectedGlobalRadiation", "snow_evaporation", "slidefraction1",
                                 "slidefraction2", "slidefraction3", "slidefraction4", "slope_angle"})
            Add(name, 1.0);
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                const double x = 0.013 * r + 0.029 * c;
                Grid("[elevation_model]")[r][c] = 1000.0 + 500.0 * std::sin(x) + 3.0 * r;
                Grid("slope_angle")[r][c] = 30.0 + 20.0 * std::sin(3.0 * x);
                for (int k = 1; k <= 4; ++k)
                    Grid("slidefraction" + std::to_string(k))[r][c] = 0.5 + 0.4 * std::sin(x + k);
            }
        int error = 0;
        snow = std::make_unique<schneemodellklasse>(error, "snow_model", log, settings, table.get(),
                                                    statistics.data(), kStatisticTableUsable);
        snow->SetInterceptionFirst(false);
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                const double x = 0.013 * r + 0.029 * c;
                Grid("temperature")[r][c] = -3.0 + 2.0 * std::sin(x);
                Grid("precipitation")[r][c] = 0.0;
                Grid("air_humidity")[r][c] = 0.8;
                Grid("cloudiness")[r][c] = 0.5 + 0.4 * std::cos(x);
                Grid("AspectCorrectedGlobalRadiation")[r][c] = 150.0;
                Grid("wind_speed")[r][c] = 2.0;
                snow->solidStorage[r][c] = 300.0 + 100.0 * std::sin(x);
                snow->totalStorage[r][c] = snow->solidStorage[r][c];
            }
    }
    ~Catchment() { snow->Cleanup(); }

    double** Add(const std::string& name, double value) {
        storage.emplace_back(static_cast<size_t>((kSize + 1) * (kSize + 1)), value);
        std::vector<double*>& r = rows.emplace_back(kSize + 1, nullptr);
        for (int i = 1; i <= kSize; ++i) r[static_cast<size_t>(i)] = storage.back().data() + i * (kSize + 1);
        int entry = 1;
        while ((*table)[entry].HasGridName()) ++entry;
        GridEntry& e = (*table)[entry];
        e.grid = r.data();
        e.fileName = name;
        e.gridName = name;
        e.firstRow = 1;
        e.lastRow = kSize;
        return r.data();
    }
    double** Grid(const std::string& name) {
        for (int i = 1; (*table)[i].HasGridName(); ++i)
            if ((*table)[i].GridNameIs(name)) return (*table)[i].grid;
        return nullptr;
    }

    std::ostringstream quiet;
    DiagnosticsLog log;
    std::unique_ptr<GridTable> table = make_grid_table();
    std::vector<StatisticTableEntry> statistics;
    std::vector<ValidColumnRange> columns;
    std::vector<int> zoneIndex;
    std::vector<ZoneRecord> zones;
    ModelSettings settings;
    std::string outputDirectory;
    std::unique_ptr<schneemodellklasse> snow;

private:
    std::deque<std::vector<double>> storage;
    std::deque<std::vector<double*>> rows;
};

void BM_SlidePass(benchmark::State& state) {
    omp_set_num_threads(1);
    Catchment catchment(8);
    for (auto _ : state) catchment.snow->RedistributeSnow();
    state.counters["s_per_cell"] = benchmark::Counter(static_cast<double>(kSize) * kSize,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.SetLabel("slides only, 1 thread");
}

void BM_SnowEndStepWithSlides(benchmark::State& state) {
    const bool withStep = state.range(0) != 0;
    omp_set_num_threads(static_cast<int>(state.range(1)));
    Catchment catchment(8);
    long hour = 0;
    for (auto _ : state) {
        const StepDate date{0, hour % 24 + 1, 15, 1, 2023};
        if (withStep) catchment.snow->RunStep(date);
        catchment.snow->EndStep(date);
        ++hour;
    }
    state.counters["s_per_cell"] = benchmark::Counter(static_cast<double>(kSize) * kSize,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.SetLabel(std::string(withStep ? "step + end of step" : "end of step") + ", method 8, " +
                   std::to_string(state.range(1)) + " threads");
}

}  // namespace

BENCHMARK(BM_SlidePass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SnowEndStepWithSlides)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

BENCHMARK_MAIN();
