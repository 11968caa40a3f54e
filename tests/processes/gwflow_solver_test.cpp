// The groundwater solvers against solutions worked out independently: the
// steady recharge mound between two fixed heads, Theis drawdown around a
// well, and the interface, leakage and solver rules on a few cells.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/processes/gwflow_fixture.h"
#include "tests/support/scratch.h"
#include "tests/support/test_support.h"

using gwtest::Aquifer;
using gwtest::AquiferSection;

namespace {

// Layer 2 of a two-layer aquifer is the confined layer the references
// describe: layer 1 resets from the soil column every sub-step, and a
// kolmation of 0 keeps the two apart.
constexpr int kConfined = 2;

void set_layer(Aquifer& a, const char* prefix, double value) { a.Fill(prefix + std::to_string(kConfined), value); }

}  // namespace

// h = h0 + q x (L - x) / (2 T): quadratic, so the five-point scheme is exact
// and both methods must meet it to rounding (1e-9 m of a 0.25 m mound).
TEST(GroundwaterSolver, RechargeMoundBetweenFixedHeadsIsExact) {
    const int columns = 21;
    const double dx = 10.0, q = 1e-7, h0 = 95.0;
    const double transmissivity = 20.0 * 1e-4;  // confined: M k of layer 2
    const struct {
        int method;
        double sor;
    } cases[] = {{1, 1.0}, {1, 1.8}, {1, 0.0}, {2, 1.0}};
    for (const auto& k : cases) {
        Aquifer a(1, columns, 2, dx);
        set_layer(a, "gw_storage_coeff_", 1e-15);  // steady after one sub-step
        set_layer(a, "gw_boundary_fix_q_", q);
        double** fixedHead = a.Layer("gw_boundary_fix_h_", kConfined);
        fixedHead[1][1] = fixedHead[1][columns] = h0;
        AquiferSection s;
        s.layers = 2;
        s.method = k.method;
        s.sor = k.sor;
        s.maxIterations = 200000;
        s.maxError = 1e-13;
        ASSERT_EQ(a.Make(s), 0);
        a.SubStep();
        const double L = (columns - 1) * dx;
        double** h = a.model->layers[kConfined].head;
        for (int c = 1; c <= columns; ++c) {
            const double x = (c - 1) * dx;
            EXPECT_NEAR(h[1][c], h0 + q * x * (L - x) / (2.0 * transmissivity), 1e-9)
                << "method " << k.method << " sor " << k.sor << " column " << c;
        }
    }
}

// Theis: s = Q / (4 pi T) E1(r^2 S / (4 T t)), E1 from scipy. 5 %: the well
// is one 10 m cell and the steps are one minute, implicit in time.
TEST(GroundwaterSolver, TheisDrawdownAroundAWell) {
    const std::string python = testsupport::system_python();
    const int n = 101, centre = 51;
    const double dx = 10.0, T = 3e-2, S = 1e-2, Q = 0.01;
    const int distances[] = {3, 5, 10, 15, 20};  // cells
    const int hours[] = {1, 2, 3};
    std::vector<std::string> argv = {python, "-c",
                                     "import sys\nfrom scipy.special import exp1\n"
                                     "print(' '.join('%.17g' % exp1(float(a)) for a in sys.argv[1:]))"};
    for (int t : hours)
        for (int d : distances) {
            const double r = d * dx;
            argv.push_back(AquiferSection::Number(r * r * S / (4.0 * T * t * 3600.0)));
        }
    const testsupport::RunResult ref = testsupport::run_program(argv, testsupport::scratch_root());
    if (ref.exitCode != 0) GTEST_SKIP() << "scipy not available: " << ref.output;
    std::istringstream in(ref.output);
    std::vector<double> e1;
    for (double v; in >> v;) e1.push_back(v);
    ASSERT_EQ(e1.size(), std::size(hours) * std::size(distances));

    Aquifer a(n, n, 2, dx);
    set_layer(a, "gw_k_x_", T / 20.0);
    set_layer(a, "gw_k_y_", T / 20.0);
    set_layer(a, "gw_storage_coeff_", S);
    a.Layer("gw_boundary_fix_q_", kConfined)[centre][centre] = -Q / (dx * dx);
    AquiferSection s;
    s.layers = 2;
    s.timeStep = 60.0;
    s.sor = 1.7;
    s.maxIterations = 10000;
    s.maxError = 1e-9;
    ASSERT_EQ(a.Make(s, 60), 0);
    const double start = a.model->layers[kConfined].head[centre][centre];
    std::size_t k = 0;
    for (int hour = 1; hour <= 3; ++hour) {
        a.model->BeginStep(StepDate{0, hour, 1, 6, 2020}, 0);
        for (int j = 1; j <= 60; ++j) a.model->RunSubStep(StepDate{0, hour, 1, 6, 2020}, j);
        for (int d : distances) {
            const double expected = Q / (4.0 * M_PI * T) * e1[k++];
            const double drawdown = start - a.model->layers[kConfined].head[centre][centre + d];
            EXPECT_NEAR(drawdown, expected, 0.05 * expected) << hour << " h, r = " << d * dx << " m";
        }
    }
}

