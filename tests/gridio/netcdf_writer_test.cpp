// The netCDF writer: the layout ncdump shows, records appended within a run,
// files replaced across runs, the names derived from output paths.
#include <gtest/gtest.h>

#include <sstream>

#include "gridio/netcdf_grid.h"
#include "tests/gridio/netcdf_gif_helpers.h"

using gridio_test::CapturedLog;
using gridio_test::code_of;
using testsupport::TempDir;

namespace {

// GTEST_SKIP returns from the test body, so nothing after this check runs without the tool; `name`
// must be a string literal, as it is joined to the message by literal concatenation.
#define REQUIRE_TOOL(name) \
    if (!testsupport::have_tool(name)) GTEST_SKIP() << name " is not installed"

// ncdump's text without the first line (it names the file) and without the
// library versions.
std::string ncdump(const std::vector<std::string>& options, const std::string& file) {
    std::vector<std::string> argv{"ncdump"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    auto run = testsupport::run_program(argv, "", "", 60);
    // EXPECT rather than ASSERT, so a failed run still returns its filtered text and the caller's
    // comparison shows what differs; the tool's output goes with the failure.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::istringstream in(run.output);
    std::string line, text;
    std::getline(in, line);
    while (std::getline(in, line))
        if (line.find("_NCProperties") == std::string::npos) text += line + "\n";
    return text;
}

// The writes below pass 2 rows and 3 columns for these six values; kFloatLayer holds the same
// numbers, so a float layer read back can be compared with kLayer.
const double kLayer[6] = {1, 2, 3, 4, 5, 6};  // 3 columns of 2 rows
const float kFloatLayer[6] = {1, 2, 3, 4, 5, 6};

}  // namespace

// Each case gives the file, variable and dotless names for one output path; `<< c.path` tells
// which case failed.
TEST(NetcdfNames, FileVariableAndDotlessNames) {
    struct Case {
        std::string path, file, variable, dotless;
    };
    // The cases cover a directory part holding dots and a backslash, a path already ending in
    // ".nc", a suffix ".ncx" that is not ".nc", and a name without any extension.
    const Case cases[] = {
        {"out/snow_cover-1.grd", "out/snow_cover-1.grd.nc", "snowcover1", "snow_cover-1grd"},
        {"out/tempr_timeseries.nc", "out/tempr_timeseries.nc", "tempr", "tempr_timeseriesnc"},
        {"a.nc.d\\b_x.ncx", "a.nc.d\\b_x.ncx", "bx", "b_xncx"},
        {"plain", "plain.nc", "plain", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(netcdf_file_name(c.path), c.file) << c.path;
        EXPECT_EQ(netcdf_variable_name(c.path), c.variable) << c.path;
        EXPECT_EQ(netcdf_dotless_name(c.path), c.dotless) << c.path;
    }
}

TEST(NetcdfNames, TimeValueIsMinutesSince1970TakenAsUtc) {
    // 1970 to 2001 is 31 years with 8 leap days, 11323 days, and 11323 × 1440 = 16305120 minutes.
    EXPECT_EQ(netcdf_time_value(2001, 1, 1, 0, 0), 16305120.0);
    // Hour 24 of one day is taken as midnight of the next.
    EXPECT_EQ(netcdf_time_value(2000, 12, 31, 24, 0), 16305120.0);
    EXPECT_EQ(netcdf_time_value(2000, 2, 29, 12, 30), netcdf_time_value(2000, 2, 28, 12, 30) + 1440.0);
    EXPECT_EQ(netcdf_time_value(1970, 1, 1, 0, 1), 1.0);
    EXPECT_TRUE(netcdf_dated(1, 1, 1, 0, 0));
    // An hour of -1 makes the time undated; the undated writes in this file pass -1 for year,
    // month, day, hour and minute.
    EXPECT_FALSE(netcdf_dated(2001, 1, 1, -1, 0));
}

TEST(NetcdfWriter, UndatedLayoutWithLatitudesAndAppendedRecords) {
    REQUIRE_TOOL("ncdump");
    TempDir dir;
    CapturedLog log;
    NetcdfGridWriter writer(log.log);
    writer.SetGeoreference(1000.0, 2000.0, 50.0);
    const double lat[6] = {47, 47.1, 47.2, 47.3, 47.4, 47.5};
    const double lon[6] = {8, 8.1, 8.2, 8.3, 8.4, 8.5};
    writer.SetLatitudeValues(lat);
    writer.SetLongitudeValues(lon);
    const std::string file = dir.file("tempr.nc");
    // Three writes by one writer to one file append records 0, 1 and 2 along the record dimension
    // "t".
    for (int k = 0; k < 3; ++k) writer.WriteLayer(true, kLayer, nullptr, file, "tempr", -9999.0, 50.0, 2, 3, -1, -1,
                                                  -1, -1, -1);
    std::string expected = testsupport::read_file(testsupport::data_dir() + "/netcdf/layout_undated.txt");
    // The stored layout holds two records; the 13 characters of "(2 currently)" are replaced with
    // the count of three.
    expected.replace(expected.find("(2 currently)"), 13, "(3 currently)");
    EXPECT_EQ(ncdump({"-hs"}, file), expected);
    const std::string data = ncdump({"-v", "x,y,t,lat"}, file);
    // x starts at the x corner 1000 and steps by the cell size 50 over 3 columns.
    EXPECT_NE(data.find(" x = 1000, 1050, 1100 ;"), std::string::npos) << data;
    // y runs from the top row down: the 2 rows give 2000 + 50 = 2050, then 2000.
    EXPECT_NE(data.find(" y = 2050, 2000 ;"), std::string::npos) << data;
    EXPECT_NE(data.find(" t = 0, 1, 2 ;"), std::string::npos) << data;
    // The search includes ncdump's line breaks, so it depends on how ncdump wraps the lat values.
    EXPECT_NE(data.find("47, 47.1,\n  47.2, 47.3,\n  47.4, 47.5 ;"), std::string::npos) << data;
}

TEST(NetcdfWriter, DatedFloatLayoutWithVerbatimTimeUnits) {
    REQUIRE_TOOL("ncdump");
    TempDir dir;
    CapturedLog log;
    NetcdfGridWriter writer(log.log);
    writer.SetGeoreference(1000.0, 2000.0, 50.0);
    const std::string path = dir.file("snow_cover-1.grd");
    const std::string file = netcdf_file_name(path);
    const std::string variable = netcdf_variable_name(path);
    writer.WriteLayer(false, nullptr, kFloatLayer, file, variable, -1.0, 50.0, 2, 3, 2001, 1, 1, 0, 0);
    writer.WriteLayer(false, nullptr, kFloatLayer, file, variable, -1.0, 50.0, 2, 3, 2001, 1, 1, 1, 0);
    EXPECT_EQ(ncdump({"-hs"}, file), testsupport::read_file(testsupport::data_dir() + "/netcdf/layout_dated.txt"));
    // Hours 0 and 1 of the same day give 16305120 and 16305120 + 60 = 16305180 minutes.
    EXPECT_NE(ncdump({"-v", "time"}, file).find(" time = 16305120, 16305180 ;"), std::string::npos);
}

TEST(NetcdfWriter, FirstWriteOfARunReplacesLaterWritesAppend) {
    TempDir dir;
    CapturedLog log;
    const std::string file = dir.file("g.nc");
    // A file that is not netCDF stands at the name, so the first write must replace it rather than
    // open it.
    testsupport::write_file(file, "not a netCDF file");
    for (int run = 0; run < 2; ++run) {
        NetcdfGridWriter writer(log.log);  // one per run, as each module owns one
        for (int k = 0; k < 2; ++k)
            writer.WriteLayer(true, kLayer, nullptr, file, "g", -9999.0, 1.0, 2, 3, -1, -1, -1, -1, -1);
        NetcdfGridReader reader(log.log);
        NetcdfLayerInfo info;
        std::vector<double> layer;
        // A count of 2 after the second run shows that the new writer replaced the file rather
        // than appending to the first run's two records, which would give 4.
        reader.ReadLayer(layer, file, info, 1, -1, -1, -1, -1, -1);
        EXPECT_EQ(info.recordCount, 2) << "run " << run;
    }
}

TEST(NetcdfWriter, NewVariableInAKnownFileStartsAtRecordZero) {
    TempDir dir;
    CapturedLog log;
    NetcdfGridWriter writer(log.log);
    const std::string file = dir.file("two.nc");
    const double other[6] = {9, 8, 7, 6, 5, 4};
    writer.WriteLayer(true, kLayer, nullptr, file, "a", -9999.0, 1.0, 2, 3, -1, -1, -1, -1, -1);
    writer.WriteLayer(true, kLayer, nullptr, file, "a", -9999.0, 1.0, 2, 3, -1, -1, -1, -1, -1);
    // "b" is new to the file, so its first record is 0, while "a" already holds records 0 and 1.
    writer.WriteLayer(false, nullptr, kFloatLayer, file, "b", -1.0, 1.0, 2, 3, -1, -1, -1, -1, -1);
    // "a" goes on at record 2; the write to "b" in between does not move it.
    writer.WriteLayer(true, other, nullptr, file, "a", -9999.0, 1.0, 2, 3, -1, -1, -1, -1, -1);
    NetcdfGridReader reader(log.log);
    NetcdfLayerInfo info;
    std::vector<double> layer;
    // "<b>0" picks variable b, record 0; its float values read back as the doubles of kLayer.
    reader.ReadLayer(layer, file + "<b>0", info, -1, -1, -1, -1, -1, -1);
    EXPECT_EQ(layer, std::vector<double>(kLayer, kLayer + 6));
    EXPECT_EQ(info.nodata, -1.0);
    reader.ReadLayer(layer, file + "<a>2", info, -1, -1, -1, -1, -1, -1);
    EXPECT_EQ(layer, std::vector<double>(other, other + 6));
}

TEST(NetcdfWriter, OwnLayerReadsBackUnchangedWithItsGeoreference) {
    TempDir dir;
    CapturedLog log;
    NetcdfGridWriter writer(log.log);
    writer.SetGeoreference(3500000.5, 5200000.0, 25.0);
    const std::string file = dir.file("r.nc");
    std::vector<double> values(12 * 7);
    // Every fifth cell (k = 0, 5, 10, …) holds the nodata value -9999 and the rest hold 0.1·k; the
    // exact comparison below requires both to come back unrounded.
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = k % 5 == 0 ? -9999.0 : 0.1 * k;
    writer.WriteLayer(true, values.data(), nullptr, file, "r", -9999.0, 25.0, 7, 12, -1, -1, -1, -1, -1);
    NetcdfGridReader reader(log.log);
    NetcdfLayerInfo info;
    std::vector<double> layer;
    reader.ReadLayer(layer, file, info, 0, -1, -1, -1, -1, -1);
    EXPECT_EQ(layer, values);
    EXPECT_EQ(info.variable, "r");
    EXPECT_EQ(info.nrows, 7);
    EXPECT_EQ(info.ncols, 12);
    EXPECT_EQ(info.xllcorner, 3500000.5);
    EXPECT_EQ(info.yllcorner, 5200000.0);
    EXPECT_EQ(info.cellsize, 25.0);
    EXPECT_EQ(info.nodata, -9999.0);
    EXPECT_TRUE(info.cornerCoordinates);
    // The layer was written undated (all date arguments -1), so the file has no time axis.
    EXPECT_FALSE(reader.HasTimeAxis());
}

TEST(NetcdfWriter, LibraryFailureIs26) {
    TempDir dir;
    CapturedLog log;
    NetcdfGridWriter writer(log.log);
    // The missing parent folders make the file's creation fail.
    const std::string file = dir.file("no/such/dir/g.nc");
    EXPECT_EQ(code_of([&] {
                  writer.WriteLayer(true, kLayer, nullptr, file, "g", -9999.0, 1.0, 2, 3, -1, -1, -1, -1, -1);
              }),
              26);
    EXPECT_NE(log.text().find("error creating " + file + " for writing in netCDF: "), std::string::npos);
    // A dated file takes no undated layer: its record dimension is "time", not "t".
    const std::string dated = dir.file("d.nc");
    // This dated write has to succeed for the next call to test the mismatch; it is not wrapped in
    // code_of, so a throw here fails the test.
    writer.WriteLayer(true, kLayer, nullptr, dated, "g", -9999.0, 1.0, 2, 3, 2001, 1, 1, 0, 0);
    EXPECT_EQ(code_of([&] {
                  writer.WriteLayer(true, kLayer, nullptr, dated, "g", -9999.0, 1.0, 2, 3, -1, -1, -1, -1, -1);
              }),
              26);
}
