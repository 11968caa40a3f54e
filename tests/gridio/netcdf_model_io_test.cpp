// The netCDF branches of the grid and stack readers: nodata translation, the
// size and measure checks, and the geometry handed to the resampling.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <netcdf.h>

#include "gridio/netcdf_model_io.h"
#include "tests/gridio/netcdf_gif_helpers.h"

using gridio_test::CapturedLog;
using gridio_test::code_of;
using testsupport::TempDir;

namespace {

// Skips the test when the command-line tool it needs is not installed.
#define REQUIRE_TOOL(name) \
    if (!testsupport::have_tool(name)) GTEST_SKIP() << name " is not installed"

// Unlike the fixture's make_domain, this leaves nodata at what ModelDomain itself gives, and the
// arguments come rows first.
ModelDomain domain(int nrows, int ncols, double x, double y, double cs) {
    ModelDomain d;
    d.nrows = nrows;
    d.ncols = ncols;
    d.firstRow = 1;
    d.lastRow = nrows;
    d.xllcorner = x;
    d.yllcorner = y;
    d.cellsize = cs;
    return d;
}

// NetcdfLayerArray of a field given per cell (row i, column j from 1).
template <typename F>
std::vector<double> layer_of(int nrows, int ncols, F f) {
    // Column-major with rows fastest: cell (i, j) goes to (j - 1) × nrows + (i - 1), e.g. row 2,
    // column 3 of a 4-row layer is entry 9.
    std::vector<double> a(static_cast<std::size_t>(nrows) * ncols);
    for (int j = 1; j <= ncols; ++j)
        for (int i = 1; i <= nrows; ++i) a[static_cast<std::size_t>(j - 1) * nrows + (i - 1)] = f(i, j);
    return a;
}

// Flattens a model grid with 1-based rows and columns, row 1 first, for element-wise comparison.
std::vector<double> row_major(double** grid, const ModelDomain& d) {
    std::vector<double> out;
    for (int i = 1; i <= d.nrows; ++i)
        for (int j = 1; j <= d.ncols; ++j) out.push_back(grid[i][j]);
    return out;
}

SourceGeometry geometry_set() {
    SourceGeometry g;
    g.xllcorner = 0.0;  // any value but 9999: the layer's own georeference is used
    return g;
}

}  // namespace

TEST(NetcdfModelIo, OwnLayerKeepsItsValuesAndLiesOnTheModelGrid) {
    TempDir dir;
    CapturedLog log;
    const ModelDomain d = domain(4, 5, 3500000.0, 5200000.0, 100.0);
    const std::string file = dir.file("g.nc");
    // Cell (i, j) holds 10i + j, so (4, 5) holds 45, and (2, 3) holds the file's nodata -9999.
    auto values = layer_of(4, 5, [](int i, int j) { return i == 2 && j == 3 ? -9999.0 : 10.0 * i + j; });
    NetcdfGridWriter writer(log.log);
    writer.SetGeoreference(d.xllcorner, d.yllcorner, d.cellsize);
    writer.WriteLayer(true, values.data(), nullptr, file, "g", -9999.0, d.cellsize, d.nrows, d.ncols, -1, -1, -1, -1,
                      -1);
    NetcdfGridReader reader(log.log);
    // The file's nodata comes back as the value passed in, -7777, and the layer carries the
    // georeference given to the writer.
    ForeignLayer layer = read_netcdf_grid_layer(reader, file, false, StepDate{}, -7777.0);
    EXPECT_EQ(layer.xllcorner, d.xllcorner);
    EXPECT_EQ(layer.yllcorner, d.yllcorner);
    EXPECT_EQ(layer.cellsize, d.cellsize);
    EXPECT_EQ(layer.rows()[2][3], -7777.0);
    EXPECT_EQ(layer.rows()[4][5], 45.0);

    // Without a source geometry the values are copied, masked cells set to nodata.
    ForeignLayer grid(4, 5), mask(4, 5, 1.0);
    mask.rows()[1][1] = d.nodata;
    // copy_netcdf_layer copies cells as they are, so (2, 3) stays -7777; only cells whose mask
    // holds the domain nodata are set to nodata.
    copy_netcdf_layer(log.log, file, layer, d, grid.rows(), mask.rows());
    EXPECT_EQ(grid.rows()[1][1], d.nodata);
    EXPECT_EQ(grid.rows()[1][2], 12.0);
    EXPECT_EQ(grid.rows()[2][3], -7777.0);

    // Through the whole branch: copied without a source geometry, mapped with
    // one; both give the values unchanged (the file's nodata as the model's).
    for (const SourceGeometry& source : {SourceGeometry{}, geometry_set()}) {
        ForeignLayer out(4, 5, 0.5);
        // out starts at 0.5 everywhere, so any cell the read does not fill would show up; the
        // layer's nodata cell must come back as the domain nodata.
        read_netcdf_grid(reader, log.log, file, d, out.rows(), false, StepDate{}, source, nullptr);
        for (int i = 1; i <= d.nrows; ++i)
            for (int j = 1; j <= d.ncols; ++j)
                EXPECT_EQ(out.rows()[i][j], i == 2 && j == 3 ? d.nodata : 10.0 * i + j) << i << " " << j;
    }
}

