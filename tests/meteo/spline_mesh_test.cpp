// Methods 7 and 8: the station mesh and the bicubic splines on it, against
// scipy's natural cubic splines along the columns and then the rows; a turned
// mesh; gaps; meshes that are none; threads.
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "tests/meteo/meteo_fixture.h"

using namespace meteotest;
using testsupport::run_program;
using testsupport::system_python;

namespace {

constexpr double kPi = 3.14159265358979;

// The reference: natural cubic splines (scipy) along every mesh column at the
// ordinates of the raster rows, then across the columns at the raster node of
// every cell; a run of present values is a spline of its own, two points a
// line, a point at or beyond the last abscissa or next to a gap no value.
const char* kReference = R"PY(
import sys, json, math
import numpy as np
from scipy.interpolate import CubicSpline
d = json.load(open(sys.argv[1]))
X, Y, V = np.array(d['X']), np.array(d['Y']), np.array(d['V'], dtype=float)
V[V <= -9998.99] = np.nan
h = d['h']
R, K = V.shape
x0 = min(X[:, 0].min(), X[R - 1, 0]); y0 = min(Y[R - 1, :].min(), Y[R - 1, 0])
NR = int((max(Y[0, :].max(), Y[R - 1, 0]) - y0) / h + 0.49999) + 1
NC = int((max(X[:, K - 1].max(), X[R - 1, 0]) - x0) / h + 0.49999) + 1
def run_of(vs, k):
    a, b = k, k
    while a > 0 and not math.isnan(vs[a - 1]): a -= 1
    while b < len(vs) - 1 and not math.isnan(vs[b + 1]): b += 1
    return a, b
def spline(xs, vs, a, b):
    return CubicSpline(xs[a:b + 1], vs[a:b + 1], bc_type='natural')
def evaluate(xs, vs, at):
    below = [k for k in range(len(xs)) if xs[k] <= at]
    if not below or below[-1] == len(xs) - 1: return math.nan
    k = below[-1]
    if math.isnan(vs[k]) or math.isnan(vs[k + 1]): return math.nan
    a, b = run_of(vs, k)
    return float(spline(xs, vs, a, b)(at))
# second derivatives of the nodes, columns from south to north
curv = np.full((R, K), math.nan)
for m in range(K):
    ys, vs = Y[::-1, m], V[::-1, m]
    for k in range(R):
        if math.isnan(vs[k]): continue
        a, b = run_of(vs, k)
        curv[R - 1 - k, m] = 0.0 if b - a < 2 else float(spline(ys, vs, a, b)(ys[k], 2))
print(' '.join(repr(float(c)) for c in curv.ravel()))
out = []
for x, y in d['cells']:
    i = NR - int((y - y0) / h + 0.4999); j = int((x - x0) / h) + 1
    if not (1 <= i <= NR and 1 <= j <= NC): out.append(math.nan); continue
    yi = y0 + (NR - i) * h
    cv = [evaluate(Y[::-1, m], V[::-1, m], yi) for m in range(K)]
    out.append(evaluate(X[0, :], np.array(cv), x0 + (j + 1) * h))
print(' '.join(repr(v) for v in out))
)PY";

// Each test lays out a mesh of stations and writes it as a station file with one record at the
// start date. It then writes a control section with method 7 or 8 and makes the input, whose
// spline state the tests read from mesh.splines after Step.
class Splines : public MeteoTest {
protected:
    // A 20 by 20 raster: in every fixture test here cx, cy, dem and resultGrid are read with rows
    // and columns from 1 to 20.
    void SetUp() override { Grid(20, 20); }
    // Stations of a mesh, row by row from the south, and one record of values.
    InputPtr With(const std::vector<Station>& stations, const std::vector<double>& values, int method = 7,
                  const std::vector<double>& second = {}) {
        // Seventeen significant digits let every double written to the file read back as the same
        // double, which the 1e-10 tolerances against the reference rely on.
        std::ostringstream row;
        row.precision(17);
        row << "2000 1 1 0";
        // The values follow the four date columns, one per station in station order.
        for (double v : values) row << " " << v;
        Write("stations.txt", station_file(stations, {row.str()}));
        Section s = Sec();
        s.method = method;
        // Method 8 reads a second station file on the same stations; its one record comes from
        // second, one value per station as in the first file.
        if (method == 8) {
            std::ostringstream row2;
            row2.precision(17);
            row2 << "2000 1 1 0";
            for (double v : second) row2 << " " << v;
            Write("gradients.txt", station_file(stations, {row2.str()}));
            s.second = Path("gradients.txt");
        }
        Control(s.Text());
        // A failed set-up gives a null pointer, which the tests check with ASSERT_TRUE before any
        // use.
        return Make();
    }
    // A regular mesh of columns xs and rows ys; value(x, y) at every station.
    void Mesh(const std::vector<double>& xs, const std::vector<double>& ys,
              const std::function<double(double, double)>& value, std::vector<Station>& stations,
              std::vector<double>& values) {
        // Rows outer, columns inner: station k counted from 0 is row k / xs.size() and column k %
        // xs.size(). With ys ascending, v[2 * 5 + 2] is the third row from the south and the third
        // column of a five-column mesh.
        for (double y : ys)
            for (double x : xs) {
                stations.push_back({0, x, y});
                values.push_back(value(x, y));
            }
    }
};

