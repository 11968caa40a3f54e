/*
 * Builds the small model world that the meteorological-input tests run on. Raster keeps 1-based
 * grids whose row pointers are registered in a GridTable. Section renders a control section from
 * text settings, and station_file renders a station file. MeteoTest ties these together, and Grid
 * must run first: it fills table entries 1 to 5 and the column ranges that Settings passes on. A
 * test then writes its files and its control section and calls Make. Make builds the input from
 * those settings and the fixture's start date, and returns it under a deleter that runs Cleanup
 * before delete.
 */
#pragma once
// A small model grid with the grids the set-up hands to a meteorological
// input (zones, elevation, RelCellArea, CoordX, CoordY), a control section
// written from a few settings, and station files written from rows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "meteo/meteointerpol.h"
#include "tests/support/test_support.h"

namespace meteotest {

// Rows 1..nrows, columns 1..ncols.
struct Raster {
    int nrows = 0, ncols = 0;
    std::vector<double> cells;
    std::vector<double*> rows;
    void Make(int r, int c, double value) {
        nrows = r;
        ncols = c;
        // Each row holds ncols + 1 doubles, so columns 1..ncols index it directly and column 0 is
        // padding; rows has nrows + 1 entries and rows[0] stays null. For 3 x 3, cells holds 12
        // doubles and rows 1..3 start at offsets 0, 4 and 8.
        cells.assign(static_cast<size_t>(r) * static_cast<size_t>(c + 1), value);
        rows.assign(static_cast<size_t>(r) + 1, nullptr);
        for (int i = 1; i <= r; ++i) rows[static_cast<size_t>(i)] = cells.data() + static_cast<size_t>(i - 1) * (c + 1);
    }
    // The pointers point into cells, so a later Make may reallocate them; any table entry holding
    // ptr() must then be Put again, as Grid does.
    double** ptr() { return rows.data(); }
    // Takes r in 1..nrows and c in 1..ncols; nothing checks the range.
    double& at(int r, int c) { return rows[static_cast<size_t>(r)][c]; }
};

// Every setting is text written as given, so a test can put multi-line values such as a scenario
// block straight into the section.
struct Section {
    std::string name = "temperature";
    int method = 1;
    std::string station = "stations.txt";
    std::string second;  // methods 6 and 8
    std::string line4 = "regression.txt";
    std::string result = "result.asc";
    int writeCode = 0;
    std::string scaling = "1.0";
    std::string stat = "none 0";
    std::string nodata = "999";
    std::string weight = "2";
    std::string fraction = "0.5";
    std::string maxDistance = "1e6";
    std::string slope = "0";
    std::string ratio = "1";
    std::string lower = "-1e9", lowerReplacement = "-1e9", upper = "1e9", upperReplacement = "1e9";
    std::string scenarios = "0";

