// Potential evapotranspiration against published worked examples and hand
// calculations, the daily temperature split of Penman-Monteith, and the
// parallel pass: the same grids for any thread count, failures reported, not
// crashed on.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "radiation_et/et_formulas.h"
#include "setup/spin_up.h"
#include "tables/parameter_tables.h"
#include "tests/radiation_et/et_test_support.h"

using namespace radtest;

namespace {

// FAO-56 (Allen et al. 1998) Examples 17 (Bangkok, April, monthly means) and
// 18 (Brussels, 6 July): ETo from the example's net radiation, ground heat,
// temperature, pressure and vapour-pressure deficit with the reference crop's
// r_a = 208/u2 and r_s = 70 s/m. The module's own latent heat and saturation
// slope differ slightly from FAO's, hence 1 %.
TEST(PenmanMonteith, CombinationMatchesFaoExamples) {
    struct Example {
        const char* name;
        double temperature, pressureHpa, netRadiationMJ, groundHeatMJ, wind, deficitHpa, eto;
    };
    for (const Example& e : {Example{"Example 17", 30.2, 1013.0, 14.33, 0.14, 2.0, 15.7, 5.72},
                             Example{"Example 18", 16.9, 1001.0, 13.28, 0.0, 2.078, 5.89, 3.88}}) {
        SCOPED_TRACE(e.name);
        // Multiplying MJ by 1e6/3600 gives Wh per square metre, which the module's latent heat
        // turns into mm. For Example 17 that is 14.33 − 0.14 = 14.19 MJ, or about 3942 Wh.
        const double energyMm = (e.netRadiationMJ - e.groundHeatMJ) * 1e6 / 3600.0 / et::latent_heat(e.temperature);
        // The reference crop's aerodynamic resistance is 208/2.0 = 104 s/m for Example 17 and
        // 208/2.078 ≈ 100.1 s/m for Example 18.
        const double ra = 208.0 / e.wind;
        // 1440 is the daily step in minutes, as in the Wendling and Haude calls below.
        const double aero = et::aerodynamic_term(1.0, 1440.0, e.deficitHpa, e.temperature, ra);
        const double dg = et::slope_over_psychrometric(e.temperature, e.pressureHpa);
        // The tolerance is 1 % of each expected value: about 0.057 mm for Example 17 and 0.039 mm
        // for Example 18.
        EXPECT_NEAR(et::combination(dg, energyMm, aero, 70.0, ra), e.eto, 0.01 * e.eto);
    }
}

// DVWK (1996) Merkblatt 238, worked by hand.
TEST(PotentialEvapotranspiration, WendlingAndHaudeByHand) {
    // Wendling: (0.36*5000 Wh/m2 * (1.1 - 0.2) + 93) * 37 / (138 * 150)
    EXPECT_NEAR(et::wendling(5000.0, 0.2, 1.0, 15.0, 1440.0), 3.06188, 1e-5);
    // Haude: e_s(20) = 23.318 hPa, half saturated, fh 0.3
    EXPECT_NEAR(et::haude(et::haude_saturation(20.0), 0.3, 0.5, 1440.0), 3.4977, 1e-3);
    EXPECT_NEAR(et::haude_saturation(-5.0), 4.015, 1e-3) << "over ice below 0";
    // 56.1 hPa * 0.3 * 0.9 = 15.2 mm is capped at 7 mm a day, before the step share
    EXPECT_EQ(et::haude(et::haude_saturation(35.0), 0.3, 0.9, 1440.0), 7.0);
    // 720 minutes is half of the 1440-minute day, so the capped 7 mm becomes 3.5 mm. Taking the
    // share first would give 7.6 mm, which the cap would turn back into 7.
    EXPECT_EQ(et::haude(et::haude_saturation(35.0), 0.3, 0.9, 720.0), 3.5);
}

// Grids are indexed from 1, as every loop here runs from 1 to nrows and ncols, so [1][1] is the
// first cell of the catchment.
double cell_value(SmallCatchment& c, const char* name) { return c.Grid(name)[1][1]; }

// Method 3 is Wendling and method 4 is Haude. Each is checked against the by-hand values above on
// a fresh one-cell catchment filled by add_cell_grids.
TEST(PotentialEvapotranspiration, ModuleMethodsByHand) {
    struct Case {
        int method;
        StepDate date;
        double etp;
        const char* why;
    };
    // After the leading 0, StepDate takes the hour (24 for a daily step), then day, month and
    // year, as the March case 10.3 shows.
    const std::vector<Case> cases = {
        {3, StepDate{0, 24, 15, 6, 2021}, 3.06188, "Wendling with 5000 Wh/m2, albedo 0.2, 15 C"},
        {4, StepDate{0, 24, 10, 3, 2021}, 3.4977, "Haude of 20 C at half saturation in March"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        SmallCatchment c(1, 1);
        add_cell_grids(c);
        EtSection s;
        s.method = k.method;
        c.Control(s.text());
        EtModule m = make_et(c);
        m->RunPotentialStep(k.date);
        EXPECT_NEAR(cell_value(c, "pot_transpiration0"), k.etp, 1e-3);
        // For these methods, layer one and the interception demand repeat the total instead of
        // splitting it. Penman-Monteith below differs: there the total is the layer value plus the
        // soil evaporation.
        EXPECT_EQ(cell_value(c, "pot_transpiration1"), cell_value(c, "pot_transpiration0"));
        EXPECT_EQ(cell_value(c, "potential_InterceptionEvap0"), cell_value(c, "pot_transpiration0"));
        EXPECT_NEAR(cell_value(c, "potential_evaporation"), 0.4 * k.etp, 1e-3) << "the uncovered 40 %";
    }
}

// Haude on a March date. 35 °C at 10 % humidity exceeds the cap and gives 7 mm. A vapour pressure
// of 30 hPa lies above the 23.318 hPa saturation at 20 °C and gives 0, not a negative value. Half
// of 23.318 hPa reproduces the by-hand 3.4977 mm.
TEST(PotentialEvapotranspiration, HaudeCapAndSaturatedAir) {
    struct Case {
        double temperature14;
        const char* humidityGrid;
        double humidity;
        double etp;
    };
    for (const Case& k : {Case{35.0, "air_humidity_14", 0.1, 7.0}, Case{20.0, "vapor_pressure_14", 30.0, 0.0},
                          Case{20.0, "vapor_pressure_14", 23.318 / 2.0, 3.4977}}) {
        SCOPED_TRACE(k.humidityGrid);
        SmallCatchment c(1, 1);
        add_cell_grids(c);
        c.Grid("temperature_14")[1][1] = k.temperature14;
        // With the relative-humidity grid renamed away, the case's vapour-pressure grid is the
        // only humidity grid the module can read.
        if (std::string(k.humidityGrid) == "vapor_pressure_14") c.Rename("air_humidity_14", "unused");
        c.Add(k.humidityGrid, k.humidity);
        EtSection s;
        s.method = 4;
        c.Control(s.text());
        EtModule m = make_et(c);
        m->RunPotentialStep(StepDate{0, 24, 10, 3, 2021});
        EXPECT_NEAR(cell_value(c, "pot_transpiration0"), k.etp, 1e-3);
    }
}

// Lu et al. (2005): PET = 0.1651 * Ld * RHOSAT * KPEC, Ld the daylight in
// units of 12 hours, here from the FAO-56 day length (eq. 34): within 1 %.
TEST(PotentialEvapotranspiration, HamonAfterLu) {
    struct Case {
        long day, month;
        int dayOfYear;
        double temperature;
    };
    // The cases cover the June solstice, a frosty January day and a September day. dayOfYear must
    // match day and month for the reference below.
    for (const Case& k : {Case{21, 6, 172, 15.0}, Case{15, 1, 15, -2.0}, Case{15, 9, 258, 12.0}}) {
        SCOPED_TRACE(k.dayOfYear);
        SmallCatchment c(1, 1);
        add_cell_grids(c);
        c.Grid("temperature")[1][1] = k.temperature;
        EtSection s;
        s.method = 2;
        c.Control(s.text());
        EtModule m = make_et(c);
        m->RunPotentialStep(StepDate{0, 24, k.day, k.month, 2021});

        // The expected value assumes the catchment lies at 50° latitude.
        const double phi = 50.0 * M_PI / 180.0;
        const double delta = 0.409 * std::sin(2.0 * M_PI * k.dayOfYear / 365.0 - 1.39);
        // Day length in hours comes from the sunset hour angle. For day 172 the declination is
        // about 0.409 rad, and tan 50° · tan 0.409 ≈ 0.517. Then acos(−0.517) ≈ 2.114 rad, so the
        // day lasts about 16.15 h and Ld ≈ 1.346.
        const double dayLength = 24.0 / M_PI * std::acos(-std::tan(phi) * std::tan(delta));
        const double t = k.temperature;
        // Saturation vapour pressure in hPa: about 17.05 hPa at 15 °C.
        const double saturation = 6.108 * std::exp(17.26939 * t / (t + 237.3));
        // RHOSAT is 216.7·e/(T + 273.3) and KPEC is 1.2. At 15 °C on day 172 this gives 0.1651 ·
        // 1.346 · 12.82 · 1.2 ≈ 3.42 mm.
        const double expected = 0.1651 * (dayLength / 12.0) * (216.7 * saturation / (t + 273.3)) * 1.2;
        EXPECT_NEAR(cell_value(c, "pot_transpiration0"), expected, 0.01 * expected);
    }
}

// Each case runs the same cell twice and compares the two results. The first run treats the cell
// as a lake with both factors set; the second switches the lake off and drops the factors.
TEST(PotentialEvapotranspiration, HamonOpenWaterAndLanduseFactor) {
    struct Case {
        double landuseFactor;
        double expectedFactor;
    };
    // A land-use factor other than 1 wins over the open-water factor.
    for (const Case& k : {Case{1.0, 0.8}, Case{0.5, 0.5}}) {
        SmallCatchment c(1, 1);
        add_cell_grids(c);
        c.Add("lake_codes", 3.0);
        c.Add("ponding_storage", 10.0);
        EtSection s;
        s.method = 2;
        s.hamonLine = "HamonCorrectionOpenWater = 0.8";
        s.tail = "[lake_model]\n1\n1\n0.08\n0.001\n";
        c.Control(s.text());
        EtModule m = make_et(c);
        // The lake section is read by a separate call after make_et, before the first step.
        m->ReadLakeSection("[lake_model]");
        // The second entry is the factor under test: 1.0 leaves the open-water 0.8 in force, while
        // 0.5 wins over it.
        m->landuse.hamonFactor = {1.0, k.landuseFactor};
        m->RunPotentialStep(StepDate{0, 24, 21, 6, 2021});
        const double lake = cell_value(c, "pot_transpiration0");
        // The reference run keeps the date and inputs and differs only in the factor, so a 1e-12
        // tolerance is enough.
        m->lakeSwitch = 0;
        m->landuse.hamonFactor.clear();
        m->RunPotentialStep(StepDate{0, 24, 21, 6, 2021});
        EXPECT_NEAR(lake, k.expectedFactor * cell_value(c, "pot_transpiration0"), 1e-12);
    }
}

// A daily step splits the mean temperature into day and night values using a sunshine-based
// amplitude. It also scales the global radiation once SetCorrectedRadiation has handed the module
// the 1.5 correction grid.
TEST(PenmanMonteith, DailyStepSplitsTheTemperatureAndCorrectsTheRadiation) {
    SmallCatchment c(1, 1);
    add_cell_grids(c);
    double** kappa = c.Add("radiation_correction", 1.5);
    c.Control(EtSection{}.text());
    EtModule m = make_et(c);
    m->SetCorrectedRadiation(kappa);
    m->RunPotentialStep(StepDate{0, 24, 15, 1, 2021});

    // With sunshine 0.5 the ratio is 0.23 + 0.165 + 0.085 + 0.0125 = 0.4925.
    const double q = 0.23 + 0.33 * 0.5 + 0.34 * 0.25 + 0.10 * 0.125;  // radiation ratio of half sunshine
    // 0.4925 · 8 ≈ 3.94 °C.
    const double amplitude = q * 8.0;                                   // at elevation 0
    // On day 15 the seasonal term is 0.1 · cos(0.258) ≈ 0.0967.
    const double annual = 0.1 * std::cos(2.0 * 3.14159265359 * 15 / 365.0);
    // The day value is 15 + 3.94 · 0.6967 ≈ 17.74 °C; below, the night value is 10 − 3.94 · 0.3033
    // ≈ 8.81 °C.
    EXPECT_NEAR(cell_value(c, "temperature"), 15.0 + amplitude * (0.6 + annual), 1e-12);
    EXPECT_NEAR(cell_value(c, "temperature_night"), 10.0 - amplitude * (0.4 - annual), 1e-12);
    // The corrected radiation is 5000 · 1.1925 = 5962.5 Wh per square metre, and global_radiation
    // itself holds it after the step.
    const double corrected = 5000.0 * (1.0 + 0.77 * 0.5 * 0.5);
    EXPECT_NEAR(cell_value(c, "global_radiation"), corrected, 1e-9) << "later modules see the corrected input";
    EXPECT_NEAR(cell_value(c, "AspectCorrectedGlobalRadiation"), corrected, 1e-9);
    const double etp1 = cell_value(c, "pot_transpiration1");
    EXPECT_GT(etp1, 0.0);
    // Penman-Monteith splits the total into layer-one transpiration plus soil evaporation, with
    // nothing left over.
    EXPECT_NEAR(cell_value(c, "pot_transpiration0"), etp1 + cell_value(c, "potential_evaporation"), 1e-12);
}

TEST(PenmanMonteith, LowerLayerGetsWhatPassesTheUpper) {
    SmallCatchment c(1, 1);
    MultilayerLanduseTable layers;
    // layered_table(2) defines two layers, and add_cell_grids with 2 provides the grids for both.
    layers = layered_table(2);
    c.settings.multilayerLanduseTable = &layers;
    add_cell_grids(c, 2);
    c.Control(EtSection{}.text());
    EtModule m = make_et(c);
    ASSERT_EQ(m->layerCount, 2);
    m->RunPotentialStep(StepDate{0, 24, 15, 7, 2021});
    const double upper = cell_value(c, "pot_transpiration1");
    const double lower = cell_value(c, "pot_transpiration2");
    EXPECT_GT(upper, lower) << "the same layer below sees less energy and more resistance";
    EXPECT_GT(lower, 0.0);
    // The total is the sum of both layers and the soil evaporation.
    EXPECT_NEAR(cell_value(c, "pot_transpiration0"), upper + lower + cell_value(c, "potential_evaporation"), 1e-12);
    // Without the lower layer the upper one is the bottom and its soil evaporates.
    const double withLower = cell_value(c, "potential_evaporation");
    // Setting land use and leaf area to -9999 removes the lower layer from this cell. The same
    // module then runs again with no other change.
    c.Grid("landuse2")[1][1] = -9999.0;
    c.Grid("leaf_area_index2")[1][1] = -9999.0;
    m->RunPotentialStep(StepDate{0, 24, 15, 7, 2021});
    EXPECT_EQ(cell_value(c, "pot_transpiration2"), 0.0);
    EXPECT_GT(cell_value(c, "potential_evaporation"), withLower);
}

// Two cells: the second is a lake (code 4) with 100 of ponding storage, and the land cell beside
// it is the comparison.
TEST(PenmanMonteith, LakeCellEvaporatesAsOpenWater) {
    SmallCatchment c(1, 2);
    add_cell_grids(c);
    double** lake = c.Add("lake_codes", 0.0);
    lake[1][2] = 4.0;
    c.Add("ponding_storage", 100.0);
    EtSection s;
    s.tail = "[lake_model]\n1\n1\n0.08\n0.001\n";
    c.Control(s.text());
    EtModule m = make_et(c);
    m->ReadLakeSection("[lake_model]");
    m->RunPotentialStep(StepDate{0, 24, 15, 7, 2021});
    double** eip = c.Grid("potential_InterceptionEvap1");
    double** evap = c.Grid("potential_evaporation");
    double** etp = c.Grid("pot_transpiration1");
    EXPECT_GT(eip[1][1], 0.0);
    EXPECT_EQ(eip[1][2], 0.0) << "water has no interception";
    EXPECT_EQ(evap[1][2], 0.0) << "nor soil";
    EXPECT_GT(etp[1][2], etp[1][1]) << "open water evaporates more than the crop transpires";
}

// Random inputs on a grid large enough for the threads.
void rough_inputs(SmallCatchment& c) {
    add_cell_grids(c);
    // The seed is fixed at 777, so each call fills identical grids and runs with different thread
    // counts see the same inputs.
    unsigned state = 777;
    auto next = [&] {
        // A linear congruential step: unsigned arithmetic wraps modulo 2^32, and the top 24 bits
        // over 2^24 give a value in [0, 1). Each grid value is thus scaled by a factor in [0.5,
        // 1.5).
        state = state * 1103515245u + 12345u;
        return (state >> 8) / 16777216.0;
    };
    for (const char* name : {"temperature", "global_radiation", "sunshine_duration", "air_humidity",
                             "leaf_area_index1", "wind_speed", "[elevation_model]"}) {
        double** g = c.Grid(name);
        for (int r = 1; r <= c.nrows; ++r)
            for (int col = 1; col <= c.ncols; ++col) g[r][col] *= 0.5 + next();
    }
    // The first cell's elevation is set after the scaling, so it is exactly 300.
    c.Grid("[elevation_model]")[1][1] = 300.0;
    double** landuse = c.Grid("landuse1");
    // One no-data land-use cell makes the parallel pass meet a cell without land use.
    landuse[3][4] = -9999.0;
}

// For each method, the grids from 1, 2 and 8 threads must match exactly, not within a tolerance.
TEST(PotentialEvapotranspiration, GridsAreTheSameForAnyThreadCount) {
    testsupport::ThreadsOnSmallGrids threadsOnAnyGrid;
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        std::vector<std::vector<double>> results;
        for (int threads : {1, 2, 8}) {
            omp_set_num_threads(threads);
            SmallCatchment c(256, 256);
            rough_inputs(c);
            EtSection s;
            s.method = method;
            c.Control(s.text());
            EtModule m = make_et(c);
            m->RunPotentialStep(StepDate{0, 24, 3, 5, 2021});
            std::vector<double> values;
            for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap1",
                                     "potential_evaporation", "temperature", "temperature_night", "cloudiness"}) {
                double** g = c.Grid(name);
                // Column 0 is skipped because the grids are used from index 1.
                for (int r = 1; r <= c.nrows; ++r) values.insert(values.end(), g[r] + 1, g[r] + c.ncols + 1);
            }
            results.push_back(values);
        }
        // The thread count is a process-wide setting, so it is set back to all processors for the
        // tests that follow.
        omp_set_num_threads(omp_get_num_procs());
        EXPECT_TRUE(results[0] == results[1]);
        EXPECT_TRUE(results[0] == results[2]);
    }
}

