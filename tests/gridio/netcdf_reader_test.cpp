// The netCDF reader against files made independently (ncgen, cdo) and read
// by GDAL, the address forms, the guessing of variables, the open-file limit
// and the failures.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <netcdf.h>

#include "gridio/netcdf_grid.h"
#include "tests/gridio/netcdf_gif_helpers.h"

using gridio_test::CapturedLog;
using gridio_test::code_in_child;
using gridio_test::code_of;
using testsupport::TempDir;

namespace {

// Builds the path of a stored test file under the netcdf subdirectory of the test data directory.
std::string fixture(const std::string& name) { return testsupport::data_dir() + "/netcdf/" + name; }

// ncgen of a CDL file or text into out; kind "nc4" or "classic".
void ncgen(const std::string& cdlPath, const std::string& kind, const std::string& out) {
    // Runs ncgen with "-k kind" so the same CDL text can yield a netCDF-4 file or a classic one; a
    // nonzero exit fails the test with ncgen's output.
    auto run = testsupport::run_program({"ncgen", "-k", kind, "-o", out, cdlPath}, "", "", 60);
    ASSERT_EQ(run.exitCode, 0) << run.output;
}

// Every call writes the same fixture.cdl in dir, so each text replaces the one before and is
// always written as netCDF-4.
void ncgen_text(const TempDir& dir, const std::string& cdl, const std::string& out) {
    const std::string path = dir.file("fixture.cdl");
    testsupport::write_file(path, cdl);
    ncgen(path, "nc4", out);
}

// A macro rather than a function, because GTEST_SKIP has to return from the test body itself to
// stop the test.
#define REQUIRE_TOOL(name) \
    if (!testsupport::have_tool(name)) GTEST_SKIP() << name " is not installed"

// Layers are stored column by column from the north-west corner, so the index is col * nrows +
// row; with 3 rows, row 2 of column 3 is element 3 * 3 + 2 = 11.
double cell(const std::vector<double>& layer, const NetcdfLayerInfo& info, int row, int col) {
    return layer[static_cast<std::size_t>(col) * info.nrows + row];
}

// Each GDAL band is taken as one record, so band n is compared with the layer the reader returns
// for caller index n.
void expect_like_gdal(NetcdfGridReader& reader, const std::string& file, const std::string& variable,
                      const gridio_test::GdalRaster& gdal) {
    ASSERT_FALSE(gdal.bands.empty()) << gdal.error;
    for (std::size_t band = 0; band < gdal.bands.size(); ++band) {
        SCOPED_TRACE("record " + std::to_string(band));
        NetcdfLayerInfo info;
        // Set to the marker GDAL was asked to write for missing cells, so the two can be told
        // apart from a value that only happens to be equal.
        info.nodata = -1234.0;
        std::vector<double> layer;
        reader.ReadLayer(layer, file + "<" + variable + ">", info, static_cast<int>(band), -1, -1, -1, -1, -1);
        ASSERT_EQ(info.nrows, gdal.nrows);
        ASSERT_EQ(info.ncols, gdal.ncols);
        for (int i = 0; i < info.nrows; ++i)
            for (int j = 0; j < info.ncols; ++j) {
                const double expected = gdal.at(band, i, j);
                const double got = cell(layer, info, i, j);
                // Cells GDAL marks as missing must come back as whatever nodata the reader
                // reports, not as the marker itself; other cells may differ by a relative 1e-9
                // plus 1e-12 absolute to allow for unpacking in floating point.
                if (expected == -1234.0)
                    EXPECT_EQ(got, info.nodata) << "row " << i << " col " << j;
                else
                    EXPECT_NEAR(got, expected, 1e-9 * std::fabs(expected) + 1e-12) << "row " << i << " col " << j;
            }
    }
}

// One generated file: its CDL fixture, ncgen kind, data variable, expected record count and
// expected geometry.
struct ForeignCase {
    const char* cdl;
    const char* kind;
    const char* variable;
    int records;
    double xllcorner, yllcorner, cellsize;
};

// The corner values are the first "x" and the southernmost "y" as stored:
// fractional coordinates stay fractional.
const ForeignCase kForeign[] = {
    {"rising_packed.cdl", "nc4", "tair", 2, 1000.5, 47.5, 10.0},
    {"rising_packed.cdl", "classic", "tair", 2, 1000.5, 47.5, 10.0},
    {"falling_float.cdl", "nc4", "precip", 3, 100.0, 4500.0, 1000.0},
    {"falling_float.cdl", "classic", "precip", 3, 100.0, 4500.0, 1000.0},
};

}  // namespace

