// Surface water moving from cell to cell: the cell formulas against values
// worked out here, the water balance of every flowpath method, the inner
// steps, the head iteration of method 6 and its stop on a non-finite head.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/processes/surface_routing_fixture.h"
#include "processes/surfrout_formulas.h"
#include "tables/landuse_table.h"
#include "tests/support/scratch.h"

using namespace surfrout_test;
using testsupport::WorkingFolder;

namespace {

// Tilted toward the last row by `drop` m per row, water in every cell, a river along the last row.
void tilted_with_river(Basin& b, double drop) {
    b.Plane(100.0, -drop, 0.0);
    for (long k = 1; k <= b.c.ncols; ++k) b.River(b.c.nrows, k);
}

void uneven_input(Basin& b) {
    for (long r = 1; r <= b.c.nrows; ++r)
        for (long k = 1; k <= b.c.ncols; ++k) b.direct[r][k] = 1.0 + std::fmod(2.3 * r + 1.7 * k, 4.0);
}

int count_dump_files(const std::string& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("surfrout_dump_row_", 0) == 0) ++n;
    return n;
}

}  // namespace

// ---- formulas ----

TEST(SurfaceRoutingFormulas, PlanCurvatureOfAQuadraticSurface) {
    // z = a x^2 + b y^2 + c x y, x east, y north: the finite differences are
    // exact for a quadratic, so the analytic curvature holds to round-off.
    const double cs = 10.0;
    const struct {
        double a, b, c, x, y;
    } cases[] = {{0.01, -0.02, 0.005, 30.0, -20.0}, {-0.003, 0.001, 0.0, 10.0, 50.0}, {0.0, 0.0, 0.01, 40.0, 40.0}};
    for (const auto& k : cases) {
        auto z = [&](double x, double y) { return k.a * x * x + k.b * y * y + k.c * x * y; };
        const double w[9] = {z(k.x - cs, k.y + cs), z(k.x, k.y + cs), z(k.x + cs, k.y + cs),
                             z(k.x - cs, k.y),      z(k.x, k.y),      z(k.x + cs, k.y),
                             z(k.x - cs, k.y - cs), z(k.x, k.y - cs), z(k.x + cs, k.y - cs)};
        const double zx = 2 * k.a * k.x + k.c * k.y, zy = 2 * k.b * k.y + k.c * k.x;
        const double zxx = 2 * k.a, zyy = 2 * k.b, zxy = k.c;
        const double expected = (zxx * zy * zy - 2 * zxy * zx * zy + zyy * zx * zx) / (zx * zx + zy * zy);
        EXPECT_NEAR(surfrout::plan_curvature(w, cs), expected, 1e-12 * (1 + std::fabs(expected)));
    }
    const double flat[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(surfrout::plan_curvature(flat, cs), 0.0);
}

TEST(SurfaceRoutingFormulas, PlanCurvatureGridHasFilledBorders) {
    Basin b(5, 5);
    WorkingFolder here(b.c.dir.path());
    for (long r = 1; r <= 5; ++r)
        for (long k = 1; k <= 5; ++k) b.dem[r][k] = 0.01 * (k * 10.0) * (k * 10.0) + 0.001 * r * r * 100.0;
    ASSERT_EQ(b.Make(Section{}), 0);
    double** pc = b.c.Grid("Plancurvature");
    const double w[9] = {b.dem[2][2], b.dem[2][3], b.dem[2][4], b.dem[3][2], b.dem[3][3],
                         b.dem[3][4], b.dem[4][2], b.dem[4][3], b.dem[4][4]};
    EXPECT_EQ(pc[3][3], surfrout::plan_curvature(w, 10.0));
    for (long k = 1; k <= 5; ++k) EXPECT_NE(pc[1][k], -9999.0) << "border rows are filled from neighbours";
}

TEST(SurfaceRoutingFormulas, SplitWeightsBesideTheMainSector) {
    // By hand with exact degrees; the module's 0.017453 rad per degree differs by 2e-5 relative.
    const double d = M_PI / 180.0;
    for (double w : {10.0, -10.0}) {
        SCOPED_TRACE(w);
        const double main = std::cos(w * d);
        const double cw = w >= 0 ? main * std::sin((45 - w) * d) : main * std::cos((45 + w) * d);
        const double ccw = w >= 0 ? main * std::cos((45 - w) * d) : main * std::sin((45 + w) * d);
        const double sum = main + cw + ccw;
        const surfrout::SplitWeights s = surfrout::split_weights(w);
        EXPECT_NEAR(s.main, main / sum, 2e-5);
        EXPECT_NEAR(s.clockwise, cw / sum, 2e-5);
        EXPECT_NEAR(s.counterClockwise, ccw / sum, 2e-5);
        EXPECT_NEAR(s.main + s.clockwise + s.counterClockwise, 1.0, 1e-15);
    }
}

TEST(SurfaceRoutingFormulas, CentralDirectionPointsDownhill) {
    const struct {
        double m, a, direction;
    } cases[] = {{0, -1, 0}, {-1, 0, 90}, {0, 1, 180}, {1, 0, 270}, {-1, -1, 45}, {1, 1, 225}};
    for (const auto& k : cases) EXPECT_NEAR(surfrout::central_direction(k.m, k.a), k.direction, 1e-11);
}

TEST(SurfaceRoutingFormulas, CropStemsOnlyCountInDeepEnoughWater) {
    surfrout::CropRoughness p;
    p.ks = 12.0;
    p.maxIterANL = 20;
    p.maxErrorANL = 1e-6;
    p.minDepth = 0.01;
    p.stem = 0.0005;
    EXPECT_NEAR(surfrout::strickler_crops(0.2, 0.02, 0.01, p), 12.0, 1e-12) << "thin stems";
    p.stem = 0.005;
    EXPECT_NEAR(surfrout::strickler_crops(0.2, 0.005, 0.01, p), 12.0, 1e-12) << "shallow water";
    const double k = surfrout::strickler_crops(0.2, 0.02, 0.01, p);
    EXPECT_GT(k, 0.0);
    EXPECT_LT(k, 12.0) << "stems slow the flow";
}

namespace {

// Crop-stem roughness written out with pow, term by term, as a reference for
// the module's form, which shares logarithms and keeps f between calls.
double crop_strickler_by_pow(double v, double h, double S, const surfrout::CropRoughness& p) {
    const double g = surfrout::kGravity, dp = p.stem;
    double lambdaVeg = 0.0;
    if (dp >= 0.001 && h >= p.minDepth) {
        const double Red = dp * v * 1e6;
        const double cw = Red < 800.0 ? 3.07 * std::pow(Red, -0.168) : Red < 8000.0 ? 1.0 : Red < 10000.0 ? 1.2 : p.cwr;
        double aNL = 50.0 * dp, previous = 0.0;
        for (int i = 0; aNL > p.maxErrorANL && i < p.maxIterANL; ++i) {
            const double J = cw * S / (v * v) > 0.04 ? v * v / (25.0 * cw) : S;
            aNL = 128.9 * cw * dp * std::pow(1.0 + aNL * g * J / (v * v / 2.0), -2.14);
            if (std::fabs(aNL - previous) <= p.maxErrorANL) break;
            previous = aNL;
        }
        const double aNB = 0.24 * std::pow(aNL, 0.59) * std::pow(cw * dp, 0.41);
        // The form factor takes the land use's row distance; only then is it raised to 5 d_p.
        const double f = 1.15 * std::pow(aNL / p.ax, -0.48) + 0.5 * std::pow(aNB / p.ay, 1.1);
        const double ay = std::max(p.ay, 5.0 * dp);
        const double B = ay / (ay - dp), B3 = B * B * B;
        double Fr = v / std::sqrt(g * h);
        if (B3 * Fr > 0.666) Fr = 2.0 / (3.0 * B3);
        const bool slow = Fr < 0.05;
        if (slow) Fr = 0.05;
        double y = 0.6;
        for (int i = 0; i < p.maxIterANL; ++i) {
            const double next = 2.0 * Fr * (y - B) / (y * y - 1.0);
            const double change = std::fabs(next - y);
            y = next;
            if (change <= 1e-4) break;
        }
        lambdaVeg = 4.0 * h * dp / (p.ax * ay) * (1.31 * cw * f + (1.0 - y) * (slow ? 799.9999999999999 : 2.0 / (Fr * Fr)));
    }
    const double h3 = std::pow(h, 0.3333);
    const double k2 = 78.5272 / ((78.5272 / (p.ks * p.ks * h3) + lambdaVeg) * h3);
    return k2 <= 0.0 ? 0.001 : std::sqrt(k2);
}

}  // namespace

TEST(SurfaceRoutingFormulas, CropStemRoughnessAgreesWithThePowerForm) {
    // One cell's calls in a row, sharing the kept form factor: each agrees with
    // the pow form to round-off (1e-12 relative: a few ulp through ~20
    // iterations), whichever drag coefficient and flow regime it falls in.
    surfrout::CropRoughness p;
    p.ks = 12.0;
    p.ax = 0.75;
    p.ay = 0.08;  // below 5 d_p: raised after the form factor
    p.cwr = 1.3;
    p.stem = 0.02;
    p.minDepth = 0.001;
    p.maxErrorANL = 1e-9;
    p.maxIterANL = 60;
    const struct {
        double v, h, S;
        const char* what;
    } calls[] = {
        {0.01, 0.004, 0.07, "Red < 800: cw from Red"},
        {0.2, 0.01, 0.07, "cw 1, slow flow: f kept"},
        {0.15, 0.03, 0.05, "cw 1 again, other v and h: the kept f holds"},
        {0.45, 0.02, 0.07, "cw 1.2"},
        {0.3, 0.02, 0.07, "back to cw 1"},
        {1.0, 0.05, 0.01, "cw_r, fast flow: J = S"},
        {0.3, 0.05, 0.002, "cw 1, fast flow: nothing kept"},
        {0.2, 0.0005, 0.07, "below the stems' depth"},
    };
    surfrout::CropDrag drag;
    for (const auto& k : calls) {
        SCOPED_TRACE(k.what);
        const double expected = crop_strickler_by_pow(k.v, k.h, k.S, p);
        EXPECT_NEAR(surfrout::strickler_crops(k.v, k.h, std::log(k.h), k.S, p, &drag), expected, 1e-12 * expected);
        EXPECT_NEAR(surfrout::strickler_crops(k.v, k.h, k.S, p), expected, 1e-12 * expected);
    }
}

TEST(SurfaceRoutingFormulas, CropStemCallsSideBySideGiveWhatEachGivesAlone) {
    // Calls in every regime at once, a few sharing their stems' kept f as the
    // directions of one cell do: each lane must end exactly as its call alone.
    surfrout::CropRoughness p;
    p.ks = 12.0;
    p.ax = 0.75;
    p.ay = 0.2;
    p.cwr = 1.3;
    p.stem = 0.02;
    p.minDepth = 0.001;
    p.maxErrorANL = 1e-3;
    p.maxIterANL = 10;
    surfrout::CropRoughness thin = p;
    thin.stem = 0.0005;
    const surfrout::CropLogs logs = surfrout::crop_logs(p), thinLogs = surfrout::crop_logs(thin);
    const struct {
        double v, h, S;
        const surfrout::CropRoughness* p;
    } cases[] = {{0.01, 0.004, 0.07, &p}, {0.2, 0.01, 0.07, &p},  {0.15, 0.03, 0.05, &p},
                 {0.45, 0.02, 0.07, &p},  {1.0, 0.05, 0.01, &p},  {0.3, 0.05, 0.002, &p},
                 {0.2, 0.0005, 0.07, &p}, {0.2, 0.02, 0.01, &thin}, {0.02, 0.01, 0.3, &p},
                 {0.05, 0.2, 0.0001, &p}, {0.3, 0.02, 0.07, &p},  {0.004, 0.002, 0.02, &p},
                 {0.6, 0.1, 0.04, &p},    {0.08, 0.015, 0.1, &p}, {0.25, 0.01, 0.07, &p},
                 {0.01, 0.03, 0.5, &p},   {0.12, 0.04, 0.03, &p}, {0.9, 0.3, 0.2, &p}};
    const int n = static_cast<int>(std::size(cases));
    std::vector<surfrout::CropCall> calls(static_cast<std::size_t>(n));
    std::vector<surfrout::CropDrag> drag(static_cast<std::size_t>(n)), sharedDrag(1), aloneDrag(1);
    std::vector<double> alone;
    for (int i = 0; i < n; ++i) {
        const auto& k = cases[i];
        const surfrout::CropLogs& l = k.p == &thin ? thinLogs : logs;
        // Lanes 1, 2, 3, 10 and 14 share one kept f, as do their calls alone, in the same order.
        const bool shared = i == 1 || i == 2 || i == 3 || i == 10 || i == 14;
        surfrout::CropDrag own;
        alone.push_back(surfrout::strickler_crops(k.v, std::log(k.v), k.h, std::log(k.h), k.S, *k.p, l,
                                                  shared ? &aloneDrag[0] : &own));
        surfrout::CropCall& c = calls[static_cast<std::size_t>(i)];
        c.v = k.v;
        c.lnV = std::log(k.v);
        c.h = k.h;
        c.lnH = std::log(k.h);
        c.S = k.S;
        c.p = k.p;
        c.logs = &l;
        c.drag = shared ? &sharedDrag[0] : &drag[static_cast<std::size_t>(i)];
    }
    surfrout::strickler_crops(calls.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(calls[static_cast<std::size_t>(i)].k, alone[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(sharedDrag[0].cw, aloneDrag[0].cw);
    EXPECT_EQ(sharedDrag[0].f, aloneDrag[0].f);
}

// Method 5 on a plane falling 0.1 m per 10 m row: v = min(b / (20 minstep), 10 h^0.66667 sqrt(I)).
TEST(SurfaceRoutingCells, SimplifiedVelocityOnATiltedPlane) {
    for (double h : {0.005, 0.1}) {
        SCOPED_TRACE(h);
        Basin b(5, 5);
        WorkingFolder here(b.c.dir.path());
        b.Plane(100.0, -0.1, 0.0);
        Section s;
        s.method = 5;
        ASSERT_EQ(b.Make(s), 0);
        b.Fill(b.c.Grid("SurfaceRoutingHead"), h);
        double slope = 0.0, direction = 0.0;
        int kind = 0;
        b.model->SteepestSlope(3, 3, slope, direction, kind);
        EXPECT_EQ(kind, 2);
        EXPECT_DOUBLE_EQ(direction, 180.0);
        b.model->FlowWeights(3, 3, kind, 0, slope, direction);
        b.model->CellVelocityAndFlux(3, 3, 0, 0, kind);
        const double I = ((b.dem[3][3] + h) - (b.dem[4][3] + h)) / 10.0;
        const double v = std::min(10.0 / (20.0 * 10.0), 10.0 * std::pow(h, 0.66667) * std::sqrt(I));
        double* level = nullptr;
        for (int i = 1; i < 1000; ++i)
            if ((*b.c.table)[i].GridNameIs("SurfaceRoutingVelocity")) level = (*b.c.table)[i].stack[3][3];
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level[5], v);
        EXPECT_EQ(level[0], 5.0) << "main direction S";
        for (int k : {1, 2, 3, 4, 6, 7, 8}) EXPECT_EQ(level[k], 0.0) << k;
    }
}

// ---- the sub-step ----

TEST(SurfaceRoutingSubStep, EveryMethodKeepsTheWaterOfAClosedBasin) {
    for (int method = 1; method <= 6; ++method) {
        SCOPED_TRACE(method);
        Basin b(6, 7);
        WorkingFolder here(b.c.dir.path());
        tilted_with_river(b, 0.2);
        b.dem[3][4] += 0.05;  // a bump sends water sideways
        Section s;
        s.method = method;
        ASSERT_EQ(b.Make(s, 2), 0) << b.c.Console();
        b.model->BeginStep(hour(0), 0);
        for (int k = 1; k <= 2; ++k) {
            uneven_input(b);
            const double input = b.Sum(b.direct);
            b.model->RunSubStep(hour(0), k);
            const double kept = b.Sum(b.storage);
            double delivered = 0.0;
            for (long c = 1; c <= 7; ++c) delivered += b.direct[6][c];
            EXPECT_EQ(b.Sum(b.direct), delivered) << "only river cells deliver";
            EXPECT_GT(delivered, 0.0);
            EXPECT_NEAR(kept + delivered, input, 1e-12 * input) << "sub-step " << k;
            EXPECT_GE(b.model->InnerStepCount(), 1);
        }
        b.model->EndStep(hour(0), 0);
    }
}

// A tracer of uneven concentration: its mass in the surface water and in the
// runoff of the river cells after the sub-step is the mass that came in.
TEST(SurfaceRoutingSubStep, TracerMassIsKept) {
    for (int method : {1, 2, 5}) {
        SCOPED_TRACE(method);
        Basin b(6, 7);
        WorkingFolder here(b.c.dir.path());
        tilted_with_river(b, 0.2);
        b.Tracers(1);
        Section s;
        s.method = method;
        ASSERT_EQ(b.Make(s), 0) << b.c.Console();
        double** conc = b.c.Grid("_CONC_QD_1_");
        uneven_input(b);
        double input = 0.0;
        for (long r = 1; r <= 6; ++r)
            for (long k = 1; k <= 7; ++k) {
                conc[r][k] = 0.5 + 0.1 * ((r * 3 + k) % 7);
                input += conc[r][k] * b.direct[r][k];
            }
        b.model->BeginStep(hour(0), 0);
        b.model->RunSubStep(hour(0), 1);
        double** surface = b.c.Grid("concstor_tracer_1_SurfaceRoutingModel");
        ASSERT_NE(surface, nullptr);
        double kept = 0.0, delivered = 0.0;
        for (long r = 1; r <= 6; ++r)
            for (long k = 1; k <= 7; ++k) {
                kept += surface[r][k] * b.storage[r][k];
                delivered += conc[r][k] * b.direct[r][k];
            }
        EXPECT_GT(delivered, 0.0);
        EXPECT_NEAR(kept + delivered, input, 1e-12 * input);
        EXPECT_EQ(b.c.Grid("concstor_tracer_1_SiltingUpModel")[2][3], surface[2][3]) << "handed to silting-up";
        b.model->EndStep(hour(0), 0);
    }
}

// Method 5 down a column of cells into a river cell, against the same explicit
// scheme written with numpy (tests/data/surfrout/cascade.py).
TEST(SurfaceRoutingSubStep, CascadeMatchesAnExplicitSchemeInNumpy) {
    const std::string python = testsupport::system_python();
    if (std::system((python + " -c 'import numpy' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no numpy for " << python;
    Basin b(6, 1, 20.0);
    WorkingFolder here(b.c.dir.path());
    const double dem[6] = {101.0, 100.7, 100.5, 100.45, 100.2, 100.0};
    const double water[6] = {40.0, 20.0, 60.0, 0.0, 10.0, 5.0};
    std::string zs, ws;
    for (int r = 0; r < 6; ++r) {
        b.dem[r + 1][1] = dem[r];
        zs += (r ? "," : "") + std::to_string(dem[r]);
        ws += (r ? "," : "") + std::to_string(water[r]);
    }
    b.River(6, 1);
    Section s;
    s.method = 5;
    s.minSub = 10.0;
    s.maxSub = 600.0;
    ASSERT_EQ(b.Make(s), 0);
    b.Step(hour(0), [&](int) {
        for (int r = 0; r < 6; ++r) b.direct[r + 1][1] = water[r];
    });
    const testsupport::RunResult ref = testsupport::run_program(
        {python, testsupport::data_dir() + "/surfrout/cascade.py", "20", "10", "600", "3600", zs, ws},
        b.c.dir.path());
    ASSERT_EQ(ref.exitCode, 0) << ref.output;
    std::istringstream in(ref.output);
    for (long r = 1; r <= 6; ++r) {
        double expected = 0.0;
        in >> expected;
        EXPECT_NEAR(b.storage[r][1], expected, 1e-12 * 150.0) << r;
    }
    double delivered = 0.0;
    in >> delivered;
    EXPECT_GT(delivered, 5.0);
    EXPECT_NEAR(b.direct[6][1], delivered, 1e-12 * 150.0);
    EXPECT_GT(b.model->InnerStepCount(), 6) << "the Courant limit shortened the steps";
}

TEST(SurfaceRoutingSubStep, WithoutVelocityTheInnerStepsAreTheLongest) {
    Basin b(4, 4);
    WorkingFolder here(b.c.dir.path());
    b.Fill(b.direct, 3.0);  // a flat plain: no drop, no velocity
    Section s;
    s.maxSub = 900.0;
    ASSERT_EQ(b.Make(s), 0);
    b.Step(hour(0));
    EXPECT_EQ(b.model->InnerTimeStep(), 900.0);
    EXPECT_EQ(b.model->InnerStepCount(), 4);
    EXPECT_EQ(b.Sum(b.storage), 48.0) << "the water stays";
}

TEST(SurfaceRoutingSubStep, RiverCellsEndEveryInnerStepEmpty) {
    Basin b(5, 3);
    WorkingFolder here(b.c.dir.path());
    tilted_with_river(b, 0.5);
    Section s;
    s.maxSub = 300.0;
    ASSERT_EQ(b.Make(s), 0);
    b.Step(hour(0), [&](int) { uneven_input(b); });
    EXPECT_GT(b.model->InnerStepCount(), 1);
    for (long k = 1; k <= 3; ++k) {
        EXPECT_EQ(b.storage[5][k], 0.0);
        EXPECT_EQ(b.c.Grid("SurfaceRoutingHead")[5][k], 0.0);
        EXPECT_GT(b.direct[5][k], 0.0);
    }
}

// A cell of 10 m whose neighbours lie at 9 m but one at its own height (the
// side weight toward it is kept): under every method it drains in the hour.
TEST(SurfaceRoutingSubStep, ACellWithALowerNeighbourDrainsUnderEveryMethod) {
    for (int method = 1; method <= 6; ++method) {
        SCOPED_TRACE(method);
        Basin b(3, 3);
        WorkingFolder here(b.c.dir.path());
        b.Fill(b.dem, 9.0);
        b.dem[2][2] = 10.0;
        b.dem[1][1] = 10.0;  // north-west
        Section s;
        s.method = method;
        ASSERT_EQ(b.Make(s), 0) << b.c.Console();
        b.Step(hour(0), [&](int) { b.direct[2][2] = 10.0; });
        EXPECT_LT(b.storage[2][2], 5.0) << "the cell kept its water";
        EXPECT_NEAR(b.Sum(b.storage), 10.0, 1e-12 * 10.0);
    }
}

// Water fed from upstream in the inner step passes straight through: the
// share a cell gives falls below 1 only where it would give more than it
// holds plus what flows in, and then the cell ends the inner step empty.
// In every inner step where no cell would go below empty with all its
// computed fluxes, every share is 1. Method 5 down a cascade, methods 2 and
// 3 on a gentle slope (fluxes kept from an earlier inner step).
TEST(SurfaceRoutingSubStep, OutflowIsCutOnlyWhereACellWouldGoBelowEmpty) {
    // Columns of cells of 20 m into a river cell: a gentle reach, then a
    // steep one where the water runs faster than the first inner step's
    // Courant limit.
    const std::vector<double> gentleThenSteep = {100.0, 99.98, 99.96, 97.96, 95.96, 93.96, 91.96};
    const std::vector<double> water = {20.0, 20.0, 5.0, 5.0, 5.0, 5.0, 0.0};
    const std::vector<double> plane = {100.0, 99.7, 99.4, 99.1, 98.8, 98.5, 98.2};
    const struct {
        int method;
        const std::vector<double>& dem;
    } cases[] = {{5, gentleThenSteep}, {5, plane}, {2, gentleThenSteep}, {1, plane}, {3, gentleThenSteep}};
    int passedThrough = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method);
        const long n = static_cast<long>(k.dem.size());
        Basin b(static_cast<int>(n), 1, 20.0);
        WorkingFolder here(b.c.dir.path());
        for (long r = 1; r <= n; ++r) b.dem[r][1] = k.dem[static_cast<std::size_t>(r - 1)];
        b.River(n, 1);
        Section s;
        s.method = k.method;
        s.minSub = 10.0;
        s.maxSub = 600.0;
        ASSERT_EQ(b.Make(s), 0);
        const double toMm = 1000.0 / (20.0 * 20.0);
        std::vector<double> before(static_cast<std::size_t>(n) + 1);
        auto keep = [&] {
            for (long r = 1; r <= n; ++r) before[static_cast<std::size_t>(r)] = b.storage[r][1];
        };
        b.model->SetInnerStepObserver([&](int) {
            const double dt = b.model->InnerTimeStep();
            bool anyBelow = false, startCut = false;
            for (long r = 1; r < n; ++r) {
                const double out = std::max(b.model->CellFluxes(r, 1)[5], 0.0) * dt * toMm;
                const double in = r > 1 ? std::max(b.model->CellFluxes(r - 1, 1)[5], 0.0) * dt * toMm : 0.0;
                const double held = before[static_cast<std::size_t>(r)];
                if (held + in - out < 0.0) anyBelow = true;
                if (out > held) startCut = true;
                if (b.model->OutflowShare(r, 1) < 1.0) {
                    EXPECT_EQ(b.storage[r][1], 0.0) << "a cut cell ends empty: row " << r;
                }
            }
            if (!anyBelow) {
                for (long r = 1; r <= n; ++r) EXPECT_EQ(b.model->OutflowShare(r, 1), 1.0) << "row " << r;
                if (startCut) ++passedThrough;
            }
            keep();
        });
        b.model->BeginStep(hour(0), 0);
        for (long r = 1; r <= n; ++r) b.direct[r][1] = water[static_cast<std::size_t>(r - 1)];
        keep();
        b.model->RunSubStep(hour(0), 1);
        b.model->EndStep(hour(0), 0);
        if (HasFailure()) return;
    }
    EXPECT_GT(passedThrough, 0) << "no inner step where water passes a cell that holds less than it gives";
}

// Land uses of every roughness mode: constant (1), crop stems (2), residue (3).
const char* const kRoughLanduse =
    "3\n"
    "1 meadow method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = 1 120 240 366;\n"
    "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.5 0.5 0.5 0.5;\n"
    "RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0;\nSR_cultivation = other; SR_K_ST = 12;\n}\n"
    "2 maize method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = 1 120 240 366;\n"
    "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.5 0.5 0.5 0.5;\n"
    "RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0;\nSR_cultivation = nonconserving; SR_K_ST = 12; SR_CropDistX = 0.75;\n"
    "SR_CropDistY = 0.2; SR_StemDiameter = 0.02 0.02 0.02 0.02;\n}\n"
    "3 wheat method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = 1 120 240 366;\n"
    "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.5 0.5 0.5 0.5;\n"
    "RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0;\nSR_cultivation = conserving; SR_K_ST = 12; SR_ResidCovrg = 0.3 0.3 0.3 0.3;\n}\n";

// The land uses of every roughness mode, read as the model reads its table.
std::unique_ptr<LanduseTable> rough_landuse_table(DiagnosticsLog& log) {
    std::FILE* f = testsupport::scratch_file();
    std::fputs(kRoughLanduse, f);
    std::rewind(f);
    std::unique_ptr<LanduseTable> table = read_landuse_section(f, log, 2);
    std::fclose(f);
    return table;
}

// The sub-step iterates the velocities of a row's cells side by side; each
// cell must get the fluxes it gets alone. Rows of 23 cells of every roughness
// mode, some without land use, under the split and the single direction, with
// and without concentrated flow: the first inner step's fluxes against the
// cell-by-cell calls from the same water.
TEST(SurfaceRoutingCells, RowPassGivesEachCellItsOwnFluxes) {
    const struct {
        int method;
        double concentration;
    } cases[] = {{1, 1.0}, {2, 1.0}, {2, 3.0}, {3, 3.0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method);
        SCOPED_TRACE(k.concentration);
        std::vector<std::vector<double>> fluxes;
        for (bool alone : {false, true}) {
            Basin b(6, 23, 100.0);
            WorkingFolder here(b.c.dir.path());
            for (long r = 1; r <= 6; ++r)
                for (long c = 1; c <= 23; ++c) {
                    b.dem[r][c] = 100.0 - 0.3 * r + 0.05 * std::sin(0.7 * r + 1.3 * c);
                    b.landuse[r][c] = (r * 7 + c * 3) % 5 == 4 ? -9999.0 : 1.0 + (r * 7 + c * 3) % 3;
                }
            for (long c = 1; c <= 23; ++c) b.River(6, c);
            const std::unique_ptr<LanduseTable> table = rough_landuse_table(b.c.log);
            ASSERT_TRUE(table);
            b.c.settings.landuseTable = table.get();
            Section s;
            s.method = k.method;
            s.minSub = 60.0;
            s.maxIterVelocity = 10;
            s.maxErrorVelocity = 1e-4;
            s.concentration = k.concentration;
            ASSERT_EQ(b.Make(s), 0) << b.c.Console();
            auto water = [&](long r, long c) { return 5.0 + std::fmod(2.3 * r + 1.7 * c, 30.0); };
            std::vector<double> out;
            auto keep = [&] {
                for (long r = 1; r <= 6; ++r)
                    for (long c = 1; c <= 23; ++c) {
                        const double* q = b.model->CellFluxes(r, c);
                        out.insert(out.end(), q, q + 9);
                    }
            };
            if (!alone) {
                b.model->SetInnerStepObserver([&](int i) {
                    if (i == 0) keep();
                });
                for (long r = 1; r <= 6; ++r)
                    for (long c = 1; c <= 23; ++c) b.direct[r][c] = water(r, c);
                b.model->RunSubStep(hour(0), 1);
            } else {
                b.model->RunSubStep(hour(0), 1);  // dry: reads the land uses of the date
                double** head = b.c.Grid("SurfaceRoutingHead");
                for (long r = 1; r <= 6; ++r)
                    for (long c = 1; c <= 23; ++c) {
                        head[r][c] = water(r, c) / 1000.0;
                        b.storage[r][c] = water(r, c);
                    }
                for (long r = 1; r <= 6; ++r)
                    for (long c = 1; c <= 23; ++c) {
                        double slope = 0.0, direction = 0.0;
                        int kind = 0;
                        b.model->SteepestSlope(r, c, slope, direction, kind);
                        b.model->FlowWeights(r, c, kind, 0, slope, direction);
                        b.model->CellVelocityAndFlux(r, c, 0, 0, kind);
                    }
                keep();
            }
            fluxes.push_back(out);
            b.End(false);
        }
        ASSERT_EQ(fluxes[0].size(), fluxes[1].size());
        EXPECT_GT(*std::max_element(fluxes[0].begin(), fluxes[0].end()), 0.0);
        for (std::size_t i = 0; i < fluxes[0].size(); ++i) ASSERT_EQ(fluxes[0][i], fluxes[1][i]) << "value " << i;
    }
}

// Under methods 1 and 2 the DEM alone fixes slopes and weights, so the inner
// steps after the first keep them: at every inner step they must be what the
// cell formulas give afresh. Terraces, ties and a pit give split, single,
// by-drop and no-outflow cells.
TEST(SurfaceRoutingCells, LaterInnerStepsKeepTheWeightsTheCellsGiveAfresh) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        Basin b(7, 9, 100.0);
        WorkingFolder here(b.c.dir.path());
        for (long r = 1; r <= 7; ++r)
            for (long c = 1; c <= 9; ++c) b.dem[r][c] = 100.0 - 0.3 * std::floor(r / 2.0) + (c % 3 == 0 ? 0.1 : 0.0);
        b.dem[3][5] = 98.0;  // a pit
        for (long c = 1; c <= 9; ++c) b.River(7, c);
        Section s;
        s.method = method;
        s.minSub = 60.0;
        ASSERT_EQ(b.Make(s), 0) << b.c.Console();
        auto stack = [&](const std::string& name) {
            for (int i = 1; i < kGridTableLimit && (*b.c.table)[i].HasGridName(); ++i)
                if ((*b.c.table)[i].GridNameIs(name)) return (*b.c.table)[i].stack;
            return static_cast<double***>(nullptr);
        };
        double*** weights = stack("SurfaceRoutingWeights");
        double*** velocity = stack("SurfaceRoutingVelocity");
        ASSERT_TRUE(weights && velocity);
        int checked = 0;
        b.model->SetInnerStepObserver([&](int i) {
            if (i == 0) return;
            for (long r = 1; r <= 7; ++r)
                for (long c = 1; c <= 9; ++c) {
                    std::vector<double> kept(weights[r][c], weights[r][c] + 9);
                    kept.push_back(velocity[r][c][0]);
                    double slope = 0.0, direction = 0.0;
                    int kind = 0;
                    b.model->SteepestSlope(r, c, slope, direction, kind);
                    b.model->FlowWeights(r, c, kind, i, slope, direction);
                    std::vector<double> fresh(weights[r][c], weights[r][c] + 9);
                    fresh.push_back(velocity[r][c][0]);
                    ASSERT_EQ(kept, fresh) << "inner step " << i << ", cell " << r << " " << c;
                    ++checked;
                }
        });
        b.Step(hour(0), [&](int) { uneven_input(b); });
        EXPECT_GT(checked, 63) << "more than one inner step";
        b.End(false);
    }
}

TEST(SurfaceRoutingSubStep, ResultsDoNotDependOnTheThreadCount) {
    for (int method : {1, 2, 6}) {
        SCOPED_TRACE(method);
        std::vector<std::vector<double>> results;
        for (int threads : {1, 2, 8}) {
            omp_set_num_threads(threads);
            Basin b(24, 17);
            WorkingFolder here(b.c.dir.path());
            tilted_with_river(b, 0.3);
            for (long r = 1; r <= 24; ++r)
                for (long k = 1; k <= 17; ++k) {
                    b.dem[r][k] += 0.02 * std::sin(0.7 * r + 1.3 * k);
                    b.landuse[r][k] = 1.0 + (r * 7 + k * 3) % 3;  // every roughness mode
                }
            const std::unique_ptr<LanduseTable> table = rough_landuse_table(b.c.log);
            ASSERT_TRUE(table);
            b.c.settings.landuseTable = table.get();
            Section s;
            s.method = method;
            // Few inner steps and sweeps: on a busy machine every parallel region of 8 threads is slow.
            s.minSub = 300.0;
            s.maxSub = 900.0;
            s.maxIterVelocity = 4;
            ASSERT_EQ(b.Make(s, 2), 0);
            b.model->minCellsForThreads = 0;
            std::vector<double> out;
            for (int h = 0; h < 1; ++h) {
                b.Step(hour(h), [&](int) { uneven_input(b); });
                out.push_back(b.model->GetQg()[0][1]);
                for (long r = 1; r <= 24; ++r)
                    for (long k = 1; k <= 17; ++k) out.push_back(b.storage[r][k]);
            }
            b.End(false);  // before the land-use table goes
            results.push_back(out);
        }
        omp_set_num_threads(2);
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(results[0], results[2]);
    }
}

// ---- method 6 ----

TEST(SurfaceRoutingHeads, AtLeastThreeSweeps) {
    Basin b(3, 3);
    WorkingFolder here(b.c.dir.path());
    Section s;
    s.method = 6;
    s.maxIterVelocity = 2;
    ASSERT_EQ(b.Make(s), 0);
    b.Step(hour(0));
    EXPECT_EQ(b.model->LastSweepCount(), 3);
}

TEST(SurfaceRoutingHeads, EqualHeadsStay) {
    Basin b(4, 4);
    WorkingFolder here(b.c.dir.path());
    Section s;
    s.method = 6;
    ASSERT_EQ(b.Make(s), 0);
    double** h = b.c.Grid("SurfaceRoutingHead");
    double** H = b.c.Grid("SurfaceRoutingHeadOld");
    b.Fill(h, 100.25);
    b.Fill(H, 100.25);
    b.model->ComputeFaceConveyance();
    // (0.25 * 4 h + A h) / (1 + A) is h up to the rounding of the division.
    EXPECT_LT(b.model->IterateHeads(1, 60.0), 1e-12);
    for (long r = 1; r <= 4; ++r)
        for (long k = 1; k <= 4; ++k) EXPECT_NEAR(h[r][k], 100.25, 1e-12);
}

TEST(SurfaceRoutingHeads, RiverNeighbourPinsTheHeadToTheGround) {
    Basin b(1, 2);
    WorkingFolder here(b.c.dir.path());
    b.River(1, 2);
    Section s;
    s.method = 6;
    ASSERT_EQ(b.Make(s), 0);
    double** h = b.c.Grid("SurfaceRoutingHead");
    double** H = b.c.Grid("SurfaceRoutingHeadOld");
    h[1][1] = H[1][1] = 100.1;
    h[1][2] = H[1][2] = 100.0;
    b.model->ComputeFaceConveyance();
    const double a = 10.0 * (100.1 - 100.0), river = 10.0;
    EXPECT_DOUBLE_EQ(b.c.Grid("SurfaceRoutingRoughnessX")[1][1], 2 * a * river / (a + river));
    const double dt = 60.0;
    const double A = 100.0 / (2 * a * river / (a + river) * dt);
    const double expected = (0.25 * (3 * 100.1 + 100.0) + A * 100.1) / (1 + A);
    b.model->IterateHeads(1, dt);
    EXPECT_DOUBLE_EQ(h[1][1], expected);
    EXPECT_EQ(h[1][2], 100.0) << "the river cell keeps its ground";
}

TEST(SurfaceRoutingHeads, FlowControlThreeStopsFlowBetweenSubbasins) {
    for (int control : {1, 3}) {
        Basin b(1, 2);
        WorkingFolder here(b.c.dir.path());
        b.Subbasins({1, 2});
        b.zone[1][2] = 2;
        Section s;
        s.method = 6;
        s.flowControl = control;
        ASSERT_EQ(b.Make(s), 0);
        double** h = b.c.Grid("SurfaceRoutingHead");
        h[1][1] = 100.2;
        h[1][2] = 100.0;
        b.model->ComputeFaceConveyance();
        EXPECT_EQ(b.c.Grid("SurfaceRoutingRoughnessX")[1][1] > 0.0, control == 1) << control;
    }
}

TEST(SurfaceRoutingHeads, NonFiniteHeadStopsOrIsDumped) {
    const struct {
        const char* name;
        bool dump, close;
        long maxFiles;
        int code;
        int files;
    } cases[] = {
        {"no dump mode", false, false, 0, 199, 0},
        {"two dump files", true, false, 2, 0, 2},
        {"close after dump", true, true, 0, 199, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Basin b(4, 4);
        WorkingFolder here(b.c.dir.path());
        tilted_with_river(b, 0.2);
        Section s;
        s.method = 6;
        ASSERT_EQ(b.Make(s), 0);
        b.model->SetDumpOptions(k.dump, k.close, false, k.maxFiles);
        int code = 0;
        try {
            b.Step(hour(0), [&](int) {
                b.Fill(b.direct, 2.0);
                b.direct[2][3] = NAN;
            });
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(count_dump_files(b.c.dir.path()), k.files);
        if (k.code == 199 && !k.dump) {
            EXPECT_TRUE(has(b.c.Console(), "non-finite surface head at row 2, column 3")) << b.c.Console();
        }
        if (k.close) {
            EXPECT_TRUE(has(b.c.Console(), "a dumpfile has been written and Tarnu aborts now."));
        }
        if (k.code == 0) {
            // The NaN cell holds its water; the others' is stored or delivered.
            double kept = 0.0, delivered = 0.0;
            for (long r = 1; r <= 4; ++r)
                for (long c = 1; c <= 4; ++c) {
                    if (r == 2 && c == 3) continue;
                    kept += b.storage[r][c];
                    delivered += b.direct[r][c];
                }
            EXPECT_GT(delivered, 0.0);
            EXPECT_NEAR(kept + delivered, 15 * 2.0, 1e-12 * 30.0);
        }
        if (k.maxFiles == 2) {
            EXPECT_GT(b.model->DumpFileCount(), 2) << "later heads are still counted";
        }
    }
}
