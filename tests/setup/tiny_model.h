#pragma once
// A set-up object on a 3 x 4 model grid without the grid load: the zone grid,
// its valid column ranges and further grids are put in place by hand, and the
// grid writes can be recorded instead of written.
//
// Zone grid (N = nodata), valid columns 1-3, 1-4, 2-3:
//   1 1 1 N
//   1 N 2 2
//   N 2 2 N
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "gridio/statistic_table.h"
#include "setup/defaultini.h"
#include "tests/support/test_support.h"

namespace tiny {

constexpr double N = kNodata;
constexpr int kRows = 3;
constexpr int kCols = 4;
using Cells = std::vector<double>;  // rows 1..3, row by row

class RecordingSetup : public defaultini {
public:
    using defaultini::defaultini;

    struct Written {
        std::string name;
        Cells cells;
    };
    std::vector<Written> written;
    bool recordWrites = true;

    // When set, stands for the file reader: gets the path and the target rows.
    std::function<void(const std::string& path, double** grid)> readHook;
    std::vector<std::string> readPaths;
    std::vector<const char*> directoryWhileReading;

    void WriteGrid(const std::string& fileName, double** grid, bool ascii, bool doublePrecision, bool netcdf,
                   double unused, int year, int month, int day, int hour, int minute) override {
        if (!recordWrites) {
            defaultini::WriteGrid(fileName, grid, ascii, doublePrecision, netcdf, unused, year, month, day, hour,
                                  minute);
            return;
        }
        Written w{fileName, {}};
        for (int r = 1; r <= domain.nrows; ++r)
            for (int c = 1; c <= domain.ncols; ++c) w.cells.push_back(grid && grid[r] ? grid[r][c] : N);
        written.push_back(w);
    }

    void ReadGrid(const std::string& fileName, double*** grid, int fillMode, bool allocate, bool verbose,
                  double fillValue, bool reportHoles, bool shared, int unused, bool halo, bool byDate) override {
        if (!readHook) {
            defaultini::ReadGrid(fileName, grid, fillMode, allocate, verbose, fillValue, reportHoles, shared, unused,
                                 halo, byDate);
            return;
        }
        readPaths.push_back(fileName);
        directoryWhileReading.push_back(initialStateDirectory);
        readHook(fileName, *grid);
    }

    // The last write under this name, null when there was none.
    const Written* Find(const std::string& name) const {
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
};

struct TinyModel {
    testsupport::TempDir dir;
    std::ostringstream console;
    std::unique_ptr<DiagnosticsLog> log = std::make_unique<DiagnosticsLog>(dir.file("diag.xml"), 4, console);
    GridTable grids;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    std::vector<ValidColumnRange> ranges{{0, -1}, {1, 3}, {1, 4}, {2, 3}};
    std::unique_ptr<RecordingSetup> setup;

    TinyModel() {
        int status = -1;
        setup = std::make_unique<RecordingSetup>(status, *log, dir.file("run.ctl"), statistics.data(),
                                                 kStatisticTableUsable, 2, &grids);
        setup->domain = ModelDomain{kCols, kRows, 1, kRows, 1000.0, 2000.0, 100.0, N};
        setup->validColumns = ranges.data();
        Put(1, "zone.asc", "[zone_grid]", {1, 1, 1, N, 1, N, 2, 2, N, 2, 2, N});
        Put(2, "dem.asc", "[elevation_model]", {5, 6, 7, N, 8, N, 9, 10, N, 11, 12, N});
    }
    ~TinyModel() {
        setup->validColumns = nullptr;  // ours, not the set-up's
        setup->mpiRegions = nullptr;
        setup->Cleanup();
    }
    TinyModel(const TinyModel&) = delete;
    TinyModel& operator=(const TinyModel&) = delete;

    double** Grid(const Cells& cells) {
        double** g = setup->matrix(1, kRows, 1, kCols, kRows);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) g[r][c] = cells[static_cast<size_t>((r - 1) * kCols + c - 1)];
        return g;
    }
    // A set-up grid at entry e (freed by the set-up's clean-up).
    double** Put(int e, const std::string& fileName, const std::string& gridName, const Cells& cells) {
        double** g = Grid(cells);
        setup->RegisterGrid(e, fileName, g, nullptr, 0, gridName, 0, 1, kRows);
        return g;
    }
    // A further set-up grid at the next set-up entry.
    double** Add(const std::string& gridName, const Cells& cells, const std::string& fileName = "") {
        const int e = setup->standardGridCount + 3;
        ++setup->standardGridCount;
        return Put(e, fileName.empty() ? gridName + ".asc" : fileName, gridName, cells);
    }
    Cells Values(double** g) const {
        Cells cells;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) cells.push_back(g[r][c]);
        return cells;
    }
    // Writes the compiled control file and points the set-up at it.
    void Control(const std::string& text) {
        testsupport::write_file(dir.file("run.ctl.intern"), text);
        setup->controlFilePath = dir.file("run.ctl.intern");
    }
    bool Logged(const std::string& text) const { return console.str().find(text) != std::string::npos; }
};

}  // namespace tiny
