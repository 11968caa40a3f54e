// The groundwater sub-step: the hand-back to the soil column, the balance
// residual, tracer mass and decay, the control-point file and the lake section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tracer_types.h"
#include "tests/processes/gwflow_fixture.h"
#include "tests/support/test_support.h"

using gwtest::Aquifer;
using gwtest::AquiferSection;

namespace {

// Two layers solved to 1e-13 m, so the books close far below any flux.
AquiferSection two_tight_layers(int method = 1, int maxIterations = 100000) {
    AquiferSection s;
    s.layers = 2;
    s.method = method;
    s.maxError = 1e-13;
    s.maxIterations = maxIterations;
    return s;
}

std::vector<TracerDefinition> tracer_table(const std::string& path, int count) {
    std::vector<TracerDefinition> t(static_cast<std::size_t>(count) + 1);
    for (int i = 1; i <= count; ++i) {
        TracerDefinition& d = t[static_cast<std::size_t>(i)];
        d.name = "tr" + std::to_string(i);
        d.path = path;
        d.statext = "txt";
        d.gridext = "asc";
        d.gwini = 2.0;
    }
    return t;
}

void init_tracers(Aquifer& a, std::vector<TracerDefinition>& t) {
    unsigned int error = 1;
    a.model->InitTracers(error, static_cast<int>(t.size()) - 1, t.data(), a.c.statistics.data(),
                         static_cast<int>(a.c.statistics.size()));
    ASSERT_EQ(error, 0u);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab - at));
        if (tab == std::string::npos) return out;
        at = tab + 1;
    }
}

}  // namespace

// The soil column gets (z + d - h(1)) S(1) / dt; a glacier cell 0 and keeps its heads.
TEST(GroundwaterStep, BaseflowFromTheWrittenHeads) {
    Aquifer a(5, 5, 1);
    a.Layer("gw_boundary_fix_q_", 1)[3][3] = -2e-5;
    double** glacier = a.c.Add("GlacierizedCells", 0.0);
    glacier[5][5] = 1.0;
    AquiferSection s;
    s.maxError = 1e-13;
    ASSERT_EQ(a.Make(s, 2), 0);
    a.model->layers[1].head[5][5] = 42.0;
    a.SubStep();
    const double dt = 1800.0;
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 5; ++c) {
            if (r == 5 && c == 5) continue;
            const double expected = (100.0 - 1.0 - a.model->layers[1].head[r][c]) * 0.1 / dt;
            EXPECT_NEAR(a.baseflow[r][c], expected, 1e-12 * std::fabs(expected)) << r << " " << c;
        }
    EXPECT_GT(a.baseflow[3][3], 0.0);
    EXPECT_EQ(a.baseflow[5][5], 0.0);
    EXPECT_EQ(a.model->layers[1].head[5][5], 42.0);
}

// Converged, fully implicit: each cell's storage change is its inflow. At a
// well the residual is the pumped water, 1000 q dt mm.
TEST(GroundwaterStep, BalanceClosesAwayFromBoundaryCells) {
    Aquifer a(6, 7, 2);
    a.Fill("gw_kolmation_1", 1e-6);
    const double q = -3e-6;
    a.Layer("gw_boundary_fix_q_", 2)[3][4] = q;
    a.Layer("gw_boundary_fix_h_", 2)[6][1] = 97.0;
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 7; ++c) a.distance[r][c] = -1.0 - 0.05 * r - 0.02 * c;
    ASSERT_EQ(a.Make(two_tight_layers(), 4), 0);
    const double dt = 900.0;
    for (int k = 0; k < 3; ++k) {
        a.SubStep();
        a.FollowTopLayer();
        for (int n = 1; n <= 2; ++n)
            for (int r = 1; r <= 6; ++r)
                for (int c = 1; c <= 7; ++c) {
                    const double b = a.model->layers[n].balance[r][c];
                    if (n == 2 && r == 6 && c == 1) continue;
                    if (n == 2 && r == 3 && c == 4) {
                        EXPECT_NEAR(b, 1000.0 * q * dt, 1e-6) << "well";
                        continue;
                    }
                    EXPECT_LE(std::fabs(b), 1e-6) << "layer " << n << " cell " << r << " " << c;
                }
    }
}

