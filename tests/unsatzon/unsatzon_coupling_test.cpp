// The wiring operations, the root-zone grids of the user and the operations
// that still refuse to run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/unsatzon/unsatzon_test_support.h"

using namespace unsattest;

// With section.on set to 0 the module is made but stays inactive. Every getter checked here hands
// out null or zero, and each call afterwards must return without binding, changing or refusing
// anything.
TEST(UnsatzonCoupling, InactiveModuleHandsOutNull) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    u.section.on = 0;
    ASSERT_EQ(u.Make(), 0);
    unsatzonmodellklasse& m = *u.module;
    EXPECT_EQ(m.GetStorageFileName(), nullptr);
    EXPECT_EQ(m.GetKelsqd(), nullptr);
    EXPECT_EQ(m.GetKelsqi(), nullptr);
    EXPECT_EQ(m.GetRiverExchange(), nullptr);
    EXPECT_EQ(m.GetQg(), nullptr);
    // Set to true beforehand, so the later check can show that SelectWaterInput(false) on an
    // inactive module leaves the flag as it was instead of storing false.
    m.config.interceptionFirst = true;
    m.SelectWaterInput(false);
    EXPECT_EQ(m.inputs.waterInputGrid, nullptr);
    EXPECT_TRUE(m.config.interceptionFirst) << "left as it was";
    EXPECT_EQ(m.GetReadGridsFlag(), 0u);
    EXPECT_FALSE(m.HeatTransferActive());
    EXPECT_EQ(m.GetSnowLayerProperties(), nullptr);
    m.BeginStep(StepDate{}, 0);  // an inactive module has nothing to refuse
}

// AverageRiverExchange adds each sub-step's infiltration into infiltrationMean and clears
// infiltration. ShiftRiverExchange moves the mean back into infiltration and clears the mean. Over
// four sub-steps the additions 2, 2, 4 and 0 sum to 8, and 8 / 4 gives the mean of 2.
TEST(UnsatzonCoupling, RiverExchangeAccumulatorsOverFourSubSteps) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    unsatzonmodellklasse& m = *u.module;
    EXPECT_EQ(m.GetRiverExchange(), nullptr) << "no records without the groundwater model";
    // riverExchange is still null here, so both calls must return without effect.
    m.ShiftRiverExchange();
    m.AverageRiverExchange();
    // The divisor of the mean is this sub-step count, not the number of calls that added
    // something.
    m.SetSubStepCount(4);
    // Only record 1 is driven and checked; record 0 keeps its defaults.
    std::vector<RiverExchange> records(2, RiverExchange{});
    // The module borrows the vector's storage. The pointer is set back to null at the end, so the
    // module holds no pointer into the vector once the vector goes out of scope.
    m.state.riverExchange = records.data();
    for (const double added : {2.0, 2.0, 4.0, 0.0}) {
        records[1].infiltration += added;
        m.AverageRiverExchange();
        // Each call takes the sub-step's value into the running sum and leaves infiltration at
        // zero for the next sub-step.
        EXPECT_EQ(records[1].infiltration, 0.0);
    }
    EXPECT_EQ(records[1].infiltrationMean, 2.0);
    // The shift turns the mean of 2 into the next step's infiltration and restarts the mean at
    // zero.
    m.ShiftRiverExchange();
    EXPECT_EQ(records[1].infiltration, 2.0);
    EXPECT_EQ(records[1].infiltrationMean, 0.0);
    EXPECT_EQ(m.GetRiverExchange(), records.data());
    m.state.riverExchange = nullptr;
}

