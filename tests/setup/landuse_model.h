#pragma once
// A set-up object on a small model grid of any size without the grid load:
// zone grid, elevation model and the tables are put in place by the test,
// then the land-use operations are called directly.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "gridio/statistic_table.h"
#include "setup/defaultini.h"
#include "tables/parameter_tables.h"
#include "tests/setup/tiny_model.h"
#include "tests/support/test_support.h"

namespace lumodel {

using tiny::N;
using Cells = std::vector<double>;  // row by row

struct LanduseModel {
    testsupport::TempDir dir;
    std::ostringstream console;
    std::unique_ptr<DiagnosticsLog> log = std::make_unique<DiagnosticsLog>(dir.file("diag.xml"), 4, console);
    GridTable grids;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    std::vector<ValidColumnRange> ranges;
    std::unique_ptr<tiny::RecordingSetup> setup;
    int rows, cols;

    // zone and elevation row by row; variant 2 Varivazu, 1 TOPMODEL.
    LanduseModel(int nrows, int ncols, const Cells& zone, const Cells& elevation, int variant = 2)
        : rows(nrows), cols(ncols) {
        int status = -1;
        setup = std::make_unique<tiny::RecordingSetup>(status, *log, dir.file("run.ctl"), statistics.data(),
                                                       kStatisticTableUsable, variant, &grids);
        setup->domain = ModelDomain{ncols, nrows, 1, nrows, 0.0, 0.0, 100.0, N};
        ranges.assign(static_cast<size_t>(nrows) + 1, ValidColumnRange{});
        for (int r = 1; r <= nrows; ++r) {
            ValidColumnRange& range = ranges[static_cast<size_t>(r)];
            range.first = ncols + 1;
            range.last = 0;
            for (int c = 1; c <= ncols; ++c) {
                if (zone[static_cast<size_t>((r - 1) * ncols + c - 1)] == N) continue;
                if (range.first > c) range.first = c;
                range.last = c;
            }
        }
        setup->validColumns = ranges.data();
        setup->zoneGrid = Put(1, "zone.asc", "[zone_grid]", zone);
        setup->elevationModel = Put(2, "dem.asc", "[elevation_model]", elevation);
    }
    ~LanduseModel() {
        setup->validColumns = nullptr;
        setup->Cleanup();
    }
    LanduseModel(const LanduseModel&) = delete;
    LanduseModel& operator=(const LanduseModel&) = delete;

    double** Grid(const Cells& cells) {
        double** g = setup->matrix(1, rows, 1, cols, rows);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) g[r][c] = cells[static_cast<size_t>((r - 1) * cols + c - 1)];
        return g;
    }
    double** Put(int e, const std::string& fileName, const std::string& gridName, const Cells& cells) {
        double** g = Grid(cells);
        setup->RegisterGrid(e, fileName, g, nullptr, 0, gridName, 0, 1, rows);
        return g;
    }
    // A further set-up grid, as a standard grid of the control file.
    double** Add(const std::string& gridName, const Cells& cells, const std::string& fileName = "") {
        const int e = setup->standardGridCount + 3;
        ++setup->standardGridCount;
        return Put(e, fileName.empty() ? gridName + ".asc" : fileName, gridName, cells);
    }
    Cells Values(const std::string& name) const {
        Cells cells;
        const int e = setup->FindGrid(name, false);
        if (e == 0) return cells;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) cells.push_back(grids[e].grid[r][c]);
        return cells;
    }
    double At(const std::string& name, int r, int c) const {
        const int e = setup->FindGrid(name, false);
        return e == 0 ? -12345.0 : grids[e].grid[r][c];
    }

    // The tables from their section texts (count line first); the thrown code, 0 when read.
    template <typename Reader>
    int ReadSection(const std::string& text, Reader read) {
        const std::string path = dir.file("section.txt");
        testsupport::write_file(path, text);
        std::FILE* file = std::fopen(path.c_str(), "rt");
        if (!file) return -1;
        int code = 0;
        try {
            read(file);
        } catch (int thrown) {
            code = thrown;
        }
        std::fclose(file);
        return code;
    }
    int Landuse(const std::string& text) {
        return ReadSection(text, [&](std::FILE* f) { setup->landuse = read_landuse_section(f, *log, 2); });
    }
    int Multilayer(const std::string& text) {
        return ReadSection(text,
                           [&](std::FILE* f) { setup->multilayerLanduse = read_multilayer_landuse_section(f, *log); });
    }
    void Start(long day, long month, long year) {
        setup->startDate = StepDate{0, 0, day, month, year};
        setup->daysPerMonth[2] = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    }
    // Load steps 13 and 14 on the registered "landuse".
    int MakeGrids() {
        try {
            bool done = false;
            setup->loadStep = 13;
            setup->LoadStep(done);
            setup->LoadStep(done);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    bool Logged(const std::string& text) const { return console.str().find(text) != std::string::npos; }
};

// A block entry of method `method` with the given fixpoints; values of
// every array rise with the fixpoint (k, k + 1, ...) unless given in extra.
inline std::string block(int code, const std::string& method, const std::string& julDays, const std::string& altDep,
                         const std::string& extra = "") {
    return std::to_string(code) + " lu" + std::to_string(code) + " method " + method +
           " {\n RootDist = 1; TReduWet = 0.9; HReduDry = 3.4;\n JulDays = " + julDays + ";\n AltDep = " + altDep +
           ";\n" + extra + "}\n";
}

}  // namespace lumodel
