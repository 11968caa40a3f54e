/*
 * Tests the grid writer and the helpers it uses: the running weighted statistics, the format
 * choice from the ascii, double and netCDF switches, the text and binary layouts, and the
 * statistics that write_grid_file stores in the BinaryGridHeader it is given. Each writer test
 * builds a small grid with make_grid, writes it through a GridWriteContext from the fixture into
 * the scratch folder, then reads the bytes back with read_file and compares them, decoding binary
 * headers with header_values. Failures are checked through expectCode, which catches the thrown
 * int code and returns the console text of the log. A plain write leaves the grid as it is, while
 * GridWriteMode::Domain sets cells outside each row's valid columns to nodata and leaves them out
 * of the statistics.
 */
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/parallel.h"
#include "gridio/grid_format.h"
#include "gridio/grid_writer.h"
#include "tests/gridio/grid_test_support.h"

namespace {

using gridtest::GridFileTest;
using gridtest::make_grid;
using testsupport::read_file;

// Decodes the 12 leading header values of a binary grid file, as doubles at an 8-byte stride or as
// floats at a 4-byte stride widened to double, so one expectation table serves both precisions.
std::vector<double> header_values(const std::string& bytes, bool doublePrecision) {
    std::vector<double> v(12);
    for (int k = 0; k < 12; ++k) {
        if (doublePrecision) {
            std::memcpy(&v[k], bytes.data() + 8 * k, 8);
        } else {
            float f;
            std::memcpy(&f, bytes.data() + 4 * k, 4);
            v[k] = f;
        }
    }
    return v;
}

// Reset takes the nodata value; -9998.5 is left out as well as -9999, so values that close to
// nodata are not counted. The remaining 1, 2, 3 give mean 2 and the sample deviation sqrt(((1-2)²
// + 0 + (3-2)²) / (3 - 1)) = 1.
TEST(RunningStatistics, WeightedMomentsWithSampleDeviation) {
    RunningStatistics s;
    s.Reset(-9999.0);
    for (double v : {1.0, 2.0, -9999.0, -9998.5, 3.0}) s.Add(v, 1.0);
    GridStatistics r = s.Get();
    EXPECT_EQ(r.count, 3.0);
    EXPECT_EQ(r.minimum, 1.0);
    EXPECT_EQ(r.maximum, 3.0);
    EXPECT_EQ(r.sum, 6.0);
    EXPECT_EQ(r.mean, 2.0);
    EXPECT_DOUBLE_EQ(r.deviation, 1.0);

    s.Reset(-9999.0);
    s.Add(1.0, 1.0);
    s.Add(3.0, 1.0);
    EXPECT_EQ(s.Get().mean, 2.0);
    // With only two values the n - 1 divisor leaves too little, and Get reports the nodata value
    // instead of a deviation.
    EXPECT_EQ(s.Get().deviation, -9999.0);  // two values are too few
}

// The count is the sum of the weights (3 × 0.25 = 0.75), while minimum and maximum take each value
// as it is, starting from the first one added however small its weight.
TEST(RunningStatistics, ExtremesStartAtTheFirstValueWhateverItsWeight) {
    RunningStatistics s;
    s.Reset(-9999.0);
    s.Add(5.0, 0.25);
    s.Add(7.0, 0.25);
    s.Add(6.0, 0.25);
    EXPECT_EQ(s.Get().minimum, 5.0);
    EXPECT_EQ(s.Get().maximum, 7.0);
    EXPECT_EQ(s.Get().count, 0.75);
}

TEST(GridFormatChoice, NetcdfThenAsciiThenPrecision) {
    struct Case {
        bool ascii, dbl, netcdf;
        GridFileFormat grid;
        StackFileFormat stack;
    };
    // Each row is ascii, double, netcdf, then the expected grid and stack formats: netCDF wins
    // over everything, text wins over precision, and the double flag only decides between the two
    // binary formats.
    const Case cases[] = {
        {true, true, true, GridFileFormat::Netcdf, StackFileFormat::Netcdf},
        {true, false, false, GridFileFormat::Ascii, StackFileFormat::Ascii},
        {true, true, false, GridFileFormat::Ascii, StackFileFormat::Ascii},
        {false, true, false, GridFileFormat::BinaryDouble, StackFileFormat::BinaryDouble},
        {false, false, false, GridFileFormat::BinarySingle, StackFileFormat::BinarySingle},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_grid_format(c.ascii, c.dbl, c.netcdf), c.grid);
        EXPECT_EQ(choose_stack_format(c.ascii, c.dbl, c.netcdf), c.stack);
    }
}