TEST(NetcdfModelIo, ForeignLayerCoordinatesAreCellCentres) {
    REQUIRE_TOOL("ncgen");
    TempDir dir;
    CapturedLog log;
    const std::string file = dir.file("f.nc");
    // Centres 10 ... 40 east and 10 ... 30 north: cells of 10 whose lower-left corner is (5, 5).
    // A linear field, so bilinear sampling anywhere between centres is exact.
    const std::string cdl =
        "netcdf f { dimensions: time = 2 ; y = 3 ; x = 4 ;\n"
        "variables: double time(time) ; double y(y) ; double x(x) ; float v(time, y, x) ;\n"
        "data: time = 16305120, 16305180 ; y = 10, 20, 30 ; x = 10, 20, 30, 40 ;\n"
        "v = 1010, 1020, 1030, 1040, 2010, 2020, 2030, 2040, 3010, 3020, 3030, 3040,\n"
        "    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 ; }\n";
    testsupport::write_file(dir.file("f.cdl"), cdl);
    auto run = testsupport::run_program({"ncgen", "-k", "nc4", "-o", file, dir.file("f.cdl")}, dir.path(), "", 60);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    NetcdfGridReader reader(log.log);
    StepDate date;
    date.year = 2001;
    date.month = 1;
    date.day = 1;
    NetcdfLayerInfo info;
    // The last argument receives what was learned about the file; cornerCoordinates false means x
    // and y are taken as cell centres, which puts the corner half a cell below the first centre,
    // at 5.
    ForeignLayer layer = read_netcdf_grid_layer(reader, file, true, date, -9999.0, &info);
    EXPECT_FALSE(info.cornerCoordinates);
    EXPECT_EQ(layer.xllcorner, 5.0);
    EXPECT_EQ(layer.yllcorner, 5.0);
    EXPECT_EQ(layer.cellsize, 10.0);
    EXPECT_EQ(layer.rows()[1][1], 3010.0);  // rising "y": the north row is stored last

    // A model grid half a cell off: centres at 15, 25, 35 and 15, 25.
    const ModelDomain d = domain(2, 3, 10.0, 10.0, 10.0);
    ForeignLayer out(2, 3);
    read_netcdf_grid(reader, log.log, file, d, out.rows(), true, date, geometry_set(), nullptr);
    // The field in the first step is 100 × y + x, so the centre (15, 25) of row 1 gives 2515 and
    // the centre (15, 15) of row 2 gives 1515.
    const std::vector<double> expected{2515, 2525, 2535, 1515, 1525, 1535};
    const std::vector<double> got = row_major(out.rows(), d);
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(got[k], expected[k], 1e-9) << k;

    ForeignLayer grid(2, 3);
    EXPECT_EQ(code_of([&] {
                  // Without a source geometry the values would be copied, which needs the same
                  // size, so the 4 × 3 file against the 3 × 2 domain ends with 22.
                  read_netcdf_grid(reader, log.log, file, d, grid.rows(), false, StepDate{}, SourceGeometry{},
                                   nullptr);
              }),
              22);
    EXPECT_NE(log.text().find(
                  "error assigning cell values from a netCDF file to Tarnu grids from file " + file +
                  ". number of columns (4) and/or rows (3) in nc-file not matching those in Tarnu (3 and 2 "
                  "resp.).\n If the error occurs in interpolation method 9, please define xllcorner, yllcorner and cellsize in the x-, y- and z header "
                  "rows of the input file for interpolation"),
              std::string::npos)
        << log.text();
}

