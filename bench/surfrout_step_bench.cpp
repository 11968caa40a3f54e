// One sub-step of surface routing on 1000 x 1000 cells of 100 m: a plane
// falling 0.5 m per row with a rough surface, a river in every 50th column,
// 10 mm of surface water in every cell. Reported per cell: ns per inner step
// for method 2 with a constant Strickler coefficient (mode 3) and with crop
// stems (mode 2), ns per sweep and sweeps per inner step for method 6.
// Targets on one core: 400 ns (constant), 1.5 us (mode 2), 25 ns per cell and
// sweep (method 6); speed-up at least 0.8 x threads for 2, 4 and 8 threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "processes/surfaceroutingclass.h"
#include "tables/landuse_table.h"
#include "tests/support/scratch.h"
#include "tests/support/test_support.h"

namespace {

// Code 1: residue and constant roughness (mode 3); code 2: crop stems (mode 2).
const char* const kLanduse =
    "2\n"
    "1 field method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = 1 120 240 366;\n"
    "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.5 0.5 0.5 0.5;\n"
    "RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0;\nSR_cultivation = other; SR_K_ST = 12;\n}\n"
    "2 maize method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = 1 120 240 366;\n"
    "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.5 0.5 0.5 0.5;\n"
    "RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0;\nSR_cultivation = nonconserving; SR_K_ST = 12; SR_CropDistX = 0.75;\n"
    "SR_CropDistY = 0.2; SR_StemDiameter = 0.02 0.02 0.02 0.02;\n}\n";

std::string control(int method) {
    return "[SurfaceRoutingModel]\n1\n60\n" + std::to_string(method) +
           "\nqdsr.stat 0\nqisr.stat 0\nqbsr.stat 0\nqgsr.stat 0\nvel\n0\nflux\n0\n0.001\n10\n0.0001\n10\n60\n600\n"
           "0.001\n1\n0\nstorage.stat 0\n";
}

void SurfaceRoutingSubStep(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    const int landuseCode = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const int size = 1000;
    const std::string folder = bench_support::unique_temp_folder("tarnu_surfrout_step");
    testsupport::WorkingFolder here(folder);
    bench_support::SquareCatchment area(size, folder, control(method));
    area.settings.cellsize = 100.0;
    area.Add("[zone_grid]", 1.0);
    area.Add("[elevation_model]", [](int r, int c) { return 1000.0 - 0.5 * r + 0.2 * ((r * 7 + c * 3) % 5); });
    area.Add("landuse1", static_cast<double>(landuseCode));
    area.Add("vegetation_coverage_degree1", 0.5);
    area.Add("soil_types", 1.0);
    area.Add("SurfStorSiltingUp", 0.0);
    double** direct = area.Add("directflow", 0.0);
    area.Add("interflow", 0.0);
    area.Add("river_depth", [](int, int c) { return c % 50 == 0 ? 1.0 : -9999.0; });
    area.Add("river_width", [](int, int c) { return c % 50 == 0 ? 5.0 : -9999.0; });
    area.Add("river_links", -9999.0);
    std::FILE* f = testsupport::scratch_file();
    std::fputs(kLanduse, f);
    std::rewind(f);
    std::unique_ptr<LanduseTable> landuse = read_landuse_section(f, area.log, 2);
    std::fclose(f);
    area.settings.landuseTable = landuse.get();

    int error = 0;
    surfaceroutingclass model(error, "SurfaceRoutingModel", area.log, area.settings, area.table.get(),
                              area.statistics.data(), static_cast<int>(area.statistics.size()), 1);
    model.minCellsForThreads = 0;
    unsigned int status = 0;
    model.InitTracers(status, 0, nullptr, area.statistics.data(), static_cast<int>(area.statistics.size()));
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    const StepDate date{0, 12, 15, 6, 2021};
    // The first sub-step of a run makes the per-cell working memory and reads
    // the date's land-use values: once per run (per date), so not timed.
    for (int r = 1; r <= size; ++r)
        for (int c = 1; c <= size; ++c) direct[r][c] = 10.0;
    model.RunSubStep(date, 1);
    long innerSteps = 0;
    double seconds = 0.0;
    const long sweepsBefore = model.SweepCount();
    for (auto _ : state) {
        state.PauseTiming();
        for (int r = 1; r <= size; ++r)
            for (int c = 1; c <= size; ++c) direct[r][c] = 10.0;
        state.ResumeTiming();
        const double start = omp_get_wtime();
        model.RunSubStep(date, 1);
        seconds += omp_get_wtime() - start;
        innerSteps += model.InnerStepCount();
    }
    omp_set_num_threads(saved);
    const double cells = static_cast<double>(size) * size;
    state.counters["inner_steps"] = static_cast<double>(innerSteps) / static_cast<double>(state.iterations());
    state.counters["ns_cell_inner_step"] = seconds * 1e9 / (cells * static_cast<double>(innerSteps));
    if (method == 6) {
        const double sweeps = static_cast<double>(model.SweepCount() - sweepsBefore);
        state.counters["sweeps_inner_step"] = sweeps / static_cast<double>(innerSteps);
        // The whole sub-step per cell and sweep: an upper bound of the sweep's own cost.
        state.counters["ns_cell_sweep"] = seconds * 1e9 / (cells * sweeps);
    }
    model.EndOfRun(false);
}

// The head sweep of method 6 alone, on the water one sub-step has spread.
void SurfaceRoutingHeadSweep(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int size = 1000;
    const std::string folder = bench_support::unique_temp_folder("tarnu_surfrout_sweep");
    testsupport::WorkingFolder here(folder);
    bench_support::SquareCatchment area(size, folder, control(6));
    area.settings.cellsize = 100.0;
    area.Add("[zone_grid]", 1.0);
    area.Add("[elevation_model]", [](int r, int c) { return 1000.0 - 0.5 * r + 0.2 * ((r * 7 + c * 3) % 5); });
    area.Add("landuse1", 1.0);
    area.Add("vegetation_coverage_degree1", 0.5);
    area.Add("soil_types", 1.0);
    area.Add("SurfStorSiltingUp", 0.0);
    area.Add("directflow", 10.0);
    area.Add("interflow", 0.0);
    area.Add("river_depth", [](int, int c) { return c % 50 == 0 ? 1.0 : -9999.0; });
    area.Add("river_width", [](int, int c) { return c % 50 == 0 ? 5.0 : -9999.0; });
    area.Add("river_links", -9999.0);
    int error = 0;
    surfaceroutingclass model(error, "SurfaceRoutingModel", area.log, area.settings, area.table.get(),
                              area.statistics.data(), static_cast<int>(area.statistics.size()), 1);
    model.minCellsForThreads = 0;
    unsigned int status = 0;
    model.InitTracers(status, 0, nullptr, area.statistics.data(), static_cast<int>(area.statistics.size()));
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    model.RunSubStep(StepDate{0, 12, 15, 6, 2021}, 1);
    model.ComputeFaceConveyance();
    int iteration = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const double start = omp_get_wtime();
        benchmark::DoNotOptimize(model.IterateHeads(++iteration, 600.0));
        seconds += omp_get_wtime() - start;
    }
    omp_set_num_threads(saved);
    state.counters["ns_cell_sweep"] =
        seconds * 1e9 / (static_cast<double>(size) * size * static_cast<double>(state.iterations()));
    model.EndOfRun(false);
}

}  // namespace

BENCHMARK(SurfaceRoutingHeadSweep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// method, land use (1 constant roughness, 2 crop stems), threads
BENCHMARK(SurfaceRoutingSubStep)
    ->ArgsProduct({{2}, {1, 2}, {1, 2, 4, 8}})
    ->ArgsProduct({{6}, {1}, {1, 2, 4, 8}})
    ->ArgNames({"method", "landuse", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_MAIN();
