// Cross-checks with GDAL's AAIGrid driver, which nobody here wrote.
#include <cmath>
#include <cstring>
#include <random>
#include <regex>

#include "tests/gridio/grid_test_support.h"

namespace {

using gridtest::GridFileTest;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::write_file;

// Skips every test when either GDAL tool is missing, before the domain is made. The domain has
// corner 3500, 7200 and cells of 250, the geometry the tests below expect.
class GdalTest : public GridFileTest {
protected:
    void SetUp() override {
        if (!testsupport::have_tool("gdal_translate") || !testsupport::have_tool("gdalinfo"))
            GTEST_SKIP() << "gdal_translate/gdalinfo not installed (Debian package gdal-bin)";
        domain = gridtest::make_domain(5, 4, 3500.0, 7200.0, 250.0);
    }
    // Runs a command in the temporary directory and fails on a nonzero exit, showing its output.
    void run(const std::vector<std::string>& argv) {
        const testsupport::RunResult r = run_program(argv, tmp.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
};

TEST_F(GdalTest, GridsWrittenByGdalAreReadWithTheSameValues) {
    // A raw float file with an ENVI header is GDAL's input; its AAIGrid copy is ours.
    std::vector<float> values;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-500.0f, 500.0f);
    // Indices 3, 10 and 17 are nodata.
    for (int k = 0; k < 20; ++k) values.push_back(k % 7 == 3 ? -9999.0f : value(random));
    // 0.1 has no exact float, and 123456789 becomes 123456792 as a float, so both test whether a
    // float survives GDAL's text and our parsing unchanged.
    values[5] = 0.1f;
    values[6] = 123456789.0f;
    write_file(tmp.file("in.bin"), std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4));
    // ENVI byte order 0 is little-endian. The map info gives the upper-left corner 3500, 8200;
    // four lines of 250 down from it is the lower-left y of 7200 checked below.
    write_file(tmp.file("in.hdr"),
               "ENVI\nsamples = 5\nlines = 4\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n"
               "data type = 4\ninterleave = bsq\nbyte order = 0\nmap info = {Arbitrary, 1, 1, 3500, 8200, 250, 250}\n");
    run({"gdal_translate", "-q", "-of", "AAIGrid", "-a_nodata", "-9999", "in.bin", "gdal.asc"});
    ASSERT_NE(read_file(tmp.file("gdal.asc")).find("NODATA_value"), std::string::npos);

    BinaryGridHeader h;
    const std::vector<double> got = readAll("gdal.asc", h);
    ASSERT_EQ(got.size(), values.size());
    // Cast to float, since GDAL read float input and wrote its values as text.
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(static_cast<float>(got[k]), values[k]) << k;
    EXPECT_EQ(h.xllcorner, 3500.0);
    EXPECT_EQ(h.yllcorner, 7200.0);
    EXPECT_EQ(h.cellsize, 250.0);
    EXPECT_EQ(h.nodata, -9999.0);
    // Reading the file allocates exactly one grid.
    EXPECT_EQ(allocator.grids, 1);
}

TEST_F(GdalTest, OurAsciiGridsOpenInGdalWithTheSameValuesAndGeotransform) {
    GridBuffer g(4, 5);
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> value(-1e4, 1e4);
    for (long i = 1; i <= 4; ++i)
        for (long j = 1; j <= 5; ++j) g.rows()[i][j] = (i + j) % 4 == 0 ? -9999.0 : value(random) / (i * j);
    BinaryGridHeader written;
    write_grid_file(writeContext(), "ours.asc", g.rows(), GridFileFormat::Ascii, written);
    // Float64 makes GDAL parse the text as doubles, so the ENVI output is 20 raw doubles of 8
    // bytes.
    run({"gdal_translate", "-q", "--config", "AAIGRID_DATATYPE", "Float64", "-of", "ENVI", "ours.asc", "ours.bin"});

    const std::string raw = read_file(tmp.file("ours.bin"));
    ASSERT_EQ(raw.size(), 20u * 8u);
    std::vector<double> gdal(20);
    std::memcpy(gdal.data(), raw.data(), raw.size());
    const std::vector<double> ours = readAll("ours.asc");
    // GDAL's parse of our text and our own read agree exactly.
    EXPECT_EQ(gdal, ours);
    const std::vector<double> original = gridtest::cells(g.rows(), 4, 5);
    // Writing to text loses precision, so only a relative error of 5e-6 is allowed against the
    // values written.
    for (std::size_t k = 0; k < ours.size(); ++k) EXPECT_NEAR(ours[k], original[k], std::fabs(original[k]) * 5e-6);

    const testsupport::RunResult info = run_program({"gdalinfo", "-json", "ours.asc"}, tmp.path());
    ASSERT_EQ(info.exitCode, 0) << info.output;
    std::smatch m;
    const std::string num = R"(\s*(-?[0-9.eE+-]+)\s*)";
    ASSERT_TRUE(std::regex_search(info.output, m,
                                  std::regex("\"geoTransform\":\\[" + num + "," + num + "," + num + "," + num + "," +
                                             num + "," + num + "\\]")))
        << info.output;
    // The expected origin is x 3500 and y 8200, which is 7200 + 4 * 250, with cells of 250 across
    // and -250 down.
    const double expected[6] = {3500.0, 250.0, 0.0, 8200.0, 0.0, -250.0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(std::stod(m[k + 1].str()), expected[k]) << "geotransform " << k;
    EXPECT_NE(info.output.find("\"noDataValue\":-9999.0"), std::string::npos);
}

}  // namespace
