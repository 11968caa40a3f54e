#pragma once
// Shared by the fuzz targets: a scratch folder of this process, the input's
// bytes as a file in it, and a log whose console side is dropped each time.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/model_types.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/grid_buffer.h"
#include "gridio/statistic_table.h"
#include "tables/parameter_tables.h"
#include "tests/support/scratch.h"
#include "unsatzon/unsatzonmodellklasse.h"

// The harness's own bookkeeping is not what a target explores: left out of
// the coverage that guides libFuzzer (and costs a call per comparison).
#if defined(__clang__)
#define TARNU_FUZZ_HARNESS __attribute__((no_sanitize("coverage")))
#else
#define TARNU_FUZZ_HARNESS
#endif

// A grid file an input names wrongly is tried again five times, 200 ms
// apart; in a fuzz target the retries come at once, or each such input would
// take a second of idle wall time (a target's run is timed by the clock).
// One definition per program: each target is one source file.
extern "C" int nanosleep(const struct timespec*, struct timespec*) { return 0; }

namespace fuzzing {

// This process's scratch folder below $TMPDIR (/tmp where unset), removed at
// exit. A target writes its control file for every input and some modules
// write grids at set-up, each a journalled create and truncate on a disk:
// tools/fuzz.sh points $TMPDIR at a folder in memory where it may mount one.
// The process works inside it, so that outputs a fuzzed section names
// without a folder land there: give corpus, seed and crash files by absolute
// path (tools/fuzz.sh does).
inline const std::string& scratch_dir() {
    // Never destroyed: the removal at exit still needs the name.
    static const std::string& dir = *[] {
        auto* name = new std::string(testsupport::new_scratch_folder("tarnu_fuzz"));
        if (chdir(name->c_str()) != 0) abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_dir(), ignored);
        });
        return name;
    }();
    return dir;
}

inline std::string scratch_file(const std::string& name) { return scratch_dir() + "/" + name; }

namespace detail {

// Writes the pieces to `path` (truncating it) without a stream buffer, which
// would be one more allocation per input; false when it cannot.
TARNU_FUZZ_HARNESS inline bool write_pieces(const std::string& path,
                                            std::initializer_list<std::pair<const void*, std::size_t>> pieces) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = true;
    for (const auto& [data, size] : pieces) {
        const char* p = static_cast<const char*>(data);
        for (std::size_t left = size; written && left > 0;) {
            const ssize_t n = write(fd, p, left);
            if (n <= 0) written = false;
            else p += n, left -= static_cast<std::size_t>(n);
        }
    }
    return close(fd) == 0 && written;
}

}  // namespace detail

inline std::string write_input(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch_file(name);
    detail::write_pieces(path, {{data, size}});
    return path;
}

// The diagnostics file goes nowhere; the console text of one input is kept
// until the next, so a crash report can show the last entries.
inline DiagnosticsLog& quiet_log() {
    static std::ostringstream console;
    static DiagnosticsLog log("/dev/null", 4, console);
    console.str("");
    return log;
}

// A model grid of ncols x nrows cells, all rows the own process's.
inline ModelDomain model_domain(int ncols, int nrows, double xllcorner, double yllcorner, double cellsize) {
    ModelDomain d;
    d.ncols = ncols;
    d.nrows = nrows;
    d.firstRow = 1;
    d.lastRow = nrows;
    d.xllcorner = xllcorner;
    d.yllcorner = yllcorner;
    d.cellsize = cellsize;
    return d;
}

// A file of this process: in its scratch folder.
inline std::string process_file(const std::string& name) { return scratch_file(name); }

// A log whose console text is kept for one input; its file entries (level 0)
// go nowhere, as a file of them would grow with every input.
inline DiagnosticsLog& process_log() {
    static std::ostringstream console;
    static DiagnosticsLog log("/dev/null", 0, console);
    console.str("");
    return log;
}

