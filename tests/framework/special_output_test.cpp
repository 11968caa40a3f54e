/*
 * Tests SpecialOutputClass, which reads a special-output section of a compiled control file, maps
 * each configured x/y point to a grid cell and writes one tab-separated row of point values per
 * model step into buffered text files. PointModel builds the grid table, settings and log that the
 * class needs, and it writes the control files. The tests call RecordStep once per sub-step with a
 * true flag, then once after the step with false and index 0, and then call FlushBuffers and
 * Cleanup. Files are compared byte for byte and console text is searched; a failing setup must
 * both set the error argument and throw the same ErrorCode.
 */
#include "framework/special_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/memory_handling.h"
#include "framework/grid_table.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;

// The default domain has 4 columns by 3 rows of 100-unit cells from (1000, 2000), so x runs
// 1000..1400 and y runs 2000..2300. Row 1 is the northern row: the expected SM/1/1 value 111 at y
// 2250 is 100 + 10*1 + 1.
struct Geometry {
    int ncols = 4;
    int nrows = 3;
    double xll = 1000.0;
    double yll = 2000.0;
    double cellsize = 100.0;
};

// A small model domain with the grids a run would have registered: the zone
// grid, the region grids (the north-east cell belongs to another process),
// two plain grids, a stack with levels 0..3 and a flux grid.
struct PointModel {
    // Stack levels 1..3 belong to the cell. SetGrids also writes index 0, and a Level of 4 lies
    // one past the last level, so points asking for either are expected to record -9999.
    static constexpr int kLevels = 3;
    // These are table slots 1..7 that Register fills. The flux test renames the kMoisture slot so
    // that the section's ID matches it.
    enum Entry { kZones = 1, kRegions, kHelper, kMoisture, kDirect, kLayers, kFluxX };

    TempDir dir;
    std::ostringstream console;
    // Built with console, whose text the tests search for warnings, errors and the buffer-byte
    // reports.
    DiagnosticsLog log;
    memory_handling memory;
    std::unique_ptr<GridTable> table = make_grid_table();
    Geometry geometry;
    // settings keeps only raw pointers into zoneIndex and validColumns, so both vectors must live
    // as long as settings does.
    std::vector<int> zoneIndex = std::vector<int>(2, 0);
    std::vector<ValidColumnRange> validColumns;
    // Ends with a slash, because the expected paths and messages are built by appending file names
    // directly.
    std::string outputDirectory;
    ModelSettings settings;
    double** zones;
    double** regions;
    double** helper;
    double** moisture;
    double** direct;
    double** fluxX;
    double*** layers;

    // Members initialise in declaration order, so dir and console exist before log opens diag.xml,
    // and log exists before memory takes its address; the grids are allocated in the body, after
    // geometry is set.
    explicit PointModel(Geometry g = Geometry())
        : log(dir.file("diag.xml"), 4, console), memory(&log), geometry(g), outputDirectory(dir.path() + "/") {
        zones = NewGrid(1.0);
        regions = NewGrid(0.0);
        // Marks the north-east cell (row 1, last column). The first test expects a point there to
        // record -9999, as for a cell of another process.
        regions[1][g.ncols] = -9999.0;
        helper = NewGrid(0.0);
        moisture = NewGrid(0.0);
        direct = NewGrid(0.0);
        fluxX = NewGrid(0.0);
        layers = memory.matrix_3d(1, g.nrows, 1, g.ncols, kLevels, g.nrows);
        Register(kZones, "[zone_grid]", zones);
        Register(kRegions, "MPIRegions", regions);
        Register(kHelper, "MPIHelper", helper);
        Register(kMoisture, "soil_moisture", moisture);
        Register(kDirect, "directflow", direct);
        // The stack is registered with grid nullptr. Each of its cells holds indices 0..kLevels,
        // as SetGrids writes them.
        Register(kLayers, "soil_layers", nullptr, layers, kLevels);
        Register(kFluxX, "gw_flow_x_1", fluxX);

        // Has nrows + 1 entries so that rows 1..nrows index it directly; every row is valid from
        // column 1 to ncols.
        validColumns.assign(static_cast<size_t>(g.nrows) + 1, ValidColumnRange{1, g.ncols});
        settings.progressInterval = 1;
        settings.zoneIndex = zoneIndex.data();
        settings.validColumns = validColumns.data();
        settings.ncols = g.ncols;
        settings.nrows = g.nrows;
        settings.firstRow = 1;
        settings.lastRow = g.nrows;
        settings.xllcorner = g.xll;
        settings.yllcorner = g.yll;
        settings.cellsize = g.cellsize;
        settings.defaultOutputDirectory = outputDirectory.c_str();
        // The first test uses this default control file and expects two output files from it.
        // UseSection replaces it for the other tests.
        settings.controlFilePath = testsupport::data_dir() + "/special_output/points.intern";
    }
    ~PointModel() {
        // Frees each 2-D grid with the bounds it was allocated with; the stack needs its own 3-D
        // free.
        for (double** grid : {zones, regions, helper, moisture, direct, fluxX})
            memory.free_matrix(grid, 1, geometry.nrows, 1, geometry.ncols);
        memory.free_matrix_3d(layers, 1, geometry.nrows);
    }

