// The snow step with the index methods: degree-day melt, the monthly tables
// interpolated to the day, the seasonal day number, the rain/snow split, the
// liquid water the pack holds, snow days, age and albedo, the deposition index.
#include <gtest/gtest.h>

#include <memory>

#include <cmath>

#include "setup/spin_up.h"
#include "tests/snow/snow_fixture.h"

using snowtest::SnowCatchment;
using snowtest::SnowSection;

namespace {

using snowtest::kDay;
using snowtest::kHour;

std::unique_ptr<schneemodellklasse> make(SnowCatchment& m, const SnowSection& s) {
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    EXPECT_EQ(code, 0) << m.Console();
    return snow;
}

}  // namespace

// 5 degC with a degree-day factor of 3: 15 mm a day, 0.625 mm an hour; a daily
// step computes night and day parts that add up to the day.
TEST(SnowStep, DegreeDayMeltIsExact) {
    struct Case {
        double minutes;
        StepDate date;
        double melt;
    } cases[] = {{60.0, kHour, 0.625}, {1440.0, kDay, 15.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.minutes);
        SnowCatchment m(1, 2);
        SnowSection s;
        s.timeStep = k.minutes;
        auto snow = make(m, s);
        ASSERT_TRUE(snow);
        m.Set("temperature", 5.0);
        m.Set("temperature_night", 5.0);
        m.Set("snowstorage_solid", 100.0);
        snow->RunStep(k.date);
        EXPECT_DOUBLE_EQ(m.Grid("snowcover_outflow")[1][1], k.melt);
        EXPECT_DOUBLE_EQ(m.Grid("melt_from_snowcover")[1][2], k.melt);
        EXPECT_DOUBLE_EQ(m.Grid("snowstorage_solid")[1][1], 100.0 - k.melt);
        EXPECT_DOUBLE_EQ(m.Grid("snow_storage_total")[1][1], 100.0 - k.melt);
        snow->Cleanup();
    }
}

// Monthly values 1..12: the 14th and 15th lie between the 15th of the month
// before (at -15) and the 15th (at 15), the 16th and 17th between the 16th and
// the 16th of the next month; the seasonal melt factor of 1 March uses day 63.
TEST(SnowStep, MonthlyTablesAreInterpolatedToTheDay) {
    SnowCatchment m(1, 1);
    SnowSection s;
    s.ddfLine = "1 2 3 4 5 6 7 8 9 10 11 12";
    s.windBaseLine = "12 11 10 9 8 7 6 5 4 3 2 1";
    auto snow = make(m, s);
    ASSERT_TRUE(snow);
    struct Case {
        long day;
        double ddf;
    } cases[] = {{14, 2.0 + 29.0 / 30.0}, {15, 3.0}, {16, 3.0}, {17, 3.0 + 1.0 / 31.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.day);
        snow->RunStep(StepDate{0, 12, k.day, 3, 2023});
        EXPECT_NEAR(snow->stepDDF, k.ddf, 1e-12);
        EXPECT_NEAR(snow->stepWindBase, 13.0 - k.ddf, 1e-12);
    }
    // Across the turn of the year: 10 January lies between December and January.
    snow->RunStep(StepDate{0, 12, 10, 1, 2023});
    EXPECT_NEAR(snow->stepDDF, (25.0 * 1.0 + 5.0 * 12.0) / 30.0, 1e-12);
    snow->RunStep(StepDate{0, 12, 20, 12, 2023});
    EXPECT_NEAR(snow->stepDDF, 12.0 + (1.0 - 12.0) * 4.0 / 31.0, 1e-12);

    const double mean = 2.0, amplitude = 1.0;
    EXPECT_NEAR(snow->SeasonalMeltFactor(1, 3), mean + amplitude * std::sin((63.0 - 80.0) * 0.017214206), 1e-12);
    EXPECT_NEAR(snow->SeasonalMeltFactor(20, 1), mean + amplitude * std::sin((20.0 - 80.0) * 0.017214206), 1e-12);
    snow->Cleanup();
}

// Rain and snow around T0R = 1: a step at transzone 0, a ramp over +-1 K at
// transzone 1; a lake cell with ponding water gets rain only.
TEST(SnowStep, InputIsSplitIntoRainAndSnow) {
    struct Case {
        double transzone, T, snowShare;
        bool lake;
    } cases[] = {
        {0.0, 1.0, 1.0, false},  {0.0, 1.01, 0.0, false}, {1.0, 0.0, 1.0, false},  {1.0, 0.5, 0.75, false},
        {1.0, 1.0, 0.5, false},  {1.0, 1.9, 0.05, false}, {1.0, 2.0, 0.0, false},  {0.0, -10.0, 0.0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.transzone) + " " + std::to_string(k.T) + (k.lake ? " lake" : ""));
        SnowCatchment m(1, 2);
        m.Add("lake_codes", 0.0)[1][2] = 3.0;
        m.Add("ponding_storage", 0.0)[1][2] = 1.0;
        SnowSection s;
        s.transzone = k.transzone;
        s.T0R = 1.0;
        s.T0 = 1.0;
        s.ddfLine = "0";  // no melt above T0
        s.after = "[lake_model]\n1 # flow control parameter for\n";
        auto snow = make(m, s);
        ASSERT_TRUE(snow);
        snow->ReadLakeSection("[lake_model]");
        m.Set("temperature", k.T);
        m.Set("precipitation", 8.0);
        snow->RunStep(kHour);
        const int c = k.lake ? 2 : 1;
        EXPECT_NEAR(m.Grid("snow_fraction")[1][c], 8.0 * k.snowShare, 1e-12);
        EXPECT_NEAR(m.Grid("rain_fraction")[1][c], 8.0 * (1.0 - k.snowShare), 1e-12);
        EXPECT_NEAR(m.Grid("snowstorage_solid")[1][c], 8.0 * k.snowShare, 1e-12);
        snow->Cleanup();
    }
}