// Each fixture is built in both netCDF-4 and classic form and must give the same cells and
// geometry in both.
TEST(NetcdfReader, FilesFromNcgenReadAsGdalReadsThem) {
    REQUIRE_TOOL("ncgen");
    TempDir dir;
    CapturedLog log;
    NetcdfGridReader reader(log.log);
    std::vector<std::string> sources;
    for (const ForeignCase& c : kForeign) {
        const std::string file = dir.file(std::string(c.kind) + "_" + c.cdl + ".nc");
        ncgen(fixture(c.cdl), c.kind, file);
        // GDAL's subdataset syntax, NETCDF:"file":variable, chooses the same variable the reader
        // is given in its address.
        sources.push_back("NETCDF:\"" + file + "\":" + c.variable);
    }
    // All sources are read in one call; rasters[n] belongs to kForeign[n] because sources was
    // filled in that order.
    const auto rasters = gridio_test::gdal_read_all(sources, -1234.0);
    for (size_t n = 0; n < std::size(kForeign); ++n) {
        const ForeignCase& c = kForeign[n];
        SCOPED_TRACE(std::string(c.cdl) + " " + c.kind);
        // Rebuilds the same name as the first loop so that this file is the one GDAL read.
        const std::string file = dir.file(std::string(c.kind) + "_" + c.cdl + ".nc");
        expect_like_gdal(reader, file, c.variable, rasters[n]);

        NetcdfLayerInfo info;
        std::vector<double> layer;
        // A separate read of record 0 for the metadata, which expect_like_gdal does not check.
        reader.ReadLayer(layer, file + "<" + c.variable + ">", info, 0, -1, -1, -1, -1, -1);
        EXPECT_EQ(info.recordCount, c.records);
        EXPECT_DOUBLE_EQ(info.xllcorner, c.xllcorner);
        EXPECT_DOUBLE_EQ(info.yllcorner, c.yllcorner);
        EXPECT_DOUBLE_EQ(info.cellsize, c.cellsize);
        EXPECT_FALSE(info.cornerCoordinates);
        EXPECT_TRUE(reader.HasTimeAxis());
    }
}

// The offset of a packed variable must be applied as a fraction, and the packed fill value must
// come out unscaled.
TEST(NetcdfReader, PackedOffsetIsNotTruncatedAndPackedNodataStaysNodata) {
    REQUIRE_TOOL("ncgen");
    TempDir dir;
    CapturedLog log;
    NetcdfGridReader reader(log.log);
    const std::string file = dir.file("t.nc");
    ncgen(fixture("rising_packed.cdl"), "nc4", file);
    NetcdfLayerInfo info;
    std::vector<double> layer;
    // The caller index is -1, so the record comes from the address, "<tair>0".
    reader.ReadLayer(layer, file + "<tair>0", info, -1, -1, -1, -1, -1, -1);
    // Stored 0 in the south-east cell (last row stored first: rising "y").
    EXPECT_DOUBLE_EQ(cell(layer, info, 2, 3), 273.15);
    EXPECT_DOUBLE_EQ(cell(layer, info, 0, 0), 10.0 + 273.15);
    // The reported nodata is the packed fill value itself, and the missing cell holds exactly that
    // value rather than fill * scale + offset.
    EXPECT_EQ(info.nodata, -32767.0);
    EXPECT_EQ(cell(layer, info, 1, 3), -32767.0);
}

// cdo sets hourly times from 2001-01-01 and duplicates the random field to 3 records, which is the
// recordCount expected below.
TEST(NetcdfReader, FilesFromCdoReadAsGdalReadsThem) {
    REQUIRE_TOOL("cdo");
    TempDir dir;
    CapturedLog log;
    NetcdfGridReader reader(log.log);
    const std::string plain = dir.file("cdo.nc");
    auto run = testsupport::run_program({"cdo", "-s", "-f", "nc4", "-settaxis,2001-01-01,00:00:00,1hour",
                                         "-setname,tair", "-duplicate,3", "-random," + fixture("cdo_grid.txt") + ",7",
                                         plain},
                                        dir.path(), "", 120);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string packed = dir.file("cdo_packed.nc");
    // A packed copy of the same data, so packed and plain storage are both compared against GDAL.
    run = testsupport::run_program({"cdo", "-s", "-f", "nc4", "-pack", plain, packed}, dir.path(), "", 120);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string files[] = {plain, packed};
    const auto rasters = gridio_test::gdal_read_all(
        {"NETCDF:\"" + plain + "\":tair", "NETCDF:\"" + packed + "\":tair"}, -1234.0);
    for (size_t n = 0; n < std::size(files); ++n) {
        const std::string& file = files[n];
        SCOPED_TRACE(file);
        expect_like_gdal(reader, file, "tair", rasters[n]);
        NetcdfLayerInfo info;
        std::vector<double> layer;
        // No "<variable>" in the address, so the variable must be guessed.
        reader.ReadLayer(layer, file, info, 0, -1, -1, -1, -1, -1);
        EXPECT_EQ(info.variable, "tair");  // the only variable that is no coordinate
        EXPECT_DOUBLE_EQ(info.xllcorner, 1000.0);
        EXPECT_DOUBLE_EQ(info.yllcorner, 5000.0);
        EXPECT_DOUBLE_EQ(info.cellsize, 1000.0);
        EXPECT_EQ(info.recordCount, 3);
    }
}