// An axis-aligned mesh of 4 rows and 5 columns, once complete and once with a
// station without a value (splitting its column) and one outside the nodata
// bound (the invalid marker is a gap too, not a value).
TEST_F(Splines, MatchScipyAlongColumnsThenRows) {
    // Five columns 600 apart and four rows 800 apart; all 20 stations fill the mesh.
    const std::vector<double> xs = {-250, 350, 950, 1550, 2150}, ys = {-300, 500, 1300, 2100};
    // The field curves along both axes, so the spline values differ from a linear interpolation
    // and the comparison with scipy reaches the curvatures.
    auto f = [](double x, double y) { return 5 + std::sin(x / 700) + 2 * std::cos(y / 900) + 0.001 * x; };
    for (const bool gaps : {false, true}) {
        SCOPED_TRACE(gaps ? "with gaps" : "complete");
        std::vector<Station> st;
        std::vector<double> v;
        Mesh(xs, ys, f, st, v);
        if (gaps) {
            v[2 * 5 + 2] = -9999;  // row 3 from the south, column 3
            v[1 * 5 + 4] = 5000;   // beyond the bound 999: stored as -1000
        }
        InputPtr m = With(st, v);
        ASSERT_TRUE(m);
        // An axis-aligned mesh gives a ratio of exactly 1.
        EXPECT_EQ(m->anisotropyRatio, 1.0);
        ASSERT_EQ(m->mesh.rows, 4);
        ASSERT_EQ(m->mesh.columns, 5);
        // Mesh row 1 is the north: node [1][1] is the first station of the northern row, index 15
        // from 0 and so station 16. Node [4][5] is the last of the southern row, station 5.
        EXPECT_EQ(m->mesh.nodeStation[1][1], 16) << "north-west";
        EXPECT_EQ(m->mesh.nodeStation[4][5], 5) << "south-east";
        // One step fills resultGrid and the mesh's nodeCurvatures that are checked below.
        Step(*m);

        std::ostringstream json;
        json.precision(17);
        // Writes a 1-based mesh array as nested JSON lists, row 1 first, so the reference sees the
        // mesh north to south just as the code stores it.
        auto matrix = [&](double** a) {
            json << "[";
            for (long r = 1; r <= 4; ++r) {
                json << (r > 1 ? ", [" : "[");
                for (long c = 1; c <= 5; ++c) json << (c > 1 ? ", " : "") << a[r][c];
                json << "]";
            }
            json << "]";
        };
        // h is the raster cell size from which the reference rebuilds the origin and the raster's
        // row and column counts; the reference nodes coincide with the code's only while it
        // matches RasterCellSize.
        json << "{\"h\": 100, \"X\": ";
        matrix(m->mesh.nodeX);
        json << ", \"Y\": ";
        matrix(m->mesh.nodeY);
        json << ", \"V\": ";
        // The values sent are the stored nodeValues, so the reference sees the gaps as the code
        // stored them; it takes any value at or below -9998.99 as none.
        matrix(m->mesh.nodeValues);
        json << ", \"cells\": [";
        // All 400 cell centers row by row; the comma is left out only before the first pair, where
        // r + c is 2.
        for (int r = 1; r <= 20; ++r)
            for (int c = 1; c <= 20; ++c)
                json << (r + c > 2 ? ", " : "") << "[" << cx.at(r, c) << ", " << cy.at(r, c) << "]";
        json << "]}";
        Write("mesh.json", json.str());
        Write("reference.py", kReference);
        // The reference runs in the test directory on mesh.json and prints two lines: the 20 node
        // curvatures, then the 400 cell values.
        const auto r = run_program({system_python(), Path("reference.py"), Path("mesh.json")}, dir.path());
        // A nonzero exit of the script, such as from a missing scipy, skips the test rather than
        // failing it.
        if (r.exitCode != 0) GTEST_SKIP() << "scipy is missing: " << r.output;
        std::istringstream out(r.output);
        // The curvatures come in the order of curv.ravel(), row 1 to 4 and column 1 to 5 within
        // each, the same order as these loops.
        for (long row = 1; row <= 4; ++row)
            for (long col = 1; col <= 5; ++col) {
                std::string word;
                ASSERT_TRUE(out >> word);
                const double expected = std::stod(word);
                const double d = m->mesh.nodeCurvatures[row][col];
                // A node the reference leaves without curvature, because it has no value, has to
                // hold -9999.
                if (std::isnan(expected)) {
                    EXPECT_EQ(d, -9999) << row << "," << col;
                } else {
                    // A relative tolerance of 1e-10 with a floor: a reference curvature of 0, as
                    // at the ends of a natural spline, leaves 1e-10 * 1e-6 = 1e-16 absolute.
                    EXPECT_NEAR(d, expected, 1e-10 * std::max(1e-6, std::fabs(expected))) << row << "," << col;
                }
            }
        int splined = 0, fallback = 0;
        // Scratch space for InverseDistance.
        double work[32];
        for (int row = 1; row <= 20; ++row)
            for (int col = 1; col <= 20; ++col) {
                std::string word;
                ASSERT_TRUE(out >> word);
                const double expected = std::stod(word);
                // A cell without a spline value, such as one whose node lies at or beyond the last
                // mesh column, has to hold the inverse distance weighting at its center, computed
                // here with the same call.
                if (std::isnan(expected)) {
                    ++fallback;
                    EXPECT_NEAR(m->resultGrid[row][col], m->InverseDistance(1, work, cx.at(row, col), cy.at(row, col)),
                                1e-12)
                        << "no spline value: inverse distance weighting " << row << "," << col;
                } else {
                    ++splined;
                    EXPECT_NEAR(m->resultGrid[row][col], expected, 1e-10) << row << "," << col;
                }
            }
        // Lower bounds: more than 250 of the 400 cells splined on the whole mesh, more than 100
        // with the two gaps.
        EXPECT_GT(splined, gaps ? 100 : 250);
        // The reference evaluates a cell at its node x0 + (j + 1) * h, east of the cell's own
        // column start, so the eastern cells reach the last column abscissa and get no value.
        EXPECT_GT(fallback, 0) << "the eastern cells lie beyond the last column curve";
    }
}