// One free cell between two fixed heads H: one unknown, so the scheme's
// balance A S (h - h0) / dt = theta 2 C (H - h) + (1 - theta) 2 C (H - h0) + q A
// is met after the passes, for any time weight and on rectangular cells given
// as grids (C = T dx / dy across rows, T dy / dx along them). In a column the
// fixed cells are set before the free one is solved, in a row only once the
// pass has passed them: fully implicit there, where the old heads do not count.
TEST(GroundwaterSolver, OneFreeCellBetweenFixedHeadsForAnyTimeWeight) {
    const double H = 97.0, start = 99.0, q = 1e-7, S = 1e-3, T = 20.0 * 1e-4, dt = 3600.0;
    const struct {
        bool column;  // else a row
        double theta, dx, dy;
    } cases[] = {{true, 1.0, 10.0, 10.0}, {true, 0.5, 10.0, 10.0}, {true, 0.0, 10.0, 10.0},
                 {true, 1.0, 20.0, 10.0}, {true, 0.5, 10.0, 25.0}, {true, 0.0, 20.0, 10.0},
                 {false, 1.0, 10.0, 10.0}, {false, 1.0, 20.0, 10.0}, {false, 1.0, 10.0, 25.0}};
    for (const auto& k : cases) {
        const int rows = k.column ? 3 : 1, cols = k.column ? 1 : 3;
        Aquifer a(rows, cols, 2, 10.0);
        if (k.dx != 10.0 || k.dy != 10.0) {
            a.c.Add("RelCellArea", 1.0);
            a.c.Add("CellSizeX", k.dx);
            a.c.Add("CellSizeY", k.dy);
        }
        set_layer(a, "gw_storage_coeff_", S);
        // Thick enough that the explicit swing (theta 0) stays above the
        // layer's bottom, which it may not cross; T = M k as before.
        set_layer(a, "aquifer_thickness_", 400.0);
        set_layer(a, "gw_k_x_", T / 400.0);
        set_layer(a, "gw_k_y_", T / 400.0);
        double** fixedHead = a.Layer("gw_boundary_fix_h_", kConfined);
        fixedHead[1][1] = fixedHead[rows][cols] = H;
        a.Layer("gw_boundary_fix_q_", kConfined)[k.column ? 2 : 1][k.column ? 1 : 2] = q;
        AquiferSection s;
        s.layers = 2;
        s.alpha = k.theta;
        s.maxError = 1e-14;
        ASSERT_EQ(a.Make(s), 0);
        a.SubStep();
        const double C = k.column ? T * k.dx / k.dy : T * k.dy / k.dx, A = k.dx * k.dy;
        const double expected = (A * S * start / dt + q * A + k.theta * 2.0 * C * H +
                                 (1.0 - k.theta) * 2.0 * C * (H - start)) /
                                (A * S / dt + 2.0 * k.theta * C);
        const double h = a.model->layers[kConfined].head[k.column ? 2 : 1][k.column ? 1 : 2];
        EXPECT_NEAR(h, expected, 1e-11 * std::fabs(expected))
            << (k.column ? "column" : "row") << ", theta " << k.theta << ", " << k.dx << " x " << k.dy;
    }
}