using GridWriterTest = GridFileTest;

TEST_F(GridWriterTest, AsciiLayoutIsTabSeparatedWithSixDigitValues) {
    // The last three values check the six-significant-digit form: 0.1 stays plain, 1e-7 becomes
    // 1e-07 and 123456789 rounds to 1.23457e+08, while the header numbers carry six decimals.
    auto g = make_grid(2, 3, {1.0, 2.5, -9999.0, 0.1, 1e-7, 123456789.0});
    BinaryGridHeader h;
    write_grid_file(writeContext(), "a.asc", g->rows(), GridFileFormat::Ascii, h);
    EXPECT_EQ(read_file(tmp.file("a.asc")),
              "ncols\t3\nnrows\t2\nxllcorner\t1000.000000\nyllcorner\t2000.000000\ncellsize\t100.000000\n"
              "nodata_value\t-9999.000000\n"
              "1\t2.5\t-9999\n0.1\t1e-07\t1.23457e+08\n");
}

TEST_F(GridWriterTest, NullRowsAreNodataAndOneColumnRowsHaveNoTab) {
    // GridBuffer cells start at 0, so row 2 reads 4, 0, 0 once column 1 is set, and the null row 1
    // has no cells at all.
    GridBuffer g(2, 3);
    g.rows()[1] = nullptr;
    g.rows()[2][1] = 4.0;
    domain.nodata = -1.0;  // a plain write still spells out -9999 for a missing row
    BinaryGridHeader h;
    write_grid_file(writeContext(), "n.asc", g.rows(), GridFileFormat::Ascii, h);
    const std::string text = read_file(tmp.file("n.asc"));
    EXPECT_NE(text.find("nodata_value\t-1.000000\n-9999\t-9999\t-9999\n4\t0\t0\n"), std::string::npos) << text;

    // In Domain mode the null row is written with the domain's nodata (-1) instead of the fixed
    // -9999 of a plain write.
    write_grid_file(writeContext(), "d.asc", g.rows(), GridFileFormat::Ascii, h, GridWriteMode::Domain);
    EXPECT_NE(read_file(tmp.file("d.asc")).find("-1\t-1\t-1\n4\t0\t0\n"), std::string::npos);

    domain = gridtest::make_domain(1, 3);
    // A one-column grid checks that values are separated, not followed, by tabs: each row is just
    // the value and a newline.
    auto column = make_grid(3, 1, {1.5, 2.0, 3.0});
    write_grid_file(writeContext(), "c.asc", column->rows(), GridFileFormat::Ascii, h);
    const std::string c = read_file(tmp.file("c.asc"));
    EXPECT_NE(c.find("nodata_value\t-9999.000000\n1.5\n2\n3\n"), std::string::npos) << c;
}

TEST_F(GridWriterTest, BinaryFilesCarryHeaderStatisticsAndBody) {
    // The valid cells 1, 2, 3 give count 3, minimum 1, maximum 3, sum 6, mean 2 and deviation 1,
    // which fill header values 7 to 12 after the six domain values.
    auto g = make_grid(2, 3, {1.0, 2.0, -9999.0, 3.0, -9999.0, -9999.0});
    for (bool dbl : {false, true}) {
        BinaryGridHeader h;
        const std::string name = dbl ? "g.dbl" : "g.flt";
        write_grid_file(writeContext(), name, g->rows(), dbl ? GridFileFormat::BinaryDouble : GridFileFormat::BinarySingle,
                        h);
        const std::string bytes = read_file(tmp.file(name));
        // 12 header values plus 6 cells: 18 × 4 = 72 bytes as float, 18 × 8 = 144 as double; the
        // body starts after the header at byte 48 or 96.
        ASSERT_EQ(bytes.size(), dbl ? 144u : 72u);
        const std::vector<double> expected = {3, 2, 1000, 2000, 100, -9999, 3, 1, 3, 6, 2, 1};
        const std::vector<double> v = header_values(bytes, dbl);
        for (int k = 0; k < 12; ++k) {
            EXPECT_NEAR(v[k], expected[k], 1e-6) << "header value " << k + 1;
            // The header record passed in gets the same 12 values as the file, at full double
            // precision even for a float file.
            EXPECT_NEAR(h.values()[k], expected[k], 1e-12) << "header record value " << k + 1;
        }
        if (dbl) {
            double body[6];
            std::memcpy(body, bytes.data() + 96, sizeof body);
            EXPECT_EQ(std::vector<double>(body, body + 6), (std::vector<double>{1, 2, -9999, 3, -9999, -9999}));
        } else {
            float body[6];
            std::memcpy(body, bytes.data() + 48, sizeof body);
            EXPECT_EQ(std::vector<float>(body, body + 6), (std::vector<float>{1, 2, -9999, 3, -9999, -9999}));
        }
    }
}