// A gap in a column: the raster rows between its neighbours have no column
// value there, the rows outside do; a run of two stations is a straight line.
TEST_F(Splines, StationWithoutValueSplitsItsColumn) {
    const std::vector<double> xs = {-250, 350, 950, 1550, 2150}, ys = {-300, 500, 1300, 2100};
    std::vector<Station> st;
    std::vector<double> v;
    Mesh(xs, ys, [](double x, double y) { return 1 + x * x * 1e-6 + y * y * 2e-6; }, st, v);
    // Index 1 * 5 + 1 is row 2 from the south, column 2: the station at (350, 500). Its column
    // splits into a run of one station at y = -300 and a run of two at 1300 and 2100.
    v[1 * 5 + 1] = -9999;  // column 2, the second station from the south
    InputPtr m = With(st, v);
    ASSERT_TRUE(m);
    Step(*m);
    const TSplines& s = *m->mesh.splines;
    for (long i = s.WindowFirstRow(); i <= s.WindowLastRow(); ++i) {
        // Raster row 1 is the north: row i lies RasterRows - i cells above OriginY.
        const double y = s.OriginY() + static_cast<double>(s.RasterRows() - i) * s.RasterCellSize();
        const double value = s.ColumnCurveValue(i, 2);
        // Both intervals from -300 to 1300 have the gap at one end, so there is no column value.
        // An ordinate at or above 2100 lies at or beyond the last abscissa and is not checked.
        if (y >= -300 && y < 1300) {
            EXPECT_EQ(value, -9999) << "y " << y;
        } else if (y >= 1300 && y < 2100) {
            // the two northern stations alone: a line between them
            const double north = v[3 * 5 + 1], south = v[2 * 5 + 1];
            // The run of two between 1300 and 2100 is a straight line: at y = 1700 the value lies
            // halfway between the two stations' values.
            EXPECT_NEAR(value, south + (north - south) * (y - 1300) / 800, 1e-12) << "y " << y;
        }
        // Column 1 has no gap, so every window row needs a value there, above the -9999 marker.
        EXPECT_GT(s.ColumnCurveValue(i, 1), -9998) << "the other columns are whole";
    }
}