// Two bad land-use entries sit in a 256 × 256 grid under 8 threads. The report must name row 40,
// column 250, which comes first in row order, even if a thread reaches the row-200 cell earlier.
// The pass must stop with code 1401.
TEST(PotentialEvapotranspiration, BadLanduseEntryInTheParallelPassStopsWithTheFirstCell) {
    testsupport::ThreadsOnSmallGrids threadsOnAnyGrid;
    omp_set_num_threads(8);
    SmallCatchment c(256, 256);
    add_cell_grids(c);
    c.Grid("landuse1")[200][17] = 9.0;
    c.Grid("landuse1")[40][250] = 5.0;
    EtSection s;
    s.method = 2;
    c.Control(s.text());
    EtModule m = make_et(c);
    m->landuse.hamonFactor = {1.0, 1.0};
    try {
        m->RunPotentialStep(StepDate{0, 24, 3, 5, 2021});
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 1401);
    }
    // This reset follows the try block, so it runs whether or not the step threw.
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_NE(c.Console().find("the land-use entry 5.000000 in row 40, column 250"), std::string::npos)
        << c.Console();
}

}  // namespace

namespace {

// Hourly steps: the night takes the mean sunshine of the day before.
TEST(PenmanMonteith, NightStepsUseTheMeanSunshineOfTheDay) {
    // Hourly steps with the global radiation grid renamed away.
    SmallCatchment c(1, 1);
    add_cell_grids(c);
    c.Rename("global_radiation", "unused");
    double** sunshine = c.Grid("sunshine_duration");
    EtSection s;
    s.step = 60;
    c.Control(s.text());
    EtModule m = make_et(c);
    // SSDTemp holds the mean sunshine the module keeps over the day's steps.
    double** mean = c.Grid("SSDTemp");
    for (long hour = 1; hour <= 23; ++hour) {
        // Sunshine is 0.2 before noon and 0.6 from hour 12 on, so the expected mean depends on
        // which hours count as daylight.
        sunshine[1][1] = hour < 12 ? 0.2 : 0.6;
        m->RunPotentialStep(StepDate{0, hour, 21, 6, 2021});
    }
    double sum = 0.0;
    int daylight = 0;
    for (long hour = 1; hour <= 23; ++hour) {
        // the same daylight test as the module's, through its own day fraction
        m->currentDate = StepDate{0, hour, 21, 6, 2021};
        // DaylightFraction sets daylightShare for currentDate. Hours with a share above 0.05 enter
        // the expected mean.
        m->DaylightFraction();
        if (m->daylightShare > 0.05) sum += hour < 12 ? 0.2 : 0.6, ++daylight;
    }
    // On 21 June more than ten hours must count, so the mean is never taken over an empty or tiny
    // set.
    ASSERT_GT(daylight, 10);
    EXPECT_NEAR(mean[1][1], sum / daylight, 1e-12);
    EXPECT_EQ(cell_value(c, "AspectCorrectedGlobalRadiation"), 0.0) << "the last step is dark";
    EXPECT_EQ(cell_value(c, "cloudiness"), 0.5);
}

}  // namespace
