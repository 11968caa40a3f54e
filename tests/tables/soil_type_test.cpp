// The hydraulic tables and queries of a soil type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "tables/soil_table.h"
#include "tests/tables/table_test_support.h"

using tabletest::CapturedLog;

namespace {

struct Layer {
    double thetaRes, thetaSat, alpha, n, tau;
};
const Layer kLoam{0.078, 0.43, 3.6, 1.56, 0.5};
const Layer kSand{0.045, 0.43, 14.5, 2.68, 0.5};
const Layer kClay{0.068, 0.38, 0.8, 1.09, 0.5};
const Layer kSteep{0.02, 0.35, 40.0, 8.0, 1.0};

std::string join(const std::vector<Layer>& layers, double Layer::*field) {
    std::ostringstream out;
    out.precision(17);
    for (const Layer& l : layers) out << l.*field << " ";
    return out.str();
}

// One horizon of one layer per given layer, 0.1 m thick.
SoilType make_type(CapturedLog& out, const std::vector<Layer>& layers) {
    std::string counts;
    for (std::size_t i = 0; i < layers.size(); ++i) counts += "1 ";
    const std::string text = "1 test MultipleHorizons {\nlayers = " + counts + "; ksat = 1e-5;\ntheta_sat = " +
                             join(layers, &Layer::thetaSat) + "; theta_res = " + join(layers, &Layer::thetaRes) +
                             ";\nalpha = " + join(layers, &Layer::alpha) + "; Par_n = " + join(layers, &Layer::n) +
                             "; Par_tau = " + join(layers, &Layer::tau) + "; thickness = 0.1; }\n";
    SoilType type;
    type.ReadMultipleHorizonsBlock(out.log, text);
    return type;
}

}  // namespace

TEST(SuctionTable, MatchesTheClosedFormComputedByNumpy) {
    const std::vector<Layer> layers = {kLoam, kSand, kClay, kSteep};
    std::string args;
    for (const Layer& l : layers) {
        std::ostringstream a;
        a.precision(17);
        a << l.thetaRes << "," << l.thetaSat << "," << l.alpha << "," << l.n << "," << l.tau << " ";
        args += a.str();
    }
    std::string csv;
    if (!tabletest::run_reference("van_genuchten_reference.py", args, csv))
        GTEST_SKIP() << "python3 with numpy (Debian python3-numpy) is not available";
    CapturedLog out;
    const SoilType type = make_type(out, layers);
    ASSERT_EQ(type.LayerCount, 4);
    std::istringstream rows(csv);
    std::string row;
    int compared = 0;
    while (std::getline(rows, row)) {
        int layer = 0, i = 0;
        double s = 0, theta = 0, kr = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%d,%d,%lf,%lf,%lf", &layer, &i, &s, &theta, &kr), 5) << row;
        EXPECT_EQ(type.Suction[layer][i], s);
        if (i == 30) continue;  // the table ends at theta_res and 0 instead
        // Both sides evaluate the same powers; only their rounding differs.
        EXPECT_NEAR(type.Theta[layer][i], theta, 1e-12) << "layer " << layer << " point " << i;
        EXPECT_NEAR(type.CondTheta[layer][i], theta, 1e-12) << "layer " << layer << " point " << i;
        EXPECT_NEAR(type.RelCond[layer][i], kr, 1e-12) << "layer " << layer << " point " << i;
        ++compared;
    }
    EXPECT_EQ(compared, 4 * 29);
    for (int l = 1; l <= 4; ++l) {
        const Layer& p = layers[static_cast<std::size_t>(l - 1)];
        EXPECT_EQ(type.Theta[l][30], p.thetaRes);
        EXPECT_EQ(type.CondTheta[l][30], p.thetaRes);
        EXPECT_EQ(type.RelCond[l][30], 0.0);
        EXPECT_EQ(type.Theta[l][0], p.thetaSat);
        EXPECT_EQ(type.CondTheta[l][0], p.thetaSat);
        EXPECT_EQ(type.CondTheta[l][1], p.thetaSat);
        EXPECT_EQ(type.Suction[l][22], 3.45);
    }
}

