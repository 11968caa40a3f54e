// Permafrost thaw depth: d = alpha * sqrt(snow-free days), its reset after
// enough snow-covered days, the root depth it caps, and the set-up.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/snow/snow_fixture.h"

using snowtest::SnowCatchment;
using snowtest::SnowSection;
using snowtest::kDay;

namespace {

// Builds the [permafrost] section with the given method, a refreeze age of 3 snow-covered days, a
// snow-free limit of 10 mm SWE, the thaw output file and a reduced k_sat; the labels after the
// numbers are the text the set-up test expects in its messages.
std::string permafrost_section(const std::string& method = "1") {
    return "[permafrost]\n" + method +
           " # Permafrost-Method for\n3 # Min_Snow_Age_Refreeze for\n10 # Max_SWE_SnowFree for\n"
           "thaw.sta 0\n1e-9 # reduced k_sat (in m/s)\n";
}

// The thaw coefficient 0.05 is the alpha of d = alpha * sqrt(days). The root depth starts at 1 m,
// above any thaw depth reached here, so the cap shows as a drop to the thaw depth.
void add_permafrost_grids(SnowCatchment& m) {
    m.Add("ThawCoeffPermaFrost", 0.05);
    m.Add("PermafrostThawDepth", 0.0);
    m.Add("root_depth1", 1.0);
}

// A time step of 1440 minutes makes each RunStep count one whole day. A failed set-up is only
// reported through EXPECT, so the caller must check for a null model.
std::unique_ptr<schneemodellklasse> daily_model(SnowCatchment& m, const std::string& after) {
    SnowSection s;
    s.timeStep = 1440.0;
    s.after = after;
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    EXPECT_EQ(code, 0) << m.Console();
    return snow;
}

}  // namespace

// Daily steps without snow: after t days the thaw depth is 0.05 * sqrt(t) m
// and the root depth is held to it; four days of 20 mm snow (above the 10 mm
// limit) reach the refreeze age of 3 and reset the snow-free days and the depth.
TEST(Permafrost, ThawDepthGrowsWithTheRootOfTimeAndResetsUnderSnow) {
    SnowCatchment m(1, 1);
    add_permafrost_grids(m);
    auto snow = daily_model(m, permafrost_section());
    ASSERT_TRUE(snow);
    m.Set("temperature", -5.0);
    m.Set("temperature_night", -5.0);
    for (int day = 1; day <= 4; ++day) {
        snow->RunStep(kDay);
        EXPECT_NEAR(m.Grid("SnowFreeDaysGrid")[1][1], day, 1e-12);
        EXPECT_NEAR(m.Grid("PermafrostThawDepth")[1][1], 0.05 * std::sqrt(day), 1e-12) << day;
        EXPECT_NEAR(m.Grid("root_depth1")[1][1], 0.05, 1e-12) << "capped once, never raised here";
    }
    // 20 mm is above the 10 mm Max_SWE_SnowFree limit, so each following day counts as
    // snow-covered.
    m.Set("snowstorage_solid", 20.0);
    // 0.05 * sqrt(4) = 0.1, the depth after the four snow-free days; it holds while the cover days
    // stay below 3.
    const double depth = 0.1;
    for (int day = 1; day <= 3; ++day) {
        snow->RunStep(kDay);
        EXPECT_NEAR(m.Grid("SnowCoverDaysGrid")[1][1], day, 1e-12);
        EXPECT_NEAR(m.Grid("PermafrostThawDepth")[1][1], day < 3 ? depth : 0.0, 1e-12) << day;
        EXPECT_EQ(m.Grid("SnowFreeDaysGrid")[1][1], day < 3 ? 4.0 : 0.0);
    }
    // The root depth follows the thaw depth down to 0 after the reset.
    EXPECT_EQ(m.Grid("root_depth1")[1][1], 0.0);
    m.Set("snowstorage_solid", 0.0);
    // The first snow-free day after the reset gives 0.05 * sqrt(1) = 0.05 m and sets the cover
    // days back to 0.
    snow->RunStep(kDay);
    EXPECT_EQ(m.Grid("SnowCoverDaysGrid")[1][1], 0.0);
    EXPECT_NEAR(m.Grid("PermafrostThawDepth")[1][1], 0.05, 1e-12);
    snow->EndStep(kDay);
    snow->Cleanup();
}