// The data variable is stored as (t, x, y) with "y" rising, so x is the outer dimension and the
// southern row comes first within each column.
TEST(NetcdfReader, ColumnsOuterWithRisingYAreReversedWithinColumns) {
    REQUIRE_TOOL("ncgen");
    TempDir dir;
    CapturedLog log;
    NetcdfGridReader reader(log.log);
    const std::string file = dir.file("cols.nc");
    ncgen_text(dir,
               "netcdf cols { dimensions: t = UNLIMITED ; x = 2 ; y = 2 ;\n"
               "variables: double t(t) ; double x(x) ; double y(y) ; double v(t, x, y) ;\n"
               "data: t = 0 ; x = 0, 10 ; y = 0, 10 ; v = 1, 2, 3, 4 ; }\n",
               file);
    NetcdfLayerInfo info;
    std::vector<double> layer;
    reader.ReadLayer(layer, file + "<v>", info, 0, -1, -1, -1, -1, -1);
    // Stored order is v[x0,y0]=1, v[x0,y1]=2, v[x1,y0]=3, v[x1,y1]=4; column x0 read from the
    // north is 2, 1 and column x1 is 4, 3.
    EXPECT_EQ(layer, (std::vector<double>{2, 1, 4, 3}));
    EXPECT_DOUBLE_EQ(info.yllcorner, 0.0);
    EXPECT_DOUBLE_EQ(info.cellsize, 10.0);
    // Expected false even though a "t" variable holds data.
    EXPECT_FALSE(reader.HasTimeAxis());
}

// Each case rebuilds g.nc with its own "y" values and attributes on v; x is always 0.5 and 1.5.
TEST(NetcdfReader, GeometryAndNodataFromCoordinatesAndAttributes) {
    REQUIRE_TOOL("ncgen");
    TempDir dir;
    struct Case {
        int nrows;
        std::string y;           // values of "y"
        std::string attributes;  // of the data variable
        double yllcorner, cellsize, nodata;
    };
    // Rising and falling "y" both give the southernmost value as yllcorner. A default_cellsize of
    // 25 replaces the spacing of 100. With a single row, 10 is expected. missing_value (-2) wins
    // over _FillValue (-1). With neither attribute, the caller's -5 is kept.
    const Case cases[] = {
        {3, "100, 200, 300", "", 100, 100, -5},
        {3, "300, 200, 100", "", 100, 100, -5},
        {3, "100, 200, 300", "v:default_cellsize = 25. ;", 100, 25, -5},
        {1, "47.5", "", 47.5, 10, -5},
        {3, "10.25, 10.5, 10.75", "v:_FillValue = -1. ; v:missing_value = -2. ;", 10.25, 0.25, -2},
        {3, "10.25, 10.5, 10.75", "v:_FillValue = -1. ;", 10.25, 0.25, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y + " " + c.attributes);
        // Same name on every pass: ncgen's -o replaces the file, and a new reader is made for each
        // case below.
        const std::string file = dir.file("g.nc");
        ncgen_text(dir,
                   "netcdf g { dimensions: t = 1 ; y = " + std::to_string(c.nrows) +
                       " ; x = 2 ;\n variables: double y(y) ; double x(x) ; double v(t, y, x) ; " + c.attributes +
                       "\n data: y = " + c.y + " ; x = 0.5, 1.5 ; }\n",
                   file);
        CapturedLog log;
        NetcdfGridReader reader(log.log);
        NetcdfLayerInfo info;
        // The caller's nodata, expected back unchanged only when v has neither _FillValue nor
        // missing_value.
        info.nodata = -5;
        std::vector<double> layer;
        reader.ReadLayer(layer, file + "<v>", info, 0, -1, -1, -1, -1, -1);
        EXPECT_EQ(info.yllcorner, c.yllcorner);
        EXPECT_EQ(info.cellsize, c.cellsize);
        EXPECT_EQ(info.nodata, c.nodata);
        // The first stored "x" as it is, not moved by half a cell.
        EXPECT_EQ(info.xllcorner, 0.5);
    }
}