    double** NewGrid(double value) {
        double** grid = memory.matrix(1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
        Fill(grid, value);
        return grid;
    }
    void Fill(double** grid, double value) {
        for (int r = 1; r <= geometry.nrows; ++r)
            for (int k = 1; k <= geometry.ncols; ++k) grid[r][k] = value;
    }
    // Overwrites the slot each time, with an empty file name and rows 1..nrows. A stack passes
    // grid nullptr together with its level count.
    void Register(int index, const std::string& name, double** grid, double*** stack = nullptr, int levels = 1) {
        GridEntry& entry = (*table)[index];
        entry.fileName = "";
        entry.gridName = name;
        entry.grid = grid;
        entry.stack = stack;
        entry.levelCount = levels;
        entry.firstRow = 1;
        entry.lastRow = geometry.nrows;
    }

    // A compiled control file whose special output section holds `body`
    // after the switch and the time step.
    void UseSection(const std::string& body, int switchValue = 1) {
        // The file lives in this model's temp dir, so the tests never share a control file.
        settings.controlFilePath = dir.file("control.intern");
        testsupport::write_file(settings.controlFilePath, "[special_output]\n" + std::to_string(switchValue) +
                                                              "\n60\n" + body + "\n[routing_model]\n1\n60\n");
    }

    // subSteps must match the number of sub-step records that RunStep or the test loops then make
    // for each step.
    std::unique_ptr<SpecialOutputClass> Make(int& error, int subSteps) {
        return std::make_unique<SpecialOutputClass>(error, "special_output", log, settings, table.get(), nullptr, 200,
                                                    subSteps);
    }
    // Read before Cleanup, this shows only what has already been written by a flush or a full
    // buffer.
    std::string Output(const std::string& name) const { return read_file(outputDirectory + name); }
};

std::string FileBlock(const std::string& entities, const std::string& fileName = "out.txt") {
    return "{\nheader = h;\nfilename = " + fileName + ";\n" + entities + "}\n";
}

std::string Entity(const std::string& items) { return "entity = {\n" + items + "\n}\n"; }

// Line `index` (from 0) of a text.
std::string Line(const std::string& text, int index) {
    std::istringstream in(text);
    std::string line;
    // Reads index + 1 lines. std::getline empties line before it fails, so an index past the last
    // line returns an empty string, which the buffer test uses to show that no extra row exists.
    for (int i = 0; i <= index && std::getline(in, line); ++i) {
    }
    return line;
}

// ------------------------------------------------------------- whole run

// What the sub-models leave in the grids at sub-step j of step t, and after
// the step (j = 0). Values that must never reach a file are -1 and 999; the
// stack's level 0 holds 77, which a read one level past a cell would find.
void SetGrids(PointModel& m, int t, int j) {
    // During sub-steps, moisture and the stack levels are -1, so only their after-step values 100t
    // + 10r + k and 1000*level + t may appear. directflow and the x flux are 999 after the step,
    // so only sums of their sub-step values t*j + k and t + j may appear; for column 2 of step 1
    // with four sub-steps, (1+2+3+4) + 4*2 = 18.
    for (int r = 1; r <= m.geometry.nrows; ++r)
        for (int k = 1; k <= m.geometry.ncols; ++k) {
            m.moisture[r][k] = j == 0 ? t * 100 + r * 10 + k : -1.0;
            m.direct[r][k] = j == 0 ? 999.0 : t * j + k;
            m.fluxX[r][k] = j == 0 ? 999.0 : t + j;
            m.layers[r][k][0] = 77.0;
            for (int level = 1; level <= PointModel::kLevels; ++level)
                m.layers[r][k][level] = j == 0 ? level * 1000 + t : -1.0;
        }
}

// Records sub-steps 1..subSteps with flag true, then the after-step state with false and index 0.
// Each row's date comes out as year 2024, month 7, day 1 and hour t.
void RunStep(SpecialOutputClass& output, PointModel& m, int t, int subSteps) {
    for (int j = 1; j <= subSteps; ++j) {
        SetGrids(m, t, j);
        output.RecordStep(StepDate{0, t, 1, 7, 2024}, true, j);
    }
    SetGrids(m, t, 0);
    output.RecordStep(StepDate{0, t, 1, 7, 2024}, false, 0);
}

TEST(SpecialOutput, RecordsPointValuesOfGridsStacksAndSummedFluxes) {
    PointModel m;
    int error = -1;
    auto output = m.Make(error, 4);
    ASSERT_EQ(error, 0) << m.console.str();
    // Both files are opened from the default control file during construction.
    ASSERT_EQ(output->files.size(), 2u);
    EXPECT_EQ(m.console.str().find("is not read by the model"), std::string::npos) << "every key is read";

    // Columns and rows by the cell rule: x on a cell's east border (1300) and
    // y on the model's south border (2000) still belong to the cell.
    const std::string headerA =
        "YY\tMM\tDD\tHH\tSM/1/1\tSM/3/2\tSM/4/1\tDF/2/3\tDF/3/2\tSL/2/2/1\tSL/2/2/3\tSL/2/2/4\tSL/2/2/0\tNG/1/3\n"
        "soil_points\n"
        "YY\tMM\tDD\tHH\tSM/1050/2250\tSM/1250/2150\tSM/1350/2250\tDF/1150/2050\tDF/1300/2100\tSL/1150/2150/1"
        "\tSL/1150/2150/3\tSL/1150/2150/4\tSL/1150/2150/0\tNG/1050/2050\n";
    // GX/4/3 at (1400, 2000) is the south-east cell, so the east and south borders both count as
    // inside. Labels give the column first: SM/3/2 at (1250, 2150) is column 3, row 2.
    const std::string headerB = "YY\tMM\tDD\tHH\tGX/4/3\ngroundwater\nYY\tMM\tDD\tHH\tGX/1400/2000\n";
    // The headers are on disk right after construction, before any step is recorded.
    EXPECT_EQ(m.Output("points_a.txt"), headerA);
    EXPECT_EQ(m.Output("points_b.txt"), headerB);

    RunStep(*output, m, 1, 4);
    RunStep(*output, m, 2, 4);
    EXPECT_EQ(m.Output("points_a.txt"), headerA) << "rows stay buffered until a flush";
    output->FlushBuffers();
    // Step 3 stays in the buffer after this flush and is written only by Cleanup.
    RunStep(*output, m, 3, 4);
    output->Cleanup();

    // soil_moisture: the value after the step; the north-east cell is another
    // process's. directflow: the sum of the four sub-step values (10t + 4k).
    // Stack levels 1 and 3 are read, 4 (past the cell's levels) and 0 are not.
    // An unknown grid name records -9999.
    const std::string rowsA =
        "2024\t7\t1\t1\t111\t123\t-9999\t18\t22\t1001\t3001\t-9999\t-9999\t-9999\n"
        "2024\t7\t1\t2\t211\t223\t-9999\t28\t32\t1002\t3002\t-9999\t-9999\t-9999\n"
        "2024\t7\t1\t3\t311\t323\t-9999\t38\t42\t1003\t3003\t-9999\t-9999\t-9999\n";
    // The x flux sums t + j over four sub-steps, giving 4t + 10: 14, 18 and 22.
    const std::string rowsB = "2024\t7\t1\t1\t14\n2024\t7\t1\t2\t18\n2024\t7\t1\t3\t22\n";
    EXPECT_EQ(m.Output("points_a.txt"), headerA + rowsA);
    EXPECT_EQ(m.Output("points_b.txt"), headerB + rowsB);

    // (points + 4) x rows x 8 bytes per batch: 10 and 1 points, 2 rows, then 1.
    const std::string log = m.console.str();
    const std::string a = m.outputDirectory + "points_a.txt";
    const std::string b = m.outputDirectory + "points_b.txt";
    // The expected order is the flush after steps 1 and 2, file a then b, and then Cleanup's
    // writes of step 3 in the same order; 224 = (10 + 4) * 2 * 8.
    EXPECT_NE(log.find("write " + a + "\n(224 of 2097152 buffer-bytes)\nwrite " + b +
                       "\n(80 of 2097152 buffer-bytes)\nwrite " + a + "\n(112 of 2097152 buffer-bytes)\nwrite " + b +
                       "\n(40 of 2097152 buffer-bytes)\n"),
              std::string::npos)
        << log;
    // Cleanup also drops every file entry.
    EXPECT_TRUE(output->files.empty());
}

TEST(SpecialOutput, PointValuesMatchGdalAtTheSameCoordinates) {
    // gdallocationinfo serves as an independent reading of the same coordinates on an identical
    // raster.
    if (!testsupport::have_tool("gdallocationinfo")) GTEST_SKIP() << "gdallocationinfo (gdal-bin) is not installed";
    Geometry g;
    g.ncols = 7;
    g.nrows = 5;
    g.xll = 3512345.5;
    g.yll = 5401234.25;
    g.cellsize = 12.5;
    PointModel m(g);
    // Clears the north-east -9999 mark so that every cell is local and comparable with the raster.
    m.Fill(m.regions, 0.0);
    for (int r = 1; r <= g.nrows; ++r)
        for (int k = 1; k <= g.ncols; ++k) m.moisture[r][k] = r * 100 + k + 0.25;

    std::string asc;
    char line[256];
    // Writes the same geometry as an ESRI ASCII grid. Its first data row is the northern one, and
    // the loop writes model row 1 first.
    std::snprintf(line, sizeof line, "ncols %d\nnrows %d\nxllcorner %.3f\nyllcorner %.3f\ncellsize %.3f\n",
                  g.ncols, g.nrows, g.xll, g.yll, g.cellsize);
    asc += line;
    asc += "NODATA_value -9999\n";
    for (int r = 1; r <= g.nrows; ++r) {
        for (int k = 1; k <= g.ncols; ++k) {
            // %g keeps every value exactly, the largest being 507.25, so both readings can be
            // compared for exact equality.
            std::snprintf(line, sizeof line, "%s%g", k > 1 ? " " : "", m.moisture[r][k]);
            asc += line;
        }
        asc += '\n';
    }
    const std::string gridFile = m.dir.file("soil_moisture.asc");
    testsupport::write_file(gridFile, asc);

    // Points inside cells, spread over the grid, none on a border.
    std::string xs, ys, pairs;
    // A fixed linear congruential sequence gives the same 24 points on every run.
    unsigned seed = 12345;
    const int points = 24;
    for (int i = 0; i < points; ++i) {
        seed = seed * 1103515245u + 12345u;
        // (seed >> 8) % 1000 lies in 0..999, so each fraction lies in 0.05..0.9491 and keeps every
        // point clear of the cell borders.
        const double fx = 0.05 + 0.9 * ((seed >> 8) % 1000) / 1000.0;
        seed = seed * 1103515245u + 12345u;
        const double fy = 0.05 + 0.9 * ((seed >> 8) % 1000) / 1000.0;
        char x[64], y[64];
        // Point i lies in column i % ncols counted from the west and in row (i / ncols) % nrows
        // counted from the south. With 24 points over 7 columns, this reaches the four southern
        // rows.
        std::snprintf(x, sizeof x, "%.4f", g.xll + (i % g.ncols + fx) * g.cellsize);
        std::snprintf(y, sizeof y, "%.4f", g.yll + ((i / g.ncols) % g.nrows + fy) * g.cellsize);
        xs += std::string(" ") + x;
        ys += std::string(" ") + y;
        // pairs is fed to gdallocationinfo on standard input, one x y pair per line, in the same
        // order as the entity's coordinates.
        pairs += std::string(x) + " " + y + "\n";
    }
    m.UseSection("numfiles = 1;\n" +
                 FileBlock(Entity("ID = soil_moisture; Symbol = SM;\nXcoords =" + xs + ";\nYcoords =" + ys + ";"),
                           "gdal_points.txt"));
    int error = -1;
    auto output = m.Make(error, 1);
    ASSERT_EQ(error, 0) << m.console.str();
    // One sub-step plus the after-step record produce exactly one data row.
    output->RecordStep(StepDate{0, 24, 3, 5, 2021}, true, 1);
    output->RecordStep(StepDate{0, 24, 3, 5, 2021}, false, 0);
    output->Cleanup();

    // -geoloc reads the pairs as georeferenced coordinates, and -valonly prints one bare value per
    // line.
    const auto gdal = testsupport::run_program({"gdallocationinfo", "-valonly", "-geoloc", gridFile}, m.dir.path(),
                                               pairs);
    ASSERT_EQ(gdal.exitCode, 0) << gdal.output;
    std::istringstream expected(gdal.output);
    std::istringstream row(Line(m.Output("gdal_points.txt"), 3));
    long date[4];
    for (long& d : date) row >> d;
    for (int i = 0; i < points; ++i) {
        double ours = 0.0, theirs = 0.0;
        ASSERT_TRUE(row >> ours) << "point " << i;
        ASSERT_TRUE(expected >> theirs) << "point " << i << ": " << gdal.output;
        EXPECT_EQ(ours, theirs) << "point " << i << " at " << Line(pairs, i);
    }
}

// ------------------------------------------------------- sub-step summing

struct FluxCase {
    int subSteps;
    const char* id;
    double expected;  // after sub-step values 1..K and 100 after the step
};
void PrintTo(const FluxCase& c, std::ostream* out) { *out << c.id << " with " << c.subSteps << " sub-steps"; }

class SpecialOutputFluxes : public ::testing::TestWithParam<FluxCase> {};

TEST_P(SpecialOutputFluxes, FluxesAreSummedOverSubStepsOthersTakeTheValueAfterTheStep) {
    const FluxCase& c = GetParam();
    PointModel m;
    (*m.table)[PointModel::kMoisture].gridName = c.id;
    m.UseSection("numfiles = 1;\n" +
                 FileBlock(Entity(std::string("ID = ") + c.id + "; Symbol = P; Xcoords = 1050; Ycoords = 2050;")));
    int error = -1;
    auto output = m.Make(error, c.subSteps);
    ASSERT_EQ(error, 0) << m.console.str();
    for (int step = 1; step <= 2; ++step) {
        for (int j = 1; j <= c.subSteps; ++j) {
            // Sub-step j fills the grid with j, so a summed name yields 1 + ... + K, which is 10
            // for K = 4; the after-step value is 100.
            m.Fill(m.moisture, j);
            output->RecordStep(StepDate{0, step, 2, 1, 2025}, true, j);
        }
        m.Fill(m.moisture, 100.0);
        output->RecordStep(StepDate{0, step, 2, 1, 2025}, false, 0);
    }
    output->Cleanup();
    char expected[128];
    std::snprintf(expected, sizeof expected, "2025\t1\t2\t1\t%g\n2025\t1\t2\t2\t%g\n", c.expected, c.expected);
    // The header holds no "2025", so the text from the first "2025" on is exactly the two data
    // rows.
    EXPECT_EQ(m.Output("out.txt").substr(m.Output("out.txt").find("2025")), expected);
}

// gw_leakage_2 over 3 sub-steps gives 1 + 2 + 3 = 6, and SurfaceRoutingQOut over 2 gives 3. With a
// single sub-step, directflow yields 100, the after-step value, not 1.
INSTANTIATE_TEST_SUITE_P(Names, SpecialOutputFluxes,
                         ::testing::Values(FluxCase{4, "directflow", 10.0}, FluxCase{4, "soil_moisture", 100.0},
                                           FluxCase{1, "directflow", 100.0}, FluxCase{3, "gw_leakage_2", 6.0},
                                           FluxCase{4, "my_interflow_sum", 10.0},
                                           FluxCase{2, "SurfaceRoutingQOut", 3.0}));

// --------------------------------------------------------------- failures

struct ErrorCase {
    const char* name;
    std::string section;
    int code;
    std::string message;  // on the console; {dir} stands for the output directory
    // Copied into settings before construction. The NaN case shows that an undefined cell size
    // rejects even an inside point with code 1008.
    double cellsize = 100.0;
};
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class SpecialOutputErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SpecialOutputErrors, ReportCodeAndEntry) {
    const ErrorCase& c = GetParam();
    PointModel m;
    m.settings.cellsize = c.cellsize;
    m.UseSection(c.section);
    int error = -1;
    // The code is reported in the error argument and thrown.
    try {
        m.Make(error, 1);
        ADD_FAILURE() << "no error thrown";
    } catch (ErrorCode code) {
        EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(error, c.code);
    std::string message = c.message;
    const size_t at = message.find("{dir}");
    // A single replacement is enough, since only the file-creation message holds {dir}.
    if (at != std::string::npos) message.replace(at, 5, m.outputDirectory);
    EXPECT_NE(m.console.str().find(message), std::string::npos) << m.console.str();
}

const std::string kPoint = "ID = soil_moisture; Symbol = SM;";
const std::string kOneFile = "numfiles = 1;\n";

// The west border (1000) and north border (2300) are outside, while the east and south borders are
// inside, and messages number points from 0. 1006 is for coordinate counts, 1007 for level counts
// and unwritable files, 1008 for positions and 104 for missing items or block structure.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialOutputErrors,
    ::testing::Values(
        ErrorCase{"unequal_coordinate_counts",
                  kOneFile + FileBlock(Entity(kPoint + " Xcoords = 1050 1150; Ycoords = 2050;")), 1006,
                  "Error in section [special_output]: count of X coordinates dos not match the number of Y "
                  "coordinates for entity soil_moisture\n"},
        ErrorCase{"levels_not_one_per_point",
                  kOneFile + FileBlock(Entity("ID = soil_layers; Symbol = SL; Xcoords = 1050 1150; Ycoords = 2050 "
                                              "2050; Level = 2;")),
                  1007,
                  "Error in section [special_output]: number of levels dos not match the number of X and Y "
                  "coordinates for entity soil_layers. EIther each point has a level or none has.\n"},
        ErrorCase{"x_on_the_west_border",
                  kOneFile + FileBlock(Entity(kPoint + " Xcoords = 1050 1000; Ycoords = 2050 2050;")), 1008,
                  "Error in section [special_output]: x-coordinate 1000, defined as point 1 for entity "
                  "soil_moisture, is located outside the actual grid.\n"},
        ErrorCase{"x_east_of_the_grid", kOneFile + FileBlock(Entity(kPoint + " Xcoords = 1400.5; Ycoords = 2050;")),
                  1008, "x-coordinate 1400.5, defined as point 0 for entity soil_moisture, is located outside"},
        ErrorCase{"y_on_the_north_border",
                  kOneFile + FileBlock(Entity(kPoint + " Xcoords = 1050 1050; Ycoords = 2050 2300;")), 1008,
                  "Error in section [special_output]: y-coordinate 2300, defined as point 1 for entity "
                  "soil_moisture, is located outside the actual grid.\n"},
        ErrorCase{"y_south_of_the_grid", kOneFile + FileBlock(Entity(kPoint + " Xcoords = 1050; Ycoords = 1999.5;")),
                  1008, "y-coordinate 1999.5, defined as point 0 for entity soil_moisture, is located outside"},
        ErrorCase{"x_beyond_any_int", kOneFile + FileBlock(Entity(kPoint + " Xcoords = 1e300; Ycoords = 2050;")),
                  1008, "x-coordinate 1e+300, defined as point 0"},
        ErrorCase{"y_beyond_any_int", kOneFile + FileBlock(Entity(kPoint + " Xcoords = 1050; Ycoords = -1e300;")),
                  1008, "y-coordinate -1e+300, defined as point 0"},
        ErrorCase{"undefined_cell_size", kOneFile + FileBlock(Entity(kPoint + " Xcoords = 1050; Ycoords = 2050;")),
                  1008, "x-coordinate 1050, defined as point 0", std::numeric_limits<double>::quiet_NaN()},
        ErrorCase{"file_cannot_be_created", kOneFile + FileBlock("", "no_such_folder/out.txt"), 1007,
                  "error opening file for special output of file\n{dir}no_such_folder/out.txt\n-> check file name, "
                  "disk space or user rights: No such file or directory\n"},
        ErrorCase{"no_numfiles", "files = 1;\n" + FileBlock(""), 104, "no item \"numfiles\""},
        ErrorCase{"no_header", kOneFile + "{\nfilename = out.txt;\n}\n", 104, "no item \"header\""},
        ErrorCase{"no_filename", kOneFile + "{\nheader = h;\n}\n", 104, "no item \"filename\""},
        ErrorCase{"no_ID", kOneFile + FileBlock(Entity("Symbol = SM; Xcoords = 1050; Ycoords = 2050;")), 104,
                  "no item \"ID\""},
        ErrorCase{"no_Symbol", kOneFile + FileBlock(Entity("ID = soil_moisture; Xcoords = 1050; Ycoords = 2050;")),
                  104, "no item \"Symbol\""},
        ErrorCase{"entity_without_brace",
                  kOneFile + "{\nheader = h; filename = out.txt;\nentity = { " + kPoint +
                      " Xcoords = 1050; Ycoords = 2050; }\n} entity\n",
                  104, "no brace block for an entity"},
        ErrorCase{"fewer_blocks_than_numfiles", "numfiles = 3;\n" + FileBlock(""), 104, "ends in file block 2"},
        // The opening line is not checked for its closing brace: the block reads on.
        ErrorCase{"one_line_block_reads_on", "numfiles = 1;\n{ header = h; filename = out.txt; }", 104,
                  "ends in file block 1"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// A key no reader asks for: the run goes on with a WARNING naming the line,
// the section and the key meant.
TEST(SpecialOutput, KeysNoReaderAsksForAreNamed) {
    const std::string point = kPoint + " Xcoords = 1050; Ycoords = 2050;";
    const struct {
        const char* name;
        std::string section;
        std::vector<std::string> warnings;
    } cases[] = {
        {"as written", kOneFile + FileBlock(Entity(point + " Level = 2;")), {}},
        {"a slip in an optional key", kOneFile + FileBlock(Entity(point + " Levels = 2;")),
         {"line 9, [special_output]: the key \"Levels\" is not read by the model and is ignored; did you mean "
          "\"Level\"?"}},
        {"a key of no reader beside the count", "numfiles = 1; columns = 3;\n" + FileBlock(Entity(point)),
         {"line 4, [special_output]: the key \"columns\" is not read by the model and is ignored\n"}},
        {"a key of no reader in the file block", kOneFile + FileBlock("separator = tab;\n" + Entity(point)),
         {"line 8, [special_output]: the key \"separator\" is not read by the model and is ignored\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointModel m;
        m.UseSection(c.section);
        int error = -1;
        auto output = m.Make(error, 1);
        ASSERT_EQ(error, 0) << m.console.str();
        const std::string text = m.console.str();
        for (const std::string& w : c.warnings)
            EXPECT_NE(text.find(m.settings.controlFilePath + ", " + w), std::string::npos) << w << "\n" << text;
        // Counts every warning, so the correct spelling Level must raise none.
        EXPECT_EQ(testsupport::count_of(text, "is not read by the model"), c.warnings.size()) << text;
        output->Cleanup();
    }
}

TEST(SpecialOutput, AFileThatCannotBeReopenedStopsTheFlushWith65) {
    PointModel m;
    m.UseSection(kOneFile + FileBlock(Entity(kPoint + " Xcoords = 1050; Ycoords = 2050;"), "sub/out.txt"));
    std::filesystem::create_directory(m.dir.file("sub"));
    int error = -1;
    auto output = m.Make(error, 1);
    ASSERT_EQ(error, 0) << m.console.str();
    RunStep(*output, m, 1, 1);
    // The file and its header were created at construction. Removing the folder leaves one
    // buffered row, so the flush must reopen the file and fail.
    std::filesystem::remove_all(m.dir.file("sub"));
    try {
        output->FlushBuffers();
        FAIL() << "no error";
    } catch (ErrorCode code) {
        EXPECT_EQ(code, 65);
    }
    // The write line is followed by an empty line and then the open error with the system's
    // reason.
    EXPECT_NE(m.console.str().find("write " + m.outputDirectory + "sub/out.txt\n\nerror opening file " +
                                   m.outputDirectory + "sub/out.txt: No such file or directory\n"),
              std::string::npos)
        << m.console.str();
}

// A full disk loses no row silently: the header and the rows report it as
// the open failures do.
TEST(SpecialOutput, WriteErrorsAreReportedLikeOpenFailures) {
    // /dev/full opens without error but fails every write with no space left, so writing the
    // header at construction fails.
    if (!testsupport::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    PointModel m;
    m.UseSection(kOneFile + FileBlock(Entity(kPoint + " Xcoords = 1050; Ycoords = 2050;"), "out.txt"));
    std::filesystem::create_symlink("/dev/full", m.dir.file("out.txt"));
    int error = -1;
    EXPECT_THROW(m.Make(error, 1), ErrorCode);
    // The failed header write is reported with the failed-open message and code 1007.
    EXPECT_EQ(error, 1007);
    EXPECT_NE(m.console.str().find("error opening file for special output of file\n" + m.outputDirectory + "out.txt"),
              std::string::npos)
        << m.console.str();

    // Removing the link lets a second construction succeed, and that construction sets error back
    // to 0.
    std::filesystem::remove(m.dir.file("out.txt"));
    auto output = m.Make(error, 1);
    ASSERT_EQ(error, 0) << m.console.str();
    RunStep(*output, m, 1, 1);
    std::filesystem::remove(m.dir.file("out.txt"));
    // Swapping the file for the link before the flush makes the buffered row's write fail; the
    // class throws 65 with the device's error text.
    std::filesystem::create_symlink("/dev/full", m.dir.file("out.txt"));
    try {
        output->FlushBuffers();
        FAIL() << "no error";
    } catch (ErrorCode code) {
        EXPECT_EQ(code, 65);
    }
    EXPECT_NE(m.console.str().find("\nerror opening file " + m.outputDirectory + "out.txt: No space left on device\n"),
              std::string::npos)
        << m.console.str();
}

// ------------------------------------------------------------ the buffer

TEST(SpecialOutput, AFullBufferIsWrittenAfterTheStepThatFillsIt) {
    // 131068 points need 8 x 131068 + 40 = 1048584 bytes a row: one row fits.
    const int points = 131068;
    std::string xs, ys;
    for (int i = 0; i < points; ++i) {
        xs += " 1150";
        ys += " 2050";
    }
    PointModel m;
    m.UseSection(kOneFile + FileBlock(Entity("ID = soil_moisture; Symbol = SM;\nXcoords =" + xs + ";\nYcoords =" +
                                             ys + ";"),
                                      "many.txt"));
    int error = -1;
    auto output = m.Make(error, 1);
    ASSERT_EQ(error, 0) << m.console.str();
    // capacity is counted in rows.
    ASSERT_EQ(output->files[0]->capacity, 1);

    // Each step fills the buffer, so its row is written right after that step, with no
    // FlushBuffers call.
    RunStep(*output, m, 1, 1);
    RunStep(*output, m, 2, 1);
    const std::string text = m.Output("many.txt");
    std::string row1 = "2024\t7\t1\t1", row2 = "2024\t7\t1\t2";
    for (int i = 0; i < points; ++i) {
        row1 += "\t132";  // step 1, row 3, column 2
        row2 += "\t232";
    }
    EXPECT_EQ(Line(text, 3), row1);
    EXPECT_EQ(Line(text, 4), row2);
    EXPECT_EQ(Line(text, 5), "");
    const std::string report = "\n(1048576 of 2097152 buffer-bytes)\n";
    const std::string log = m.console.str();
    const size_t first = log.find(report);
    ASSERT_NE(first, std::string::npos) << log.substr(0, 2000);
    // The report appears once per row, so it must be found a second time after the first.
    EXPECT_NE(log.find(report, first + 1), std::string::npos);
    // Nothing is left buffered after the second step's write.
    EXPECT_EQ(output->files[0]->rowCount, 0);
    output->Cleanup();
    EXPECT_EQ(m.Output("many.txt"), text) << "nothing left to write at the end";
}

// ------------------------------------------------------- nothing to write

TEST(SpecialOutput, NoFilesWhenSwitchedOffOrNumfilesIsZero) {
    // Switch 0 with one file block, and switch 1 with numfiles 0, must both leave no files even
    // though steps are recorded and flushed.
    for (int switchValue : {0, 1}) {
        PointModel m;
        m.UseSection((switchValue ? "numfiles = 0;\n" : kOneFile) + FileBlock("", "unwanted.txt"), switchValue);
        int error = -1;
        auto output = m.Make(error, 4);
        EXPECT_EQ(error, 0) << m.console.str();
        RunStep(*output, m, 1, 4);
        output->FlushBuffers();
        output->Cleanup();
        EXPECT_TRUE(output->files.empty());
        EXPECT_FALSE(testsupport::file_exists(m.outputDirectory + "unwanted.txt")) << "switch " << switchValue;
    }
}

}  // namespace
