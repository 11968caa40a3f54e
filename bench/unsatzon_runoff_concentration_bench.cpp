// Runoff concentration on 1000 x 1000 cells in 1000 subbasins (one per row) of
// 50 flow-time zones each: add cell over every cell (one sub-step, the water
// row; it runs serially in row order so that the sums do not depend on the
// thread count), the advance and the draw of a step, and the state block with
// ten rows (nine tracers) written and read back.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// The grid runs over rows and columns 1..kSize; the soil model's zone grid gives each row its own
// code, so there are kSize subbasins of kSize cells each.
constexpr int kSize = 1000;
// flow_times uses (c * 7) % kZones; 7 and 50 share no factor, so columns 1 to 50 cover every
// remainder 0..49. For example, c = 1 gives 7 * 3600 + 60 = 25260 s and c = 50 gives 60 s.
constexpr int kZones = 50;

// The path is a function-local static, so the c_str() pointers stored in the settings stay valid
// for the whole run. The trailing slash lets file names be appended directly.
const std::string& folder() {
    static const std::string path = bench_support::temp_folder("unsatzon_runoff_bench") + "/";
    return path;
}

// Builds the control file text: 16 statistic lines, 24 grid-name and flag pairs, a row of codes
// 1..kSize, then six lines of kSize equal values each, and finally the storage file name.
std::string control() {
    std::string t = "[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-8\n1\n";
    for (int i = 0; i < 16; ++i) t += "s" + std::to_string(i) + ".stat 0\n";
    for (int i = 0; i < 24; ++i) t += "g" + std::to_string(i) + ".asc\n0\n";
    t += "0 0\nqb.txt\nth.txt\nhh.txt\not.txt\netr.txt\nqi.txt\n";
    // Repeats one value kSize times, each followed by a space, and ends the line; with kSize = 3,
    // line("2") would be "2 2 2 \n".
    auto line = [](const char* value) {
        std::string l;
        for (int k = 1; k <= kSize; ++k) l += std::string(value) + " ";
        return l + "\n";
    };
    for (int k = 1; k <= kSize; ++k) t += std::to_string(k) + " ";
    t += "\n" + line("2") + line("3") + line("0.1") + line("4") + line("0.5") + line("0.2");
    return t + "0\nstorage.txt\n";
}

// quiet is declared before log because members are built in declaration order and log writes into
// quiet.
struct Catchment {
    std::ostringstream quiet;
    DiagnosticsLog log{folder() + "diag.xml", 0, quiet};
    std::unique_ptr<GridTable> table = make_grid_table();
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    // Row 0 is given the empty range {0, -1} in the constructor (first > last), so any loop over
    // its columns does nothing.
    std::vector<ValidColumnRange> columns = std::vector<ValidColumnRange>(kSize + 1, ValidColumnRange{1, kSize});
    std::vector<int> zoneIndex = {0, 1};
    std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(2);
    // A deque's emplace_back leaves earlier elements in place, so grid buffers and row-pointer
    // arrays already handed to the table stay valid as more grids are added.
    std::deque<std::vector<double>> storage;
    std::deque<std::vector<double*>> rows;
    SoilTable soil;
    ModelSettings settings;

