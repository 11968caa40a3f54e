// Set-up of the snow model: the section's checks and their codes, the grids
// it registers or binds, monthly lines, the optional scaling line, the
// wiring of its inputs, the lake section and the storage block.
#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <string>
#include <vector>

#include "core/model_types.h"
#include "setup/spin_up.h"
#include "snow/snow_internal.h"
#include "tests/snow/snow_fixture.h"

using snowtest::SnowCatchment;
using snowtest::SnowSection;

namespace {

// Collects the names registered from index `first` up to the first unnamed entry or the table
// limit. It assumes the entries are contiguous.
std::vector<std::string> registered_after(SnowCatchment& m, int first) {
    std::vector<std::string> names;
    for (int i = first; i < kGridTableLimit && (*m.table)[i].HasGridName(); ++i) names.push_back(*(*m.table)[i].gridName);
    return names;
}

// One failing set-up: change edits a default section, code is the expected return code and message
// is a substring of the console.
struct Failure {
    const char* what;
    void (*change)(SnowSection&);
    int code;
    const char* message;
};

// Each case set up on one cell stops the set-up with its code and text.
void expect_each_stops(const std::vector<Failure>& cases) {
    for (const Failure& k : cases) {
        SCOPED_TRACE(k.what);
        // A new one-cell catchment for each case, so the cases cannot affect each other.
        SnowCatchment m(1, 1);
        SnowSection s;
        k.change(s);
        m.Control(s.Text());
        int code = 0;
        auto snow = m.Make(code);
        EXPECT_EQ(code, k.code);
        EXPECT_NE(m.Console().find(k.message), std::string::npos) << m.Console();
        // Make can return null when the set-up stops, so clean-up runs only for a model that was
        // made.
        if (snow) snow->Cleanup();
    }
}

}  // namespace

TEST(SnowSetup, BadSectionsStopWithTheirCode) {
    // Positions in bounds, as the messages show: 0 is the deposition slope, 1 the deposition
    // factor, 2 the slide slope, 3 the slide fraction, 4 LWINcorr and 5 LWOUTcorr. Unreadable
    // values and methods outside 1 to 14 give 17, a missing additional line gives 404, and the
    // bounds give 405 to 408.
    expect_each_stops({
        {"method 15", [](SnowSection& s) { s.method = "15"; }, 17,
         "method 15 is not supported in snow model (use one of 1 to 14)"},
        {"method 0", [](SnowSection& s) { s.method = "0"; }, 17, "method 0 is not supported"},
        {"method -2", [](SnowSection& s) { s.method = "-2"; }, 17, "method -2 is not supported"},
        {"short snow temperature line", [](SnowSection& s) { s.method = "5", s.snowTempLine = "a"; }, 404,
         "cannot read additional parameters for snow model methods 5 to 11 from "},
        {"deposition slope 91", [](SnowSection& s) { s.method = "5", s.bounds[0] = "91"; }, 405,
         "maxDepositionSlope not within parameter bounds of [0...90] Here: 91"},
        {"deposition slope -1", [](SnowSection& s) { s.method = "11", s.bounds[0] = "-1"; }, 405,
         "maxDepositionSlope not within"},
        {"deposition factor 0", [](SnowSection& s) { s.method = "5", s.bounds[1] = "0"; }, 406,
         "maxDepositionFactor not within parameter bounds of (0...inf). Here: 0"},
        {"slide slope 0", [](SnowSection& s) { s.method = "5", s.bounds[2] = "0"; }, 407,
         "minSlideSlope not within parameter bounds of [0...90]. Here: 0"},
        {"slide fraction 0", [](SnowSection& s) { s.method = "5", s.bounds[3] = "0"; }, 408,
         "slideMassFrac not within parameter bounds of (0...1.0]. Here: 0"},
        {"LWINcorr 3.5", [](SnowSection& s) { s.method = "5", s.bounds[4] = "3.5"; }, 408,
         "incoming long wave radiation correction factor LWINcorr not within parameter bounds of (0...3.0]. "
         "Here: 3.5"},
        {"LWOUTcorr 0", [](SnowSection& s) { s.method = "5", s.bounds[5] = "0"; }, 408,
         "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds"},
        {"monthly line without number", [](SnowSection& s) { s.windBaseLine = "monthly"; }, 17,
         "line of the monthly constants of the wind function for "},
        {"unreadable CWH", [](SnowSection& s) { s.CWH = std::nan(""); }, 17, "CWH for "},
        {"section ends before item 42", [](SnowSection& s) { s.method = "5", s.withAdditional = false; }, 404,
         "cannot read additional parameters"},
        {"unreadable long-wave factor", [](SnowSection& s) { s.method = "5", s.bounds[5] = "x"; }, 17,
         "outgoing long wave radiation correction factor for "},
    });
}

