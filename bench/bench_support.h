// What the per-cell benchmarks share: a square test catchment of one zone whose
// grids live in a GridTable, a square of station-interpolated input, and the
// "seconds per cell" counter.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "meteo/meteointerpol.h"
#include "tables/landuse_table.h"
#include "tables/parameter_tables.h"
#include "tests/support/scratch.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace bench_support {

// This program's scratch folder (a benchmark program is one process): a
// folder of its own below $TMPDIR (/tmp where unset), made on first use and
// removed with everything in it at exit, so that two programs at once share
// nothing and none leaves its grids behind.
inline const std::string& bench_folder() {
    // Never destroyed: the removal at exit still needs the name.
    static const std::string& path = *[] {
        auto* name = new std::string(testsupport::new_scratch_folder("tarnu_bench"));
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(bench_folder(), ignored);
        });
        return name;
    }();
    return path;
}

// The folder `name` in this program's scratch folder, made on first use.
inline std::string temp_folder(const std::string& name) {
    const std::string path = bench_folder() + "/" + name;
    std::filesystem::create_directories(path);
    return path;
}

// A new folder <stem>_XXXXXX of its own in this program's scratch folder.
inline std::string unique_temp_folder(const std::string& stem) {
    std::string name = bench_folder() + "/" + stem + "_XXXXXX";
    if (!mkdtemp(name.data())) std::abort();
    return name;
}