// A pass called on its own works out the cell terms it needs from the grids
// as they are then, and the same passes within a solve give the same bits.
TEST(GroundwaterSolver, APassAloneMatchesThePassesOfASolve) {
    const int n = 12;
    Aquifer a(n, n, 2);
    a.Fill("gw_kolmation_1", 1e-7);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) a.distance[r][c] = -1.0 - 0.01 * ((r * 7 + c * 3) % 11);
    a.Layer("gw_boundary_fix_h_", 2)[1][1] = 90.0;
    a.Layer("gw_boundary_fix_q_", 2)[6][6] = -1e-4;
    AquiferSection s;
    s.layers = 2;
    s.sor = 0.0;  // adaptive: the previous iterate counts too
    s.maxIterations = 3;
    ASSERT_EQ(a.Make(s), 0);
    a.SubStep();
    gwflowclass& m = *a.model;
    auto& l = m.layers[2];
    auto snapshot = [&] {
        std::vector<double> v;
        for (double** g : {l.head, l.previousIterate})
            for (int r = 1; r <= n; ++r) v.insert(v.end(), g[r] + 1, g[r] + n + 1);
        return v;
    };
    auto restore = [&](const std::vector<double>& v) {
        std::size_t i = 0;
        for (double** g : {l.head, l.previousIterate})
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c) g[r][c] = v[i++];
    };
    const std::vector<double> before = snapshot();
    m.maxErrorAllowed = 0.0;
    m.SolveLayer(2);
    ASSERT_EQ(m.iterationCount, 3);
    const std::vector<double> solved = snapshot();
    restore(before);
    for (int k = 0; k < 3; ++k) m.SolvePointIterative(2);
    EXPECT_TRUE(snapshot() == solved);

    // A storage changed after a pass counts in the next one.
    restore(before);
    m.SolvePointIterative(2);
    restore(before);
    a.Layer("gw_storage_coeff_", 2)[4][9] = 0.5;
    m.SolvePointIterative(2);
    const std::vector<double> alone = snapshot();
    restore(before);
    m.maxIterations = 1;
    m.SolveLayer(2);
    EXPECT_TRUE(snapshot() == alone);
    EXPECT_NE(alone, solved);
}