TEST(NetcdfModelIo, StackLevelsAreRecordsAndMustMatchTheDomain) {
    TempDir dir;
    CapturedLog log;
    ModelDomain d = domain(2, 3, 1000.5, 2000.0, 50.0);
    d.nodata = -1.0;
    std::vector<double> block;
    std::vector<double*> cells;
    std::vector<double**> rows;
    // Builds a stack the way the reader expects it: rows 1..nrows, columns 0..ncols, and per cell
    // a pointer to n + 1 levels from 0 to n, all in one block.
    auto allocate = [&](int n) {
        block.assign(static_cast<std::size_t>(d.nrows) * (d.ncols + 1) * (n + 1), 0.0);
        cells.assign(static_cast<std::size_t>(d.nrows) * (d.ncols + 1), nullptr);
        rows.assign(static_cast<std::size_t>(d.nrows) + 1, nullptr);
        for (int i = 1; i <= d.nrows; ++i) {
            rows[i] = cells.data() + static_cast<std::size_t>(i - 1) * (d.ncols + 1);
            for (int j = 0; j <= d.ncols; ++j)
                rows[i][j] = block.data() + (static_cast<std::size_t>(i - 1) * (d.ncols + 1) + j) * (n + 1);
        }
        return rows.data();
    };
    double*** stack = allocate(4);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j)
            for (int k = 0; k <= 4; ++k) stack[i][j][k] = i == 1 && j == 1 && k == 2 ? -1.0 : 100 * k + 10 * i + j;
    const std::string path = dir.file("soil.stack");
    const std::string file = netcdf_file_name(path);
    NetcdfGridWriter writer(log.log);
    NetcdfGridOutput output;
    output.useDouble = true;
    write_netcdf_stack(writer, path, stack, 4, d, output);
    d.nodata = -9999.0;  // the reading model's nodata replaces the file's
    NetcdfGridReader reader(log.log);
    // The stack was written with levels 0 to 4, five records in the file, and the read returns 4,
    // the highest level index.
    const int n = read_netcdf_stack(reader, log.log, file, d, "soilmodel", "zones.asc", allocate);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(rows[2][3][4], 423.0);
    EXPECT_EQ(rows[1][2][0], 12.0);
    // The level written as -1 reads back as -9999, the nodata the domain holds at read time.
    EXPECT_EQ(rows[1][1][2], d.nodata);

    // Only xllcorner differs (1001 against 1000.5), yet the stack is refused with 24 and the
    // message lists every measure, matching or not.
    const ModelDomain other = domain(2, 3, 1001.0, 2000.0, 50.0);
    // A new reader is used for the second read rather than the one that already read this file.
    NetcdfGridReader fresh(log.log);
    EXPECT_EQ(code_of([&] { read_netcdf_stack(fresh, log.log, file, other, "soilmodel", "zones.asc", allocate); }),
              24);
    EXPECT_NE(log.text().find("\nError: " + file + " has not the specified stack measures (in soilmodel)\nzones.asc "
                              "<--vs.--> " + file + "\n expected ncols: 3 <-> read from stack: 3"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("\n expected xll:   1001 <-> read from stack: 1000.5"), std::string::npos);
    EXPECT_NE(log.text().find("\n expected levels:4 <-> read from stack: 5\n\n netCDF stacks that are not "
                              "meteorologic input data must still match the model domain structure as given by the "
                              "first grid and the soil table"),
              std::string::npos);
}

