// Routing sub-steps on 10^4 subbasins: a chain of 10^4 routing descriptions
// (subbasin d flows into d + 1), one channel each with 1 to 3 sub-channels,
// 4 sub-intervals, delays up to 20 sub-intervals, one tracer; statistics off.
// Target: 10^5 sub-steps in under 300 s on one core (3 ms per sub-step).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/tracer_types.h"
#include "gridio/grid_buffer.h"
#include "gridio/statistic_table.h"
#include "bench/bench_support.h"
#include "routing/abflussmodellklasse.h"

namespace {

constexpr int kDescriptions = 10000;
constexpr int kSubbasins = kDescriptions + 1;

struct Setup {
    // Two runoff rows of kSubbasins + 1 values, so subbasin j indexes directly from 1.
    Setup() : log(folder() + "/diag.xml", 0, quiet), zoneGrid(2, 2, 1.0), runoff(2, std::vector<double>(kSubbasins + 1)) {
        bench_support::subbasin_zones(kSubbasins, zones, codeIndex, settings);
        outputDirectory = folder() + "/";
        settings.controlFilePath = folder() + "/run.ctl.intern";
        settings.defaultOutputDirectory = outputDirectory.c_str();
        start.year = 2000;
        start.month = 1;
        start.day = 1;
        start.hour = 1;
        // Only slot 1 is filled; the model is given a tracer count of 1 along with this array.
        tracers[1].name = "trc";
        tracers[1].radioactive = 1;
        tracers[1].halfLife = 8.0;

        std::string text = "[output_interval]\n24\n0\n1\n0\n[routing_model]\n1\n60\n10.0 2000.0 20 4\nQ.stat 0\n"
                           "absent.txt\n0\n0\n";
        char line[256];
        for (int d = 1; d <= kDescriptions; ++d) {
            std::snprintf(line, sizeof line, "TG %d (AE=%.6f, AF=1)\n", d + 1, 0.5 * d);
            text += line;
            // Lengths from 0.3 to 1.05 km: one to three sub-channels.
            std::snprintf(line, sizeof line, "OL %d (kh=2 kv=5 bh=8 bv=30 th=1.2 mh=30 mv=15 I=0.003 L=%d AE=%.3f)\n",
                          d, 300 + 250 * (d % 4), 0.5 * d);
            text += line;
        }
        text += "\n[special_output]\n0\n60\n";
        std::FILE* file = std::fopen(settings.controlFilePath.c_str(), "w");
        if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size()) std::abort();
        std::fclose(file);
        // qg holds pointers into runoff's rows, so runoff must not be resized after this.
        for (auto& r : runoff) qg.push_back(r.data());
    }
    static const std::string& folder() {
        static const std::string path = bench_support::unique_temp_folder("tarnu_bench");
        return path;
    }
    ~Setup() { std::filesystem::remove_all(folder()); }

    std::ostringstream quiet;
    DiagnosticsLog log;
    GridBuffer zoneGrid;
    std::vector<ZoneRecord> zones;
    std::vector<int> codeIndex;
    std::string outputDirectory;
    ModelSettings settings;
    StepDate start;
    TracerDefinition tracers[2];
    std::vector<std::vector<double>> runoff;
    std::vector<double*> qg;
};

void BM_RoutingSubStep(benchmark::State& state) {
    // Setup is shared static data, while the model is built once per benchmark run, outside the
    // timed loop.
    static Setup s;
    GridTable table;
    table[1].gridName = "zonegrid_soilmodel";
    table[1].fileName = "zones";
    table[1].grid = s.zoneGrid.rows();
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    int error = 0;
    auto model = std::make_unique<abflussmodellklasse>(error, "routing_model", s.log, s.settings, &table,
                                                       statistics.data(), 200, s.start, 0.0, 1, s.tracers, 0, 60);
    if (error != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    int maxdelta = 0, most = 0;
    // Reads the first channel table of each description to report the largest delay and the most
    // sub-channels.
    for (size_t d = 1; d < model->routingDescriptions.size(); ++d) {
        const wqtab& w = model->routingDescriptions[d]->channels[1].table;
        maxdelta = std::max(maxdelta, w.maxdelta);
        most = std::max(most, static_cast<int>(w.numSubchannels));
    }
    for (int j = 1; j <= kSubbasins; ++j) {
        s.runoff[0][j] = 0.5;
        s.runoff[1][j] = 3.0;
    }
    // Runoff pointers, inflow connection and the initialised flag are set in this order before any
    // sub-step runs.
    model->SetQg(s.qg.data());
    model->ConnectInflowsAndAbstractions();
    model->SetInitialised(1);
    // Removes the set-up log text so that only sub-step output remains.
    s.quiet.str("");
    long step = 0;
    for (auto _ : state) {
        // Flows that change from step to step move the delays.
        const double wave = 0.5 + 0.45 * std::sin(step * 0.3);
        // Every seventh subbasin (1, 8, 15, and so on) gets wave * (1 + j % 5); at step 0, wave =
        // 0.5, so j = 1 gets 1.0.
        for (int j = 1; j <= kSubbasins; j += 7) s.runoff[0][j] = wave * (1 + j % 5);
        // The second date field cycles from 1 to 24 and the third from 1 to 28.
        model->RunSubStep(StepDate{0, 1 + step % 24, 1 + (step / 24) % 28, 1, 2000}, 0, 1);
        ++step;
    }
    state.counters["subbasins"] = kSubbasins;
    state.counters["largest_delay"] = maxdelta;
    state.counters["most_subchannels"] = most;
    // An iteration-invariant rate of 1e-5 gives iterations * 1e-5 / time; inverted, this is the
    // seconds per 10^5 sub-steps.
    state.counters["s_per_1e5_substeps"] =
        benchmark::Counter(1e-5, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The flag is cleared again before Cleanup.
    model->SetInitialised(0);
    model->Cleanup();
}
BENCHMARK(BM_RoutingSubStep)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
