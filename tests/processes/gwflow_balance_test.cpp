// The groundwater books over the combinations a model meets: both solvers,
// one to three layers, confined layers and layers below their upper limit,
// wells, fixed heads, leakage, cells of different size. Every cell's residual
// closes in every sub-step, and a conservative tracer keeps its mass in a
// closed box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/tracer_types.h"
#include "tests/processes/gwflow_fixture.h"

using gwtest::Aquifer;
using gwtest::AquiferSection;

namespace gwbalance {

enum class Lower { kConfined, kBelowTop, kMixed };  // kMixed: layer 2 confined, layer 3 below its top

struct BalanceCase {
    const char* name;
    int method;
    int layers;
    Lower lower;
    double leakage;  // 1/s between every pair of layers
    bool sizes;      // cell sizes varying by row and by column
    double alpha;
};

const BalanceCase kBalanceCases[] = {
    {"m1 one layer", 1, 1, Lower::kConfined, 0.0, false, 1.0},
    {"m2 one layer", 2, 1, Lower::kConfined, 0.0, false, 1.0},
    {"m1 one layer, sizes", 1, 1, Lower::kConfined, 0.0, true, 1.0},
    {"m2 one layer, sizes", 2, 1, Lower::kConfined, 0.0, true, 1.0},
    {"m1 confined, leakage", 1, 2, Lower::kConfined, 1e-6, false, 1.0},
    {"m2 confined, leakage", 2, 2, Lower::kConfined, 1e-6, false, 1.0},
    {"m1 below top, leakage", 1, 2, Lower::kBelowTop, 1e-6, false, 1.0},
    {"m2 below top, leakage", 2, 2, Lower::kBelowTop, 1e-6, false, 1.0},
    {"m2 below top, apart", 2, 2, Lower::kBelowTop, 0.0, false, 1.0},
    {"m1 confined, alpha 0.5, sizes", 1, 2, Lower::kConfined, 1e-6, true, 0.5},
    {"m1 three layers, sizes", 1, 3, Lower::kMixed, 1e-6, true, 1.0},
    {"m2 three layers, sizes", 2, 3, Lower::kMixed, 1e-6, true, 1.0},
    {"m1 below top, sizes", 1, 2, Lower::kBelowTop, 1e-6, true, 1.0},
};

constexpr int kRows = 5, kCols = 6;
constexpr double kWell = -3e-6;
constexpr int kWellRow = 3, kWellCol = 4, kFixedRow = 5, kFixedCol = 1;

bool below_top(const BalanceCase& k, int n) { return n >= 2 && (k.lower == Lower::kBelowTop || (k.lower == Lower::kMixed && n == 3)); }

// The aquifer of a case: lower layers 10 times less storage than layer 1,
// heads sloping both ways; with the well and the fixed head in the bottom layer.
void build(Aquifer& a, const BalanceCase& k, bool boundaries) {
    for (int n = 1; n <= k.layers; ++n) {
        a.Fill("gw_k_x_" + std::to_string(n), 2e-5);
        a.Fill("gw_k_y_" + std::to_string(n), 2e-5);
        if (n >= 2) a.Fill("gw_storage_coeff_" + std::to_string(n), 0.01);
        if (n < k.layers) a.Fill("gw_kolmation_" + std::to_string(n), k.leakage);
    }
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) a.distance[r][c] = -1.0 - 0.05 * r - 0.02 * c;
    if (k.sizes) {
        double** weight = a.c.Add("RelCellArea", 1.0);
        double** dx = a.c.Add("CellSizeX", 10.0);
        double** dy = a.c.Add("CellSizeY", 10.0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                dx[r][c] = 10.0 - 1.5 * (r - 1);
                dy[r][c] = 8.0 + 0.5 * c;
                weight[r][c] = dx[r][c] * dy[r][c] / 100.0;
            }
    }
    if (boundaries) {
        a.Layer("gw_boundary_fix_q_", k.layers)[kWellRow][kWellCol] = kWell;
        a.Layer("gw_boundary_fix_h_", k.layers)[kFixedRow][kFixedCol] = below_top(k, k.layers) ? 60.0 : 94.0;
    }
}