// A record dimension stretched far beyond any stack is refused before a level
// is allocated or read.
TEST(NetcdfModelIo, StackWithAbsurdlyManyRecordsEndsWith24BeforeAllocating) {
    TempDir dir;
    CapturedLog log;
    const ModelDomain d = domain(2, 3, 1000.5, 2000.0, 50.0);
    // A stack with one level (index 0) for a 2 × 3 domain, all cells 1, built by hand so no
    // allocation is needed to write it.
    std::vector<double> cells(7 * 3, 1.0);
    std::vector<double*> rowCells(3 * 4);
    std::vector<double**> rows(3);
    for (int i = 1; i <= 2; ++i) {
        rows[i] = rowCells.data() + i * 4;
        for (int j = 1; j <= 3; ++j) rows[i][j] = cells.data() + (i * 3 + j - 3) * 1;
    }
    const std::string path = dir.file("soil.stack");
    const std::string file = netcdf_file_name(path);
    {
        NetcdfGridWriter writer(log.log);
        write_netcdf_stack(writer, path, rows.data(), 0, d, NetcdfGridOutput{});
    }
    {
        int id = 0, varId = 0;
        ASSERT_EQ(nc_open(file.c_str(), NC_WRITE, &id), NC_NOERR);
        ASSERT_EQ(nc_inq_varid(id, netcdf_variable_name(path).c_str(), &varId), NC_NOERR);
        // Writing one value at record 19999999 stretches the record dimension to 20000000 levels.
        const std::size_t at[3] = {19999999, 0, 0};
        const float one = 1.0f;
        ASSERT_EQ(nc_put_var1_float(id, varId, at, &one), NC_NOERR);
        ASSERT_EQ(nc_close(id), NC_NOERR);
    }
    int allocations = 0;
    // Counts calls and throws 77, so any allocation would end the read with 77 instead of the
    // expected 24.
    auto allocate = [&](int) -> double*** {
        ++allocations;
        throw 77;
    };
    NetcdfGridReader reader(log.log);
    EXPECT_EQ(code_of([&] { read_netcdf_stack(reader, log.log, file, d, "soilmodel", "zones.asc", allocate); }), 24);
    EXPECT_EQ(allocations, 0);
    EXPECT_NE(log.text().find(file + " has not the specified stack measures (in soilmodel)\n its record dimension "
                              "gives 20000000 levels of 3 x 2 cells"),
              std::string::npos)
        << log.text();
}

TEST(NetcdfModelIo, GridWriterPassesNullRowsLatitudesAndDates) {
    REQUIRE_TOOL("ncdump");
    TempDir dir;
    CapturedLog log;
    const ModelDomain d = domain(2, 3, 100.0, 200.0, 10.0);
    ForeignLayer grid(2, 3), lat(2, 3), lon(2, 3);
    for (int j = 1; j <= 3; ++j) {
        grid.rows()[1][j] = 0.25 * j;
        lat.rows()[1][j] = 47.0 + j;
        lat.rows()[2][j] = 46.0 + j;
        lon.rows()[1][j] = lon.rows()[2][j] = 8.0 + j;
    }
    // Row 2 is null, so its cells should be written as the fill value.
    double* rows[3] = {nullptr, grid.rows()[1], nullptr};  // row 2 missing
    NetcdfGridWriter writer(log.log);
    NetcdfGridOutput output;
    output.latitude = lat.rows();
    output.longitude = lon.rows();
    const std::string path = dir.file("out/snow_cover");
    std::filesystem::create_directories(dir.file("out"));
    write_netcdf_grid(writer, path, rows, d, output, 2001, 1, 1, 0, 0);
    // A second call on the same path with a different fourth argument adds a second time step to
    // the same file; in the file the two times differ by 60.
    write_netcdf_grid(writer, path, rows, d, output, 2001, 1, 1, 1, 0);

    const std::string file = dir.file("out/snow_cover.nc");
    auto run = testsupport::run_program({"ncdump", "-v", "time,lat,snowcover", file}, "", "", 60);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The variable name comes from the path without the underscore, and its dimensions put x
    // before y, so ncdump lists each column's two rows together.
    EXPECT_NE(run.output.find("float snowcover(time, x, y)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" time = 16305120, 16305180 ;"), std::string::npos);
    // Column 1 holds 48 for row 1 and 47 for row 2, taken from the latitude grid given in the
    // output settings.
    EXPECT_NE(run.output.find(" lat =\n  48, 47,\n  49, 48,\n  50, 49 ;"), std::string::npos) << run.output;
    // ncdump shows the fill value as "_".
    EXPECT_NE(run.output.find(" snowcover =\n  0.25, _,\n  0.5, _,\n  0.75, _,"), std::string::npos)
        << run.output;
}