// The rules of one interface, one leakage cell and one solver call, each on
// the fewest cells that show it.
TEST(GroundwaterSolver, InterfaceLeakageAndSolverRules) {
    struct Case {
        const char* name;
        int rows, cols, layers;
        std::function<void(Aquifer&, AquiferSection&)> before;  // grids and section
        std::function<void(Aquifer&)> act;
        std::function<void(Aquifer&)> check;
    };
    auto head = [](Aquifer& a, int n, int r, int c, double h) {
        a.model->layers[n].head[r][c] = a.model->layers[n].oldHead[r][c] = h;
    };
    auto transmissivities = [](Aquifer& a) { a.model->ComputeTransmissivities(); };
    const std::vector<Case> cases = {
        {"T 1 and 3 give 1.5", 1, 2, 1,
         [](Aquifer& a, AquiferSection&) {
             a.Layer("gw_k_x_", 1)[1][1] = 0.1;
             a.Layer("gw_k_x_", 1)[1][2] = 0.3;
         },
         [&](Aquifer& a) {
             head(a, 1, 1, 1, 105.0);
             head(a, 1, 1, 2, 105.0);
             transmissivities(a);
         },
         [](Aquifer& a) { EXPECT_DOUBLE_EQ(a.model->layers[1].transmissivityX[1][1], 1.5); }},
        {"a dry side takes the wet value only downhill and into a conductive cell", 1, 4, 1,
         [](Aquifer& a, AquiferSection&) {
             a.Fill("gw_k_x_1", 0.1);
             a.Layer("gw_k_x_", 1)[1][4] = 0.0;
         },
         [&](Aquifer& a) {
             a.Layer("aquifer_thickness_", 1)[1][2] = a.Layer("aquifer_thickness_", 1)[1][4] = 0.0;
             head(a, 1, 1, 1, 105.0);  // wet, confined: T = 10 * 0.1
             head(a, 1, 1, 2, 99.0);   // dry, k > 0
             head(a, 1, 1, 3, 105.0);  // wet
             head(a, 1, 1, 4, 98.0);   // dry, k = 0
             transmissivities(a);
         },
         [](Aquifer& a) {
             const double* tx = a.model->layers[1].transmissivityX[1];
             EXPECT_DOUBLE_EQ(tx[1], 1.0);
             EXPECT_DOUBLE_EQ(tx[2], 1.0);
             EXPECT_EQ(tx[3], 0.0);
             EXPECT_EQ(tx[4], 0.0);  // last column
         }},
        {"wet side below the dry one passes nothing", 1, 2, 1, [](Aquifer&, AquiferSection&) {},
         [&](Aquifer& a) {
             a.Layer("aquifer_thickness_", 1)[1][2] = 0.0;
             head(a, 1, 1, 1, 95.0);  // unconfined, T = (95 - 100 + 10) k > 0
             head(a, 1, 1, 2, 99.0);
             transmissivities(a);
         },
         [](Aquifer& a) { EXPECT_EQ(a.model->layers[1].transmissivityX[1][1], 0.0); }},
        {"h = top + 0.01 is unconfined only for the own x value", 2, 2, 1, [](Aquifer&, AquiferSection&) {},
         [&](Aquifer& a) {
             for (int r = 1; r <= 2; ++r)
                 for (int c = 1; c <= 2; ++c) head(a, 1, r, c, 100.0 + 0.01);
             transmissivities(a);
         },
         [](Aquifer& a) {
             const double k = 1e-4, m = 10.0, own = ((100.0 + 0.01) - 100.0 + m) * k, confined = m * k;
             EXPECT_DOUBLE_EQ(a.model->layers[1].transmissivityX[1][1], 2 * own * confined / (own + confined));
             EXPECT_DOUBLE_EQ(a.model->layers[1].transmissivityY[1][1], confined);
         }},
        {"flow control 3 closes zone borders", 1, 3, 1,
         [](Aquifer& a, AquiferSection& s) {
             s.flowControl = 3;
             a.zone[1][3] = 2.0;
         },
         [&](Aquifer& a) {
             for (int c = 1; c <= 3; ++c) head(a, 1, 1, c, 105.0);
             transmissivities(a);
         },
         [](Aquifer& a) {
             EXPECT_GT(a.model->layers[1].transmissivityX[1][1], 0.0);
             EXPECT_EQ(a.model->layers[1].transmissivityX[1][2], 0.0);
         }},
        {"leakage: head differences beyond 1 m drive 1 m; an unconfined lower layer", 1, 3, 2,
         [](Aquifer& a, AquiferSection&) { a.Fill("gw_kolmation_1", 1e-6); },
         [&](Aquifer& a) {
             // lower layer's top: 100 - 10 = 90
             head(a, 1, 1, 1, 99.0), head(a, 2, 1, 1, 105.0);  // up by 1 m at most
             head(a, 1, 1, 2, 99.0), head(a, 2, 1, 2, 80.0);   // down by 1 m at most
             head(a, 1, 1, 3, 89.5), head(a, 2, 1, 3, 80.0);   // upper head below the lower top: none
             a.model->ComputeLeakage(1);
         },
         [](Aquifer& a) {
             EXPECT_DOUBLE_EQ(a.model->layers[1].leakage[1][1], 1e-6);
             EXPECT_DOUBLE_EQ(a.model->layers[1].leakage[1][2], -1e-6);
             EXPECT_EQ(a.model->layers[1].leakage[1][3], 0.0);
             EXPECT_EQ(a.model->layers[2].leakage[1][1], 0.0);
         }},
        {"a cell outside the zones closes its interfaces", 2, 2, 1,
         [](Aquifer& a, AquiferSection&) {
             a.zone[1][2] = kNodata;
             a.c.columns[1] = ValidColumnRange{1, 1};
             a.Layer("gw_boundary_fix_q_", 1)[2][2] = 1e-6;
         },
         [](Aquifer& a) { a.SubStep(); },
         [](Aquifer& a) {
             for (int c = 1; c <= 2; ++c) {
                 EXPECT_GT(a.model->layers[1].head[2][c], 99.0);
                 EXPECT_LT(a.model->layers[1].head[2][c], 99.0 + 3600.0 * 1e-6 / 0.1);
             }
         }},
        {"maxiter 0 still makes one pass; method 3 none", 1, 2, 1, [](Aquifer&, AquiferSection& s) { s.maxIterations = 0; },
         [](Aquifer& a) {
             a.Layer("gw_boundary_fix_q_", 1)[1][1] = 1e-6;
             a.SubStep();
         },
         [](Aquifer& a) {
             EXPECT_EQ(a.model->iterationCount, 1);
             EXPECT_GT(a.model->layers[1].head[1][1], 99.0);
             a.model->solverMethod = 3;
             a.model->SolveLayer(1);
             EXPECT_EQ(a.model->iterationCount, 1);
         }},
        {"method 2: an isolated fixed-flux cell rises by dt q / S", 1, 3, 1,
         [](Aquifer& a, AquiferSection& s) {
             s.method = 2;
             a.Fill("gw_k_x_1", 0.0);
             a.Fill("gw_k_y_1", 0.0);
             a.Layer("gw_boundary_fix_q_", 1)[1][2] = 1e-6;
         },
         [](Aquifer& a) { a.SubStep(); },
         [](Aquifer& a) {
             EXPECT_DOUBLE_EQ(a.model->layers[1].head[1][2], 99.0 + 3600.0 * 1e-6 / 0.1);
             EXPECT_EQ(a.model->layers[1].head[1][1], 99.0);
         }},
        {"method 2: a fixed head beside a run is its boundary value", 1, 3, 1,
         [](Aquifer& a, AquiferSection& s) {
             s.method = 2;
             a.Fill("gw_storage_coeff_1", 1e-15);
             a.Layer("gw_boundary_fix_h_", 1)[1][1] = 96.0;
         },
         [](Aquifer& a) { a.SubStep(); },
         [](Aquifer& a) {
             // No flux leaves the east end: the run settles at the fixed head.
             EXPECT_NEAR(a.model->layers[1].head[1][2], 96.0, 1e-9);
             EXPECT_NEAR(a.model->layers[1].head[1][3], 96.0, 1e-9);
         }},
        {"frozen ground shortens layer 1's saturated thickness, to nothing at most", 1, 3, 1,
         [](Aquifer& a, AquiferSection&) {
             a.c.Add("ThawDepthTMod", 0.0);
             double** frozen = a.c.Add("frozenSoilInGroundwater", 3.0);
             frozen[1][3] = 12.0;  // deeper than the 10 m layer
         },
         [&](Aquifer& a) {
             for (int c = 1; c <= 3; ++c) head(a, 1, 1, c, 99.0);  // 1 m below the top: unconfined
             transmissivities(a);
         },
         [](Aquifer& a) {
             // (h - top + M - frozen) k = (99 - 100 + 10 - 3) 1e-4; beside the frozen-through cell: dry, level, 0.
             EXPECT_NEAR(a.model->layers[1].transmissivityX[1][1], 6e-4, 1e-18);
             EXPECT_EQ(a.model->layers[1].transmissivityX[1][2], 0.0);
         }},
        {"a partly glaciated cell closes its four faces and is still solved", 3, 3, 1,
         [](Aquifer& a, AquiferSection&) {
             a.c.Add("GlacierizedCells", 0.0)[2][2] = 0.5;
             a.Layer("gw_boundary_fix_q_", 1)[2][2] = -1e-6;
         },
         [](Aquifer& a) { a.SubStep(); },
         [](Aquifer& a) {
             const gwflowclass::Layer& l = a.model->layers[1];
             EXPECT_EQ(l.transmissivityX[2][1], 0.0);
             EXPECT_EQ(l.transmissivityX[2][2], 0.0);
             EXPECT_EQ(l.transmissivityY[1][2], 0.0);
             EXPECT_EQ(l.transmissivityY[2][2], 0.0);
             EXPECT_GT(l.transmissivityX[1][1], 0.0);
             EXPECT_GT(l.transmissivityY[2][1], 0.0);
             // On its own: the well lowers it by q dt / S.
             EXPECT_NEAR(l.head[2][2], 99.0 - 1e-6 * 3600.0 / 0.1, 1e-12);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Aquifer a(k.rows, k.cols, k.layers);
        AquiferSection s;
        s.layers = k.layers;
        k.before(a, s);
        ASSERT_EQ(a.Make(s), 0);
        k.act(a);
        k.check(a);
    }
}

// The last two changes of a cell with opposite signs, both beyond the
// threshold, count; NaN never does.
TEST(GroundwaterSolver, OscillationCount) {
    Aquifer a(1, 2, 1);
    ASSERT_EQ(a.Make(AquiferSection{}), 0);
    gwflowclass& m = *a.model;
    auto& l = m.layers[1];
    const struct {
        double threshold, before, previous, now;
        double count;
    } cases[] = {{0.1, 1.0, 1.2, 1.0, 1}, {0.2, 1.0, 1.2, 1.0, 0}, {0.1, 1.0, 0.8, 1.0, 1},
                 {0.1, 1.0, 1.2, 1.4, 0}, {0.1, 1.0, 1.2, NAN, 0}};
    for (const auto& k : cases) {
        m.maxErrorAllowed = k.threshold;
        l.previousSubStep[1][1] = k.before;
        l.oldHead[1][1] = k.previous;
        l.head[1][1] = k.now;
        l.previousSubStep[1][2] = l.oldHead[1][2] = l.head[1][2] = 1.0;
        EXPECT_EQ(m.CountOscillations(l.head, l.oldHead, l.previousSubStep), k.count) << k.now;
        if (k.count == 1) {
            EXPECT_NEAR(m.oscillationSum, 0.2, 1e-12);
            EXPECT_NEAR(m.oscillationMax, 0.2, 1e-12);
        }
    }
}

// Red-black sweeps and per-row merges: the same bits for any thread count.
// Every loop starts its team on this small grid, 12 rows a thread at 8.
TEST(GroundwaterSolver, HeadsIdenticalForOneTwoAndEightThreads) {
    const testsupport::ThreadsOnSmallGrids everyLoopThreaded;
    const int n = 96, centre = n / 2;
    for (const auto& [method, sizes] : {std::pair{1, false}, {2, false}, {1, true}, {2, true}}) {
        std::vector<std::vector<double>> results;
        for (int threads : {1, 2, 8}) {
            omp_set_num_threads(threads);
            Aquifer a(n, n, 2);
            if (sizes) {  // rows narrowing to the north, as on a latitude-longitude grid
                a.c.Add("RelCellArea", 1.0);
                double** dx = a.c.Add("CellSizeX", 10.0);
                a.c.Add("CellSizeY", 10.0);
                for (int r = 1; r <= n; ++r)
                    for (int c = 1; c <= n; ++c) dx[r][c] = 6.0 + 4.0 * r / n;
            }
            a.Fill("gw_kolmation_1", 1e-7);
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c) a.distance[r][c] = -1.0 - 0.001 * ((r * 7 + c * 3) % 50);
            a.Layer("gw_boundary_fix_q_", 2)[centre][centre] = -1e-3;
            a.Layer("gw_boundary_fix_h_", 2)[1][1] = 90.0;
            AquiferSection s;
            s.layers = 2;
            s.method = method;
            s.sor = 0.0;
            s.maxIterations = 4;
            ASSERT_EQ(a.Make(s), 0);
            for (int k = 0; k < 2; ++k) a.SubStep();
            std::vector<double> all;
            for (int l = 1; l <= 2; ++l)
                for (double** g : {a.model->layers[l].head, a.model->layers[l].balance, a.model->layers[l].flowX})
                    for (int r = 1; r <= n; ++r) all.insert(all.end(), g[r] + 1, g[r] + n + 1);
            all.push_back(a.model->lastChange);
            all.push_back(a.model->omegaSum);
            results.push_back(std::move(all));
        }
        omp_set_num_threads(omp_get_num_procs());
        EXPECT_TRUE(results[0] == results[1]) << "method " << method << ", sizes " << sizes << ": 1 and 2 threads differ";
        EXPECT_TRUE(results[0] == results[2]) << "method " << method << ", sizes " << sizes << ": 1 and 8 threads differ";
    }
}

// What the scheme cannot do is said, once per step and layer: a cell without
// storage or conductance, a layer left above maxerror_allowed, and, at set-up,
// a sub-step too long for method 2's explicit rows.
TEST(GroundwaterSolver, WarningsOncePerStep) {
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    {
        Aquifer a(1, 3, 1);
        a.Layer("gw_k_x_", 1)[1][3] = a.Layer("gw_k_y_", 1)[1][3] = 0.0;
        a.Layer("gw_k_x_", 1)[1][2] = 0.0;
        a.Layer("gw_storage_coeff_", 1)[1][3] = 0.0;
        a.Layer("gw_boundary_fix_q_", 1)[1][1] = 1e-4;
        AquiferSection s;
        s.maxIterations = 1;
        s.maxError = 1e-12;
        ASSERT_EQ(a.Make(s, 2), 0);
        a.SubStep(1);
        a.model->RunSubStep(StepDate{0, 1, 1, 6, 2020}, 2);
        const std::string once = a.c.Console();
        EXPECT_EQ(count(once, "without storage and conductance keep their head, the first at row 1, column 3"), 1u);
        EXPECT_EQ(count(once, "layer 1 not converged after 1 iterations"), 1u);
        EXPECT_EQ(a.model->layers[1].head[1][3], 99.0);
        a.SubStep(2);
        EXPECT_EQ(count(a.c.Console(), "layer 1 not converged after 1 iterations"), 2u);
    }
    for (double storage : {0.1, 0.01}) {
        Aquifer a(2, 2, 1);
        a.Fill("gw_storage_coeff_1", storage);
        AquiferSection s;
        s.method = 2;
        ASSERT_EQ(a.Make(s), 0);
        // S dy^2 / (2 M k) = S 100 / 2e-3: 5000 s and 500 s against a sub-step of 3600 s.
        EXPECT_EQ(count(a.c.Console(), "longer than the largest stable one of method 2 across rows, 500 s"),
                  storage < 0.1 ? 1u : 0u);
    }
}

// A head gone NaN or infinite read as converged with method 2 (its maxima
// passed over the NaN) and ran on with NaN heads, and with method 1 it was a
// WARNING each step: both stop with 199 at the first such cell, the module,
// the layer, the cell and the date named. Finite heads are left alone.
TEST(GroundwaterSolver, NonFiniteHeadStopsTheRunWith199) {
    for (int method : {1, 2}) {
        for (double bad : {std::nan(""), HUGE_VAL}) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", head " << bad);
            // Layer 1 takes its heads from the soil; the bad head of layer 2
            // may reach it through the leakage first: the first cell of the
            // first layer solved with one is named.
            Aquifer a(3, 3, 2);
            AquiferSection s;
            s.layers = 2;
            s.method = method;
            ASSERT_EQ(a.Make(s), 0);
            a.model->layers[2].head[1][1] = bad;
            try {
                a.SubStep(4);
                FAIL() << "ran on: " << a.c.Console();
            } catch (int code) {
                EXPECT_EQ(code, 199);
            }
            const std::string log = a.c.Console();
            EXPECT_NE(log.find("the module groundwater_flow computed a non-finite value"), std::string::npos) << log;
            for (const char* words :
                 {"of \"gw_head_", "\" in the cell at row 1, column 1 of layer ", " on 1.6.2020 04:00"})
                EXPECT_NE(log.find(words), std::string::npos) << words << " in\n" << log;
            EXPECT_EQ(log.find("not converged"), std::string::npos) << log;
        }
    }
}