// Heads of the lower layers: above their upper limit (confined) or below it.
void start_heads(Aquifer& a, const BalanceCase& k) {
    for (int n = 2; n <= k.layers; ++n) {
        gwflowclass::Layer& l = a.model->layers[static_cast<std::size_t>(n)];
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                const double wiggle = 0.3 * ((r * 3 + c) % 4);
                l.head[r][c] = below_top(k, n) ? l.upperLimit[r][c] - 2.0 - wiggle : 95.0 + wiggle;
                if (a.Layer("gw_boundary_fix_h_", n)[r][c] > -9999.0) l.head[r][c] = a.Layer("gw_boundary_fix_h_", n)[r][c];
            }
    }
}

AquiferSection section_of(const BalanceCase& k) {
    AquiferSection s;
    s.method = k.method;
    s.layers = k.layers;
    s.alpha = k.alpha;
    s.maxError = 1e-13;
    s.maxIterations = 100000;
    return s;
}

// The case's aquifer made and its lower layers' heads set; false when the model refused it.
bool set_up(Aquifer& a, const BalanceCase& k, bool boundaries) {
    build(a, k, boundaries);
    if (a.Make(section_of(k), 4) != 0) return false;
    start_heads(a, k);
    return true;
}

double area_of(Aquifer& a, const BalanceCase& k, int r, int c) {
    if (!k.sizes) return 100.0;
    return a.Grid("CellSizeX")[r][c] * a.Grid("CellSizeY")[r][c];
}

// The water a cell holds above its layer's bottom, as the solver stores it:
// method 1 with layer 1's coefficient over the saturated part below the upper
// limit and the layer's own above it, method 2 with the layer's own throughout.
double stored_water(Aquifer& a, const BalanceCase& k, int n, int r, int c) {
    const gwflowclass::Layer& l = a.model->layers[static_cast<std::size_t>(n)];
    const double top = l.upperLimit[r][c], h = l.head[r][c], m = l.thickness[r][c];
    const double s1 = a.model->layers[1].storage[r][c], sn = l.storage[r][c];
    const double A = area_of(a, k, r, c);
    if (k.method == 2) return A * sn * std::max(0.0, h - (top - m));
    if (h >= top) return A * (s1 * m + sn * (h - top));
    return A * s1 * std::max(0.0, m - (top - h));
}

// Residual 1000 [(h - h0) S - inflow / A] mm in every cell: 0 to 1e-6 mm,
// the pumped 1000 q dt at the well; the fixed-head cell is the boundary.
TEST(GroundwaterBalance, EveryCellClosesInEverySubStep) {
    for (const BalanceCase& k : kBalanceCases) {
        SCOPED_TRACE(k.name);
        Aquifer a(kRows, kCols, k.layers);
        ASSERT_TRUE(set_up(a, k, true));
        const double dt = 900.0;
        double moved = 0.0;
        for (int step = 1; step <= 3; ++step) {
            a.SubStep();
            a.FollowTopLayer();
            for (int n = 1; n <= k.layers; ++n) {
                const gwflowclass::Layer& l = a.model->layers[static_cast<std::size_t>(n)];
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) {
                        if (n >= 2) {
                            ASSERT_EQ(l.oldHead[r][c] < l.upperLimit[r][c], below_top(k, n))
                                << "layer " << n << " stays as the case has it";
                        }
                        moved = std::max(moved, std::fabs(l.head[r][c] - l.oldHead[r][c]));
                        if (n == k.layers && r == kFixedRow && c == kFixedCol) continue;
                        const double expected = n == k.layers && r == kWellRow && c == kWellCol ? 1000.0 * kWell * dt : 0.0;
                        EXPECT_NEAR(l.balance[r][c], expected, 1e-6)
                            << "sub-step " << step << ", layer " << n << ", cell " << r << " " << c;
                    }
            }
        }
        EXPECT_GT(moved, 1e-4);
    }
}