TEST_F(GridWriterTest, EmptyAndTwoCellGridsGiveNodataMoments) {
    struct Case {
        std::initializer_list<double> values;
        std::vector<double> statistics;  // header values 7 to 12
    };
    // All nodata gives count, minimum, maximum and sum 0 with mean and deviation nodata; the cells
    // 2 and 4 give count 2, sum 6, mean 3, and no deviation, as two values are too few.
    const Case cases[] = {
        {{-9999, -9999, -9999, -9999, -9999, -9999}, {0, 0, 0, 0, -9999, -9999}},
        {{-9999, 2, -9999, -9999, 4, -9999}, {2, 2, 4, 6, 3, -9999}},
    };
    for (const Case& c : cases) {
        auto g = make_grid(2, 3, c.values);
        BinaryGridHeader h;
        write_grid_file(writeContext(), "s.flt", g->rows(), GridFileFormat::BinarySingle, h);
        const std::vector<double> v = header_values(read_file(tmp.file("s.flt")), false);
        EXPECT_EQ(std::vector<double>(v.begin() + 6, v.end()), c.statistics);
    }
}

TEST_F(GridWriterTest, StatisticsFollowValidColumnsAndCellWeights) {
    // Indexed by row: entry 0 is not used, row 1 counts columns 2 to 3, and row 2 gets an empty
    // range (first after last).
    const ValidColumnRange ranges[] = {{0, 0}, {2, 3}, {0, -1}};
    auto weights = make_grid(2, 3, {9.0, 0.5, 2.0, 7.0, 7.0, 7.0});
    GridWriteContext c = writeContext();
    c.validColumns = ranges;
    c.relCellArea = weights->rows();

    auto plain = make_grid(2, 3, {5.0, 1.0, 3.0, 2.0, 4.0, -9999.0});
    BinaryGridHeader h;
    write_grid_file(c, "p.dbl", plain->rows(), GridFileFormat::BinaryDouble, h);
    // Row 1: columns 2..3 weighted; row 2 has no valid columns, so all of it with weight 1.
    EXPECT_DOUBLE_EQ(h.count, 4.5);
    EXPECT_DOUBLE_EQ(h.sum, 12.5);
    EXPECT_EQ(h.minimum, 1.0);
    EXPECT_EQ(h.maximum, 4.0);
    EXPECT_DOUBLE_EQ(h.mean, 12.5 / 4.5);
    EXPECT_DOUBLE_EQ(h.deviation, std::sqrt((38.5 - 12.5 * 12.5 / 4.5) / 3.5));
    EXPECT_EQ(plain->rows()[1][1], 5.0) << "a plain write leaves the grid alone";

    for (GridFileFormat format : {GridFileFormat::BinarySingle, GridFileFormat::Ascii}) {
        auto g = make_grid(2, 3, {5.0, 1.0, 3.0, 2.0, 4.0, -9999.0});
        // In Domain mode column 1 of row 1 and all of row 2 become nodata, so only row 1's
        // weighted 1 and 3 remain: count 2.5, sum 6.5, squares 0.5 + 18 = 18.5, the same for the
        // binary and text formats.
        write_grid_file(c, "d.out", g->rows(), format, h, GridWriteMode::Domain);
        EXPECT_EQ(gridtest::cells(g->rows(), 2, 3), (std::vector<double>{-9999, 1, 3, -9999, -9999, -9999}));
        EXPECT_DOUBLE_EQ(h.count, 2.5);
        EXPECT_DOUBLE_EQ(h.sum, 6.5);
        EXPECT_DOUBLE_EQ(h.deviation, std::sqrt((18.5 - 6.5 * 6.5 / 2.5) / 1.5));
    }
}

TEST_F(GridWriterTest, DirectoryGoesBeforeRelativeNamesOnly) {
    auto g = make_grid(2, 3, {1, 2, 3, 4, 5, 6});
    BinaryGridHeader h;
    GridWriteContext c = writeContext();
    // The directory is joined to the name as plain text, so "out_" plus "rel.asc" makes the file
    // out_rel.asc in the scratch folder.
    c.directory = tmp.file("out_");  // no separator is added
    write_grid_file(c, "rel.asc", g->rows(), GridFileFormat::Ascii, h);
    EXPECT_TRUE(testsupport::file_exists(tmp.file("out_rel.asc")));
    // An absolute name is used as it is and the directory is not put in front.
    write_grid_file(c, tmp.file("abs.asc"), g->rows(), GridFileFormat::Ascii, h);
    EXPECT_TRUE(testsupport::file_exists(tmp.file("abs.asc")));
}