// A lower layer below its top stores and drains with layer 1's coefficient in
// the solver; its balance counts the same, so it closes there too.
TEST(GroundwaterStep, BalanceOfALowerLayerBelowItsTopCloses) {
    Aquifer a(6, 7, 2);
    a.Fill("gw_kolmation_1", 1e-6);
    a.Fill("gw_storage_coeff_2", 0.01);
    const double q = -3e-6;
    a.Layer("gw_boundary_fix_q_", 2)[3][4] = q;
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 7; ++c) a.distance[r][c] = -1.0 - 0.05 * r - 0.02 * c;
    ASSERT_EQ(a.Make(two_tight_layers(), 4), 0);
    gwflowclass::Layer& lower = a.model->layers[2];
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 7; ++c) lower.head[r][c] = lower.upperLimit[r][c] - 0.5 - 0.03 * c;
    const double dt = 900.0;
    for (int k = 0; k < 3; ++k) {
        a.SubStep();
        a.FollowTopLayer();
        for (int r = 1; r <= 6; ++r)
            for (int c = 1; c <= 7; ++c) {
                ASSERT_LT(lower.oldHead[r][c], lower.upperLimit[r][c]) << "the layer stays below its top";
                const double b = lower.balance[r][c];
                if (r == 3 && c == 4)
                    EXPECT_NEAR(b, 1000.0 * q * dt, 1e-6) << "well";
                else
                    EXPECT_LE(std::fabs(b), 1e-6) << "cell " << r << " " << c;
            }
    }
}

// Two sub-steps of a 3 x 3 box of two layers (layer 2's top at 90 m, its head
// at 80 m): the column's table first `firstTable` m below the ground, then
// `secondTable`; with `levelsDepth` above 0 the soil columns' levels reach that
// deep. Checks that the column gives no more than it holds above `floor` and
// that what layer 2 gained is what the column gave.
namespace {

void CheckTopLayerLeakage(double firstTable, double secondTable, double levelsDepth, double floor, bool holds) {
    Aquifer a(3, 3, 2);
    a.Fill("gw_kolmation_1", 1e-5);
    constexpr int kLevels = 4;
    std::vector<std::vector<double>> cells(16, std::vector<double>(kLevels + 1));
    std::vector<std::vector<double*>> rows(4, std::vector<double*>(4, nullptr));
    std::vector<double**> levels(4, nullptr);
    if (levelsDepth > 0.0) {
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) {
                std::vector<double>& z = cells[static_cast<std::size_t>(4 * r + c)];
                for (int l = 0; l <= kLevels; ++l) z[static_cast<std::size_t>(l)] = 100.0 - levelsDepth * l / kLevels;
                rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = z.data();
            }
            levels[static_cast<std::size_t>(r)] = rows[static_cast<std::size_t>(r)].data();
        }
        double** shape = a.c.Add("geodetic_heads", 0.0);
        for (int i = 1; i < kGridTableLimit; ++i) {
            GridEntry& e = (*a.c.table)[i];
            if (e.grid != shape) continue;
            e.stack = levels.data();
            e.levelCount = kLevels;
        }
    }
    ASSERT_EQ(a.Make(two_tight_layers(), 4), 0);
    gwflowclass::Layer& lower = a.model->layers[2];
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) lower.head[r][c] = 80.0;  // 10 m below its top
    a.Fill("groundwater_distance", -firstTable);
    a.SubStep();
    a.Fill("groundwater_distance", -secondTable);
    const double before = lower.head[2][2];
    a.SubStep(2);
    const double dt = 900.0, given = a.baseflow[2][2] * dt;  // m the column gives
    const double held = std::max(0.0, floor - secondTable) * 0.1;
    EXPECT_LE(given, held + 1e-12) << secondTable;
    // what layer 2 gained came from the column, not from nothing
    EXPECT_NEAR((lower.head[2][2] - before) * 0.1, given, 1e-9) << secondTable;
    if (holds) {
        EXPECT_GT(given, 0.0) << "the leakage still takes what the column holds";
    }
}

}  // namespace

// The column's table stood half a metre above layer 2's top, then the column
// drained to that top: layer 1 holds nothing above it, so it passes nothing
// down, and the column is asked for nothing it no longer has. Where layer 1
// still holds water above the top, the leakage takes it as before.
TEST(GroundwaterStep, TopLayerPassesDownNoMoreThanTheColumnHoldsAboveTheLayerBelow) {
    CheckTopLayerLeakage(9.5, 10.0, 0.0, 10.0, false);
    CheckTopLayerLeakage(9.5, 9.8, 0.0, 10.0, true);
}

