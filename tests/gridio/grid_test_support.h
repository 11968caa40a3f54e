#pragma once
// Shared set-up of the grid file tests: a small model grid, a log whose
// console side is kept for inspection, a scratch folder.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/memory_handling.h"
#include "core/model_types.h"
#include "gridio/grid_buffer.h"
#include "gridio/grid_reader.h"
#include "gridio/grid_writer.h"
#include "tests/support/test_support.h"

namespace gridtest {

inline ModelDomain make_domain(int ncols, int nrows, double xll = 1000.0, double yll = 2000.0, double cs = 100.0) {
    ModelDomain d;
    d.ncols = ncols;
    d.nrows = nrows;
    d.firstRow = 1;
    d.lastRow = nrows;
    d.xllcorner = xll;
    d.yllcorner = yll;
    d.cellsize = cs;
    d.nodata = -9999.0;
    return d;
}

// A grid filled row by row (row 1 first) from values.
inline std::unique_ptr<GridBuffer> make_grid(long nrows, long ncols, std::initializer_list<double> values) {
    auto g = std::make_unique<GridBuffer>(nrows, ncols);
    auto it = values.begin();
    for (long i = 1; i <= nrows; ++i)
        for (long j = 1; j <= ncols && it != values.end(); ++j) g->rows()[i][j] = *it++;
    return g;
}

inline std::vector<double> cells(double** grid, long nrows, long ncols) {
    std::vector<double> v;
    for (long i = 1; i <= nrows; ++i)
        for (long j = 1; j <= ncols; ++j) v.push_back(grid[i][j]);
    return v;
}

// Bytes of a binary grid or stack file: the 12 header values, then the body.
template <typename Value>
std::string binary_file(std::vector<double> header, const std::vector<double>& body) {
    header.resize(12, 0.0);
    std::string bytes;
    auto put = [&](double v) {
        const Value x = static_cast<Value>(v);
        bytes.append(reinterpret_cast<const char*>(&x), sizeof x);
    };
    for (double v : header) put(v);
    for (double v : body) put(v);
    return bytes;
}

// Counts the grids and stacks a reader allocates.
class CountingAllocator : public memory_handling {
public:
    using memory_handling::memory_handling;
    double** matrix(long rf, long rt, long fc, long nc, long res) override {
        ++grids;
        return memory_handling::matrix(rf, rt, fc, nc, res);
    }
    double*** matrix_3d(long rf, long rt, long cf, long ct, long depth, long res) override {
        ++stacks;
        return memory_handling::matrix_3d(rf, rt, cf, ct, depth, res);
    }
    int grids = 0;
    int stacks = 0;
};

class GridFileTest : public ::testing::Test {
protected:
    GridFileTest()
        : domain(make_domain(3, 2)),
          log(tmp.file("diag.xml"), 4, console),
          allocator(&log) {}

    GridWriteContext writeContext() { return GridWriteContext{domain, log, tmp.path() + "/"}; }
    GridReadContext readContext() {
        GridReadContext c{domain, log, allocator, tmp.path() + "/"};
        c.moduleName = "test_module";
        c.modelLogName = tmp.file("modell_0.log");
        return c;
    }
    std::string messages() const { return console.str(); }

    ~GridFileTest() override {
        for (auto& g : grids_) allocator.free_matrix(g.rows, 1, g.nrows, 1, g.ncols);
        for (auto& s : stacks_) allocator.free_matrix_3d(s.first, 1, s.second);
    }
    // Frees a grid or stack made by a reader at the end of the test.
    double** adopt(double** rows, long nrows, long ncols) {
        if (rows) grids_.push_back({rows, nrows, ncols});
        return rows;
    }
    double*** adoptStack(double*** rows, long nrows) {
        if (rows) stacks_.push_back({rows, nrows});
        return rows;
    }
    // Reads with allocate set and returns the cells, row 1 first.
    std::vector<double> readAll(const std::string& name, GridReadOptions options = GridReadOptions()) {
        BinaryGridHeader h;
        return readAll(name, h, options);
    }
    std::vector<double> readAll(const std::string& name, BinaryGridHeader& h,
                                GridReadOptions options = GridReadOptions()) {
        options.allocate = true;
        double** g = nullptr;
        try {
            read_grid_file(readContext(), name, g, options, h);
        } catch (...) {
            adopt(g, domain.nrows, domain.ncols);
            throw;
        }
        adopt(g, domain.nrows, domain.ncols);
        return cells(g, domain.nrows, domain.ncols);
    }

    // Runs f, expects it to throw the int code, returns the log text.
    template <typename F>
    std::string expectCode(int code, F&& f) {
        try {
            f();
            ADD_FAILURE() << "no error thrown, expected " << code;
        } catch (int thrown) {
            EXPECT_EQ(thrown, code) << messages();
        }
        return messages();
    }

    testsupport::TempDir tmp;
    ModelDomain domain;
    std::ostringstream console;
    DiagnosticsLog log;
    CountingAllocator allocator;

private:
    struct Grid {
        double** rows;
        long nrows, ncols;
    };
    std::vector<Grid> grids_;
    std::vector<std::pair<double***, long>> stacks_;
};

}  // namespace gridtest
