// What dump mode costs a sub-step of the unsaturated zone whose columns all
// behave: the snapshot at the start of every inner step and the tests after
// it, on 400 x 400 cells of a 20-layer soil type (method 2, 5 mm per hour),
// at 1, 2, 4 and 8 threads. Counters: ns per cell-sub-step, the share dump
// mode adds over the same sub-step without it, the speed-up over one thread.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "framework/model/grid_table.h"
#include "gridio/statistic_table.h"
#include "tables/landuse_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kSize = 400;
constexpr int kLayers = 20;

std::string folder() {
    static std::string path = [] {
        char pattern[] = "/tmp/unsatzon_dump_bench_XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return path;
}

struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;
    std::unique_ptr<LanduseTable> landuse;
    Catchment() : SquareCatchment(kSize, folder(), bench_support::unsatzon_section(2)) {
        std::ofstream(folder() + "/landuse.txt")
            << "1\n1 grass method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; "
               "LimitReduWet = 0.5;\n JulDays = 60 120 200 300;\n Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; "
               "LAI = 1 2 3 4;\n Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n "
               "AltDep = 0 0 0 0;\n}\n";
        if (std::FILE* f = std::fopen((folder() + "/landuse.txt").c_str(), "r")) {
            landuse = read_landuse_section(f, log, 2);
            std::fclose(f);
        }
        settings.landuseTable = landuse.get();
        settings.cellsize = 25.0;
        settings.defaultOutputDirectory = nullptr;
        bench_support::one_soil_type(soil, log, bench_support::kTwoHorizonLoam, kLayers);
        settings.soilTable = &soil;
        Add("[zone_grid]", 1.0);
        Add("[elevation_model]", [](int r, int c) { return 300.0 + 80.0 * std::sin(r / 37.0) * std::cos(c / 23.0); });
        Add("zonegrid_soilmodel", 1.0);
        Add("soil_types", 1.0);
        Add("slope_angle", [](int r, int c) { return 5.0 + 10.0 * std::fabs(std::sin(r * 0.3 + c * 0.17)); });
        auto transpiration = [](int r, int c) { return 0.1 + 0.1 * std::fabs(std::sin(r * 0.01 + c * 0.02)); };
        Add("pot_transpiration0", transpiration);
        Add("pot_transpiration1", transpiration);
        Add("potential_evaporation", 0.05);
        Add("precipitation", [](int r, int c) { return 5.0 * (0.5 + std::fabs(std::sin(r * 0.05 + c * 0.03))); });
        bench_support::add_unsatzon_inputs(*this);
    }
};

struct SetUp {
    Catchment catchment;
    std::unique_ptr<unsatzonmodellklasse> module;
    SetUp() {
        int error = 0;
        module = std::make_unique<unsatzonmodellklasse>(error, "unsatzon_model", catchment.log, catchment.settings,
                                                        catchment.table.get(), catchment.statistics.data(),
                                                        kStatisticTableUsable, nullptr, nullptr, nullptr, nullptr, 1);
        module->SelectWaterInput(false);
        unsigned int tracerError = 0;
        module->InitTracers(tracerError, 0, nullptr, nullptr, 0);
    }
    ~SetUp() { module->Cleanup(); }
};

SetUp& setup() {
    static SetUp s;
    return s;
}

double plainSeconds[9] = {}, oneThreadSeconds[2] = {};

void SubStep(benchmark::State& state, bool dump) {
    unsatzonmodellklasse& m = *setup().module;
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    m.SetDumpOptions(dump, false, false, 0);
    const StepDate date{0, 12, 1, 6, 2020};
    m.ComputeInitialColumns();
    m.BeginStep(date, 0);
    m.RunSubStep(date, 1);
    double seconds = 0.0;
    for (auto _ : state) {
        const double t0 = omp_get_wtime();
        m.RunSubStep(date, 1);
        seconds += omp_get_wtime() - t0;
    }
    const double per = seconds / static_cast<double>(state.iterations());
    if (threads == 1) oneThreadSeconds[dump] = per;
    if (!dump) plainSeconds[threads] = per;
    state.counters["ns_per_cell"] = per / (static_cast<double>(kSize) * kSize) * 1e9;
    state.counters["speed_up"] = oneThreadSeconds[dump] > 0 ? oneThreadSeconds[dump] / per : 0.0;
    if (dump && plainSeconds[threads] > 0) state.counters["added"] = per / plainSeconds[threads] - 1.0;
    if (dump && m.dumpFilesWritten.load() != 0) state.SkipWithError("a column misbehaved");
}

void WithoutDumpMode(benchmark::State& state) { SubStep(state, false); }
void WithDumpMode(benchmark::State& state) { SubStep(state, true); }

}  // namespace

BENCHMARK(WithoutDumpMode)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WithDumpMode)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
