// Snow evaporation takes the step's demand from the solid snow; the real
// evapotranspiration bookkeeping composes the totals the soil model leaves.
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "setup/spin_up.h"
#include "tests/radiation_et/et_test_support.h"

using namespace radtest;

namespace {

// One cell whose module runs with a chosen snow method, with the solid snow grid registered under
// "snowstorage_solid" and also handed to the module through SetSolidSnowStorage. With `glacier`
// set, four glacier grids are added, all at zero, before the control text is read and the module
// is made.
struct SnowCell {
    SmallCatchment c{1, 1};
    EtModule m;
    double** snow;
    SnowCell(int snowMethod, bool glacier = false) {
        add_cell_grids(c);
        if (glacier) {
            c.Add("GlacierizedCells", 0.0);
            c.Add("SnowEvaporation_onGlacier", 0.0);
            c.Add("TotalSnowStorage_onGlacier", 0.0);
            c.Add("SolidSnowStorage_onGlacier", 0.0);
        }
        snow = c.Add("snowstorage_solid", 0.0);
        c.Control(EtSection{}.text());
        m = make_et(c);
        m->SetSolidSnowStorage(snow);
        m->SetSnowMethod(snowMethod);
    }
    // The catchment is 1 by 1 and the grids are indexed from 1, so [1][1] is its only cell. The
    // reference lets a test both set an input and read a result by name.
    double& at(const char* name) { return c.Grid(name)[1][1]; }
};

// Worked cases with method 1: 3 mm of snow against a demand of 5 + 0 evaporates 3 and leaves 2 of
// transpiration demand. 10 mm of snow against 2 + 1 evaporates 3, clears both demands and leaves 7
// mm of snow. With method 6 the demands are cleared, but the snow and the 0.25 already written
// stay.
TEST(SnowEvaporation, DemandIsTakenFromTheSnowFirst) {
    struct Case {
        const char* name;
        int snowMethod;
        double snow, etp1, evap, etp0;
        double snowEvaporation, etp1After, evapAfter, snowAfter;
    };
    const std::vector<Case> cases = {
        {"3 mm snow against 5 mm demand", 1, 3.0, 5.0, 0.0, 5.0, 3.0, 2.0, 0.0, 0.0},
        {"10 mm snow against 2 + 1 mm", 1, 10.0, 2.0, 1.0, 3.0, 3.0, 0.0, 0.0, 7.0},
        {"no snow", 1, 0.0, 2.0, 1.0, 3.0, 0.0, 2.0, 1.0, 0.0},
        {"the snow model sublimates itself", 6, 4.0, 2.0, 1.0, 3.0, 0.25, 0.0, 0.0, 4.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SnowCell s(k.snowMethod);
        s.snow[1][1] = k.snow;
        s.at("pot_transpiration1") = k.etp1;
        s.at("pot_transpiration0") = k.etp0;
        s.at("potential_evaporation") = k.evap;
        // Both outcomes show in this value: method 1 overwrites the preset 0.25, even with 0 when
        // there is no snow, while method 6 keeps it.
        s.at("snow_evaporation") = 0.25;  // what the snow model wrote
        s.m->RunSnowEvaporation(StepDate{0, 24, 5, 1, 2021});
        EXPECT_EQ(s.at("snow_evaporation"), k.snowEvaporation);
        EXPECT_EQ(s.at("pot_transpiration1"), k.etp1After);
        EXPECT_EQ(s.at("potential_evaporation"), k.evapAfter);
        EXPECT_EQ(s.snow[1][1], k.snowAfter);
        // Only pot_transpiration1 and potential_evaporation are drawn down; the sum over the
        // layers stays at its input.
        EXPECT_EQ(s.at("pot_transpiration0"), k.etp0) << "the layer sum is not reduced";
    }
}

// The whole cell is glacier, so the demand of 2 + 1 meets only the 2.5 mm of glacier snow and
// takes all of it. The cell's own snow, its snow_evaporation and both demands stay untouched.
TEST(SnowEvaporation, GlacierPartUsesItsOwnSnow) {
    SnowCell s(1, true);
    s.at("GlacierizedCells") = 1.0;
    s.snow[1][1] = 5.0;
    s.at("SolidSnowStorage_onGlacier") = 2.5;
    s.at("pot_transpiration1") = 2.0;
    s.at("potential_evaporation") = 1.0;
    s.m->RunSnowEvaporation(StepDate{0, 24, 5, 1, 2021});
    EXPECT_EQ(s.at("snow_evaporation"), 0.0);
    EXPECT_EQ(s.snow[1][1], 5.0);
    EXPECT_EQ(s.at("pot_transpiration1"), 2.0);
    EXPECT_EQ(s.at("potential_evaporation"), 1.0);
    EXPECT_EQ(s.at("SnowEvaporation_onGlacier"), 2.5);
    EXPECT_EQ(s.at("SolidSnowStorage_onGlacier"), 0.0);
}

// GlacierizedCells is registered at 0.5, but without the three glacier snow grids. The step then
// treats the cell as bare: the demand of 1 comes from the 4 mm of snow and leaves 3.
TEST(SnowEvaporation, StaticGlacierWithoutItsSnowGridsIsLeftOut) {
    SmallCatchment c(1, 1);
    add_cell_grids(c);
    double** glacier = c.Add("GlacierizedCells", 0.5);
    double** snow = c.Add("snowstorage_solid", 4.0);
    c.Control(EtSection{}.text());
    EtModule m = make_et(c);
    m->SetSolidSnowStorage(snow);
    c.Grid("pot_transpiration1")[1][1] = 1.0;
    m->RunSnowEvaporation(StepDate{0, 24, 5, 1, 2021});
    EXPECT_EQ(c.Grid("snow_evaporation")[1][1], 1.0);
    EXPECT_EQ(snow[1][1], 3.0);
    (void)glacier;
}

// Without interception, the total is the soil's real_transpiration0 plus snow: 2.25 + 0.125. With
// the interception grid at 0.5, the total is rebuilt from its parts instead: 0.125 + 0.5 + 0.75 +
// 2.0 = 3.375. The soil's 2.25 is dropped. The calls run in the order BeginStep, RunSubStep,
// EndStep.
TEST(RealEvapotranspiration, TotalWithAndWithoutInterception) {
    for (bool interception : {false, true}) {
        SCOPED_TRACE(interception ? "interception model" : "none");
        SmallCatchment c(1, 1);
        add_cell_grids(c);
        double** i0 = interception ? c.Add("interception_evaporation0", 0.5) : nullptr;
        c.Control(EtSection{}.text());
        EtModule m = make_et(c);
        const StepDate d{0, 24, 5, 6, 2021};
        m->BeginStep(d, 0);
        // what the soil model left
        c.Grid("real_transpiration1")[1][1] = 2.0;
        c.Grid("real_transpiration0")[1][1] = 2.25;
        c.Grid("real_evaporation")[1][1] = 0.75;
        c.Grid("snow_evaporation")[1][1] = 0.125;
        m->RunSubStep(d, 1);
        m->EndStep(d, 0);
        const double total = c.Grid("real_transpiration0")[1][1];
        if (interception)
            EXPECT_EQ(total, 0.125 + 0.5 + 0.75 + 2.0);
        else
            EXPECT_EQ(total, 2.25 + 0.125);
        (void)i0;
    }
}

// Worked cases: 0.8 of storage meets 2 + 1 of demand in full and drops to 0.77. A capacity of 1
// against a demand of 0.8 transpires only the 0.7 that is stored and empties it. A capacity of 0
// takes nothing and leaves the storage at 0.5.
TEST(RealEvapotranspiration, TopmodelDrawsOnTheSoilStorage) {
    struct Case {
        const char* name;
        double storage, capacity, demand, evaporation;
        double transpired, evaporated, storageAfter;
    };
    const std::vector<Case> cases = {
        {"moist soil gives the demand", 0.8, 100.0, 2.0, 1.0, 2.0, 1.0, 0.77},
        {"dry soil: 0.3 of 0.6 halves the demand", 0.3, 100.0, 2.0, 0.0, 1.0, 0.0, 0.29},
        {"more demand than water", 0.7, 1.0, 0.8, 0.0, 0.7, 0.0, 0.0},
        {"no plant-available water", 0.5, 0.0, 2.0, 1.0, 0.0, 0.0, 0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SmallCatchment c(1, 1);
        add_cell_grids(c);
        double** storage = c.Add("soil_storage", k.storage);
        c.Add("available_soil_moisture", k.capacity);
        c.Control(EtSection{}.text());
        EtModule m = make_et(c);
        // RunRealStep draws on the soil storage that was linked here, so a null link stops this
        // case before the step runs.
        ASSERT_NE(m->LinkSoilStorage(), nullptr);
        c.Grid("pot_transpiration1")[1][1] = k.demand;
        c.Grid("potential_evaporation")[1][1] = k.evaporation;
        m->RunRealStep(StepDate{0, 24, 5, 6, 2021});
        EXPECT_NEAR(c.Grid("real_transpiration1")[1][1], k.transpired, 1e-12);
        EXPECT_NEAR(c.Grid("real_evaporation")[1][1], k.evaporated, 1e-12);
        EXPECT_NEAR(storage[1][1], k.storageAfter, 1e-12);
        // The layer sum comes out as transpiration plus soil evaporation.
        EXPECT_NEAR(c.Grid("real_transpiration0")[1][1], k.transpired + k.evaporated, 1e-12);
    }
}

}  // namespace

namespace {

// The latest stored value of zone 1 of the statistic whose name starts with `quantity`.
double zone_value(const SmallCatchment& c, const std::string& quantity) {
    // rfind with position 0 only matches at the start, so this is a prefix test on
    // "<quantity>_submodel:". values[1] is the slot of zone 1. Entries without a name are skipped.
    for (const StatisticTableEntry& e : c.statistics)
        if (e.name && std::string(e.name).rfind(quantity + "_submodel:", 0) == 0) return e.values[1];
    // The -1 on a miss makes the expectation that follows fail as well.
    ADD_FAILURE() << "no statistic " << quantity;
    return -1.0;
}

// A quarter of the cell is glacier, so each statistic weighs the cell's values by 0.75.
// Transpiration gives 1.5 and evaporation 0.75. The total is 0.75 × (2 + 0.4) + 0.25 × 0.8 = 2.0.
TEST(RealEvapotranspiration, GlacierShareWeighsTheStatistics) {
    SmallCatchment c(1, 1);
    add_cell_grids(c);
    c.Add("GlacierizedCells", 0.25);
    c.Add("SnowEvaporation_onGlacier", 0.8);
    EtSection s;
    s.tail = "";
    std::string text = s.text();
    // "etr.stat 0" becomes "etr.stat 2001", because substr keeps the first 9 characters, key and
    // space. If find gave npos, replace would throw std::out_of_range.
    for (const char* stat : {"etr.stat 0", "evr.stat 0"}) {
        const std::string active = std::string(stat).substr(0, 9) + "2001";
        text.replace(text.find(stat), std::string(stat).size(), active);
    }
    c.Control(text);
    EtModule m = make_et(c);
    const StepDate d{0, 24, 5, 6, 2021};
    m->BeginStep(d, 0);
    c.Grid("real_transpiration1")[1][1] = 2.0;
    c.Grid("real_transpiration0")[1][1] = 2.0;
    c.Grid("real_evaporation")[1][1] = 1.0;
    c.Grid("snow_evaporation")[1][1] = 0.4;
    m->EndStep(d, 0);
    EXPECT_DOUBLE_EQ(zone_value(c, "real_transpiration1"), 2.0 * 0.75) << "0 for the glacier quarter";
    EXPECT_DOUBLE_EQ(zone_value(c, "real_evaporation"), 0.75);
    EXPECT_DOUBLE_EQ(zone_value(c, "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"),
                     0.75 * 2.4 + 0.25 * 0.8)
        << "the glacier quarter evaporates its own snow";
}

}  // namespace

namespace {

// With response units only the master cells are computed; the others copy them.
TEST(ResponseUnits, CellsCopyTheirMaster) {
    // Cell (1,1) is the only master, and all three cells belong to unit 1. The cell (1,2) is 30°
    // warmer and only the master holds snow, so equal results mean the values were copied, not
    // computed per cell.
    SmallCatchment c(1, 3);
    add_cell_grids(c);
    c.Add("HydrologicResponseUnits", 1.0);
    double** master = c.Add("MasterHydrologicResponseUnits", -9999.0);
    master[1][1] = 1.0;
    c.Grid("temperature")[1][2] = 30.0;
    double** snow = c.Add("snowstorage_solid", 0.0);
    snow[1][1] = 0.5;
    HydrologicResponseUnit one;
    one.masterRow = 1;
    one.masterColumn = 1;
    HydrologicResponseUnitList list;
    // Slot 0 is left empty, so the unit whose master is (1,1) sits at index 1. That matches the
    // value 1 in the HydrologicResponseUnits grid.
    list.emplace_back();
    list.push_back(std::make_unique<HydrologicResponseUnit>(one));
    c.settings.spinUpSwitch = 2;
    c.settings.hydrologicResponseUnits = &list;
    c.Control(EtSection{}.text());
    EtModule m = make_et(c);
    m->SetSolidSnowStorage(snow);
    m->RunPotentialStep(StepDate{0, 24, 5, 6, 2021});
    m->RunSnowEvaporation(StepDate{0, 24, 5, 6, 2021});
    for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation", "snow_evaporation",
                             "snowstorage_solid", "cloudiness"}) {
        SCOPED_TRACE(name);
        double** g = c.Grid(name);
        EXPECT_EQ(g[1][2], g[1][1]);
        EXPECT_EQ(g[1][3], g[1][1]);
    }
    // A positive value rules out the copies agreeing only because everything is zero.
    EXPECT_GT(c.Grid("snow_evaporation")[1][1], 0.0);
}

}  // namespace