// Precedence of the record choice: a nonnegative index in the address, then a nonnegative caller
// index, then the date.
TEST(NetcdfReader, AddressIndexWinsThenCallerIndexThenDate) {
    REQUIRE_TOOL("ncgen");
    TempDir dir;
    CapturedLog log;
    NetcdfGridReader reader(log.log);
    const std::string file = dir.file("tempr.nc");
    ncgen(fixture("falling_float.cdl"), "nc4", file);
    struct Case {
        std::string suffix;
        int callerIndex;
        int hour;  // of 2001-01-01; -1 for no date
        double southWest;
    };
    // Records: 0 at 00:00 (2 in the south-west cell), 1 at 01:00 (4), 2 at 02:00 (10).
    const Case cases[] = {
        {"<precip>2", 0, 1, 10.0},  {"<precip>2", -1, -1, 10.0}, {"<precip>", 1, 2, 4.0},
        {"<precip>-1", 1, 0, 4.0},  {"<precip>", -1, 2, 10.0},   {"<precip>-1", -1, 1, 4.0},
        {"<precip>+1", -1, -1, 4.0}, {"", 0, 2, 2.0},             {"", -1, 1, 4.0},
    };
    // For example "<precip>2" with caller index 0 and hour 1 still gives record 2 (10).
    // "<precip>-1" with caller index 1 gives record 1 (4), so -1 in the address counts as no
    // index. "+1" is read as 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix + " index " + std::to_string(c.callerIndex) + " hour " + std::to_string(c.hour));
        NetcdfLayerInfo info;
        std::vector<double> layer;
        // A negative hour turns year, month and day to -1 as well, so the date is left out
        // completely and only the indices can choose.
        const int y = c.hour < 0 ? -1 : 2001, m = c.hour < 0 ? -1 : 1, d = c.hour < 0 ? -1 : 1;
        reader.ReadLayer(layer, file + c.suffix, info, c.callerIndex, y, m, d, c.hour, c.hour < 0 ? -1 : 0);
        // Row 1, column 0 is the south-west cell whose value per record is listed above.
        EXPECT_EQ(cell(layer, info, 1, 0), c.southWest);
        EXPECT_EQ(info.variable, "precip");
    }
}

// Lookups jump backwards, repeat and cross the day boundary, so finding a date must not depend on
// the order of earlier reads.
TEST(NetcdfReader, DatesFoundInAnyOrderFromTheCachedAxis) {
    TempDir dir;
    CapturedLog log;
    const std::string file = dir.file("series.nc");
    {
        NetcdfGridWriter writer(log.log);
        // 48 hourly layers from 2001-03-01 00:00; hour h goes to day 1 + h / 24 at hour h % 24, so
        // h = 47 is 2 March at 23:00.
        for (int h = 0; h < 48; ++h) {
            // The first value of each layer equals its hour, so layer[0] shows which record was
            // found.
            const double v[2] = {static_cast<double>(h), -static_cast<double>(h)};
            writer.WriteLayer(true, v, nullptr, file, "q", -9999.0, 1.0, 2, 1, 2001, 3, 1 + h / 24, h % 24, 0);
        }
    }
    NetcdfGridReader reader(log.log);
    for (int h : {0, 1, 2, 47, 46, 10, 11, 11, 3, 47, 0}) {
        NetcdfLayerInfo info;
        std::vector<double> layer;
        reader.ReadLayer(layer, file, info, -1, 2001, 3, 1 + h / 24, h % 24, 0);
        EXPECT_EQ(layer[0], h) << "hour " << h;
    }
    NetcdfLayerInfo info;
    std::vector<double> layer;
    // 5 March is past the 48 hours written, so the search must fail with 26 and the reader's
    // exception entry.
    EXPECT_EQ(code_of([&] { reader.ReadLayer(layer, file, info, -1, 2001, 3, 5, 0, 0); }), 26);
    EXPECT_NE(log.text().find("exception occured when reading from netCDF file " + file + ". Internal message is: "),
              std::string::npos);
}

