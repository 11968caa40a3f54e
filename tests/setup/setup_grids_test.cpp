// The set-up's grids on the tiny catchment: 6 x 5 cells of 100 m, zones 1, 2
// and 3, two river links, an elevation plane rising 20 m per column eastwards
// and falling 30 m per row southwards, an albedo re-read every day and flow
// times with one hole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include "core/diagnostics_log.h"
#include "gridio/statistic_table.h"
#include "setup/internal_names.h"
#include "setup/standard_grid_keys.h"
#include "tests/setup/recording_setup.h"
#include "tests/setup/tiny_model.h"
#include "tests/support/test_support.h"

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

using tiny::N;
// Fixture files copied into each test's scratch folder; run.ctl is the control file that
// ControlText adapts, and a test may overwrite any grid here before it loads.
const char* const kFixtureFiles[] = {"zones.asc", "dem.asc", "river_links.asc", "albedo.asc",
                                     "albedo.asc_2000010101", "flow_times.asc", "run.ctl"};

// Builds ESRI ASCII grid text with rows listed north to south, the lower left corner at (1000,
// 2000) and -9999 as nodata; precision 17 writes each double so that it reads back unchanged,
// which matters for values such as 0.500001.
std::string ascii_grid(const std::vector<std::vector<double>>& rows, double cellsize = 100.0) {
    std::ostringstream s;
    s.precision(17);
    s << "ncols " << rows[0].size() << "\nnrows " << rows.size() << "\nxllcorner 1000\nyllcorner 2000\ncellsize "
      << cellsize << "\nNODATA_value -9999\n";
    for (const auto& row : rows) {
        for (double v : row) s << v << ' ';
        s << '\n';
    }
    return s.str();
}

// Reads the cell values of an ASCII grid. Header lines start with a letter and are skipped, as are
// empty lines and lines holding no number, so row 0 of the result is the northern row of the file.
std::vector<std::vector<double>> read_ascii_values(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        if (line.empty() || std::isalpha(static_cast<unsigned char>(line[0]))) continue;
        std::istringstream values(line);
        std::vector<double> row;
        double v;
        while (values >> v) row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// Fixture on the tiny catchment. The setup is made only by Load or by the test itself, and the
// grid table and statistic table it fills are members, so tests can read them after the load, even
// after a failed one.
class TinyCatchment : public ::testing::Test {
protected:
    TempDir dir;
    std::ostringstream console;
    // Constructed after dir and console by declaration order; the log writes its file into the
    // scratch folder and its text into console, which Logged searches.
    std::unique_ptr<DiagnosticsLog> log = std::make_unique<DiagnosticsLog>(dir.file("diag.xml"), 4, console);
    GridTable grids;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    std::unique_ptr<RecordingSetup> setup;
    // The messages of counted lists name this file.
    std::string controlFile = dir.file("load.ctl");

    // out/ must exist for grid and statistic output; the fixture files are copied before any test
    // body runs, so a test can replace one of them.
    TinyCatchment() {
        mkdir(dir.file("out").c_str(), 0755);
        for (const char* name : kFixtureFiles)
            write_file(dir.file(name), read_file(testsupport::data_dir() + "/tiny_catchment/" + name));
    }
    // Tests that release the setup themselves leave the pointer empty, so Cleanup runs once for
    // each setup.
    void TearDown() override {
        if (setup) setup->Cleanup();
    }

    // The fixture's control file, reading from and writing to the scratch folder.
    std::string ControlText() const {
        std::string text = read_file(dir.file("run.ctl"));
        const std::pair<const char*, std::string> symbols[] = {{"$set $inputs = ./", dir.path() + "/"},
                                                               {"$set $outputs = ./", dir.file("out/")}};
        for (const auto& [symbol, value] : symbols) {
            const std::size_t at = text.find(symbol);
            // Keeps the symbol without its last two characters "./" and appends the scratch path,
            // so "$set $inputs = ./" becomes "$set $inputs = " followed by the folder and a slash.
            // Both symbols must occur in run.ctl.
            text.replace(at, std::strlen(symbol), std::string(symbol, std::strlen(symbol) - 2) + value);
        }
        return text;
    }
    // Replaces the body of a section (up to the next blank line).
    static std::string WithSection(std::string text, const std::string& section, const std::string& body) {
        // The header must be followed directly by a newline; if the section is missing, the
        // expectation fails.
        const std::size_t start = text.find(section + "\n");
        EXPECT_NE(start, std::string::npos) << section;
        const std::size_t from = start + section.size() + 1;
        // The old body runs from the line after the header to the first blank line. The new body
        // takes its place and keeps that blank line, so it is given without a closing newline:
        // "[zone_grid]\nold\n\n" becomes "[zone_grid]\nzones.asc\n\n".
        const std::size_t end = text.find("\n\n", from);
        return text.replace(from, end - from, body);
    }

    // The whole load (stopping before step `stopAt` when given); the thrown code, 0 when through.
    int Load(const std::string& text, int stopAt = 99) {
        // Each Load writes the control file anew and replaces the setup, so tests that load twice
        // release the first setup before the second load.
        write_file(controlFile, text);
        int status = -1;
        // status is set by the constructor and must be 0 before any step runs.
        setup = std::make_unique<RecordingSetup>(status, *log, controlFile, statistics.data(), kStatisticTableUsable,
                                                 2, &grids);
        EXPECT_EQ(status, 0);
        bool done = false;
        // Steps run one after another until the load reports done, and no further step starts once
        // loadStep reaches stopAt. A thrown int ends the load and is returned, while setup keeps
        // the state it reached.
        try {
            while (!done && setup->loadStep < stopAt) setup->LoadStep(done);
        } catch (int code) {
            return code;
        }
        // Also returned when stopAt cut the load short, so 0 does not mean every step ran.
        return 0;
    }
    // Searches all console text since the fixture was made, unless a test has cleared the stream.
    bool Logged(const std::string& text) const { return console.str().find(text) != std::string::npos; }
    double** Grid(const std::string& name) {
        // FindGrid gives the entry of a grid by name, or 0 when no entry has that name; in that
        // case the pointer returned is null, so callers can assert on it.
        const int e = setup->FindGrid(name, false);
        EXPECT_GT(e, 0) << name;
        return e > 0 ? grids[e].grid : nullptr;
    }
    // Zone-grid mask of the fixture.
    static bool Inside(int r, int c) {
        // Row 0 and column 0 pad the mask so that indices match the 1-based grid rows and columns.
        // Rows 1 to 4 hold 2, 4, 6 and 5 zone cells: the 17 valid cells used in the counts below.
        static const int mask[6][7] = {{0},
                                       {0, 0, 0, 1, 1, 0, 0},
                                       {0, 0, 1, 1, 1, 1, 0},
                                       {0, 1, 1, 1, 1, 1, 1},
                                       {0, 0, 1, 1, 1, 1, 1},
                                       {0, 0, 0, 0, 0, 0, 0}};
        return mask[r][c] == 1;
    }
    // Every cell outside the mask must hold exactly N, so a grid that puts values beyond the zones
    // fails here.
    void ExpectGrid(const std::string& name, const std::function<double(int, int)>& inside, double tolerance = 1e-12) {
        double** g = Grid(name);
        ASSERT_NE(g, nullptr);
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 6; ++c) {
                if (Inside(r, c))
                    EXPECT_NEAR(g[r][c], inside(r, c), tolerance) << name << " row " << r << " col " << c;
                else
                    EXPECT_EQ(g[r][c], N) << name << " row " << r << " col " << c;
            }
    }
};

// ------------------------------------------------------------- grid table

TEST_F(TinyCatchment, GridTableHoldsTheSetUpEntriesInOrder) {
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    // The position in this list is the entry number; entry 0 holds no grid, so the loop starts at
    // 1.
    const std::vector<std::string> names = {
        "",          "[zone_grid]", "[elevation_model]", "river_links", "albedo",   "flow_times", "MPIRegions",
        "MPIHelper", "MPIHalo",     "soil_storage",      "CellSizeX",   "CellSizeY", "RelCellArea", "CoordX",
        "CoordY",    "slope_angle", "slope_aspect",      "regression_regions",        "regression_weights1"};
    for (int e = 1; e < static_cast<int>(names.size()); ++e) {
        EXPECT_EQ(grids[e].gridName.value_or("(none)"), names[static_cast<size_t>(e)]) << "entry " << e;
        EXPECT_NE(grids[e].grid, nullptr) << "entry " << e;
    }
    // Entry 19, one past the listed entries, has no file name.
    EXPECT_FALSE(grids[19].HasFileName());
    EXPECT_EQ(setup->standardGridCount, 16);
    EXPECT_EQ(setup->zoneGrid, grids[1].grid);
    EXPECT_EQ(setup->elevationModel, grids[2].grid);
    // The zone grid keeps its path as resolved against the scratch folder.
    EXPECT_EQ(*grids[1].fileName, dir.file("zones.asc"));
    EXPECT_EQ(*grids[6].fileName, "");  // the region grids have no file
    // Albedo's output name here is its input path.
    EXPECT_EQ(grids[4].outname.value_or(""), dir.file("albedo.asc"));

    const ModelDomain& d = setup->domain;
    EXPECT_EQ(d.ncols, 6);
    EXPECT_EQ(d.nrows, 5);
    EXPECT_EQ(d.xllcorner, 1000.0);
    EXPECT_EQ(d.yllcorner, 2000.0);
    EXPECT_EQ(d.cellsize, 100.0);
    EXPECT_EQ(d.nodata, N);
    EXPECT_EQ(d.firstRow, 1);
    EXPECT_EQ(d.lastRow, 5);
    // Row 1 has valid cells only in columns 3 and 4. On the plane 1000 + 20 c - 30 r, column 4
    // gives 1000 + 80 - 30 = 1050, which no cell further south exceeds.
    EXPECT_EQ(setup->maxElevation, 1050.0);  // the highest valid cell, row 1 column 4
    // The missing ice grid is only logged; the load still returns 0.
    EXPECT_TRUE(Logged("ice-grid not found in memory (at position 17)"));
    EXPECT_TRUE(Logged("before reading variable grids0"));
}