// Method 1 against a direct sparse solve (scipy) of the same time-weighted
// equations, assembled here from the sub-step's conductances: varying k, a
// well, a fixed head, leakage from above, part of the layer below its top.
TEST(GroundwaterSolver, PointIterativeMatchesADirectSparseSolve) {
    const std::string python = testsupport::system_python();
    const int rows = 8, cols = 9, wellRow = 4, wellCol = 6, fixedRow = 7, fixedCol = 2;
    const double theta = 0.7, q = -2e-6, fixedHead = 91.0, dt = 900.0, A = 100.0;
    Aquifer a(rows, cols, 2);
    a.Fill("gw_kolmation_1", 1e-7);
    set_layer(a, "gw_storage_coeff_", 0.01);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            const double k = 1e-5 * (1.0 + (r * 7 + c * 3) % 5);
            a.Layer("gw_k_x_", kConfined)[r][c] = k;
            a.Layer("gw_k_y_", kConfined)[r][c] = 1.5 * k;
        }
    a.Layer("gw_boundary_fix_q_", kConfined)[wellRow][wellCol] = q;
    a.Layer("gw_boundary_fix_h_", kConfined)[fixedRow][fixedCol] = fixedHead;
    AquiferSection s;
    s.layers = 2;
    s.alpha = theta;
    s.maxError = 1e-15;
    s.maxIterations = 100000;
    ASSERT_EQ(a.Make(s, 4), 0);
    gwflowclass::Layer& l = a.model->layers[kConfined];
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            l.head[r][c] = c <= 4 ? 89.0 - 0.2 * c - 0.05 * r : 92.0 + 0.1 * r;  // top 90: the west below it
    l.head[fixedRow][fixedCol] = fixedHead;
    a.SubStep();

    // Unknowns: the free cells, numbered row by row.
    auto index = [&](int r, int c) { return (r == fixedRow && c == fixedCol) ? -1 : (r - 1) * cols + (c - 1); };
    std::ostringstream system;
    system.precision(17);
    int below = 0;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            const int i = index(r, c);
            if (i < 0) continue;
            const double h0 = l.oldHead[r][c];
            below += h0 < l.upperLimit[r][c];
            const double S = h0 >= l.upperLimit[r][c] ? l.storage[r][c] : a.model->layers[1].storage[r][c];
            const double Q = (r == wellRow && c == wellCol ? q : 0.0) - a.model->layers[1].leakage[r][c];
            double diag = A * S / dt, rhs = A * S * h0 / dt + A * Q;
            const struct {
                int r, c;
                double C;
            } nb[] = {{r, c + 1, c < cols ? l.transmissivityX[r][c] : 0.0},
                      {r, c - 1, c > 1 ? l.transmissivityX[r][c - 1] : 0.0},
                      {r + 1, c, r < rows ? l.transmissivityY[r][c] : 0.0},
                      {r - 1, c, r > 1 ? l.transmissivityY[r - 1][c] : 0.0}};
            for (const auto& k : nb) {
                if (k.C <= 0.0) continue;
                diag += theta * k.C;
                rhs += (1.0 - theta) * k.C * (l.oldHead[k.r][k.c] - h0);
                const int j = index(k.r, k.c);
                if (j < 0) rhs += theta * k.C * fixedHead;
                else system << i << ' ' << j << ' ' << -theta * k.C << '\n';
            }
            system << i << ' ' << i << ' ' << diag << '\n' << "b " << i << ' ' << rhs << '\n';
        }
    ASSERT_GT(below, 5);
    ASSERT_LT(below, rows * cols - 5);
    const std::string file = a.c.outputDirectory + "system.txt";
    testsupport::write_file(file, system.str());
    const testsupport::RunResult ref = testsupport::run_program(
        {python, "-c",
         "import sys\nimport numpy as np\nfrom scipy.sparse import coo_matrix\nfrom scipy.sparse.linalg import spsolve\n"
         "n = " + std::to_string(rows * cols) + "\nI, J, V = [], [], []\nb = np.zeros(n)\nused = set()\n"
         "for line in open(sys.argv[1]):\n"
         "    f = line.split()\n"
         "    if f[0] == 'b':\n        b[int(f[1])] = float(f[2]); used.add(int(f[1]))\n"
         "    else:\n        I.append(int(f[0])); J.append(int(f[1])); V.append(float(f[2]))\n"
         "for k in range(n):\n"
         "    if k not in used:\n        I.append(k); J.append(k); V.append(1.0)\n"
         "x = spsolve(coo_matrix((V, (I, J)), shape=(n, n)).tocsr(), b)\n"
         "print(' '.join('%.17g' % v for v in x))\n",
         file},
        testsupport::scratch_root());
    if (ref.exitCode != 0) GTEST_SKIP() << "scipy not available: " << ref.output;
    std::istringstream in(ref.output);
    std::vector<double> x;
    for (double v; in >> v;) x.push_back(v);
    ASSERT_EQ(x.size(), static_cast<std::size_t>(rows * cols));
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            const int i = index(r, c);
            if (i < 0) continue;
            EXPECT_NEAR(l.head[r][c], x[static_cast<std::size_t>(i)], 1e-9) << r << " " << c;
        }
}

