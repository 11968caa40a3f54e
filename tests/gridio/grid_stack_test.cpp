/*
 * Tests stack files, which hold several levels of values per cell behind a twelve-value header of
 * geometry, nodata, statistics and level count. write_stack_file and read_stack_file handle ASCII,
 * single and double formats directly, and NetCDF through hooks. The fixture's read() passes every
 * stack it receives to adoptStack, also when reading throws. Reading refuses other geometry with
 * 24, other damage with 22, and a missing file with 21 without retrying.
 */
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

#include "core/signals.h"
#include "gridio/stack_files.h"
#include "tests/gridio/grid_test_support.h"

namespace {

using gridtest::binary_file;
using gridtest::GridFileTest;
using testsupport::read_file;
using testsupport::write_file;

class StackFileTest : public GridFileTest {
protected:
    // A 2 x 3 stack with levels 0..4; cell (i, j) level k holds i*100 + j*10 + k + 0.5.
    StackFileTest() : stack(allocator.matrix_3d(1, 2, 1, 3, 4, 2)) {
        for (long i = 1; i <= 2; ++i)
            for (long j = 1; j <= 3; ++j)
                for (int k = 0; k <= 4; ++k) stack[i][j][k] = i * 100 + j * 10 + k + 0.5;
    }
    // Frees the fixture's stack with the same row range it was allocated with.
    ~StackFileTest() override { allocator.free_matrix_3d(stack, 1, 2); }