// The soil columns' levels came with a profile 8 m deep, the soil table's is
// 10 m: a column drained to its lowest level (92 m) holds nothing, though
// layer 2's top lies 2 m lower. Layer 1 passes down no more than the column
// holds above its lowest level, and the books of column plus layer 2 close.
// Levels deeper than layer 2's top leave the top the floor.
TEST(GroundwaterStep, TopLayerPassesDownNoMoreThanTheColumnHoldsAboveItsLowestLevel) {
    CheckTopLayerLeakage(7.5, 8.0, 8.0, 8.0, false);
    CheckTopLayerLeakage(7.5, 7.8, 8.0, 8.0, true);
    CheckTopLayerLeakage(9.5, 10.0, 12.0, 10.0, false);
}

// A closed box of two unconfined layers whose soil column follows the top
// layer: what the stored water holds of a conservative tracer stays.
TEST(GroundwaterStep, ConservativeTracerMassStaysInAClosedBox) {
    const int rows = 6, cols = 6;
    Aquifer a(rows, cols, 2);
    a.Fill("gw_kolmation_1", 1e-7);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) a.distance[r][c] = -1.0 - 0.4 * ((r * 5 + c * 3) % 7);
    AquiferSection s;
    s.layers = 2;
    s.maxError = 1e-12;
    s.maxIterations = 100000;
    ASSERT_EQ(a.Make(s, 2), 0);
    std::vector<TracerDefinition> defs = tracer_table(a.c.outputDirectory, 1);
    init_tracers(a, defs);
    auto& layers = a.model->layers;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            layers[2].head[r][c] = 80.0 + 0.5 * ((r + 2 * c) % 5);  // below the layer's top, 90
            a.model->tracers[1].layers[1].storage[r][c] = 1.0 + r;
            a.model->tracers[1].layers[2].storage[r][c] = 10.0 + c;
        }
    auto mass = [&] {
        double total = 0.0;
        for (int n = 1; n <= 2; ++n)
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    const double top = layers[n].upperLimit[r][c], h = layers[n].head[r][c];
                    const double m = std::max(0.0, layers[n].thickness[r][c] - std::max(0.0, top - h));
                    total += 100.0 * layers[1].storage[r][c] * m * a.model->tracers[1].layers[n].storage[r][c];
                }
        return total;
    };
    const double start = mass();
    double moved = 0.0;
    for (int k = 0; k < 48; ++k) {
        a.SubStep();
        a.FollowTopLayer();
        moved = std::max(moved, std::fabs(a.model->tracers[1].layers[2].storage[3][3] - 13.0));
        EXPECT_NEAR(mass(), start, 1e-10 * start) << "sub-step " << k + 1;
    }
    EXPECT_GT(moved, 1e-3);  // the tracer did move
}

// exp(-(dt / K / 1440) / (1.442695041111 half-life)): one half-life halves,
// to the 1e-10 that constant gives 1 / ln 2; a stable tracer keeps its
// concentration; both start at gwini.
TEST(GroundwaterStep, DecayOverOneHalfLife) {
    Aquifer a(2, 2, 1);
    AquiferSection s;
    s.timeStep = 1440.0;
    ASSERT_EQ(a.Make(s, 1), 0);
    std::vector<TracerDefinition> defs = tracer_table(a.c.outputDirectory, 2);
    defs[1].radioactive = 1;
    defs[1].halfLife = 1.0;
    defs[2].evaporating = 1;
    init_tracers(a, defs);
    EXPECT_NEAR(a.model->tracers[1].decayFactor, 0.5, 1e-10);
    EXPECT_EQ(a.model->tracers[1].layers[1].storage[1][1], 2.0);
    EXPECT_EQ(a.model->tracers[2].layers[1].storage[1][1], 2.0);
    a.SubStep();
    EXPECT_NEAR(a.model->tracers[1].layers[1].storage[2][2], 1.0, 2e-10);
    EXPECT_EQ(a.model->tracers[2].layers[1].storage[2][2], 2.0);
}

