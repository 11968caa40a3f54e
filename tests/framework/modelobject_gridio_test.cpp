/*
 * Tests the grid and stack file readers and writers of modelobject against a 3 x 2 domain that
 * GridObject wires up with a zone grid, relative cell areas and valid column ranges. GridObject
 * also frees every matrix its reads allocate. Each test writes through WriteGrid, WriteDomainGrid
 * or WriteStack, then reads back with ReadGrid or ReadStack. It checks the cell values and the
 * twelve-entry gridHeader record those calls leave in the object. The formats covered are the
 * three in kFormats, netCDF and hand-built GIF pictures. Hole filling, SIGINT re-arming and error
 * codes thrown as int are checked too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "core/signals.h"
#include "framework/modelobject.h"
#include "tests/framework/model_base_support.h"

namespace {

using modeltest::CapturedLog;
using testsupport::read_file;
using testsupport::write_file;

// Same value as the zone grid's hole at (2,3) and as the nodata entry the header record is
// expected to hold.
constexpr double kGridNoData = -9999.0;

// A 3 x 2 model object whose zone grid lacks the last cell of row 2; output
// and initial-state folders are the scratch folder.
struct GridObject {
    // The log is captured in memory, and its folder doubles as the scratch folder for every file a
    // test writes.
    CapturedLog out;
    std::string directory = out.dir.path() + "/";
    // The scratch folder is passed as both the output and the initial-state folder, so relative
    // names resolve inside it; the other arguments stay null or zero.
    modelobject object{out.log, "test.intern", false, false,   false, directory.c_str(), directory.c_str(),
                       nullptr, nullptr,       nullptr, 0,     nullptr};
    // Entry 1 of this table is filled in the constructor to describe the zone grid that masks
    // reads and names mismatched files.
    std::unique_ptr<GridTable> table = make_grid_table();
    // Rows are indexed from 1 and columns from 1, so row 0 and column 0 are padding; -9999 at
    // (2,3) leaves that cell outside the zone.
    std::vector<std::vector<double>> zoneCells = {{}, {0, 1, 1, 2}, {0, 2, 2, -9999}};
    std::vector<double*> zoneRows = {nullptr, zoneCells[1].data(), zoneCells[2].data()};
    // Row 2 halves the weight of its first two cells, which makes the weighted statistics in the
    // round-trip test differ from plain sums.
    std::vector<std::vector<double>> areaCells = {{}, {0, 1, 1, 1}, {0, 0.5, 0.5, 1}};
    std::vector<double*> areaRows = {nullptr, areaCells[1].data(), areaCells[2].data()};
    // One range per row: row 0 is empty ({0,-1}), row 1 spans columns 1..3 and row 2 only 1..2, so
    // cell (2,3) lies outside the valid columns.
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 3}, {1, 2}};

    GridObject() {
        object.moduleName = "snow_model";
        object.domain.ncols = 3;
        object.domain.nrows = 2;
        object.domain.firstRow = 1;
        object.domain.lastRow = 2;
        object.domain.xllcorner = 1000.0;
        object.domain.yllcorner = 2000.0;
        object.domain.cellsize = 100.0;
        object.validColumns = columns.data();
        // The object keeps raw pointers into this struct's members, so a GridObject must outlive
        // every call made through its object.
        object.gridTable = table.get();
        (*table)[1].grid = zoneRows.data();
        (*table)[1].fileName = "zones/zonegrid.asc";
        (*table)[1].gridName = "[zone_grid]";
    }
    ~GridObject() {
        // The bounds match the rows 1..2 and columns 1..3 of the domain, which is the shape every
        // read through read() allocates.
        for (double** g : grids) object.free_matrix(g, 1, 2, 1, 3);
        for (double*** s : stacks) object.free_matrix_3d(s, 1, 2);
    }
    std::string path(const std::string& name) const { return directory + name; }

    // Reads name with allocate set; the grid is freed with the object.
    double** read(const std::string& name, int fillMode = 0, double fillValue = 0.0, bool report = true) {
        // Starts null so that a read which throws before allocating leaves nothing to free.
        double** g = nullptr;
        try {
            object.ReadGrid(name, &g, fillMode, true, false, fillValue, report, false, 0, false, false);
        } catch (...) {
            // A grid allocated before the throw is recorded first so the destructor still frees
            // it.
            if (g) grids.push_back(g);
            throw;
        }
        grids.push_back(g);
        return g;
    }
    int readStack(const std::string& name, double***& s) {
        s = nullptr;
        // The stack pointer is recorded whatever comes back, so the destructor frees it along with
        // the grids.
        const int n = object.ReadStack(name, &s, true);
        stacks.push_back(s);
        return n;
    }
    std::vector<double> header() const {
        // Copies the whole record, so later writes or reads do not change a header already taken.
        return std::vector<double>(std::begin(object.gridHeader), std::end(object.gridHeader));
    }

    std::vector<double**> grids;
    std::vector<double***> stacks;
};

// Rows 1..2 of three values, column 0 unused.
struct Grid {
    std::vector<std::vector<double>> cells;
    std::vector<double*> rows;
    // Each row gets a leading 0 so that indices 1..3 address the three given values, matching the
    // object's 1-based indexing.
    Grid(std::vector<double> row1, std::vector<double> row2) : cells{{}, row1, row2} {
        cells[1].insert(cells[1].begin(), 0.0);
        cells[2].insert(cells[2].begin(), 0.0);
        rows = {nullptr, cells[1].data(), cells[2].data()};
    }
    double** get() { return rows.data(); }
};

std::vector<double> values(double** g) {
    // Row-major order over the six domain cells, skipping the padding column.
    return {g[1][1], g[1][2], g[1][3], g[2][1], g[2][2], g[2][3]};
}

template <typename F>
std::string expect_code(GridObject& o, int code, F&& f) {
    try {
        f();
        // ADD_FAILURE is non-fatal, so the log text is still returned when nothing was thrown.
        ADD_FAILURE() << "no error thrown, expected " << code;
    } catch (int thrown) {
        EXPECT_EQ(thrown, code) << o.out.text();
    }
    return o.out.text();
}

struct FormatCase {
    const char* name;
    bool ascii;
    bool doublePrecision;
    // For binary files this is the expected file size: 12 header values plus 6 cells, at 8 or 4
    // bytes each, for example (12 + 6) * 4 = 72 for single precision.
    size_t bytes;  // 0: text
};
const std::vector<FormatCase> kFormats = {
    {"ascii", true, true, 0},
    {"double", false, true, (12 + 6) * 8},
    {"single", false, false, (12 + 6) * 4},
};

TEST(ModelObjectGridFiles, GridsRoundTripThroughTheMembersAndFillTheHeaderRecord) {
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        GridObject o;
        // Without relCellArea set, the statistics in the header would not be weighted.
        o.object.relCellArea = o.areaRows.data();
        Grid g({1.5, 2, 3}, {4, 5, 6});
        // Writing fills the object's header record, which is checked right after.
        o.object.WriteGrid("out.grd", g.get(), f.ascii, f.doublePrecision, false, 0.0, 1990, 1, 1, 24, 0);
        if (f.bytes) {
            EXPECT_EQ(read_file(o.path("out.grd")).size(), f.bytes);
        }
        const std::vector<double> written = o.header();
        // The first six entries hold the geometry: columns, rows, lower-left x and y, cell size
        // and nodata.
        EXPECT_EQ(std::vector<double>(written.begin(), written.begin() + 6),
                  (std::vector<double>{3, 2, 1000, 2000, 100, -9999}));
        if (f.bytes) {
            // Valid columns 1..3 and 1..2, weighted by RelCellArea: 1.5 + 2 + 3 + 0.5*4 + 0.5*5.
            EXPECT_DOUBLE_EQ(written[6], 4.0);
            EXPECT_DOUBLE_EQ(written[7], 1.5);
            EXPECT_DOUBLE_EQ(written[8], 5.0);
            EXPECT_DOUBLE_EQ(written[9], 11.0);
            // The mean is the weighted sum divided by the weighted count: 11 / 4 = 2.75.
            EXPECT_DOUBLE_EQ(written[10], 2.75);
        }
        double** back = o.read("out.grd");
        EXPECT_EQ(values(back), (std::vector<double>{1.5, 2, 3, 4, 5, 6}));
        // The record now holds the header read, statistics too for binary files.
        EXPECT_EQ(o.header()[0], 3.0);
        if (f.bytes) {
            // What was written comes back, narrowed to the file's precision.
            for (int k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(static_cast<float>(o.header()[k]), written[k]) << k;
        }
    }
}

TEST(ModelObjectGridFiles, DomainGridBlanksCellsOutsideTheValidColumnsInTheCallersGrid) {
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        GridObject o;
        Grid g({1, 2, 3}, {4, 5, 6});
        // The write also changes the caller's grid, not only the file.
        o.object.WriteDomainGrid("dom.grd", g.get(), f.ascii, f.doublePrecision, false);
        EXPECT_EQ(values(g.get()), (std::vector<double>{1, 2, 3, 4, 5, -9999}));
        EXPECT_EQ(values(o.read("dom.grd")), (std::vector<double>{1, 2, 3, 4, 5, -9999}));
        if (f.bytes) {
            // Entry 9 is the sum of the five cells inside the valid columns: 1 + 2 + 3 + 4 + 5 =
            // 15.
            EXPECT_DOUBLE_EQ(o.header()[9], 15.0);
        }
    }
}

TEST(ModelObjectGridFiles, AbsoluteNamesIgnoreTheDirectories) {
    GridObject o;
    testsupport::TempDir elsewhere;
    Grid g({1, 2, 3}, {4, 5, 6});
    // The path comes from a folder other than the scratch folder, so it is only found if the
    // absolute name is used unchanged.
    o.object.WriteGrid(elsewhere.file("abs.asc"), g.get(), true, false, false, 0.0, -1, -1, -1, -1, -1);
    EXPECT_TRUE(testsupport::file_exists(elsewhere.file("abs.asc")));
    EXPECT_EQ(values(o.read(elsewhere.file("abs.asc"))), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(ModelObjectGridFiles, StacksRoundTripAndTheRecordHoldsTheHighestLevel) {
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        GridObject o;
        // Levels 0..4 are filled below, and the stored value i*100 + j*10 + k encodes the
        // position, for example s[2][3][4] = 234.
        double*** s = o.object.matrix_3d(1, 2, 1, 3, 4, 2);
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 3; ++j)
                for (int k = 0; k <= 4; ++k) s[i][j][k] = i * 100 + j * 10 + k;
        o.object.WriteStack("s.stk", s, 4, f.ascii, f.doublePrecision, false);
        o.object.free_matrix_3d(s, 1, 2);
        if (f.bytes) {
            // Five levels of six cells after the 12 header values: (12 + 30) * 8 = 336 bytes in
            // double precision.
            EXPECT_EQ(read_file(o.path("s.stk")).size(), (12 + 6 * 5) * (f.doublePrecision ? 8u : 4u));
        }
        // Entry 11 holds the highest level, 4, and the statistics entries stay 0 for stacks.
        EXPECT_EQ(o.header(), (std::vector<double>{3, 2, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 4}));
        // Cleared so that the next check proves ReadStack itself sets the level count.
        o.object.gridHeader[11] = 0.0;

        double*** back = nullptr;
        EXPECT_EQ(o.readStack("s.stk", back), 4);
        EXPECT_EQ(o.header()[11], 4.0);
        EXPECT_EQ(back[2][3][4], 234.0);
        EXPECT_EQ(back[1][1][0], 110.0);
    }
}

TEST(ModelObjectGridFiles, StackOfOtherGeometryNamesTheZoneGridFile) {
    GridObject o;
    // The header declares 4 columns where the domain has 3, so the geometry check fails with code
    // 24.
    write_file(o.path("bad.stk"), "stack_ncols\t4\nnrows\t2\nxll\t1000\nyll\t2000\ncs\t100\nnodata\t-9999\n"
                                  "cnt\t0\nmin\t0\nmax\t0\nsum\t0\naverage\t0\nnumlevels\t0\n1\n2\n3\n4\n5\n6\n7\n8\n");
    double*** s = nullptr;
    const std::string text = expect_code(o, 24, [&] { o.object.ReadStack("bad.stk", &s, true); });
    // The message names the module and then the zone grid's file name from table entry 1.
    EXPECT_NE(text.find("has not the specified grid measures (in snow_model)\nzones/zonegrid.asc "), std::string::npos)
        << text;
}

// Hole filling through the member: the file leaves cell (2,2) empty inside
// the zone grid, and (2,3), outside it, empty too.
class HoleFilling : public ::testing::Test {
protected:
    void SetUp() override {
        // The model log is written to the working folder, as in a run.
        folder.emplace(o.out.dir.path());
        // Cells (2,2) and (2,3) hold the file's nodata value -1; (2,2) lies inside the zone grid
        // and (2,3) outside it.
        write_file(o.path("h.asc"), "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                                    "nodata_value -1\n7 8 9\n4 -1 -1\n");
    }
    // The working folder is reset before the fixture's GridObject goes away.
    void TearDown() override { folder.reset(); }
    GridObject o;
    std::optional<testsupport::WorkingFolder> folder;
};

TEST_F(HoleFilling, FillModeIsMappedNotCast) {
    struct Case {
        int fillMode;
        bool report;
        double hole;     // cell (2,2), inside the zone
        double outside;  // cell (2,3)
    };
    // Mode 1 with report takes the cell north of the hole first; an unknown mode fills nothing.
    const std::vector<Case> cases = {
        {1, true, 8.0, -9999.0}, {1, false, 0.5, -9999.0}, {2, true, 0.5, -9999.0}, {0, true, -1.0, -1.0},
        {3, true, -1.0, -1.0},   {-1, true, -1.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fillMode);
        // Each case reads the same file afresh with its own fill mode, fill value 0.5 and report
        // flag.
        double** g = o.read("h.asc", c.fillMode, 0.5, c.report);
        // Modes 0, 3 and -1 leave the hole as the raw -1 read from the file, without turning it
        // into the object's nodata value.
        EXPECT_EQ(g[2][2], c.hole);
        EXPECT_EQ(g[2][3], c.outside);
        // A valid cell keeps its value in every mode.
        EXPECT_EQ(g[1][3], 9.0);
    }
    // Only the hole inside the zone counts as replaced, so the log names one value although two
    // cells were empty.
    EXPECT_NE(read_file("modell_0.log").find("in " + o.path("h.asc") + ": 1 nodata values replaced!"),
              std::string::npos);
}

TEST(ModelObjectGridFiles, SigintIsReArmedAfterWritesAndReadsButDefaultAfterAStackRead) {
    // A static volatile counter lets a captureless lambda serve as a plain signal handler.
    static volatile int hits = 0;
    set_application_sigint_handler([](int) { hits = hits + 1; });
    GridObject o;
    Grid g({1, 2, 3}, {4, 5, 6});
    double*** s = o.object.matrix_3d(1, 2, 1, 3, 1, 2);
    const std::vector<std::function<void()>> rearming = {
        [&] { o.object.WriteGrid("a.asc", g.get(), true, false, false, 0.0, -1, -1, -1, -1, -1); },
        [&] { o.object.WriteDomainGrid("d.asc", g.get(), false, true, false); },
        [&] { o.object.WriteStack("s.stk", s, 1, false, true, false); },
        [&] { o.read("a.asc"); },
    };
    for (size_t k = 0; k < rearming.size(); ++k) {
        SCOPED_TRACE(k);
        // SIGINT is reset to the default action before each call, so hits can only reach 1 if the
        // call itself reinstalled the application handler.
        std::signal(SIGINT, SIG_DFL);
        hits = 0;
        rearming[k]();
        // Had the call not re-armed the handler, this raise would end the test process.
        std::raise(SIGINT);
        EXPECT_EQ(hits, 1);
    }
    o.object.free_matrix_3d(s, 1, 2);
    double*** back = nullptr;
    // The stack written by the third call is read back, and this read leaves SIGINT at its default
    // action.
    o.readStack("s.stk", back);
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    // Clears the application handler so later tests do not run the counting lambda.
    set_application_sigint_handler(nullptr);
}

TEST(ModelObjectGridFiles, FailuresOfTheFileLayerReachTheCaller) {
    GridObject o;
    Grid g({1, 2, 3}, {4, 5, 6});
    expect_code(o, 26, [&] {
        // The folder does not exist, so opening the file fails and code 26 reaches the caller.
        o.object.WriteGrid("no/such/folder/x.asc", g.get(), true, false, false, 0.0, -1, -1, -1, -1, -1);
    });
    write_file(o.path("junk.grd"), "this is no grid");
    // The same code 22 is expected with and without allocation set, shown by the direct ReadGrid
    // call below.
    expect_code(o, 22, [&] { o.read("junk.grd"); });
    double** none = nullptr;
    expect_code(o, 22,
                [&] { o.object.ReadGrid("junk.grd", &none, 0, false, false, 0, false, false, 0, false, false); });
}

// netCDF layers and GIF pictures go through the object's own readers and writers.
TEST(ModelObjectGridFiles, NetcdfGridsAndStacksRoundTripThroughTheMembers) {
    for (bool doublePrecision : {true, false}) {
        SCOPED_TRACE(doublePrecision);
        GridObject o;
        Grid g({1.5, 2, 3}, {4, 5, kGridNoData});
        // The ascii switch has no effect beside the netCDF one.
        o.object.WriteGrid("g.grd", g.get(), true, doublePrecision, true, 0.0, -1, -1, -1, -1, -1);
        // The writer appends ".nc"; bytes 1..3 read "HDF", the signature of a netCDF-4 file.
        EXPECT_EQ(read_file(o.path("g.grd.nc")).substr(1, 3), "HDF");
        // Zeroed so that the geometry checked below can only come from the netCDF read.
        std::fill(std::begin(o.object.gridHeader), std::end(o.object.gridHeader), 0.0);
        // The nodata cell comes back as the same nodata value in both precisions.
        EXPECT_EQ(values(o.read("g.grd.nc")), (std::vector<double>{1.5, 2, 3, 4, 5, kGridNoData}));
        const std::vector<double> header = o.header();
        EXPECT_EQ(std::vector<double>(header.begin(), header.begin() + 6),
                  (std::vector<double>{3, 2, 1000, 2000, 100, -9999}));

        double*** s = o.object.matrix_3d(1, 2, 1, 3, 2, 2);
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 3; ++j)
                for (int k = 0; k <= 2; ++k) s[i][j][k] = i * 100 + j * 10 + k;
        // The stack name also gets ".nc", which is why the read below uses "s.stk.nc".
        o.object.WriteStack("s.stk", s, 2, false, doublePrecision, true);
        o.object.free_matrix_3d(s, 1, 2);
        double*** back = nullptr;
        EXPECT_EQ(o.readStack("s.stk.nc", back), 2);
        // The highest level 2 at row 2, column 3 holds 200 + 30 + 2.
        EXPECT_EQ(back[2][3][2], 232.0);
        EXPECT_EQ(back[1][2][0], 120.0);
        o.object.Cleanup();
    }
}

TEST(ModelObjectGridFiles, DatedNetcdfOutputIsOneFileReadBackByDate) {
    GridObject o;
    o.object.writeNetcdf = true;
    o.object.writeDouble = true;
    Grid g({1, 2, 3}, {4, 5, 6});
    o.object.RegisterGrid(2, "snow.grd", g.get(), nullptr, 1, "snow", 2, 1, 2);
    o.object.SetEndDate(1990, 1, 3, 24, 0);
    // Day d fills every cell with d, so each dated layer can be told apart on reading.
    for (long d : {1, 2, 3}) {
        for (int k = 1; k <= 3; ++k) g.cells[1][k] = g.cells[2][k] = static_cast<double>(d);
        o.object.currentDate = StepDate{0, 24, d, 1, 1990};
        o.object.WriteGridOutput(2, 1, 0);
    }
    // Day 2 is set so that the dated read, with its last argument true, takes the second layer.
    o.object.currentDate = StepDate{0, 24, 2, 1, 1990};
    double** day2 = nullptr;
    o.object.ReadGrid("snow_timeseries.nc", &day2, 0, true, false, 0.0, false, false, 0, false, true);
    // Recorded so that the fixture's destructor frees the grid.
    o.grids.push_back(day2);
    // Read without a source geometry, the zone grid masks the layer.
    EXPECT_EQ(values(day2), (std::vector<double>{2, 2, 2, 2, 2, kGridNoData}));
    // The undated copy under the plain name at the end.
    EXPECT_EQ(values(o.read("snow.grd.nc")), (std::vector<double>{3, 3, 3, 3, 3, kGridNoData}));
    o.object.UnregisterGrid(2);
    o.object.Cleanup();
}

// A GIF picture of the given 3 x 2 colour indices: a clear code before every
// pixel keeps the LZW codes at 9 bits.
std::string gif_picture(const std::vector<int>& pixels) {
    // Logical screen of 3 x 2 pixels; put16 writes little-endian 16-bit values, as GIF requires.
    std::string s = "GIF89a";
    const auto put16 = [&](int v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    };
    put16(3);
    put16(2);
    s += static_cast<char>(0xF7);  // global table of 256 colours
    // Background colour index and pixel aspect ratio, both 0.
    s += '\0';
    s += '\0';
    // All 256 palette entries are black, because the test only reads colour indices.
    s += std::string(256 * 3, '\0');
    // Image descriptor: position 0,0, size 3 x 2, then a flags byte of 0 meaning no local colour
    // table.
    s += ',';
    put16(0);
    put16(0);
    put16(3);
    put16(2);
    s += '\0';
    // LZW minimum code size 8 makes 256 the clear code and 257 the end code, with codes starting
    // at 9 bits.
    s += static_cast<char>(8);
    std::string data;
    unsigned bits = 0, count = 0;
    // Packs 9-bit codes least significant bit first and flushes whole bytes as they fill up.
    const auto code = [&](unsigned c) {
        bits |= c << count;
        count += 9;
        while (count >= 8) {
            data += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    for (int p : pixels) {
        code(256);
        code(static_cast<unsigned>(p));
    }
    code(257);
    // Six pixels give 13 codes of 9 bits, which is 117 bits: 14 full bytes plus 5 bits flushed
    // here, 15 bytes in all.
    if (count > 0) data += static_cast<char>(bits & 0xFF);
    // The image data is split into sub-blocks of at most 255 bytes, each preceded by its length.
    for (size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        s += static_cast<char>(block.size());
        s += block;
    }
    // A zero-length block ends the image data, and ';' ends the file.
    s += '\0';
    s += ';';
    return s;
}

TEST(ModelObjectGridFiles, GifPicturesAreMappedAndConvertedWithTheObjectsConstants) {
    GridObject o;
    // The six colour indices land on cells (1,1) through (2,3) in row-major order.
    write_file(o.path("radar.gif"), gif_picture({0, 1, 127, 250, 251, 255}));
    // An unset picture geometry (0) takes the radar composite's, kept in the object.
    o.object.SetSourceGridGeometry(nullptr, 0.0, 0.0, 0.0);
    // Only the geometry this read leaves in the object matters here; the grid is freed with the
    // fixture.
    o.read("radar.gif");
    EXPECT_EQ(o.object.sourceXllcorner, 255000.0);
    EXPECT_EQ(o.object.sourceYllcorner, -160000.0);
    EXPECT_EQ(o.object.sourceCellsize, 1000.0);

    // With the picture's geometry equal to the domain's, each pixel maps onto its own cell.
    o.object.SetSourceGridGeometry(nullptr, 1000.0, 2000.0, 100.0);
    const std::vector<double> v = values(o.read("radar.gif"));
    EXPECT_EQ(v[0], 0.0);
    EXPECT_NEAR(v[1], 9.628e-5, 1e-8);
    EXPECT_NEAR(v[2], 1.526, 1e-3);
    EXPECT_NEAR(v[3], 19210.7, 0.1);
    // Indices 251 and 255 both come back as the object's nodata value.
    EXPECT_EQ(v[4], kGridNoData);
    EXPECT_EQ(v[5], kGridNoData);
    // Other constants of the object are used.
    o.object.gifMappingSecond[1] = 2 * 8.916787e-5;
    EXPECT_NEAR(values(o.read("radar.gif"))[3], 2 * 19210.7, 0.2);
}

}  // namespace