// Hourly steps count 1/24 day each.
TEST(Permafrost, HourlyStepsCountPartsOfADay) {
    SnowCatchment m(1, 1);
    add_permafrost_grids(m);
    SnowSection s;
    s.after = permafrost_section();
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    ASSERT_EQ(code, 0) << m.Console();
    // Six hourly steps are 6/24 = 0.25 day, so the depth is 0.05 * sqrt(0.25) = 0.025 m.
    for (int h = 0; h < 6; ++h) snow->RunStep(StepDate{0, h + 1, 10, 1, 2023});
    EXPECT_NEAR(m.Grid("SnowFreeDaysGrid")[1][1], 0.25, 1e-12);
    EXPECT_NEAR(m.Grid("PermafrostThawDepth")[1][1], 0.05 * 0.5, 1e-12);
    snow->Cleanup();
}

TEST(Permafrost, SetUpNeedsBothGridsAndItsSection) {
    struct Case {
        const char* what;
        bool bothGrids;
        std::string section;
        int code;
        const char* message;
    } cases[] = {
        {"method 2", true, permafrost_section("2"), 80, "method for permafrost melt must be 1 (alpha*sqrt(time))"},
        {"no section", true, "", 17, "[permafrost]"},
        {"unreadable item", true, "[permafrost]\n1\nx\n", 17, "Min_Snow_Age_Refreeze for "},
        {"only the coefficient", false, "", 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SnowCatchment m(1, 2);
        // The second cell lies outside the zone, so a cover-day grid made at set-up holds nodata
        // there.
        m.Grid("[zone_grid]")[1][2] = kNodata;
        if (k.bothGrids) {
            add_permafrost_grids(m);
        } else {
            // Without the thaw-depth grid, permafrost stays off: code 0 with no section and no day
            // grids made. Its empty message is found at position 0.
            m.Add("ThawCoeffPermaFrost", 0.05);
        }
        SnowSection s;
        s.after = k.section;
        m.Control(s.Text());
        int code = 0;
        auto snow = m.Make(code);
        EXPECT_EQ(code, k.code);
        EXPECT_NE(m.Console().find(k.message), std::string::npos) << m.Console();
        // Only the set-ups that returned a model are checked further and cleaned up.
        if (!snow) continue;
        EXPECT_EQ(m.Grid("SnowFreeDaysGrid"), nullptr);
        EXPECT_EQ(m.Grid("SnowCoverDaysGrid"), nullptr);
        snow->Cleanup();
    }
    // A given snow-free day count is bound; the cover days are made 0 / nodata.
    SnowCatchment m(1, 2);
    m.Grid("[zone_grid]")[1][2] = kNodata;
    add_permafrost_grids(m);
    // A snow-free day grid the catchment already has is used as given, at the same address, not
    // replaced.
    double** given = m.Add("SnowFreeDaysGrid", 5.0);
    SnowSection s;
    s.after = permafrost_section();
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    ASSERT_EQ(code, 0) << m.Console();
    EXPECT_EQ(m.Grid("SnowFreeDaysGrid"), given);
    EXPECT_EQ(m.Grid("SnowCoverDaysGrid")[1][1], 0.0);
    EXPECT_EQ(m.Grid("SnowCoverDaysGrid")[1][2], kNodata);
    EXPECT_EQ(snow->Min_Snow_Age_Refreeze, 3.0);
    EXPECT_EQ(snow->Max_SWE_SnowFree, 10.0);
    EXPECT_EQ(snow->reducedKsat, 1e-9);
    snow->Cleanup();
    // Cleanup removes the cover-day grid it made from the catchment.
    EXPECT_EQ(m.Grid("SnowCoverDaysGrid"), nullptr) << "freed and unregistered";
}