    // Writes one setting per line in this fixed order. The method and result lines carry a
    // trailing word, and the second file line appears only when it is set, which moves every later
    // line down by one.
    std::string Text() const {
        std::string t = "[" + name + "]\n" + std::to_string(method) + " method\n" + station + "\n";
        if (!second.empty()) t += second + "\n";
        t += line4 + "\n" + result + " result\n" + std::to_string(writeCode) + "\n" + scaling + "\n" + stat + "\n" +
             nodata + "\n" + weight + "\n" + fraction + "\n" + maxDistance + "\n" + slope + "\n" + ratio + "\n" +
             lower + "\n" + lowerReplacement + "\n" + upper + "\n" + upperReplacement + "\n" + scenarios + "\n";
        return t;
    }
};

struct Station {
    double altitude, x, y;
};

// Header lines of a station file and the given data rows.
inline std::string station_file(const std::vector<Station>& stations, const std::vector<std::string>& rows,
                                bool minutes = false, int extra = 0) {
    std::string lead = minutes ? "YY MM DD HH mm" : "YY MM DD HH";
    for (int k = 0; k < extra; ++k) lead += " x" + std::to_string(k);
    std::ostringstream s;
    s.precision(17);
    s << "test stations\n" << lead;
    for (const Station& st : stations) s << " " << st.altitude;
    s << "\n" << lead;
    for (const Station& st : stations) s << " " << st.x;
    s << "\n" << lead;
    for (const Station& st : stations) s << " " << st.y;
    s << "\n" << lead;
    for (size_t i = 0; i < stations.size(); ++i) s << " S" << i + 1;
    s << "\n";
    for (const std::string& r : rows) s << r << "\n";
    return s.str();
}

using InputPtr = std::unique_ptr<meteointerpol, void (*)(meteointerpol*)>;

inline void destroy(meteointerpol* m) {
    if (!m) return;
    m->Cleanup();
    delete m;
}

class MeteoTest : public ::testing::Test {
protected:
    // A grid of nrows x ncols cells of `size` metres, lower-left corner at (xll, yll), one zone.
    void Grid(int nrows, int ncols, double size = 100.0, double xll = 0.0, double yll = 0.0) {
        xllcorner = xll;
        yllcorner = yll;
        cellsize = size;
        zones.Make(nrows, ncols, 1.0);
        dem.Make(nrows, ncols, 0.0);
        rel.Make(nrows, ncols, 1.0);
        cx.Make(nrows, ncols, 0.0);
        cy.Make(nrows, ncols, 0.0);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                cx.at(r, c) = xll + (c - 0.5) * size;
                cy.at(r, c) = yll + (nrows - r + 0.5) * size;
            }
        columns.assign(static_cast<size_t>(nrows) + 1, ValidColumnRange{1, ncols});
        // Resets entries 1 to 9, so a grid put earlier, such as a scaling grid at entry 6, does
        // not carry over.
        for (int e = 1; e < 10; ++e) table[e] = GridEntry{};
        Put(1, "zones.asc", "zones", zones.ptr());
        Put(2, "dem.asc", "dem", dem.ptr());
        Put(3, "RelCellArea", "RelCellArea", rel.ptr());
        Put(4, "CoordX", "CoordX", cx.ptr());
        Put(5, "CoordY", "CoordY", cy.ptr());
    }
    // The row range comes from zones, so Grid must have run first.
    void Put(int entry, const std::string& file, const std::string& name, double** grid) {
        table[entry].fileName = file;
        table[entry].gridName = name;
        table[entry].grid = grid;
        table[entry].firstRow = 1;
        table[entry].lastRow = zones.nrows;
    }
    // Built anew inside each Make, so changes to end or to the grid made before Make take effect.
    ModelSettings Settings() {
        ModelSettings s;
        s.controlFilePath = dir.file("run.ctl.intern");
        s.progressInterval = 24;
        s.xllcorner = xllcorner;
        s.yllcorner = yllcorner;
        s.cellsize = cellsize;
        s.nrows = zones.nrows;
        s.ncols = zones.ncols;
        s.firstRow = 1;
        s.lastRow = zones.nrows;
        s.zoneIndex = zoneIndex;
        s.zones = zoneRecords;
        s.zoneCount = 1;
        s.largestZoneCode = 1;
        s.validColumns = columns.data();
        s.endDate = end;
        s.outputList = outputList;
        s.outputListCount = 0;
        s.defaultOutputDirectory = outputDirectory.c_str();
        s.hydrologicResponseUnits = units;
        return s;
    }
    // Makes the input; a thrown code lands in `code` (0 on success) and the input is null.
    InputPtr Make(const std::string& name = "temperature", int* code = nullptr, int timeStep = 60) {
        int error = -1;
        int entry = table.FreeEntry();
        try {
            InputPtr m(new meteointerpol(error, log, statistics.data(), kStatisticTableUsable, name, Settings(),
                                         timeStep, &table, entry, nullptr, 0, 0, nullptr, start),
                       destroy);
            EXPECT_EQ(error, 0);
            if (code) *code = 0;
            return m;
        } catch (int thrown) {
            EXPECT_EQ(error, thrown) << "the error out-parameter carries the code";
            if (code) {
                *code = thrown;
            } else {
                // With no code pointer, a failure counts against the test and prints the console
                // so far.
                ADD_FAILURE() << "construction failed with " << thrown << "\n" << console.str();
            }
            return InputPtr(nullptr, destroy);
        }
    }
    int MakeFails(const std::string& name = "temperature", int timeStep = 60) {
        int code = 0;
        Make(name, &code, timeStep);
        return code;
    }
    // A section whose files lie in the test folder.
    Section Sec() {
        Section s;
        s.station = Path("stations.txt");
        s.line4 = Path("regression.txt");
        s.result = Path("result.asc");
        return s;
    }
    void Control(const std::string& text) { testsupport::write_file(dir.file("run.ctl.intern"), text); }
    void Write(const std::string& name, const std::string& text) { testsupport::write_file(dir.file(name), text); }
    std::string Path(const std::string& name) const { return dir.file(name); }
    bool Logged(const std::string& text) const { return console.str().find(text) != std::string::npos; }
    // One step: interpolate the current record.
    void Step(meteointerpol& m) {
        StepDate d;
        m.GetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
        m.Interpolate(d);
    }

    // Members are built in declaration order, and dir comes before outputDirectory and log, so
    // both can use the folder.
    testsupport::TempDir dir;
    std::string outputDirectory = dir.path() + "/";
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    GridTable table;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    Raster zones, dem, rel, cx, cy;
    std::vector<ValidColumnRange> columns;
    int zoneIndex[2] = {0, 1};
    ZoneRecord zoneRecords[2] = {ZoneRecord{0, 0, 0, 1, 0}, ZoneRecord{0, 0, 1, 1, 0}};
    int outputList[2] = {0, 0};
    const HydrologicResponseUnitList* units = nullptr;
    double xllcorner = 0.0, yllcorner = 0.0, cellsize = 100.0;
    // StepDate fields are minute, hour, day, month and year, the order GetCurrentDate fills them,
    // so the run spans 1.1.2000 0:00 to 31.12.2000 23:00.
    StepDate start{0, 0, 1, 1, 2000};
    StepDate end{0, 23, 31, 12, 2000};
};

}  // namespace meteotest