// Header, rows of "%.17g" values with -8888 beyond the grid, the buffer of
// 2097152 / ((6L + 5) 8) rows written when full and at the end.
TEST(GroundwaterStep, ControlPointFile) {
    {
        Aquifer a(6, 8, 2);
        AquiferSection s;
        s.layers = 2;
        s.controlCell = "5 7";
        ASSERT_EQ(a.Make(s), 0);
        const std::string file = a.c.outputDirectory + "control_point.txt";
        const std::vector<std::string> header = lines_of(testsupport::read_file(file));
        ASSERT_EQ(header.size(), 1u);
        EXPECT_EQ(header[0],
                  "YY\tMM\tDD\tHH\tcontrol_point_fluxes[5][7][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t"
                  "[lr: 1, up]\t[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t"
                  "[lr: 2, down]\t");
        a.Layer("gw_boundary_fix_q_", 1)[5][7] = -1e-6;
        a.SubStep(3);
        a.model->FlushBuffers();
        a.model->FlushBuffers();  // nothing left: no second row
        const std::vector<std::string> rows = lines_of(testsupport::read_file(file));
        ASSERT_EQ(rows.size(), 2u);
        const std::vector<std::string> f = fields_of(rows[1]);
        ASSERT_EQ(f.size(), 16u);
        EXPECT_EQ(f[0] + " " + f[1] + " " + f[2] + " " + f[3], "2020 6 1 3");
        double** h = a.model->layers[1].head;
        const double expected[] = {h[5][7], h[4][7], h[5][8], h[6][7], h[5][6], a.baseflow[5][7]};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(std::strtod(f[4 + k].c_str(), nullptr), expected[k]) << k;
    }
    {
        Aquifer a(1, 1, 1);
        AquiferSection s;
        s.controlCell = "1 1";
        ASSERT_EQ(a.Make(s), 0);
        EXPECT_EQ(a.model->controlPointCapacity, 23831u);
        const std::string file = a.c.outputDirectory + "control_point.txt";
        for (int k = 0; k < 23831; ++k) a.model->RunSubStep(StepDate{0, 1, 1, 6, 2020}, 1);
        EXPECT_EQ(a.model->controlPointCount, 0u);
        EXPECT_EQ(lines_of(testsupport::read_file(file)).size(), 23832u);
        a.model->RunSubStep(StepDate{0, 1, 1, 6, 2020}, 1);
        EXPECT_EQ(a.model->controlPointCount, 1u);
        a.model->Cleanup();
        const std::vector<std::string> rows = lines_of(testsupport::read_file(file));
        ASSERT_EQ(rows.size(), 23833u);
        EXPECT_EQ(fields_of(rows.back())[5], "-8888");
        a.model.reset();
    }
    {
        Aquifer a(2, 2, 1);
        a.c.Add("MPIRegions", 0.0)[2][2] = 1.0;
        AquiferSection s;
        s.controlCell = "2 2";
        ASSERT_EQ(a.Make(s), 0);
        a.SubStep();
        a.model->FlushBuffers();
        EXPECT_FALSE(testsupport::file_exists(a.c.outputDirectory + "control_point.txt"));
    }
    {
        Aquifer a(2, 2, 1);
        AquiferSection s;
        s.controlCell = "1 1";
        ASSERT_EQ(a.Make(s), 0);
        a.SubStep();
        a.model->controlPointFileName = a.c.outputDirectory + "missing/control_point.txt";
        try {
            a.model->FlushBuffers();
            ADD_FAILURE() << "a row that cannot be written must stop the run";
        } catch (int code) {
            EXPECT_EQ(code, 65);
        }
        a.model->controlPointCount = 0;
    }
}

