// Interpolated grids against tools nobody here wrote: GDAL's inverse distance
// gridding, scipy's nearest-neighbour tree and its regular-grid linear
// interpolator. Each skips only when its tool is missing.
#include <fstream>
#include <iomanip>
#include <sstream>

#include "tests/meteo/meteo_fixture.h"

using namespace meteotest;
using testsupport::run_program;
using testsupport::system_python;

namespace {

// Numbers of an ASCII grid after its header, row by row.
std::vector<double> ascii_values(const std::string& text) {
    // Skips each header word together with the value after it. Every remaining word is a grid
    // number, so a value beginning with a letter would be taken for a header.
    std::istringstream in(text);
    std::string word;
    std::vector<double> values;
    while (in >> word) {
        if (std::isalpha(static_cast<unsigned char>(word[0]))) {
            in >> word;  // the header value
            continue;
        }
        values.push_back(std::stod(word));
    }
    return values;
}

class ReferenceTools : public MeteoTest {
protected:
    // 20 rows and 25 columns of 100 m from (1000, 2000), so x runs 1000 to 3500 and y runs 2000 to
    // 4000, the extents given to gdal_grid.
    static constexpr int kRows = 20, kCols = 25;
    void SetUp() override {
        Grid(kRows, kCols, 100.0, 1000.0, 2000.0);
        // off the cell centres, and none at exactly the radius from a centre
        stations = {{0, 1123.25, 2177.5},  {0, 1510.125, 2930.75}, {0, 2210.5, 2420.375}, {0, 2890.875, 3333.25},
                    {0, 3377.5, 2150.625}, {0, 1777.75, 3710.5},   {0, 2620.25, 3888.125}, {0, 3150.375, 2760.875},
                    {0, 1333.625, 3300.25}, {0, 2050.5, 3050.75},  {0, 3420.125, 3790.5},  {0, 2455.75, 2005.25}};
        values = {3.5, -1.25, 7.0, 12.5, 0.0, 4.75, -6.5, 9.25, 2.0, 5.5, -3.0, 10.0};
    }
    // Writes a single record with all twelve values, builds the input from the section alone and
    // runs one interpolation step. Returns null if Make fails.
    InputPtr Run(Section s) {
        std::ostringstream row;
        row << "2000 1 1 0";
        for (double v : values) row << " " << v;
        Write("stations.txt", station_file(stations, {row.str()}));
        Control(s.Text());
        InputPtr m = Make();
        if (m) Step(*m);
        return m;
    }
    // Seventeen digits, so each tool reads the same coordinates and values as the model.
    std::string StationCsv() {
        std::ostringstream csv;
        csv << std::setprecision(17) << "x,y,v\n";
        for (size_t i = 0; i < stations.size(); ++i)
            csv << stations[i].x << "," << stations[i].y << "," << values[i] << "\n";
        return csv.str();
    }
    std::vector<Station> stations;
    std::vector<double> values;
};

TEST_F(ReferenceTools, InverseDistanceMatchesGdalGrid) {
    if (!testsupport::have_tool("gdal_grid") || !testsupport::have_tool("gdal_translate"))
        GTEST_SKIP() << "gdal_grid is not installed";
    Write("pts.csv", StationCsv());
    Write("pts.vrt",
          "<OGRVRTDataSource><OGRVRTLayer name=\"pts\"><SrcDataSource>" + Path("pts.csv") +
              "</SrcDataSource><GeometryType>wkbPoint</GeometryType><GeometryField encoding=\"PointFromColumns\" "
              "x=\"x\" y=\"y\" z=\"v\"/></OGRVRTLayer></OGRVRTDataSource>\n");
    // The model's maximum distance of 600 corresponds to gdal_grid's circular search, with radius1
    // = radius2 = 600, angle 0 and no smoothing.
    for (const std::string power : {"1", "2", "3"}) {
        SCOPED_TRACE("power " + power);
        Section s = Sec();
        s.weight = power;
        s.maxDistance = "600";
        InputPtr m = Run(s);
        ASSERT_TRUE(m);
        const std::string algorithm =
            "invdist:power=" + power + ":smoothing=0:radius1=600:radius2=600:angle=0:nodata=-9999";
        auto r = run_program({"gdal_grid", "-q", "-a", algorithm, "-txe", "1000", "3500", "-tye", "2000", "4000",
                              "-outsize", std::to_string(kCols), std::to_string(kRows), "-of", "GTiff", "-ot",
                              "Float64", Path("pts.vrt"), Path("idw.tif")},
                             dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        r = run_program({"gdal_translate", "-q", "-of", "AAIGrid", Path("idw.tif"), Path("idw.asc")}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<double> gdal = ascii_values(testsupport::read_file(Path("idw.asc")));
        ASSERT_EQ(gdal.size(), static_cast<size_t>(kRows * kCols));
        int empty = 0;
        for (int row = 1; row <= kRows; ++row)
            for (int col = 1; col <= kCols; ++col) {
                const double g = gdal[static_cast<size_t>((row - 1) * kCols + col - 1)];
                const double ours = m->resultGrid[row][col];
                // Where GDAL finds no station within range, the model's cell must hold -1000.
                if (g == -9999) {
                    ++empty;
                    EXPECT_EQ(ours, -1000) << "no station in range: -N-1 (" << row << "," << col << ")";
                } else {
                    EXPECT_NEAR(ours, g, 1e-10 * std::max(1.0, std::fabs(g))) << row << "," << col;
                }
            }
        // The bounds make sure both branches above are exercised.
        EXPECT_GT(empty, 0) << "the radius leaves some cells without a station";
        EXPECT_LT(empty, kRows * kCols / 2);
    }
}

TEST_F(ReferenceTools, ThiessenMatchesScipyNearestNeighbours) {
    Write("pts.csv", StationCsv());
    Write("nearest.py",
          "import sys, numpy as np\n"
          "from scipy.spatial import cKDTree\n"
          "p = np.loadtxt(sys.argv[1], delimiter=',', skiprows=1)\n"
          "rows, cols = int(sys.argv[2]), int(sys.argv[3])\n"
          "x = 1000 + (np.arange(cols) + 0.5) * 100\n"
          "y = 2000 + (rows - np.arange(rows) - 0.5) * 100\n"
          "X, Y = np.meshgrid(x, y)\n"
          "d, i = cKDTree(p[:, :2]).query(np.column_stack([X.ravel(), Y.ravel()]))\n"
          "print(' '.join(repr(v) for v in p[i, 2]))\n");
    // Cell centres are computed as x = 1000 + (col + 0.5) * 100 and y = 2000 + (rows - row - 0.5)
    // * 100, so row 1 is the top row.
    const auto r = run_program({system_python(), Path("nearest.py"), Path("pts.csv"), std::to_string(kRows),
                                std::to_string(kCols)},
                               dir.path());
    if (r.exitCode != 0) GTEST_SKIP() << "scipy is missing: " << r.output;
    Section s = Sec();
    s.method = 4;
    InputPtr m = Run(s);
    ASSERT_TRUE(m);
    std::istringstream in(r.output);
    for (int row = 1; row <= kRows; ++row)
        for (int col = 1; col <= kCols; ++col) {
            double expected = 0;
            ASSERT_TRUE(in >> expected);
            // Exact equality, since nearest-neighbour copies a station value unchanged.
            EXPECT_EQ(m->resultGrid[row][col], expected) << row << "," << col;
        }
}

TEST_F(ReferenceTools, BilinearMatchesScipyRegularGridInterpolator) {
    // an axis-aligned mesh of 4 x 3 stations, 800 m by 1200 m, covering the grid
    Grid(24, 24, 100.0, 1000.0, 2000.0);
    stations.clear();
    values.clear();
    // The mesh spans 1000..3400 by 2000..4400, exactly the 24 x 24 grid of 100 m cells.
    const double xs[4] = {1000, 1800, 2600, 3400}, ys[3] = {2000, 3200, 4400};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) {
            stations.push_back({0, xs[i], ys[j]});
            // The i * j * j term and the bump of 4 at (2, 1) keep the values off a plane, so the
            // comparison distinguishes bilinear from planar interpolation. Stations are pushed
            // with j outer, which matches the script's reshape to len(ys) rows over sorted xs.
            values.push_back(1.5 * i - 2.25 * j + 0.125 * i * j * j + (i == 2 && j == 1 ? 4 : 0));
        }
    Write("pts.csv", StationCsv());
    Write("bilinear.py",
          "import sys, numpy as np\n"
          "from scipy.interpolate import RegularGridInterpolator\n"
          "p = np.loadtxt(sys.argv[1], delimiter=',', skiprows=1)\n"
          "xs, ys = np.unique(p[:, 0]), np.unique(p[:, 1])\n"
          "v = p[:, 2].reshape(len(ys), len(xs))\n"
          "f = RegularGridInterpolator((ys, xs), v, method='linear')\n"
          "x = 1000 + (np.arange(24) + 0.5) * 100\n"
          "y = 2000 + (24 - np.arange(24) - 0.5) * 100\n"
          "X, Y = np.meshgrid(x, y)\n"
          "print(' '.join(repr(t) for t in f(np.column_stack([Y.ravel(), X.ravel()]))))\n");
    const auto r = run_program({system_python(), Path("bilinear.py"), Path("pts.csv")}, dir.path());
    if (r.exitCode != 0) GTEST_SKIP() << "scipy is missing: " << r.output;
    Section s = Sec();
    s.method = 5;
    InputPtr m = Run(s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->anisotropyRatio, 1.0) << "an axis-aligned mesh needs no turned frame";
    std::istringstream in(r.output);
    for (int row = 1; row <= 24; ++row)
        for (int col = 1; col <= 24; ++col) {
            double expected = 0;
            ASSERT_TRUE(in >> expected);
            // Both sides evaluate the same bilinear form, so only rounding separates them.
            EXPECT_NEAR(m->resultGrid[row][col], expected, 1e-10) << row << "," << col;
        }
}

}  // namespace
