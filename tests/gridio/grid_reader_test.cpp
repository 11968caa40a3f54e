/*
 * Tests reading single grids: which format the first bytes select, round trips through
 * write_grid_file, the looseness of the ASCII parser, and retries on a missing file. Further tests
 * cover mapping of files whose geometry differs from the model domain, masks, NetCDF and GIF
 * hooks, header checks that refuse files before allocation, and hole filling in zone cells. Tests
 * run in the GridFileTest fixture. expectCode runs a call that must end with the given code and
 * returns text holding the reader's messages, and adopt hands grids the reader allocated to the
 * fixture. Codes seen here are 21 for a missing file, 22 for broken or unrecognised data, 25 for
 * too large a hole, and 5 for an unwritable model log.
 */
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "core/signals.h"
#include "gridio/grid_format.h"
#include "gridio/grid_reader.h"
#include "gridio/grid_writer.h"
#include "tests/gridio/grid_test_support.h"

namespace {

using gridtest::binary_file;
using gridtest::GridFileTest;
using gridtest::make_grid;
using testsupport::read_file;
using testsupport::write_file;

// Matches the fixture's domain of 3 columns by 2 rows at corner 1000/2000 with cells of 100, so
// files with this header come back cell for cell.
const std::string kModelHeader =
    "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n";

// Only all-lower or all-upper ncols opens an ASCII grid, so mixed case and a leading nrows are
// refused. The -9998 twins differ from the binary cases only in the sixth header value, so binary
// recognition rests on that value reading -9999 in the file's own number width. Empty input must
// give Unknown.
TEST(GridRecognition, FirstBytesDecideInFixedOrder) {
    const std::string dbl = binary_file<double>({3, 2, 0, 0, 1, -9999}, {});
    const std::string flt = binary_file<float>({3, 2, 0, 0, 1, -9999}, {});
    const std::string fltOff = binary_file<float>({3, 2, 0, 0, 1, -9998}, {});
    const std::string dblOff = binary_file<double>({3, 2, 0, 0, 1, -9998}, {});
    struct Case {
        std::string bytes;
        GridFileFormat expected;
    };
    const Case cases[] = {
        {"ncols 3\n", GridFileFormat::Ascii},
        {"NCOLS 3\n", GridFileFormat::Ascii},
        {"Ncols 3\n", GridFileFormat::Unknown},
        {"nrows 3\n", GridFileFormat::Unknown},
        {std::string("\x89HDF\r\n", 6), GridFileFormat::Netcdf},
        {std::string("CDF\x01", 4), GridFileFormat::Netcdf},
        {std::string("CD\0F", 4), GridFileFormat::Unknown},
        {"GIF89a", GridFileFormat::Gif},
        {dbl, GridFileFormat::BinaryDouble},
        {flt, GridFileFormat::BinarySingle},
        {fltOff, GridFileFormat::Unknown},
        {dblOff, GridFileFormat::Unknown},
        {"just some words in a file", GridFileFormat::Unknown},
        {"", GridFileFormat::Unknown},
    };
    for (const Case& c : cases) {
        // The recogniser takes unsigned bytes and a length, so strings with embedded zero bytes
        // are passed whole.
        EXPECT_EQ(recognise_grid_format(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
                  c.expected)
            << "bytes: " << c.bytes;
    }
}

using GridReaderTest = GridFileTest;

// ASCII keeps six significant digits, so 1234.5678 comes back as 1234.57. Single precision keeps
// the float roundings of 1234.5678 and 0.001, and double returns every value exactly. The nodata
// -9999 survives all three.
TEST_F(GridReaderTest, EveryFormatRoundTrips) {
    auto g = make_grid(2, 3, {1.5, -2.25, -9999.0, 1234.5678, 0.001, 7.0});
    const struct {
        GridFileFormat format;
        std::vector<double> expected;
    } cases[] = {
        {GridFileFormat::Ascii, {1.5, -2.25, -9999.0, 1234.57, 0.001, 7.0}},
        {GridFileFormat::BinarySingle, {1.5, -2.25, -9999.0, double(1234.5678f), double(0.001f), 7.0}},
        {GridFileFormat::BinaryDouble, {1.5, -2.25, -9999.0, 1234.5678, 0.001, 7.0}},
    };
    for (const auto& c : cases) {
        BinaryGridHeader written, read;
        write_grid_file(writeContext(), "round", g->rows(), c.format, written);
        EXPECT_EQ(readAll("round", read), c.expected) << format_name(c.format);
        // The six header values written and read agree in every format, even where ASCII cell
        // values lose digits.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(read.values()[k], written.values()[k]);
        if (c.format != GridFileFormat::Ascii) {
            // Sums are compared for the binary formats only; 1e-3 covers the float roundings.
            EXPECT_NEAR(read.sum, written.sum, 1e-3);
        }
    }
    // Each of the three reads allocates one grid.
    EXPECT_EQ(allocator.grids, 3);
}

// Without allocate, the reader fills the rows it is given. A null grid then ends with 22 and names
// the file.
TEST_F(GridReaderTest, ReadsIntoAnExistingGridAndRefusesANullOne) {
    write_file(tmp.file("g.asc"), kModelHeader + "1 2 3\n4 5 6\n");
    GridBuffer g(2, 3);
    double** rows = g.rows();
    BinaryGridHeader h;
    read_grid_file(readContext(), "g.asc", rows, GridReadOptions(), h);
    EXPECT_EQ(gridtest::cells(rows, 2, 3), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    double** none = nullptr;
    const std::string text = expectCode(22, [&] { read_grid_file(readContext(), "g.asc", none, GridReadOptions(), h); });
    EXPECT_NE(text.find("error reading grid " + tmp.file("g.asc") +
                        " no memory allocated (pointer given to function is NULL)"),
              std::string::npos);
}

// Header items are read as key/value pairs in order, whatever the keys say, across spaces, tabs,
// blank lines and CRLF; only the first key takes part in recognition. So 'whatever 2' yields nrows
// 2 and 'x 1000.9' the x corner. Values may also span lines or carry a sign and exponent, as +6e0
// does.
TEST_F(GridReaderTest, AsciiItemsMayBeSeparatedByAnyBlanksAndKeysAreNotChecked) {
    write_file(tmp.file("loose.asc"),
               "NCOLS 3 whatever 2\r\nx 1000.9 y 2000.2\n\n cs\t100 nd -9999\n1\t\t2 3 4\r\n5\n+6e0\n");
    BinaryGridHeader h;
    EXPECT_EQ(readAll("loose.asc", h), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(h.xllcorner, 1000.0);  // floored into the header record
    EXPECT_EQ(h.yllcorner, 2000.0);
}

// Unrecognised bytes end with 22 before any grid is allocated.
TEST_F(GridReaderTest, GarbageIsNotRecognised) {
    write_file(tmp.file("junk"), "This is not a grid at all\n");
    const std::string text = expectCode(22, [&] { readAll("junk"); });
    EXPECT_NE(text.find("could not recognise file format (neither ascii, nor single, double, or GIF) for " +
                        tmp.file("junk")),
              std::string::npos);
    EXPECT_EQ(allocator.grids, 0);
}

// There are six tries in all: the first fails and five retries follow 200 ms apart, so at least
// one second passes, and 0.95 leaves room for clock granularity. The countdown runs from 5 to 1
// before the final message and code 21.
TEST_F(GridReaderTest, MissingFileIsTriedSixTimesThenEndsWith21) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = expectCode(21, [&] { readAll("nowhere.asc"); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.95);
    const std::string path = tmp.file("nowhere.asc");
    std::string expected;
    for (int n = 5; n >= 1; --n)
        expected += "error opening " + path + ". Will try again in 200 ms... (retriesleft = " + std::to_string(n) +
                    "): No such file or directory\n";
    expected += "still error opening " + path + " - no retry: No such file or directory\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// A console that acts once, as soon as a text has been written to it.
class ActOnText : public std::stringbuf {
public:
    ActOnText(std::string trigger, std::function<void()> act) : trigger_(std::move(trigger)), act_(std::move(act)) {}

protected:
    // Text can arrive through xsputn or only be flushed through sync; both call check, so the
    // trigger is seen either way.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize written = std::stringbuf::xsputn(s, n);
        check();
        return written;
    }
    int sync() override {
        check();
        return std::stringbuf::sync();
    }

private:
    void check() {
        // std::exchange empties act_ before calling it, so text written by the action itself
        // cannot run it a second time.
        if (act_ && str().find(trigger_) != std::string::npos) std::exchange(act_, nullptr)();
    }
    std::string trigger_;
    std::function<void()> act_;
};

// The file appears while the reader waits after its first failed try: the
// next try reads it, whatever the machine's speed.
TEST_F(GridReaderTest, FileThatAppearsDuringTheRetriesIsRead) {
    // The file is written under another name and renamed, so the reader's next try never sees it
    // half written.
    ActOnText consoleText("retriesleft = 5)", [&] {
        write_file(tmp.file("late.tmp"), kModelHeader + "1 2 3 4 5 6\n");
        std::rename(tmp.file("late.tmp").c_str(), tmp.file("late.asc").c_str());
    });
    std::ostream lateConsole(&consoleText);
    // A log of its own sends the reader's console text through consoleText, where the first retry
    // message creates the file.
    DiagnosticsLog lateLog(tmp.file("late.xml"), 4, lateConsole);
    // The context is built by hand to use that log, with the fixture's domain and allocator and
    // the temporary directory as prefix.
    GridReadContext c{domain, lateLog, allocator, tmp.path() + "/"};
    c.modelLogName = tmp.file("modell_0.log");
    GridReadOptions options;
    options.allocate = true;
    double** g = nullptr;
    BinaryGridHeader h;
    EXPECT_NO_THROW(read_grid_file(c, "late.asc", g, options, h)) << consoleText.str();
    adopt(g, domain.nrows, domain.ncols);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(gridtest::cells(g, domain.nrows, domain.ncols), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // 'retriesleft = 5' was printed but 'retriesleft = 4' never was, so the second try succeeded.
    EXPECT_NE(consoleText.str().find("retriesleft = 5"), std::string::npos);
    EXPECT_EQ(consoleText.str().find("retriesleft = 4"), std::string::npos) << consoleText.str();
}

// 1000.7 and 2000.99 floor to the model's 1000 and 2000, so the file counts as the model's
// geometry and its cells are taken without interpolation. The header still records the file's own
// nodata, -99999.
TEST_F(GridReaderTest, FractionalCornerStillMatchesAndIsReadDirectly) {
    write_file(tmp.file("frac.asc"),
               "ncols 3\nnrows 2\nxllcorner 1000.7\nyllcorner 2000.99\ncellsize 100\nnodata_value -99999\n"
               "1 2 3\n4 5 6\n");
    BinaryGridHeader h;
    EXPECT_EQ(readAll("frac.asc", h), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(h.xllcorner, 1000.0);
    EXPECT_EQ(h.nodata, -99999.0);
}

TEST_F(GridReaderTest, OtherNodataValueGoesThroughTheMappingUnchanged) {
    // Nodata -1 is above the model's: a foreign grid, mapped onto the same cells.
    write_file(tmp.file("nd.asc"),
               "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -1\n"
               "1.5 -1 30\n-9999 5 6.25\n");
    // Both -1 and -9999 pass through unchanged.
    EXPECT_EQ(readAll("nd.asc"), (std::vector<double>{1.5, -1, 30, -9999, 5, 6.25}));
    // Every value here is exact in float, so the single-precision file must match as well.
    for (bool dbl : {false, true}) {
        const std::vector<double> head = {3, 2, 1000, 2000, 100, -9999};
        const std::vector<double> body = {1.5, -1, 30, -9999, 5, 6.25};
        write_file(tmp.file("b"), dbl ? binary_file<double>(head, body) : binary_file<float>(head, body));
        EXPECT_EQ(readAll("b"), body);
    }
}

TEST_F(GridReaderTest, ShiftedGridIsInterpolatedAtCellCentres) {
    // A plane z = x/100 + y/10 sampled at the centres of a grid shifted half a
    // cell south-west and one cell larger each way: bilinear mapping
    // reproduces the plane at the model's cell centres.
    std::string body;
    // Row 1 is the north row: cell (1, 1) of the file has centre x 1000, y 2200.
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            const double x = 950 + (c - 0.5) * 100, y = 1950 + (3 - r + 0.5) * 100;
            // x/100 and y/10 are whole numbers for every centre, so std::to_string writes them
            // exactly.
            body += std::to_string(x / 100 + y / 10) + " ";
        }
        body += "\n";
    }
    write_file(tmp.file("shift.asc"),
               "ncols 4\nnrows 3\nxllcorner 950\nyllcorner 1950\ncellsize 100\nnodata_value -9999\n" + body);
    const std::vector<double> got = readAll("shift.asc");
    // Model cell (1, 1) has centre (1050, 2150), which gives 10.5 + 215 = 225.5. Row 2 lies 100
    // further south, so its values are 10 less.
    const std::vector<double> expected = {225.5, 226.5, 227.5, 215.5, 216.5, 217.5};
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], expected[k], 1e-9) << k;
}

// Where the mask holds -9999 or -10000, the cell takes that mask value; where it holds 0, the
// file's value stays.
TEST_F(GridReaderTest, SourceMaskBlanksMappedCells) {
    write_file(tmp.file("m.asc"),
               "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -5\n1 2 3\n4 5 6\n");
    auto mask = make_grid(2, 3, {0, -9999, 0, -10000, 0, 0});
    GridReadContext c = readContext();
    c.sourceMask = mask->rows();
    double** g = nullptr;
    BinaryGridHeader h;
    GridReadOptions o;
    o.allocate = true;
    read_grid_file(c, "m.asc", g, o, h);
    adopt(g, 2, 3);
    EXPECT_EQ(gridtest::cells(g, 2, 3), (std::vector<double>{1, -9999, 3, -10000, 5, 6}));
}

// The bytes of t.nc and r.gif select the hook, and the address is passed to it whole.
TEST_F(GridReaderTest, NetcdfAndGifGoToTheirReadersWithTheWholeAddress) {
    write_file(tmp.file("t.nc"), std::string("CDF\x01\0\0\0\0", 8));
    write_file(tmp.file("r.gif"), "GIF89a\x02\0\x02\0");
    GridReadContext c = readContext();
    std::string seen;
    bool seenByDate = false;
    // The hook receives a grid already allocated and filled with the model nodata, as g[1][2]
    // shows afterwards.
    c.netcdfReader = [&](const std::string& path, double** grid, bool byDate) {
        seen = "nc:" + path;
        seenByDate = byDate;
        grid[1][1] = 42.0;
    };
    c.gifReader = [&](const std::string& path, double**, bool) { seen = "gif:" + path; };
    double** g = nullptr;
    BinaryGridHeader h;
    GridReadOptions o;
    o.allocate = true;
    o.byDate = true;
    // The file read is t.nc, yet the hook receives the whole address with its suffix.
    read_grid_file(c, "t.nc<tair>12", g, o, h);
    adopt(g, 2, 3);
    EXPECT_EQ(seen, "nc:" + tmp.file("t.nc<tair>12"));
    EXPECT_TRUE(seenByDate);
    EXPECT_EQ(g[1][1], 42.0);
    EXPECT_EQ(g[1][2], -9999.0);
    EXPECT_EQ(h.ncols, 3.0);  // such files count as the model's geometry
    EXPECT_EQ(h.cellsize, 100.0);

    // Default options reuse the grid allocated above instead of allocating a new one.
    read_grid_file(c, "r.gif", g, GridReadOptions(), h);
    EXPECT_EQ(seen, "gif:" + tmp.file("r.gif"));

    // Without a GIF hook the file is refused with 22.
    c.gifReader = nullptr;
    expectCode(22, [&] { read_grid_file(c, "r.gif", g, GridReadOptions(), h); });
}

// Broken files: each ends with 22 naming the file, before any grid is allocated.
TEST_F(GridReaderTest, MalformedHeadersAreRefusedBeforeAllocation) {
    // The binary cases get a complete body, so only the header fault can cause the refusal.
    const std::vector<double> tail = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // 'huge promise' claims 1e12 cells with two values present and is refused as shorter before
    // anything is allocated.
    const Case cases[] = {
        {"ncols 0", "ncols 0\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2\n", "ncols"},
        {"negative nrows", "ncols 3\nnrows -2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n", "nrows"},
        {"absurd ncols", "ncols 1e15\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1\n", "ncols"},
        {"nan nrows", "ncols 3\nnrows nan\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1\n", "nrows"},
        {"zero cellsize", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0\nnodata_value -9999\n1 2 3 4 5 6",
         "cellsize"},
        {"nan cellsize", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize nan\nnodata_value -9999\n1 2 3 4 5 6",
         "cellsize"},
        {"huge promise", "ncols 1000000\nnrows 1000000\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2",
         "shorter"},
        {"missing header value", "ncols 3\nnrows\n", "error reading ascii value #2 from "},
        {"short double header", binary_file<double>({3, 2, 1000, 2000, 100, -9999}, {}).substr(0, 60),
         "error reading double value from the header of "},
        {"short single header", binary_file<float>({3, 2, 1000, 2000, 100, -9999}, {}).substr(0, 30),
         "error reading double value #8 from the header of "},
        {"truncated single body", binary_file<float>({3, 2, 1000, 2000, 100, -9999}, {1, 2, 3, 4, 5}), "shorter"},
        {"truncated double body", binary_file<double>({3, 2, 1000, 2000, 100, -9999}, {1, 2, 3, 4, 5}), "shorter"},
        {"absurd double ncols", binary_file<double>({1e300, 2, 1000, 2000, 100, -9999}, tail), "ncols"},
        {"negative single cellsize", binary_file<float>({3, 2, 1000, 2000, -100, -9999}, tail), "cellsize"},
        {"nan corner", binary_file<double>({3, 2, std::nan(""), 2000, 100, -9999}, tail), "corner"},
        {"subnormal cellsize", binary_file<double>({3, 2, 1000, 2000, 1e-310, -9999}, tail), "cannot be placed"},
        {"corner beyond reach", "ncols 3\nnrows 2\nxllcorner 1.7e308\nyllcorner -1.7e308\ncellsize 0.001\n"
                                "nodata_value -9999\n1 2 3 4 5 6", "cannot be placed"},
    };
    for (const Case& c : cases) {
        // Each case gets its own file, named by its index, so each message names a distinct path.
        const std::string name = std::string("bad_") + std::to_string(&c - cases);
        write_file(tmp.file(name), c.bytes);
        // Clearing the console keeps an earlier case's text from satisfying this case's search.
        console.str("");
        const std::string text = expectCode(22, [&] { readAll(name); });
        EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find(tmp.file(name)), std::string::npos) << c.what;
    }
    EXPECT_EQ(allocator.grids, 0);
}

// Rows and columns count from 1. In the second file, two columns split '1 2 3 ; 4' into row 1 = 1,
// 2 and row 2 = 3, ';', so the error names row 2, col 2.
TEST_F(GridReaderTest, BadValuesNameTheirRowAndColumn) {
    write_file(tmp.file("v.asc"), kModelHeader + "1 2 3\nx 5 6\n");
    std::string text = expectCode(22, [&] { readAll("v.asc"); });
    EXPECT_NE(text.find("error reading ascii grid " + tmp.file("v.asc") + " in ASCII-Format in row 2, col 1"),
              std::string::npos);
    write_file(tmp.file("f.asc"),
               "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2 3 ; 4\n");
    text = expectCode(22, [&] { readAll("f.asc"); });
    EXPECT_NE(text.find("in ASCII-Format in row 2, col 2"), std::string::npos);
}

// After a read, the application's handler must be in place again: raising SIGINT reaches it
// exactly once.
TEST_F(GridReaderTest, SigintHandlerIsReArmedAfterReading) {
    // The counter is static so a capture-less lambda, convertible to a plain handler, can reach
    // it, and volatile because a signal handler writes it.
    static volatile int hits = 0;
    set_application_sigint_handler([](int) { hits = hits + 1; });
    write_file(tmp.file("g.asc"), kModelHeader + "1 2 3 4 5 6\n");
    readAll("g.asc");
    std::raise(SIGINT);
    EXPECT_EQ(hits, 1);
    // Both the handler and default handling are reset, so later tests start from the default.
    set_application_sigint_handler(nullptr);
    std::signal(SIGINT, SIG_DFL);
}

// Hole filling: a 7 x 7 grid whose only zone cell is the centre, which holds
// nodata; the listed cells hold values.
class HoleSearchTest : public GridFileTest {
protected:
    // Only cell (4, 4) is a zone cell; -9999 elsewhere marks cells outside the zone.
    HoleSearchTest() {
        domain = gridtest::make_domain(7, 7);
        zone = std::make_unique<GridBuffer>(7, 7, -9999.0);
        zone->rows()[4][4] = 1.0;
    }
    // Each entry gives {row offset, column offset, value} from the centre. Every other cell holds
    // the file's nodata -9999.
    std::string gridFile(const std::vector<std::array<int, 3>>& valid) {
        std::string text = "ncols 7\nnrows 7\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n";
        for (int i = 1; i <= 7; ++i) {
            for (int j = 1; j <= 7; ++j) {
                int value = -9999;
                for (const auto& v : valid)
                    if (v[0] == i - 4 && v[1] == j - 4) value = v[2];
                text += std::to_string(value) + " ";
            }
            text += "\n";
        }
        return text;
    }
    // Reads the grid with the given mode, fill value -7 and verbose output. It returns the centre
    // cell and, on request, stores corner (1, 1).
    double fill(const std::vector<std::array<int, 3>>& valid, HoleFill mode, bool report, double* out = nullptr) {
        write_file(tmp.file("h.asc"), gridFile(valid));
        GridReadContext c = readContext();
        c.zoneGrid = zone->rows();
        GridReadOptions o;
        o.allocate = true;
        o.fillMode = mode;
        o.reportHoles = report;
        o.fillValue = -7.0;
        o.verbose = true;
        double** g = nullptr;
        BinaryGridHeader h;
        read_grid_file(c, "h.asc", g, o, h);
        adopt(g, 7, 7);
        if (out) *out = g[1][1];
        return g[4][4];
    }
    std::unique_ptr<GridBuffer> zone;
};

TEST_F(HoleSearchTest, FirstValidCellOfTheWideningTriangleWins) {
    // {row offset, column offset, value} of the valid cells; the expected fill.
    const struct {
        std::vector<std::array<int, 3>> valid;
        double expected;
    } cases[] = {
        {{{-1, 0, 1}, {1, 0, 2}}, 1},              // straight north comes first
        {{{-1, 1, 1}, {1, 2, 2}}, 2},              // north-east needs k = 2, south two east is k = 1
        {{{-1, 1, 1}}, 1},                         // found at k = 2
        {{{0, -1, 1}, {0, 1, 2}}, 1},              // west before east
        {{{1, -2, 3}, {1, 2, 2}}, 3},              // within a row from the west
        {{{-2, 0, 1}, {1, 2, 2}}, 2},              // smaller triangles first
        {{{3, -3, 6}, {-3, 1, 7}}, 6},              // a tip row holds only the centre column
    };
    // FromNeighbours with reporting takes the first valid cell of the search order.
    for (const auto& c : cases) EXPECT_EQ(fill(c.valid, HoleFill::FromNeighbours, true), c.expected);
}

TEST_F(HoleSearchTest, ReportedFillsAreLoggedAndAppendedToTheModelLog) {
    double corner = 0.0;
    // The neighbour one row south, found at k = 1, fills the centre before the far entry at (-3,
    // -3) is reached.
    EXPECT_EQ(fill({{1, 0, 2}, {-3, -3, 8}}, HoleFill::FromNeighbours, true, &corner), 2.0);
    EXPECT_EQ(corner, -9999.0) << "cells outside the zone grid become nodata once a hole was filled";
    const std::string path = tmp.file("h.asc");
    const std::string text = messages();
    EXPECT_NE(text.find("reading " + path + " for test_module..."), std::string::npos) << text;
    EXPECT_NE(text.find("... " + path + " checking nodata values and replace"), std::string::npos);
    // The console and the model log differ: the console has no space before 'in' and prints whole
    // numbers, while the log prints six decimals and ends with '!'.
    EXPECT_NE(text.find("y: 4 x: 4in " + path + ": -9999 replaced by 2"), std::string::npos) << text;
    EXPECT_NE(text.find("In " + path + ": 1 nodata values replaced!"), std::string::npos);
    EXPECT_EQ(read_file(tmp.file("modell_0.log")),
              "y: 4 x: 4  in " + path + " -9999.000000 replaced by 2.000000!\nin " + path +
                  ": 1 nodata values replaced!\n\n");
}

// Without reporting, FromNeighbours uses fillValue -7 instead of the valid neighbour. WithValue
// uses -7 even with reporting, and neither writes a replacement message.
TEST_F(HoleSearchTest, FillValueWithoutReportOrInModeTwo) {
    EXPECT_EQ(fill({{-1, 0, 1}}, HoleFill::FromNeighbours, false), -7.0);
    EXPECT_EQ(fill({{-1, 0, 1}}, HoleFill::WithValue, true), -7.0);
    EXPECT_EQ(messages().find("replaced by"), std::string::npos);
}

TEST_F(HoleSearchTest, GridWithoutHolesKeepsItsValuesOutsideTheZone) {
    // Here the centre lies outside the zone and cell (1, 1) inside it holds 3, so the grid has no
    // hole.
    zone->rows()[4][4] = -9999.0;
    zone->rows()[1][1] = 1.0;
    std::string body = "3";
    // Value index 10 is row 2, column 4, and it holds the file's nodata -12345.
    for (int k = 1; k < 49; ++k) body += k == 10 ? " -12345" : " 4";
    write_file(tmp.file("n.asc"),
               "ncols 7\nnrows 7\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -12345\n" + body);
    GridReadContext c = readContext();
    c.zoneGrid = zone->rows();
    GridReadOptions o;
    o.allocate = true;
    o.fillMode = HoleFill::FromNeighbours;
    o.reportHoles = true;
    double** g = nullptr;
    BinaryGridHeader h;
    read_grid_file(c, "n.asc", g, o, h);
    adopt(g, 7, 7);
    EXPECT_EQ(g[1][1], 3.0);
    EXPECT_EQ(g[2][4], -9999.0) << "the file's nodata becomes the model's";
    // With no hole filled, cells outside the zone keep their values, unlike the filled case above.
    EXPECT_EQ(g[7][7], 4.0);
    EXPECT_EQ(messages().find("nodata values replaced"), std::string::npos);
}

TEST_F(GridReaderTest, HoleBeyondTenRowsEndsTheRunWith25) {
    // A 12 x 25 grid, hole at the north-west corner: a value ten rows south and
    // twenty columns east is still found, one row further south it is not.
    domain = gridtest::make_domain(25, 12);
    GridBuffer zone(12, 25, -9999.0);
    zone.rows()[1][1] = 1.0;
    for (int far : {0, 1}) {
        std::string body;
        for (int i = 1; i <= 12; ++i)
            for (int j = 1; j <= 25; ++j) body += (i == 11 + far && j == 21) ? " 9" : " -9999";
        write_file(tmp.file("big.asc"),
                   "ncols 25\nnrows 12\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n" + body);
        GridReadContext c = readContext();
        c.zoneGrid = zone.rows();
        GridReadOptions o;
        o.allocate = true;
        o.fillMode = HoleFill::FromNeighbours;
        o.reportHoles = true;
        double** g = nullptr;
        BinaryGridHeader h;
        if (far == 0) {
            read_grid_file(c, "big.asc", g, o, h);
            adopt(g, 12, 25);
            EXPECT_EQ(g[1][1], 9.0);
        } else {
            // The grid it allocated is freed by the reader: nothing is handed out.
            const std::string text = expectCode(25, [&] { read_grid_file(c, "big.asc", g, o, h); });
            EXPECT_EQ(g, nullptr);
            EXPECT_NE(text.find("In " + tmp.file("big.asc") + " is a too big hole at x/y = 1/1!"), std::string::npos);
            // The model log has a line break before the '!'.
            EXPECT_NE(read_file(tmp.file("modell_0.log")).find("is a too big hole at x/y = 1/1\n!\n"),
                      std::string::npos);
        }
    }
}

// The filled hole is reported in the model log, which cannot be opened.
TEST_F(GridReaderTest, UnwritableModelLogEndsWith5) {
    write_file(tmp.file("g.asc"), kModelHeader + "1 2 3 4 -9999 6\n");
    GridReadContext c = readContext();
    c.modelLogName = tmp.file("no/such/dir/modell_0.log");
    GridReadOptions o;
    o.allocate = true;
    o.fillMode = HoleFill::WithValue;
    double** g = nullptr;
    BinaryGridHeader h;
    // The grid may already be allocated when the log fails. Adopting it in the catch lets the
    // fixture free it, and the rethrow lets expectCode see the code.
    const std::string text = expectCode(5, [&] {
        try {
            read_grid_file(c, "g.asc", g, o, h);
        } catch (...) {
            adopt(g, 2, 3);
            throw;
        }
    });
    EXPECT_NE(text.find("error opening log file " + c.modelLogName), std::string::npos);
}

}  // namespace