    Catchment() {
        // The control file must exist before the module is constructed from
        // settings.controlFilePath.
        std::ofstream(folder() + "run.ctl") << control();
        columns[0] = ValidColumnRange{0, -1};
        zones[1].code = zones[0].code = 1.0;
        soil.entries.resize(2);
        soil.entries[0].Code = 1;
        soil.entries[1].ReadMultipleHorizonsBlock(log, "1 loam MultipleHorizons { layers = 3; ksat = 1e-5; theta_sat "
                                                       "= 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; "
                                                       "thickness = 0.3; }");
        soil.entries[0].LayerCount = 3;
        settings.controlFilePath = folder() + "run.ctl";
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
        settings.defaultOutputDirectory = folder().c_str();
        settings.initialStateDirectory = folder().c_str();
        settings.soilTable = &soil;
        auto one = [](int, int) { return 1.0; };
        auto zero = [](int, int) { return 0.0; };
        Add("[zone_grid]", one);
        Add("[elevation_model]", [](int r, int c) { return 300.0 + 0.1 * r + 0.01 * c; });
        Add("zonegrid_soilmodel", [](int r, int) { return static_cast<double>(r); });
        Add("flow_times", [](int, int c) { return 3600.0 * ((c * 7) % kZones) + 60.0; });
        // (r * 31 + c) % 1000 lies in 0..999, so the relative cell areas span 0.5 to 1.499.
        Add("RelCellArea", [](int r, int c) { return 0.5 + 0.001 * ((r * 31 + c) % 1000); });
        Add("soil_types", one);
        Add("slope_angle", one);
        for (const char* name : {"landuse1", "vegetation_coverage_degree1", "leaf_area_index1",
                                 "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1"})
            Add(name, one);
        Add("root_depth1", [](int, int) { return 0.4; });
        for (const char* name : {"pot_transpiration0", "real_transpiration0", "pot_transpiration1",
                                 "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
                                 "potential_evaporation", "real_evaporation"})
            Add(name, zero);
    }
    // Each grid is (kSize + 1)^2 zero-filled doubles; row pointer i points at offset i * (kSize +
    // 1), so grid[r][c] works for 1-based indices. Index 0 of the pointer array stays null and
    // column 0 stays 0.
    template <typename F>
    void Add(const std::string& name, F value) {
        storage.emplace_back(static_cast<size_t>(kSize + 1) * (kSize + 1), 0.0);
        std::vector<double*>& r = rows.emplace_back(kSize + 1, nullptr);
        for (int i = 1; i <= kSize; ++i) {
            r[i] = storage.back().data() + static_cast<size_t>(i) * (kSize + 1);
            for (int j = 1; j <= kSize; ++j) r[i][j] = value(i, j);
        }
        int entry = table->FreeEntry();
        // FreeEntry returning 0 is taken to mean there is no free slot.
        if (entry == 0) abort();  // the harness filled the table
        (*table)[entry].grid = r.data();
        (*table)[entry].fileName = name;
        (*table)[entry].gridName = name;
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
        // Set before the zones and runoff arrays are built, matching the nine tracers of the state
        // block.
        module->tracerCount = 9;
        module->ComputeFlowTimeZones();
        module->MakeRunoffArrays();
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                // The remainders give directflow in 0..0.016 and interflow in 0..0.0012; for
                // example, r = c = 1 gives 0.002 and 0.0001.
                module->outputs.directflow[r][c] = 0.001 * ((r + c) % 17);
                module->outputs.interflow[r][c] = 0.0001 * ((r * c) % 13);
            }
    }
    // Runs at static destruction, after all benchmarks.
    ~SetUp() { module->Cleanup(); }
};

// Built on first use and shared by all four benchmarks, so module state carries over from one
// benchmark to the next.
SetUp& shared_set_up() {
    static SetUp s;
    return s;
}

void AddCell(benchmark::State& state) {
    unsatzonmodellklasse& m = *shared_set_up().module;
    for (auto _ : state) {
        for (long r = 1; r <= kSize; ++r)
            for (long c = m.validColumns[r].first; c <= m.validColumns[r].last; ++c)
                if (m.ValidCell(r, c)) m.AddCellToFlowTimeZones(r, c);
        // Keeps the zone sums from being optimised away.
        benchmark::ClobberMemory();
    }
    // The iteration-invariant rate, inverted, reports time per cell; for example, 10 ms per
    // iteration over 10^6 cells reads as 10 ns.
    state.counters["ns_per_cell"] =
        benchmark::Counter(static_cast<double>(kSize) * kSize,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void AdvanceAndDraw(benchmark::State& state) {
    unsatzonmodellklasse& m = *shared_set_up().module;
    for (auto _ : state) {
        // The advance runs first, then each subbasin's zone 1 of both runoff kinds gains 1.0
        // before the draw.
        m.AdvanceFlowTimeZones();
        // Stands in for the cells a step adds, so that zone 1 carries weight.
        for (int s = 1; s <= kSize; ++s) {
            m.state.zoneFZT_QD[0][s][1].RelCellSum += 1.0;
            m.state.zoneFZT_QI[0][s][1].RelCellSum += 1.0;
        }
        m.DrawRunoffConcentration(StepDate{0, 1, 1, 1, 2000});
    }
}

void WriteBlock(benchmark::State& state) {
    unsatzonmodellklasse& m = *shared_set_up().module;
    for (auto _ : state)
        if (m.WriteStorageFile(false) != 0) state.SkipWithError("block not written");
}

void ReadBlock(benchmark::State& state) {
    unsatzonmodellklasse& m = *shared_set_up().module;
    // Writes once before timing so that the file the reads need is present.
    if (m.WriteStorageFile(false) != 0) state.SkipWithError("block not written");
    for (auto _ : state) {
        try {
            m.ReadStorageFile();
        } catch (int) {
            const std::string text = shared_set_up().catchment.quiet.str();
            // Prints at most the last 400 characters of the captured log; a 1000-character log
            // prints from offset 600.
            std::fprintf(stderr, "%s\n", text.substr(text.size() > 400 ? text.size() - 400 : 0).c_str());
            state.SkipWithError("block not read");
            break;
        }
    }
}

}  // namespace

// No UseRealTime here, so CPU time is reported, and the library chooses the iteration counts.
BENCHMARK(AddCell)->Unit(benchmark::kMillisecond);
BENCHMARK(AdvanceAndDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBlock)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