// The file sits in a subdirectory, so the expected names show the guess uses only the base name,
// "tempr_timeseries.nc".
TEST(NetcdfReader, VariableGuessedFromFileNameThenDotlessThenFirstOther) {
    REQUIRE_TOOL("ncgen");
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    struct Case {
        std::string file;
        std::string variables;  // CDL declarations besides x, y, time
        std::string expected;
        bool info;
    };
    // The first case finds "tempr". The second has no "tempr" and finds the name with the dot
    // removed. The third has neither and expects "b" along with the address-form hint in the log,
    // which the first two cases must not log.
    const Case cases[] = {
        {"out/tempr_timeseries.nc", "double tempr(time, y, x) ; double a(time, y, x) ;", "tempr", false},
        {"out/tempr_timeseries.nc", "double tempr_timeseriesnc(time, y, x) ; double a(time, y, x) ;",
         "tempr_timeseriesnc", false},
        {"out/tempr_timeseries.nc", "double crs ; double lon(y, x) ; double zz(time, y, x) ; double b(time, y, x) ;",
         "b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variables);
        const std::string file = dir.file(c.file);
        ncgen_text(dir,
                   "netcdf g { dimensions: time = 1 ; y = 1 ; x = 1 ;\n variables: double time(time) ; double x(x) ; "
                   "double y(y) ; " +
                       c.variables + "\n}\n",
                   file);
        CapturedLog log;
        NetcdfGridReader reader(log.log);
        NetcdfLayerInfo info;
        std::vector<double> layer;
        // No address suffix, so the variable has to be guessed.
        reader.ReadLayer(layer, file, info, 0, -1, -1, -1, -1, -1);
        EXPECT_EQ(info.variable, c.expected);
        const bool logged = log.text().find("netcdf input file names should be provided as filename<varname>timestep "
                                            "(example: \"temperature.nc<tair>12\").") != std::string::npos;
        EXPECT_EQ(logged, c.info);
    }
}

// temp.nc holds only "x" and "y", so every guess fails and the error names the dotless name
// "tempnc"; with an explicit "<tair>" it names "tair".
TEST(NetcdfReader, MissingVariableNamesTheLastNameTried) {
    REQUIRE_TOOL("ncgen");
    TempDir dir;
    CapturedLog log;
    NetcdfGridReader reader(log.log);
    const std::string file = dir.file("temp.nc");
    ncgen_text(dir, "netcdf g { dimensions: t = 1 ; y = 1 ; x = 1 ;\n variables: double x(x) ; double y(y) ; }\n",
               file);
    NetcdfLayerInfo info;
    std::vector<double> layer;
    EXPECT_EQ(code_of([&] { reader.ReadLayer(layer, file, info, 0, -1, -1, -1, -1, -1); }), 26);
    EXPECT_NE(log.text().find("cannot find variable \"tempnc\" in file \"" + file + "\" for reading from netCDF."),
              std::string::npos)
        << log.text();
    EXPECT_EQ(code_of([&] { reader.ReadLayer(layer, file + "<tair>", info, 0, -1, -1, -1, -1, -1); }), 26);
    EXPECT_NE(log.text().find("cannot find variable \"tair\""), std::string::npos);
}

// A classic file whose record count (bytes 4..7, big-endian) was damaged:
// neither the time axis nor a layer read may trust it.
TEST(NetcdfReader, DamagedRecordCountOfAClassicFileEndsWith26InBoundedTime) {
    // The data stays valid; only the record count in the header is changed after ncgen.
    REQUIRE_TOOL("ncgen");
    TempDir dir;
    const std::string cdl = dir.file("g.cdl");
    testsupport::write_file(cdl,
                            "netcdf g { dimensions: time = UNLIMITED ; x = 2 ; y = 1 ;\n"
                            " variables: double time(time) ; double x(x) ; double y(y) ; float g(time, x, y) ;\n"
                            " data: time = 60 ; x = 0, 1 ; y = 0 ; g = 1, 2 ; }\n");
    const std::string file = dir.file("g.nc");
    ncgen(cdl, "classic", file);
    {
        // Opened for both reading and writing so the four bytes are overwritten in place and the
        // file is not truncated.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4);
        f.write("\x7F\xFF\xFF\xFF", 4);
    }
    struct Case {
        const char* name;
        int layerIndex, year;
    };
    // Both a lookup by date and a read by index must fail on the record count.
    for (const Case& c : {Case{"by date", -1, 1970}, Case{"by index", 0, -1}}) {
        SCOPED_TRACE(c.name);
        // The lambda makes its own log and reader, so each case starts without open files or
        // cached axes.
        const int code = code_in_child([&] {
            CapturedLog log;
            NetcdfGridReader reader(log.log);
            NetcdfLayerInfo info;
            std::vector<double> layer;
            try {
                reader.ReadLayer(layer, file + "<g>", info, c.layerIndex, c.year, 1, 1, 1, 0);
            } catch (int) {
                // The handler only checks the log and rethrows the reader's code; a failure
                // without this message throws 99 instead, so 26 is not seen.
                if (log.text().find("holds more values than the file can store") == std::string::npos) throw 99;
                throw;
            }
        });
        EXPECT_EQ(code, 26);
    }
}

// Classic headers patched where the library would smash the binding's name
// buffer, allocate gigabytes or read nonsense. Offsets are those of the file
// below: at for CDF-1 and CDF-2, at5 for CDF-5 (the low word of 8-byte counts).
struct HeaderDamage {
    // Label for SCOPED_TRACE.
    const char* what;
    // Byte offsets of the 4-byte word to overwrite: at for CDF-1 and CDF-2, at5 for CDF-5.
    int at, at5;
    // Written big-endian over the four bytes at the chosen offset.
    std::uint32_t value;
    bool grow;  // file padded to 80 MiB, so only the header cap refuses it
    // Text expected in the log; for CDF-5 only the part before " at byte" is checked.
    const char* message;
};
// Every row must make the reader refuse the file with 26 and its "damaged header" entry.
const HeaderDamage kHeaderDamage[] = {
    {"name length", 16, 28, 260, false, "name of dimension 0 at byte 16 is 260 bytes long (at most 256)"},
    {"dimension count", 12, 20, 0x7FFFFFFF, false, "count of dimensions 2147483647 before byte"},
    {"attribute count", 56, 92, 0x7FFFFFFF, false, "count of attributes of the file 2147483647 before byte"},
    {"attribute values", 76, 120, 0x7FFFFFFF, false, "value count of attribute 0 of the file 2147483647"},
    {"variable count", 92, 140, 0x7FFFFFFF, false, "count of variables 2147483647 before byte"},
    {"list tag", 8, 12, 0x0D, false, "unknown tag 0xd at byte"},
    {"variable type", 120, 184, 0x21, false, "unknown type 33 of variable 0 at byte"},
    {"dimension id", 108, 168, 9, false, "dimension id 9 of variable 0 at byte"},
    {"huge header", 76, 120, 70u << 20, true, "header larger than 64 MiB"},
};

TEST(NetcdfReader, DamagedClassicHeaderEndsWith26BeforeTheLibraryOpensIt) {
    REQUIRE_TOOL("ncgen");
    TempDir dir;
    const std::string cdl = dir.file("g.cdl");
    testsupport::write_file(cdl,
                            "netcdf g { dimensions: t = UNLIMITED ; x = 2 ; y = 1 ;\n"
                            " variables: double t(t) ; double x(x) ; double y(y) ; float g(t, y, x) ; g:units = \"m\" ;\n"
                            " :title = \"damaged\" ;\n"
                            " data: t = 60 ; x = 0, 1 ; y = 0 ; g = 1, 2 ; }\n");
    // The same CDL is built in each of the three classic formats so every offset column is used.
    for (const char* kind : {"classic", "64-bit offset", "cdf5"}) {
        SCOPED_TRACE(kind);
        const std::string good = dir.file("good.nc");
        ncgen(cdl, kind, good);
        {
            CapturedLog log;
            NetcdfGridReader reader(log.log);
            NetcdfLayerInfo info;
            std::vector<double> layer;
            // The unpatched file must read as {1, 2}, so a failure below comes from the patched
            // word alone.
            reader.ReadLayer(layer, good + "<g>", info, 0, -1, -1, -1, -1, -1);
            EXPECT_EQ(layer, (std::vector<double>{1, 2}));
        }
        const std::string bytes = testsupport::read_file(good);
        // The byte after "CDF" is the format version, and 5 means CDF-5 with 8-byte counts.
        const bool cdf5 = bytes[3] == 5;
        for (const HeaderDamage& d : kHeaderDamage) {
            SCOPED_TRACE(d.what);
            std::string damaged = bytes;
            const std::size_t at = static_cast<std::size_t>(cdf5 ? d.at5 : d.at);
            // Most significant byte first: value >> (24 - 8k) for k = 0..3, so 260 = 0x104 writes
            // the bytes 00 00 01 04.
            for (int k = 0; k < 4; ++k) damaged[at + k] = static_cast<char>(d.value >> (24 - 8 * k) & 0xFF);
            const std::string file = dir.file("damaged.nc");
            testsupport::write_file(file, damaged);
            // The "huge header" value is 70u << 20, 70 MiB; padding to 80 MiB keeps it inside the
            // file, so only the 64 MiB cap can refuse it.
            if (d.grow) std::filesystem::resize_file(file, std::uintmax_t{80} << 20);
            std::string message = d.message;
            // CDF-5 offsets differ from those in the messages, so only the text before " at byte"
            // is compared.
            if (cdf5) message = message.substr(0, message.find(" at byte"));
            const int code = code_in_child([&] {
                CapturedLog log;
                NetcdfGridReader reader(log.log);
                NetcdfLayerInfo info;
                std::vector<double> layer;
                try {
                    reader.ReadLayer(layer, file + "<g>", info, 0, -1, -1, -1, -1, -1);
                } catch (int) {
                    const std::string text = log.text();
                    // Both the file's "damaged header" prefix and the case's message must appear,
                    // or the code becomes 99.
                    if (text.find("damaged header of netCDF file \"" + file + "\": ") == std::string::npos ||
                        text.find(message) == std::string::npos)
                        throw 99;
                    throw;
                }
            });
            EXPECT_EQ(code, 26);
        }
    }
}

// The reader holds at most 1000 files open: rereading them adds none, and a new file after that is
// refused with 1100.
TEST(NetcdfReader, ThousandOpenFilesAreKeptTheNextIsRefused) {
    REQUIRE_TOOL("ncgen");
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // 1000 files kept open plus the test's own descriptors need more than the usual soft limit, so
    // the limit is raised to 1100 where the hard limit allows.
    if (limit.rlim_cur < 1100) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1100);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Skips when the hard limit kept the soft limit under 1100.
    if (limit.rlim_cur < 1100) GTEST_SKIP() << "cannot raise the open-file limit to 1100";
    TempDir dir;
    const std::string first = dir.file("f0.nc");
    // Classic files: the count is the reader's, whatever the format, and a
    // thousand HDF5 opens take twenty times as long.
    testsupport::write_file(dir.file("fixture.cdl"),
                            "netcdf g { dimensions: t = 1 ; y = 1 ; x = 1 ;\n variables: double v(t, y, x) ;\n"
                            " data: v = 7 ; }\n");
    ncgen(dir.file("fixture.cdl"), "classic", first);
    // Copies f1 to f1000 next to f0, 1001 files in all, so one is left over for the refusal.
    for (int k = 1; k <= 1000; ++k)
        std::filesystem::copy_file(first, dir.file("f" + std::to_string(k) + ".nc"));
    CapturedLog log;
    NetcdfGridReader reader(log.log);
    NetcdfLayerInfo info;
    std::vector<double> layer;
    // The second round reads the same 1000 files again, which must reuse the open ones rather than
    // count them twice.
    for (int round = 0; round < 2; ++round)
        for (int k = 0; k < 1000; ++k) reader.ReadLayer(layer, dir.file("f" + std::to_string(k) + ".nc<v>"), info, 0,
                                                        -1, -1, -1, -1, -1);
    EXPECT_EQ(reader.OpenFileCount(), 1000u);
    // f1000 is the 1001st distinct file.
    EXPECT_EQ(code_of([&] { reader.ReadLayer(layer, dir.file("f1000.nc<v>"), info, 0, -1, -1, -1, -1, -1); }),
              1100);
    EXPECT_NE(log.text().find("more than 1000 different netCDF files can not be hold open at the same time. If you "
                              "read time series of input grids from netCDF, please put all the single nc files into "
                              "one large file or into some groups of files"),
              std::string::npos);
    // The refused file must not be added to the count.
    EXPECT_EQ(reader.OpenFileCount(), 1000u);
}