// A control file at `path`: `head`, then the input's bytes. False when it
// cannot be written.
inline bool write_control(const std::string& path, const char* head, const std::uint8_t* data, std::size_t size) {
    return detail::write_pieces(path, {{head, std::strlen(head)}, {data, size}});
}

// Writes `size` bytes to `path` (truncating it); false when it cannot.
inline bool write_bytes(const std::string& path, const void* data, std::size_t size) {
    return detail::write_pieces(path, {{data, size}});
}

// Grids of ncols x nrows cells kept alive here and listed by name in the
// first free entries of a grid table; `cells` are rows 0..nrows of ncols + 1
// values each, row r column c at r * (ncols + 1) + c (row 0 and column 0 unused).
class NamedGrids {
public:
    NamedGrids(GridTable& table, int ncols, int nrows) : table_(table), ncols_(ncols), nrows_(nrows) {}
    NamedGrids(const NamedGrids&) = delete;
    NamedGrids& operator=(const NamedGrids&) = delete;

    TARNU_FUZZ_HARNESS double** Add(const std::string& name, std::vector<double> cells) {
        const std::size_t stride = static_cast<std::size_t>(ncols_) + 1;
        cells.resize(stride * (static_cast<std::size_t>(nrows_) + 1), 0.0);
        values_.push_back(std::move(cells));
        std::vector<double*>& r = rows_.emplace_back(static_cast<std::size_t>(nrows_) + 1, nullptr);
        for (int i = 1; i <= nrows_; ++i)
            r[static_cast<std::size_t>(i)] = values_.back().data() + static_cast<std::size_t>(i) * stride;
        next_ = table_.FreeEntry(next_);
        if (next_ == 0) abort();  // the harness filled the table
        GridEntry& e = table_[next_];
        e.grid = r.data();
        e.fileName = name;
        e.gridName = name;
        e.firstRow = 1;
        e.lastRow = nrows_;
        return r.data();
    }
    double** Add(const std::string& name, double value) {
        return Add(name, std::vector<double>((static_cast<std::size_t>(ncols_) + 1) * (nrows_ + 1), value));
    }

private:
    GridTable& table_;
    const int ncols_, nrows_;
    int next_ = 1;
    std::deque<std::vector<double>> values_;
    std::deque<std::vector<double*>> rows_;
};

// A model built once per process, the first time it is asked for; null when
// building it threw (the target then has nothing to run).
template <typename Model>
Model* built_once() {
    static Model* model = []() -> Model* {
        try {
            return new Model();
        } catch (int) {
            return nullptr;
        }
    }();
    return model;
}

// One grid table per process, put back to its first state for each input:
// building 1001 entries afresh took most of a section target's time. An entry
// nothing was registered in keeps its first state, so only those are reset.
TARNU_FUZZ_HARNESS inline GridTable& fresh_grid_table() {
    static GridTable table;
    for (long i = 0; i < table.size(); ++i) {
        GridEntry& e = table[i];
        if (e.HasFileName() || e.HasGridName() || e.grid || e.stack || e.accumulator || e.validSteps || e.minimum || e.maximum ||
            e.statistic || e.vegetationGrid || e.backup || e.outname || e.statfile || e.hasLatitudeGrid ||
            e.hasLongitudeGrid)
            e = GridEntry{};
    }
    return table;
}

// One statistic table per process, every entry free again for each input:
// the modules leave pointers into statistics they have since freed.
TARNU_FUZZ_HARNESS inline StatisticTableEntry* fresh_statistic_table() {
    static std::vector<StatisticTableEntry> table = make_statistic_table();
    std::fill(table.begin(), table.end(), StatisticTableEntry{});
    return table.data();
}

