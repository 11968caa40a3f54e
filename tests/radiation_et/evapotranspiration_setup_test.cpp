// The "[evapotranspiration]" section: what it sets, and every way it stops a run.
#include <gtest/gtest.h>

#include <memory>

#include <functional>
#include <string>
#include <vector>

#include "setup/spin_up.h"
#include "tables/parameter_tables.h"
#include "tests/radiation_et/et_test_support.h"

using namespace radtest;

namespace {

// One set-up failure case: `change` edits the default section and/or the one-cell catchment,
// `code` is what et_failure must report, `message` is a piece of text the console must contain,
// and `name` labels the SCOPED_TRACE output.
struct Failure {
    std::string name;
    std::function<void(EtSection&, SmallCatchment&)> change;
    int code;
    std::string message;
};

// Each case set up on one cell stops the set-up with its code and text.
void expect_each_stops(const std::vector<Failure>& cases) {
    for (const Failure& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets a fresh catchment and section, so one case's renamed grids, extra grids
        // or layer table never reach the next case.
        SmallCatchment c(1, 1);
        add_cell_grids(c);
        EtSection s;
        // The change runs before Control, so the set-up reads the altered section text and sees
        // the altered grids.
        k.change(s, c);
        c.Control(s.text());
        // Both the code and the console text are checked; on a mismatch the whole console is
        // printed to show what the set-up did say.
        EXPECT_EQ(et_failure(c), k.code);
        EXPECT_NE(c.Console().find(k.message), std::string::npos) << c.Console();
    }
}

TEST(EvapotranspirationSetUp, FailuresStopWithTheirCodeAndText) {
    // The two-layer table lives in the test's frame because the first case's lambda stores its
    // address in the settings; it must stay valid until expect_each_stops has run every case.
    MultilayerLanduseTable twoLayers;
    twoLayers = layered_table(2);
    const std::vector<Failure> cases = {
        {"Wendling on two layers",
         [&](EtSection& s, SmallCatchment& c) {
             // Method 3 together with a two-layer table is the combination the expected message
             // reports as allowed only for unlayered vegetation.
             s.method = 3;
             c.settings.multilayerLanduseTable = &twoLayers;
         },
         44, "is only possible\nfor unlayered Vegetation. Actual parameters: method: 3, number of layers: 2"},
        {"a comment after the PEC values", [](EtSection& s, SmallCatchment&) { s.pec += " # PEC Jan-Dec"; }, 45,
         "12 (monthly) values for the fh-parameter for \nHAUDE-evaporation in the control file."},
        {"three PEC values", [](EtSection& s, SmallCatchment&) { s.pec = "1.2 1.2 1.2 x"; }, 45,
         "12 (monthly) values for the PEC-parameter for \nHAMON-evaporation"},
        {"one number for the split", [](EtSection& s, SmallCatchment&) { s.split = "0.6"; }, 10,
         "error reading fraction for temperature amplitude for day/night\nor the annual variability\n"},
        {"day share above 1", [](EtSection& s, SmallCatchment&) { s.split = "1.5 0"; }, 10,
         "the fraction for the bright day is between 0..1\nread: amplitude_fraction_day: 1.5"},
        {"too little diffuse radiation", [](EtSection& s, SmallCatchment&) { s.radiationPolynomial = "0.01 0.33 0.34 0.32"; },
         10, "fraction of diffuse radiation is too small: 0.01 (should be 0.05 ... 0.5)\n"},
        {"too much diffuse radiation", [](EtSection& s, SmallCatchment&) { s.radiationPolynomial = "0.6 0.1 0.1 0.2"; },
         10, "fraction of diffuse radiation is too large: 0.6 (should be 0.05 ... 0.5)\n"},
        {"radiation coefficients not summing to 1",
         [](EtSection& s, SmallCatchment&) { s.radiationPolynomial = "0.23 0.33 0.34 0.2"; }, 10,
         "muessen in ihrer Summe 1 ergeben\n derzeitige Summe: 0.23 + 0.33 + 0.34 + 0.2 = 1.1"},
        {"constant sunshine polynomial", [](EtSection& s, SmallCatchment&) { s.sunshinePolynomial = "0.1 0 0 0"; }, 10,
         "There must be at minimum a linear relationship\nbetween radiation and sunshine duration\nCS[0]=0.1, CS[1]=0, "
         "CS[2]=0, CS[3]=0\n\n"},
        {"sunshine polynomial without a root in 0..1",
         [](EtSection& s, SmallCatchment&) { s.sunshinePolynomial = "1 0.5 0 0"; }, 10,
         "No null point (root) was found between 0 and 1!\nCS[0]=1, CS[1]=0.5, CS[2]=0, CS[3]=0\n\nuse e.g.:"},
        {"Wendling without radiation or sunshine",
         [](EtSection& s, SmallCatchment& c) {
             s.method = 3;
             // Both radiation inputs are hidden by renaming, so neither the sunshine duration nor
             // the global radiation grid is found under its name.
             c.Rename("global_radiation", "x1");
             c.Rename("sunshine_duration", "x2");
         },
         46, "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"},
        {"Penman-Monteith without humidity", [](EtSection&, SmallCatchment& c) { c.Rename("air_humidity", "x"); },
         46, "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"},
        {"ArcVeg without its fractions", [](EtSection& s, SmallCatchment&) { s.tail = "[ArcVegIntegration]\n1\n"; },
         1400, "[ArcVegIntegration] is active but there are no or not all fraction grids found"},
        {"unreadable write code", [](EtSection& s, SmallCatchment&) { s.etpName = ""; }, 17,
         "error in control file, Writegrid ETP for ; evapotranspirationnot found!"},
        {"no wind", [](EtSection&, SmallCatchment& c) { c.Rename("wind_speed", "x"); }, 33,
         "wind_speed not found in memory,\nThese data are needed within evapotranspiration"},
        {"lake without ponding storage",
         [](EtSection& s, SmallCatchment& c) {
             // A lake-code grid and an active [lake_model] section are given, but no
             // ponding_storage grid, which is expected to stop the set-up with 28.
             c.Add("lake_codes", 1.0);
             s.tail = "[lake_model]\n1\n1\n0.08\n0.001\n";
         },
         28, "LAKE-grid was found, but no POND-Grid. For using lakes,"},
        {"lake initialization 3",
         [](EtSection& s, SmallCatchment& c) {
             // This time ponding storage exists, so the set-up gets past the grid check to the
             // section's second value, 3, which it is expected to refuse with 211.
             c.Add("lake_codes", 1.0);
             c.Add("ponding_storage", 1.0);
             s.tail = "[lake_model]\n1\n3\n0.08\n0.001\n";
         },
         211, "Error in initialization method for [lake_model].\nAllowed values are 1"},
        {"grid table full",
         [](EtSection&, SmallCatchment& c) {
             // Filler grids occupy the grid table so that no free entry is left when the
             // evapotranspiration grids are registered, giving code 12.
             for (int i = 0; i < 975; ++i) c.Add("filler" + std::to_string(i), 0.0);
         },
         12, "no free grid"},
    };
    expect_each_stops(cases);
}

// The monthly lists: a value that is no number named as itself, a
// thirteenth value, each with the file and its line.
TEST(EvapotranspirationSetUp, DamagedMonthlyListsStopNamingLineAndValue) {
    const std::vector<Failure> cases = {
        {"nan among the PEC values", [](EtSection& s, SmallCatchment&) { s.pec = "1.2 1.2 nan 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2"; },
         45, ", line 5, [evapotranspiration]: \n---------------------- error in evapotranspiration model ------------------- "
             "\nthere have to be 12 (monthly) values for the PEC-parameter for \nHAMON-evaporation in the control file.\n"
             "\"nan\" is no number"},
        {"thirteen PEC values", [](EtSection& s, SmallCatchment&) { s.pec += " 1.2"; }, 45,
         ", line 5, [evapotranspiration]: the line of the PEC-parameter for  HAMON-evaporation holds more than its 12 "
         "monthly values"},
        {"nan among the temperature amplitudes", [](EtSection& s, SmallCatchment&) { s.amplitudes = "8 8 8 nan 8 8 8 8 8 8 8 8"; },
         10, ", line 31, [evapotranspiration]: error reading the monthly temperature amplitudes in [evapotranspiration]\n"
             "\"nan\" stands where value 4 of 12 belongs"},
    };
    expect_each_stops(cases);
}

// Monthly values below 0 are taken as the formulas take them, each list's
// months named in a WARNING: a PEC or fh factor below 0 gives no potential
// evapotranspiration in its month (the formula's value below 0 is taken as
// 0), an amplitude below 0 lowers the day's temperature of a daily step and
// raises the night's.
TEST(EvapotranspirationSetUp, MonthlyValuesBelowZeroAreTakenAndNamed) {
    // `warning` is looked for directly after the control file's path, and `check` runs after one
    // daily step, so each case tests both the warning and its effect on the step.
    struct Case {
        std::string name;
        std::function<void(EtSection&)> change;
        std::string warning;  // after the control file's name
        std::function<void(SmallCatchment&)> check;  // after a daily step on 10 March
    };
    const std::vector<Case> cases = {
        {"Hamon with PEC below 0 in February and March",
         [](EtSection& s) {
             s.method = 2;
             // PEC is below 0 in February and March, so the March step's potential transpiration
             // is expected to be cut to 0.
             s.pec = "1.2 -1.2 -1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2";
         },
         ", line 5, [evapotranspiration]: the PEC-parameter for  HAMON-evaporation of months 2, 3 below 0 taken: the "
         "potential evapotranspiration it gives is below 0 and taken as 0",
         [](SmallCatchment& c) { EXPECT_EQ(c.Grid("pot_transpiration0")[1][1], 0.0); }},
        {"Haude with fh below 0 in March",
         [](EtSection& s) {
             s.method = 4;
             // Only March's fh is negative, and the step falls in March, so its potential
             // transpiration is 0.
             s.fh = "0.2 0.2 -0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.2 0.2";
         },
         ", line 6, [evapotranspiration]: the fh-parameter for  HAUDE-evaporation of month 3 below 0 taken",
         [](SmallCatchment& c) { EXPECT_EQ(c.Grid("pot_transpiration0")[1][1], 0.0); }},
        {"Haude with fh below 0 in April only", [](EtSection& s) {
             s.method = 4;
             // Only April is negative, so the March step uses the positive 0.3 and gives about
             // 3.4977; a negative month affects only its own month.
             s.fh = "0.2 0.2 0.3 -0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.2 0.2";
         },
         ", line 6, [evapotranspiration]: the fh-parameter for  HAUDE-evaporation of month 4 below 0 taken",
         [](SmallCatchment& c) { EXPECT_NEAR(c.Grid("pot_transpiration0")[1][1], 3.4977, 1e-3); }},
        {"Penman-Monteith with amplitudes below 0", [](EtSection& s) { s.amplitudes = "-8 -8 -8 -8 -8 -8 -8 -8 -8 -8 -8 -8"; },
         ", line 31, [evapotranspiration]: the daily temperature amplitude of months 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, "
         "12 below 0 taken: a daily step's day is made colder, its night warmer",
         [](SmallCatchment& c) {
             // from 15 and 10 degC: the day lowered, the night raised
             EXPECT_LT(c.Grid("temperature")[1][1], 15.0);
             // Negative amplitudes reverse the split: the day temperature falls below its 15 and
             // the night temperature rises above its 10.
             EXPECT_GT(c.Grid("temperature_night")[1][1], 10.0);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SmallCatchment c(1, 1);
        add_cell_grids(c);
        EtSection s;
        k.change(s);
        c.Control(s.text());
        EtModule m = make_et(c);
        // The warning must directly follow the control file path, so a message carrying a
        // different prefix would not match.
        EXPECT_NE(c.Console().find(c.settings.controlFilePath + k.warning), std::string::npos) << c.Console();
        // StepDate is minute, hour, day, month, year: a whole-day step on 10 March 2021, the month
        // whose values the checks depend on.
        m->RunPotentialStep(StepDate{0, 24, 10, 3, 2021});
        k.check(c);
    }
}

TEST(EvapotranspirationSetUp, SettingsAsRead) {
    struct Case {
        std::string name;
        std::function<void(EtSection&)> change;
        std::function<void(const verdunstungsmodellklasse&, const SmallCatchment&)> check;
    };
    // Each case changes one line of the default section and reads a member back from the built
    // module. For the linear polynomial 0.5 - x the expected threshold is its root, 0.5.
    const std::vector<Case> cases = {
        {"linear sunshine polynomial", [](EtSection& s) { s.sunshinePolynomial = "0.5 -1 0 0"; },
         [](const verdunstungsmodellklasse& m, const SmallCatchment&) { EXPECT_EQ(m.sunshineThreshold, 0.5); }},
        {"cubic sunshine polynomial: the larger root of its slope", [](EtSection&) {},
         [](const verdunstungsmodellklasse& m, const SmallCatchment&) {
             // S'(x) = -0.808 + 3.498 x - 0.717 x^2 is 0 at 0.2431 and 4.6356
             EXPECT_NEAR(m.sunshineThreshold, 0.2431, 1e-4);
         }},
        {"no cloudiness line", [](EtSection& s) { s.cloudinessLine = ""; },
         [](const verdunstungsmodellklasse& m, const SmallCatchment&) { EXPECT_EQ(m.hamonOpenWater, 1.0); }},
        {"open-water factor", [](EtSection& s) { s.hamonLine = "HamonCorrectionOpenWater = 0.8"; },
         [](const verdunstungsmodellklasse& m, const SmallCatchment&) { EXPECT_EQ(m.hamonOpenWater, 0.8); }},
        {"open-water factor without =", [](EtSection& s) { s.hamonLine = "HamonCorrectionOpenWater 0.8"; },
         [](const verdunstungsmodellklasse& m, const SmallCatchment&) { EXPECT_EQ(m.hamonOpenWater, 1.0); }},
        {"open-water key misspelled: named, the factor stays 1",
         [](EtSection& s) { s.hamonLine = "HamonCorectionOpenWater = 0.8"; },
         [](const verdunstungsmodellklasse& m, const SmallCatchment& c) {
             // The misspelt key leaves the factor at its default 1; the console names the key and
             // suggests the correct spelling. A missing "=" or a blank cloudiness line also leaves
             // the factor at 1.
             EXPECT_EQ(m.hamonOpenWater, 1.0);
             EXPECT_NE(c.Console().find("[evapotranspiration]: the key \"HamonCorectionOpenWater\" is not read by the "
                                        "model and is ignored; did you mean \"HamonCorrectionOpenWater\"?"),
                       std::string::npos)
                 << c.Console();
         }},
        {"monthly tables wrap around the year",
         [](EtSection& s) { s.amplitudes = "1 2 3 4 5 6 7 8 9 10 11 12"; },
         [](const verdunstungsmodellklasse& m, const SmallCatchment&) {
             // The monthly arrays hold 14 slots, with month m in slot m. With amplitudes 1..12,
             // slot 0 holds December's 12 and slot 13 holds January's 1, so a step one month
             // beyond either end of the year reads the adjacent month.
             EXPECT_EQ(m.temperatureAmplitude[0], 12.0);
             EXPECT_EQ(m.temperatureAmplitude[13], 1.0);
             EXPECT_EQ(m.hamonCoefficient[13], 1.2);
             EXPECT_EQ(m.haudeFactor[0], 0.2);
             EXPECT_DOUBLE_EQ(m.amplitudeNightShare, 0.4);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SmallCatchment c(1, 1);
        add_cell_grids(c);
        EtSection s;
        k.change(s);
        c.Control(s.text());
        // make_et builds the module from the control text just set; the check receives the module
        // itself and the catchment, so it can read both members and console output.
        EtModule m = make_et(c);
        k.check(*m, c);
    }
}

TEST(EvapotranspirationSetUp, LayerGridsAndTheirFileNames) {
    // The first name has an extension, so the layer files insert _Layer_n before ".asc". The
    // second has none, so _Layer_n is simply appended, e.g. out.d/etp_Layer_2.
    for (const std::string& etp : {std::string("etp.asc"), std::string("out.d/etp")}) {
        SCOPED_TRACE(etp);
        SmallCatchment c(1, 1);
        MultilayerLanduseTable layers;
        layers = layered_table(3);
        c.settings.multilayerLanduseTable = &layers;
        add_cell_grids(c, 3);
        EtSection s;
        s.etpName = etp;
        c.Control(s.text());
        EtModule m = make_et(c);
        const std::string stem = etp == "etp.asc" ? "etp" : "out.d/etp";
        const std::string extension = etp == "etp.asc" ? ".asc" : "";
        int first = 0;
        // Layer 0 keeps the write name exactly as given, while layers 1 to 3 get the derived
        // names; this covers the cell total and three land-use layers.
        for (int n = 0; n <= 3; ++n) {
            int entry = 1;
            while (!(*c.table)[entry].GridNameIs("pot_transpiration" + std::to_string(n))) ++entry;
            const std::string expected = n == 0 ? etp : stem + "_Layer_" + std::to_string(n) + extension;
            EXPECT_EQ((*c.table)[entry].fileName.value_or(""), expected);
            EXPECT_TRUE((*c.table)[entry + 1].GridNameIs("real_transpiration" + std::to_string(n)));
            EXPECT_TRUE((*c.table)[entry + 2].GridNameIs("potential_InterceptionEvap" + std::to_string(n)));
            if (n == 0) first = entry;
            // Layer n must begin 3n entries after layer 0, e.g. layer 2 at first + 6, so the three
            // grids of each layer take consecutive entries in layer order.
            EXPECT_EQ(entry, first + 3 * n) << "three consecutive entries per layer";
        }
    }
}

TEST(EvapotranspirationSetUp, SubDailyHamonWarnsAndRuns) {
    SmallCatchment c(1, 1);
    add_cell_grids(c);
    EtSection s;
    s.method = 2;
    s.step = 60;
    c.Control(s.text());
    EtModule m = make_et(c);
    EXPECT_NE(c.Console().find("HAUDE should only be used\nfor daily time steps or larger."), std::string::npos);
    // diag.xml must record level 2; the test treats this as a warning, so the module is still
    // built and returned by make_et.
    EXPECT_NE(testsupport::read_file(c.dir.file("diag.xml")).find("level=\"2\""), std::string::npos)
        << "a warning, not a failure";
    EXPECT_NE(c.Console().find("actual parameters: method: 2, timestep: 60 minutes"), std::string::npos);
}

TEST(EvapotranspirationSetUp, ResponseUnitNumbersAreCheckedOnce) {
    SmallCatchment c(1, 3);
    add_cell_grids(c);
    // Every cell names unit 1 except cell 3, which names unit 2; the list holds no unit 2.
    double** units = c.Add("HydrologicResponseUnits", 1.0);
    double** master = c.Add("MasterHydrologicResponseUnits", -9999.0);
    master[1][1] = 1.0;
    units[1][3] = 2.0;  // no such unit
    HydrologicResponseUnit one;
    one.number = 1;
    one.masterRow = 1;
    one.masterColumn = 1;
    HydrologicResponseUnitList list;
    // The list starts with a default element, so the unit numbered 1 sits at index 1.
    list.emplace_back();
    list.push_back(std::make_unique<HydrologicResponseUnit>(one));
    c.settings.spinUpSwitch = 2;
    c.settings.hydrologicResponseUnits = &list;
    c.Control(EtSection{}.text());
    // The set-up is expected to stop with 1401 and to name the cell by row and column together
    // with the unit number it could not find.
    EXPECT_EQ(et_failure(c), 1401);
    EXPECT_NE(c.Console().find("the cell in row 1, column 3 of evapotranspiration names the hydrologic response unit 2"),
              std::string::npos)
        << c.Console();
}

TEST(EvapotranspirationSetUp, SwitchedOffItReadsAndRegistersNothing) {
    SmallCatchment c(1, 1);
    add_cell_grids(c);
    EtSection s;
    s.on = 0;
    c.Control(s.text());
    EtModule m = make_et(c);
    // With the switch at 0, no output grid is registered, so the name lookup returns null.
    EXPECT_EQ(c.Grid("pot_transpiration0"), nullptr);
    double** grid = c.Grid("temperature");
    // Each entry point is called on the switched-off module to show that it returns without using
    // the grids; the temperature grid serves only as a non-null argument, and radiationRatio stays
    // null afterwards.
    m->SetCorrectedRadiation(grid);
    m->SetSolidSnowStorage(grid);
    EXPECT_EQ(m->radiationRatio, nullptr);
    EXPECT_EQ(m->LinkSoilStorage(), nullptr);
    m->RunPotentialStep(StepDate{0, 24, 1, 1, 2021});
    m->RunSnowEvaporation(StepDate{0, 24, 1, 1, 2021});
    m->BeginStep(StepDate{0, 24, 1, 1, 2021}, 0);
    m->EndStep(StepDate{0, 24, 1, 1, 2021}, 0);
    m->FlushBuffers();
}

}  // namespace