TEST(NetcdfReader, MalformedInputEndsWith26UnderTimeout) {
    REQUIRE_TOOL("ncgen");
    TempDir dir;
    const std::string good = dir.file("good.nc");
    ncgen(fixture("falling_float.cdl"), "nc4", good);
    const std::string bytes = testsupport::read_file(good);
    // Cut to a third of its size.
    testsupport::write_file(dir.file("truncated.nc"), bytes.substr(0, bytes.size() / 3));
    std::string corrupt = bytes;
    // XORs every 97th byte from byte 64 onwards with 0x5A, flipping bits spread across the whole
    // file.
    for (std::size_t k = 64; k < corrupt.size(); k += 97) corrupt[k] = static_cast<char>(corrupt[k] ^ 0x5A);
    testsupport::write_file(dir.file("corrupt.nc"), corrupt);
    const std::string classic = dir.file("classic.nc");
    ncgen(fixture("falling_float.cdl"), "classic", classic);
    const std::string cbytes = testsupport::read_file(classic);
    // A classic file cut inside its header; one cut in its last record is valid
    // to the library (the missing values read as fill values).
    testsupport::write_file(dir.file("classic_truncated.nc"), cbytes.substr(0, 40));
    // Both "y" values are 5, so the rows have no spacing.
    ncgen_text(dir,
               "netcdf g { dimensions: t = 1 ; y = 2 ; x = 1 ;\n variables: double y(y) ; double v(t, y, x) ;\n"
               " data: y = 5, 5 ; v = 1, 2 ; }\n",
               dir.file("flat.nc"));
    // v has no third dimension.
    ncgen_text(dir,
               "netcdf g { dimensions: y = 1 ; x = 1 ;\n variables: double v(y, x) ;\n data: v = 1 ; }\n",
               dir.file("twodims.nc"));
    // The "y" coordinate is two-dimensional.
    ncgen_text(dir,
               "netcdf g { dimensions: y = 1 ; x = 1 ; t = 1 ;\n variables: double y(y, x) ; double v(t, y, x) ;\n"
               " data: v = 1 ; }\n",
               dir.file("ytwodims.nc"));
    // The last four addresses use the good file: record 3 of 3 records (0 to 2), an unclosed "<",
    // a non-numeric index and -2.
    const std::string cases[] = {
        dir.file("missing.nc"),        dir.file("truncated.nc"),  dir.file("corrupt.nc<precip>1"),
        dir.file("classic_truncated.nc<precip>2"), dir.file("flat.nc<v>"), dir.file("twodims.nc<v>"),
        dir.file("ytwodims.nc<v>"),    good + "<precip>3",        good + "<precip",
        good + "<precip>x1",           good + "<precip>-2",
    };
    for (const std::string& address : cases) {
        SCOPED_TRACE(address);
        const int code = code_in_child([&] {
            CapturedLog log;
            NetcdfGridReader reader(log.log);
            NetcdfLayerInfo info;
            std::vector<double> layer;
            reader.ReadLayer(layer, address, info, 0, -1, -1, -1, -1, -1);
            // Reached only if ReadLayer returns; the lambda then throws 99 unless the exception
            // entry was logged.
            if (log.text().find("exception occured when reading from netCDF file") == std::string::npos) throw 99;
        });
        EXPECT_EQ(code, 26);
    }
}