// Stations on a mesh turned by 30 degrees: the main direction, the spacings
// in the turned frame, and a field linear in the turned frame, which natural
// splines reproduce at the raster nodes.
TEST_F(Splines, MeshTurnedByThirtyDegrees) {
    const double a = 30 * kPi / 180;
    std::vector<Station> st;
    std::vector<double> v;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 9; ++i) {
            // u and w are coordinates in the turned frame: 9 columns 500 apart from -600 and 6
            // rows 700 apart from -1400.
            const double u = -600 + 500.0 * i, w = -1400 + 700.0 * j;
            // Turned counterclockwise by a into the map frame.
            st.push_back({0, u * std::cos(a) - w * std::sin(a), u * std::sin(a) + w * std::cos(a)});
            // Linear in u and w: on linear data natural splines have zero second derivatives, so
            // they give the field exactly at any node inside the mesh.
            v.push_back(3 + 0.002 * u - 0.001 * w);
        }
    InputPtr m = With(st, v);
    ASSERT_TRUE(m);
    // The main direction found from the stations is the 30 degrees they were turned by.
    EXPECT_NEAR(m->anisotropySlope, a, 1e-9);
    EXPECT_EQ(m->anisotropyRatio, 0.995);
    EXPECT_NEAR(m->spacingEast, 500, 1e-6);
    EXPECT_NEAR(m->spacingNorth, 700, 1e-6);
    ASSERT_EQ(m->mesh.rows, 6);
    ASSERT_EQ(m->mesh.columns, 9);
    // Nodes are kept in the turned frame: node [6][1], the first of the southern row, is back at u
    // = -600, w = -1400.
    EXPECT_NEAR(m->mesh.nodeX[6][1], -600, 1e-6);
    EXPECT_NEAR(m->mesh.nodeY[6][1], -1400, 1e-6);
    Step(*m);
    const TSplines& s = *m->mesh.splines;
    const double h = s.RasterCellSize();
    int splined = 0;
    for (int r = 1; r <= 20; ++r)
        for (int c = 1; c <= 20; ++c) {
            // The cell center in the turned frame, where the spline surface lies.
            const double xr = m->cellXRot[r][c], yr = m->cellYRot[r][c];
            // The cell's raster node, rounded as the reference does it: i from the ordinate
            // rounded with 0.4999, j from the abscissa cut down and shifted by one.
            const long i = s.RasterRows() - static_cast<long>((yr - s.OriginY()) / h + 0.4999);
            const long j = static_cast<long>((xr - s.OriginX()) / h) + 1;
            const double x = s.OriginX() + static_cast<double>(j + 1) * h;
            const double y = s.OriginY() + static_cast<double>(s.RasterRows() - i) * h;
            // The last column curve lies at u = -600 + 8 * 500 = 3400; nodes there or east of it
            // have no spline value.
            if (x >= 3400 - 1e-6) continue;  // at or beyond the last column curve
            ++splined;
            // The grid holds the value at the cell's node, not at its center, so the field is
            // taken at the node.
            EXPECT_NEAR(m->resultGrid[r][c], 3 + 0.002 * x - 0.001 * y, 1e-9) << r << "," << c;
        }
    EXPECT_GT(splined, 300);
}