TEST_F(TinyCatchment, ZoneTableIndexAndColumnRanges) {
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    EXPECT_TRUE(Logged("ranking zones from " + dir.file("zones.asc") + " for defaults"));
    ASSERT_EQ(setup->zoneCount, 3);
    EXPECT_EQ(setup->largestZoneCode, 3);
    const ZoneRecord* z = setup->zones;
    // Zone record 0 holds the whole catchment: code 0, no weight, and an area of 17 cells × 100 m
    // × 100 m / 1e6 = 0.17.
    EXPECT_EQ(z[0].code, 0.0);
    EXPECT_EQ(z[0].weightSum, 0.0);
    EXPECT_DOUBLE_EQ(z[0].relativeArea, 17 * 100.0 * 100.0 / 1e6);
    // Cells of zone codes 1, 2 and 3 number 6, 5 and 6, which add up to the 17 valid cells. Each
    // zone's value, weight and area sums equal these counts here, and its relative area is count /
    // 17, so zone 1 gets 6 / 17.
    const double cells[4] = {0, 6, 5, 6};
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(z[k].code, k);
        EXPECT_EQ(z[k].valueSum, cells[k]);
        EXPECT_EQ(z[k].weightSum, cells[k]);
        EXPECT_EQ(z[k].areaSum, cells[k]);
        EXPECT_DOUBLE_EQ(z[k].relativeArea, cells[k] / 17.0);
        // Codes 1 to 3 are ranked in order, so the index maps each code to itself, and code 0,
        // which no cell holds, maps to 0.
        EXPECT_EQ(setup->zoneIndex[k], k);
    }
    EXPECT_EQ(setup->zoneIndex[0], 0);
    // First and last valid column of each row, row 0 included. Row 1 holds columns 3 to 4; row 5,
    // with no valid cell, gets first 0 and last -1, a range that holds no column.
    const long ranges[6][2] = {{0, 0}, {3, 4}, {2, 5}, {1, 6}, {2, 6}, {0, -1}};
    for (int r = 0; r <= 5; ++r) {
        EXPECT_EQ(setup->validColumns[r].first, ranges[r][0]) << "row " << r;
        EXPECT_EQ(setup->validColumns[r].last, ranges[r][1]) << "row " << r;
    }
}

// Codes met as 7, 3, 5 are ranked 3, 5, 7; fractions are cut toward zero.
TEST_F(TinyCatchment, ZonesRankedByCodeWithCutFractions) {
    // The cell values 7, 3.9, 3, 5 and -0.5 give four zones: -0.5 is cut to 0 and 3.9 to 3, so the
    // zones are 0, 3, 5 and 7, with 7 the largest code.
    write_file(dir.file("zones.asc"), ascii_grid({{N, N, 7, 7, N, N},
                                                  {N, 3.9, 3, 7, 7, N},
                                                  {5, 5, 3, 7, 7, 5},
                                                  {N, -0.5, 5, 5, 5, 5},
                                                  {N, N, N, N, N, N}}));
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    ASSERT_EQ(setup->zoneCount, 4);
    EXPECT_EQ(setup->largestZoneCode, 7);
    EXPECT_EQ(setup->zones[1].code, -0.5);  // zone 0, kept as met
    EXPECT_EQ(setup->zones[2].code, 3.9);   // zone 3: the first cell's value
    EXPECT_EQ(setup->zones[3].code, 5.0);
    EXPECT_EQ(setup->zones[4].code, 7.0);
    // Zone 3 holds the cells 3.9, 3 and 3; its value sum is 3, the count of its cells, as in the
    // test before.
    EXPECT_EQ(setup->zones[2].valueSum, 3.0);
    // The index has one slot per code from 0 to the largest code, 7. Codes 0, 3, 5 and 7 map to
    // ranks 1 to 4 and every other code maps to 0; slot 0 maps to 1 here because code 0 is a real
    // zone.
    const std::vector<int> index(setup->zoneIndex, setup->zoneIndex + 8);
    EXPECT_EQ(index, (std::vector<int>{1, 0, 0, 2, 0, 3, 0, 4}));
}

// ----------------------------------------------------- zone grid failures

struct ZoneGridCase {
    // Used by PrintTo and as the test's parameter name.
    const char* name;
    std::string zoneText;  // empty: no file at all
    int code;
    std::string entry;
};
// Makes gtest print a case by its name instead of its bytes.
void PrintTo(const ZoneGridCase& c, std::ostream* os) { *os << c.name; }

// Builds a binary zone grid: 12 header values (6 columns, 5 rows, the corner, cell size 100, then
// `sixth`, then zeros) followed by 30 cells, written as 8-byte doubles or 4-byte floats in the
// machine's byte order. The cases pass -9999 as `sixth` for a grid that loads and -9998 for one
// that is refused.
std::string binary_grid(bool doubles, double sixth) {
    std::string bytes;
    const double header[12] = {6, 5, 1000, 2000, 100, sixth, 0, 0, 0, 0, 0, 0};
    for (double h : header) {
        if (doubles) {
            bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
        } else {
            const float f = static_cast<float>(h);
            bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
        }
    }
    for (int i = 0; i < 30; ++i) {
        // The first cell of each row (i = 0, 6, 12, ...) is -9999 and the rest run 2, 3, 1, 2, 3.
        // Cell i = 1, row 1 column 2, holds 1 + 1 % 3 = 2, the value checked later.
        const double v = (i % 6 == 0) ? -9999.0 : 1.0 + i % 3;
        if (doubles) {
            bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        } else {
            const float f = static_cast<float>(v);
            bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
        }
    }
    return bytes;
}

// Takes each header number as text, so cases can give zero, negative, fractional or huge counts.
std::string zone_header(const std::string& ncols, const std::string& nrows, const std::string& cellsize) {
    return "ncols " + ncols + "\nnrows " + nrows + "\nxllcorner 1000\nyllcorner 2000\ncellsize " + cellsize +
           "\nNODATA_value -9999\n";
}
// Five rows of six cells, all in zone 1.
const std::string kZoneValues = "1 1 1 1 1 1\n1 1 1 1 1 1\n1 1 1 1 1 1\n1 1 1 1 1 1\n1 1 1 1 1 1\n";

class ZoneGridFailure : public TinyCatchment, public ::testing::WithParamInterface<ZoneGridCase> {};

TEST_P(ZoneGridFailure, EntryAndCode) {
    const ZoneGridCase& c = GetParam();
    if (c.zoneText.empty())
        std::remove(dir.file("zones.asc").c_str());
    else
        write_file(dir.file("zones.asc"), c.zoneText);
    // The code the load throws.
    EXPECT_EQ(Load(ControlText()), c.code);
    EXPECT_TRUE(Logged(c.entry)) << console.str();
    // Codes 21 and 22 come from a missing file or a refused header; in both cases the zone table
    // is empty and entry 1 has no grid.
    if (c.code == 22 || c.code == 21) {
        EXPECT_EQ(setup->zoneTable.size(), 0u);
        EXPECT_EQ(grids[1].grid, nullptr);  // refused before anything was allocated
    }
}

// Format and header failures: a missing file gives 21 and every other case gives 22. An upper-case
// NCOLS keyword is not taken as the ASCII format, and a row count of 500000 is refused for a file
// holding five rows.
INSTANTIATE_TEST_SUITE_P(
    Header, ZoneGridFailure,
    ::testing::Values(
        ZoneGridCase{"Missing", "", 21, "error opening "},
        ZoneGridCase{"CapitalKeyword", "NCOLS 6\nnrows 5\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                                       "NODATA_value -9999\n" + kZoneValues,
                     22, "could not recognise file format (ascii, float or double) for "},
        ZoneGridCase{"HeaderValueMissing", "ncols 6\nnrows 5\nxllcorner\n", 22, "error reading "},
        ZoneGridCase{"NoColumns", zone_header("0", "5", "100") + kZoneValues, 22, "invalid header in "},
        ZoneGridCase{"NegativeRows", zone_header("6", "-5", "100") + kZoneValues, 22, "invalid header in "},
        ZoneGridCase{"AbsurdColumns", zone_header("1e15", "5", "100") + kZoneValues, 22, "invalid header in "},
        ZoneGridCase{"MoreRowsThanTheFileHolds", zone_header("6", "500000", "100") + kZoneValues, 22,
                     "invalid header in "},
        ZoneGridCase{"ZeroCellSize", zone_header("6", "5", "0") + kZoneValues, 22, "invalid header in "},
        ZoneGridCase{"BinaryDoubleWithout9999", binary_grid(true, -9998), 22,
                     "could not recognise file format (ascii, float or double) for "},
        ZoneGridCase{"BinaryFloatWithout9999", binary_grid(false, -9998), 22,
                     "could not recognise file format (ascii, float or double) for "}),
    [](const ::testing::TestParamInfo<ZoneGridCase>& info) { return std::string(info.param.name); });