inline void write_text(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// size x size cells, every column valid, one zone of code 1 covering it all.
// The control file `control` is written to folder/run.ctl; the settings get
// the values every benchmark uses, the caller sets cell size, latitude and
// whatever else its module needs.
class SquareCatchment {
public:
    SquareCatchment(int size, const std::string& folder, const std::string& control)
        : size(size), log(folder + "/diag.xml", 0, quiet) {
        columns.assign(static_cast<size_t>(size) + 1, ValidColumnRange{1, size});
        columns[0] = ValidColumnRange{0, -1};
        zoneIndex = {0, 1};
        zones.assign(2, ZoneRecord{});
        zones[0].code = zones[1].code = 1.0;
        zones[1].relativeArea = 1.0;
        statistics = make_statistic_table();
        settings.controlFilePath = folder + "/run.ctl";
        write_text(settings.controlFilePath, control);
        settings.progressInterval = 1000;
        settings.zoneIndex = zoneIndex.data();
        settings.zones = zones.data();
        settings.zoneCount = settings.largestZoneCode = 1;
        settings.validColumns = columns.data();
        settings.ncols = settings.nrows = settings.lastRow = size;
        settings.firstRow = 1;
        settings.endDate = StepDate{0, 24, 31, 12, 2030};
        outputDirectory = folder + "/";
        settings.defaultOutputDirectory = outputDirectory.c_str();
    }
    SquareCatchment(const SquareCatchment&) = delete;
    SquareCatchment& operator=(const SquareCatchment&) = delete;

    // Registers a grid `name` filled with value(row, column).
    template <typename F>
    double** Add(const std::string& name, F value) {
        const size_t stride = static_cast<size_t>(size) + 1;
        storage.emplace_back(stride * stride, 0.0);
        std::vector<double*>& r = rows.emplace_back(stride, nullptr);
        for (int i = 1; i <= size; ++i) {
            r[static_cast<size_t>(i)] = storage.back().data() + static_cast<size_t>(i) * stride;
            for (int j = 1; j <= size; ++j) r[static_cast<size_t>(i)][j] = value(i, j);
        }
        int entry = table->FreeEntry();
        if (entry == 0) abort();  // the harness filled the table
        GridEntry& e = (*table)[entry];
        e.grid = r.data();
        e.fileName = name;
        e.gridName = name;
        e.firstRow = 1;
        e.lastRow = size;
        return r.data();
    }
    double** Add(const std::string& name, double value) {
        return Add(name, [value](int, int) { return value; });
    }
    double** Grid(const std::string& name) {
        for (int i = 1; (*table)[i].HasGridName(); ++i)
            if ((*table)[i].GridNameIs(name)) return (*table)[i].grid;
        return nullptr;
    }

    const int size;
    std::ostringstream quiet;
    DiagnosticsLog log;
    std::unique_ptr<GridTable> table = make_grid_table();
    std::vector<StatisticTableEntry> statistics;
    std::vector<ValidColumnRange> columns;
    std::vector<int> zoneIndex;
    std::vector<ZoneRecord> zones;
    ModelSettings settings;
    std::string outputDirectory;

private:
    std::deque<std::vector<double>> storage;
    std::deque<std::vector<double*>> rows;
};

// Subbasins 1..count of code i at index i, equal shares of the area (entry 0
// holds the total area, 5000), named in the settings; grids of 2 x 2 cells.
inline void subbasin_zones(int count, std::vector<ZoneRecord>& zones, std::vector<int>& codeIndex,
                           ModelSettings& settings) {
    zones.resize(static_cast<size_t>(count) + 1);
    codeIndex.assign(static_cast<size_t>(count) + 1, 0);
    zones[0].relativeArea = 5000.0;
    for (int i = 1; i <= count; ++i) {
        zones[static_cast<size_t>(i)].code = i;
        zones[static_cast<size_t>(i)].relativeArea = 1.0 / count;
        codeIndex[static_cast<size_t>(i)] = i;
    }
    settings.zones = zones.data();
    settings.zoneIndex = codeIndex.data();
    settings.zoneCount = count;
    settings.largestZoneCode = count;
    settings.ncols = settings.nrows = settings.lastRow = 2;
    settings.firstRow = 1;
}

// A row-pointer grid of size x size cells, rows and columns from 1.
struct SquareGrid {
    std::vector<double> cells;
    std::vector<double*> rows;
    SquareGrid(int size, double value)
        : cells(static_cast<size_t>(size) * (static_cast<size_t>(size) + 1), value),
          rows(static_cast<size_t>(size) + 1) {
        for (int r = 1; r <= size; ++r)
            rows[static_cast<size_t>(r)] = cells.data() + static_cast<size_t>(r - 1) * (static_cast<size_t>(size) + 1);
    }
};

// size x size cells of 100 m for a station-interpolated input: zones, elevation,
// relative cell areas and cell-centre coordinates in grid entries 1 to 5, a
// folder of its own (removed at the end) for the station file and the control
// file "run.ctl.intern".
struct StationSquare {
    explicit StationSquare(int size)
        : size(size), folder(unique_temp_folder("tarnu_bench")), log(folder + "/diag.xml", 0, quiet),
          zones(size, 1.0), dem(size, 0.0), rel(size, 1.0), cx(size, 0.0), cy(size, 0.0),
          columns(static_cast<size_t>(size) + 1, ValidColumnRange{1, size}) {
        for (int r = 1; r <= size; ++r)
            for (int c = 1; c <= size; ++c) {
                cx.rows[r][c] = (c - 0.5) * 100.0;
                cy.rows[r][c] = (size - r + 0.5) * 100.0;
            }
        const char* names[] = {"zones", "dem", "RelCellArea", "CoordX", "CoordY"};
        SquareGrid* grids[] = {&zones, &dem, &rel, &cx, &cy};
        for (int e = 1; e <= 5; ++e) {
            table[e].fileName = names[e - 1];
            table[e].gridName = names[e - 1];
            table[e].grid = grids[e - 1]->rows.data();
        }
    }
    ~StationSquare() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    StationSquare(const StationSquare&) = delete;
    StationSquare& operator=(const StationSquare&) = delete;

    // folder/stations.txt: stations at x, y (all at elevation 0) and `steps`
    // hourly records from 1 January 2000, value(step, station) each.
    template <typename F>
    void WriteStations(const std::vector<double>& x, const std::vector<double>& y, int steps, F value) const {
        std::ostringstream file;
        file.precision(10);
        const std::string lead = "YY MM DD HH";
        file << "bench\n" << lead;
        for (size_t i = 0; i < x.size(); ++i) file << " 0";
        file << "\n" << lead;
        for (double v : x) file << " " << v;
        file << "\n" << lead;
        for (double v : y) file << " " << v;
        file << "\n" << lead << "\n";
        for (int step = 0; step < steps; ++step) {
            file << "2000 1 " << 1 + step / 24 << " " << step % 24;
            for (size_t i = 0; i < x.size(); ++i) file << " " << value(step, static_cast<int>(i));
            file << "\n";
        }
        std::ofstream(folder + "/stations.txt") << file.str();
    }

    // The input "temperature" of folder/run.ctl.intern, its result in grid entry `entry`.
    meteointerpol* MakeInput(int entry) {
        ModelSettings s;
        s.controlFilePath = folder + "/run.ctl.intern";
        s.cellsize = 100.0;
        s.nrows = s.ncols = s.lastRow = size;
        s.firstRow = 1;
        s.zoneIndex = zoneIndex;
        s.zones = zoneRecords;
        s.zoneCount = 1;
        s.largestZoneCode = 1;
        s.validColumns = columns.data();
        s.endDate = StepDate{0, 23, 31, 12, 2000};
        s.outputList = outputList;
        s.defaultOutputDirectory = folder.c_str();
        int error = 0;
        return new meteointerpol(error, log, statistics.data(), kStatisticTableUsable, "temperature", s, 60, &table,
                                 entry, nullptr, 0, 0, nullptr, StepDate{0, 0, 1, 1, 2000});
    }

    const int size;
    std::string folder;
    std::ostringstream quiet;
    DiagnosticsLog log;
    GridTable table;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    SquareGrid zones, dem, rel, cx, cy;
    std::vector<ValidColumnRange> columns;
    int zoneIndex[2] = {0, 1};
    ZoneRecord zoneRecords[2] = {};
    int outputList[2] = {0, 0};
};

// One step of a station input: interpolate, read the next record, start over
// at the end of the file.
inline void interpolate_step(meteointerpol& m) {
    StepDate d;
    m.GetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
    m.Interpolate(d);
    m.ReadNextRecord();
    if (m.IsEndOfData()) {
        m.Rewind();
        m.ReadNextRecord();
    }
}

// A "[snow_model]" section of the given method that writes nothing (glacier and
// slide parameters included).
inline std::string snow_section(int method) {
    std::ostringstream s;
    s << "[snow_model]\n1\n60\n" << method << "\n1\n1\n0\n0.1\n0.5\n3\n1\n0.5\n0.01\n1\n3\n0.5\n0.9\n"
      << "rain.asc\n0\nrain.sta 0\nsnow.asc\n0\nsnow.sta 0\ndays.asc\n0\ndays.sta 0\nage.asc\n0\nage.sta 0\n"
      << "albedo.sta 0\noutflow.asc\n0\noutflow.sta 0\nmelt.asc\n0\nmelt.sta 0\nsolid.asc\n0\nliquid.asc\n0\n"
      << "total.sta 0\ntotal.asc\n0\n0\n"
      << "snowtemp.asc\n0\nsnowtemp.sta 0\nsurftemp.asc\n0\nsurftemp.sta 0\ninput.asc\n0\ninput.sta 0\n"
      << "mobile.asc\n0\nmobile.sta 0\ndeposition.asc\n0\ndeposition.sta 0\n55\n1\n30\n0.01\n1\n1\n1.0\n";
    return s.str();
}

// One soil type (entry 1) read from a MultipleHorizons block; entry 0 carries
// the table's layer count.
inline void one_soil_type(SoilTable& soil, DiagnosticsLog& log, const std::string& block, int layers) {
    soil.entries.resize(2);
    soil.entries[0].Code = 1;
    soil.entries[1].ReadMultipleHorizonsBlock(log, block);
    soil.entries[0].LayerCount = layers;
}

// "[unsatzon_model]" of one subbasin with every statistic and grid off and an
// initial water table 4 m down; method 3 adds its inner-step items.
inline std::string unsatzon_section(int method) {
    std::string t = "[unsatzon_model]\n1\n60\n" + std::to_string(method) + "\n0\n0\n0\n0\n1e-8\n4\n";
    for (int i = 0; i < 16; ++i) t += "s" + std::to_string(i) + ".stat 0\n";
    for (int i = 0; i < 24; ++i) t += "g" + std::to_string(i) + ".asc\n0\n";
    t += "0 0\nqb.txt\nth.txt\nhh.txt\not.txt\netr.txt\nqi.txt\n1\n2\n3\n0.1\n4\n0.5\n0.2\n0\nstorage.txt\n";
    if (method == 3) t += "60\nsub.stat 0\nsub.asc\n0\n";
    return t;
}

// A loam over a finer soil, ten layers each, thin near the surface.
constexpr const char* kTwoHorizonLoam =
    "1 loam MultipleHorizons { layers = 10 10; ksat = 1e-5 1e-6; theta_sat = 0.43 0.40; theta_res = "
    "0.078 0.07; alpha = 3.6 1.9; Par_n = 1.56 1.31; thickness = 0.05 0.15; }";

// What the unsaturated zone binds besides terrain and soil: land-use layer 1,
// a root depth of 0.4 m and the evapotranspiration grids (0 unless registered
// before).
inline void add_unsatzon_inputs(SquareCatchment& c) {
    for (const char* name : {"landuse1", "vegetation_coverage_degree1", "leaf_area_index1",
                             "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1"})
        c.Add(name, 1.0);
    c.Add("root_depth1", 0.4);
    for (const char* name : {"pot_transpiration0", "real_transpiration0", "pot_transpiration1", "real_transpiration1",
                             "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation"})
        if (!c.Grid(name)) c.Add(name, 0.0);
}

// Seconds per cell and iteration under `name` (printed as "n" for ns).
inline void count_per_cell(benchmark::State& state, const char* name, double cells) {
    state.counters[name] =
        benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One land-use entry, roots evenly spread.
constexpr const char* kGrassLanduse =
    "1\n1 grass method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; "
    "LimitReduWet = 0.5;\n JulDays = 60 120 200 300;\n Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; "
    "LAI = 1 2 3 4;\n Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n "
    "AltDep = 0 0 0 0;\n}\n";

// The land-use table `text`, written to folder/landuse.txt and read back
// (nullptr where the file cannot be read).
inline std::unique_ptr<LanduseTable> landuse_table(DiagnosticsLog& log, const std::string& folder,
                                                   const std::string& text = kGrassLanduse) {
    const std::string path = folder + "/landuse.txt";
    write_text(path, text);
    std::unique_ptr<LanduseTable> table;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        table = read_landuse_section(f, log, 2);
        std::fclose(f);
    }
    return table;
}

// A hill of 300 +- 80 m: slopes in every direction.
inline double hill(int r, int c) { return 300.0 + 80.0 * std::sin(r / 37.0) * std::cos(c / 23.0); }

// Cells of 25 m, no output folder, the soil type read from `block` and the
// zone and soil-type grids of code 1; terrain, slope and forcing are the caller's.
inline void unsatzon_soil(SquareCatchment& c, SoilTable& soil, const std::string& block, int layers) {
    c.settings.cellsize = 25.0;
    c.settings.defaultOutputDirectory = nullptr;
    one_soil_type(soil, c.log, block, layers);
    c.settings.soilTable = &soil;
    c.Add("[zone_grid]", 1.0);
    c.Add("zonegrid_soilmodel", 1.0);
    c.Add("soil_types", 1.0);
}

// The module cleans up before it goes; it must go before its catchment.
struct CleanUp {
    void operator()(unsatzonmodellklasse* m) const {
        m->Cleanup();
        delete m;
    }
};
using UnsatzonModule = std::unique_ptr<unsatzonmodellklasse, CleanUp>;

// The unsaturated zone on the catchment's grids (river links as the set-up
// hands them over, where given).
inline UnsatzonModule make_unsatzon(SquareCatchment& c, const unsatzonmodellklasse::RiverLinkList* links = nullptr,
                                    const unsatzonmodellklasse::LinkCellLists* own = nullptr,
                                    const unsatzonmodellklasse::LinkCellLists* exchange = nullptr) {
    int error = 0;
    return UnsatzonModule(new unsatzonmodellklasse(error, "unsatzon_model", c.log, c.settings, c.table.get(),
                                                   c.statistics.data(), kStatisticTableUsable, nullptr, links, own,
                                                   exchange, 1));
}

// As before the first step: the soil's own water input, no tracers.
inline void without_tracers(unsatzonmodellklasse& m) {
    m.SelectWaterInput(false);
    unsigned int tracerError = 0;
    m.InitTracers(tracerError, 0, nullptr, nullptr, 0);
}

// One set-up at a time (each can hold a gigabyte), made anew when `key` changes.
template <typename SetUp, typename Key>
SetUp& one_at_a_time(const Key& key) {
    static std::unique_ptr<SetUp> s;
    static Key made{};
    if (!s || !(made == key)) {
        s.reset();
        s = std::make_unique<SetUp>(key);
        made = key;
    }
    return *s;
}

// The module of a SetUp made once for the whole program.
template <typename SetUp>
unsatzonmodellklasse& kept_module() {
    static const std::unique_ptr<SetUp> s = std::make_unique<SetUp>();
    return *s->module;
}

// The thread count of the benchmark's argument, set for the following regions.
inline int use_threads(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    return threads;
}

// Wall-clock seconds of `body` per iteration; `prepare` runs before each,
// outside the time.
template <typename Body, typename Prepare>
double seconds_per_iteration(benchmark::State& state, Body body, Prepare prepare) {
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const double t0 = omp_get_wtime();
        body();
        seconds += omp_get_wtime() - t0;
    }
    return seconds / static_cast<double>(state.iterations());
}
template <typename Body>
double seconds_per_iteration(benchmark::State& state, Body body) {
    double seconds = 0.0;
    for (auto _ : state) {
        const double t0 = omp_get_wtime();
        body();
        seconds += omp_get_wtime() - t0;
    }
    return seconds / static_cast<double>(state.iterations());
}