// The flag given to the first SelectWaterInput decides the grid. False takes throughfall0, true
// takes snowcover_outflow, and precipitation is taken when it is the only one present. A second
// call only stores its flag in config.interceptionFirst and keeps the first binding. Without any
// of the three grids the call throws the int 33.
TEST(UnsatzonCoupling, WaterInputBoundOnceByTheFlagsOrder) {
    struct Case {
        std::string name;
        std::vector<std::string> grids;
        bool flag;
        std::string bound;
    };
    const std::vector<Case> cases = {
        {"throughfall first", {"snowcover_outflow", "throughfall0", "precipitation"}, false, "throughfall0"},
        {"snow outflow first", {"throughfall0", "snowcover_outflow", "precipitation"}, true, "snowcover_outflow"},
        {"only precipitation", {"precipitation"}, true, "precipitation"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        // The grids are added in an order that differs from case to case, so the binding follows
        // the flag and not the order of adding.
        for (const std::string& g : k.grids) u.c.Add(g, 0.0);
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        unsatzonmodellklasse& m = *u.module;
        m.SelectWaterInput(k.flag);
        EXPECT_EQ(m.inputs.waterInputGrid, u.Grid(k.bound));
        // The opposite flag is stored, but the grid bound by the first call stays.
        m.SelectWaterInput(!k.flag);
        EXPECT_EQ(m.config.interceptionFirst, !k.flag);
        EXPECT_EQ(m.inputs.waterInputGrid, u.Grid(k.bound)) << "the first call binds";
    }
    // A catchment with none of the three water-input grids.
    UnsatCatchment none;
    InFolder here(none.c.dir.path());
    ASSERT_EQ(none.Make(), 0);
    int code = 0;
    // The module reports this refusal by throwing a plain int, caught here to compare its value.
    try {
        none.module->SelectWaterInput(false);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 33);
}

TEST(UnsatzonCoupling, SwitchesAndSetters) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    u.section.readFlag = 0;
    // Both appended switches are negative, and the module reads a negative switch as off, as the
    // two checks below expect.
    u.section.tail = "[heat_transfer]\n-1\n[LayeredSnowModel]\n-2\n";
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    unsatzonmodellklasse& m = *u.module;
    EXPECT_FALSE(m.HeatTransferActive()) << "a negative switch is off";
    EXPECT_FALSE(m.LayeredSnowActive());
    // The four arguments land, in order, in dumpMode, closeAfterDump, repairAfterDump and
    // maxDumpFiles.
    m.SetDumpOptions(true, false, true, 12);
    EXPECT_TRUE(m.config.dumpMode);
    EXPECT_FALSE(m.config.closeAfterDump);
    EXPECT_TRUE(m.config.repairAfterDump);
    EXPECT_EQ(m.config.maxDumpFiles, 12);
    m.SetSurfaceRoutingActive(true);
    EXPECT_TRUE(m.config.surfaceRoutingActive);
    // The storage file name the module hands out carries the suffix "_0".
    EXPECT_STREQ(m.GetStorageFileName(), "storage.txt_0");
}

// Each case changes the catchment, makes the module and calls one operation that must stop; it
// expects a non-zero thrown int and the operation's own message in the log. The quiet part then
// checks calls that must run through without stopping.
TEST(UnsatzonCoupling, OperationsWithoutWhatTheyNeedStopWithTheirName) {
    struct Case {
        std::string name;
        std::function<void(UnsatCatchment&)> change;
        std::function<void(unsatzonmodellklasse&)> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"pre-spin-up without heat transfer", [](UnsatCatchment&) {},
         [](unsatzonmodellklasse& m) { m.PreSpinUpStep(StepDate{}); },
         "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        k.change(u);
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        int code = 0;
        try {
            k.call(*u.module);
        } catch (int thrown) {
            code = thrown;
        }
        // Only a non-zero thrown value is required, not a particular one.
        EXPECT_NE(code, 0);
        EXPECT_TRUE(u.Logged(k.message)) << u.c.Console();
    }
    UnsatCatchment quiet;
    InFolder here(quiet.c.dir.path());
    ASSERT_EQ(quiet.Make(), 0);
    // Preset to 5, so the check shows that InitTracers writes 0 when there are no tracers.
    unsigned int error = 5;
    quiet.module->InitTracers(error, 0, nullptr, nullptr, 0);
    EXPECT_EQ(error, 0u) << "without tracers nothing to do";
    quiet.module->prepareMPIReinfiltration();
    quiet.module->EndOfRun(false);
    // After EndOfRun the support lookup no longer finds a theta stack.
    EXPECT_FALSE(quiet.Stack("theta")) << "the end of the run cleans up";
}

