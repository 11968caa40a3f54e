// One irrigation step on 1000 x 1000 cells, half of them irrigated by four
// rules (date lists and soil moisture, from groundwater and from rivers), in
// 1000 subbasins (one per row) routed in chains of 30 to one outlet, rivers
// and reservoirs too small, so the shortage pass runs every step. Targets on
// one core: at most 25 ms per step; the subbasin passes with their
// downstream walks (the same on 32 x 32 cells) at most 1 ms. Irrigation runs
// on the main thread: no thread count to vary. "allocations" counts the
// allocations of a step (none expected).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/count_allocations.h"
#include "processes/irrigationclass.h"
#include "tables/irrigation_table.h"

namespace {

constexpr int kSubbasins = 1000;
constexpr int kChain = 30;

IrrigationType rule(int method, int origin) {
    IrrigationType t;
    t.method = method;
    t.origin = origin;
    t.min_ETR_ETP = 0.5;
    t.month = {0, 7, 7};
    t.day = {0, 14, 15};
    t.amount = {0, 12.0, 24.0};
    t.tabcnt = method == 1 ? 2 : 0;
    return t;
}

void IrrigationStep(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const std::string folder = bench_support::temp_folder("tarnu_irrigation_bench");
    bench_support::SquareCatchment area(size, folder,
                                        "[irrigation]\n1\n60\ngw.stat 2001\nsw.stat 2001\n");
    std::vector<ZoneRecord> zones(kSubbasins + 1);
    std::vector<int> codeIndex(kSubbasins + 1, 0);
    zones[0].relativeArea = 5000.0;
    for (int k = 1; k <= kSubbasins; ++k) {
        zones[static_cast<size_t>(k)].code = k;
        zones[static_cast<size_t>(k)].relativeArea = 1.0 / kSubbasins;
        codeIndex[static_cast<size_t>(k)] = k;
    }
    area.settings.zones = zones.data();
    area.settings.zoneIndex = codeIndex.data();
    area.settings.zoneCount = area.settings.largestZoneCode = kSubbasins;
    // Rows of 1000 cells are the subbasins; on a small grid every cell is one.
    area.Add("[zone_grid]", [size](int r, int c) { return 1.0 + ((r - 1) * size + c - 1) % kSubbasins; });
    area.Add("precipitation", 0.5);
    area.Add("irrigation_codes", [](int r, int c) { return c % 2 ? 0.0 : 1.0 + (r + c / 2) % 4; });
    area.Add("Max_Pumping", [](int r, int c) { return 2.0 + (r * c) % 7; });
    double** amounts = area.Add("irrigation_amounts", 0.0);
    area.Add("SB_1_grid", [](int r, int c) { return 0.15 + ((r + c) % 10) * 0.02; });
    area.Add("SBLOW_grid", 0.2);
    area.Add("SBHIGH_grid", 0.3);
    area.Add("ETR2ETP", [](int r, int c) { return ((r * 3 + c) % 10) / 10.0; });
    area.Add("root_depth1", 0.6);
    IrrigationTable table;
    table.entries = {IrrigationType{}, rule(1, 2), rule(3, 1), rule(4, 2), rule(1, 1)};
    table.entries[0].code = 4;

    int error = 0;
    irrigationclass model(error, "irrigation", area.log, area.settings, area.table.get(), area.statistics.data(),
                          static_cast<int>(area.statistics.size()), &table);
    std::vector<double> available(kSubbasins + 1), fromReservoirs(kSubbasins + 1);
    double* availableRows[1] = {available.data()};
    double* reservoirRows[1] = {fromReservoirs.data()};
    RoutingTarget targets;
    targets.order.assign(kSubbasins + 1, 0);
    targets.downstream.assign(kSubbasins + 1, 0);
    targets.description.assign(kSubbasins + 1, 0);
    for (int k = 1; k < kSubbasins; ++k) {
        targets.order[static_cast<size_t>(k)] = k;
        targets.downstream[static_cast<size_t>(k)] = k % kChain == 0 ? kSubbasins : k + 1;
    }
    std::vector<RiverExchange> rivers(kSubbasins + 1);
    for (int k = 1; k <= kSubbasins; ++k) {
        rivers[static_cast<size_t>(k)].channelArea = 10.0;
        rivers[static_cast<size_t>(k)].channelLink = pack_channel_link(1, k);
    }
    SubbasinAreas areas;
    model.SetRiverExchange(rivers.data());
    model.SetMaxIrrigation(availableRows, reservoirRows);
    model.SetRoutingTargets(&targets);
    model.SetAbfrel(&areas);

    long allocations = 0, steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // What routing and the soil leave for the next step.
        for (int k = 1; k <= kSubbasins; ++k) {
            available[static_cast<size_t>(k)] = 0.5 + (k % 5) * 0.3;
            fromReservoirs[static_cast<size_t>(k)] = k % 3 == 0 ? 1.0 : 0.0;
            rivers[static_cast<size_t>(k)].flowm3s = 40.0;
        }
        for (int r = 1; r <= size; ++r)
            for (int c = 1; c <= size; ++c) amounts[r][c] = 0.0;
        const long before = bench_support::allocations.load();
        state.ResumeTiming();
        model.RunStep(StepDate{0, 12, 15, 7, 2023});
        state.PauseTiming();
        allocations += bench_support::allocations.load() - before;
        ++steps;
        state.ResumeTiming();
    }
    state.counters["cells"] = static_cast<double>(size) * size;
    state.counters["allocations"] = steps ? static_cast<double>(allocations) / steps : 0.0;
    model.Cleanup();
}

}  // namespace

BENCHMARK(IrrigationStep)->Arg(1000)->Arg(32)->ArgNames({"size"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