// Two layers are written to s.nc, the second one dated before 1970.
TEST(NetcdfReader, TimeStampOfALayer) {
    TempDir dir;
    CapturedLog log;
    const std::string file = dir.file("s.nc");
    {
        NetcdfGridWriter writer(log.log);
        const double v[1] = {1.0};
        writer.WriteLayer(true, v, nullptr, file, "s", -9999.0, 1.0, 1, 1, 2001, 1, 1, 6, 0);
        writer.WriteLayer(true, v, nullptr, file, "s", -9999.0, 1.0, 1, 1, 1969, 12, 31, 23, 0);
    }
    NetcdfGridReader reader(log.log);
    // Before any read the reader has no time axis for the file and returns an empty string.
    EXPECT_EQ(reader.GetTimeStamp(file, 0), "");  // nothing read yet
    NetcdfLayerInfo info;
    std::vector<double> layer;
    reader.ReadLayer(layer, file, info, 0, -1, -1, -1, -1, -1);
    EXPECT_EQ(reader.GetTimeStamp(file, 0), "2001-01-01 06:00:00");
    // Index 1 is 1969-12-31 23:00, outside 1970 to 3000, so the reader fails with 1101 and the
    // message checked below.
    EXPECT_EQ(code_of([&] { reader.GetTimeStamp(file, 1); }), 1101);
    EXPECT_NE(log.text().find("actual time value in netCDF is invalid (either before 1970-01-01 or after 3000-12-31)"),
              std::string::npos);
}