TEST(SuctionTable, ReferenceSoils) {
    // Published values are rounded to their last digit.
    EXPECT_NEAR(kLoam.thetaRes + (kLoam.thetaSat - kLoam.thetaRes) *
                                     van_genuchten_saturation(0.33, kLoam.alpha, kLoam.n, 1 - 1 / kLoam.n),
                0.33869, 5e-6);
    EXPECT_NEAR(kSand.thetaRes + (kSand.thetaSat - kSand.thetaRes) *
                                     van_genuchten_saturation(0.33, kSand.alpha, kSand.n, 1 - 1 / kSand.n),
                0.07249, 5e-6);
    CapturedLog out;
    const SoilType loam = make_type(out, {kLoam});
    const double theta = loam.ThetaFromSuction(1, 3.45, -1, -1);
    EXPECT_NEAR(theta, 0.16327, 5e-6);
    EXPECT_NEAR(loam.RelConductivityFromTheta(1, theta, 1.0, -1, -1), 2.383e-5, 5e-9);
    EXPECT_NEAR(loam.SuctionFromTheta(1, theta, -1, -1), 3.45, 1e-12);
}

TEST(SuctionTable, QueriesAtTheirEnds) {
    CapturedLog out;
    const SoilType t = make_type(out, {kLoam});
    const auto& theta = t.Theta[1];
    struct Case {
        const char* what;
        double got, expected;
    };
    const Case cases[] = {
        {"suction at theta_sat", t.SuctionFromTheta(1, 0.43, -1, -1), 0.0},
        {"suction above theta_sat", t.SuctionFromTheta(1, 0.5, -1, -1), 0.0},
        {"suction at theta_res", t.SuctionFromTheta(1, 0.078, -1, -1), 150.0},
        {"suction below theta_res", t.SuctionFromTheta(1, 0.01, -1, -1), 150.0},
        {"suction at the top of the cell range", t.SuctionFromTheta(1, 0.4, 0.1, 0.4), 0.0},
        {"suction in an empty cell range (saturated)", t.SuctionFromTheta(1, 0.2, 0.3, 0.3), 0.0},
        {"water below the first interval", t.ThetaFromSuction(1, 0.0004, -1, -1), theta[1]},
        {"water between 0.001 and 0.002 m", t.ThetaFromSuction(1, 0.0015, -1, -1), (theta[3] + theta[4]) / 2},
        {"water at 3.45 m", t.ThetaFromSuction(1, 3.45, -1, -1), theta[22]},
        {"water beyond the table", t.ThetaFromSuction(1, 200, -1, -1), 0.078},
        {"water beyond the table, cell range", t.ThetaFromSuction(1, 200, 0.05, 0.3), 0.05},
        {"water at no suction", t.ThetaFromSuction(1, 0, -1, -1), 0.43},
        {"water at no suction, cell range", t.ThetaFromSuction(1, -1, 0.05, 0.3), 0.3},
        {"conductivity with factor 0", t.RelConductivityFromTheta(1, 0.3, 0.0, -1, -1), 0.0},
        {"conductivity at theta_sat", t.RelConductivityFromTheta(1, 0.43, 1.0, -1, -1), 1.0},
        {"conductivity below theta_res", t.RelConductivityFromTheta(1, 0.01, 1.0, -1, -1), 0.0},
        {"conductivity at the top of the cell range", t.RelConductivityFromTheta(1, 0.3, 1.0, 0.1, 0.3), 1.0},
        {"conductivity in an empty cell range", t.RelConductivityFromTheta(1, 0.2, 1.0, 0.3, 0.3), 1.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.expected, 1e-12) << c.what;
}

TEST(SuctionTable, TablePointsComeBackExactly) {
    CapturedLog out;
    const SoilType t = make_type(out, {kLoam, kClay});
    for (int l = 1; l <= 2; ++l) {
        for (int i = 1; i <= 30; ++i)
            EXPECT_EQ(t.SuctionFromTheta(l, t.Theta[l][i], -1, -1), t.Suction[l][i]) << "point " << i;
        // 0.0005 and 0.001 m lie in intervals narrower than 1 mm: the lower point counts.
        EXPECT_EQ(t.ThetaFromSuction(l, 0.0005, -1, -1), t.Theta[l][1]);
        EXPECT_EQ(t.ThetaFromSuction(l, 0.001, -1, -1), t.Theta[l][2]);
        for (int i = 4; i <= 30; ++i)
            EXPECT_EQ(t.ThetaFromSuction(l, t.Suction[l][i], -1, -1), t.Theta[l][i]) << "point " << i;
    }
}

TEST(SuctionTable, CellRangeMapsOntoTheTypeRange) {
    CapturedLog out;
    const SoilType t = make_type(out, {kLoam});
    // Half way in the cell's range is half way in the type's range.
    const double typeMid = 0.078 + 0.5 * (0.43 - 0.078);
    EXPECT_NEAR(t.SuctionFromTheta(1, 0.2, 0.1, 0.3), t.SuctionFromTheta(1, typeMid, -1, -1), 1e-12);
    const double r = t.ThetaFromSuction(1, 0.5, -1, -1);
    EXPECT_NEAR(t.ThetaFromSuction(1, 0.5, 0.1, 0.3), 0.1 + (r - 0.078) / (0.43 - 0.078) * 0.2, 1e-15);
    EXPECT_NEAR(t.RelConductivityFromTheta(1, 0.2, 1.0, 0.1, 0.3),
                t.RelConductivityFromTheta(1, typeMid, 1.0, -1, -1), 1e-12);
    // The factor scales the mobile water before the lookup.
    EXPECT_NEAR(t.RelConductivityFromTheta(1, 0.3, 0.5, -1, -1),
                t.RelConductivityFromTheta(1, 0.078 + 0.5 * (0.3 - 0.078), 1.0, -1, -1), 1e-15);
}

// A cell range starting at 0 is a range like any other: for a type with no
// residual water the look-ups stay inside the cell's range.
TEST(SuctionTable, CellRangeFromZeroIsARange) {
    CapturedLog out;
    const Layer dry{0.0, 0.43, 3.6, 1.56, 0.5};
    const SoilType t = make_type(out, {dry});
    const double lo = 0.0, hi = 0.25;
    const double typeMid = 0.5 * 0.43;
    struct Case {
        const char* name;
        double got, expected;
    };
    const double r = t.ThetaFromSuction(1, 1.0, -1, -1);
    const Case cases[] = {
        {"water at 1 m", t.ThetaFromSuction(1, 1.0, lo, hi), r / 0.43 * 0.25},
        {"water at no suction is the cell's top", t.ThetaFromSuction(1, 0.0, lo, hi), hi},
        {"suction half way", t.SuctionFromTheta(1, 0.125, lo, hi), t.SuctionFromTheta(1, typeMid, -1, -1)},
        {"suction at the cell's top", t.SuctionFromTheta(1, hi, lo, hi), 0.0},
        {"conductivity at the cell's top", t.RelConductivityFromTheta(1, hi, 1.0, lo, hi), 1.0},
        {"conductivity half way", t.RelConductivityFromTheta(1, 0.125, 1.0, lo, hi),
         t.RelConductivityFromTheta(1, typeMid, 1.0, -1, -1)},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.expected, 1e-12) << c.name;
    EXPECT_LE(t.ThetaFromSuction(1, 1.0, lo, hi), hi);
    EXPECT_TRUE(cell_range_given(0.0, 0.25));
    EXPECT_FALSE(cell_range_given(-1.0, -1.0));
}

// The tables' dry edges, kept as they are: beyond 125 m of suction the water
// content runs straight to theta_res at 150 m, however the curve goes on. The
// head table ends at -10 m, and past it the saturation follows the curve's
// closed form.
TEST(SuctionTable, DryEdgesOfTheTables) {
    CapturedLog out;
    SoilType t = make_type(out, {kClay, kLoam});
    for (int l = 1; l <= 2; ++l) {
        SCOPED_TRACE(l);
        const double at125 = t.ThetaFromSuction(l, 125.0, -1, -1);
        const double res = l == 1 ? kClay.thetaRes : kLoam.thetaRes;
        EXPECT_EQ(t.ThetaFromSuction(l, 150.0, -1, -1), res);
        EXPECT_EQ(t.ThetaFromSuction(l, 1e4, -1, -1), res);
        EXPECT_NEAR(t.ThetaFromSuction(l, 137.5, -1, -1), (at125 + res) / 2, 1e-15) << "a straight line";
        EXPECT_NEAR(t.SuctionFromTheta(l, (at125 + res) / 2, -1, -1), 137.5, 1e-9);
        EXPECT_EQ(t.SuctionFromTheta(l, res, -1, -1), 150.0) << "the driest suction the tables know";
        t.BuildHeadTables(l, 1.0);
        const double mid = (res + (l == 1 ? kClay.thetaSat : kLoam.thetaSat)) / 2;
        const Layer& p = l == 1 ? kClay : kLoam;
        const double at50 = std::pow(1.0 + std::pow(p.alpha * 50.0, p.n), -(1.0 - 1.0 / p.n));
        EXPECT_NEAR(t.SaturationAtHead(l, -50.0, mid, -1, -1), at50, 1e-14);
        EXPECT_GT(t.SaturationAtHead(l, -10.0, mid, -1, -1), at50);
    }
    // For this clay 65 % of the pore span lies between 125 and 150 m: by the
    // closed form 137.5 m still holds far more water than the table gives.
    const double se = std::pow(1.0 + std::pow(kClay.alpha * 137.5, kClay.n), -(1.0 - 1.0 / kClay.n));
    const double closed = kClay.thetaRes + se * (kClay.thetaSat - kClay.thetaRes);
    EXPECT_GT(closed - t.ThetaFromSuction(1, 137.5, -1, -1), 0.05);
    EXPECT_GT((t.ThetaFromSuction(1, 125.0, -1, -1) - kClay.thetaRes) / (kClay.thetaSat - kClay.thetaRes), 0.6);
}

TEST(IntervalIndex, FindsTheIntervalBisectionFinds) {
    CapturedLog out;
    const Layer flat{0.1, 0.4, 1e-4, 1.2, 0.5};  // hardly falls at all
    const SoilType t = make_type(out, {kLoam, kSand, kClay, kSteep, flat});
    std::mt19937_64 random(7);
    for (int l = 1; l <= t.LayerCount; ++l) {
        const double* theta = t.Theta[l].data();
        const double* suction = t.Suction[l].data();
        const IntervalIndex falling = make_falling_index(theta);
        const IntervalIndex rising = make_rising_index(suction);
        ASSERT_TRUE(falling.valid);
        ASSERT_TRUE(rising.valid);
        std::vector<double> thetas, suctions;
        // Every table point and its neighbours, then values spread over the range.
        for (int i = 1; i <= 30; ++i)
            for (double v : {theta[i], std::nextafter(theta[i], 1.0), std::nextafter(theta[i], 0.0)})
                thetas.push_back(v);
        // The middle of every interval: near saturation the points crowd within
        // a few per mille of the top, where the search starts from the top.
        for (int i = 1; i < 30; ++i) thetas.push_back(theta[i + 1] + (theta[i] - theta[i + 1]) / 2.0);
        for (int i = 1; i <= 30; ++i)
            for (double v : {suction[i], std::nextafter(suction[i], 1e9), std::nextafter(suction[i], 0.0)})
                suctions.push_back(v);
        std::uniform_real_distribution<double> inRange(theta[30], theta[1]);
        std::uniform_real_distribution<double> logSuction(-12, std::log(150.0));
        for (int k = 0; k < 20000; ++k) {
            thetas.push_back(inRange(random));
            suctions.push_back(std::exp(logSuction(random)));
        }
        thetas.push_back(std::numeric_limits<double>::quiet_NaN());
        suctions.push_back(std::numeric_limits<double>::quiet_NaN());
        for (double v : thetas) {
            if (!(theta[1] > v && v >= theta[30]) && v == v) continue;
            ASSERT_EQ(falling_interval(falling, theta, v), falling_interval(theta, v)) << "layer " << l << " " << v;
        }
        for (double v : suctions) {
            if (!(suction[1] < v && v <= suction[30]) && v == v) continue;
            ASSERT_EQ(rising_interval(rising, suction, v), rising_interval(suction, v)) << "layer " << l << " " << v;
        }
    }
    // A column that is not monotone has no index: the queries bisect.
    double bumpy[31] = {};
    for (int i = 1; i <= 30; ++i) bumpy[i] = 1.0 - i * 0.01;
    bumpy[10] = 2.0;
    EXPECT_FALSE(make_falling_index(bumpy).valid);
}

// ------------------------------------------------------------ head tables

namespace {
int first_maximum(const std::vector<double>& cap) {
    int best = 0;
    for (int i = 1; i <= 1000; ++i)
        if (cap[static_cast<std::size_t>(i)] > cap[static_cast<std::size_t>(best)]) best = i;
    return best;
}
}  // namespace

TEST(HeadTable, CapacityIsTheDerivativeOfSaturation) {
    CapturedLog out;
    for (double scale : {1.0, 0.5}) {
        SoilType t = make_type(out, {kLoam, kSand});
        for (int l = 1; l <= 2; ++l) {
            t.BuildHeadTables(l, scale);
            const auto& sat = t.HeadSat[l];
            const auto& cap = t.HeadCap[l];
            ASSERT_EQ(sat.size(), 1001u);
            EXPECT_EQ(sat[0], 1.0);
            EXPECT_EQ(cap[0], 0.0);
            const Layer& p = l == 1 ? kLoam : kSand;
            const double m = 1 - 1 / p.n;
            auto closed = [&](double tableHead) {
                return van_genuchten_saturation(std::fabs(tableHead) * scale, p.alpha, p.n, m);
            };
            for (int i = 1; i <= 1000; ++i) {
                const double h = i * -0.01;
                EXPECT_NEAR(sat[i], closed(h), 1e-14) << "scale " << scale << " step " << i;
                // A fine central difference of the same function: truncation
                // error far below 1e-6 of the value away from h = 0.
                const double fine = (closed(h + 1e-6) - closed(h - 1e-6)) / 2e-6;
                EXPECT_NEAR(cap[i], fine, 1e-6 * cap[i] + 1e-9) << "scale " << scale << " step " << i;
            }
            // The table's own steps: the curvature near the cusp at h = 0
            // makes a 0.01 step coarse, further out it agrees within 1 %.
            for (int i = 20; i < 1000; ++i) {
                const double difference = (sat[i - 1] - sat[i + 1]) / 0.02;
                EXPECT_NEAR(cap[i], difference, 1e-2 * cap[i] + 1e-9) << "scale " << scale << " step " << i;
            }
        }
    }
}

TEST(HeadTable, OffsetsFollowTheCapacityPeak) {
    CapturedLog out;
    SoilType t = make_type(out, {kLoam, kSand, kClay});
    const double B = 1.15 + (1.15 - 1.0);
    for (int l = 1; l <= 3; ++l) {
        t.BuildHeadTables(l, 1.0);
        const auto& off = t.HeadOffset[l];
        const int peak = first_maximum(t.HeadCap[l]);
        const double hc = peak * -0.01;
        EXPECT_EQ(off[1000], 0.0);
        if (-10 < B * hc) {
            EXPECT_NEAR(off[0], -10 - 1.15 * hc, 1e-12);
        }
        // The target head moves toward the peak as j grows, and the offset
        // rises with it to 0.
        for (int j = 0; j <= 1000; ++j) EXPECT_LE(off[static_cast<std::size_t>(j)], 0.0);
        for (int j = 1; j <= 1000; ++j) EXPECT_GE(off[j], off[j - 1]) << "layer " << l << " " << j;
        EXPECT_EQ(t.HeadOffsetAt(l, 1.0), 0.0);
        EXPECT_EQ(t.HeadOffsetAt(l, 2.0), 0.0);
        EXPECT_EQ(t.HeadOffsetAt(l, -1.5), std::fabs(off[0]));
        EXPECT_NEAR(t.HeadOffsetAt(l, 0.0005), std::fabs((off[0] + off[1]) / 2), 1e-12);
        EXPECT_EQ(t.HeadOffsetAt(l, std::numeric_limits<double>::quiet_NaN()), std::fabs(off[0]));
    }
    // B is one unit in the last place below 1.3.
    EXPECT_EQ(B, std::nextafter(1.3, 0.0));
}

TEST(HeadTable, SaturationAndCapacityFromHead) {
    CapturedLog out;
    SoilType t = make_type(out, {kLoam, kSand});
    for (int l = 1; l <= 2; ++l) t.BuildHeadTables(l, 1.0);
    const double lo[3] = {0, 0.1, 0.05}, hi[3] = {0, 0.4, 0.3};
    struct Case {
        const char* what;
        double head1, theta1, sat1, cap1;
    };
    const auto& s = t.HeadSat[1];
    const auto& c = t.HeadCap[1];
    const Case cases[] = {
        {"above zero", 0.5, 0.2, 1.0, 0.0},
        {"wet cell, at the table's end", -10.0, 0.4, s[1000], c[1000]},
        {"wet cell, half a step", -0.005, 0.4, (s[0] + s[1]) / 2, (c[0] + c[1]) / 2},
        {"wet cell, step 250", -2.5, 0.4, s[250], c[250]},
    };
    for (const Case& k : cases) {
        double head[3] = {0, k.head1, -1.0}, theta[3] = {0, k.theta1, 0.3};
        double sat[3] = {-1, -1, -1}, cap[3] = {-1, -1, -1};
        t.SaturationAndCapacityFromHead(0, sat, cap, head, theta, lo, hi);
        EXPECT_NEAR(sat[1], k.sat1, 1e-12) << k.what;
        EXPECT_NEAR(cap[1], k.cap1, 1e-12) << k.what;
        EXPECT_EQ(sat[0], -1);  // nothing outside positions 1..n
        // Layer 2 is at the top of its range: no offset, step 100.
        EXPECT_NEAR(sat[2], t.HeadSat[2][100], 1e-12);
    }
    // A drier cell: the offset lifts the head, so saturation rises.
    double head[3] = {0, -1.0, -1.0}, theta[3] = {0, 0.15, 0.1}, sat[3], cap[3];
    t.SaturationAndCapacityFromHead(0, sat, cap, head, theta, lo, hi);
    EXPECT_GT(sat[1], s[100]);
    // An offset moves the layers to other positions of the arrays.
    double head2[5] = {0, 0, 0, -1.0, -1.0}, theta2[5] = {0, 0, 0, 0.4, 0.3}, sat2[5] = {}, cap2[5] = {};
    t.SaturationAndCapacityFromHead(2, sat2, cap2, head2, theta2, lo, hi);
    EXPECT_NEAR(sat2[3], s[100], 1e-12);
    // The type's own range for the single-column forms.
    double headT[3] = {0, -1.0, -1.0}, thetaT[3] = {0, 0.43, 0.43}, satT[3] = {}, capT[3] = {};
    t.SaturationFromHead(satT, headT, thetaT);
    t.CapacityFromHead(capT, headT, thetaT);
    EXPECT_NEAR(satT[1], s[100], 1e-12);
    EXPECT_NEAR(capT[1], c[100], 1e-12);
}

// Past the table's end the curve goes on by its closed form, scaled as the
// table is: no step down to 0, and the capacity its derivative. The table's
// last point and the closed form meet at its end; a drier cell's curve, lifted
// by its offset, goes on falling through it.
TEST(HeadTable, CurveGoesOnPastTheTablesEnd) {
    CapturedLog out;
    const double scale = 1.22;
    SoilType t = make_type(out, {kLoam, kSand});
    for (int l = 1; l <= 2; ++l) t.BuildHeadTables(l, scale);
    for (int l = 1; l <= 2; ++l) {
        const Layer& p = l == 1 ? kLoam : kSand;
        const double m = 1 - 1 / p.n;
        auto closed = [&](double head) { return van_genuchten_saturation(std::fabs(head) * scale, p.alpha, p.n, m); };
        const double lo = p.thetaRes, hi = p.thetaSat;
        for (const double head : {-10.0 - 1e-9, -10.5, -12.0, -20.0, -40.0}) {
            SCOPED_TRACE("layer " + std::to_string(l) + ", head " + std::to_string(head));
            // both layers wet: no offset
            double sat[3], cap[3];
            const double h[3] = {0, head, head}, theta[3] = {0, kLoam.thetaSat, kSand.thetaSat},
                         los[3] = {0, kLoam.thetaRes, kSand.thetaRes}, his[3] = {0, kLoam.thetaSat, kSand.thetaSat};
            t.SaturationAndCapacityFromHead(0, sat, cap, h, theta, los, his);
            EXPECT_NEAR(sat[l], closed(head), 1e-14 + 1e-12 * closed(head));
            EXPECT_GT(sat[l], 0.0);
            const double fine = (closed(head + 1e-6) - closed(head - 1e-6)) / 2e-6;
            EXPECT_NEAR(cap[l], fine, 1e-6 * cap[l]);
        }
        // the table's end and the closed form, a nanokelvin apart
        const double above = t.SaturationAtHead(l, -10.0 + 1e-9, hi, lo, hi);
        const double below = t.SaturationAtHead(l, -10.0 - 1e-9, hi, lo, hi);
        EXPECT_NEAR(above, below, 1e-9 * above) << "layer " << l;
        // a drier cell falls all the way
        const double theta = lo + 0.3 * (hi - lo);
        double last = t.SaturationAtHead(l, -9.0, theta, lo, hi);
        for (double head = -9.5; head >= -40.0; head -= 0.5) {
            const double now = t.SaturationAtHead(l, head, theta, lo, hi);
            EXPECT_LT(now, last) << "layer " << l << ", head " << head;
            EXPECT_GT(now, 0.0) << "layer " << l << ", head " << head;
            last = now;
        }
    }
}

// ------------------------------------------------------------ thermal

TEST(SoilThermal, HeatCapacityTakesIceByTemperature) {
    CapturedLog out;
    SoilType t = make_type(out, {kLoam});
    t.DryDensity[1] = 1500;
    t.DryHeatCapacity[1] = 800;
    const double rho = 1000, cw = 4200, c0 = 2100, c20 = 1900;
    struct Case {
        double T, liquid, expectedIce;
    };
    for (const Case& k : {Case{-10, 0.25, (c0 + c20) / 2}, Case{5, 0.25, c0}, Case{-30, 0.25, c20}}) {
        const double T[2] = {0, k.T}, liquid[2] = {0, k.liquid}, extra[2] = {0, 7}, theta[2] = {0, 0.3};
        double capacity[2] = {};
        t.HeatCapacity(0, T, capacity, liquid, extra, rho, cw, c0, c20, theta);
        EXPECT_NEAR(capacity[1], 1500 * 800 + rho * 0.3 * (0.25 * cw + 0.75 * k.expectedIce) + 7, 1e-6) << k.T;
    }
    const double T[2] = {0, -10}, liquid[2] = {0, 1}, extra[2] = {0, 0}, theta[2] = {0, 0.3};
    double capacity[2] = {};
    t.HeatCapacity(0, T, capacity, liquid, extra, rho, cw, c0, c20, theta);
    EXPECT_NEAR(capacity[1], 1500 * 800 + rho * 0.3 * cw, 1e-6);
}

TEST(SoilThermal, FrozenConductivities) {
    CapturedLog out;
    SoilType t = make_type(out, {kLoam});
    t.KMinFrozenSoil = 1e-12;
    t.LogKMinFrozenSoil = std::log(1e-12);
    const double theta[2] = {0, 0.3}, ref[2] = {0, 0.25};
    double k[2] = {};
    const double thawed[2] = {0, 1}, frozen[2] = {0, 0};
    t.FrozenConductivities(k, thawed, theta, ref);
    EXPECT_NEAR(k[1], t.ksat[1] * t.RelConductivityFromTheta(1, 0.3, 1, -1, -1), 1e-18);
    t.FrozenConductivities(k, frozen, theta, ref);
    EXPECT_NEAR(k[1], 1e-12, 1e-24);
    t.FrozenConductivities(k, nullptr, theta, ref);
    EXPECT_EQ(k[1], t.ksat[1]);
}

TEST(SoilType, GlobalFieldCapacitySuction) {
    CapturedLog out;
    SoilType defaulted = make_type(out, {kLoam});
    SoilType given;
    given.ReadMultipleHorizonsBlock(out.log,
                                    "2 given MultipleHorizons { layers = 1; ksat = 1e-5; theta_sat = 0.4; theta_res = "
                                    "0.05; alpha = 2; Par_n = 1.5; thickness = 0.2; psi_FC = 330; }");
    struct Case {
        int mode;
        double defaultedAfter, givenAfter;
    };
    for (const Case& c : {Case{1, 60, 330}, Case{0, 60, 60}, Case{2, 200, 330}}) {
        SoilType a = defaulted, b = given;
        a.ApplyGlobalPsiFC(c.mode, 60);
        b.ApplyGlobalPsiFC(c.mode, 60);
        for (double v : a.psi_FC) EXPECT_EQ(v, c.defaultedAfter) << "mode " << c.mode;
        for (double v : b.psi_FC) EXPECT_EQ(v, c.givenAfter) << "mode " << c.mode;
    }
}

// Between table points the look-ups interpolate linearly: checked against the
// two-point formula, on the type's own bounds (where the mapping is skipped)
// and on bounds that differ from them by a little and by much. Round-off only:
// 1e-12 relative.
TEST(SuctionTable, LookupsBetweenPointsInterpolateLinearly) {
    CapturedLog out;
    const SoilType t = make_type(out, {kLoam, kClay, kSteep});
    std::mt19937_64 random(11);
    for (int l = 1; l <= t.LayerCount; ++l) {
        const double* theta = t.Theta[l].data();
        const double* suction = t.Suction[l].data();
        const double* cond = t.CondTheta[l].data();
        const double* rel = t.RelCond[l].data();
        const double tr = t.theta_res[l], ts = t.theta_sat[l];
        auto two_point = [](const double* x, const double* y, double v) {
            const int j = falling_interval(x, v);
            const double w = (v - x[j + 1]) / (x[j] - x[j + 1]);
            return (1.0 - w) * y[j + 1] + w * y[j];
        };
        struct Bounds {
            const char* what;
            double lo, hi;
        };
        const Bounds bounds[] = {{"no bounds", -1, -1},
                                 {"the type's own bounds", tr, ts},
                                 {"bounds one step off", std::nextafter(tr, 1.0), ts},
                                 {"a narrower cell range", tr + 0.02, ts - 0.05}};
        std::uniform_real_distribution<double> share(0.0, 1.0);
        for (const Bounds& b : bounds)
            for (int k = 0; k < 2000; ++k) {
                const double lo = b.lo > 0 ? b.lo : tr, hi = b.hi > 0 ? b.hi : ts;
                const double v = lo + share(random) * (hi - lo);
                const double typeTheta = b.lo > 0 ? tr + (v - lo) / (hi - lo) * (ts - tr) : v;
                if (typeTheta < theta[1] && typeTheta > theta[30]) {
                    const double expected = two_point(theta, suction, typeTheta);
                    EXPECT_NEAR(t.SuctionFromTheta(l, v, b.lo, b.hi), expected, 1e-12 * expected + 1e-15)
                        << b.what << ", layer " << l << ", theta " << v;
                }
                if (typeTheta < cond[1] && typeTheta > cond[30]) {
                    const double expected = two_point(cond, rel, typeTheta);
                    EXPECT_NEAR(t.RelConductivityFromTheta(l, v, 1.0, b.lo, b.hi), expected, 1e-12 * expected + 1e-300)
                        << b.what << ", layer " << l << ", theta " << v;
                }
            }
        // An empty cell range still counts as saturated, whatever the type's bounds.
        SoilType flat = t;
        flat.theta_res[l] = flat.theta_sat[l];
        EXPECT_EQ(flat.SuctionFromTheta(l, 0.2, ts, ts), 0.0) << "layer " << l;
        EXPECT_EQ(flat.RelConductivityFromTheta(l, 0.2, 1.0, ts, ts), 1.0) << "layer " << l;
    }
}

// The latent-heat iteration asks for many heads at one water content with the
// offset taken once: the two parts must give the whole query's value bit for
// bit, at the edges of the table and of the cell range too.
TEST(HeadTable, SaturationInTwoPartsEqualsTheWholeQuery) {
    CapturedLog out;
    SoilType t = make_type(out, {kLoam, kSteep});
    for (int l = 1; l <= 2; ++l) t.BuildHeadTables(l, 1.0);
    const double heads[] = {0.5, 0.0, -1e-9, -0.005, -0.3, -2.5, -9.999, -10.0, -12.0};
    const double shares[] = {0.0, 0.01, 0.5, 0.97, 1.0};
    for (int l = 1; l <= 2; ++l)
        for (double share : shares)
            for (double h : heads) {
                const double lo = 0.06, hi = 0.33, theta = lo + share * (hi - lo);
                const double offset = t.HeadOffsetFor(l, theta, lo, hi);
                EXPECT_EQ(t.SaturationAtOffset(l, h, offset), t.SaturationAtHead(l, h, theta, lo, hi))
                    << "layer " << l << ", share " << share << ", head " << h;
            }
}
