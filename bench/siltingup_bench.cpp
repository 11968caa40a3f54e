// One silting-up step on 1000 x 1000 arable cells in hourly rain, by method
// and thread count. Targets on one core: method 3 (the model description's
// five statements, compiled) at most 0.4 s per step, methods 1 and 2 0.1 s.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "processes/siltingupclass.h"
#include "tables/landuse_table.h"
#include "tables/soil_table.h"
#include "tests/support/scratch.h"

namespace {

// A landuse table with one class, read through a scratch file below.
const char* const kLanduse =
    "1\n"
    "1 arable method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = 1 120 240 366;\n"
    "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.5 0.5 0.5 0.5;\n"
    "RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0.01 0.01 0;\nSoilTillage = 100 280; SR_ResidCovrg = 0.1 0.2 0.3 0.1;\n}\n";

// Method 1 uses the base section only; method 2 appends eight coefficients and method 3 an
// expression block.
std::string control(int method) {
    std::string s = "[SiltingUpModel]\n1\n60\n" + std::to_string(method) +
                    "\nsdisp.txt 0\nqdsu.txt 0\nsd.asc\n0\nrp.asc\n0\nke.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n1 1\n0.5\n0\n";
    if (method == 2) s += "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n";
    if (method == 3)
        s += "SiltingUpExpressions {\n X = 65;\n Y = 12.2 * K^0.52 * (100*L)^(-0.64);\n W = (P > 0.05) * 20;\n"
             " Z = 0.01;\n V = (Y + (X-Y) * EXP(-Z*Q)) * R/60;\n}\n";
    return s;
}

void SiltingUpStep(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int size = 1000;
    const std::string folder = bench_support::temp_folder("tarnu_siltingup_bench");
    bench_support::SquareCatchment area(size, folder, control(method));
    area.Add("[zone_grid]", 1.0);
    area.Add("[elevation_model]", [](int r, int c) { return 300.0 + r * 0.3 + c * 0.1; });
    area.Add("landuse1", 1.0);
    area.Add("vegetation_coverage_degree1", [](int r, int c) { return ((r + c) % 10) / 20.0; });
    // Odd columns get soil type 1 and even columns type 2, matching soil entries 1 and 2 below.
    area.Add("soil_types", [](int, int c) { return c % 2 ? 1.0 : 2.0; });
    area.Add("SurfStorSiltingUp", 0.0);
    // The returned row pointers are kept so the rain grid can be rewritten inside the loop.
    double** rain = area.Add("precipitation", 0.0);

    std::FILE* f = testsupport::scratch_file();
    std::fputs(kLanduse, f);
    // Rewinds so the reader starts at the first line written.
    std::rewind(f);
    std::unique_ptr<LanduseTable> landuse = read_landuse_section(f, area.log, 2);
    std::fclose(f);
    SoilTable soil;
    // Three entries, so that types 1 and 2 index directly; entry 0 is unused.
    soil.entries.resize(3);
    soil.entries[1].sand = 0.4, soil.entries[1].silt = 0.4, soil.entries[1].clay = 0.2;
    soil.entries[2].sand = 0.1, soil.entries[2].silt = 0.3, soil.entries[2].clay = 0.6;
    // settings holds raw pointers to landuse and soil; both are declared before the model, so they
    // are destroyed after it.
    area.settings.landuseTable = landuse.get();
    area.settings.soilTable = &soil;

    int error = 0;
    siltingupclass model(error, "SiltingUpModel", area.log, area.settings, area.table.get(), area.statistics.data(),
                         static_cast<int>(area.statistics.size()));
    model.SelectWaterInput(false);
    // The previous thread count is restored after the loop, so later runs are not affected.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    long hour = 0;
    for (auto _ : state) {
        // Refilling the rain is not timed; for example r = 1, c = 1, hour 0 gives (7 + 13) % 40 =
        // 20, so 16.
        state.PauseTiming();
        for (int r = 1; r <= size; ++r)
            for (int c = 1; c <= size; ++c) rain[r][c] = ((r * 7 + c * 13 + hour) % 40) * 0.8;
        state.ResumeTiming();
        model.RunStep(StepDate{0, hour % 24, 11, 4, 2001});
        ++hour;
    }
    omp_set_num_threads(saved);
    state.counters["cells"] = static_cast<double>(size) * size;
    model.Cleanup();
}

}  // namespace

BENCHMARK(SiltingUpStep)
    ->ArgsProduct({{1, 2, 3}, {1, 2, 4, 8}})
    ->ArgNames({"method", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