TEST(GroundwaterStep, LakeSection) {
    const struct {
        const char* name;
        bool lakeGrid, pondGrid;
        std::string pondLine, lake;
        int code;
        std::string logged;
    } cases[] = {
        {"no lake grid", false, true, "1", "[lake_model]\n1\n1\n", 0, "no LAKE-grid was found in groundwater_flow"},
        {"lakes on without the pond flag", true, true, "", "[lake_model]\n1\n1\n", 214,
         "pond_use must be set in groundwater_flow"},
        {"method 3", true, true, "1", "[lake_model]\n1\n3\n", 214, "Lake initialization method (3) not valid."},
        {"method 2", true, true, "1", "[lake_model]\n1\n2\n", 0, ""},
        {"lakes switched off", true, false, "", "[lake_model]\n0\n", 0, ""},
        {"lake grid without a pond grid", true, false, "1", "[lake_model]\n1\n1\n", 28,
         "LAKE-grid was found, but no POND-Grid."},
        {"lake section missing", true, true, "1", "", 17, "[lake_model]"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Aquifer a(2, 2, 1);
        if (k.lakeGrid) a.c.Add("lake_codes", 1.0);
        if (k.pondGrid) a.c.Add("ponding_storage", 0.0);
        AquiferSection s;
        s.pondLine = k.pondLine;
        EXPECT_EQ(a.Make(s, 1, k.lake), k.code);
        if (!k.logged.empty()) {
            EXPECT_NE(a.c.Console().find(k.logged), std::string::npos) << a.c.Console();
        }
        if (k.code == 0 && k.lakeGrid && k.pondGrid) {
            EXPECT_EQ(a.model->lakeInitMethod, 2);
        }
    }
}

// A well in every cell of a layer pumps until the layer is dry, then stops:
// the heads come to rest at the bottom, never below it, and one warning
// names the cells whose wells ran dry, not one every sub-step.
TEST(GroundwaterStep, WellsStopAtADryLayer) {
    const double q = -1e-3;  // 0.9 m of water a sub-step from 2.9 m
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        Aquifer a(3, 4, 2);
        a.Fill("gw_boundary_fix_q_2", q);
        ASSERT_EQ(a.Make(two_tight_layers(method, 10000), 4), 0);
        const gwflowclass::Layer& l = a.model->layers[2];
        for (int k = 0; k < 10; ++k) {
            a.SubStep();
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c)
                    ASSERT_GE(l.head[r][c], l.upperLimit[r][c] - l.thickness[r][c] - 1e-9)
                        << "sub-step " << k + 1 << ", cell " << r << " " << c;
        }
        std::vector<double> rest(l.head[2] + 1, l.head[2] + 5);
        for (int k = 0; k < 2; ++k) a.SubStep();
        for (int c = 1; c <= 4; ++c) {
            const double bottom = l.upperLimit[2][c] - l.thickness[2][c];
            EXPECT_EQ(l.head[2][c], rest[static_cast<std::size_t>(c) - 1]) << "still draining, column " << c;
            EXPECT_NEAR(l.head[2][c], bottom, 1e-9) << "column " << c;
            EXPECT_NEAR(l.balance[2][c], 0.0, 1e-12) << "nothing left to pump";
        }
        const std::string console = a.c.Console();
        const std::string said = "in modul groundwater_flow: layer 2: the wells of 12 cell(s) ran dry";
        const std::size_t warned = console.find(said);
        ASSERT_NE(warned, std::string::npos) << console;
        EXPECT_NE(console.find("Cells (row column): 1 1, 1 2, 1 3, 1 4, 2 1", warned), std::string::npos) << console;
        EXPECT_EQ(console.find("ran dry", warned + said.size()), std::string::npos) << "warned once";
    }
}

// A well in a cell whose water also flows off to lower neighbours within the
// sub-step: it gives up what that flow takes, so the head still stops at
// the bottom, and the books close in every cell.
TEST(GroundwaterStep, AWellBesideLowerNeighboursStopsAtTheBottom) {
    const double q = -1e-3, dt = 900.0;
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        Aquifer a(1, 3, 2);
        a.Fill("gw_k_x_2", 1e-5);
        a.Fill("gw_k_y_2", 1e-5);
        double** thickness = a.Grid("aquifer_thickness_2");
        thickness[1][1] = thickness[1][3] = 60.0;  // bottoms at 30, 70, 30 m
        a.Layer("gw_boundary_fix_q_", 2)[1][2] = q;
        ASSERT_EQ(a.Make(two_tight_layers(method, 10000), 4), 0);
        gwflowclass::Layer& l = a.model->layers[2];
        l.head[1][1] = l.head[1][3] = 40.0;
        l.head[1][2] = 71.0;  // 0.1 m of water above the bottom
        for (int k = 0; k < 3; ++k) {
            a.SubStep();
            SCOPED_TRACE(k + 1);
            EXPECT_GE(l.head[1][2], 70.0 - 1e-9) << l.head[1][2] - 70.0;
            EXPECT_NEAR(l.balance[1][1], 0.0, 1e-6);
            EXPECT_NEAR(l.balance[1][3], 0.0, 1e-6);
            EXPECT_LE(l.balance[1][2], 0.0);
            EXPECT_GE(l.balance[1][2], 1000.0 * q * dt);
            double stored = 0.0;
            for (int c = 1; c <= 3; ++c) {
                const bool own = method == 2 || l.oldHead[1][c] >= l.upperLimit[1][c];
                stored += (own ? l.storage[1][c] : a.model->layers[1].storage[1][c]) * (l.head[1][c] - l.oldHead[1][c]);
            }
            EXPECT_NEAR(stored, l.balance[1][2] / 1000.0, 1e-12) << "the box loses what the well took";
        }
        EXPECT_GT(l.head[1][1], 40.0) << "the water flowed off";
    }
}