// Each damage of the mesh makes the set-up fail with 70 and log both the general message and its
// own cause.
TEST_F(Splines, MeshesThatAreNoneStopWith70) {
    const std::vector<double> xs = {-250, 350, 950, 1550, 2150}, ys = {-300, 500, 1300, 2100};
    const std::string message =
        "Error converting the station coordinates into a grid:\nThe actual version of Tarnu-Obl accepts only station "
        "meshs\nwith an equal number of more or less equally spaced stations\nin each column, whereas the total "
        "number of both, rows \nand columns, are each virtually unlimited\n";
    // Each names its cause: the stations at one place, the line, or the columns.
    struct Case {
        std::string what;
        std::function<void(std::vector<Station>&, std::vector<double>&)> change;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"a station missing from the mesh",
         [](std::vector<Station>& s, std::vector<double>& v) {
             // Dropping station 8, row 2 and column 3, leaves 19 stations that no longer split
             // into columns of equal size.
             s.erase(s.begin() + 7);
             v.erase(v.begin() + 7);
         },
         "form no mesh of equal columns of two or more stations\nthe first column holds 4 stations (15, 10, 6, 1), "
         "column 3 holds 1 stations (3)"},
        {"a single row",
         [](std::vector<Station>& s, std::vector<double>& v) {
             // Only the southern row remains: five stations on the line y = -300.
             s.resize(5);
             v.resize(5);
         },
         ": the 5 stations of " + Path("stations.txt") +
             " lie on one line (station 1 at (-250.0, -300.0) to station 5 at (2150.0, -300.0))"},
        {"a single station",
         [](std::vector<Station>& s, std::vector<double>& v) {
             s.resize(1);
             v.resize(1);
         },
         ": the 1 stations of " + Path("stations.txt") + " lie on one line (station 1 at (-250.0, -300.0))"},
        {"a station given twice",
         [](std::vector<Station>& s, std::vector<double>& v) {
             // Station 13, at (950, 1300), is appended again as station 21.
             s.push_back(s[12]);
             v.push_back(v[12]);
         },
         ": station 13 at (950.0, 1300.0) and station 21 of " + Path("stations.txt") + " stand at the same place"},
        {"the mesh given twice",
         [](std::vector<Station>& s, std::vector<double>& v) {
             // All 20 stations again as 21 to 40; the first pair found at one place is stations 1
             // and 21.
             const size_t n = s.size();
             for (size_t k = 0; k < n; ++k) {
                 s.push_back(s[k]);
                 v.push_back(v[k]);
             }
         },
         ": station 1 at (-250.0, -300.0) and station 21 of " + Path("stations.txt") + " stand at the same place"},
        {"stations on a slanting line",
         [](std::vector<Station>& s, std::vector<double>& v) {
             s.resize(6);
             v.resize(6);
             // Six stations on the one slanting line y = 300 + x / 2.
             for (int k = 0; k < 6; ++k) s[static_cast<size_t>(k)] = {0, 100.0 * k, 300.0 + 50.0 * k};
         },
         ": the 6 stations of " + Path("stations.txt") +
             " lie on one line (station 1 at (0.0, 300.0) to station 6 at (500.0, 550.0))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Station> st;
        std::vector<double> v;
        // Every case starts from the whole 5 by 4 mesh before its change.
        Mesh(xs, ys, [](double x, double) { return x; }, st, v);
        c.change(st, v);
        std::ostringstream row;
        row << "2000 1 1 0";
        for (double value : v) row << " " << value;
        Write("stations.txt", station_file(st, {row.str()}));
        Section s = Sec();
        s.method = 7;
        Control(s.Text());
        // Clears the console so that each case's messages are looked for in its own output.
        console.str("");
        EXPECT_EQ(MakeFails(), 70);
        EXPECT_TRUE(Logged(message)) << console.str();
        EXPECT_TRUE(Logged(c.cause)) << console.str();
    }
}

