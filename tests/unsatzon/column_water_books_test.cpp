// Where the water of a soil column goes: every millimetre that enters leaves
// as evapotranspiration, direct flow, interflow (drains included) or base flow,
// or stays in the soil or the pond. Fixed columns that once lost or made water,
// a seeded table of random columns, and the books that feed the runoff.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/unsatzon/column_kernel_fixture.h"
#include "tests/unsatzon/step_run.h"

namespace {

using namespace unsattest;

// One column of the table: its start, its inputs and its switches.
struct Column {
    std::string name;
    std::vector<double> theta;  // layers 1..10, empty: the set-up's profile
    double rain = 0.0, potT = 0.0, potE = 0.0;
    int gwLevel = 3;
    int method = 2, subSteps = 1;
    bool pond = false;
    double pondStart = 0.0;
    int drainLevel = 0;          // 0: no drains
    double drainDistance = 0.0;  // m; -9999 is a gap in the grid
    double lakeCode = -9999.0;   // a lake cell with this code, flow control 1
    bool macropores = false;
    int iceLayer = 0;  // a layer holding excess ice, 0: none
};

// Runs three steps of the column on cell (1,1) and checks the balance of every
// sub-step, mm: input + pond before = ET + direct + interflow + base flow +
// soil water after - before + pond after.
void expect_column_closes(const Column& k) {
    SCOPED_TRACE(k.name);
    std::vector<double> level(3, k.drainLevel), distance(3, k.drainDistance), lake(3, k.lakeCode);
    std::vector<double*> levelRows = {nullptr, level.data()}, distanceRows = {nullptr, distance.data()},
                         lakeRows = {nullptr, lake.data()};
    StepRun s(1, 2, 10, 0.1, [&](StepRun& x) {
        x.u.section.method = k.method;
        x.u.section.minStep = "600";
        x.u.section.pond = k.pond ? 1 : 0;
        x.u.section.iniGwLevel = std::to_string(k.gwLevel);
        x.u.subSteps = k.subSteps;
        if (k.pond) x.u.c.Add("max_ponding_storage", 4.0);
        x.rain = k.rain;
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    unsatzonmodellklasse& m = *s.m;
    SoilType& type = (*s.u.soil)[1];
    if (k.macropores) {
        type.PMacroThresh = 1.0 / 3600000.0;
        type.MacroCapacity = 20.0 / 3600000.0;
        type.MacroDepth = 0.45;
        type.CapacityRedu = 0.5;
    }
    if (k.drainLevel > 0) {
        m.config.drainageUse = 1;
        m.outputs.drainageLevel = levelRows.data();
        m.inputs.drainageDepth = levelRows.data();  // only its presence counts
        m.inputs.drainageDistance = distanceRows.data();
    }
    if (k.lakeCode != -9999.0) {
        m.config.lakeFlowControl = 1;
        m.inputs.lakeCodes = lakeRows.data();
    }
    std::vector<double> ice(12, -9999.0);
    std::vector<double*> iceCells = {nullptr, ice.data(), ice.data()};
    std::vector<double**> iceRows = {nullptr, iceCells.data()};
    if (k.iceLayer > 0) ice[static_cast<size_t>(k.iceLayer)] = 20.0;
    if (!k.theta.empty())
        for (int j = 1; j <= 10; ++j) m.outputs.theta[1][1][j] = k.theta[static_cast<size_t>(j - 1)];
    // The table in the middle of its layer.
    m.outputs.groundwaterLevel[1][1] = k.gwLevel;
    m.outputs.groundwaterDistance[1][1] = -0.1 * k.gwLevel + 0.05;
    for (const char* g : {"pot_transpiration1", "pot_transpiration0"}) s.G(g)[1][1] = k.potT;
    s.G("potential_evaporation")[1][1] = k.potE;
    if (k.pond) m.outputs.pondingStorage[1][1] = k.pondStart;
    // The soil water after the excess ice has settled the layers, mm.
    auto water = [&] {
        const double* z = m.outputs.geodeticHeads[1][1];
        double w = 0.0;
        for (int j = 1; j <= 10; ++j) w += m.outputs.theta[1][1][j] * (z[j - 1] - z[j]);
        return 1000.0 * w;
    };
    for (int step = 1; step <= 3; ++step) {
        const StepDate d{0, step, 1, 6, 2020};
        m.BeginStep(d, 0);
        for (int j = 1; j <= k.subSteps; ++j) {
            const double before = water();
            const double pond0 = k.pond ? m.outputs.pondingStorage[1][1] : 0.0;
            const double et0 = s.G("real_transpiration0")[1][1];
            if (k.iceLayer > 0) {
                m.config.arcVegSwitch = 2;
                m.outputs.excessIceFactor = iceRows.data();
            }
            m.RunSubStep(d, j);
            m.config.arcVegSwitch = 0;
            m.outputs.excessIceFactor = nullptr;
            const double out = s.G("real_transpiration0")[1][1] - et0 + m.outputs.directflow[1][1] +
                               m.outputs.interflow[1][1] + m.outputs.baseflow[1][1];
            const double pond1 = k.pond ? m.outputs.pondingStorage[1][1] : 0.0;
            const double balance = k.rain / k.subSteps + pond0 - out - (water() - before) - pond1;
            EXPECT_NEAR(balance, 0.0, 1e-9) << "step " << step << " sub-step " << j;
            if (k.drainLevel > 0 && m.outputs.drainageFlow) {
                EXPECT_LE(m.outputs.drainageFlow[1][1], m.outputs.interflow[1][1] + 1e-12)
                    << "drains are part of the interflow";
            }
        }
        m.EndStep(d, 0);
    }
    m.outputs.drainageLevel = m.inputs.drainageDepth = m.inputs.drainageDistance = nullptr;
    m.inputs.lakeCodes = nullptr;
}

std::vector<double> profile(double top, double rest) {
    std::vector<double> t(10, rest);
    t[0] = top;
    return t;
}

// Columns that lost or made water: a top layer over saturation with no pond
// to take what the limitation pushes out; a too-wet layer between the update's
// and the limitation's reach; lateral flow out of excess ice below the table.
TEST(ColumnWaterBooks, ColumnsThatOnceLostOrMadeWaterClose) {
    std::vector<Column> cases;
    {
        Column k{"top over saturation, no pond", profile(0.46, 0.43)};
        k.gwLevel = 8;
        cases.push_back(k);
    }
    {
        Column k{"top over saturation, pond", profile(0.46, 0.43)};
        k.gwLevel = 8;
        k.pond = true;
        cases.push_back(k);
    }
    {
        std::vector<double> t(10, 0.40);
        t[5] = 0.47;  // layer 6: three below the table's layer
        Column k{"too wet below the updated layers", t};
        k.gwLevel = 3;
        cases.push_back(k);
    }
    {
        Column k{"excess ice below the table", std::vector<double>(10, 0.42)};
        k.gwLevel = 2;
        k.iceLayer = 6;
        cases.push_back(k);
    }
    for (const Column& k : cases) expect_column_closes(k);
}

// Above-saturation starts, nodata and zero drainage distances, lake cells of
// codes 0 and 3, ponding on and off, macropores and excess ice, drawn at random.
TEST(ColumnWaterBooks, RandomColumnsCloseTheirBalance) {
    std::mt19937 draw(52);
    auto uniform = [&](double a, double b) { return a + (b - a) * (draw() / 4294967296.0); };
    auto pick = [&](int n) { return static_cast<int>(draw() % static_cast<unsigned>(n)); };
    const double distances[] = {-9999.0, 0.0, 8.0};
    const double lakes[] = {-9999.0, 0.0, 3.0};
    for (int i = 0; i < 24; ++i) {
        Column k;
        k.name = "column " + std::to_string(i);
        for (int j = 0; j < 10; ++j) k.theta.push_back(uniform(0.1, 0.47));
        k.rain = pick(3) == 0 ? 0.0 : uniform(0.0, 40.0);
        k.potT = uniform(0.0, 0.4);
        k.potE = uniform(0.0, 0.2);
        k.gwLevel = 1 + pick(10);
        k.method = pick(2) == 0 ? 2 : 3;
        k.subSteps = 1 + pick(2);
        k.pond = pick(2) == 0;
        k.pondStart = k.pond ? uniform(0.0, 4.0) : 0.0;
        if (pick(2) == 0) {
            k.drainLevel = 1 + pick(5);
            k.drainDistance = distances[pick(3)];
        }
        k.lakeCode = lakes[pick(3)];
        k.macropores = pick(2) == 0;
        if (pick(3) == 0) k.iceLayer = 1 + pick(8);
        expect_column_closes(k);
        if (::testing::Test::HasFailure()) break;
    }
}

// Drains at a distance L give 2 Kr Ks d / L * cell size / L; at L = 0 all the
// water above field capacity; a negative L (a gap in the grid) none.
TEST(ColumnWaterBooks, DrainageByDistance) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    const SoilType& t = *k.col.type;
    std::vector<double> level(4, 2.0);
    std::vector<double*> levelRows = {nullptr, level.data()};
    k.m->outputs.drainageLevel = levelRows.data();
    k.m->inputs.drainageDepth = levelRows.data();
    const double dt = 3600.0;
    const double kr = t.RelConductivityFromTheta(2, 0.42, 1.0, -1, -1);
    const double above = (0.42 - t.ThetaFromSuction(2, 3.45, 0.078, 0.43)) * 0.1 / dt;
    struct Case {
        double L, drainage;
    } cases[] = {{10.0, 2 * kr * 1e-5 * 0.1 / 10.0 * 100.0 / 10.0}, {0.0, above}, {-9999.0, 0.0}, {-1.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.L);
        k.SetTheta(0.42);
        k.SetTable(9, 99.15);
        k.col.evaporationLayer = 1;
        for (int j = 1; j <= k.n; ++j) k.col.head[j] = 99.0;  // no flux: nothing for the balancing to cut
        k.col.drainageFlux = -1.0;
        k.Fluxes(0.0, dt, c.L);
        EXPECT_NEAR(k.col.drainageFlux, c.drainage, 1e-15);
        EXPECT_NEAR(k.col.lateralOutflow[2], c.drainage, 1e-15);
    }
    k.m->inputs.drainageDepth = k.m->outputs.drainageLevel = nullptr;
}

// The subbasin's base flow reaches its runoff whether its statistic is written or not.
TEST(ColumnWaterBooks, BaseFlowReachesTheRunoffWithItsStatisticOff) {
    std::vector<double> runoff;
    for (const char* code : {"0", "2001"}) {
        SCOPED_TRACE(code);
        StepRun s(1, 2, 10, 0.1, [&](StepRun& x) { x.u.section.statCode = code; });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        s.Step();
        const double cellMean = (s.m->outputs.baseflow[1][1] + s.m->outputs.baseflow[1][2]) / 2.0;
        ASSERT_GT(cellMean, 0.0);
        EXPECT_NEAR(s.m->GetQBb()[0][1], cellMean, 1e-12);
        runoff.push_back(s.m->GetQg()[0][1]);
    }
    EXPECT_EQ(runoff[0], runoff[1]);
}

// With the groundwater model the column gives the hand-back the aquifer's top
// layer already lost (passed down to the layer below or sideways), though its
// table stands in the lowest layer with little or nothing above field
// capacity there: from below field capacity, the lowest layer first, down to
// the residual content at most. Its books close with the hand-back as base flow.
TEST(ColumnWaterBooks, ColumnGivesTheGroundwatersHandBackFromBelowFieldCapacity) {
    constexpr double kRate = 1e-8, kStep = 3600.0;  // m/s for a step of an hour: 0.036 mm
    const double residual = 0.078;
    struct Case {
        const char* what;
        double lowest, rest;  // water content of layer 10 and of layers 1..9
        double given;         // mm of base flow
    };
    const Case cases[] = {
        {"dry column: all from below field capacity", 0.10, 0.10, kRate * kStep * 1000.0},
        {"a little above field capacity in the lowest layer", -1.0, 0.10, kRate * kStep * 1000.0},
        {"every layer at its residual content: nothing to give", residual, residual, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        StepRun s(1, 1, 10, 0.1, [](StepRun& x) {
            x.u.section.iniGwLevel = "10";
            x.u.section.minStep = "600";
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        unsatzonmodellklasse& m = *s.m;
        m.config.groundwaterModelActive = 1;
        const double fieldCapacity = (*s.u.soil)[1].ThetaFromSuction(10, 3.45, residual, 0.43);
        // 0.01 mm above field capacity where asked: less than the hand-back
        const double lowest = k.lowest < 0.0 ? fieldCapacity + 1e-5 / 0.1 : k.lowest;
        for (int j = 1; j <= 10; ++j) m.outputs.theta[1][1][j] = j == 10 ? lowest : k.rest;
        m.outputs.groundwaterLevel[1][1] = 10;
        m.outputs.groundwaterDistance[1][1] = -0.9999;
        m.outputs.baseflow[1][1] = kRate;
        const double before = s.Water(1, 1);
        s.Step();
        const double baseflow = m.outputs.baseflow[1][1];
        EXPECT_NEAR(baseflow, k.given, 1e-12);
        const double out = s.G("real_transpiration0")[1][1] + m.outputs.directflow[1][1] + m.outputs.interflow[1][1] +
                           baseflow;
        EXPECT_NEAR(before - s.Water(1, 1), out, 1e-9);
        for (int j = 1; j <= 10; ++j) EXPECT_GE(m.outputs.theta[1][1][j], residual) << "layer " << j;
    }
}

}  // namespace
