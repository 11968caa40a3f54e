// Rules of the column drive around the solver: where soil evaporation may
// reach, which cells open their macropores, what heat transfer without a
// method writes, how the runoff arrays refuse to be read unmade, and which
// layer holds the table when the grid says 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unsatzon/arcveg_fixture.h"
#include "tests/unsatzon/step_run.h"

namespace {

using namespace unsattest;

// Frozen-soil evaporation reaches down to the soil type's EvapMaxDepth, not
// to the first layer's thickness.
TEST(ColumnDriveRules, SoilEvaporationReachesEvapMaxDepth) {
    std::vector<double> evaporation;
    for (const double depth : {0.1, 0.3}) {
        SCOPED_TRACE(depth);
        StepRun s(1, 1, 10, 0.1, [](StepRun& x) {
            x.u.section.tail += heat_transfer_on();
            x.u.c.Add("temperature", 10.0);
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        (*s.u.soil)[1].EvapMaxDepth = depth;
        for (int k = 1; k <= 10; ++k) s.m->outputs.theta[1][1][k] = 0.3;
        s.G("potential_evaporation")[1][1] = 2.0;
        s.Step();
        evaporation.push_back(s.G("real_evaporation")[1][1]);
    }
    EXPECT_GT(evaporation[0], 0.0);
    EXPECT_GT(evaporation[1], evaporation[0] + 1e-3) << "three layers give more than one";
}

// Macropores stay shut on a lake cell (code 0 or more) with a pond of 1 mm or
// more while the lake switch is 1, and everywhere under another switch but 0.
TEST(ColumnDriveRules, MacroporesAndLakeCells) {
    struct Case {
        const char* name;
        int lakeSwitch;
        double code;
        bool open;
    };
    const Case cases[] = {{"switch 0: lakes do not matter", 0, 0.0, true},
                          {"switch 1, lake code 0", 1, 0.0, false},
                          {"switch 1, lake code 3", 1, 3.0, false},
                          {"switch 1, no lake", 1, -9999.0, true},
                          {"switch 2: shut everywhere", 2, -9999.0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<double> lake(3, k.code);
        std::vector<double*> lakeRows = {nullptr, lake.data()};
        StepRun s(1, 1, 10, 0.1, [](StepRun& x) {
            x.u.section.pond = 1;
            x.u.c.Add("max_ponding_storage", 0.0);
            x.rain = 30.0;
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        SoilType& t = (*s.u.soil)[1];
        t.PMacroThresh = 1.0 / 3600000.0;
        t.MacroCapacity = 20.0 / 3600000.0;
        t.MacroDepth = 0.45;
        s.m->config.lakeFlowControl = k.lakeSwitch;
        s.m->inputs.lakeCodes = lakeRows.data();
        s.m->outputs.pondingStorage[1][1] = 5.0;
        for (int j = 1; j <= 10; ++j) s.m->outputs.theta[1][1][j] = 0.2;
        s.Step();
        EXPECT_EQ(s.m->outputs.macroporeInfiltration[1][1] > 0.0, k.open) << s.m->outputs.macroporeInfiltration[1][1];
        s.m->inputs.lakeCodes = nullptr;
    }
}

// "[heat_transfer]" switched on with method 0 writes no thaw-depth rows and
// no soil-temperature rows of the control point.
TEST(ColumnDriveRules, HeatSwitchWithoutMethodWritesNoTemperatureRows) {
    for (const int method : {0, 1}) {
        SCOPED_TRACE(method);
        StepRun s(1, 1, 10, 0.1, [&](StepRun& x) {
            std::string heat = heat_transfer_on();
            heat.replace(heat.find("[heat_transfer]\n1\n1\n"), 20, "[heat_transfer]\n1\n" + std::to_string(method) + "\n");
            x.u.section.tail += heat;
            x.u.section.controlPoint = "1 1";
            x.u.c.Add("temperature", 10.0);
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        s.Step();
        EXPECT_EQ(s.m->state.temperatureBuffer.count > 0, method > 0);
    }
}

// The runoff arrays refuse to be handed out before they exist.
TEST(ColumnDriveRules, RunoffArraysUnmadeStopWith57) {
    UnsatCatchment u(1, 1);
    InFolder here(u.c.dir.path());
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    EXPECT_EQ(thrown_by([&] { u.module->GetQg(); }), 57);
    EXPECT_TRUE(u.Logged("Qg not initialized (may be, tracer module not linked? -> programmers error!)"));
    EXPECT_EQ(thrown_by([&] { u.module->GetQBb(); }), 57);
    EXPECT_TRUE(u.Logged("QBb not initialized (may be, tracer module not linked? -> programmers error!)"));
}

// A stray 0 in "groundwater_level" is read as the lowest layer, and the grid
// then says so; the set-up itself no longer leaves a 0.
TEST(ColumnDriveRules, GroundwaterLevelZero) {
    {
        SCOPED_TRACE("ini_gw_level 1.1 saturates the lowest layer only");
        StepRun s(1, 1, 10, 0.1, [](StepRun& x) { x.u.section.iniGwLevel = "1.1"; });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        EXPECT_EQ(s.m->outputs.groundwaterLevel[1][1], 10.0);
    }
    StepRun s(1, 1, 10, 0.1);
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    s.m->outputs.groundwaterLevel[1][1] = 0.0;
    s.Step();
    EXPECT_EQ(s.m->outputs.groundwaterLevel[1][1], 10.0);
}

}  // namespace