// Method 8: the splines of the first file plus those of the second times the
// elevation; linear fields come out exactly.
TEST_F(Splines, GradientsTimesElevation) {
    // Elevations from 211 at [1][1] to 420 at [20][20], different in each cell, so the gradient
    // term does not collapse into a constant.
    for (int r = 1; r <= 20; ++r)
        for (int c = 1; c <= 20; ++c) dem.at(r, c) = 200 + 10 * r + c;
    const std::vector<double> xs = {-250, 350, 950, 1550, 2150}, ys = {-300, 500, 1300, 2100};
    std::vector<Station> st;
    std::vector<double> v, g;
    Mesh(xs, ys, [](double x, double y) { return 1 + 0.001 * x + 0.0005 * y; }, st, v);
    // The second file's values depend on y alone and are also linear, so both splines give them
    // exactly.
    for (const Station& s : st) g.push_back(0.002 - 1e-6 * s.y);
    InputPtr m = With(st, v, 8, g);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->mesh.method8Grid);
    Step(*m);
    const TSplines& s = *m->mesh.splines;
    const double h = s.RasterCellSize();
    int checked = 0;
    for (int r = 1; r <= 20; ++r)
        for (int c = 1; c <= 20; ++c) {
            // The node of the cell, rounded as in the reference script.
            const long i = s.RasterRows() - static_cast<long>((cy.at(r, c) - s.OriginY()) / h + 0.4999);
            const long j = static_cast<long>((cx.at(r, c) - s.OriginX()) / h) + 1;
            const double x = s.OriginX() + static_cast<double>(j + 1) * h;
            const double y = s.OriginY() + static_cast<double>(s.RasterRows() - i) * h;
            // 2150 is the last column's abscissa; nodes at or east of it have no spline value.
            if (x >= 2150) continue;
            ++checked;
            // The spline values are taken at the node and the elevation at the cell itself: 1 +
            // 0.001x + 0.0005y plus (0.002 - 1e-6y) times dem.
            EXPECT_NEAR(m->resultGrid[r][c], 1 + 0.001 * x + 0.0005 * y + (0.002 - 1e-6 * y) * dem.at(r, c), 1e-9);
        }
    EXPECT_GT(checked, 200);
}

// Mesh columns whose abscissae meet or cross at some ordinate: the spline
// across the columns ends there, and every cell is a number or nodata.
TEST(SplineSurface, CrossingColumnsEndTheRowSplines) {
    // Cell centers of a 10 by 10 raster, 100 units a cell: x from 50 to 950, y from 950 in the
    // north row down to 50.
    Raster x, y;
    x.Make(10, 10, 0);
    y.Make(10, 10, 0);
    for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 10; ++c) {
            x.at(r, c) = (c - 0.5) * 100;
            y.at(r, c) = (10 - r + 0.5) * 100;
        }
    // three rows, three columns; the middle column runs from x = 600 in the
    // north to x = -200 in the south, across the first column at x = 0
    Raster nx, ny, values, curvatures;
    for (Raster* m : {&nx, &ny, &values, &curvatures}) m->Make(3, 3, 0);
    // Indexed [row][column] from 1, row 1 in the north. Columns 1 and 3 stand at 0 and 1200, and
    // column 2 steps 600, 200, -200 from north to south.
    const double xs[4][4] = {{0}, {0, 0, 600, 1200}, {0, 0, 200, 1200}, {0, 0, -200, 1200}};
    for (int r = 1; r <= 3; ++r)
        for (int m = 1; m <= 3; ++m) {
            nx.at(r, m) = xs[r][m];
            // Row 1 lies at y = 1200, row 3 at y = 0.
            ny.at(r, m) = 1200 - 600.0 * (r - 1);
            values.at(r, m) = 10 + r + 2 * m;
        }
    Raster out;
    out.Make(10, 10, 0);
    TSplines s(nx.ptr(), ny.ptr(), x.ptr(), y.ptr(), 3, nx.at(3, 1), ny.at(3, 1), 600, 600, -9999, 0, 0, 100, 3, 10,
               10, -9999, 0, 1.0, nullptr, 1, 10, nullptr);
    // The column curvatures have to exist in the array before InterpolateToGrid reads them from
    // it.
    s.PrepareColumnSplines(values.ptr(), curvatures.ptr());
    s.InterpolateToGrid(values.ptr(), curvatures.ptr(), out.ptr());
    int present = 0;
    for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 10; ++c) {
            // A crossing may give no infinity or NaN: every cell is finite, either a value or
            // -9999.
            EXPECT_TRUE(std::isfinite(out.at(r, c))) << r << "," << c;
            if (out.at(r, c) != -9999) ++present;
        }
    EXPECT_GT(present, 0);
    // where the middle column meets or crosses the first, the first stands
    // alone and the other two make a line
    int crossed = 0;
    for (long i = s.WindowFirstRow(); i <= s.WindowLastRow(); ++i) {
        // Only rows where column 2 stands at or west of column 1 are checked.
        if (s.ColumnCurveAbscissa(i, 2) > s.ColumnCurveAbscissa(i, 1)) continue;
        ++crossed;
        const double v2 = s.ColumnCurveValue(i, 2), v3 = s.ColumnCurveValue(i, 3);
        for (long j = s.WindowFirstColumn(); j <= s.WindowLastColumn(); ++j) {
            if (!s.NodeNeeded(i, j)) continue;
            const double x = s.OriginX() + static_cast<double>(j + 1) * s.RasterCellSize();
            const double x2 = s.ColumnCurveAbscissa(i, 2), x3 = s.ColumnCurveAbscissa(i, 3);
            // At or east of column 3, the last, no spline value is expected.
            if (x >= x3) continue;
            // Columns 2 and 3 form a run of two, so values between them lie on the line through
            // their column values.
            EXPECT_NEAR(s.WindowValue(i, j), v2 + (v3 - v2) * (x - x2) / (x3 - x2), 1e-9) << i << "," << j;
        }
    }
    // Column 2 falls linearly from 200 at y = 600 to -200 at y = 0, meeting the x = 0 of column 1
    // at y = 300.
    EXPECT_EQ(crossed, 4) << "the rows at and south of y = 300";
}

