#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "radiation_et/canopy_snow.h"
#include "tests/support/test_support.h"

namespace {

// A cold cell below a canopy: nothing melts, so the load after a step is
// interception less sublimation.
CanopySnowState cold_cell(double snowfall, double previousLoad) {
    CanopySnowState s;
    s.airTemperature = 263.16;
    s.dailyMeanTemperature = 265.16;
    s.temperatureOffset = -8.0 / 3.0;
    s.relativeHumidity = 80.0;
    s.precipitation = snowfall;
    s.snowfall = snowfall;
    s.shortwave = 150.0;
    s.windSpeed = 3.0;
    s.cloudiness = 0.5;
    s.timeStep = 3600.0;
    s.leafAreaIndex = 3.0;
    s.previousLoad = previousLoad;
    return s;
}

}  // namespace

TEST(CanopySnow, SplitIntoRainAndSnowAcrossTheTransitionZone) {
    struct Case {
        double temperature, transzone, snow, rain;
    };
    for (const Case& k : {Case{-1.0, 1.0, 4.0, 0.0}, Case{0.0, 1.0, 2.0, 2.0}, Case{1.0, 1.0, 0.0, 4.0},
                          Case{0.0, 0.0, 4.0, 0.0}, Case{0.1, 0.0, 0.0, 4.0}}) {
        SCOPED_TRACE(std::to_string(k.temperature) + " / " + std::to_string(k.transzone));
        double snow = -1.0, rain = -1.0;
        split_rain_snow(snow, rain, k.temperature, 0.0, k.transzone, 4.0);
        EXPECT_DOUBLE_EQ(snow, k.snow);
        EXPECT_DOUBLE_EQ(rain, k.rain);
    }
}

// Hedstrom & Pomeroy (1998): I = I0 + c (Imax - I0)(1 - exp(-P / Imax)),
// c = 0.7, Imax = 4.4 LAI. The snow reaching the ground is what is not
// intercepted, so the load change is read from it, before sublimation.
TEST(CanopySnow, InterceptedLoadFollowsHedstromAndPomeroy) {
    for (double previous : {0.0, 2.0, 12.0}) {
        SCOPED_TRACE(previous);
        const double snow = 6.0, lai = 3.0;
        CanopySnowState s = cold_cell(snow, previous);
        s.InterceptSnow();
        const double maximum = 4.4 * lai;
        const double expected = previous + 0.7 * (maximum - previous) * (1.0 - std::exp(-snow / maximum));
        EXPECT_NEAR(previous + snow - s.snowfall, expected, 1e-12);
        EXPECT_NEAR(s.canopyLoad, expected - s.sublimation, 1e-12);
        EXPECT_EQ(s.meltDrip, 0.0);
        EXPECT_EQ(s.unloadedSnow, 0.0);
    }
}