// A model of size x size cells, all valid, zone index {0, 1}, whose grids
// are added by name to `table`; the settings name the control file and
// these cells (cell size 100 m), the rest is the target's.
struct SmallModel {
    SmallModel(int size, const std::string& controlFile)
        : size(size),
          table(fresh_grid_table()),
          columns(static_cast<std::size_t>(size) + 1, ValidColumnRange{1, size}) {
        columns[0] = ValidColumnRange{0, -1};
        settings.controlFilePath = controlFile;
        settings.zoneIndex = zoneIndex;
        settings.zones = zones;
        settings.zoneCount = settings.largestZoneCode = 1;
        settings.validColumns = columns.data();
        settings.ncols = settings.nrows = settings.lastRow = size;
        settings.firstRow = 1;
        settings.cellsize = 100.0;
    }
    SmallModel(const SmallModel&) = delete;
    SmallModel& operator=(const SmallModel&) = delete;

    // Grids of a name and size are made once per process and refilled for
    // each input: the modules may have written into them.
    TARNU_FUZZ_HARNESS void Add(const std::string& name, double value) {
        struct Kept {
            std::vector<double> cells;
            std::vector<double*> rows;
        };
        static std::map<std::pair<std::string, int>, Kept> kept;
        const std::size_t stride = static_cast<std::size_t>(size) + 1;
        Kept& k = kept[{name, size}];
        if (k.rows.empty()) {
            k.cells.resize(stride * stride);
            k.rows.assign(stride, nullptr);
            for (int i = 1; i <= size; ++i) k.rows[static_cast<std::size_t>(i)] = k.cells.data() + i * stride;
        }
        std::fill(k.cells.begin(), k.cells.end(), value);
        next = table.FreeEntry(next);
        if (next == 0) abort();  // the harness filled the table
        GridEntry& e = table[next];
        e.grid = k.rows.data();
        e.fileName = name;
        e.gridName = name;
        e.firstRow = 1;
        e.lastRow = size;
    }

    const int size;
    GridTable& table;
    std::vector<ValidColumnRange> columns;
    int zoneIndex[2] = {0, 1};
    ZoneRecord zones[2] = {};
    ModelSettings settings;

private:
    int next = 1;
};

// The scratch folder with its closing "/", as output folders are named.
inline const std::string& scratch_prefix() {
    static const std::string prefix = scratch_dir() + "/";
    return prefix;
}

// Five subbasins with codes 1..5, the catchment 50 km2, on a 2 x 2 grid; the
// control file "run.ctl.intern" and the outputs in the scratch folder; the
// run starts on 1 January 2000 at 1 o'clock.
struct FiveSubbasins {
    FiveSubbasins() : zoneGrid(2, 2, 1.0), zones(6), codeIndex(6, 0) {
        zones[0].relativeArea = 50.0;
        for (int i = 1; i <= 5; ++i) {
            zones[static_cast<std::size_t>(i)].code = i;
            zones[static_cast<std::size_t>(i)].relativeArea = 0.2;
            codeIndex[static_cast<std::size_t>(i)] = i;
        }
        settings.controlFilePath = scratch_prefix() + "run.ctl.intern";
        settings.zones = zones.data();
        settings.zoneIndex = codeIndex.data();
        settings.zoneCount = 5;
        settings.largestZoneCode = 5;
        settings.ncols = settings.nrows = settings.lastRow = 2;
        settings.firstRow = 1;
        settings.defaultOutputDirectory = scratch_prefix().c_str();
        start.year = 2000;
        start.month = 1;
        start.day = 1;
        start.hour = 1;
    }
    FiveSubbasins(const FiveSubbasins&) = delete;
    FiveSubbasins& operator=(const FiveSubbasins&) = delete;

    GridBuffer zoneGrid;
    std::vector<ZoneRecord> zones;
    std::vector<int> codeIndex;
    ModelSettings settings;
    StepDate start;
};