// Zone codes must lie in 0 to 32767: 32768 and -1 each give 3, and a grid without any valid cell
// gives 7.
INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneGridFailure,
    ::testing::Values(
        ZoneGridCase{"CodeAboveLargest", ascii_grid({{N, N, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {1, 1, 32768, 1, 1, 1},
                                                     {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}),
                     3, "invalid zone code in "},
        ZoneGridCase{"CodeBelowZero", ascii_grid({{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {1, 1, -1, 1, 1, 1},
                                                  {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}),
                     3, "!\n (codes has to be between 0 and 32767)!"},
        ZoneGridCase{"AllNodata", ascii_grid(std::vector<std::vector<double>>(5, std::vector<double>(6, N))), 7,
                     "all cells in the zone grid "}),
    [](const ::testing::TestParamInfo<ZoneGridCase>& info) { return std::string(info.param.name); });

// Both binary forms must load through to step 7 and give the same domain and cell value; the setup
// is released between rounds, so the next Load starts afresh.
TEST_F(TinyCatchment, BinaryZoneGridsAndFractionalColumnCounts) {
    for (bool doubles : {true, false}) {
        write_file(dir.file("zones.asc"), binary_grid(doubles, -9999));
        ASSERT_EQ(Load(ControlText(), 7), 0) << console.str();
        EXPECT_EQ(setup->domain.ncols, 6);
        EXPECT_EQ(setup->domain.cellsize, 100.0);
        // Cell i = 1 of binary_grid: 1 + 1 % 3 = 2.
        EXPECT_EQ(setup->zoneGrid[1][2], 2.0);
        setup->Cleanup();
        setup.reset();
    }
    // The fractional counts 6.7 and 5.2 are cut to 6 columns and 5 rows.
    write_file(dir.file("zones.asc"), zone_header("6.7", "5.2", "100") + kZoneValues);
    ASSERT_EQ(Load(ControlText(), 7), 0) << console.str();
    EXPECT_EQ(setup->domain.ncols, 6);
    EXPECT_EQ(setup->domain.nrows, 5);
}

// Relative names get the initial-state directory in front, for the header as for the grid.
TEST_F(TinyCatchment, HeaderAndGridFromTheSameResolvedName) {
    // Bare names go in both sections. The directory line is put right after the WriteAsciiGrids
    // item, so it is read with the other output items.
    std::string text = WithSection(WithSection(ControlText(), "[zone_grid]", "zones.asc"), "[elevation_model]",
                                   "dem.asc");
    const std::string item = "WriteAsciiGrids = 1\n";
    text.insert(text.find(item) + item.size(), "InitialStateDirectory = " + dir.path() + "/\n");
    ASSERT_EQ(Load(text, 8), 0) << console.str();
    EXPECT_EQ(setup->domain.ncols, 6);
    EXPECT_EQ(setup->zoneCount, 3);
    // The table keeps the name as written, while the header and the grid were both read from the
    // joined path.
    EXPECT_EQ(*grids[1].fileName, "zones.asc");
}

// 16000 zones are the most a zone grid may hold.
TEST_F(TinyCatchment, ZoneCountLimit) {
    // One row of cells with codes 0 up to zones - 1, each its own zone; the elevation grid gets
    // the same text, so the two agree in size.
    for (int zones : {16000, 16001}) {
        std::vector<std::vector<double>> row(1);
        for (int k = 0; k < zones; ++k) row[0].push_back(k);
        const std::string text = ascii_grid(row);
        write_file(dir.file("zones.asc"), text);
        write_file(dir.file("dem.asc"), text);
        // A count of 0 standard grids leaves only the zone and elevation grids to read for the
        // one-row domain.
        const int code = Load(WithSection(ControlText(), "[standard_grids]", "0"), 8);
        if (zones == 16000) {
            EXPECT_EQ(code, 0) << console.str();
            EXPECT_EQ(setup->zoneCount, 16000);
        } else {
            // 16001 zones throw 4, and the message names the file.
            EXPECT_EQ(code, 4);
            EXPECT_TRUE(Logged("too much zones in " + dir.file("zones.asc") + ", (max. 16000)!"));
        }
        // Both rounds release the setup, the second one after a failed load.
        setup->Cleanup();
        setup.reset();
    }
}

// --------------------------------------------------------- standard grids

struct KeysCase {
    const char* name;
    // What follows the file name and identifier on a standard grid line.
    std::string rest;
    std::function<void(const StandardGridKeys&)> check;
};
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class StandardGridLine : public ::testing::TestWithParam<KeysCase> {};

// Each case parses its text alone, without a load.
TEST_P(StandardGridLine, Keys) { GetParam().check(parse_standard_grid_keys(GetParam().rest)); }

// Traced cases: numbers end where their digits stop; words end only at white space; values that
// cannot be read give 0; a key without "=" takes the value after the next "=", so "fillcode 1
// writecode = 3" gives fillcode 3. The persistent key changes nothing unless periodicity is also
// given.
INSTANTIATE_TEST_SUITE_P(
    Setup, StandardGridLine,
    ::testing::Values(
        KeysCase{"NoKeysGiveDefaults", " # note",
                 [](const StandardGridKeys& k) {
                     // With only a comment after the identifier every key keeps its default: fill
                     // code off, read code 1, default value 0, no names, statcode 0, both
                     // periodicity numbers -1, and persistent.
                     EXPECT_FALSE(k.fillcode);
                     EXPECT_EQ(k.readcode, 1);
                     EXPECT_EQ(k.defaultValue, 0.0);
                     EXPECT_EQ(k.writecode, 0);
                     EXPECT_FALSE(k.outname);
                     EXPECT_FALSE(k.statfile);
                     EXPECT_EQ(k.statcode, 0);
                     EXPECT_FALSE(k.periodic);
                     EXPECT_EQ(k.periodicityN, -1);
                     EXPECT_EQ(k.periodicityM, -1);
                     EXPECT_TRUE(k.persistent);
                 }},
        KeysCase{"NumbersEndWhereTheyStop", " fillcode=2; readcode=0 defaultValue=5.5e1x writecode = 8",
                 [](const StandardGridKeys& k) {
                     // "fillcode=2;" gives 2 and "5.5e1x" gives 55; spaces around "=" are
                     // optional.
                     EXPECT_EQ(k.fillcode, 2);
                     EXPECT_EQ(k.readcode, 0);
                     EXPECT_EQ(k.defaultValue, 55.0);
                     EXPECT_EQ(k.writecode, 8);
                 }},
        KeysCase{"WordsEndAtWhiteSpace", " outname = b.asc statfile = x.txt; statcode = 2001",
                 [](const StandardGridKeys& k) {
                     // The semicolon stays in "x.txt;" because words end only at white space.
                     EXPECT_EQ(k.outname, "b.asc");
                     EXPECT_EQ(k.statfile, "x.txt;");
                     EXPECT_EQ(k.statcode, 2001);
                 }},
        KeysCase{"UnreadableNumberIsZero", " fillcode = x readcode = ",
                 [](const StandardGridKeys& k) {
                     // "x", or nothing after "=", reads as 0.
                     EXPECT_EQ(k.fillcode, 0);
                     EXPECT_EQ(k.readcode, 0);
                 }},
        KeysCase{"ValueAfterTheFirstEqualsSign", " fillcode 1 writecode = 3",
                 [](const StandardGridKeys& k) { EXPECT_EQ(k.fillcode, 3); }},
        KeysCase{"PeriodicityAndPersistence", " periodicity = 7 Days 2 persistent = 0 6",
                 [](const StandardGridKeys& k) {
                     // periodicity takes an interval, a unit word and a second number; persistent
                     // takes a flag and a duration.
                     EXPECT_TRUE(k.periodic);
                     EXPECT_EQ(k.periodicityN, 7);
                     EXPECT_EQ(k.periodicityUnit, "Days");
                     EXPECT_EQ(k.periodicityM, 2);
                     EXPECT_FALSE(k.persistent);
                     EXPECT_EQ(k.persistentDuration, 6);
                 }},
        KeysCase{"PersistentOnlyWithPeriodicity", " persistent = 0 6",
                 [](const StandardGridKeys& k) { EXPECT_TRUE(k.persistent); }},
        KeysCase{"LongUnitAndNames", " periodicity = 1 " + std::string(300, 'D') + " 1 outname = " +
                                         std::string(3000, 'o'),
                 [](const StandardGridKeys& k) {
                     // A 300-character unit and a 3000-character name are kept whole.
                     EXPECT_EQ(k.periodicityUnit.size(), 300u);
                     EXPECT_EQ(k.outname->size(), 3000u);
                 }}),
    [](const ::testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

// Five standard grids, which become entries 3 to 7 after the zone and elevation grids. They mix
// the old form "file name fillcode", the new form with keys, one item spread over three lines, and
// names of 2600, 150 and 2500 characters.
TEST_F(TinyCatchment, StandardGridLinesInBothForms) {
    const std::string longName = dir.path() + "/" + std::string(2600, 'l') + ".asc";
    const std::string lines = "5\n"
                              "a.asc landuse 2 writecode = 1\n"
                              "b.asc soil_types fillcode = 1 readcode = 0 defaultValue = 5 outname = c.asc\n"
                              "lat.asc latitude 0\n"
                              "lon.asc\nlongitude\n0 # items may span lines\n" +
                              longName + " " + std::string(150, 'i') + " 0 statfile = " + std::string(2500, 's');
    // The load stops before step 2.
    ASSERT_EQ(Load(WithSection(ControlText(), "[standard_grids]", lines), 2), 0) << console.str();
    EXPECT_EQ(setup->standardGridCount, 5);
    EXPECT_EQ(*grids[3].gridName, "landuse");
    EXPECT_EQ(grids[3].fillcode, 2);
    // writeCodes is indexed by entry: entry 3, landuse, has write code 1.
    EXPECT_EQ(setup->writeCodes[3], 1);
    EXPECT_EQ(grids[3].outname.value_or(""), "a.asc");
    // Without periodicity the interval is -1 and the last date value is 9999.
    EXPECT_EQ(grids[3].periodicity, -1);
    EXPECT_EQ(grids[3].lastDateValue, 9999);
    EXPECT_EQ(grids[4].fillcode, 1);
    EXPECT_EQ(grids[4].readcode, 0);
    EXPECT_EQ(grids[4].defaultValue, 5.0);
    EXPECT_EQ(grids[4].outname.value_or(""), "c.asc");
    // Positions count the standard grid lines: latitude is the third line and becomes entry 5,
    // longitude the fourth and becomes entry 6, and the zone grid's entry records both.
    EXPECT_TRUE(Logged("found latitude grid on position: 3"));
    EXPECT_TRUE(Logged("found longitude grid on position: 4"));
    EXPECT_TRUE(grids[1].hasLatitudeGrid);
    EXPECT_EQ(grids[1].latitudeGridIndex, 5);
    EXPECT_EQ(grids[1].longitudeGridIndex, 6);
    // The 2600-character file name is kept whole.
    EXPECT_EQ(*grids[7].fileName, longName);
    EXPECT_EQ(grids[7].gridName->size(), 150u);
    EXPECT_EQ(grids[7].statfile->size(), 2500u);
}

TEST_F(TinyCatchment, StandardGridLineFailures) {
    // Each case holds the section's lines and the log entry they must produce.
    struct {
        std::string lines;
        std::string entry;
    } cases[] = {
        {"1\na.asc landuse readcode = 1\n",
         "error in control file, \nerror reading the fillcode for standard grid 1 (found neither in old nor in new "
         "style standard grid definition) in\n; defaultsnot found!"},
        {"2\na.asc landuse 0\n", "error in control file, \nerror reading a grid name or identifier 2 in\n; "
                                 "defaultsnot found!"},
        {"many\n", "counter/number of grids "},
    };
    // Each case is loaded to step 2, must throw 17, and is then released.
    for (const auto& c : cases) {
        // The section goes last, so that nothing stands where a line is missing.
        std::string text = ControlText();
        const std::size_t start = text.find("[standard_grids]\n");
        // Erases the section from its header through the blank line after it.
        text.erase(start, text.find("\n\n", start) + 2 - start);
        text += "\n[standard_grids]\n" + c.lines;
        EXPECT_EQ(Load(text, 2), 17);
        EXPECT_TRUE(Logged(c.entry)) << console.str();
        setup->Cleanup();
        setup.reset();
    }
    // A bare count of 998 throws 12 rather than 17.
    EXPECT_EQ(Load(WithSection(ControlText(), "[standard_grids]", "998"), 2), 12);
}

// Counted lists of the set-up: a count above the lines given, and an item
// given twice, stop the load naming the file, the line and the item; lines
// after the count are not read (a lowered count switches them off), which a
// WARNING says with the file and the line of the first.
TEST_F(TinyCatchment, CountedListsCheckTheirCountsAndItems) {
    // Replaces the first occurrence of `from`, and fails when there is none.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string base = ControlText();
    // Each case holds a name for the trace, the damaged text, the code, a log entry, and an
    // optional check of the setup after a load that passed.
    const struct {
        const char* damage;
        std::string text;
        int code;
        std::string message;
        std::function<void(RecordingSetup&)> check;
    } cases[] = {
        {"standard grids: a lowered count",
         WithSection(base, "[standard_grids]", "1\na.asc landuse 0\nb.asc soil_types 0"), 0,
         "load.ctl, line 48, [standard_grids]: 1 grids announced, and 1 row follows up to the next section: it is not "
         "read (a model that needs one of them stops the run)",
         [](RecordingSetup& s) {
             // Only the first grid is taken: the count is 1 and soil_types is not found.
             EXPECT_EQ(s.standardGridCount, 1);
             EXPECT_EQ(s.FindGrid("soil_types", true), 0);
         }},
        {"standard grids: a count too large",
         WithSection(base, "[standard_grids]", "3\na.asc landuse 0\nb.asc soil_types 0"), 17,
         "load.ctl, line 50, [standard_grids]: the list ends after 2 of the 3 grids announced (the count is too "
         "large)", nullptr},
        {"standard grids: an identifier twice",
         WithSection(base, "[standard_grids]", "2\na.asc landuse 0\nb.asc landuse 0"), 17,
         "load.ctl, line 48, [standard_grids]: the grid identifier landuse is given twice, on line 47 and on line 48",
         nullptr},
        {"meteorological inputs: a lowered count",
         replaced(replaced(base, "[meteo_data_count]\n0", "[meteo_data_count]\n1"), "[meteo_names]\n",
                  "[meteo_names]\ntemperature\nprecipitation\n"),
         0,
         "load.ctl, line 29, [meteo_names]: 1 meteorological inputs ([meteo_data_count]) announced, and 1 row follows "
         "up to the next section: it is not read",
         [](RecordingSetup& s) {
             // Index 0 of the names is empty; the one name read, temperature, is index 1.
             EXPECT_EQ(s.output.meteoInputNames, (std::vector<std::string>{"", "temperature"}));
         }},
        {"meteorological inputs: a name twice",
         replaced(replaced(base, "[meteo_data_count]\n0", "[meteo_data_count]\n2"), "[meteo_names]\n",
                  "[meteo_names]\ntemperature\ntemperature\n"),
         17,
         "load.ctl, line 29, [meteo_names]: the meteorological input temperature is given twice, on line 28 and on "
         "line 29",
         nullptr},
        {"output list: a lowered count", replaced(base, "[output_list]\n0", "[output_list]\n1\n1\n2"), 0,
         "load.ctl, line 18, [output_list]: 1 subbasins (the count of the list) announced, and 1 row follows up to "
         "the next section: it is not read (their subbasins get no columns of their own in the statistics)",
         [](RecordingSetup& s) {
             EXPECT_EQ(s.output.outputListCount, 1);
             // The list keeps its leading 0 in front of the one code read, 1.
             EXPECT_EQ(s.output.outputList, (std::vector<int>{0, 1}));
         }},
        {"output list: a count of 0", replaced(base, "[output_list]\n0", "[output_list]\n0\n1\n2"), 0,
         "load.ctl, line 17, [output_list]: 0 subbasins (the count of the list) announced, and 2 rows follow up to "
         "the next section: they are not read",
         [](RecordingSetup& s) { EXPECT_EQ(s.output.outputListCount, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        // Cleared so that Logged sees only this case's entries.
        console.str("");
        // Each case stops before step 3.
        EXPECT_EQ(Load(c.text, 3), c.code);
        EXPECT_TRUE(Logged(c.message)) << console.str();
        // Runs only for cases that have a check; all of them are cases that passed.
        if (c.check) c.check(*setup);
        if (setup) setup->Cleanup();
        setup.reset();
    }
}

TEST_F(TinyCatchment, MadeGridAndBackupOfNonPersistentGrids) {
    // Three standard grids, entries 3 to 5: river links as a persistent grid, albedo re-read daily
    // with persistence off, and ice_firn made from the default 5 because its readcode is 0.
    const std::string lines = "3\n" + dir.file("river_links.asc") + " river_links 0\n" + dir.file("albedo.asc") +
                              " albedo fillcode = 0 periodicity = 1 D 1 persistent = 0 2\n"
                              "nowhere.asc ice_firn fillcode = 0 readcode = 0 defaultValue = 5";
    ASSERT_EQ(Load(WithSection(ControlText(), "[standard_grids]", lines)), 0) << console.str();
    ExpectGrid("ice_firn", [](int, int) { return 5.0; });
    EXPECT_FALSE(Logged("nowhere.asc"));  // made, not read
    // With ice_firn given, the message about a missing ice grid no longer appears.
    EXPECT_FALSE(Logged("ice-grid not found"));
    // A grid that is not persistent keeps a backup of its first values, here albedo's 0.2 at row 3
    // column 1.
    ASSERT_NE(grids[4].backup, nullptr);
    EXPECT_EQ(grids[4].backup[3][1], 0.2);
    EXPECT_EQ(grids[3].backup, nullptr);  // persistent
}

TEST_F(TinyCatchment, HolesFilledAndWriteCodeEightWrittenOnceDuringTheLoad) {
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    EXPECT_EQ(Grid("flow_times")[3][2], 22.0);  // the cell north of the hole
    EXPECT_EQ(Grid("albedo")[2][2], N);         // fill code 0: the hole stays
    // The load writes entry 5 (write code 8) once, then only the made grids, each once.
    std::vector<int> entries, units;
    // Collects each recorded write in order.
    for (const auto& o : setup->outputs) {
        entries.push_back(o.entry);
        units.push_back(o.units);
    }
    // Entry 5, with write code 8, comes first; the made grids 10 to 18 follow in the order they
    // were made, each with code 1.
    EXPECT_EQ(entries, (std::vector<int>{5, 12, 10, 11, 13, 14, 16, 15, 18}));
    EXPECT_EQ(units, (std::vector<int>{8, 1, 1, 1, 1, 1, 1, 1, 1}));
    // Each made grid's code is spent after its one write.
    for (int e = 10; e <= 18; ++e) EXPECT_EQ(grids[e].units, 0) << e;

    setup->outputs.clear();
    // A step at hour 1 on 1 January 2000: the two writes cover entries 2 to 9, leaving out the
    // zone grid and the made grids.
    setup->WriteStandardGrids(StepDate{0, 1, 1, 1, 2000});
    setup->WriteVariableGrids(StepDate{0, 1, 1, 1, 2000});
    entries.clear();
    for (const auto& o : setup->outputs) entries.push_back(o.entry);
    EXPECT_EQ(entries, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
    // The date given is also kept as the setup's current date.
    EXPECT_EQ(setup->currentDate.year, 2000);
    EXPECT_EQ(setup->currentDate.hour, 1);
}

// The load runs by hand so that writeFiles is on before the first step and the write code 8
// reaches the real writer.
TEST_F(TinyCatchment, FilledCopyOfWriteCodeEight) {
    write_file(controlFile, ControlText());
    int status = -1;
    setup = std::make_unique<RecordingSetup>(status, *log, controlFile, statistics.data(), kStatisticTableUsable, 2,
                                             &grids);
    setup->writeFiles = true;
    bool done = false;
    while (!done) setup->LoadStep(done);
    // The write-code-8 output sits beside its input, with ".filled" added to the name.
    const auto filled = read_ascii_values(read_file(dir.file("flow_times.asc.filled")));
    ASSERT_EQ(filled.size(), 5u);
    // File row index 2, column index 1, is grid row 3, column 2: the filled hole, 22.
    EXPECT_EQ(filled[2][1], 22.0);
    EXPECT_EQ(grids[5].units, 0);  // written once: the code is spent
    // Removed so that a later write would have to make the file again; it does not, because the
    // code was spent.
    std::remove(dir.file("flow_times.asc.filled").c_str());
    setup->WriteStandardGrids(StepDate{0, 1, 1, 1, 2000});
    EXPECT_FALSE(testsupport::file_exists(dir.file("flow_times.asc.filled")));
}

// ----------------------------------------------------------- variable grids

TEST_F(TinyCatchment, VariableGrids) {
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    EXPECT_EQ(setup->variableGridCount, 1);
    // The one variable grid follows the eight entries before it, at entry 9.
    EXPECT_EQ(setup->firstVariableGrid, 9);
    EXPECT_EQ(setup->variableReadFlags, (std::vector<int>{0, 0}));
    ExpectGrid("soil_storage", [](int, int) { return 0.5; });
    EXPECT_EQ(setup->soilStorage, grids[9].grid);
    // The default 0.5 fills the grid, so no file is read.
    EXPECT_FALSE(Logged("soil_storage.asc"));  // made from the default value
}

TEST_F(TinyCatchment, VariableGridFailuresAndNone) {
    // With no variable grids, the made grids move down one entry and CellSizeX takes entry 9.
    ASSERT_EQ(Load(WithSection(ControlText(), "[variable_grids]", "0")), 0) << console.str();
    EXPECT_EQ(setup->firstVariableGrid, 0);
    EXPECT_EQ(*grids[9].gridName, "CellSizeX");
    setup->outputs.clear();
    // Nothing is written for variable grids.
    setup->WriteVariableGrids(StepDate{0, 1, 1, 1, 2000});
    EXPECT_TRUE(setup->outputs.empty());
    setup->Cleanup();
    setup.reset();

    // "zero" in place of the fill code throws 17.
    EXPECT_EQ(Load(WithSection(ControlText(), "[variable_grids]", "1\na.asc soil_storage zero 0.5\n0\n0")), 17);
    EXPECT_TRUE(Logged("error in control file, \nfile for vargrid 1 or the identifier or the fillcode or the "
                       "defaultvalue (which is new in version 7.7) in ; defaultsnot found!"));
    setup->Cleanup();
    setup.reset();
    // A word in place of the number on the line after the grid throws 17 as well.
    EXPECT_EQ(Load(WithSection(ControlText(), "[variable_grids]", "1\na.asc soil_storage 0 0.5\nnone")), 17);
    EXPECT_TRUE(Logged("Writegrid for a variable grid "));
}

// ------------------------------------------------------- periodic re-reading

TEST_F(TinyCatchment, PeriodicGridReReadOnTheFirstStepAndBackAfterItsDuration) {
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    double** albedo = Grid("albedo");
    // Hour 1 of 1 January 2000. The dated name is the file name, an underscore, and the year,
    // month, day and hour, as "albedo.asc_2000010101".
    setup->UpdatePeriodicGrids(StepDate{0, 1, 1, 1, 2000});
    EXPECT_EQ(grids[4].periodicityBuffer, dir.file("albedo.asc_2000010101"));
    EXPECT_TRUE(Logged("reading " + dir.file("albedo.asc_2000010101")));
    // The dated file has values at both cells, the hole included.
    EXPECT_EQ(albedo[2][2], 0.5);
    EXPECT_EQ(albedo[3][1], 0.5);
    EXPECT_TRUE(grids[4].replaced);
    // Hour 2 keeps the re-read values.
    setup->UpdatePeriodicGrids(StepDate{0, 2, 1, 1, 2000});
    EXPECT_EQ(albedo[3][1], 0.5);
    // Hour 3 brings back the backup, with 0.2 at row 3 column 1 and nodata at the hole, and clears
    // replaced.
    setup->UpdatePeriodicGrids(StepDate{0, 3, 1, 1, 2000});
    EXPECT_EQ(albedo[3][1], 0.2);
    EXPECT_EQ(albedo[2][2], N);
    EXPECT_FALSE(grids[4].replaced);
    EXPECT_EQ(Grid("albedo"), albedo);  // the rows never move
    // The rest of the day passes without a re-read; the next day needs its own file.
    for (long hour = 4; hour <= 24; ++hour) setup->UpdatePeriodicGrids(StepDate{0, hour, 1, 1, 2000});
    EXPECT_EQ(albedo[3][1], 0.2);
    // The first hour of the next day asks for "albedo.asc_2000010201", which the fixture lacks, so
    // it throws 21; the buffer keeps the name that was tried.
    bool threw = false;
    try {
        setup->UpdatePeriodicGrids(StepDate{0, 1, 2, 1, 2000});
    } catch (int code) {
        threw = true;
        EXPECT_EQ(code, 21);
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(grids[4].periodicityBuffer, dir.file("albedo.asc_2000010201"));
}

// The counting rules of the read interval, on a grid that is made, not read.
struct IntervalCase {
    const char* name;
    std::string periodicity;
    std::vector<StepDate> steps;
    std::vector<int> reReadAt;  // step numbers, from 0
};
void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class ReadInterval : public TinyCatchment, public ::testing::WithParamInterface<IntervalCase> {};

// Hours 1 to 24 of each day from 1 February 2000, so step i falls on hour i % 24 + 1.
std::vector<StepDate> hourly(int days) {
    std::vector<StepDate> steps;
    for (int d = 1; d <= days; ++d)
        for (int h = 1; h <= 24; ++h) steps.push_back({0, h, d, 2, 2000});  // no dated file exists
    return steps;
}

TEST_P(ReadInterval, ReReadSteps) {
    const IntervalCase& c = GetParam();
    // Albedo is the only standard grid, so it is entry 3; the load stops before step 9.
    ASSERT_EQ(Load(WithSection(ControlText(), "[standard_grids]",
                               "1\n" + dir.file("albedo.asc") + " albedo fillcode = 0 " + c.periodicity),
                   9),
              0)
        << console.str();
    // Every dated name fails at once: the failed read shows the step.
    std::vector<int> reReads;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const StepDate& s = c.steps[i];
        try {
            setup->UpdatePeriodicGrids(StepDate{s.minute, s.hour, s.day, s.month, s.year});
        } catch (int code) {
            // Every attempted read throws 21 because the file is missing, so the catch marks each
            // step where a read was tried.
            EXPECT_EQ(code, 21);
            reReads.push_back(static_cast<int>(i));
            grids[3].intervalCounter = grids[3].positionCounter = 0;  // as after a read
        }
    }
    EXPECT_EQ(reReads, c.reReadAt);
}

// Traced cases: "1 D 1" reads at hour 1 of every day, steps 0, 24 and 48; "2 D 1" reads at hour 1
// of days 2 and 4, steps 24 and 72; "1 H 3" reads at hour 3 of each day, steps 2 and 26. An
// unknown unit letter or an interval of 0 never reads, and steps that all fall at hour 24 read
// only on the first one.
INSTANTIATE_TEST_SUITE_P(
    Setup, ReadInterval,
    ::testing::Values(IntervalCase{"EveryDay", "periodicity = 1 D 1", hourly(3), {0, 24, 48}},
                      IntervalCase{"EverySecondDay", "periodicity = 2 D 1", hourly(5), {24, 72}},
                      IntervalCase{"ThirdHourOfEveryDay", "periodicity = 1 H 3", hourly(2), {2, 26}},
                      IntervalCase{"NoLetterNeverReReads", "periodicity = 1 X 1", hourly(2), {}},
                      IntervalCase{"ZeroIntervalNeverReReads", "periodicity = 0 D 1", hourly(2), {}},
                      IntervalCase{"DailyStepsSeeNoNewDay", "periodicity = 1 D 1",
                                   {{0, 24, 1, 2, 2000}, {0, 24, 2, 2, 2000}, {0, 24, 3, 2, 2000}}, {0}}),
    [](const ::testing::TestParamInfo<IntervalCase>& info) { return std::string(info.param.name); });

// A one-line land use of the given code (35 values after code and name).
std::string one_line_landuse(int code, const std::string& name) {
    return std::to_string(code) + " " + name +
           " 0.2 80 80 70 60 50 40 40 50 60 70 80 80 100 150 250 300 0.5 3 3.5 1 0.02 0.1 0.1 0.02 0.5 0.9 0.9 0.5 "
           "0.1 0.3 0.3 0.1 1.0 3.45\n";
}
// The codes come in the order 3, 1, 2, so entry numbers differ from codes.
const std::string kThreeLandUses =
    "3\n" + one_line_landuse(3, "a") + one_line_landuse(1, "b") + one_line_landuse(2, "c");

// A re-read land-use grid holds codes like the first one: it is checked and
// mapped to entry numbers before the layers are refilled.
TEST_F(TinyCatchment, ReReadLanduseIsCheckedAndMapped) {
    // The land-use grid starts as a copy of the zone grid, holding codes 1 to 3.
    write_file(dir.file("lu.asc"), read_file(dir.file("zones.asc")));
    std::string bad = read_file(dir.file("zones.asc"));
    // The last "2 2 2 2" becomes "2 2 5 2", and 5 is a code missing from the land-use table.
    bad.replace(bad.rfind("2 2 2 2"), 7, "2 2 5 2");
    write_file(dir.file("lu.asc_2000010101"), read_file(dir.file("zones.asc")));
    // Only the second day's file carries code 5.
    write_file(dir.file("lu.asc_2000010201"), bad);
    std::string text = WithSection(ControlText(), "[standard_grids]",
                                   "2\n" + dir.file("albedo.asc") + " albedo 0\n" + dir.file("lu.asc") +
                                       " landuse fillcode = 0 periodicity = 1 D 1");
    text = WithSection(text, "[landuse_table]", kThreeLandUses);
    ASSERT_EQ(Load(text), 0) << console.str();
    double** lu = Grid("landuse1");
    // The layer list holds index 0 and the one layer.
    ASSERT_EQ(setup->landuseLayers.size(), 2u);
    // Codes 3, 1, 2 are entries 1, 2, 3.
    EXPECT_EQ(lu[1][3], 1.0);
    EXPECT_EQ(lu[3][1], 2.0);
    EXPECT_EQ(lu[4][3], 3.0);
    // The day-1 file holds only valid codes and is mapped like the first read; the layer pointer
    // still points at the landuse1 grid.
    setup->UpdatePeriodicGrids(StepDate{0, 1, 1, 1, 2000});
    EXPECT_EQ(setup->landuseLayers[1], Grid("landuse1"));
    EXPECT_EQ(Grid("landuse1")[1][3], 1.0);
    EXPECT_EQ(Grid("landuse1")[4][3], 3.0);
    for (int hour = 2; hour <= 24; ++hour) setup->UpdatePeriodicGrids(StepDate{0, hour, 1, 1, 2000});
    try {
        // Day 2 must throw 31 on code 5 rather than store it.
        setup->UpdatePeriodicGrids(StepDate{0, 1, 2, 1, 2000});
        FAIL() << "code 5 was taken as an entry";
    } catch (int code) {
        EXPECT_EQ(code, 31);
    }
    EXPECT_TRUE(Logged("land use 5 in grid")) << console.str();
}

TEST_F(TinyCatchment, OneLayerLandUseBecomesLanduse1) {
    write_file(dir.file("lu.asc"), read_file(dir.file("zones.asc")));
    std::string text = WithSection(ControlText(), "[standard_grids]",
                                   "2\n" + dir.file("albedo.asc") + " albedo 0\n" + dir.file("lu.asc") + " landuse 0");
    ASSERT_EQ(Load(WithSection(text, "[landuse_table]", kThreeLandUses)), 0) << console.str();
    // The single layer is renamed, so "landuse" no longer finds an entry.
    EXPECT_EQ(*grids[4].gridName, "landuse1");
    EXPECT_EQ(setup->FindGrid("landuse", false), 0);
    EXPECT_EQ(setup->landuseLayerCount, 1);
    ASSERT_EQ(setup->landuseLayers.size(), 2u);
    // Index 0 and index 1 both point at the one layer's grid.
    EXPECT_EQ(setup->landuseLayers[0], grids[4].grid);
    EXPECT_EQ(setup->landuseLayers[1], grids[4].grid);
    // The parameter grids of the one layer follow it.
    EXPECT_GT(setup->FindGrid("root_depth1", false), 4);
    EXPECT_GT(setup->FindGrid("VegetationDuration1", false), 4);
}

// ------------------------------------------------ domain regions, river links

TEST_F(TinyCatchment, RiverLinksAndDomainRegions) {
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    ASSERT_EQ(setup->riverLinks.size(), 2u);
    // Links in code order.
    const RiverLink& first = *setup->riverLinks[0];
    const RiverLink& second = *setup->riverLinks[1];
    EXPECT_EQ(first.code, 1);
    // Link 1 holds four cells in column 4, rows 1 to 4.
    EXPECT_EQ(first.cellCount, 4);
    EXPECT_EQ(second.code, 2);  // 2.9 belongs to link 2
    ASSERT_EQ(second.cellCount, 2);
    // Highest first: (3,2) at 950 m before (3,1) at 930 m.
    EXPECT_EQ(second.cells[0].col, 2);
    // On the plane 1000 + 20 c - 30 r, cell (3,2) lies at 1000 + 40 - 90 = 950 and cell (3,1) at
    // 930.
    EXPECT_EQ(second.cells[0].elevation, 950.0);
    EXPECT_EQ(second.cells[1].col, 1);
    // Link 1's cells are listed north to south with positions 0 to 3, all in region 0 and link 1.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(first.cells[static_cast<size_t>(k)].row, k + 1);
        EXPECT_EQ(first.cells[static_cast<size_t>(k)].col, 4);
        EXPECT_EQ(first.cells[static_cast<size_t>(k)].position, k);
        EXPECT_EQ(first.cells[static_cast<size_t>(k)].region, 0);
        EXPECT_EQ(first.cells[static_cast<size_t>(k)].link, 1);
    }
    // One region, holding all six link cells.
    ASSERT_EQ(setup->ownRegionLinkCells.size(), 1u);
    EXPECT_EQ(setup->ownRegionLinkCells[0].size(), 6u);
    EXPECT_EQ(setup->ownRegionLinkCells[0][4].col, 2);  // link 1's cells, then link 2's
    // The exchange cells of region 0 are the same six.
    ASSERT_EQ(setup->exchangeCells.size(), 1u);
    EXPECT_EQ(setup->exchangeCells[0].size(), 6u);

    // The 17 valid cells split into 11 regular cells and 6 river cells; the total adds the link
    // cells: 11 + 4 + 2 = 17.
    EXPECT_TRUE(Logged("MPI regular cells: 11\nMPI river cells: 6"));
    EXPECT_TRUE(Logged("MPI num cells: 11 for instance: 0"));
    EXPECT_TRUE(Logged(" + link cells: 4 for river link 1"));
    EXPECT_TRUE(Logged(" + link cells: 2 for river link 2"));
    EXPECT_TRUE(Logged("        total: 17 for instance 0"));

    // Every valid cell is in region 0.
    ExpectGrid("MPIRegions", [](int, int) { return 0.0; });
    EXPECT_EQ(setup->mpiRegions, Grid("MPIRegions"));
    EXPECT_EQ(setup->mpiHelper, Grid("MPIHelper"));
    double** halo = Grid("MPIHalo");
    // With one region, the halo grid holds nodata in every cell.
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) EXPECT_EQ(halo[r][c], N);
    // Row 3: one run of 6; row 2: 1 outside, 4 inside, 1 outside; row 5: all outside.
    double** helper = setup->mpiHelper;
    // In each row shown, the first value is the count of leading nodata cells and the count of
    // valid cells follows two places later: row 3 starts 0, 0, 6 and row 2 starts 1, 0, 4.
    EXPECT_EQ(std::vector<double>(helper[3], helper[3] + 13),
              (std::vector<double>{0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<double>(helper[2], helper[2] + 7), (std::vector<double>{1, 0, 4, N, 1, 0, 0}));
    EXPECT_EQ(helper[5][0], 6.0);
    EXPECT_EQ(helper[5][1], 0.0);
    // 17 cells for region 0 and none for the second slot.
    ASSERT_NE(setup->processPartitions[0], nullptr);
    EXPECT_EQ(setup->processPartitions[0]->cellCounts, (std::vector<long>{17, 0}));
}

// A mask that changes at every cell needs a run-length pair per cell.
TEST_F(TinyCatchment, HelperRowsHoldEveryRun) {
    // Zone row 2 alternates valid and nodata cells; the other rows are full.
    std::vector<std::vector<double>> zones(5, std::vector<double>(6, 1.0));
    zones[1] = {1, N, 1, N, 1, N};
    write_file(dir.file("zones.asc"), ascii_grid(zones));
    ASSERT_EQ(Load(ControlText(), 7), 0) << console.str();
    double** helper = setup->mpiHelper;
    // Each of the three one-cell valid runs adds a group of four values; the last nodata cell,
    // column 6, ends the row with 1.
    EXPECT_EQ(std::vector<double>(helper[2], helper[2] + 13),
              (std::vector<double>{0, 0, 1, N, 1, 0, 1, N, 1, 0, 1, N, 1}));
}

TEST_F(TinyCatchment, WithoutRiverLinks) {
    // With no standard grids there is no river-link grid, so all 17 cells are regular and no total
    // per instance is logged.
    ASSERT_EQ(Load(WithSection(ControlText(), "[standard_grids]", "0")), 0) << console.str();
    EXPECT_TRUE(setup->riverLinks.empty());
    EXPECT_TRUE(setup->ownRegionLinkCells.empty());
    EXPECT_TRUE(setup->exchangeCells.empty());
    EXPECT_TRUE(Logged("MPI river cells: 0"));
    EXPECT_TRUE(Logged("MPI num cells: 17 for instance: 0"));
    EXPECT_FALSE(Logged("total: "));
}

// ---------------------------------------------------------------- derived grids

TEST_F(TinyCatchment, CellSizesAndCornerCoordinates) {
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    // Without given sizes, every valid cell gets the nominal 100 m and a relative area of 1.
    ExpectGrid("CellSizeX", [](int, int) { return 100.0; });
    ExpectGrid("CellSizeY", [](int, int) { return 100.0; });
    ExpectGrid("RelCellArea", [](int, int) { return 1.0; });
    EXPECT_EQ(setup->relCellArea, Grid("RelCellArea"));
    // Lower left corners: x from the west edge, y from the south edge of row 5.
    ExpectGrid("CoordX", [](int, int c) { return 1000.0 + (c - 1) * 100.0; });
    // Row 1 gives 2000 + 4 × 100 = 2400, the lower edge of the northern row.
    ExpectGrid("CoordY", [](int r, int) { return 2000.0 + (5 - r) * 100.0; });
    // Internal names come from the zone grid's file for sizes and coordinates, and from the
    // elevation model's file for slope and aspect.
    const std::string stem = dir.file("zones.intern.");
    EXPECT_EQ(*grids[10].fileName, stem + "csx");
    EXPECT_EQ(*grids[11].fileName, stem + "csy");
    EXPECT_EQ(*grids[12].fileName, stem + "rca");
    EXPECT_EQ(*grids[13].fileName, stem + "cx");
    EXPECT_EQ(*grids[14].fileName, stem + "cy");
    EXPECT_EQ(*grids[15].fileName, dir.file("dem.intern.sl"));
    EXPECT_EQ(*grids[16].fileName, dir.file("dem.intern.ex"));
    EXPECT_TRUE(Logged("Checking cell sizes for variable Cells..."));
}

TEST(InternalNames, CutBeforeTheLastDot) {
    EXPECT_EQ(internal_name("data/zones.asc", ".intern.csx"), "data/zones.intern.csx");
    // A name without a dot gets the suffix appended.
    EXPECT_EQ(internal_name("zones", ".intern.csx"), "zones.intern.csx");
    // The cut is at the last dot anywhere in the path, so a dot in a directory name drops the file
    // name after it.
    EXPECT_EQ(internal_name("./in.d/zones", ".intern.sl"), "./in.intern.sl");
}

struct CellSizeCase {
    const char* name;
    std::string lines;  // standard grids made from constants
    int code;
    double x, y, a;     // in every valid cell when code is 0
    std::string entry;
};
void PrintTo(const CellSizeCase& c, std::ostream* os) { *os << c.name; }

class CellSizes : public TinyCatchment, public ::testing::WithParamInterface<CellSizeCase> {};

// A standard grid line made from a constant: readcode 0 with a default value, so none.asc is never
// opened.
std::string constant(const char* name, double value) {
    std::ostringstream s;
    s << "none.asc " << name << " fillcode = 0 readcode = 0 defaultValue = " << value << "\n";
    return s.str();
}

TEST_P(CellSizes, GivenAndMade) {
    const CellSizeCase& c = GetParam();
    // Counts the lines by their newlines; each constant line ends with one.
    const int lines = static_cast<int>(std::count(c.lines.begin(), c.lines.end(), '\n'));
    const int code = Load(WithSection(ControlText(), "[standard_grids]", std::to_string(lines) + "\n" + c.lines));
    ASSERT_EQ(code, c.code) << console.str();
    // A failed load only needs its log entry checked.
    if (code != 0) {
        EXPECT_TRUE(Logged(c.entry)) << console.str();
        return;
    }
    ExpectGrid("CellSizeX", [&](int, int) { return c.x; });
    ExpectGrid("CellSizeY", [&](int, int) { return c.y; });
    ExpectGrid("RelCellArea", [&](int, int) { return c.a; });
}

// Traced with the nominal 100 m cells: an area of 0.81 gives sides of 90 (90 × 90 / 10000); sides
// of 50 and 400 give 50 × 400 / 10000 = 2; sides of 50 and 100 give 0.5, which 0.500001 matches
// within 0.001 % and 0.6 does not, so 0.6 throws 66. A lone side of 50 makes the other side 200,
// and a lone 25 makes it 400, to keep the area at 1. Zero sizes are reported at row 1 column 3,
// the first valid cell.
INSTANTIATE_TEST_SUITE_P(
    Setup, CellSizes,
    ::testing::Values(
        CellSizeCase{"RelativeAreaGiven", constant("RelCellArea", 0.81), 0, 90, 90, 0.81, ""},
        CellSizeCase{"BothSizesGiven", constant("CellSizeX", 50) + constant("CellSizeY", 400), 0, 50, 400, 2.0, ""},
        CellSizeCase{"AllThreeAgree", constant("CellSizeX", 50) + constant("CellSizeY", 100) +
                                          constant("RelCellArea", 0.500001), 0, 50, 100, 0.500001, ""},
        CellSizeCase{"AllThreeDisagree", constant("CellSizeX", 50) + constant("CellSizeY", 100) +
                                             constant("RelCellArea", 0.6), 66, 0, 0, 0,
                     "Cell size Y (100, from none.asc) times\ncell size X (50, from none.asc) \ndivided by the mean "
                     "cell area is 0.5 and differs from \nthe relative grid cell size 0.6 (from none.asc) by more "
                     "than 0.001%%\n"},
        CellSizeCase{"XAloneGivesNominalAreas", constant("CellSizeX", 50), 0, 50, 200, 1.0, ""},
        CellSizeCase{"YAloneGivesNominalAreas", constant("CellSizeY", 25), 0, 400, 25, 1.0, ""},
        CellSizeCase{"XZero", constant("CellSizeX", 0), 66, 0, 0, 0,
                     "cell size in x direction is zero at row 1, column 3,\nread from file none.asc\n"},
        CellSizeCase{"YZero", constant("CellSizeY", 0), 66, 0, 0, 0,
                     "cell size in y direction is zero at row 1, column 3,\nread from file none.asc"}),
    [](const ::testing::TestParamInfo<CellSizeCase>& info) { return std::string(info.param.name); });

TEST_F(TinyCatchment, CoordinatesFollowVaryingCellSizes) {
    // Columns 200 m wide; rows 50 m high.
    ASSERT_EQ(Load(WithSection(ControlText(), "[standard_grids]",
                               "2\n" + constant("CellSizeX", 200) + constant("CellSizeY", 50))),
              0)
        << console.str();
    // 200 × 50 / 10000 = 1.
    ExpectGrid("RelCellArea", [](int, int) { return 1.0; });
    // Cells outside the zone grid count with the nominal size.
    ExpectGrid("CoordX", [](int r, int c) {
        // For example, row 2 column 4 gives 1000 + 100 (column 1 lies outside) + 200 + 200 = 1500.
        double x = 1000.0;
        for (int k = 1; k < c; ++k) x += Inside(r, k) ? 200.0 : 100.0;
        return x;
    });
    ExpectGrid("CoordY", [](int r, int c) {
        // Counting up from row 5: row 3 column 2 gives 2000 + 100 (row 5 lies outside) + 50 =
        // 2150.
        double y = 2000.0;
        for (int k = 5; k > r; --k) y += Inside(k, c) ? 50.0 : 100.0;
        return y;
    });
}

TEST_F(TinyCatchment, SlopeAndAspectOfTheTiltedPlane) {
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    EXPECT_TRUE(Logged("calculating the lokal topography (aspect, slope ...).. "));
    // dz/dx = 0.2 eastwards, dz/dy = 0.3 northwards: the slope faces south-west.
    const double slope = std::atan(std::sqrt(0.2 * 0.2 + 0.3 * 0.3)) * 180.0 / M_PI;
    // The slope is atan(sqrt(0.04 + 0.09)), about 19.83 degrees; the aspect is 270 - atan(1.5) in
    // degrees, about 270 - 56.31 = 213.69.
    const double aspect = 270.0 - std::atan(0.3 / 0.2) * 180.0 / M_PI;
    double** angle = Grid("slope_angle");
    double** facing = Grid("slope_aspect");
    // The border cells are filled from their neighbours, which all agree.
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) {
            EXPECT_NEAR(angle[r][c], slope, 1e-9) << r << "," << c;
            EXPECT_NEAR(facing[r][c], aspect, 1e-9) << r << "," << c;
        }
}

// A hole in the elevation model empties its four neighbours, which the fill
// passes take back from their other neighbours; the hole keeps its own value.
TEST_F(TinyCatchment, ElevationHoleIsFilledAround) {
    std::vector<std::vector<double>> dem(5, std::vector<double>(6));
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c)
            dem[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] = 1000.0 + 20.0 * c - 30.0 * r;
    dem[2][2] = N;
    write_file(dir.file("dem.asc"), ascii_grid(dem));
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    // The same plane gives the same slope, atan(sqrt(0.13)); every cell must match it, including
    // the hole at row 3 column 3.
    const double slope = std::atan(std::sqrt(0.13)) * 180.0 / M_PI;
    double** angle = Grid("slope_angle");
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) EXPECT_NEAR(angle[r][c], slope, 1e-9) << r << "," << c;
}

// Against GDAL's Zevenbergen-Thorne slope and aspect, which take the same
// four neighbours. GDAL leaves the border empty and writes flat cells as
// nodata; a bowl without flat cells and the inner cells are compared.
TEST_F(TinyCatchment, SlopeAndAspectAgreeWithGdaldem) {
    // The test is skipped when the tool is absent.
    if (!testsupport::have_tool("gdaldem")) GTEST_SKIP() << "gdaldem (gdal-bin) is not installed";
    // A paraboloid centred between cells at column 3.3 and row 2.6, tilted by 3 per column.
    std::vector<std::vector<double>> bowl(5, std::vector<double>(6));
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c)
            bowl[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] =
                15.0 * (c - 3.3) * (c - 3.3) + 40.0 * (r - 2.6) * (r - 2.6) + 3.0 * c;
    write_file(dir.file("dem.asc"), ascii_grid(bowl));
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    for (const char* what : {"slope", "aspect"}) {
        // Runs gdaldem in the scratch folder, writing slope.asc or aspect.asc as an ASCII grid.
        const auto run = testsupport::run_program({"gdaldem", what, "-alg", "ZevenbergenThorne", "-of", "AAIGrid",
                                                   "-q", dir.file("dem.asc"), dir.file(std::string(what) + ".asc")},
                                                  dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto expected = read_ascii_values(read_file(dir.file(std::string(what) + ".asc")));
        ASSERT_EQ(expected.size(), 5u);
        double** ours = Grid(std::string(what) == "slope" ? "slope_angle" : "slope_aspect");
        // Only rows 2 to 4 and columns 2 to 5 are compared, where gdaldem writes values.
        for (int r = 2; r <= 4; ++r)
            for (int c = 2; c <= 5; ++c)  // GDAL writes single precision
                EXPECT_NEAR(ours[r][c], expected[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)], 1e-4)
                    << what << " " << r << "," << c;
    }
}

// Slope grids given as constants are kept, and the topography step is not logged.
TEST_F(TinyCatchment, GivenSlopeGridsAreKept) {
    ASSERT_EQ(Load(WithSection(ControlText(), "[standard_grids]",
                               "2\n" + constant("slope_angle", 3) + constant("slope_aspect", 90))),
              0)
        << console.str();
    ExpectGrid("slope_angle", [](int, int) { return 3.0; });
    ExpectGrid("slope_aspect", [](int, int) { return 90.0; });
    EXPECT_FALSE(Logged("calculating the lokal topography"));
}

// ---------------------------------------------------------------------- regions

class TwoRegions : public TinyCatchment {
protected:
    // Zones everywhere but the last row; region 4 west of column 4, region 9 east of it.
    void SetUp() override {
        // With 1000 m cells, a transition distance of 3000 spans three cells. Row 5 is nodata in
        // both the zone and region grids.
        std::vector<std::vector<double>> zones(5, std::vector<double>(6, 1.0)), regions = zones;
        zones[4].assign(6, N);
        for (auto& row : regions)
            for (int c = 0; c < 6; ++c) row[static_cast<size_t>(c)] = c < 3 ? 4.0 : 9.0;
        regions[4].assign(6, N);
        write_file(dir.file("zones.asc"), ascii_grid(zones, 1000));
        write_file(dir.file("dem.asc"), ascii_grid(std::vector<std::vector<double>>(5, std::vector<double>(6, 5.0)),
                                                   1000));
        write_file(dir.file("regions.asc"), ascii_grid(regions, 1000));
    }
    // The region grid is the only standard grid, and the argument becomes the transition distance.
    std::string Text(const std::string& distance) {
        return WithSection(WithSection(ControlText(), "[standard_grids]",
                                       "1\n" + dir.file("regions.asc") + " regression_regions 0"),
                           "[region_transition_distance]", distance);
    }
};

TEST_F(TwoRegions, WeightsBlendTowardsTheBorder) {
    ASSERT_EQ(Load(Text("3000")), 0) << console.str();
    EXPECT_TRUE(Logged("ranking regions from " + dir.file("regions.asc") + " for defaults"));
    EXPECT_TRUE(Logged("generating region weight grids"));
    ASSERT_EQ(setup->regionCount, 2);
    EXPECT_EQ(setup->largestRegionCode, 9);
    // Codes rank in order: 4 is region 1, 9 is region 2, and 5, which no cell holds, maps to 0.
    EXPECT_EQ(setup->regionIndex[4], 1);
    EXPECT_EQ(setup->regionIndex[9], 2);
    EXPECT_EQ(setup->regionIndex[5], 0);
    const RegionRecord& west = setup->regions[1];
    // Rows 1 to 4 by columns 1 to 3 give 12 cells, mean row 2.5 and mean column 2.
    EXPECT_EQ(west.cellCount, 12.0);
    EXPECT_DOUBLE_EQ(west.meanRow, 2.5);
    EXPECT_DOUBLE_EQ(west.meanCol, 2.0);
    EXPECT_EQ(west.centreRow, 2);
    EXPECT_EQ(west.centreCol, 2);

    double** w1 = Grid("regression_weights1");
    double** r2 = Grid("regression_regions2");
    double** w2 = Grid("regression_weights2");
    EXPECT_EQ(setup->FindGrid("regression_regions3", false), 0);
    // Distance to the other region in whole cells: 1 at the border, 3 at the edge.
    const double expected[7] = {0, 1.0, 0.5 + 2.0 / 6, 0.5 + 1.0 / 6, 0.5 + 1.0 / 6, 0.5 + 2.0 / 6, 1.0};
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 6; ++c) {
            // weights1 is the weight of the cell's own region; weights2 is the remainder and
            // belongs to the other region, which regression_regions2 names.
            EXPECT_NEAR(w1[r][c], expected[c], 1e-12) << r << "," << c;
            EXPECT_NEAR(w2[r][c], 1.0 - expected[c], 1e-12) << r << "," << c;
            EXPECT_EQ(r2[r][c], c <= 3 ? 9.0 : 4.0) << r << "," << c;
        }
    // Row 5, outside the zones, holds nodata.
    for (int c = 1; c <= 6; ++c) EXPECT_EQ(w1[5][c], N);
    // The name is the region file's name, cut at its last dot, with ".intern.w2" added.
    EXPECT_EQ(*grids[setup->FindGrid("regression_weights2", false)].fileName, dir.file("regions.intern.w2"));
}

TEST_F(TwoRegions, TransitionBelowOneCellBlendsNothing) {
    ASSERT_EQ(Load(Text("0")), 0) << console.str();
    // A distance of 0 is raised to 0.01, less than one cell, so every cell keeps its own region
    // alone.
    EXPECT_EQ(setup->transitionDistance, 0.01);
    double** w1 = Grid("regression_weights1");
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 6; ++c) EXPECT_EQ(w1[r][c], 1.0);
}

TEST_F(TwoRegions, ThreeRegionsMeetingGetThreeWeights) {
    std::vector<std::vector<double>> regions(5, std::vector<double>(6, 4.0));
    // Rows 1 and 2 split into region 1 in the west and region 2 in the east; rows 3 and 4 form
    // region 3.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) regions[static_cast<size_t>(r)][static_cast<size_t>(c)] = r < 2 ? (c < 3 ? 1 : 2) : 3;
    regions[4].assign(6, N);
    write_file(dir.file("regions.asc"), ascii_grid(regions, 1000));
    ASSERT_EQ(Load(Text("3000")), 0) << console.str();
    ASSERT_EQ(setup->regionCount, 3);
    double** w[4] = {nullptr, Grid("regression_weights1"), Grid("regression_weights2"), Grid("regression_weights3")};
    EXPECT_NE(Grid("regression_regions3"), nullptr);
    bool blended = false;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 6; ++c) {
            // With three regions the weights still sum to 1, none is negative, and region 3 gets
            // some weight in at least one cell.
            EXPECT_NEAR(w[1][r][c] + w[2][r][c] + w[3][r][c], 1.0, 1e-12) << r << "," << c;
            for (int k = 1; k <= 3; ++k) EXPECT_GE(w[k][r][c], 0.0) << r << "," << c;
            blended = blended || w[3][r][c] > 0.0;
        }
    EXPECT_TRUE(blended);
}

TEST_F(TinyCatchment, WithoutRegionGridOneRegionOfWeightOne) {
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    EXPECT_EQ(setup->regionCount, 1);
    // The region grid's name comes from the zone grid, and the weight grid's name comes from the
    // region grid's name cut at its last dot: "zones.intern.r1" becomes "zones.intern" +
    // ".intern.w1".
    EXPECT_EQ(*grids[17].fileName, dir.file("zones.intern.r1"));
    EXPECT_EQ(*grids[18].fileName, dir.file("zones.intern.intern.w1"));
    ExpectGrid("regression_regions", [](int, int) { return 1.0; });
    ExpectGrid("regression_weights1", [](int, int) { return 1.0; });
}

struct RegionFailureCase {
    const char* name;
    double value;         // put into region row 1 column 1
    bool manyRegions;     // every cell its own region
    std::string distance;  // section body; empty: no section
    int code;
    std::string entry;
};
void PrintTo(const RegionFailureCase& c, std::ostream* os) { *os << c.name; }

class RegionFailure : public TwoRegions, public ::testing::WithParamInterface<RegionFailureCase> {};

TEST_P(RegionFailure, EntryAndCode) {
    const RegionFailureCase& c = GetParam();
    // With manyRegions the grids get 7 columns, making 7 × 5 = 35 distinct regions, and the zone
    // and elevation grids are rewritten to match.
    const size_t cols = c.manyRegions ? 7 : 6;
    std::vector<std::vector<double>> regions(5, std::vector<double>(cols, 4.0));
    if (c.manyRegions) {
        // 35 cells, each its own region.
        for (size_t r = 0; r < 5; ++r)
            for (size_t col = 0; col < cols; ++col) regions[r][col] = static_cast<double>(1 + r * cols + col);
        const std::vector<std::vector<double>> full(5, std::vector<double>(cols, 1.0));
        write_file(dir.file("zones.asc"), ascii_grid(full, 1000));
        write_file(dir.file("dem.asc"), ascii_grid(full, 1000));
    }
    // For ThirtyOneRegions the value 1 is what the cell already holds.
    regions[0][0] = c.value;
    write_file(dir.file("regions.asc"), ascii_grid(regions, 1000));
    std::string text = Text("3000");
    if (c.distance.empty()) {
        const std::size_t at = text.find("[region_transition_distance]");
        // Renaming the header leaves the text without a [region_transition_distance] section.
        text.replace(at, std::strlen("[region_transition_distance]"), "[no_transition_distance]");
    } else {
        text = WithSection(text, "[region_transition_distance]", c.distance);
    }
    EXPECT_EQ(Load(text), c.code);
    EXPECT_TRUE(Logged(c.entry)) << console.str();
}

// Region codes must lie in 1 to 32767: code 0 and nodata inside the zones throw 3; 35 regions
// throw 4 with the zones' message; a missing or unreadable distance throws 17.
INSTANTIATE_TEST_SUITE_P(
    Setup, RegionFailure,
    ::testing::Values(
        RegionFailureCase{"CodeZero", 0, false, "3000", 3, "invalid region code in "},
        RegionFailureCase{"NodataInsideTheZones", N, false, "3000", 3,
                          "!\n (codes has to be between 1 and 32767)!\n"},
        RegionFailureCase{"ThirtyOneRegions", 1, true, "3000", 4, "too much zones in "},
        RegionFailureCase{"NoTransitionDistance", 4, false, "", 17,
                          "error in control file, [region_transition_distance]; (EOF)not found!"},
        RegionFailureCase{"UnreadableDistance", 4, false, "far", 17,
                          "transition distance (if or if not using a region grid) "}),
    [](const ::testing::TestParamInfo<RegionFailureCase>& info) { return std::string(info.param.name); });

// Only the first 30 of a 6 x 5 grid of distinct regions are accepted.
TEST_F(TwoRegions, ThirtyRegionsAreAccepted) {
    std::vector<std::vector<double>> zones(5, std::vector<double>(6, 1.0)), regions = zones;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) regions[static_cast<size_t>(r)][static_cast<size_t>(c)] = 1 + r * 6 + c;
    write_file(dir.file("zones.asc"), ascii_grid(zones, 1000));
    write_file(dir.file("regions.asc"), ascii_grid(regions, 1000));
    // 30 distinct region codes load with a transition of 1500.
    ASSERT_EQ(Load(Text("1500")), 0) << console.str();
    EXPECT_EQ(setup->regionCount, 30);
}

// ------------------------------------------------------------- grid statistics

TEST_F(TinyCatchment, StatisticOfAStandardGridFollowsItsReRead) {
    ASSERT_EQ(Load(ControlText()), 0) << console.str();
    // Created after the load; albedo's statistic uses the zone grid but its own copy of the zone
    // records.
    setup->CreateGridStatistics();
    ASSERT_NE(grids[4].statistic, nullptr);
    EXPECT_EQ(grids[4].statisticZoneGrid, setup->zoneGrid);
    EXPECT_NE(grids[4].statisticZones, setup->zones);
    // The file goes to the output folder, named after the grid with ".stat" added.
    EXPECT_EQ(*grids[4].statfile, dir.file("out/albedo.stat"));
    // Each hour runs the re-read, the grid writes and the statistic calls, in this order.
    for (long hour = 1; hour <= 3; ++hour) {
        setup->UpdatePeriodicGrids(StepDate{0, hour, 1, 1, 2000});
        setup->WriteStandardGrids(StepDate{0, hour, 1, 1, 2000});
        setup->WriteVariableGrids(StepDate{0, hour, 1, 1, 2000});
        setup->StartGridStatistics();
        setup->AddGridStatistics();
        setup->WriteGridStatistics(StepDate{0, hour, 1, 1, 2000});
    }
    // Flushed before the file is read.
    setup->FlushBuffers();
    std::istringstream file(read_file(dir.file("out/albedo.stat")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // Three header lines, then one line per hour.
    ASSERT_EQ(lines.size(), 6u) << read_file(dir.file("out/albedo.stat"));
    EXPECT_EQ(lines[1], "albedo_submodel:(default)");
    // The cell without albedo in zone 1 does not pull its mean down.
    const double expected[4] = {0.5, 0.5, 0.2};
    for (int row = 0; row < 3; ++row) {
        std::istringstream values(lines[static_cast<size_t>(row) + 3]);
        double v;
        std::vector<double> numbers;
        while (values >> v) numbers.push_back(v);
        // Four date fields, with the hour at index 3, then four values.
        ASSERT_EQ(numbers.size(), 8u) << lines[static_cast<size_t>(row) + 3];
        EXPECT_EQ(numbers[3], row + 1.0);  // hour
        for (int k = 4; k < 8; ++k) EXPECT_NEAR(numbers[static_cast<size_t>(k)], expected[row], 1e-5) << row;
    }
}

TEST_F(TinyCatchment, StatisticWithoutStatcodeWritesNothing) {
    std::string text = ControlText();
    const std::string item = " statcode = 2001";
    // Removes the statcode from the albedo line.
    text.erase(text.find(item), item.size());
    ASSERT_EQ(Load(text), 0) << console.str();
    setup->CreateGridStatistics();
    setup->StartGridStatistics();
    setup->AddGridStatistics();
    setup->WriteGridStatistics(StepDate{0, 1, 1, 1, 2000});
    setup->FlushBuffers();
    EXPECT_FALSE(testsupport::file_exists(dir.file("out/albedo.stat")));
    // The first statistic table entry stays unused.
    EXPECT_TRUE(is_free(statistics[0]));
}

}  // namespace