// Pomeroy et al. (1998), worked for one cell: an ice sphere of radius 500 um
// (mass 4.8014e-7 kg) in air of 90 % humidity, the mass loss rate scaled by
// the exposure of the load (I / Imax)^-0.4 and 1 % of the load per particle.
TEST(CanopySnow, SublimationFollowsPomeroyEtAl) {
    CanopySnowState s = cold_cell(0.0, 5.0);
    s.InterceptSnow();
    // Sub-canopy climate: F = 0.29 ln 3 + 0.55, T = 263.16 - F (263.16 - (265.16 + 0.8 (-2) + 8/3))
    const double closure = 0.29 * std::log(3.0) + 0.55;
    const double t = 263.16 - closure * (263.16 - (265.16 - 1.6 + 8.0 / 3.0));
    EXPECT_NEAR(s.airTemperature, t, 1e-12);
    const double humidity = 80.0 * (1.0 + 0.1 * closure);
    const double wind = 3.0 * std::exp(-0.36 * 3.0);
    // The Sherwood correlation holds for Reynolds numbers 0.7 to 10; outside it keeps its end values.
    const double reynolds = std::clamp(2.0 * 500e-6 * wind / 1.3e-5, 0.7, 10.0);
    const double sherwood = 1.79 + 0.606 * std::sqrt(reynolds);
    const double latent = 2.838e6, molecular = 0.01801528, gas = 8.3145;  // J/kg, kg/mol, J/(mol K)
    const double conductivity = 0.024;                                    // W/(m K)
    const double omega = (latent * molecular / (gas * t) - 1.0) / (conductivity * t * sherwood);
    const double radius = 500e-6, pi = 3.14159265358979;
    const double absorbed = pi * radius * radius * (1.0 - 0.2) * 150.0;  // albedo 0.2, radiation above
    const double saturation = 611.15 * std::exp(22.452 * (t - 273.16) / (t - 0.61));
    const double density = 0.622 * saturation / (287.0 * t);
    const double diffusivity = 2.06e-5 * std::pow(t / 273.0, 1.75);
    const double rate = (2.0 * pi * radius * (humidity / 100.0 - 1.0) - omega * absorbed) /
                        (latent * omega + 1.0 / (density * diffusivity * sherwood));
    const double mass = 4.0 / 3.0 * pi * 917.0 * radius * radius * radius;
    const double maximum = 4.4 * 3.0;
    const double loss = -rate / mass * std::pow(5.0 / maximum, -0.4) * 0.01 * 5.0 * 3600.0;
    // The model rounds its constants (latent heat 2835500, R 8.313, pi 3.14159); 0.5 % covers that.
    EXPECT_NEAR(s.sublimation, loss, 5e-3 * loss);
    EXPECT_GT(s.sublimation, 0.0);
    EXPECT_NEAR(s.canopyLoad, 5.0 - s.sublimation, 1e-12);
}

TEST(CanopySnow, FreshSnowAbove0_5MmPerHourRenewsTheAlbedo) {
    struct Case {
        double snow, albedo, age;
    };
    // 1 mm/h is fresh snow; 0.4 mm/h lets the albedo 0.5 of a one-day-old load decay
    for (const Case& k : {Case{1.0, 0.8, 1.0 / 24.0},
                          Case{0.4, 0.1 + 0.4 * std::exp(-0.1 * 3600.0 / 86400.0), 1.0 + 1.0 / 24.0}}) {
        SCOPED_TRACE(k.snow);
        CanopySnowState s = cold_cell(k.snow, 3.0);
        s.snowAlbedo = 0.5;
        s.snowAge = 1.0;
        s.InterceptSnow();
        EXPECT_NEAR(s.snowAlbedo, k.albedo, 1e-15);
        EXPECT_NEAR(s.snowAge, k.age, 1e-15);
    }
    CanopySnowState bare = cold_cell(0.0, 0.0);
    bare.snowAlbedo = 0.5;
    bare.snowAge = 2.0;
    bare.InterceptSnow();
    EXPECT_EQ(bare.snowAge, 0.0) << "no load, no age";
    EXPECT_EQ(bare.snowAlbedo, 0.1);
}

TEST(CanopySnow, WarmCanopyUnloadsOnePartLiquidToTwoPointThreeSnow) {
    CanopySnowState s = cold_cell(0.0, 4.0);
    s.airTemperature = 278.16;
    s.dailyMeanTemperature = 278.16;
    s.temperatureOffset = 0.0;
    s.InterceptSnow();
    ASSERT_GT(s.meltDrip, 0.0);
    EXPECT_NEAR(s.unloadedSnow / s.meltDrip, 2.3, 1e-12);
    EXPECT_EQ(s.relativeHumidity, 100.0);
    EXPECT_NEAR(s.rainfall, s.meltDrip, 1e-15);
}

TEST(CanopySnow, StackOfHourlySnapshotsKeepsTheLatest24) {
    GridStack stack(24, 1, 1, 1, 1);
    for (int i = 1; i <= 25; ++i) {
        double** g = stack.NewGrid();
        g[1][1] = i;
        stack.Push(g);
    }
    EXPECT_EQ(stack.count, 24);
    EXPECT_DOUBLE_EQ(stack.CellMean(1, 1), 13.5) << "2..25: the first is gone";
}