// A closed box with a well that asks for more than its cell holds: the well
// takes no more than the water above the layer's bottom (and what flows in),
// so no head falls below its layer's bottom; every other cell closes, and the
// box loses exactly what the well's residual says it pumped.
TEST(GroundwaterBalance, AWellRunsItsCellDryWithinASubStep) {
    const double q = -3e-3, dt = 900.0;  // 2.7 m of water a sub-step, more than any cell holds
    for (const BalanceCase& k : kBalanceCases) {
        SCOPED_TRACE(k.name);
        Aquifer a(kRows, kCols, k.layers);
        ASSERT_TRUE(set_up(a, k, false));
        a.Layer("gw_boundary_fix_q_", k.layers)[kWellRow][kWellCol] = q;
        const double wellArea = area_of(a, k, kWellRow, kWellCol);
        for (int step = 1; step <= 3; ++step) {
            a.SubStep();
            double stored = 0.0;
            for (int n = 1; n <= k.layers; ++n) {
                const gwflowclass::Layer& l = a.model->layers[static_cast<std::size_t>(n)];
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) {
                        const double bottom = l.upperLimit[r][c] - l.thickness[r][c];
                        ASSERT_GE(l.head[r][c], bottom - 1e-9)
                            << "sub-step " << step << ", layer " << n << ", cell " << r << " " << c;
                        const bool own = k.method == 2 || l.oldHead[r][c] >= l.upperLimit[r][c];
                        const double S = own ? l.storage[r][c] : a.model->layers[1].storage[r][c];
                        stored += area_of(a, k, r, c) * S * (l.head[r][c] - l.oldHead[r][c]);
                        if (n == k.layers && r == kWellRow && c == kWellCol) continue;
                        EXPECT_NEAR(l.balance[r][c], 0.0, 1e-6)
                            << "sub-step " << step << ", layer " << n << ", cell " << r << " " << c;
                    }
            }
            const double pumped = a.model->layers[static_cast<std::size_t>(k.layers)].balance[kWellRow][kWellCol];
            EXPECT_LE(pumped, 1e-9) << "sub-step " << step;
            EXPECT_GE(pumped, 1000.0 * q * dt) << "sub-step " << step;
            if (step == 1) {
                EXPECT_GT(pumped, 1000.0 * q * dt + 100.0) << "the cell ran dry";
            }
            EXPECT_NEAR(stored, wellArea * pumped / 1000.0, 1e-9 * wellArea) << "sub-step " << step;
            a.FollowTopLayer();
        }
    }
}

// A closed box: no well, no fixed head; the soil column follows layer 1.
// The tracer mass held by the stored water stays to 1e-10 over 48 sub-steps.
TEST(GroundwaterBalance, TracerMassStaysInAClosedBox) {
    for (const BalanceCase& k : kBalanceCases) {
        SCOPED_TRACE(k.name);
        Aquifer a(kRows, kCols, k.layers);
        ASSERT_TRUE(set_up(a, k, false));
        std::vector<TracerDefinition> defs(2);
        defs[1].name = "tr1";
        defs[1].path = a.c.outputDirectory;
        defs[1].statext = "txt";
        defs[1].gridext = "asc";
        defs[1].gwini = 2.0;
        unsigned int error = 1;
        a.model->InitTracers(error, 1, defs.data(), a.c.statistics.data(), static_cast<int>(a.c.statistics.size()));
        ASSERT_EQ(error, 0u);
        for (int n = 1; n <= k.layers; ++n)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    a.model->tracers[1].layers[static_cast<std::size_t>(n)].storage[r][c] = 1.0 + r + 3.0 * n + 0.5 * c;
        auto mass = [&] {
            double total = 0.0;
            for (int n = 1; n <= k.layers; ++n)
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c)
                        total += stored_water(a, k, n, r, c) *
                                 a.model->tracers[1].layers[static_cast<std::size_t>(n)].storage[r][c];
            return total;
        };
        const double start = mass();
        const double first = a.model->tracers[1].layers[static_cast<std::size_t>(k.layers)].storage[3][3];
        double worst = 0.0;
        // The water the box stores: what one cell loses, another gains.
        auto stored_change = [&] {
            double total = 0.0;
            for (int n = 1; n <= k.layers; ++n) {
                const gwflowclass::Layer& l = a.model->layers[static_cast<std::size_t>(n)];
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) {
                        const bool own = k.method == 2 || l.oldHead[r][c] >= l.upperLimit[r][c];
                        const double S = own ? l.storage[r][c] : a.model->layers[1].storage[r][c];
                        total += area_of(a, k, r, c) * S * (l.head[r][c] - l.oldHead[r][c]);
                    }
            }
            return total;
        };
        for (int step = 1; step <= 48; ++step) {
            a.SubStep();
            EXPECT_LE(std::fabs(stored_change()), 1e-9) << "sub-step " << step << ", m3";
            a.FollowTopLayer();
            worst = std::max(worst, std::fabs(mass() - start) / start);
        }
        EXPECT_LE(worst, 1e-10);
        EXPECT_NE(a.model->tracers[1].layers[static_cast<std::size_t>(k.layers)].storage[3][3], first)
            << "the tracer moved";
    }
}