namespace detail {

// The unsaturated zone's surroundings: 2 x 2 cells of a three-layer loam with
// every grid its set-up binds (lakes, drainage, ponding and irrigation codes
// included); the tables are only read by the module and made once per
// process. False when the soil table cannot be made.
inline bool unsatzon_cells(SmallModel& cells, DiagnosticsLog& log) {
    static const std::string directory = process_file("out_");
    static SoilTable* const soil = [&log]() -> SoilTable* {
        auto* t = new SoilTable;
        t->entries.resize(2);
        t->entries[0].Code = 1;
        try {
            t->entries[1].ReadMultipleHorizonsBlock(log, "1 loam MultipleHorizons { layers = 3; ksat = 1e-5; "
                                                         "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = "
                                                         "1.56; thickness = 0.1; }");
        } catch (int) {
            delete t;
            return nullptr;
        }
        t->entries[0].LayerCount = 3;
        return t;
    }();
    if (!soil) return false;
    cells.Add("[zone_grid]", 1.0);
    cells.Add("[elevation_model]", 100.0);
    for (const char* name :
         {"zonegrid_soilmodel", "soil_types", "slope_angle", "landuse1", "root_depth1", "vegetation_coverage_degree1",
          "leaf_area_index1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
          "pot_transpiration0", "real_transpiration0", "pot_transpiration1", "real_transpiration1",
          "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation", "temperature",
          "clay_depth", "drainage_depth", "drainage_distance", "max_ponding_storage", "lake_codes",
          "irrigation_codes", "IceWedgeUpperDepth", "IceWedgeLowerDepth"})
        cells.Add(name, 1.0);
    cells.zones[0].code = cells.zones[1].code = 1.0;
    ModelSettings& settings = cells.settings;
    settings.endDate = StepDate{0, 24, 1, 1, 2001};
    settings.soilTable = soil;
    settings.defaultOutputDirectory = directory.c_str();
    settings.initialStateDirectory = directory.c_str();
    return true;
}

inline IrrigationTable* unsatzon_irrigation() {
    static IrrigationTable irrigation = [] {
        IrrigationTable t;
        t.entries.resize(2);
        t.entries[1].method = 3;
        return t;
    }();
    return &irrigation;
}

}  // namespace detail

// Makes the unsaturated zone from the control file `path` (removed after) over
// 2 x 2 cells of a three-layer loam with every grid its set-up binds (lakes,
// drainage, ponding and irrigation codes included). A thrown int is a normal
// outcome.
inline void make_unsatzon(const std::string& path) {
    DiagnosticsLog& log = process_log();
    SmallModel cells(2, path);
    if (!detail::unsatzon_cells(cells, log)) return;
    StatisticTableEntry* statistics = fresh_statistic_table();
    int error = 0;
    try {
        unsatzonmodellklasse m(error, "unsatzon_model", log, cells.settings, &cells.table, statistics,
                               kStatisticTableUsable, detail::unsatzon_irrigation(), nullptr, nullptr, nullptr, 1);
        m.Cleanup();
    } catch (int) {
    }
    std::remove(path.c_str());
}

// The same unsaturated zone made once per process from the control file
// `path` and kept, for targets that fuzz what is set up after it; null when
// it could not be made. Its grid table is never reset: what a target sets up
// on it, it must release itself.
inline unsatzonmodellklasse* kept_unsatzon(const std::string& path) {
    struct Kept {
        explicit Kept(const std::string& path) : cells(2, path) {}
        SmallModel cells;
        std::unique_ptr<unsatzonmodellklasse> model;
    };
    static Kept* const kept = [&path] {
        auto* k = new Kept(path);
        DiagnosticsLog& log = process_log();
        if (!detail::unsatzon_cells(k->cells, log)) return k;
        int error = 0;
        try {
            k->model = std::make_unique<unsatzonmodellklasse>(error, "unsatzon_model", log, k->cells.settings,
                                                              &k->cells.table, fresh_statistic_table(),
                                                              kStatisticTableUsable, detail::unsatzon_irrigation(),
                                                              nullptr, nullptr, nullptr, 1);
        } catch (int) {
        }
        return k;
    }();
    return kept->model.get();
}

}  // namespace fuzzing
