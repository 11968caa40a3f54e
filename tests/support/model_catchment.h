/*
 * Builds a one-zone test catchment of nrows by ncols cells, indexed from 1, for the sub-model
 * tests. The constructor fills ModelSettings with pointers into its own vectors. Add registers
 * constant grids in the grid table, and Grid and Rename find them by name. Lookups stop at the
 * first unnamed table entry, so every grid must be registered through Add before the code under
 * test looks it up.
 */
#pragma once
// A few cells of one zone for the sub-model tests: grids registered by name as
// the set-up and the meteorological inputs would, a control file, and a log
// whose console side is kept.
#include <deque>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "tests/support/test_support.h"

namespace testsupport {

class ModelCatchment {
public:
    // The log is built from dir and console, which are declared before it; if either moved below
    // log, the log would get an unconstructed object.
    ModelCatchment(int nrows, int ncols, double cellsize, double longitude)
        : nrows(nrows), ncols(ncols), log(dir.file("diag.xml"), 4, console) {
        columns.assign(static_cast<size_t>(nrows) + 1, ValidColumnRange{1, ncols});
        // Row 0 gets the empty range 0..-1, so no loop over valid columns visits it; rows 1..nrows
        // span columns 1..ncols.
        columns[0] = ValidColumnRange{0, -1};
        zoneIndex.assign(2, 0);
        zoneIndex[1] = 1;
        zones.assign(2, ZoneRecord{});
        zones[0].code = 1.0;
        zones[1].code = 1.0;
        zones[1].relativeArea = 1.0;
        statistics = make_statistic_table();
        outputDirectory = dir.path() + "/";
        settings.controlFilePath = dir.file("run.ctl");
        settings.progressInterval = 1000;
        // settings keeps raw pointers into these vectors and into outputDirectory, so none of them
        // may be resized or reassigned after construction.
        settings.zoneIndex = zoneIndex.data();
        settings.zones = zones.data();
        settings.zoneCount = 1;
        settings.largestZoneCode = 1;
        settings.validColumns = columns.data();
        settings.ncols = ncols;
        settings.nrows = nrows;
        settings.firstRow = 1;
        settings.lastRow = nrows;
        settings.cellsize = cellsize;
        settings.latitude = 50.0;
        settings.longitude = longitude;
        settings.referenceMeridian = 15.0;
        settings.endDate = StepDate{0, 24, 31, 12, 2030};
        settings.defaultOutputDirectory = outputDirectory.c_str();
    }
    ModelCatchment(const ModelCatchment&) = delete;
    ModelCatchment& operator=(const ModelCatchment&) = delete;

    // Registers a grid of constant value in the next free entry (or `entry`).
    double** Add(const std::string& name, double value, int entry = 0) {
        // Each grid is one block of (nrows+1)*(ncols+1) values. For 1 by 2 cells that is 6 values:
        // row 1 starts at offset 3, grid[1][1] and grid[1][2] are offsets 4 and 5, and row 0 stays
        // a null pointer.
        storage.emplace_back(static_cast<size_t>((nrows + 1) * (ncols + 1)), value);
        std::vector<double*>& r = rows.emplace_back(static_cast<size_t>(nrows) + 1, nullptr);
        for (int i = 1; i <= nrows; ++i) r[static_cast<size_t>(i)] = storage.back().data() + i * (ncols + 1);
        // With entry 0 the grid takes the first unnamed slot from 1, which keeps the named entries
        // contiguous; an explicit entry is overwritten whatever it held.
        if (entry == 0) {
            entry = 1;
            while (entry < kGridTableLimit && (*table)[entry].HasGridName()) ++entry;
            if (entry >= kGridTableLimit) throw std::length_error("grid table of the test full");
        }
        GridEntry& e = (*table)[entry];
        e.grid = r.data();
        e.fileName = name + ".asc";
        e.gridName = name;
        e.firstRow = 1;
        e.lastRow = nrows;
        return r.data();
    }
    double** Grid(const std::string& name) {
        // Returns the first entry with that name and stops at the first unnamed slot; nullptr when
        // there is no match.
        for (int i = 1; i < kGridTableLimit && (*table)[i].HasGridName(); ++i)
            if ((*table)[i].GridNameIs(name)) return (*table)[i].grid;
        return nullptr;
    }
    // Hides a grid from the lookups without leaving a gap in the table.
    void Rename(const std::string& from, const std::string& to) {
        for (int i = 1; i < kGridTableLimit && (*table)[i].HasGridName(); ++i)
            if ((*table)[i].GridNameIs(from)) (*table)[i].gridName = to;
    }
    void Control(const std::string& text) { write_file(settings.controlFilePath, text); }
    std::string Console() const { return console.str(); }

    int nrows, ncols;
    TempDir dir;
    std::string outputDirectory;
    std::ostringstream console;
    DiagnosticsLog log;
    std::unique_ptr<GridTable> table = make_grid_table();
    std::vector<StatisticTableEntry> statistics;
    std::vector<ValidColumnRange> columns;
    std::vector<int> zoneIndex;
    std::vector<ZoneRecord> zones;
    ModelSettings settings;

private:
    // Deques keep earlier elements in place on emplace_back, so grid pointers already returned by
    // Add stay valid as more grids are added.
    std::deque<std::vector<double>> storage;
    std::deque<std::vector<double*>> rows;
};

}  // namespace testsupport