// A steep cell that its neighbours drain within a sub-step: conductivity
// 1e-2 m/s, its layer 0.1 m above a bottom that lies metres above the heads
// around it (layer 1 over a soil of 1 m, the bottom layer 1 m thick there).
// It gives no more than it holds: no head ends below its layer's bottom, the
// water it did not give stays in it rather than vanishing (the box, closed,
// stores what it stored: what the cell lost its neighbours gained), every
// cell's books close, and one warning names the cell.
TEST(GroundwaterBalance, ACellItsNeighboursDrainStopsAtItsBottom) {
    constexpr int kRow = 3, kCol = 4;
    for (const BalanceCase& k : kBalanceCases)
        for (int drained = 1; drained <= k.layers; drained += std::max(1, k.layers - 1)) {
            SCOPED_TRACE(std::string(k.name) + ", layer " + std::to_string(drained));
            Aquifer a(kRows, kCols, k.layers);
            build(a, k, false);
            for (int n = 1; n <= k.layers; ++n) {
                a.Fill("gw_k_x_" + std::to_string(n), 1e-2);
                a.Fill("gw_k_y_" + std::to_string(n), 1e-2);
            }
            if (drained == 1) {
                a.soils.entries.resize(3);
                a.soils.entries[2].Code = 2;
                a.soils.entries[2].TotalDepth = 1.0;
                a.soilTypes[kRow][kCol] = 2.0;
                a.Fill("groundwater_distance", -5.0);
                a.distance[kRow][kCol] = -0.9;  // 0.1 m above its bottom at 99 m, the heads around at 95 m
            } else {
                a.Layer("aquifer_thickness_", drained)[kRow][kCol] = 1.0;
            }
            ASSERT_EQ(a.Make(section_of(k), 4), 0);
            start_heads(a, k);
            gwflowclass::Layer& d = a.model->layers[static_cast<std::size_t>(drained)];
            if (drained > 1) {
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) d.head[r][c] = d.upperLimit[r][c] - 8.0;
                d.head[kRow][kCol] = d.upperLimit[kRow][kCol] - 0.9;  // 0.1 m above its bottom
            }
            for (int step = 1; step <= 2; ++step) {
                SCOPED_TRACE(step);
                a.SubStep();
                double stored = 0.0, held = 0.0;
                for (int n = 1; n <= k.layers; ++n) {
                    const gwflowclass::Layer& l = a.model->layers[static_cast<std::size_t>(n)];
                    for (int r = 1; r <= kRows; ++r)
                        for (int c = 1; c <= kCols; ++c) {
                            const double bottom = l.upperLimit[r][c] - l.thickness[r][c];
                            ASSERT_GE(l.head[r][c], bottom - 1e-9)
                                << "layer " << n << ", cell " << r << " " << c << ": " << l.head[r][c] - bottom;
                            const bool own = k.method == 2 || l.oldHead[r][c] >= l.upperLimit[r][c];
                            const double S = own ? l.storage[r][c] : a.model->layers[1].storage[r][c];
                            const double A = area_of(a, k, r, c);
                            stored += A * S * (l.head[r][c] - l.oldHead[r][c]);
                            held += A * S * std::fabs(l.head[r][c] - l.oldHead[r][c]);
                            EXPECT_NEAR(l.balance[r][c], 0.0, 1e-6) << "layer " << n << ", cell " << r << " " << c;
                        }
                }
                EXPECT_LE(std::fabs(stored), 1e-8 * held) << "m3, to the solver's convergence";
                if (step == 1) {
                    EXPECT_LT(d.head[kRow][kCol], d.oldHead[kRow][kCol]) << "the cell gave water";
                }
                a.FollowTopLayer();
            }
            const std::string console = a.c.Console();
            const std::string said = "layer " + std::to_string(drained) + ": 1 cell(s) ";
            const std::size_t warned = console.find(said);
            ASSERT_NE(warned, std::string::npos) << console;
            EXPECT_NE(console.find("Cells (row column): 3 4", warned), std::string::npos) << console;
        }
}

}  // namespace gwbalance