namespace {

CanopySnowState balance_cell() {
    CanopySnowState s;
    s.aboveCanopyTemperature = 265.0;
    s.aboveCanopyHumidity = 80.0;
    s.aboveCanopyWind = 2.0;
    s.airTemperature = 264.0;
    s.cloudiness = 0.5;
    s.leafAreaIndex = 3.0;
    s.groundAlbedo = 0.8;
    s.canopySnowAlbedo = 0.5;
    s.shortwaveAbove = 300.0;
    s.groundTemperature = 268.0;
    s.previousCanopyTemperature = 266.0;
    s.timeStep = 3600.0;
    return s;
}

}  // namespace

// The same residual written out in Python and solved by scipy's brentq; the
// bisection stops at |R| < 1 W/m2, which is within 0.01 K for a slope of
// about 130 W/m2 per K.
TEST(CanopyEnergyBalance, CanopyTemperatureAgreesWithBrentq) {
    const std::string python = testsupport::system_python();
    if (python.empty()) GTEST_SKIP() << "python3 with scipy is not installed";
    testsupport::TempDir dir;
    const std::string script = dir.file("ceb.py");
    testsupport::write_file(script, R"(
import math
from scipy.optimize import brentq
S = 5.67e-8
def incoming(T, h, P, N):
    t = T - 273.15
    es = 6.112 * math.exp(17.62 * t / (243.12 + t)) if T >= 273.15 else 6.112 * math.exp(22.46 * t / (272.62 + t))
    eps = 0.61 + 0.05 * math.sqrt(es * h / 100)
    k = 0.24 if P != 0 else (0.08 if N <= 0.2 else (0.17 if N < 0.6 else 0.2))
    return (1 + k * N * N) * S * T ** 4 * eps
Ta, h, u, lai, height, ag, ac, sw, tg, tp, dt = 265.0, 80.0, 2.0, 3.0, 10.0, 0.8, 0.5, 300.0, 268.0, 266.0, 3600.0
def residual(tc):
    L = incoming(Ta, h, 0.0, 0.5)
    tau = math.exp(-0.41 * lai)
    a = 1 - tau
    swabs = (1 + tau * ag / (1 - ag * ac * a)) * (1 - ac) * sw * a
    lw = a * (L + S * tg ** 4 - 2 * S * tc ** 4)
    r = math.log((15 - 0.67 * height) / (0.123 * height)) ** 2 / (0.16 * u)
    H = 1.257 * 1005 * (tc - Ta) / r
    G = 2800 * 900 * (0.001 * lai + 0.0015 * height) * (tc - tp) / dt
    return swabs + lw - H - G
print("%.10f" % brentq(residual, 240, 350, xtol=1e-12))
)");
    const auto result = testsupport::run_program({python, script}, dir.path());
    if (result.exitCode != 0 && result.output.find("scipy") != std::string::npos)
        GTEST_SKIP() << "scipy is not installed";
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const double expected = std::stod(result.output);
    CanopySnowState s = balance_cell();
    const double tc = s.SolveCanopyTemperature();
    EXPECT_NEAR(tc, expected, 0.01);
    EXPECT_LT(std::fabs(s.energyBalanceResidual), 1.0);
    EXPECT_DOUBLE_EQ(s.canopyAirTemperatureDifference, tc - 265.0);
    // Below the canopy: F' = 0.29 ln 3 + 0.35 of canopy emission.
    const double f = 0.29 * std::log(3.0) + 0.35;
    CanopySnowState above = balance_cell();
    above.canopyTemperature = tc;
    above.EnergyBalanceResidual();
    EXPECT_NEAR(s.longwave, (1 - f) * above.longwave + f * 5.5566e-8 * std::pow(tc, 4), 1e-9);
}

TEST(CanopyEnergyBalance, NoSignChangeGives666AndTheSubCanopyAirTemperature) {
    CanopySnowState s = balance_cell();
    s.previousCanopyTemperature = 5000.0;  // storage term positive over the whole bracket
    const double tc = s.SolveCanopyTemperature();
    EXPECT_EQ(s.energyBalanceResidual, 666.0);
    EXPECT_EQ(tc, 264.0);
    EXPECT_EQ(s.canopyTemperature, 264.0);
    EXPECT_DOUBLE_EQ(s.canopyAirTemperatureDifference, -1.0);
}
