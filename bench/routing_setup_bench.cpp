// Set-up of channel routing on a large section: 10^4 routing descriptions in a
// chain (subbasin d flows into d + 1), each with one tributary and two
// constant inflows, 21-row tables: 3 x 10^4 tables computed and written.
// The set-up runs on one thread; the target is under 5 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "gridio/grid_buffer.h"
#include "gridio/statistic_table.h"
#include "bench/bench_support.h"
#include "routing/abflussmodellklasse.h"

namespace {

// The chain needs one more subbasin than descriptions, because the last description d flows into
// subbasin d + 1 = 10001.
constexpr int kDescriptions = 10000;
constexpr int kSubbasins = kDescriptions + 1;

struct Setup {
    // quiet is declared before log, so it already exists when log is constructed with it.
    Setup() : log(folder() + "/diag.xml", 0, quiet), zoneGrid(2, 2, 1.0) {
        bench_support::subbasin_zones(kSubbasins, zones, codeIndex, settings);
        outputDirectory = folder() + "/";
        settings.controlFilePath = folder() + "/run.ctl.intern";
        // settings keeps the C string of outputDirectory, so that member must not change while
        // settings is in use.
        settings.defaultOutputDirectory = outputDirectory.c_str();
        start.year = 2000;
        start.month = 1;
        start.day = 1;
        start.hour = 1;

        std::string text = "[output_interval]\n24\n0\n1\n0\n[routing_model]\n1\n60\n1.0 5000.0 20 4\nQ.stat 0\n"
                           "absent.txt\n0\n0\n";
        char line[256];
        for (int d = 1; d <= kDescriptions; ++d) {
            // For d = 1 this line reads "TG 2 (AE=0.500000, AF=1)".
            std::snprintf(line, sizeof line, "TG %d (AE=%.6f, AF=1)\n", d + 1, 0.5 * d);
            text += line;
            // bh runs from 3 to 9 and L from 2000 to 2000 + 37 * 49 = 3813.
            std::snprintf(line, sizeof line,
                          "OL %d (kh=2 kv=5 bh=%d bv=30 th=1.2 mh=30 mv=15 I=0.002 L=%d AE=%.3f)\n", d,
                          3 + d % 7, 2000 + 37 * (d % 50), 0.5 * d);
            text += line;
            // Inflows 2d - 1 and 2d number all 2 x 10^4 inflows from 1 with no gaps; d = 1 gives 1
            // and 2.
            for (int z = 2 * d - 1; z <= 2 * d; ++z) {
                std::snprintf(line, sizeof line,
                              "ZL %d = constant 0.2 (kh=1 kv=3 bh=2 bv=8 th=0.5 mh=25 mv=12 I=0.004 L=900 AE=2)\n", z);
                text += line;
            }
        }
        text += "\n[special_output]\n0\n60\n";
        std::FILE* file = std::fopen(settings.controlFilePath.c_str(), "w");
        // Aborts if the file cannot be opened or the write is short.
        if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size()) std::abort();
        std::fclose(file);
    }
    static const std::string& folder() {
        static const std::string path = bench_support::unique_temp_folder("tarnu_bench");
        return path;
    }
    // Runs at static destruction and deletes the folder with the control file.
    ~Setup() { std::filesystem::remove_all(folder()); }

    std::ostringstream quiet;
    DiagnosticsLog log;
    GridBuffer zoneGrid;
    std::vector<ZoneRecord> zones;
    std::vector<int> codeIndex;
    std::string outputDirectory;
    ModelSettings settings;
    StepDate start;
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_RoutingSetUp(benchmark::State& state) {
    Setup& s = setup();
    long tables = 0;
    // Table, statistics and model are all rebuilt each iteration, so the timed work includes
    // reading the control file.
    for (auto _ : state) {
        GridTable table;
        table[1].gridName = "zonegrid_soilmodel";
        table[1].fileName = "zones";
        table[1].grid = s.zoneGrid.rows();
        std::vector<StatisticTableEntry> statistics = make_statistic_table();
        int error = 0;
        auto model = std::make_unique<abflussmodellklasse>(error, "routing_model", s.log, s.settings, &table,
                                                           statistics.data(), 200, s.start, 0.0, 0, nullptr, 0, 60);
        if (error != 0) state.SkipWithError("set-up failed");
        // Reset each iteration, so the counter shows the count from the last model built.
        tables = 0;
        // Index 0 is skipped; descriptions start at 1.
        for (size_t d = 1; d < model->routingDescriptions.size(); ++d)
            tables += model->routingDescriptions[d]->counts.channels();
        model->Cleanup();
        // Empties the captured log text so it does not grow across iterations.
        s.quiet.str("");
    }
    state.counters["descriptions"] = kDescriptions;
    state.counters["tables"] = static_cast<double>(tables);
}
BENCHMARK(BM_RoutingSetUp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