// The monthly lines: a degree-day factor of nan or below 0, each named with
// its line and value.
TEST(SnowSetup, DamagedMonthlyLinesStop) {
    expect_each_stops({
        {"a degree-day factor of nan", [](SnowSection& s) { s.ddfLine = "nan"; }, 17,
         ", line 10, [snow_model]: degree-day factor 1 \"nan\" is no finite number"},
        {"nan among twelve", [](SnowSection& s) { s.ddfLine = "2 2 2 nan 2 2 2 2 2 2 2 2"; }, 17,
         ", line 10, [snow_model]: degree-day factor 4 \"nan\" is no finite number"},
        {"a negative degree-day factor", [](SnowSection& s) { s.ddfLine = "-2.5"; }, 17,
         ", line 10, [snow_model]: degree-day factor 1 = -2.5 must lie between 0 and 1000000"},
    });
}

// A line of 2 to 11 values means its first for every month, and one of more
// than twelve its first twelve (the rest is free text): both are taken, with
// a WARNING naming the line and what was taken.
TEST(SnowSetup, MonthlyLinesOfOtherThanOneOrTwelveValuesAreTakenWithAWarning) {
    // Index 0 mirrors December and index 13 mirrors January. For the thirteen-value line, [1] = 1
    // and [12] = 12, and so [0] = 12 and [13] = 1.
    const struct {
        const char* line;
        void (*change)(SnowSection&);
        double first, last;  // January's and December's value of the line changed
        const char* warning;
    } cases[] = {
        {"five of twelve", [](SnowSection& s) { s.ddfLine = "2 3 4 5 6  free text"; }, 2, 2,
         ", line 10, [snow_model]: the line of the degree-day factors holds 5 values, not twelve: the first, 2, is "
         "taken for every month"},
        {"thirteen", [](SnowSection& s) { s.ddfLine = "1 2 3 4 5 6 7 8 9 10 11 12 13"; }, 1, 12,
         ", line 10, [snow_model]: the line of the degree-day factors holds more than twelve values: \"13\" and what "
         "follows are not read"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        SnowCatchment m(1, 1);
        SnowSection s;
        k.change(s);
        m.Control(s.Text());
        int code = 0;
        auto snow = m.Make(code);
        ASSERT_EQ(code, 0) << m.Console();
        EXPECT_EQ(snow->monthlyDDF[1], k.first);
        EXPECT_EQ(snow->monthlyDDF[12], k.last);
        EXPECT_EQ(snow->monthlyDDF[0], k.last);
        EXPECT_EQ(snow->monthlyDDF[13], k.first);
        EXPECT_NE(m.Console().find(k.warning), std::string::npos) << m.Console();
        snow->Cleanup();
    }
}

// Both ends of [0...90] for the deposition slope are accepted, as are a slide fraction of exactly
// 1 and LWINcorr of exactly 3, the closed upper bounds.
TEST(SnowSetup, BoundsAreInclusiveWhereTheyShouldBe) {
    const char* accepted[][2] = {{"0", "1"}, {"90", "1"}};
    for (auto& k : accepted) {
        SnowCatchment m(1, 1);
        SnowSection s;
        s.method = "5";
        s.bounds[0] = k[0];
        s.bounds[3] = k[1];
        s.bounds[4] = "3";
        m.Control(s.Text());
        int code = 0;
        auto snow = m.Make(code);
        EXPECT_EQ(code, 0) << m.Console();
        if (snow) snow->Cleanup();
    }
}

// Renaming a grid makes its lookup fail, which gives 33. Methods 4 and 13 fail without any
// renaming, because the catchment has no grid of the name they need. A glacier or ice_firn grid
// without its section gives 17.
TEST(SnowSetup, MissingGridsAndBuildsStopTheSetUp) {
    struct Case {
        const char* what;
        std::string method;
        const char* hide;   // grid renamed away
        const char* add;    // grid added
        int code;
        const char* message;
    } cases[] = {
        {"vapour pressure for method 4", "4", nullptr, nullptr, 33, "vapor_pressure not found in memory"},
        {"cloudiness for the energy balance", "5", "cloudiness", nullptr, 33, "cloudiness not found in memory"},
        {"deposition index", "13", nullptr, nullptr, 33, "deposition_index not found"},
        {"albedo", "1", "albedo", nullptr, 33, "albedo not found"},
        {"land use of layer 1", "1", "landuse1", nullptr, 33, "landuse1 not found"},
        {"elevation model", "1", "[elevation_model]", nullptr, 33, "[elevation_model] not found"},
        {"glacier grid without [ice_firn]", "1", nullptr, "GlacierizedCells", 17, "[ice_firn]"},
        {"ice_firn grid without [ice_firn]", "5", nullptr, "ice_firn", 17, "[ice_firn]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SnowCatchment m(1, 1);
        if (k.hide) m.Rename(k.hide, "hidden");
        if (k.add) m.Add(k.add, 0.5);
        SnowSection s;
        s.method = k.method;
        m.Control(s.Text());
        int code = 0;
        auto snow = m.Make(code);
        EXPECT_EQ(code, k.code);
        EXPECT_NE(m.Console().find(k.message), std::string::npos) << m.Console();
    }
}

// Index methods: nine grids, 0 on zone cells and nodata elsewhere; the energy
// balance adds the temperatures (nodata everywhere) and the balance (0).
TEST(SnowSetup, GridsAreRegisteredInOrderWithTheirStart) {
    struct Case {
        const char* method;
        std::vector<std::string> names;
    } cases[] = {
        {"1",
         {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age", "snow_fraction",
          "rain_fraction", "snowcover_outflow", "melt_from_snowcover"}},
        {"5",
         {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age", "snowtemp",
          "surftemp", "EnergyBalance", "snow_fraction", "rain_fraction", "snowcover_outflow", "melt_from_snowcover"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        SnowCatchment m(1, 2);
        // Cell (1,2) leaves the zone, so the start values can be checked for both cases: inside a
        // zone and outside.
        m.Grid("[zone_grid]")[1][2] = kNodata;
        // The table starts at index 1, so the first entry the set-up registers follows the ones
        // already there.
        const int first = static_cast<int>(registered_after(m, 1).size()) + 1;
        SnowSection s;
        s.method = k.method;
        m.Control(s.Text());
        int code = 0;
        auto snow = m.Make(code);
        ASSERT_EQ(code, 0) << m.Console();
        EXPECT_EQ(registered_after(m, first), k.names);
        EXPECT_EQ(m.Grid("snowstorage_solid")[1][1], 0.0);
        EXPECT_EQ(m.Grid("snowstorage_solid")[1][2], kNodata);
        EXPECT_EQ(m.Grid("snowcover_outflow")[1][2], kNodata);
        EXPECT_EQ((*m.table)[first].fileName.value_or(""), "solid.asc");
        if (std::string(k.method) == "5") {
            EXPECT_EQ(m.Grid("snowtemp")[1][1], kNodata);
            EXPECT_EQ(m.Grid("EnergyBalance")[1][2], 0.0);
        }
        EXPECT_EQ(snow->GetSolidSnowStorage(), m.Grid("snowstorage_solid"));
        snow->Cleanup();
        // Clean-up gives back every entry it registered, so nothing is found after `first`.
        EXPECT_EQ(registered_after(m, first).size(), 0u) << "the clean-up gives the entries back";
    }
}

// A grid that already exists is bound, not registered again. The single table entry and the
// untouched value 40 after clean-up show this.
TEST(SnowSetup, StateGridOfTheSetUpIsBoundNotRegistered) {
    SnowCatchment m(1, 1);
    double** given = m.Add("snowstorage_solid", 40.0);
    m.Control(SnowSection().Text());
    int code = 0;
    auto snow = m.Make(code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(snow->GetSolidSnowStorage(), given);
    int count = 0;
    for (int i = 1; (*m.table)[i].HasGridName(); ++i) count += (*m.table)[i].GridNameIs("snowstorage_solid");
    EXPECT_EQ(count, 1);
    snow->Cleanup();
    EXPECT_EQ(given[1][1], 40.0);
}

TEST(SnowSetup, MonthlyLinesAndTheOptionalScaling) {
    SnowCatchment m(1, 1);
    SnowSection s;
    s.method = "5";
    // Text after twelve numbers, here a "#" remark, is ignored. Single-value lines fill every
    // month.
    s.ddfLine = "1 2 3 4 5 6 7 8 9 10 11 12 # mm per degree and day";
    s.windBaseLine = "3.5";
    s.windSlopeLine = "2  free text";
    // An empty scaling line falls back to 1.0 and notes the fallback on the console. A given value
    // is taken silently.
    s.scalingLine = "";
    s.after = "[lake_model]\n0\n";
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    ASSERT_EQ(code, 0) << m.Console();
    EXPECT_EQ(snow->monthlyDDF[0], 12.0);
    EXPECT_EQ(snow->monthlyDDF[1], 1.0);
    EXPECT_EQ(snow->monthlyDDF[12], 12.0);
    EXPECT_EQ(snow->monthlyDDF[13], 1.0);
    for (double v : snow->monthlyWindBase) EXPECT_EQ(v, 3.5);
    for (double v : snow->monthlyWindSlope) EXPECT_EQ(v, 2.0);
    EXPECT_EQ(snow->EnBalScaling, 1.0);
    EXPECT_NE(m.Console().find("for snow melt methods with energy ba\366ance"), std::string::npos);
    snow->Cleanup();

    SnowCatchment given(1, 1);
    s.scalingLine = "0.8";
    given.Control(s.Text());
    snow = given.Make(code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(snow->EnBalScaling, 0.8);
    EXPECT_EQ(given.Console().find("EnBalScaling"), std::string::npos);
    snow->Cleanup();
}

// A rain threshold below the melt threshold is raised to it, here from -1 to 0, with a message.
TEST(SnowSetup, RainThresholdBelowMeltThresholdIsRaised) {
    SnowCatchment m(1, 1);
    SnowSection s;
    s.T0R = -1.0;
    s.T0 = 0.0;
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(snow->T0R, 0.0);
    EXPECT_NE(m.Console().find("T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)"),
              std::string::npos);
    snow->Cleanup();
}

TEST(SnowSetup, SwitchedOffItReadsNothingAndGivesNothing) {
    SnowCatchment m(1, 1);
    // Method 0 registers nothing, and RunStep and EndStep can still be called without effect. A
    // control file with no snow section gives 17.
    m.Control("[snow_model]\n0\n60\n");
    const size_t before = registered_after(m, 1).size();
    int code = 0;
    auto snow = m.Make(code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(snow->GetSolidSnowStorage(), nullptr);
    EXPECT_EQ(snow->GetSnowMethod(), 0);
    EXPECT_EQ(registered_after(m, 1).size(), before);
    snow->RunStep(StepDate{0, 12, 1, 1, 2023});
    snow->EndStep(StepDate{0, 12, 1, 1, 2023});
    snow->Cleanup();

    SnowCatchment missing(1, 1);
    missing.Control("[other]\n1\n60\n");
    missing.Make(code);
    EXPECT_EQ(code, 17);
}

// Interception first takes "throughfall0", else "precipitation"; canopy grids
// go before the open field; the binding is made once.
TEST(SnowSetup, InputsFollowTheInterceptionOrder) {
    SnowCatchment m(1, 1);
    SnowSection s;
    s.method = "5";
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code, true);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(snow->waterInput, m.Grid("precipitation"));
    EXPECT_EQ(snow->airTemperature, m.Grid("temperature"));
    snow->Cleanup();

    SnowCatchment c(1, 1);
    double** throughfall = c.Add("throughfall0", 0.0);
    double** canopyT = c.Add("Snow_canopy_temperature", 0.0);
    double** canopyWind = c.Add("Snow_canopy_wind", 0.0);
    c.Control(s.Text());
    snow = c.Make(code, true);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(snow->waterInput, throughfall);
    EXPECT_EQ(snow->airTemperature, canopyT);
    EXPECT_EQ(snow->windSpeed, canopyWind);
    // Inputs are bound during the set-up, so changing the interception order afterwards leaves
    // waterInput as it is.
    snow->SetInterceptionFirst(false);
    EXPECT_EQ(snow->waterInput, throughfall) << "bound once";
    snow->Cleanup();

    SnowCatchment w(1, 1);
    w.Rename("wind_speed", "hidden");
    w.Control(SnowSection().Text());
    snow = w.Make(code);
    EXPECT_EQ(code, 0) << "method 1 needs no wind";
    if (snow) snow->Cleanup();
    SnowSection two;
    two.method = "2";
    w.Control(two.Text());
    snow = w.Make(code);
    // Method 2 stops with 33 once the wind grid is hidden, while method 1 does not.
    EXPECT_EQ(code, 33);
}

TEST(SnowSetup, ResponseUnitWithoutMasterIsRefusedAtSetUp) {
    SnowCatchment m(1, 2);
    HydrologicResponseUnit unit;
    unit.masterRow = 1;
    unit.masterColumn = 1;
    HydrologicResponseUnitList units;
    // An empty first entry, so the unit sits at index 1 and the list holds two entries. Cell (1,2)
    // names unit 7, which lies beyond the list, and so the set-up refuses it.
    units.emplace_back();
    units.push_back(std::make_unique<HydrologicResponseUnit>(unit));
    m.settings.spinUpSwitch = 1;
    m.settings.hydrologicResponseUnits = &units;
    m.Add("HydrologicResponseUnits", 1.0)[1][2] = 7.0;
    double** master = m.Add("MasterHydrologicResponseUnits", kNodata);
    master[1][1] = 1.0;
    m.Control(SnowSection().Text());
    int code = 0;
    m.Make(code);
    EXPECT_EQ(code, kSnowIndexOutsideTable);
    EXPECT_NE(m.Console().find("row 1, column 2 of snow_model names the hydrologic response unit 7"),
              std::string::npos);
}