// "ns_per_cell" and "speed_up" of `per` seconds at `threads` threads; the
// 1-thread time is kept in `oneThread`, so 1 thread must run first.
inline void count_thread_sweep(benchmark::State& state, int threads, double per, double cells, double& oneThread) {
    if (threads == 1) oneThread = per;
    state.counters["ns_per_cell"] = per / cells * 1e9;
    state.counters["speed_up"] = oneThread > 0 ? oneThread / per : 0.0;
}

// `body` timed at the argument's thread count, counted as above.
template <typename Body>
void thread_sweep(benchmark::State& state, double cells, double& oneThread, Body body) {
    const int threads = use_threads(state);
    count_thread_sweep(state, threads, seconds_per_iteration(state, body), cells, oneThread);
}

// body(module) of the SetUp made once, timed as above.
template <typename SetUp, typename Body>
void module_sweep(benchmark::State& state, double cells, double& oneThread, Body body) {
    unsatzonmodellklasse& m = kept_module<SetUp>();
    thread_sweep(state, cells, oneThread, [&] { body(m); });
}

// An explicit heat transfer of a 10 degC surface that writes nothing.
inline std::string heat_section() {
    std::string t = "[heat_transfer]\n1\n1\n0\n0\n";
    for (const char* v : {"10", "-0.006", "800", "1500", "0.58", "1e-10", "0.56", "2.33", "4187", "1940", "2090",
                          "334000", "1000", "1.22", "0.5", "60", "1800", "0.9", "1.1"})
        t += std::string(v) + "\n";
    return t + "temperature.txt\ntemper.stat 0\ntemper.stk\n0\nthaw.asc\n0\nse.stk\n0\n";
}

}  // namespace bench_support