// The pack holds CWH times its solid water; the rest leaves in the same step,
// and melt counts as melt-only outflow only when something leaves.
TEST(SnowStep, PackHoldsLiquidWaterUpToCWH) {
    struct Case {
        double solid, liquid, T, outflow, liquidAfter, meltOnly;
    } cases[] = {
        {100.0, 0.0, 8.0, 0.0, 1.0, 0.0},         // 1 mm melt stays in the pack
        {100.0, 9.5, 8.0, 10.5 - 9.9, 9.9, 1.0},                          // full pack: the excess leaves
        {0.5, 0.0, 8.0, 0.5, 0.0, 0.5},                                   // the melt empties the storage
    };
    for (const Case& k : cases) {
        SnowCatchment m(1, 1);
        SnowSection s;
        s.CWH = 0.1;
        auto snow = make(m, s);
        ASSERT_TRUE(snow);
        m.Set("temperature", k.T);
        m.Set("snowstorage_solid", k.solid);
        m.Set("snowstorage_liquid", k.liquid);
        snow->RunStep(kHour);  // 8 degC x 3 mm / 24 = 1 mm
        const double melt = std::min(k.solid, 1.0);
        EXPECT_NEAR(m.Grid("snowstorage_solid")[1][1], k.solid - melt, 1e-12);
        EXPECT_NEAR(m.Grid("snowstorage_liquid")[1][1], k.liquidAfter, 1e-12);
        EXPECT_NEAR(m.Grid("snowcover_outflow")[1][1], k.outflow, 1e-12);
        EXPECT_NEAR(m.Grid("melt_from_snowcover")[1][1], k.meltOnly, 1e-12);
        snow->Cleanup();
    }
}

// More than 5 mm is a snow day with snow albedo; exactly 5 mm is neither. The
// age starts again with fresh snow of more than 1 mm.
TEST(SnowStep, SnowDaysAgeAndAlbedoFollowTheStorage) {
    struct Case {
        double solid, P, T, days, age, albedo;
    } cases[] = {
        {5.0, 0.0, -1.0, 0.0, 2.0 + 1.0 / 24.0, 0.2},
        {5.01, 0.0, -1.0, 1.0 / 24.0, 2.0 + 1.0 / 24.0, 0.5 + 0.4 * std::exp(-0.12 * (2.0 + 1.0 / 24.0))},
        {50.0, 2.0, -1.0, 1.0 / 24.0, 0.0, 0.9},
        {50.0, 1.0, -1.0, 1.0 / 24.0, 2.0 + 1.0 / 24.0, 0.5 + 0.4 * std::exp(-0.12 * (2.0 + 1.0 / 24.0))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.solid);
        SnowCatchment m(1, 1);
        SnowSection s;
        auto snow = make(m, s);
        ASSERT_TRUE(snow);
        m.Set("temperature", k.T);
        m.Set("precipitation", k.P);
        m.Set("snowstorage_solid", k.solid - k.P);
        m.Set("snow_age", 2.0);
        snow->RunStep(kHour);
        EXPECT_NEAR(m.Grid("days_snow")[1][1], k.days, 1e-12);
        EXPECT_NEAR(m.Grid("snow_age")[1][1], k.age, 1e-12);
        EXPECT_NEAR(m.Grid("albedo")[1][1], k.albedo, 1e-12);
        snow->Cleanup();
    }
}

// The deposition index adds di times the snow to the input and the storage,
// once per step also when a daily step is computed in two parts.
TEST(SnowStep, DepositionIndexActsOncePerStep) {
    struct Case {
        double minutes;
        StepDate date;
    } cases[] = {{60.0, kHour}, {1440.0, kDay}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.minutes);
        SnowCatchment m(1, 1);
        m.Add("deposition_index", 0.5);
        SnowSection s;
        s.method = "10";
        s.timeStep = k.minutes;
        auto snow = make(m, s);
        ASSERT_TRUE(snow);
        m.Set("temperature", -3.0);
        m.Set("temperature_night", -3.0);
        m.Set("precipitation", 10.0);
        snow->RunStep(k.date);
        EXPECT_DOUBLE_EQ(m.Grid("precipitation")[1][1], 15.0);
        EXPECT_DOUBLE_EQ(m.Grid("snow_fraction")[1][1], 15.0);
        EXPECT_DOUBLE_EQ(m.Grid("snowstorage_solid")[1][1], 15.0);
        snow->Cleanup();
    }
}

