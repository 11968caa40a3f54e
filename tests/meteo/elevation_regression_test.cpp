// The regression of methods 10 and 11 fitted to the station values: the worked
// example, every row of the table of group sizes against numpy's polyfit and
// lstsq, and the degenerate layouts that must give no regression rather than NaN.
#include <cmath>
#include <cstring>
#include <sstream>

#include "tests/meteo/meteo_fixture.h"

using namespace meteotest;
using testsupport::run_program;
using testsupport::system_python;

namespace {

// z is the station's elevation and v its value for the fitted record; x and y place the station
// for the trend plane.
struct EdrStation {
    double z, v, x, y;
};

class Edr : public MeteoTest {
protected:
    // Each test works on a 3×3 grid; Fit writes its own station file for each call.
    void SetUp() override { Grid(3, 3); }
    // An input of the given method over the stations, fitted once.
    InputPtr Fit(const std::vector<EdrStation>& stations, const std::string& line, int method = 10,
                 const std::string& nodata = "999") {
        // The case is the record after a start row that every station reads
        // (a start row without any value stops the run).
        std::vector<Station> header;
        // Values are written with 17 significant digits, so each double reads back exactly and the
        // numpy reference sees the same numbers as the input.
        std::ostringstream row;
        row.precision(17);
        row << "2000 1 1 1";
        std::string start = "2000 1 1 0";
        for (const EdrStation& s : stations) {
            header.push_back({s.z, s.x, s.y});
            row << " " << s.v;
            start += " 1";
        }
        // The start row gives every station the value 1. Make loads it, and ReadNextRecord then
        // brings in the case row, so only the case values are fitted.
        Write("stations.txt", station_file(header, {start, row.str()}));
        Section s = Sec();
        s.method = method;
        s.line4 = line;
        s.nodata = nodata;
        Control(s.Text());
        InputPtr m = Make();
        // Make can return null when the set-up fails; the caller asserts on the pointer, so Fit
        // skips the fitting and hands the null back.
        if (m) {
            m->ReadNextRecord();
            // The 0 passed to PrepareEdrStep is the argument every call in these tests uses.
            m->PrepareEdrStep(0);
        }
        return m;
    }
};

TEST_F(Edr, WorkedExampleOfFourStations) {
    // Below L = 1000 the line through (400, 10) and (600, 9) has slope -0.005 and intercept 12.
    // Above L, the line through (1200, 8) and (1800, 5) has slope -0.005 and intercept 14. Equal
    // slopes never cross, so h2 = L.
    InputPtr m = Fit({{400, 10, 0, 0}, {600, 9, 1000, 0}, {1200, 8, 0, 1000}, {1800, 5, 1000, 1500}},
                     "1000 1500 200 0 0");
    ASSERT_TRUE(m);
    const double* p = m->regressionParameters[1];
    // parallel lines: h2 = L; two segments, the constant a1 only below 0
    const double expected[12] = {0, 12, 0, 0, 12, -0.005, 1000, 14, -0.005, 12, 0, 0};
    for (int k = 1; k <= 11; ++k) EXPECT_NEAR(p[k], expected[k], 1e-12) << k;
    double h1, h2, a[4], b[4];
    // GetRegressionParameters gives the same numbers as arrays indexed by segment, so a[3] is the
    // intercept p[7] of the segment above h2.
    m->GetRegressionParameters(1, h1, h2, a, b);
    EXPECT_EQ(h2, 1000);
    EXPECT_EQ(a[3], p[7]);
    dem.at(1, 1) = 500;
    dem.at(1, 2) = 1400;
    Step(*m);
    // Elevation 500 lies below h2 = 1000 and uses the lower segment, which gives 9.5; elevation
    // 1400 uses the upper one, which gives 14 - 7 = 7.
    EXPECT_NEAR(m->resultGrid[1][1], 12 - 0.005 * 500, 1e-10);
    EXPECT_NEAR(m->resultGrid[1][2], 14 - 0.005 * 1400, 1e-10);
}

TEST_F(Edr, DeterminantOfColumns) {
    // A single station is enough to obtain an input object on which Determinant3 can be called.
    InputPtr m = Fit({{400, 10, 0, 0}}, "1000 1500 200 0 0");
    ASSERT_TRUE(m);
    const double e[3] = {2, 0, 1}, f[3] = {-1, 3, 0}, g[3] = {4, 1, 5};
    // columns e, f, g: 2(15 - 0) - (-1)(0 - 1) + 4(0 - 3) = 30 - 1 - 12
    EXPECT_EQ(m->Determinant3(e, f, g), 17);
    // Two equal columns make the determinant zero.
    EXPECT_EQ(m->Determinant3(e, e, g), 0);
}

// Every row of the table of group sizes, the crossing height inside and
// outside the tolerance band (two and three segments) and the fixed gradient
// above h2, against a reference in numpy: polyfit per group, lstsq for the plane.
TEST_F(Edr, MatchesNumpyFitsThroughEveryCase) {
    // The reference script takes each case's stations and parameters as JSON. It splits the
    // stations at L, borrows neighbours across the split, collapses groups narrower than CR to
    // their mean point and builds the segment form with the crossing-height rule and the optional
    // fixed gradient. It prints the group sizes and the 11 parameters, one line per case.
    Write("edr.py", R"PY(
import sys, json, numpy as np
def fit(c):
    N = c['N']; L, U, T, O, CR, G = c['L'], c['U'], c['T'], c['O'], c['CR'], c['G']
    # the reader keeps values within [-N, N] and marks the others -N-1
    st = [[z, v if -N <= v <= N else -N - 1, x, y] for z, v, x, y in c['stations']]
    part = [s for s in st if s[1] > -N]
    g = {1: [(s[0], s[1]) for s in part if s[0] <= L], 2: [(s[0], s[1]) for s in part if s[0] > L]}
    zA = min([s[0] for s in st if s[0] > L], default=1e9)
    zB = max([s[0] for s in st if s[0] < L], default=-1e8)
    for s in part:
        if s[0] == zB and (O > 0 or len(g[2]) == 1): g[2].append((s[0], s[1]))
        if s[0] == zA and (O > 0 or len(g[1]) == 1): g[1].append((s[0], s[1]))
    for k in (1, 2):
        zs = [p[0] for p in g[k]]
        if len(zs) > 1 and CR > max(zs) - min(zs):
            g[k] = [(np.mean(zs), np.mean([p[1] for p in g[k]]))]
    if len(g[1]) == 1 and len(g[2]) == 1:
        if g[2][0][0] - g[1][0][0] >= CR: g[1] = g[2] = [g[1][0], g[2][0]]
        else: g[2] = []
    def line(pts):
        zs = [p[0] for p in pts]
        if len(pts) < 2 or len(set(zs)) < 2: return None
        b, a = np.polyfit(zs, [p[1] for p in pts], 1)
        return (a, b)
    m1, m2 = len(g[1]), len(g[2])
    l1, l2 = line(g[1]), line(g[2])
    if m1 == 0 and m2 == 0: l1 = l2 = None
    elif m1 == 0 and m2 == 1: l1 = l2 = (g[2][0][1], 0.0)
    elif m1 == 0: l1 = l2
    elif m1 == 1 and m2 == 0: l1 = l2 = (g[1][0][1], 0.0)
    elif m1 == 1:
        z1, p1 = g[1][0]; a2, b2 = l2
        b1 = ((a2 + b2 * L) - p1) / (L - z1); l1 = (a2 + (b2 - b1) * L, b1)
    elif m2 == 0: l2 = l1
    elif m2 == 1:
        z2, p2 = g[2][0]; a1, b1 = l1
        b2 = ((a1 + b1 * L) - p2) / (L - z2); l2 = (a1 + (b1 - b2) * L, b2)
    inv = -N - 1
    if l1 is None or l2 is None:
        return ' '.join(map(str, [m1, m2] + [repr(float(inv))] * 11))
    (a1, b1), (a2, b2) = l1, l2
    H = (a2 - a1) / (b1 - b2) if b1 != b2 else L
    h1, h2 = 0.0, H
    outside = L - T > H or H > U + T
    if outside: h1, h2 = L, U
    if outside and L > 0:
        a3, b3 = a2, b2
        b2 = ((a3 + b3 * U) - (a1 + b1 * L)) / (U - L); a2 = a1 + (b1 - b2) * L
    else:
        a3, b3, a2, b2, b1 = a2, b2, a1, b1, 0.0
    if G > -9998: a3, b3 = a3 + b3 * h2 - G * h2, G
    def P(z): return a1 + b1 * z if z < h1 else (a3 + b3 * z if z > h2 else a2 + b2 * z)
    trend = [inv] * 3
    if len(part) > 3:
        A = np.array([[1.0, s[2], s[3]] for s in part])
        r = np.array([s[1] - P(s[0]) + a1 for s in part])
        trend = list(np.linalg.lstsq(A, r, rcond=None)[0])
    return ' '.join(map(str, [m1, m2] + [repr(float(v)) for v in [a1, b1, h1, a2, b2, h2, a3, b3] + trend]))
# one line per case, in order: numpy starts once for all of them
for c in json.loads(open(sys.argv[1]).read()):
    print(fit(c))
)PY");
    struct Case {
        std::string what;
        // G is the optional sixth word, a fixed gradient used above h2.
        std::string line;  // L U T O CR [G]
        std::vector<EdrStation> stations;
        // The group sizes show which row of the table a case reaches, so a changed case that
        // drifts to another row shows up.
        int m1, m2;  // group sizes that reach the row
        // NaN means the test does not check that height for the case; only the band cases fix h1
        // and h2 exactly.
        double h1 = std::nan(""), h2 = std::nan("");  // heights of the segment form, where it matters
    };
    // scattered places, so that the trend plane is determined
    const double X[8] = {1000, 5200, 2500, 8100, 4300, 700, 6600, 3900};
    const double Y[8] = {2000, 900, 7400, 3300, 5100, 6200, 8800, 300};
    // The i-th station gets the i-th place, so a case can have at most eight stations.
    auto at = [&](std::vector<std::pair<double, double>> zv) {
        std::vector<EdrStation> s;
        for (size_t i = 0; i < zv.size(); ++i) s.push_back({zv[i].first, zv[i].second, X[i], Y[i]});
        return s;
    };
    const std::vector<Case> cases = {
        {"both groups own lines crossing inside the band", "900 1500 200 0 0",
         at({{200, 8.9}, {500, 7.1}, {800, 5.2}, {1100, 4.3}, {1500, 5.0}, {1900, 5.9}}), 3, 3, 0},
        {"crossing above the band: three segments", "1000 1500 100 0 0",
         at({{300, 9.0}, {600, 7.4}, {900, 6.1}, {1200, 4.9}, {1600, 2.8}, {2000, 1.0}}), 3, 3, 1000, 1500},
        {"crossing outside the band with L at 0: two segments from L to U", "0 500 10 0 0",
         at({{-60, 4.0}, {-20, 3.7}, {0, 3.5}, {200, -11.1}, {400, -11.28}, {700, -11.62}}), 3, 3, 0, 500},
        {"fixed gradient above h2", "1000 1500 200 0 0 -0.0065",
         at({{400, 10}, {600, 9.2}, {1200, 7.9}, {1800, 5.3}, {2100, 3.0}}), 2, 3},
        {"overlap shares the stations next to the split", "1000 1500 200 1 0",
         at({{400, 10}, {600, 9.2}, {900, 8.1}, {1200, 7.9}, {1800, 5.3}}), 4, 3},
        {"nothing above: the upper line is the lower one", "3000 3500 200 0 0",
         at({{400, 10}, {600, 9.2}, {900, 8.1}, {1200, 7.9}}), 4, 0},
        {"nothing below: the lower line is the upper one", "100 3500 200 0 0",
         at({{400, 10}, {600, 9.2}, {900, 8.1}, {1200, 7.9}}), 0, 4},
        {"one station below borrows the lowest above", "1000 1500 200 0 0",
         at({{400, 10}, {1200, 7.9}, {1500, 6.6}, {1800, 5.3}}), 2, 3},
        {"a cluster below next to a line above", "1000 1500 200 0 50",
         at({{300, 10.2}, {320, 9.8}, {1200, 7.9}, {1500, 6.6}, {1800, 5.3}}), 1, 3},
        {"a line below next to a cluster above", "1000 1500 200 0 50",
         at({{200, 10.2}, {500, 9.1}, {800, 8.3}, {1500, 6.6}, {1520, 6.1}}), 3, 1},
        {"two clusters far apart make a pair", "1000 1500 200 0 50",
         at({{300, 10.2}, {320, 9.8}, {1400, 6.6}, {1420, 6.1}}), 2, 2},
        {"two clusters closer than the range: the lower point alone", "1000 1500 200 0 5000",
         at({{300, 10.2}, {320, 9.8}, {1400, 6.6}, {1420, 6.1}}), 1, 0},
        {"a single station above", "1000 1500 200 0 0", at({{1400, 6.6}}), 0, 1},
        {"a single station below", "1000 1500 200 0 0", at({{400, 6.6}}), 1, 0},
        {"no station with a value", "1000 1500 200 0 0", at({{400, 5000}, {1400, -2000}}), 0, 0},
        {"a value of exactly -N takes no part", "1000 1500 200 0 0",
         at({{400, 10}, {600, 9}, {700, -999}, {1200, 8}, {1800, 5}, {2000, 3.5}}), 2, 3},
        {"three stations have no trend", "1000 1500 200 0 0", at({{400, 10}, {700, 8.5}, {1300, 7.1}}), 2, 2},
    };
    std::ostringstream json;
    json.precision(17);
    json << "[";
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        std::istringstream words(c.line);
        // G starts at -9999, which the script treats as no fixed gradient, since it applies G only
        // above -9998.
        double L, U, T, CR, G = -9999;
        int O;
        words >> L >> U >> T >> O >> CR >> G;
        // N is written as 999 to match the nodata value that Fit gives the input by default.
        json << (n ? ",\n" : "") << "{\"N\": 999, \"L\": " << L << ", \"U\": " << U << ", \"T\": " << T
             << ", \"O\": " << O << ", \"CR\": " << CR << ", \"G\": " << G << ", \"stations\": [";
        for (size_t i = 0; i < c.stations.size(); ++i)
            json << (i ? ", " : "") << "[" << c.stations[i].z << ", " << c.stations[i].v << ", " << c.stations[i].x
                 << ", " << c.stations[i].y << "]";
        json << "]}";
    }
    json << "]";
    Write("cases.json", json.str());
    // The script runs once for all cases, so numpy starts only once.
    const auto r = run_program({system_python(), Path("edr.py"), Path("cases.json")}, dir.path());
    // Any non-zero exit skips the test, so a machine without Python or numpy does not count as a
    // failure.
    if (r.exitCode != 0) GTEST_SKIP() << "numpy is missing: " << r.output;
    std::istringstream lines(r.output);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line;
        // Answers come in case order, one line each, so the n-th line belongs to the n-th case.
        ASSERT_TRUE(std::getline(lines, line)) << r.output;
        // Each case is fitted with the default method 10 and nodata 999, matching the N that the
        // script was given.
        InputPtr m = Fit(c.stations, c.line);
        ASSERT_TRUE(m);
        std::istringstream out(line);
        int m1 = -1, m2 = -1;
        out >> m1 >> m2;
        EXPECT_EQ(m1, c.m1) << "the case reaches another row";
        EXPECT_EQ(m2, c.m2);
        const double* p = m->regressionParameters[1];
        if (!std::isnan(c.h1)) {
            EXPECT_EQ(p[3], c.h1);
        }
        if (!std::isnan(c.h2)) {
            EXPECT_EQ(p[6], c.h2);
        }
        for (int k = 1; k <= 11; ++k) {
            double expected = 0;
            ASSERT_TRUE(out >> expected) << line;
            // polyfit and lstsq solve by other means: agreement to rounding of the sums
            EXPECT_NEAR(p[k], expected, 1e-9 * std::max(1.0, std::fabs(expected))) << "parameter " << k;
        }
    }
    std::string extra;
    // A line left over would mean the script and the cases are out of step.
    EXPECT_FALSE(std::getline(lines, extra)) << "more answers than cases: " << r.output;
}