// Root depth 0.25 m over layers of 0.1 m: the integrals take 0.1, 0.1 and 0.05 m.
TEST(UnsatzonRootZone, FieldCapacityAndRelativeMoistureFills) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    u.section.iniGwLevel = "100";  // layer 1 below saturation, the rest saturated
    // All five grids are preset to 7, so a cell the module did not write would still read 7.
    for (const char* name : {"minFieldCapacity_mm", "maxFieldCapacity_mm", "usableFieldCapacity_mm",
                             "usableFieldCapacity_perc", "SB_1_REL_grid"})
        u.c.Add(name, 7.0);
    double** root = u.Grid("root_depth1");
    // Cell (2,1) gets no root zone: its four field-capacity grids must read 0 and its relative
    // moisture 1.
    root[2][1] = 0.0;
    // Cell (2,3) lies outside every zone, so all its results stay nodata.
    u.Grid("zonegrid_soilmodel")[2][3] = -9999.0;
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    const SoilType& t = u.soil->entries[1];
    const double* th = u.Stack("theta")[1][1];
    // Residual water over the root zone: 1000 * 0.078 * 0.25 = 19.5 mm.
    const double residual = 1000.0 * 0.078 * 0.25;
    // The root zone's water in mm, taking 0.1, 0.1 and 0.05 m of layers 1 to 3.
    const double water = 1000.0 * (0.1 * th[1] + 0.1 * th[2] + 0.05 * th[3]);
    // psi_FC[1] / 100 is passed as the suction, with 0.078 as residual and 0.43 as saturated
    // content.
    const double fieldCapacity = t.ThetaFromSuction(1, t.psi_FC[1] / 100.0, 0.078, 0.43);  // the same in every layer
    // With field capacity f, the usable capacity is 1000 * f * 0.25 - 19.5 mm.
    const double capacity = 1000.0 * fieldCapacity * 0.25 - residual;
    EXPECT_NEAR(u.Grid("minFieldCapacity_mm")[1][1], residual, 1e-9);
    EXPECT_NEAR(u.Grid("usableFieldCapacity_mm")[1][1], water - residual, 1e-9);
    EXPECT_NEAR(u.Grid("maxFieldCapacity_mm")[1][1], capacity, 1e-9);
    // Layers 2 and 3 are saturated at 0.43, so the usable water exceeds the capacity and the
    // percentage is held at 100.
    ASSERT_GT(water - residual, capacity) << "wetter than field capacity";
    EXPECT_EQ(u.Grid("usableFieldCapacity_perc")[1][1], 100.0) << "capped";
    for (const char* name : {"minFieldCapacity_mm", "maxFieldCapacity_mm", "usableFieldCapacity_mm",
                             "usableFieldCapacity_perc"}) {
        EXPECT_EQ(u.Grid(name)[2][1], 0.0) << name << ": no root zone";
        EXPECT_EQ(u.Grid(name)[2][3], -9999.0) << name;
    }
    EXPECT_EQ(u.Grid("SB_1_REL_grid")[2][1], 1.0);
    EXPECT_EQ(u.Grid("SB_1_REL_grid")[2][3], -9999.0);
    // UpdateRelativeRootZoneMoisture divides the root-zone moisture by theta_sat: 0.215 / 0.43 =
    // 0.5.
    u.Grid("SB_1_grid")[1][1] = 0.215;
    u.module->UpdateRelativeRootZoneMoisture();
    EXPECT_NEAR(u.Grid("SB_1_REL_grid")[1][1], 0.5, 1e-12) << "0.215 of a saturated 0.43";
}

// Only three of the four field-capacity grids exist, so the module binds none of them and each
// keeps its preset 7.
TEST(UnsatzonRootZone, OnlyAllFourFieldCapacityGridsAreFilled) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    for (const char* name : {"minFieldCapacity_mm", "maxFieldCapacity_mm", "usableFieldCapacity_mm"})
        u.c.Add(name, 7.0);
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    EXPECT_FALSE(u.module->outputs.fieldCapacityGridsBound);
    EXPECT_EQ(u.Grid("minFieldCapacity_mm")[1][1], 7.0);
}