    int read(const std::string& name, double***& out, BinaryGridHeader& h) {
        GridReadContext c = readContext();
        // This name appears in the geometry message, where only its last 35 characters are shown.
        c.zoneGridFileName = "/data/zones/the_zone_grid_of_a_long_catchment_name.asc";
        out = nullptr;
        try {
            const int n = read_stack_file(c, name, out, h);
            adoptStack(out, domain.nrows);
            return n;
        } catch (...) {
            // The stack is adopted before rethrowing, so one allocated before the failure is still
            // freed.
            adoptStack(out, domain.nrows);
            throw;
        }
    }
    double*** stack;
};

TEST_F(StackFileTest, EveryFormatRoundTripsLevelsPerCell) {
    for (StackFileFormat f : {StackFileFormat::Ascii, StackFileFormat::BinarySingle, StackFileFormat::BinaryDouble}) {
        BinaryGridHeader written, h;
        write_stack_file(writeContext(), "s.stk", stack, 4, f, written);
        // The header record keeps the level count in deviation and leaves count at zero.
        EXPECT_EQ(written.deviation, 4.0);
        EXPECT_EQ(written.count, 0.0);
        double*** back = nullptr;
        // A count of 4 means levels 0 to 4, five values per cell; read() returns that count.
        ASSERT_EQ(read("s.stk", back, h), 4);
        for (long i = 1; i <= 2; ++i)
            for (long j = 1; j <= 3; ++j)
                for (int k = 0; k <= 4; ++k) EXPECT_EQ(back[i][j][k], stack[i][j][k]) << i << j << k;
        EXPECT_EQ(h.ncols, 3.0);
        EXPECT_EQ(h.deviation, 4.0);
    }
    EXPECT_EQ(allocator.stacks, 4);  // the fixture's and three read
}

TEST_F(StackFileTest, FileLayouts) {
    BinaryGridHeader h;
    write_stack_file(writeContext(), "s.flt", stack, 4, StackFileFormat::BinarySingle, h);
    const std::string bytes = read_file(tmp.file("s.flt"));
    ASSERT_EQ(bytes.size(), 168u);  // (12 + 2*3*5) * 4
    float v[14];
    std::memcpy(v, bytes.data(), sizeof v);
    // The header holds the six geometry values, five statistics left at zero, then 4 levels.
    // Values follow cell by cell with levels innermost, so cell (1, 1) gives 110.5, 111.5.
    EXPECT_EQ(std::vector<float>(v, v + 14),
              (std::vector<float>{3, 2, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 4, 110.5f, 111.5f}));

    write_stack_file(writeContext(), "s.dbl", stack, 4, StackFileFormat::BinaryDouble, h);
    // This is 12 + 30 doubles of 8 bytes each.
    EXPECT_EQ(read_file(tmp.file("s.dbl")).size(), 336u);

    write_stack_file(writeContext(), "s.txt", stack, 4, StackFileFormat::Ascii, h);
    const std::string text = read_file(tmp.file("s.txt"));
    // rfind from position 0 tests that the text starts with this header.
    EXPECT_EQ(text.rfind("stack_ncols\t3.000000\nnrows\t2.000000\nxll\t1000.000000\nyll\t2000.000000\ncs\t100.000000\n"
              "nodata\t-9999.000000\ncnt\t0.000000\nmin\t0.000000\n", 0),
              0u);
    EXPECT_NE(text.find("average\t0.000000\nnumlevels\t4.000000\n110.5\n111.5\n112.5\n"), std::string::npos);
    // There are twelve header lines and one line per value, 2 * 3 * 5.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12 + 30);
}

TEST_F(StackFileTest, NullRowsAreWrittenAsNodata) {
    double** row = stack[2];
    // Every value of a null row is written as -9999, while row 1 is kept.
    stack[2] = nullptr;
    for (StackFileFormat f : {StackFileFormat::Ascii, StackFileFormat::BinarySingle}) {
        BinaryGridHeader h;
        write_stack_file(writeContext(), "n.stk", stack, 4, f, h);
        double*** back = nullptr;
        read("n.stk", back, h);
        EXPECT_EQ(back[1][3][4], 134.5);
        EXPECT_EQ(back[2][1][0], -9999.0);
        EXPECT_EQ(back[2][3][4], -9999.0);
    }
    // The row is put back so the fixture's destructor frees it.
    stack[2] = row;
}

TEST_F(StackFileTest, NetcdfStacksGoThroughTheHooks) {
    BinaryGridHeader h;
    std::string written;
    write_stack_file(writeContext(), "s.nc", stack, 4, StackFileFormat::Netcdf, h,
                     [&](const std::string& path, double***, int levels) {
                         written = path + ":" + std::to_string(levels);
                     });
    EXPECT_EQ(written, tmp.file("s.nc") + ":4");

    write_file(tmp.file("in.nc"), std::string("\x89HDF\r\n\x1a\n", 8));
    double*** out = nullptr;
    // read_stack_file returns whatever level count the read hook returns.
    const int n = read_stack_file(readContext(), "in.nc", out, h, [&](const std::string& path, double***& s) {
        EXPECT_EQ(path, tmp.file("in.nc"));
        s = nullptr;
        return 7;
    });
    EXPECT_EQ(n, 7);
}

// Geometry other than the model's: 24; anything else broken: 22; no file: 21 at once.
TEST_F(StackFileTest, BrokenStacksAreRefused) {
    // This is the model header with one level. `with` changes a single entry, so each case breaks
    // exactly one thing.
    const std::vector<double> model = {3, 2, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 1};
    auto with = [&](int index, double value) {
        std::vector<double> h = model;
        h[index] = value;
        return h;
    };
    const std::vector<double> body(12, 1.0);
    auto ascii = [](const std::string& nodata, const std::string& levels, const std::string& values) {
        return "stack_ncols 3\nnrows 2\nxll 1000\nyll 2000\ncs 100\nnodata " + nodata +
               "\ncnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels " + levels + "\n" + values;
    };
    // Twelve values fill 2 x 3 cells with levels 0 and 1 when numlevels is 1. In 'ascii value
    // missing', the twelfth value, x, is therefore row 2, column 3, level 1.
    const std::string twelve = "1 1 1 1 1 1 1 1 1 1 1 1\n";
    struct Case {
        const char* what;
        std::string bytes;
        int code;
        std::string message;
    };
    // Code 0 marks files that must read: a fractional corner still matches, and a 72-byte single
    // stack with level count 0 holds the six values of one level. ASCII nodata -9998 is recognised
    // and then fails the geometry check with 24, while the binary file with -9998 is not
    // recognised at all.
    const Case cases[] = {
        {"fractional corner", binary_file<float>(with(2, 1000.9), body), 0, ""},
        {"single stack shorter than 12 doubles", binary_file<float>(with(11, 0), {1, 1, 1, 1, 1, 1}), 0, ""},
        {"ascii nodata -9998", ascii("-9998", "1", twelve), 24, "has not the specified grid measures"},
        {"binary nodata -9998", binary_file<double>(with(5, -9998), body), 22,
         "Error: could not recognize file format (ascii, single float or double float) for stack "},
        {"Stack in capitals", "S" + ascii("-9999", "1", twelve).substr(1), 22, "could not recognize"},
        {"other cell size", binary_file<double>(with(4, 50), body), 24, "has not the specified grid measures"},
        {"other ncols", binary_file<double>(with(0, 4), std::vector<double>(16, 1.0)), 24,
         "has not the specified grid measures"},
        {"negative levels", binary_file<double>(with(11, -1), body), 22, "levels"},
        {"too many levels for the file", binary_file<float>(with(11, 2), body), 22, "shorter"},
        {"absurd ascii levels", ascii("-9999", "1e8", "1 2 3\n"), 22, "shorter"},
        {"nan cell size", binary_file<double>(with(4, std::nan("")), body), 22, "cellsize"},
        {"ascii value missing", ascii("-9999", "1", "1 1 1 1 1 1 1 1 1 1 1 x\n"), 22,
         "error reading ascii stack " + tmp.file("bad") + "at row 2, column 3, level 1"},
        {"tiny file", "abc", 22, "error reading from " + tmp.file("bad")},
    };
    for (const Case& c : cases) {
        write_file(tmp.file("bad"), c.bytes);
        console.str("");
        double*** out = nullptr;
        BinaryGridHeader h;
        if (c.code == 0) {
            // The 72-byte file announces level count 0 and returns 0; the other success case
            // returns 1.
            EXPECT_EQ(read("bad", out, h), c.bytes.size() == 72 ? 0 : 1) << c.what << messages();
            continue;
        }
        const std::string text = expectCode(c.code, [&] { read("bad", out, h); });
        EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
    }

    console.str("");
    double*** out = nullptr;
    BinaryGridHeader h;
    // A missing stack is not retried, so the whole text is a single line.
    const std::string text = expectCode(21, [&] { read("absent.stk", out, h); });
    EXPECT_EQ(text, "error opening " + tmp.file("absent.stk") + ": No such file or directory\n");
}

// Bytes after the announced levels are left unread, with one warning; the
// values are those of the header's levels.
TEST_F(StackFileTest, TrailingBytesAreLeftUnreadWithAWarning) {
    // Level count 0 means one value per cell, six in all.
    const std::vector<double> header = {3, 2, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 0};
    std::vector<double> body = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        std::string bytes;
        int unread;
    };
    // Three extra doubles are 24 bytes, three extra floats are 12, and a lone 'x' is one byte.
    const Case cases[] = {{binary_file<double>(header, body), 24}, {binary_file<float>(header, body), 12},
                          {binary_file<double>(header, {1, 2, 3, 4, 5, 6}) + "x", 1}};
    for (const Case& c : cases) {
        write_file(tmp.file("long.stk"), c.bytes);
        console.str("");
        double*** out = nullptr;
        BinaryGridHeader h;
        ASSERT_EQ(read("long.stk", out, h), 0) << messages();
        EXPECT_EQ(out[1][1][0], 1.0);
        EXPECT_EQ(out[2][3][0], 6.0);
        const std::string warning =
            tmp.file("long.stk") + ": " + std::to_string(c.unread) + " bytes after the last level left unread\n";
        EXPECT_NE(messages().find(warning), std::string::npos) << messages();
    }
}