// Methods 3 and 4 switch to the rain-on-snow melt above 2.4 mm a day, with T
// rather than T - T0; at or below T0 they refreeze liquid water.
TEST(SnowStep, RadiationIndexMeltsRainOnSnowAndRefreezes) {
    SnowCatchment m(1, 3);
    m.Add("vapor_pressure", 7.0);
    SnowSection s;
    s.method = "4";
    s.T0 = 1.0;
    s.T0R = 1.0;
    auto snow = make(m, s);
    ASSERT_TRUE(snow);
    m.Set("snowstorage_solid", 100.0);
    m.Set("snowstorage_liquid", 10.0);
    double** T = m.Grid("temperature");
    double** P = m.Grid("precipitation");
    T[1][1] = 4.0, P[1][1] = 0.2;   // rain on snow (0.2 > 0.1 mm per hour)
    T[1][2] = 4.0, P[1][2] = 0.05;  // dry
    T[1][3] = 1.0, P[1][3] = 0.0;   // refreezing
    snow->RunStep(kHour);
    const double rmf = snow->stepRMF;
    const double w = 1.0 + 0.5 * 2.0;
    const double wet = (0.6 * 4.0 + w * 4.0 + (7.0 - 6.11) * w / 0.662) / 24.0 + 0.006 * 0.2 * 4.0;
    const double dry = 3.0 * rmf / 24.0;
    // CWH 0: all liquid leaves with the melt.
    EXPECT_NEAR(m.Grid("snowcover_outflow")[1][1], 10.0 + 0.2 + wet, 1e-12);
    EXPECT_NEAR(m.Grid("snowcover_outflow")[1][2], 10.0 + 0.05 + dry, 1e-12);
    // At T0 the refreezing is f |CRFR rmf (T - T0)| = 0: the liquid water stays and leaves.
    EXPECT_NEAR(m.Grid("snowstorage_solid")[1][3], 100.0, 1e-12);
    EXPECT_NEAR(m.Grid("snowcover_outflow")[1][3], 10.0, 1e-12);
    snow->Cleanup();
}

// The end of the step adds every cell to the zone statistics (storage as
// solid + liquid) and writes one row per step.
TEST(SnowStep, EndOfStepWritesTheStatisticsRow) {
    SnowCatchment m(1, 2);
    SnowSection s;
    s.statisticCode = 1001;
    s.CWH = 0.5;
    auto snow = make(m, s);
    ASSERT_TRUE(snow);
    m.Set("temperature", -5.0);
    m.Grid("snowstorage_solid")[1][1] = 10.0;
    m.Grid("snowstorage_solid")[1][2] = 16.0;
    m.Grid("snowstorage_liquid")[1][2] = 4.0;
    snow->RunStep(kHour);
    snow->EndStep(kHour);
    snow->FlushBuffers();
    const std::string text = testsupport::read_file(m.dir.file("total.sta"));
    EXPECT_NE(text.find("snow_storage_in_mm____submodel:snow_model"), std::string::npos) << text;
    EXPECT_NE(text.find("2023\t 1\t10\t12\t15.000"), std::string::npos) << text;
    snow->Cleanup();
}

// With response units the cells of a unit take the values of its master cell.
TEST(SnowStep, ResponseUnitsCopyTheirMasterCell) {
    SnowCatchment m(1, 3);
    HydrologicResponseUnit unit;
    unit.masterRow = 1;
    unit.masterColumn = 2;
    HydrologicResponseUnitList units;
    units.emplace_back();
    units.push_back(std::make_unique<HydrologicResponseUnit>(unit));
    m.settings.spinUpSwitch = 1;
    m.settings.hydrologicResponseUnits = &units;
    m.Add("HydrologicResponseUnits", 1.0);
    double** master = m.Add("MasterHydrologicResponseUnits", kNodata);
    master[1][2] = 1.0;
    SnowSection s;
    auto snow = make(m, s);
    ASSERT_TRUE(snow);
    m.Set("temperature", 4.0);
    m.Set("snowstorage_solid", 50.0);
    m.Grid("temperature")[1][1] = -10.0;  // not computed: it copies its master
    snow->RunStep(kHour);
    snow->EndStep(kHour);
    for (const char* name : {"snowstorage_solid", "snowcover_outflow", "snow_age", "albedo", "days_snow"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(m.Grid(name)[1][1], m.Grid(name)[1][2]);
        EXPECT_EQ(m.Grid(name)[1][3], m.Grid(name)[1][2]);
    }
    EXPECT_DOUBLE_EQ(m.Grid("snowcover_outflow")[1][1], 0.5);
    snow->Cleanup();
}