// A layout that leaves a fit undetermined must produce the marker -1000 rather than NaN, and the
// result grid must stay free of NaN too.
TEST_F(Edr, DegenerateLayoutsGiveNoRegressionInsteadOfNaN) {
    struct Case {
        std::string what, line;
        std::vector<EdrStation> stations;
        bool profile, trend;
        std::vector<std::pair<double, double>> kept;  // elevation, profile value
        std::string warning;                          // the stations named once
    };
    // A group at one elevation is its mean point; the other group keeps its
    // line, and the profile passes through the mean point.
    const std::vector<Case> cases = {
        {"upper group at one elevation", "1000 1500 200 0 0",
         {{400, 10, 0, 0}, {1200, 8, 100, 0}, {1200, 7, 0, 100}, {1200, 6, 100, 100}}, true, true,
         {{400, 10}, {800, 9}, {1200, 7}},
         "the stations 2 at (100.0, 0.0), 3 at (0.0, 100.0), 4 at (100.0, 100.0) of "},
        {"both groups of two or more, the upper at one elevation", "1000 1500 200 0 0",
         {{300, 10.5, 0, 0}, {450, 9.75, 100, 0}, {600, 9, 50, 50}, {1200, 8, 0, 100}, {1200, 7, 100, 100}}, true,
         true, {{300, 10.5}, {600, 9}, {1200, 7.5}}, "the stations 4 at (0.0, 100.0), 5 at (100.0, 100.0) of "},
        {"the single lower point at L", "1000 1500 200 0 0",
         {{1000, 10, 0, 0}, {1100, -9999, 50, 50}, {1200, 8, 100, 0}, {1500, 7, 0, 100}, {1800, 6, 100, 100}},
         false, false, {}, ""},
        {"no room between L and U for the connecting line", "1000 1000 0 0 0",
         {{300, 9, 0, 0}, {600, 7.4, 100, 0}, {1200, 4.9, 0, 100}, {2000, 1, 100, 100}}, false, false, {}, ""},
        {"stations on one straight line", "1000 1500 200 0 0",
         {{400, 10, 612345.5, 5512345.5}, {600, 9.5, 613345.5, 5513345.5}, {1200, 8, 614345.5, 5514345.5},
          {1800, 5, 615345.5, 5515345.5}},
         true, false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both methods share the fit; they differ only in what the grid gets when there is no
        // profile.
        for (int method : {10, 11}) {
            InputPtr m = Fit(c.stations, c.line, method);
            ASSERT_TRUE(m);
            const double* p = m->regressionParameters[1];
            for (int k = 1; k <= 11; ++k) EXPECT_FALSE(std::isnan(p[k])) << k;
            // A profile counts as fitted when p[1] is above the marker -N - 1 = -1000.
            EXPECT_EQ(p[1] >= -999, c.profile);
            for (const auto& [z, value] : c.kept) {
                // The segment form is evaluated with the fitted heights: segment 1 below h1,
                // segment 3 above h2, segment 2 in between.
                const double at = z < p[3] ? p[1] + p[2] * z : z > p[6] ? p[7] + p[8] * z : p[4] + p[5] * z;
                EXPECT_NEAR(at, value, 1e-12) << "at " << z << " m";
            }
            if (!c.warning.empty()) {
                // Fit already prepared the step once. Preparing it again must not repeat the
                // warning, so the stations at one elevation are named once for each input.
                m->PrepareEdrStep(0);
                const std::string text = console.str();
                const size_t first = text.find(c.warning);
                EXPECT_NE(first, std::string::npos) << text;
                EXPECT_EQ(text.find(c.warning, first + 1), std::string::npos) << "once per input";
                console.str("");
            }
            // The last case has its stations on one straight line, so the trend plane is
            // undetermined even though the profile is fitted.
            EXPECT_EQ(p[9] >= -999, c.trend);
            if (!c.trend) {
                EXPECT_EQ(p[9], -1000);
            }
            Step(*m);
            for (int r = 1; r <= 3; ++r)
                for (int col = 1; col <= 3; ++col) {
                    const double v = m->resultGrid[r][col];
                    EXPECT_FALSE(std::isnan(v));
                    double work[8];
                    // Without a profile, method 10 leaves the grid at its nodata fill, while
                    // method 11 falls back to inverse distance at the cell's coordinates.
                    if (!c.profile && method == 10) {
                        EXPECT_EQ(v, -9999) << "the grid keeps its values";
                    } else if (!c.profile) {
                        EXPECT_EQ(v, m->InverseDistance(1, work, cx.at(r, col), cy.at(r, col)));
                    }
                }
        }
    }
}

// The fit follows the records: a step without stations leaves a method-10
// grid as it was.
TEST_F(Edr, EveryStepIsFittedAfresh) {
    // The first record matches the worked example, and the second gives every station the value
    // -9999, which lies outside [-999, 999].
    Write("stations.txt", station_file({{400, 0, 0}, {600, 100, 0}, {1200, 0, 100}, {1800, 100, 100}},
                                       {"2000 1 1 0 10 9 8 5", "2000 1 1 1 -9999 -9999 -9999 -9999"}));
    Section s = Sec();
    s.method = 10;
    s.line4 = "1000 1500 200 0 0";
    Control(s.Text());
    InputPtr m = Make();
    ASSERT_TRUE(m);
    dem.at(2, 2) = 500;
    // Make has loaded the start record, so this first fit uses the values 10, 9, 8 and 5 without a
    // ReadNextRecord.
    m->PrepareEdrStep(0);
    Step(*m);
    const double first = m->resultGrid[2][2];
    // Elevation 500 is on the lower segment 12 - 0.005 × 500 = 9.5.
    EXPECT_NEAR(first, 9.5, 1e-10);
    m->ReadNextRecord();
    m->PrepareEdrStep(0);
    // No station takes part in the second record, so the fit gives the marker -1000 instead of
    // reusing the first record's parameters.
    EXPECT_EQ(m->regressionParameters[1][1], -1000);
    Step(*m);
    // A method-10 step with no profile leaves the earlier 9.5 in the grid.
    EXPECT_EQ(m->resultGrid[2][2], first);
}

}  // namespace
