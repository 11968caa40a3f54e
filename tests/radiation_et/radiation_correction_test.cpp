// The radiation and temperature correction on a few cells: the ratio of a
// flat and a sloped cell, against an independent sun position, at night, its
// recompute interval, the temperature grids and the failures of its section.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "radiation_et/expokorrklasse.h"
#include "tests/radiation_et/small_catchment.h"

using radtest::SmallCatchment;

namespace {

// The defaults for the section text: method 3, scale 2, recompute on every call, 24 sub-intervals,
// a daily 1440-minute step and the module switched on.
struct Settings {
    int method = 3;
    double scale = 2.0;
    int interval = 1;
    int splits = 24;
    int step = 1440;
    int on = 1;
};

// The lines run in this order: switch, step minutes, method, a file name with 0, the scale, two
// more file-name-and-0 pairs, the recompute interval and the sub-interval count. Doubles print
// through std::to_string, so a scale of 2 reads "2.000000".
std::string section(const Settings& s) {
    return "[radiation_correction]\n" + std::to_string(s.on) + "   # flow control\n" + std::to_string(s.step) +
           "   # minutes\n" + std::to_string(s.method) + "   # method\ntkorr.asc\n0\n" + std::to_string(s.scale) +
           "\nexkorr.asc\n0\nshadow.asc\n0\n" + std::to_string(s.interval) + "\n" + std::to_string(s.splits) + "\n";
}

// Terrain of constant slope and aspect, degrees.
void add_terrain(SmallCatchment& c, double slope, double aspect) {
    c.Add("[elevation_model]", 500.0, 2);
    c.Add("slope_angle", slope);
    c.Add("slope_aspect", aspect);
}

using Module = std::unique_ptr<expokorrklasse, std::function<void(expokorrklasse*)>>;

// The constructor must leave error at 0. The deleter calls Cleanup before delete, so every Module
// is released through Cleanup.
Module make(SmallCatchment& c) {
    int error = -1;
    auto* m = new expokorrklasse(error, "radiation_correction", c.log, c.settings, c.table.get(),
                                 c.statistics.data(), kStatisticTableUsable);
    EXPECT_EQ(error, 0);
    return Module(m, [](expokorrklasse* p) {
        p->Cleanup();
        delete p;
    });
}

// A daily step dated at hour 24 of the given day.
StepDate day(long d, long month, long year = 2021) { return StepDate{0, 24, d, month, year}; }

// Spencer (1971): declination and equation of time from the day angle.
struct SpencerSun {
    double declination;  // radians
    double equationOfTimeHours;
    // The day angle g is 0 on 1 January; for day 172 it is 2π·171/365 ≈ 2.944 rad. The declination
    // comes out in radians. The equation-of-time series is scaled by 229.18 into minutes, then
    // divided by 60 into hours.
    explicit SpencerSun(int dayOfYear) {
        const double g = 2.0 * M_PI * (dayOfYear - 1) / 365.0;
        declination = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                      0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
        equationOfTimeHours = 229.18 / 60.0 *
                              (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                               0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
    }
};

// The clear-sky beam ratio of a south-facing slope over one day, integrated
// minute by minute with the same transmission law.
double reference_ratio(double latitudeDeg, double slopeDeg, int dayOfYear) {
    const SpencerSun sun(dayOfYear);
    const double phi = latitudeDeg * M_PI / 180.0;
    const double beta = slopeDeg * M_PI / 180.0;
    // Beam sums on the slope and on flat ground, taken over every minute of the day; only their
    // ratio is returned.
    double onSlope = 0.0, onFlat = 0.0;
    for (int minute = 0; minute < 1440; ++minute) {
        // Mid-minute clock time shifted by the equation of time gives solar time. The hour angle
        // then moves 15° per hour away from solar noon.
        const double solarTime = (minute + 0.5) / 60.0 + sun.equationOfTimeHours;
        const double omega = (solarTime - 12.0) * 15.0 * M_PI / 180.0;
        const double sinElevation =
            std::sin(phi) * std::sin(sun.declination) + std::cos(phi) * std::cos(sun.declination) * std::cos(omega);
        // Minutes with the sun below 0.017 rad (just under 1°) are skipped, which also keeps
        // 0.9/sinElevation finite.
        if (std::asin(sinElevation) <= 0.017) continue;
        // Transmission falls as the sun sinks: at 30° elevation it is 0.86^(0.9/0.5) = 0.86^1.8 ≈
        // 0.762.
        const double beam = std::pow(0.86, 0.9 / sinElevation);
        // A south-facing slope of tilt β sees the sun as flat ground at latitude φ − β would. On
        // flat ground this term equals sinElevation, so the ratio is 1.
        const double cosIncidence = std::sin(sun.declination) * std::sin(phi - beta) +
                                    std::cos(sun.declination) * std::cos(phi - beta) * std::cos(omega);
        // A negative cosine means the sun is behind the slope, which then gets no beam.
        onSlope += beam * std::max(cosIncidence, 0.0);
        onFlat += beam * sinElevation;
    }
    return onSlope / onFlat;
}

// After two daily steps, flat cells must get exactly 1. Their clear-sky numerator must equal the
// module's whole clear-sky sum.
TEST(RadiationCorrection, LitHorizontalCellHasRatioOne) {
    SmallCatchment c(2, 3);
    add_terrain(c, 0.0, 180.0);
    c.Control(section({}));
    Module m = make(c);
    for (long d : {21L, 22L}) m->RunStep(day(d, 6));
    double** ratio = c.Grid("radiation_correction");
    double** beam = c.Grid("Ieff_max");
    for (int r = 1; r <= 2; ++r)
        for (int col = 1; col <= 3; ++col) {
            EXPECT_EQ(ratio[r][col], 1.0);
            EXPECT_EQ(beam[r][col], m->clearSkySum) << "the numerator of a flat cell is the whole sum";
        }
    EXPECT_GT(m->clearSkySum, 0.0);
    // The corrected radiation handed out is this very grid.
    EXPECT_EQ(m->GetCorrectedRadiation(), ratio);
}

TEST(RadiationCorrection, SouthSlopeAgreesWithAnIndependentSunPosition) {
    // Spencer's sun and a minute-by-minute integral against 24 sub-intervals
    // and the model's own declination and equation of time: within 3 %.
    struct Case {
        long day, month;
        int dayOfYear;
    };
    // The dates run from January through the March equinox and the June solstice to mid-October,
    // at 47° on a 30° south slope.
    for (const Case& k : {Case{15, 1, 15}, Case{21, 3, 80}, Case{21, 6, 172}, Case{15, 10, 288}}) {
        SCOPED_TRACE(std::to_string(k.day) + "." + std::to_string(k.month));
        SmallCatchment c(1, 1);
        c.settings.latitude = 47.0;
        add_terrain(c, 30.0, 180.0);
        c.Control(section({}));
        Module m = make(c);
        m->RunStep(day(k.day, k.month));
        const double expected = reference_ratio(47.0, 30.0, k.dayOfYear);
        // The 3 % tolerance covers 24 sub-intervals against minute steps and two different sun
        // formulas.
        EXPECT_NEAR(c.Grid("radiation_correction")[1][1], expected, 0.03 * expected);
    }
}

// Hour 2 on 10 January, with an hourly step and 4 sub-intervals. The sun is down throughout, so
// the clear-sky sum and ratio are 0 and method 4 passes the temperature through unchanged.
TEST(RadiationCorrection, NightStepHasNoBeam) {
    SmallCatchment c(1, 2);
    add_terrain(c, 20.0, 180.0);
    double** t = c.Add("temperature", 3.5);
    Settings s;
    s.method = 4;
    s.step = 60;
    s.splits = 4;
    c.Control(section(s));
    Module m = make(c);
    m->RunStep(StepDate{0, 2, 10, 1, 2021});
    EXPECT_EQ(m->clearSkySum, 0.0);
    for (int col = 1; col <= 2; ++col) {
        EXPECT_EQ(c.Grid("radiation_correction")[1][col], 0.0);
        EXPECT_EQ(c.Grid("corr_temperature")[1][col], t[1][col]);
    }
    EXPECT_EQ(c.Grid("temperature_night"), nullptr) << "hourly steps keep no night temperature";
}

// Three cells run under method 2 with scale 2 on 15 January at sunshine 0.8: one flat, one tilted
// 30° towards the sun, one 70° facing north.
TEST(RadiationCorrection, TemperatureFollowsTheLogOfTheRatio) {
    SmallCatchment c(1, 3);
    c.Add("[elevation_model]", 500.0, 2);
    double** slope = c.Add("slope_angle", 0.0);
    double** aspect = c.Add("slope_aspect", 180.0);
    slope[1][2] = 30.0;                    // towards the sun
    slope[1][3] = 70.0, aspect[1][3] = 0;  // steep and away from it: no beam at all
    double** t = c.Add("temperature", 1.0);
    double** sunshine = c.Add("sunshine_duration", 0.8);
    Settings s;
    s.method = 2;
    s.scale = 2.0;
    c.Control(section(s));
    Module m = make(c);
    m->RunStep(day(15, 1));
    double** ratio = c.Grid("radiation_correction");
    double** corrected = c.Grid("corr_temperature");
    EXPECT_EQ(corrected[1][1], t[1][1]) << "ratio 1, log 0";
    EXPECT_GT(ratio[1][2], 1.2);
    // The shift is scale · sunshine · ln(ratio), added to the 1 °C input.
    EXPECT_DOUBLE_EQ(corrected[1][2], 1.0 + 2.0 * 0.8 * std::log(ratio[1][2]));
    EXPECT_EQ(ratio[1][3], 0.0);
    // A ratio of 0 is raised to 0.2 for the logarithm. Since ln 0.2 ≈ −1.6094, the result is 1 − 2
    // · 1.6094 · 0.8 ≈ −1.575 °C.
    EXPECT_DOUBLE_EQ(corrected[1][3], 1.0 - 2.0 * 1.6094 * 0.8) << "the logarithm stops at 0.2";
    (void)sunshine;
}

// Polar day and night, hour by hour with one sub-interval per step: the
// weight of the temperature shift (the sun's elevation over its noon
// elevation) never exceeds 1, polar night shifts nothing, a cell without a
// temperature keeps none, and a steep north slope under a low sun gets no beam.
TEST(RadiationCorrection, PolarDaysAndNightsKeepTheShiftWithinItsWeight) {
    struct Case {
        double latitude;
        long day, month;
        bool polarNight;
    };
    // The cases are 70° and 80° at both solstices, plus 47° at the December solstice, where the
    // sun stays low.
    for (const Case& k : {Case{70, 21, 6, false}, Case{80, 21, 6, false}, Case{70, 21, 12, true},
                          Case{80, 21, 12, true}, Case{47, 21, 12, false}}) {
        SCOPED_TRACE(std::to_string(k.latitude) + " deg, " + std::to_string(k.day) + "." + std::to_string(k.month));
        SmallCatchment c(1, 3);
        c.settings.latitude = k.latitude;
        add_terrain(c, 30.0, 180.0);
        // On 21 December at 47°, the noon elevation is about 90 − 47 − 23.4 ≈ 19.6°, far below
        // this north slope's 60° tilt.
        c.Grid("slope_angle")[1][3] = 60.0, c.Grid("slope_aspect")[1][3] = 0.0;  // steep, facing north
        double** t = c.Add("temperature", 1.0);
        // The middle cell has no temperature and must keep -9999 every hour.
        t[1][2] = -9999.0;
        c.Add("sunshine_duration", 0.8);
        Settings s;
        s.method = 2;
        s.step = 60;
        s.splits = 1;
        c.Control(section(s));
        Module m = make(c);
        double** ratio = c.Grid("radiation_correction");
        double** corrected = c.Grid("corr_temperature");
        double largest = 0.0;
        for (long hour = 1; hour <= 24; ++hour) {
            m->RunStep(StepDate{0, hour, k.day, k.month, 2021});
            EXPECT_EQ(corrected[1][2], -9999.0) << "hour " << hour;
            for (int col : {1, 3}) {
                ASSERT_TRUE(std::isfinite(corrected[1][col])) << "hour " << hour;
                EXPECT_GE(ratio[1][col], 0.0);
            }
            if (k.polarNight) {
                EXPECT_EQ(m->clearSkySum, 0.0) << "hour " << hour;
                EXPECT_EQ(corrected[1][1], 1.0) << "hour " << hour;
            }
            const double r = ratio[1][1];
            // A weight is recovered only where the ratio lies above the 0.2 floor and its
            // logarithm is not near 0, which would make the division meaningless.
            if (r > 0.2 && std::fabs(std::log(r)) > 1e-3) {
                // The weight is the actual shift over the full shift scale · sunshine · ln r,
                // where 2 and 0.8 are the scale and sunshine set above.
                const double weight = (corrected[1][1] - 1.0) / (2.0 * 0.8 * std::log(r));
                EXPECT_LE(weight, 1.0 + 1e-9) << "hour " << hour;
                largest = std::max(largest, weight);
            }
            if (k.latitude == 47 && m->clearSkySum > 0.0) {
                EXPECT_EQ(ratio[1][3], 0.0) << "no beam on the north slope, hour " << hour;
            }
        }
        if (!k.polarNight) {
            // On days when the sun rises, some hour near noon must bring the weight above 0.9.
            EXPECT_GT(largest, 0.9) << "near noon the weight is about 1";
        }
    }
}

// Default method 3 on two 30° south slopes in January. Sunshine 0.05 leaves the first cell at
// ratio 1, while sunshine 0.5 lets the second feel its slope.
TEST(RadiationCorrection, OvercastCellsSeeNoExposition) {
    SmallCatchment c(1, 2);
    c.Add("[elevation_model]", 500.0, 2);
    double** slope = c.Add("slope_angle", 30.0);
    c.Add("slope_aspect", 180.0);
    double** sunshine = c.Add("sunshine_duration", 0.05);
    sunshine[1][2] = 0.5;
    c.Control(section({}));
    Module m = make(c);
    m->RunStep(day(15, 1));
    EXPECT_EQ(c.Grid("radiation_correction")[1][1], 1.0);
    EXPECT_GT(c.Grid("radiation_correction")[1][2], 1.2);
    (void)slope;
}

// N = 0 (or below) recomputes on every call, as N = 1 does.
TEST(RadiationCorrection, RecomputesOnEveryNthCall) {
    // Interval 3 recomputes on calls 1, 4 and 7. Intervals 1, 0 and −2 recompute on each of the
    // eight calls.
    struct Case {
        int interval;
        std::vector<int> computing;
    };
    const Case cases[] = {{3, {1, 4, 7}}, {1, {1, 2, 3, 4, 5, 6, 7, 8}}, {0, {1, 2, 3, 4, 5, 6, 7, 8}},
                          {-2, {1, 2, 3, 4, 5, 6, 7, 8}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.interval);
        SmallCatchment c(1, 1);
        add_terrain(c, 30.0, 180.0);
        double** t = c.Add("temperature", 0.0);
        Settings s;
        s.method = 4;
        s.interval = k.interval;
        c.Control(section(s));
        Module m = make(c);
        double** corrected = c.Grid("corr_temperature");
        ASSERT_NE(corrected, nullptr);
        double previous = 0.0;
        double firstShift = 0.0;
        for (int call = 1; call <= 8; ++call) {
            SCOPED_TRACE(call);
            // The temperature rises by one per call and the date by one day, so a recompute shows
            // as a corrected value that moves with the input.
            t[1][1] = call;
            m->RunStep(day(call, 3));
            const bool computes = std::find(k.computing.begin(), k.computing.end(), call) != k.computing.end();
            // The first call's shift, at an input of 1 °C, is the reference. The 0.1 tolerance
            // lets the ratio change a little from day to day.
            if (call == 1) firstShift = corrected[1][1] - 1.0;
            if (computes)
                EXPECT_NEAR(corrected[1][1] - call, firstShift, 0.1) << "tracks the temperature";
            else
                EXPECT_EQ(corrected[1][1], previous) << "keeps the last computed value";
            previous = corrected[1][1];
        }
    }
}

// Flat cells, switched off and on. The night temperature is filled from the temperature either
// way, but the corrected radiation grid exists only when the module is on.
TEST(RadiationCorrection, NightTemperatureIsCopiedEvenWhenSwitchedOff) {
    for (int on : {0, 1}) {
        SCOPED_TRACE(on);
        SmallCatchment c(1, 2);
        add_terrain(c, 0.0, 0.0);
        double** t = c.Add("temperature", 4.0);
        Settings s;
        s.on = on;
        c.Control(section(s));
        Module m = make(c);
        double** night = c.Grid("temperature_night");
        ASSERT_NE(night, nullptr);
        t[1][2] = -3.0;
        m->RunStep(day(1, 2));
        EXPECT_EQ(night[1][1], 4.0);
        EXPECT_EQ(night[1][2], -3.0);
        EXPECT_EQ(m->GetCorrectedRadiation() != nullptr, on == 1);
    }
}

// A method the section does not define is 2, with a warning naming it.
TEST(RadiationCorrection, MethodOutsideOneToFourIsTwo) {
    // 7, 0, −3 and 5 fall back to 2 with a warning naming the value; 4 and 1 are kept without one.
    for (int method : {7, 0, -3, 5, 4, 1}) {
        SCOPED_TRACE(method);
        SmallCatchment c(1, 1);
        add_terrain(c, 0.0, 0.0);
        c.Add("temperature", 4.0);
        Settings s;
        s.method = method;
        c.Control(section(s));
        Module m = make(c);
        const bool defined = method >= 1 && method <= 4;
        EXPECT_EQ(m->method, defined ? method : 2);
        const std::string warning = "[radiation_correction] method = " + std::to_string(method) +
                                    ": not one of 1 to 4 (methode of correction); method 2 is used";
        EXPECT_EQ(c.Console().find(warning) != std::string::npos, !defined) << c.Console();
        // A corrected temperature grid is expected for methods 2 and 4, and a Shadow grid for
        // every method.
        if (m->method == 2 || m->method == 4) {
            EXPECT_NE(c.Grid("corr_temperature"), nullptr);
        }
        EXPECT_NE(c.Grid("Shadow"), nullptr);
    }
}

// Section errors stop with 17 and a missing terrain grid with 33, each with its own console
// message. The cases: a control file with only a snow section, the word "shade" where the method
// number belongs, zero sub-intervals, and 2000 sub-intervals, each shorter than a minute of the
// 1440-minute step.
TEST(RadiationCorrection, SectionFailuresStopWithTheirCode) {
    struct Case {
        std::string name;
        std::string control;
        bool terrain;
        int code;
        std::string message;
    };
    Settings zeroSplits;
    zeroSplits.splits = 0;
    Settings minuteSplits;
    minuteSplits.splits = 2000;
    const std::vector<Case> cases = {
        {"missing section", "[snow_model]\n0\n60\n", true, 17, "[radiation_correction]; (EOF)not found!"},
        {"unreadable method", "[radiation_correction]\n1\n1440\nshade\n", true, 17,
         "methode of correction for ; radiation_correctionnot found!"},
        {"no sub-interval", section(zeroSplits), true, 17, "number of splittings for ; radiation_correction"},
        {"sub-intervals shorter than a minute", section(minuteSplits), true, 17,
         "2000 sub-intervals are more than the 1440 minutes of the step!"},
        {"no terrain", section({}), false, 33, "slope_aspect not found in memory"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SmallCatchment c(1, 1);
        // Elevation is added in every case, so the no-terrain case lacks only the slope and aspect
        // grids.
        c.Add("[elevation_model]", 0.0, 2);
        if (k.terrain) add_terrain(c, 0.0, 0.0);
        c.Control(k.control);
        int error = -1;
        try {
            // The module is built directly with no statistics table. If construction ever
            // succeeded, Cleanup would still run before the object is destroyed.
            expokorrklasse m(error, "radiation_correction", c.log, c.settings, c.table.get(), nullptr, 0);
            ADD_FAILURE() << "no failure";
            m.Cleanup();
        } catch (int code) {
            EXPECT_EQ(code, k.code);
        }
        EXPECT_NE(c.Console().find(k.message), std::string::npos) << c.Console();
    }
}

// Rough terrain large enough for the parallel loops.
void rough_terrain(SmallCatchment& c) {
    double** e = c.Add("[elevation_model]", 0.0, 2);
    double** slope = c.Add("slope_angle", 0.0);
    double** aspect = c.Add("slope_aspect", 0.0);
    double** t = c.Add("temperature", 0.0);
    // The seed is fixed at 12345, so every call yields the same terrain and temperatures.
    unsigned state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return (state >> 8) / 16777216.0;
    };
    for (int r = 1; r <= c.nrows; ++r)
        for (int col = 1; col <= c.ncols; ++col) {
            // Elevation is a smooth wave of ±300 m around 1000 m plus up to 20 m of noise. Slopes
            // span 0–45°, aspects 0–360° and temperatures 0–10 °C.
            e[r][col] = 1000.0 + 300.0 * std::sin(r / 9.0) * std::cos(col / 7.0) + 20.0 * next();
            slope[r][col] = 45.0 * next();
            aspect[r][col] = 360.0 * next();
            t[r][col] = 10.0 * next();
        }
}

// 256 × 256 cells under method 2 on 10 February: all four output grids must match exactly for 1, 2
// and 8 threads.
TEST(RadiationCorrection, GridsAreTheSameForAnyThreadCount) {
    testsupport::ThreadsOnSmallGrids threadsOnAnyGrid;
    std::vector<std::vector<double>> results;
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        SmallCatchment c(256, 256, 25.0);
        rough_terrain(c);
        Settings s;
        s.method = 2;
        c.Control(section(s));
        Module m = make(c);
        m->RunStep(day(10, 2));
        std::vector<double> values;
        for (const char* name : {"radiation_correction", "corr_temperature", "Shadow", "Ieff_max"}) {
            double** g = c.Grid(name);
            for (int r = 1; r <= c.nrows; ++r) values.insert(values.end(), g[r] + 1, g[r] + c.ncols + 1);
        }
        results.push_back(values);
    }
    // The thread count is process-wide, so it is set back before the comparison.
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_TRUE(results[0] == results[2]);
}

// Each run builds the same terrain anew. The grids after 4 April must not depend on whether 3
// April ran first, so a run restarted at midnight must match the unbroken one.
TEST(RadiationCorrection, RestartAtMidnightGivesTheUnbrokenRun) {
    auto run = [](const std::vector<StepDate>& steps) {
        SmallCatchment c(8, 8, 50.0);
        rough_terrain(c);
        Settings s;
        s.method = 2;
        c.Control(section(s));
        Module m = make(c);
        for (const StepDate& d : steps) m->RunStep(d);
        std::vector<double> values;
        for (const char* name : {"radiation_correction", "corr_temperature"}) {
            double** g = c.Grid(name);
            for (int r = 1; r <= c.nrows; ++r) values.insert(values.end(), g[r] + 1, g[r] + c.ncols + 1);
        }
        return values;
    };
    EXPECT_TRUE(run({day(3, 4), day(4, 4)}) == run({day(4, 4)}));
}

}  // namespace

namespace {

// With the terrain grids and 995 fillers every entry of the grid table is taken. The constructor
// finds no free grid and stops with 12, which it also writes to error.
TEST(RadiationCorrection, FullGridTableStopsWith12) {
    SmallCatchment c(1, 1);
    add_terrain(c, 0.0, 0.0);
    for (int i = 0; i < 995; ++i) c.Add("filler" + std::to_string(i), 0.0);  // entries 5..999 taken
    c.Control(section({}));
    int error = -1;
    try {
        expokorrklasse m(error, "radiation_correction", c.log, c.settings, c.table.get(), nullptr, 0);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 12);
        EXPECT_EQ(error, 12);
    }
    EXPECT_NE(c.Console().find("no free grid left1000"), std::string::npos) << c.Console();
}

}  // namespace
