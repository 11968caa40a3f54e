#include "framework/solar_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/framework/model_base_support.h"

namespace {

using modeltest::CapturedLog;
using modeltest::SmallModel;
using modeltest::TestModule;

const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr double kDeg = 180.0 / 3.141592653589793;

TEST(SolarGeometry, ValuesFixedByTheirDefinition) {
    EXPECT_DOUBLE_EQ(solar::equation_of_time(1, 3, kDays), -12.6 / 60);
    EXPECT_DOUBLE_EQ(solar::equation_of_time(16, 3, kDays), (16.0 / 31) * (-12.6 / 60) + (15.0 / 31) * (-4.2 / 60));
    EXPECT_DOUBLE_EQ(solar::equation_of_time(1, 12, kDays), 11.3 / 60);
    EXPECT_DOUBLE_EQ(solar::equation_of_time(31, 12, kDays), (1.0 / 31) * (11.3 / 60) + (30.0 / 31) * (-3.2 / 60));
    // 21 June is day 172 with a February of 28 days.
    EXPECT_DOUBLE_EQ(solar::declination(21, 6, kDays), -23.4 * std::cos(182 / 58.09155423));
    EXPECT_NEAR(solar::declination(21, 6, kDays), 23.4, 0.01);
}

// Sun declination and equation of time of 2003 at 12:00 UT as the almanac
// gives them (Meeus' solar coordinates, which agree with the Astronomical
// Almanac to 0.01 degrees and 0.1 s of time here). The model's cosine curve
// for the declination misses the eccentric orbit by up to 1.03 degrees (in
// October), and its equation of time is a straight line between first-of-month
// values that misses the curve by up to 1.47 minutes in mid-month: hence 1.1
// degrees and 1.5 minutes.
TEST(SolarGeometry, DeclinationAndEquationOfTimeAgainstTheAlmanac) {
    struct Day {
        long month, day;
        double declination;  // degrees
        double equation;     // minutes, apparent minus mean solar time
    };
    const std::vector<Day> almanac = {
        {1, 1, -23.01, -3.42},   {1, 15, -21.15, -9.31},  {2, 1, -17.14, -13.57},  {2, 15, -12.72, -14.18},
        {3, 1, -7.64, -12.43},   {3, 15, -2.19, -9.02},   {4, 1, 4.49, -3.97},     {4, 15, 9.72, -0.12},
        {5, 1, 15.04, 2.87},     {5, 15, 18.84, 3.67},    {6, 1, 22.04, 2.24},     {6, 15, 23.30, -0.38},
        {7, 1, 23.12, -3.77},    {7, 15, 21.55, -5.92},   {8, 1, 18.05, -6.34},    {8, 15, 14.09, -4.55},
        {9, 1, 8.33, -0.13},     {9, 15, 3.08, 4.63},     {10, 1, -3.13, 10.20},   {10, 15, -8.46, 14.15},
        {11, 1, -14.38, 16.44},  {11, 15, -18.45, 15.49}, {12, 1, -21.78, 11.09},  {12, 15, -23.26, 5.02},
    };
    for (const Day& d : almanac) {
        SCOPED_TRACE(std::to_string(d.day) + "." + std::to_string(d.month));
        EXPECT_NEAR(solar::declination(d.day, d.month, kDays), d.declination, 1.1);
        EXPECT_NEAR(solar::equation_of_time(d.day, d.month, kDays) * 60, d.equation, 1.5);
    }
}

// NREL solar position algorithm test case: 17 October 2003 12:30:30 local
// time (UTC-7) at 39.742476 N, 105.1786 W: topocentric zenith 50.1116 degrees
// (refraction included), azimuth 194.3402 degrees from north.
constexpr double kSpaLatitude = 39.742476;
constexpr double kSpaLongitude = -105.1786;
constexpr double kSpaMeridian = -105.0;
constexpr double kSpaHour = 12.0 + 30.0 / 60 + 30.0 / 3600;
constexpr double kSpaZenith = 50.1116;
constexpr double kSpaAzimuth = 194.3402;

// With the declination (-9.31434) and equation of time (14.641503 min) of the
// SPA itself, the spherical formulas leave only refraction and parallax out:
// 0.015 degrees of zenith here, so 0.05.
TEST(SolarGeometry, SphericalFormulasAgainstTheSpaCase) {
    const double e = 14.641503 / 60;
    const double delta = -9.31434;
    const double elevation = solar::sun_elevation(kSpaLatitude, kSpaLongitude, kSpaMeridian, kSpaHour, e, delta);
    EXPECT_NEAR(90 - elevation, kSpaZenith, 0.05);
    double elevationRad = 0;
    const double azimuth =
        solar::sun_azimuth(kSpaLatitude, kSpaLongitude, kSpaMeridian, kSpaHour, e, delta, elevationRad);
    EXPECT_NEAR(azimuth * kDeg, kSpaAzimuth, 0.05);
    EXPECT_NEAR(90 - elevationRad * kDeg, kSpaZenith, 0.05);
}

// The module's own declination (-10.22 instead of -9.31 degrees) and equation
// of time (13.3 instead of 14.6 minutes) put the sun 0.84 degrees lower and
// 0.64 degrees further east: these formulas can do no better than 1 degree.
TEST(SolarGeometry, ModuleSunPositionAgainstTheSpaCase) {
    CapturedLog out;
    SmallModel model;
    model.settings.referenceMeridian = kSpaMeridian;
    TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    const double elevation = module.SunElevation(17, 10, kSpaLatitude, kSpaLongitude, kSpaHour);
    EXPECT_NEAR(90 - elevation, kSpaZenith, 1.0);
    double azimuth = 0, elevationRad = 0;
    const double result = module.SunAzimuth(17, 10, azimuth, elevationRad, kSpaLatitude, kSpaLongitude, kSpaHour);
    EXPECT_EQ(result, azimuth);
    EXPECT_NEAR(azimuth * kDeg, kSpaAzimuth, 1.0);
    EXPECT_NEAR(elevationRad * kDeg, elevation, 1e-6);
}

TEST(SolarGeometry, ElevationBelowTheHorizonIsTheDepression) {
    // Equator, equinox, on the reference meridian: hour 4 is 120 degrees from noon.
    EXPECT_NEAR(solar::sun_elevation(0, 0, 0, 4, 0, 0), 30.0, 1e-6);
    EXPECT_NEAR(solar::sun_elevation(0, 0, 0, 8, 0, 0), 30.0, 1e-6);
    double elevation = 0;
    solar::sun_azimuth(0, 0, 0, 4, 0, 0, elevation);
    EXPECT_NEAR(elevation * kDeg, -30.0, 1e-6);
}

TEST(SolarGeometry, AzimuthRunsFromEastThroughSouthToWest) {
    double elevation = 0;
    // At true noon, north of the sun, it stands exactly south.
    EXPECT_NEAR(solar::sun_azimuth(47, 8, 8, 12, 0, 10, elevation), 3.141592653589793, 1e-6);
    EXPECT_NEAR(elevation * kDeg, 90 - 47 + 10, 1e-6);
    const double morning = solar::sun_azimuth(47, 8, 8, 9, 0, 10, elevation);
    const double afternoon = solar::sun_azimuth(47, 8, 8, 15, 0, 10, elevation);
    EXPECT_GT(morning, 3.141592653 / 2);
    EXPECT_LT(morning, 3.141592653);
    EXPECT_NEAR(afternoon, 6.28318530718 - morning, 1e-9);
    // A longitude east of the meridian moves solar noon earlier by 4 minutes per degree.
    EXPECT_NEAR(solar::sun_azimuth(47, 9, 8, 12 - 4.0 / 60, 0, 10, elevation), 3.141592653589793, 1e-6);
}

TEST(SolarGeometry, IncidenceOnASlope) {
    const double z = 40 / kDeg;
    EXPECT_NEAR(solar::cos_incidence_angle(1.0, 0.0, 2.0, z), std::cos(z), 1e-12);  // flat ground
    EXPECT_NEAR(solar::cos_incidence_angle(3.0, z, 3.0, z), 1.0, 1e-12);           // facing the sun
    EXPECT_NEAR(solar::cos_incidence_angle(0.0, z, 3.141592653589793, z), std::cos(2 * z), 1e-12);
}

TEST(SolarGeometry, SunriseAndSunset) {
    double rise = 0, set = 0;
    solar::sunrise_sunset(0, 0, 0, 0, 0, rise, set);  // equator at the equinox
    EXPECT_EQ(rise, 6.0);
    EXPECT_EQ(set, 18.0);
    // West of the meridian and with the sun ahead of the clock everything shifts.
    solar::sunrise_sunset(0, -15, 0, 0.25, 0, rise, set);
    EXPECT_EQ(rise, 6.75);
    EXPECT_EQ(set, 18.75);
    solar::sunrise_sunset(47, 0, 0, 0, 23.4, rise, set);  // a long summer day
    EXPECT_NEAR(set - rise, 15.7, 0.1);
    EXPECT_NEAR(rise + set, 24.0, 1e-9);
    for (double delta : {23.4, -23.4}) {  // polar day and polar night alike
        solar::sunrise_sunset(80, 0, 0, 0, delta, rise, set);
        EXPECT_EQ(rise, 24.0);
        EXPECT_EQ(set, 0.0);
    }
}

TEST(SolarGeometry, DaylightSplitOfAStep) {
    struct Case {
        const char* what;
        double sunrise, sunset, end, timeStep;
        double night, toSunrise, afterSunset;
        int dark;
    };
    const std::vector<Case> cases = {
        {"a day of 12 hours", 6, 18, 24, 1440, 0.5, 6, 6, 0},
        {"an hour before sunrise", 8, 16, 3, 60, 1, 0, 1, 1},
        {"an hour in full sun", 8, 16, 12, 60, 0, 0, 0, 0},
        {"sunset in the step", 8, 16.25, 17, 60, 0.75, 0, 0.75, 0},
        {"sunrise in the step", 7.5, 16, 8, 60, 0.5, 0.5, 0, 0},
        {"an hour after sunset", 8, 16, 20, 60, 1, 0, 1, 1},
        {"sunset at the step end", 8, 17, 17, 60, 1, 0, 1, 1},
        {"the sun sets after midnight", 4, 0.5, 12, 60, 0, 0, 0, 0},
        {"sunrise after a late sunset", 4, 0.5, 5, 120, 0.5, 1, 0, 0},
        {"a night over midnight", 4, 22, 1, 60, 1, 0, 1, 1},
        {"polar day or night", 24, 0, 12, 60, 0, 0, 0, 0},
        {"a step of two days", 6, 18, 24, 2880, 0.5, 6, 6, 0},
        // Night hours beyond the step length: the night between sunset and sunrise counts.
        {"two days ending before sunrise", 6, 18, 5, 2880, 1, 0, 48, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const solar::DaylightSplit s = solar::daylight_split(c.sunrise, c.sunset, c.end, c.timeStep);
        EXPECT_DOUBLE_EQ(s.nightShare, c.night);
        EXPECT_DOUBLE_EQ(s.daylightShare + s.nightShare, 1.0);
        EXPECT_DOUBLE_EQ(s.hoursToSunrise, c.toSunrise);
        EXPECT_DOUBLE_EQ(s.hoursAfterSunset, c.afterSunset);
        EXPECT_EQ(s.dark, c.dark);
        EXPECT_DOUBLE_EQ(s.sunrise, std::fmod(c.sunrise + 24, 24));
        EXPECT_DOUBLE_EQ(s.sunset, std::fmod(c.sunset + 24, 24));
    }
}

TEST(SolarGeometry, ModuleDaylightOfTheReportedStep) {
    CapturedLog out;
    SmallModel model;
    model.settings.latitude = 80;
    TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    for (long month : {6L, 12L}) {  // at 80 degrees the sign of tan(phi)tan(delta) is not looked at
        module.ReportProgress(StepDate{0, 12, 21, month, 2003});
        module.DaylightFraction();
        EXPECT_EQ(module.nightShare, 0.0);
        EXPECT_EQ(module.daylightShare, 1.0);
        EXPECT_EQ(module.sunrise, 0.0);
        EXPECT_EQ(module.sunset, 0.0);
    }
    module.latitude = 0;
    module.ReportProgress(StepDate{0, 3, 21, 12, 2003});
    module.DaylightFraction();
    EXPECT_EQ(module.darkStep, 1);
    EXPECT_EQ(module.nightShare, 1.0);
}

}  // namespace