// Natural splines run either way along their abscissae; two points make a line.
TEST(SplineSurface, CurvaturesOfDescendingAbscissae) {
    Raster x, y, none;
    x.Make(1, 1, 0);
    y.Make(1, 1, 0);
    // A one-cell spline object; only its SplineCurvatures and EvaluateSpline are used here.
    double** nodes = x.ptr();
    TSplines s(nodes, nodes, x.ptr(), y.ptr(), 1, 0, 0, 1, 1, -9999, 0, 0, 1, 1, 1, 1, -9999, 0, 1.0, nullptr, 1, 1,
               nullptr);
    // Arrays are used from index 1 and index 0 is left unused; the abscissae ascend.
    const double up[6] = {0, 0, 1, 2.5, 4, 7}, upValues[6] = {0, 1, 3, 2, 5, 4};
    // down and downValues are up and upValues reversed: index k goes to 6 - k.
    const double down[6] = {0, 7, 4, 2.5, 1, 0}, downValues[6] = {0, 4, 5, 2, 3, 1};
    double d1[6], d2[6];
    // Both end arguments are 1e30; the checks below find zero curvature at both ends, the natural
    // condition.
    s.SplineCurvatures(up, upValues, 1, 5, d1, 1e30, 1e30);
    s.SplineCurvatures(down, downValues, 1, 5, d2, 1e30, 1e30);
    // Reversing the points reverses the curvatures: d1[k] equals d2[6 - k].
    for (int k = 1; k <= 5; ++k) EXPECT_NEAR(d1[k], d2[6 - k], 1e-12) << k;
    EXPECT_EQ(d1[1], 0);
    EXPECT_EQ(d1[5], 0);
    // A run of points 2 and 3 only.
    s.SplineCurvatures(up, upValues, 2, 3, d1, 1e30, 1e30);
    EXPECT_EQ(d1[2], 0);
    EXPECT_EQ(d1[3], 0);
    long klo = 1, khi = 1;
    double v = 0;
    // 1.75 lies halfway between up[2] = 1 and up[3] = 2.5, so the line from 3 to 2 gives 2.5.
    s.EvaluateSpline(up, upValues, klo, khi, d1, 1.75, -9999, -9999, 3, v);
    EXPECT_NEAR(v, 3 + (2 - 3) * 0.5, 1e-12) << "a run of two is a line";
    s.EvaluateSpline(up, upValues, klo, khi, d1, 2.5, -9999, -9999, 3, v);
    // 2.5 is the run's last abscissa, where no value is given.
    EXPECT_EQ(v, -9999) << "at the last point";
    s.EvaluateSpline(up, upValues, klo, khi, d1, -1, -9999, -9999, 3, v);
    EXPECT_EQ(v, -9999) << "below the first point";
    // Below the first point the lower bracket index is left at 0.
    EXPECT_EQ(klo, 0);
}