TEST_F(GridWriterTest, NetcdfLayersGoToTheHookWithTheFullPath) {
    auto g = make_grid(2, 3, {1, 2, 3, 4, 5, 6});
    BinaryGridHeader h;
    GridWriteContext c = writeContext();
    std::string seen;
    // The hook gets the directory joined to the name and the very grid pointer passed to
    // write_grid_file.
    c.netcdfWriter = [&](const std::string& path, double** grid) {
        seen = path;
        EXPECT_EQ(grid, g->rows());
    };
    write_grid_file(c, "layer", g->rows(), choose_grid_format(true, false, true), h, GridWriteMode::Domain);
    EXPECT_EQ(seen, tmp.path() + "/layer");
    // The grid is unchanged and the writer itself creates no file; writing the layer is left
    // entirely to the hook.
    EXPECT_EQ(g->rows()[1][1], 1.0);
    EXPECT_FALSE(testsupport::file_exists(tmp.file("layer")));
}

TEST_F(GridWriterTest, FailuresNameThePathAndThrowTheirCodes) {
    auto small = make_grid(2, 3, {1, 2, 3, 4, 5, 6});
    BinaryGridHeader h;
    // 26 is thrown when the file cannot be created; the message names the full path, the text or
    // binary mode, the system error and the folder that does not exist.
    std::string text = expectCode(26, [&] {
        write_grid_file(writeContext(), "missing/a.asc", small->rows(), GridFileFormat::Ascii, h);
    });
    EXPECT_NE(text.find("error creating " + tmp.path() +
                        "/missing/a.asc for writing in text mode: No such file or directory. The folder " + tmp.path() +
                        "/missing does not exist"),
              std::string::npos)
        << text;
    text = expectCode(26, [&] {
        write_grid_file(writeContext(), "missing/a.flt", small->rows(), GridFileFormat::BinarySingle, h);
    });
    EXPECT_NE(text.find("for writing in binary mode: No such file or directory."), std::string::npos) << text;

    if (!testsupport::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full to provoke write errors";
    // A small file fails only when it is closed, a large one while it is written.
    text = expectCode(27, [&] { write_grid_file(writeContext(), "/dev/full", small->rows(), GridFileFormat::Ascii, h); });
    EXPECT_NE(text.find("error closing /dev/full"), std::string::npos);
    domain = gridtest::make_domain(1000, 100);
    // 100 × 1000 cells of 1.25 are too many to stay buffered, so the write itself fails with 18 in
    // text and binary format alike.
    GridBuffer large(100, 1000, 1.25);
    for (GridFileFormat f : {GridFileFormat::Ascii, GridFileFormat::BinaryDouble}) {
        text = expectCode(18, [&] { write_grid_file(writeContext(), "/dev/full", large.rows(), f, h); });
        EXPECT_NE(text.find("write error /dev/full ! (18)"), std::string::npos);
    }
}

// A grid above the thread threshold, with rows longer than the writer keeps in
// flight at once, ragged valid columns, cell weights and a null row: the text
// and the statistics must not depend on the thread count, and the statistics
// equal one serial pass over the rows in order.
TEST_F(GridWriterTest, AsciiTextAndStatisticsAreTheSameForAnyThreadCount) {
    // The row count puts the cell count 60 rows of 2000 above kMinCellsForThreads, so the threaded
    // path is taken.
    const long ncols = 2000, nrows = kMinCellsForThreads / ncols + 60;
    domain = gridtest::make_domain(static_cast<int>(ncols), static_cast<int>(nrows));
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-50.0, 5000.0), weight(0.5, 1.5);
    GridBuffer source(nrows, ncols), weights(nrows, ncols);
    // Entry 0 is a placeholder; each row gets its own range from 1 + i % 37 to ncols - i % 53, so
    // the valid columns vary from row to row.
    std::vector<ValidColumnRange> ranges(static_cast<std::size_t>(nrows) + 1, ValidColumnRange{1, ncols});
    for (long i = 1; i <= nrows; ++i) {
        ranges[static_cast<std::size_t>(i)] = {1 + i % 37, ncols - i % 53};
        for (long j = 1; j <= ncols; ++j) {
            // Every cell whose i × j is a multiple of 101 is nodata; the others are scaled by
            // powers of ten from 10^-4 to 10^6 so the text mixes plain and exponent forms.
            source.rows()[i][j] = (i * j) % 101 == 0 ? -9999.0 : value(random) * std::pow(10.0, i % 9 - 4 + j % 3);
            weights.rows()[i][j] = weight(random);
        }
    }
    GridWriteContext c = writeContext();
    c.validColumns = ranges.data();
    c.relCellArea = weights.rows();

    RunningStatistics serial;
    serial.Reset(domain.nodata);
    for (long i = 1; i <= nrows; ++i)
        if (i != 3) serial.AddRow(source.rows()[i], ranges[i].first, ranges[i].last, weights.rows()[i]);
    const GridStatistics expected = serial.Get();

    // The thread count is set globally with omp_set_num_threads, so the old value is kept and put
    // back after the loop.
    const int threadsBefore = omp_get_max_threads();
    std::string first;
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        GridBuffer grid(nrows, ncols);
        // A fresh copy each round, index 0 included, because a Domain write overwrites the cells
        // outside the valid columns.
        for (long i = 1; i <= nrows; ++i) std::copy(source.rows()[i], source.rows()[i] + ncols + 1, grid.rows()[i]);
        grid.rows()[3] = nullptr;
        BinaryGridHeader h;
        write_grid_file(c, "g.asc", grid.rows(), GridFileFormat::Ascii, h, GridWriteMode::Domain);
        const std::string text = read_file(tmp.file("g.asc"));
        if (first.empty()) first = text;
        EXPECT_TRUE(text == first) << "the text differs from the one of 1 thread";
        // Exact equality, not a tolerance: the threaded writer must add rows in the same order as
        // the serial pass for the sums to match bit for bit.
        EXPECT_EQ(h.count, expected.count);
        EXPECT_EQ(h.sum, expected.sum);
        EXPECT_EQ(h.minimum, expected.minimum);
        EXPECT_EQ(h.maximum, expected.maximum);
        EXPECT_EQ(h.mean, expected.mean);
        EXPECT_EQ(h.deviation, expected.deviation);

        if (testsupport::file_exists("/dev/full"))  // a failed write stops the whole team
            expectCode(18, [&] { write_grid_file(c, "/dev/full", grid.rows(), GridFileFormat::Ascii, h); });
    }
    omp_set_num_threads(threadsBefore);
    // Row 3 is nodata, columns outside the valid range of a row too.
    std::size_t at = first.find('\n', first.find("nodata_value")) + 1;  // row 1
    for (int k = 0; k < 2; ++k) at = first.find('\n', at) + 1;
    EXPECT_EQ(first.compare(at, 11, "-9999\t-9999"), 0);
}

}  // namespace