// No well at all: the neighbours drain a cell within a sub-step. Conductivity
// 1e-2 m/s, 0.1 m of water above a bottom 40 m above theirs, solved as the
// example solves (500 iterations to 1e-9 m), fully implicit and with alpha
// 0.5. The cell gives what it holds and no more; what it did not give stays
// in it, so the neighbours receive exactly what it lost; one warning names it.
TEST(GroundwaterStep, ACellItsNeighboursDrainStopsAtTheBottom) {
    const struct {
        int method;
        double alpha;
    } cases[] = {{1, 1.0}, {1, 0.5}, {2, 1.0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.method) + ", alpha " + std::to_string(k.alpha));
        Aquifer a(1, 3, 2);
        a.Fill("gw_k_x_2", 1e-2);
        a.Fill("gw_k_y_2", 1e-2);
        double** thickness = a.Grid("aquifer_thickness_2");
        thickness[1][1] = thickness[1][3] = 60.0;  // bottoms at 30, 70, 30 m
        AquiferSection s = two_tight_layers(k.method, 500);
        s.maxError = 1e-9;
        s.alpha = k.alpha;
        ASSERT_EQ(a.Make(s, 4), 0);
        gwflowclass::Layer& l = a.model->layers[2];
        l.head[1][1] = l.head[1][3] = 40.0;
        l.head[1][2] = 70.1;
        for (int step = 1; step <= 3; ++step) {
            SCOPED_TRACE(step);
            a.SubStep();
            EXPECT_GE(l.head[1][2], 70.0 - 1e-9) << l.head[1][2] - 70.0;
            double lost = 0.0, gained = 0.0;
            for (int c = 1; c <= 3; ++c) {
                const bool own = k.method == 2 || l.oldHead[1][c] >= l.upperLimit[1][c];
                const double change =
                    (own ? l.storage[1][c] : a.model->layers[1].storage[1][c]) * (l.head[1][c] - l.oldHead[1][c]);
                (change < 0.0 ? lost : gained) += std::fabs(change);
                EXPECT_NEAR(l.balance[1][c], 0.0, 1e-4) << c;
            }
            EXPECT_NEAR(gained, lost, 1e-9 * lost);
            if (step == 1) {
                EXPECT_NEAR(lost, 0.1 * 0.1, 1e-9) << "the cell gave all it held";
            }
        }
        const std::string console = a.c.Console();
        const std::size_t warned = console.find("in modul groundwater_flow: layer 2: 1 cell(s) ");
        ASSERT_NE(warned, std::string::npos) << console;
        EXPECT_NE(console.find("Cells (row column): 1 2", warned), std::string::npos) << console;
    }
}

// Water standing on a silted-up surface raises layer 1's head where the
// table reaches the ground, unless the silting-up model runs it off directly.
TEST(GroundwaterStep, SiltedUpSurfaceWaterOnTheHead) {
    for (bool directRunoff : {false, true}) {
        SCOPED_TRACE(directRunoff);
        Aquifer a(1, 3, 1);
        a.c.Add("SurfStorSiltingUp", 250.0)[1][3] = 0.0;
        if (directRunoff) a.c.Add("DirectRunoffSiltingUp", 0.0);
        a.distance[1][1] = a.distance[1][3] = 0.0;
        a.distance[1][2] = -0.5;
        AquiferSection s;
        ASSERT_EQ(a.Make(s), 0);
        a.SubStep();
        const gwflowclass::Layer& l = a.model->layers[1];
        EXPECT_EQ(l.oldHead[1][1], directRunoff ? 100.0 : 100.25);
        EXPECT_EQ(l.oldHead[1][2], 99.5);  // below the ground: nothing added
        EXPECT_EQ(l.oldHead[1][3], 100.0);
    }
}