TEST_F(StackFileTest, GeometryMessageShowsBothNamesAndEveryPair) {
    write_file(tmp.file("other.stk"), binary_file<double>({3, 2, 1000, 2000, 50, -9999, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}));
    double*** out = nullptr;
    BinaryGridHeader h;
    const std::string text = expectCode(24, [&] { read("other.stk", out, h); });
    const std::string path = tmp.file("other.stk");
    // Both names are cut to their last 35 characters. Then each header pair shows the model value
    // and the file value, and only the cell sizes 100 and 50 differ.
    const std::string shortPath = path.size() > 35 ? path.substr(path.size() - 35) : path;
    EXPECT_NE(text.find(path + " has not the specified grid measures (in test_module)\n" +
                        "e_grid_of_a_long_catchment_name.asc " + shortPath +
                        "\n3 3\n2 2\n1000 1000\n2000 2000\n100 50\n-9999 -9999"),
              std::string::npos)
        << text;
}

// Unlike the grid reader, the stack reader leaves SIGINT at its default action, while the writer
// re-arms the application's handler.
TEST_F(StackFileTest, SigintHasItsDefaultActionAfterReading) {
    set_application_sigint_handler([](int) {});
    BinaryGridHeader h;
    write_stack_file(writeContext(), "s.stk", stack, 4, StackFileFormat::BinaryDouble, h);
    // std::signal returns the previous handler and also installs the default, so the check after
    // the read tests only what the read itself leaves.
    EXPECT_NE(std::signal(SIGINT, SIG_DFL), SIG_DFL) << "a write re-arms the application's handler";
    double*** out = nullptr;
    read("s.stk", out, h);
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL);
    set_application_sigint_handler(nullptr);
}

}  // namespace