// A grid holding NaN or an infinity stops the run with 199 naming the writer,
// the cell and the file, in every format; nodata and large finite values pass.
TEST_F(GridWriterTest, NonFiniteCellStopsTheWriteNamingTheCell) {
    // Each of NaN, +infinity and -infinity is tried in all three formats, always in row 2, column
    // 2; the 1e300 in the same grid is finite and must not trigger the error.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        for (GridFileFormat f : {GridFileFormat::Ascii, GridFileFormat::BinaryDouble, GridFileFormat::BinarySingle}) {
            SCOPED_TRACE(std::to_string(bad) + " " + std::to_string(static_cast<int>(f)));
            auto g = make_grid(2, 3, {1.0, -9999.0, 1e300, 4.0, bad, 6.0});
            BinaryGridHeader h;
            GridWriteContext c = writeContext();
            // The writer text is put verbatim in front of the message, so the test can look for it
            // as given.
            c.writer = "the module snow_model on 4.3.2001 3:00";
            const std::string text = expectCode(199, [&] { write_grid_file(c, "a.out", g->rows(), f, h); });
            EXPECT_NE(text.find("the module snow_model on 4.3.2001 3:00 holds a non-finite value"), std::string::npos)
                << text;
            EXPECT_NE(text.find("in the cell at row 2, column 2 of " + tmp.path() + "/a.out"), std::string::npos)
                << text;
        }
    }
    // Nodata and values up to ±1e300 are finite, so this write must finish without throwing.
    auto fine = make_grid(2, 3, {-9999.0, 1e300, -1e300, 0.0, 1.0, 2.0});
    BinaryGridHeader h;
    write_grid_file(writeContext(), "b.asc", fine->rows(), GridFileFormat::Ascii, h);
}
