// Surface routing's step frame and set-up. Targets on one core:
//  - BeginStep + EndStep of 10^4 subbasins with 1 to 200 flow-time zones and
//    2 tracers: at most 2 ms (the zones shift as rings, no copy per zone);
//  - the set-up of 10^6 cells (grids, plan curvature, flow-time zones): at most 0.3 s.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "framework/tracer_types.h"
#include "processes/surfaceroutingclass.h"
#include "tests/support/test_support.h"

namespace {

std::string control(int method) {
    // The method number becomes the fourth line of the section; both benchmarks here pass 2.
    return "[SurfaceRoutingModel]\n1\n60\n" + std::to_string(method) +
           "\nqdsr.stat 0\nqisr.stat 0\nqbsr.stat 0\nqgsr.stat 0\nvel\n0\nflux\n0\n0.001\n10\n0.0001\n10\n10\n600\n"
           "0.01\n1\n0\nstorage.stat 0\n";
}

// The grids the module reads, on `area`.
void add_inputs(bench_support::SquareCatchment& area) {
    area.Add("[zone_grid]", 1.0);
    // The surface falls 0.5 m per row, with roughness of up to 0.5 m from (7r + 3c) % 11.
    area.Add("[elevation_model]", [](int r, int c) { return 300.0 - 0.5 * r + 0.05 * ((r * 7 + c * 3) % 11); });
    area.Add("landuse1", 1.0);
    area.Add("vegetation_coverage_degree1", 0.5);
    area.Add("soil_types", 1.0);
    area.Add("SurfStorSiltingUp", 0.0);
    area.Add("directflow", 0.0);
    area.Add("interflow", 0.0);
    // Columns that are multiples of 50 carry a river 1 deep and 5 wide; every other cell gets
    // -9999.
    area.Add("river_depth", [](int, int c) { return c % 50 == 0 ? 1.0 : -9999.0; });
    area.Add("river_width", [](int, int c) { return c % 50 == 0 ? 5.0 : -9999.0; });
    area.Add("river_links", -9999.0);
}

void SurfaceRoutingStepFrame(benchmark::State& state) {
    // 150 x 150 = 22500 cells: 20000 go two per subbasin and the remaining 2500 to subbasin 10000.
    const int subbasins = 10000, tracers = 2, size = 150;
    const std::string folder = bench_support::unique_temp_folder("tarnu_surfrout_zones");
    // the flow-time table goes to "modell_0.log" in the working folder, not the source tree
    testsupport::WorkingFolder here(folder);
    bench_support::SquareCatchment area(size, folder, control(2));
    // Indexed 1..subbasins with slot 0 unused. Each subbasin has code s, relative area 1/10^4 and
    // the identity index.
    std::vector<ZoneRecord> zones(subbasins + 1);
    std::vector<int> index(subbasins + 1);
    for (int s = 1; s <= subbasins; ++s) {
        zones[static_cast<std::size_t>(s)].code = s;
        zones[static_cast<std::size_t>(s)].relativeArea = 1.0 / subbasins;
        index[static_cast<std::size_t>(s)] = s;
    }
    area.settings.zones = zones.data();
    area.settings.zoneIndex = index.data();
    area.settings.zoneCount = area.settings.largestZoneCode = subbasins;
    // Two cells per subbasin, flow times 1 and 1 + s % 200; the rest in the last subbasin.
    auto subbasin = [&](int r, int c) {
        // Row-major index from 0. For example, r = 1, c = 5 gives i = 4, which is subbasin 3. Any
        // i >= 20000 falls in subbasin 10000.
        const int i = (r - 1) * size + (c - 1);
        return i < 2 * subbasins ? i / 2 + 1 : subbasins;
    };
    add_inputs(area);
    double** zoneGrid = area.Grid("[zone_grid]");
    for (int r = 1; r <= size; ++r)
        for (int c = 1; c <= size; ++c) zoneGrid[r][c] = subbasin(r, c);
    area.Add("flow_times", [&](int r, int c) {
        const int i = (r - 1) * size + (c - 1);
        // Of each pair, the even cell gets flow time 1 and the odd cell gets 1 + s % 200. For
        // example, subbasin 3 gets 1 and 4, and subbasin 200 gets 1 and 1, so times run 1..200.
        return i < 2 * subbasins && i % 2 ? 1.0 + subbasin(r, c) % 200 : 1.0;
    });
    // Tracers are numbered 1..2; their concentration grids must be in the table before the model
    // is built.
    std::vector<TracerDefinition> definitions(tracers + 1);
    for (int t = 1; t <= tracers; ++t) {
        definitions[static_cast<std::size_t>(t)].name = "tr" + std::to_string(t);
        area.Add("_CONC_QD_" + std::to_string(t) + "_", 0.0);
        area.Add("_CONC_QI_" + std::to_string(t) + "_", 0.0);
    }
    int error = 0;
    surfaceroutingclass model(error, "SurfaceRoutingModel", area.log, area.settings, area.table.get(),
                              area.statistics.data(), static_cast<int>(area.statistics.size()), 1);
    unsigned int status = 0;
    model.InitTracers(status, tracers, definitions.data(), area.statistics.data(),
                      static_cast<int>(area.statistics.size()));
    // A flat block of (tracers + 1) rows of subbasins + 1 values, all 0.1; row t starts at offset
    // t * 10001.
    std::vector<double> qbb((tracers + 1) * (subbasins + 1), 0.1);
    std::vector<double*> qbbRows;
    for (int t = 0; t <= tracers; ++t) qbbRows.push_back(qbb.data() + t * (subbasins + 1));
    // One vector of 90 for every subbasin, shared by both setters.
    std::vector<double> k(subbasins + 1, 90.0);
    model.SetQBb(qbbRows.data());
    model.SetKelsqd(k.data());
    model.SetKelsqi(k.data());
    long zonesInAll = 0;
    // Sums the per-subbasin zone counts that the constructor derived from the flow times; reported
    // as "zones".
    for (int s = 1; s <= subbasins; ++s) zonesInAll += model.MaxZeit()[static_cast<std::size_t>(s)];
    long hour = 0;
    for (auto _ : state) {
        // The second field cycles 0..23 and the day 1..28; for example, hour 30 gives 6 on day 2.
        const StepDate d{0, hour % 24, 1 + static_cast<long>(hour / 24) % 28, 3, 2021};
        // Only the step frame is timed: BeginStep then EndStep, with nothing between.
        model.BeginStep(d, 0);
        model.EndStep(d, 0);
        ++hour;
    }
    state.counters["zones"] = static_cast<double>(zonesInAll);
    model.EndOfRun(false);
}

void SurfaceRoutingSetUp(benchmark::State& state) {
    const int size = 1000;
    const std::string folder = bench_support::unique_temp_folder("tarnu_surfrout_setup");
    // the flow-time table goes to "modell_0.log" in the working folder, not the source tree
    testsupport::WorkingFolder here(folder);
    bench_support::SquareCatchment area(size, folder, control(2));
    add_inputs(area);
    // Integer division: r = c = 1 gives flow time 1, and r = c = 1000 gives 21.
    area.Add("flow_times", [](int r, int c) { return 1.0 + (r + c) / 100; });
    // One thread, matching the one-core target.
    omp_set_num_threads(1);
    for (auto _ : state) {
        int error = 0;
        surfaceroutingclass model(error, "SurfaceRoutingModel", area.log, area.settings, area.table.get(),
                                  area.statistics.data(), static_cast<int>(area.statistics.size()), 1);
        unsigned int status = 0;
        model.InitTracers(status, 0, nullptr, area.statistics.data(), static_cast<int>(area.statistics.size()));
        // Timed are the constructor and InitTracers; EndOfRun is left out of the measurement.
        state.PauseTiming();
        model.EndOfRun(false);
        state.ResumeTiming();
    }
    state.counters["cells"] = static_cast<double>(size) * size;
}

}  // namespace

BENCHMARK(SurfaceRoutingStepFrame)->Unit(benchmark::kMillisecond);
// A fixed 3 iterations, since each one builds a model over 10^6 cells.
BENCHMARK(SurfaceRoutingSetUp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