// Method 2, explicit across rows, and method 1, implicit, solve the same
// problem, leakage included: their heads after one hour meet as the sub-step
// shrinks, at first order (the difference halves with the sub-step).
TEST(GroundwaterSolver, RowWiseApproachesPointIterativeAsTheSubStepShrinks) {
    const int rows = 7, cols = 8;
    auto run = [&](int method, int subSteps) {
        Aquifer a(rows, cols, 2);
        a.Fill("gw_kolmation_1", 1e-6);
        set_layer(a, "gw_storage_coeff_", 0.01);
        set_layer(a, "gw_k_x_", 1e-5);  // stable across rows down to 2500 s
        set_layer(a, "gw_k_y_", 1e-5);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) a.distance[r][c] = -1.0 - 0.3 * ((r * 5 + c * 3) % 7);
        a.Layer("gw_boundary_fix_q_", kConfined)[4][4] = -5e-6;
        AquiferSection s;
        s.layers = 2;
        s.method = method;
        s.maxError = 1e-14;
        s.maxIterations = 100000;
        EXPECT_EQ(a.Make(s, subSteps), 0);
        gwflowclass::Layer& l = a.model->layers[kConfined];
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) l.head[r][c] = 95.0 + 0.4 * ((r * 3 + c) % 4);
        a.model->BeginStep(StepDate{0, 1, 1, 6, 2020}, 0);
        for (int k = 1; k <= subSteps; ++k) {
            a.model->RunSubStep(StepDate{0, 1, 1, 6, 2020}, k);
            a.FollowTopLayer();
        }
        std::vector<double> h;
        for (int n = 1; n <= 2; ++n)
            for (int r = 1; r <= rows; ++r)
                h.insert(h.end(), a.model->layers[n].head[r] + 1, a.model->layers[n].head[r] + cols + 1);
        return h;
    };
    std::vector<double> gaps;
    for (int subSteps : {4, 8, 16, 32, 64}) {
        const std::vector<double> one = run(1, subSteps), two = run(2, subSteps);
        double gap = 0.0;
        for (std::size_t i = 0; i < one.size(); ++i) gap = std::max(gap, std::fabs(one[i] - two[i]));
        gaps.push_back(gap);
    }
    ASSERT_GT(gaps.front(), 1e-4) << "the two differ at all";
    for (std::size_t i = 1; i < gaps.size(); ++i) {
        const double order = std::log2(gaps[i - 1] / gaps[i]);
        EXPECT_GT(order, 0.8) << "from " << (4 << (i - 1)) << " to " << (4 << i) << " sub-steps: " << gaps[i - 1]
                              << " m to " << gaps[i] << " m";
        EXPECT_LT(order, 1.3);
    }
}