// The statistic file's header says how the input is made.
TEST_F(Splines, StatisticHeaderNamesTheMethod) {
    const std::vector<double> xs = {-250, 350, 950, 1550, 2150}, ys = {-300, 500, 1300, 2100};
    std::vector<Station> st;
    std::vector<double> v;
    Mesh(xs, ys, [](double x, double y) { return x + y; }, st, v);
    std::ostringstream row;
    row << "2000 1 1 0";
    for (double value : v) row << " " << value;
    Write("stations.txt", station_file(st, {row.str()}));
    // The same file serves as the second file of method 8.
    Write("gradients.txt", station_file(st, {row.str()}));
    struct Case {
        int method;
        std::string text;
    };
    const std::vector<Case> cases = {
        {7, "temperature interpolated with bicubic spline interpolation (" + Path("stations.txt") + ", add. col.: 0)"},
        {8, "temperature interpolated with bicubic spline interpolation of gradients (" + Path("stations.txt") +
                ", add. col.: 0) and residuals (" + Path("gradients.txt") + ", add. col.: 0), linearly combined"},
        {10, "temperature interpolated with elevation dependent regression for values taken from " +
                 Path("stations.txt") + ", control file "},
        {11, "temperature interpolated with elevation dependent regression + idw, all values taken from " +
                 Path("stations.txt") + ", control file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Section s = Sec();
        s.method = c.method;
        if (c.method == 8) s.second = Path("gradients.txt");
        // Methods 10 and 11 read a fourth control line.
        if (c.method >= 10) s.line4 = "1000 1500 200 0 0";
        s.stat = Path("temperature.stat") + " 1001";
        Control(s.Text());
        InputPtr m = Make();
        ASSERT_TRUE(m);
        // Methods 10 and 11 get PrepareEdrStep(0) before the step, as in the threads test below.
        if (c.method >= 10) m->PrepareEdrStep(0);
        Step(*m);
        // Flushing writes the buffered header to the statistic file before the file is read back.
        m->FlushBuffers();
        const std::string stat = testsupport::read_file(Path("temperature.stat"));
        EXPECT_NE(stat.find(c.text), std::string::npos) << stat;
    }
}

// One step on 300 x 300 cells, enough for the threads to start, is the same
// bit for bit with 1, 2 and 8 threads, for methods 7 and 11.
TEST_F(Splines, ThreadsGiveIdenticalGrids) {
    testsupport::ThreadsOnSmallGrids threadsOnAnyGrid;
    // 300 by 300 cells of 10 units each.
    Grid(300, 300, 10.0);
    for (int r = 1; r <= 300; ++r)
        for (int c = 1; c <= 300; ++c) dem.at(r, c) = 300 + r + 0.5 * c;
    const double a = 20 * kPi / 180;
    std::vector<Station> st;
    std::vector<double> v;
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 10; ++i) {
            // A 10 by 9 mesh turned by 20 degrees, 450 and 500 apart in the turned frame.
            const double u = -400 + 450.0 * i, w = -1500 + 500.0 * j;
            // The altitudes rise along both mesh axes.
            const double z = 300.0 + 40 * i + 25 * j;
            st.push_back({z, u * std::cos(a) - w * std::sin(a), u * std::sin(a) + w * std::cos(a)});
            // Stations with (7i + 3j) mod 11 = 0 have no value, e.g. i = 0, j = 0 and i = 1, j =
            // 5.
            v.push_back((i * 7 + j * 3) % 11 == 0 ? -9999 : std::sin(u / 900) * 4 + std::cos(w / 700) * 3);
        }
    for (int method : {7, 11}) {
        SCOPED_TRACE(method);
        std::vector<std::vector<double>> results;
        // The same input is made and stepped anew for each thread count.
        for (int threads : {1, 2, 8}) {
            omp_set_num_threads(threads);
            std::ostringstream row;
            row.precision(17);
            row << "2000 1 1 0";
            for (double value : v) row << " " << value;
            Write("stations.txt", station_file(st, {row.str()}));
            Section s = Sec();
            s.method = method;
            if (method == 11) s.line4 = "400 600 50 0 0";
            Control(s.Text());
            InputPtr m = Make();
            ASSERT_TRUE(m);
            if (method == 11) m->PrepareEdrStep(0);
            Step(*m);
            std::vector<double> all;
            // Rows 1 to 300 and columns 1 to 300 of the 1-based grid, copied row by row.
            for (int r = 1; r <= 300; ++r) all.insert(all.end(), m->resultGrid[r] + 1, m->resultGrid[r] + 301);
            results.push_back(all);
        }
        // Leaves the tests after this one at 4 threads.
        omp_set_num_threads(4);
        // memcmp compares bytes, so a difference in the last bit of one cell fails.
        for (size_t k = 1; k < results.size(); ++k)
            EXPECT_EQ(std::memcmp(results[0].data(), results[k].data(), results[0].size() * sizeof(double)), 0);
    }
}

}  // namespace