namespace {

// A netCDF-4 file of one float variable v(t, y, x) that holds no values: its
// dimensions cost nothing, whatever they say.
void empty_netcdf4(const std::string& file, std::size_t records, std::size_t rows, std::size_t columns) {
    // Creates the file, defines the three dimensions and a chunked float v, and closes it without
    // writing any values.
    int id = 0, t = 0, y = 0, x = 0, v = 0;
    ASSERT_EQ(nc_create(file.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), NC_NOERR);
    ASSERT_EQ(nc_def_dim(id, "t", records, &t), NC_NOERR);
    ASSERT_EQ(nc_def_dim(id, "y", rows, &y), NC_NOERR);
    ASSERT_EQ(nc_def_dim(id, "x", columns, &x), NC_NOERR);
    const int dims[3] = {t, y, x};
    ASSERT_EQ(nc_def_var(id, "v", NC_FLOAT, 3, dims, &v), NC_NOERR);
    // One chunk covers at most 1024 values of a single row of a single record, whatever the
    // dimensions are.
    const std::size_t chunks[3] = {1, 1, std::min<std::size_t>(columns, 1024)};
    ASSERT_EQ(nc_def_var_chunking(id, v, NC_CHUNKED, chunks), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);
}

}  // namespace

// The file's size bounds nothing in a netCDF-4 file, so its dimensions are
// checked before anything is allocated.
TEST(NetcdfReader, AbsurdNetcdf4DimensionsEndWith26BeforeAllocating) {
    // Each case is checked against the reader's own message, so the refusal has to come from its
    // size checks.
    TempDir dir;
    struct Case {
        const char* name;
        std::size_t records, rows, columns;
        std::string message;
    };
    // 40000 * 40000 = 1,600,000,000 cells, above the 268435456 limit. 2^32 + 6 = 4294967302 does
    // not fit in an int.
    const Case cases[] = {
        {"huge layer", 1, 40000, 40000, "layer of 40000 x 40000 cells (dimensions \"y\", \"x\") is larger than 268435456 cells"},
        {"dimension beyond int", 1, 1, (std::size_t{1} << 32) + 6,
         "dimension \"x\" of 4294967302 is longer than a grid can be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("big.nc");
        // Same name on every pass; NC_CLOBBER in empty_netcdf4 replaces the file.
        empty_netcdf4(file, c.records, c.rows, c.columns);
        const int code = code_in_child([&] {
            CapturedLog log;
            NetcdfGridReader reader(log.log);
            NetcdfLayerInfo info;
            std::vector<double> layer;
            try {
                reader.ReadLayer(layer, file + "<v>", info, 0, -1, -1, -1, -1, -1);
            } catch (int) {
                // The message has to follow the file name and "Internal message is: " in the
                // exception entry, or the code becomes 99.
                if (log.text().find(file + ". Internal message is: " + c.message) == std::string::npos) throw 99;
                throw;
            }
        });
        EXPECT_EQ(code, 26);
    }
}
