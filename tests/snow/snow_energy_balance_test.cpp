// The energy balance of the snow cover: the searched surface temperature
// against scipy's brentq root of the same balance, the wet-bulb temperature
// against the root of the psychrometric equation, the vapour pressure over
// ice against Murphy & Koop (2005), the clamps, refreezing, sublimation and
// the albedo threshold before melt.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "snow/snow_internal.h"
#include "tests/snow/snow_fixture.h"
#include "tests/support/scratch.h"
#include "tests/support/test_support.h"

using snowtest::SnowCatchment;
using snowtest::SnowSection;

namespace {

using snowtest::kHour;

bool have_scipy() {
    auto run = testsupport::run_program({testsupport::system_python(), "-c", "import scipy.optimize"},
                                    testsupport::scratch_root());
    return run.exitCode == 0;
}

// Runs a python snippet and returns its numbers.
std::vector<double> python_numbers(const std::string& code) {
    auto run = testsupport::run_program({testsupport::system_python(), "-c", code}, testsupport::scratch_root());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::istringstream in(run.output);
    std::vector<double> values;
    for (double v; in >> v;) values.push_back(v);
    return values;
}

struct Air {
    double T, humidity, cloudiness, radiation, wind;
};

// Method 5, one cell per case, 50 mm of dry snow of age 0 (albedo 0.9).
std::unique_ptr<schneemodellklasse> run_balance(SnowCatchment& m, const std::vector<Air>& cases, double liquid = 0.0) {
    SnowSection s;
    s.method = "5";
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    EXPECT_EQ(code, 0) << m.Console();
    if (!snow) return snow;
    m.Set("snowstorage_solid", 50.0);
    m.Set("snowstorage_liquid", liquid);
    for (size_t i = 0; i < cases.size(); ++i) {
        const int c = static_cast<int>(i) + 1;
        m.Grid("temperature")[1][c] = cases[i].T;
        m.Grid("air_humidity")[1][c] = cases[i].humidity;
        m.Grid("cloudiness")[1][c] = cases[i].cloudiness;
        m.Grid("AspectCorrectedGlobalRadiation")[1][c] = cases[i].radiation;
        m.Grid("wind_speed")[1][c] = cases[i].wind;
    }
    snow->RunStep(kHour);
    return snow;
}

}  // namespace

// The search stops at |Q| <= 0.25 W/m2; the slope of the balance is at least
// 4 sigma Ts^3 (about 4.5 W/m2 per K), so the surface temperature lies within
// 0.06 K of the root, and within 0.05 K for every case here.
TEST(SnowEnergyBalance, SurfaceTemperatureMatchesTheRootOfTheBalance) {
    if (!have_scipy()) GTEST_SKIP() << "python3 with scipy is needed for the reference roots";
    const std::vector<Air> cases = {
        {-5.0, 0.8, 0.5, 100.0, 2.0}, {-10.0, 0.6, 0.1, 300.0, 1.0}, {-2.0, 0.9, 0.9, 0.0, 4.0},
        {-15.0, 0.5, 0.3, 50.0, 0.5}, {-1.0, 0.95, 1.0, 400.0, 6.0}};
    SnowCatchment m(1, static_cast<int>(cases.size()));
    auto snow = run_balance(m, cases);
    ASSERT_TRUE(snow);
    std::ostringstream code;
    code.precision(17);
    code << "import math\nfrom scipy.optimize import brentq\n"
            "sigma=5.67e-8\n"
            "def ice(t): return 6.1071*math.exp(22.4429*t/(t+272.44))\n"
            "cases=[";
    for (const Air& a : cases) code << "(" << a.T << "," << a.humidity << "," << a.cloudiness << "," << a.radiation
                                    << "," << a.wind << "),";
    code << "]\n"
            "for T,rh,N,R,u in cases:\n"
            "  TK=T+273.16; ea=ice(T)*rh\n"
            "  k=0.08 if N<=0.2 else (0.17 if N<0.6 else 0.2)\n"
            "  lw=(0.61+0.05*math.sqrt(ea))*sigma*TK**4*(1+k*N*N)\n"
            "  sw=(1-0.9)*R\n"
            "  fu=0.18+0.098*u\n"
            "  latent=lambda Ts: 32.82*fu*(ea-ice(Ts-273.16))\n"
            "  Q=lambda Ts: sw+lw-sigma*Ts**4+18.85*fu*(TK-Ts)+latent(Ts)+1.0\n"
            "  root=brentq(Q,150.0,273.16,xtol=1e-12)\n"
            "  print(root, -3600.0*latent(root)/2835500.0)\n";
    const std::vector<double> reference = python_numbers(code.str());
    ASSERT_EQ(reference.size(), 2 * cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].T);
        const int c = static_cast<int>(i) + 1;
        const double root = reference[2 * i];
        ASSERT_LT(cases[i].T + 273.16 - root, 13.0) << "a case for the search, not for the clamp";
        EXPECT_NEAR(m.Grid("surftemp")[1][c], root, 0.05);
        // Sublimation with the latent heat at the surface temperature found.
        EXPECT_NEAR(m.Grid("snow_evaporation")[1][c], reference[2 * i + 1], 2e-4);
        EXPECT_NEAR(m.Grid("snowstorage_solid")[1][c], 50.0 - m.Grid("snow_evaporation")[1][c], 1e-12);
    }
    snow->Cleanup();
}

TEST(SnowEnergyBalance, WetBulbTemperatureMatchesThePsychrometricRoot) {
    if (!have_scipy()) GTEST_SKIP() << "python3 with scipy is needed for the reference roots";
    struct Case {
        double T, vapour, elevation;
    } cases[] = {{2.0, 5.0, 300.0}, {5.0, 6.0, 0.0}, {1.0, 6.4, 1500.0}, {8.0, 10.0, 800.0}, {0.5, 3.0, 2500.0}};
    std::ostringstream code;
    code.precision(17);
    code << "import math\nfrom scipy.optimize import brentq\nfor T,ea,z in [";
    for (const Case& k : cases) code << "(" << k.T << "," << k.vapour << "," << k.elevation << "),";
    code << "]:\n"
            "  p=1013.25*(1-0.0065*z/288.15)**5.255\n"
            "  g=lambda Tw: 6.1115*math.exp(22.46*Tw/(Tw+272.62))-0.00066*(T-Tw)*p*(1+0.00115*Tw)-ea\n"
            "  print(brentq(g,-60.0,T+5.0,xtol=1e-12))\n";
    const std::vector<double> reference = python_numbers(code.str());
    ASSERT_EQ(reference.size(), std::size(cases));
    for (size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE(cases[i].T);
        EXPECT_NEAR(snow::wet_bulb_temperature(cases[i].T, cases[i].vapour, cases[i].elevation), reference[i], 0.05);
    }
}

// Murphy & Koop (2005), eq. 7: ln(p/Pa) = 9.550426 - 5723.265/T + 3.53068 ln T
// - 0.00728332 T. The Magnus form stays within 0.5 % from -40 to 0 degC.
TEST(SnowEnergyBalance, VapourPressureOverIceFollowsMurphyAndKoop) {
    for (int t = -40; t <= 0; ++t) {
        SCOPED_TRACE(t);
        const double K = t + 273.15;
        const double reference = std::exp(9.550426 - 5723.265 / K + 3.53068 * std::log(K) - 0.00728332 * K) / 100.0;
        EXPECT_NEAR(snow::saturation_over_ice(t) / reference, 1.0, 0.005);
    }
}

// Liquid water in the pack ends the search at once: Ts = 0 degC, the cooling
// of that one evaluation refreezes water. A surface far colder than the air
// is held at 13 K below it.
TEST(SnowEnergyBalance, LiquidWaterAndTheThirteenKelvinClamp) {
    const std::vector<Air> cases = {{-5.0, 0.8, 0.5, 0.0, 2.0}, {-2.0, 0.3, 0.0, 0.0, 0.0}};
    SnowCatchment wet(1, 1);
    auto snow = run_balance(wet, {cases[0]}, 5.0);
    ASSERT_TRUE(snow);
    EXPECT_EQ(wet.Grid("surftemp")[1][1], 273.16);
    const double S = wet.Grid("snowstorage_solid")[1][1];
    const double L = wet.Grid("snowstorage_liquid")[1][1];
    EXPECT_LT(L, 5.0);
    EXPECT_NEAR(S + L + wet.Grid("snowcover_outflow")[1][1], 55.0 - wet.Grid("snow_evaporation")[1][1], 1e-12);
    EXPECT_GT(S, 50.0 - wet.Grid("snow_evaporation")[1][1]) << "water refroze";
    snow->Cleanup();

    SnowCatchment cold(1, 1);
    snow = run_balance(cold, {cases[1]});
    ASSERT_TRUE(snow);
    EXPECT_DOUBLE_EQ(cold.Grid("surftemp")[1][1], -2.0 + 273.16 - 13.0);
    snow->Cleanup();
}

// A sublimation larger than the storage empties it, never below 0; the
// temperatures of an empty pack are nodata.
TEST(SnowEnergyBalance, SublimationEmptiesAThinPack) {
    SnowCatchment m(1, 1);
    SnowSection s;
    s.method = "5";
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    ASSERT_TRUE(snow);
    m.Set("snowstorage_solid", 0.001);
    m.Set("temperature", -1.0);
    m.Set("air_humidity", 0.05);
    m.Set("wind_speed", 20.0);
    m.Set("AspectCorrectedGlobalRadiation", 500.0);
    snow->RunStep(kHour);
    EXPECT_EQ(m.Grid("snowstorage_solid")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(m.Grid("snow_evaporation")[1][1], 0.001);
    EXPECT_EQ(m.Grid("surftemp")[1][1], kNodata);
    EXPECT_EQ(m.Grid("snowtemp")[1][1], kNodata);
    snow->Cleanup();
}

// Above the melt threshold the balance is stored (heat transfer on): two packs
// of 2.4 and 2.6 mm differ only by the albedo, land use below 2.5 mm.
TEST(SnowEnergyBalance, SnowAlbedoFromTwoAndAHalfMillimetres) {
    SnowCatchment m(1, 2);
    SnowSection s;
    s.method = "5";
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    ASSERT_TRUE(snow);
    snow->SetHeatTransfer(1);
    m.Set("temperature", 3.0);
    m.Set("air_humidity", 0.9);
    m.Set("AspectCorrectedGlobalRadiation", 200.0);
    m.Set("snow_age", 1.0);
    m.Grid("snowstorage_solid")[1][1] = 2.4;
    m.Grid("snowstorage_solid")[1][2] = 2.6;
    snow->RunStep(kHour);
    const double snowAlbedo = 0.5 + 0.4 * std::exp(-0.05);
    EXPECT_NEAR(m.Grid("EnergyBalance")[1][1] - m.Grid("EnergyBalance")[1][2], (snowAlbedo - 0.2) * 200.0, 1e-9);
    snow->Cleanup();
}

// With heat transfer the balance argument starts at the "EnergyBalance"
// grid: a cell without snow keeps its value (also over a day's two halves,
// once, not doubled), a pack sets it whatever it started from.
TEST(SnowEnergyBalance, BalanceWithoutSnowKeepsTheGridValue) {
    struct Cell {
        const char* what;
        double T, solid;
        bool keeps;
    };
    const Cell cells[] = {{"cold, no snow", -3.0, 0.0, true},
                          {"warm, no snow", 3.0, 0.0, true},
                          {"cold pack", -3.0, 20.0, false},
                          {"warm pack", 3.0, 20.0, false}};
    const int n = static_cast<int>(std::size(cells));
    for (const double timeStep : {60.0, 1440.0}) {
        std::vector<double> got[2];
        const double starts[2] = {7.5, 0.0};
        for (int run = 0; run < 2; ++run) {
            SnowCatchment m(1, n);
            SnowSection s;
            s.method = "5";
            s.timeStep = timeStep;
            m.Control(s.Text());
            int code = 0;
            auto snow = m.Make(code);
            ASSERT_TRUE(snow);
            snow->SetHeatTransfer(1);
            m.Set("air_humidity", 0.9);
            m.Set("AspectCorrectedGlobalRadiation", 200.0);
            m.Set("EnergyBalance", starts[run]);
            for (int c = 1; c <= n; ++c) {
                m.Grid("temperature")[1][c] = m.Grid("temperature_night")[1][c] = cells[c - 1].T;
                m.Grid("snowstorage_solid")[1][c] = cells[c - 1].solid;
            }
            snow->RunStep(timeStep > 720.0 ? StepDate{0, 24, 10, 1, 2023} : kHour);
            for (int c = 1; c <= n; ++c) got[run].push_back(m.Grid("EnergyBalance")[1][c]);
            snow->Cleanup();
        }
        for (int c = 1; c <= n; ++c) {
            SCOPED_TRACE(std::string(cells[c - 1].what) + ", time step " + std::to_string(timeStep));
            const size_t i = static_cast<size_t>(c - 1);
            if (cells[c - 1].keeps) {
                EXPECT_EQ(got[0][i], 7.5);
                EXPECT_EQ(got[1][i], 0.0);
            } else {
                EXPECT_EQ(got[0][i], got[1][i]);
            }
        }
    }
}

// No vapour (a humidity of 0, or a nodata humidity below it) is dry air, as
// the faintest vapour pressure is: the wet-bulb test stays finite and below 0.
TEST(SnowEnergyBalance, AirWithoutVapourIsDry) {
    for (const double T : {0.5, 5.0, 15.0, 30.0})
        for (const double vapour : {1e-9, 0.0, -9999.0}) {
            SCOPED_TRACE(std::to_string(T) + " degC, " + std::to_string(vapour) + " hPa");
            const double Tw = snow::wet_bulb_temperature(T, vapour, 300.0);
            EXPECT_TRUE(std::isfinite(Tw));
            EXPECT_LE(Tw, 0.0);
        }
    SnowCatchment m(1, 1);
    SnowSection s;
    s.method = "5";
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    ASSERT_TRUE(snow);
    snow->SetHeatTransfer(1);
    m.Set("air_humidity", 0.0);
    m.Set("temperature", 4.0);
    m.Set("AspectCorrectedGlobalRadiation", 300.0);
    m.Set("snowstorage_solid", 20.0);
    snow->RunStep(kHour);
    EXPECT_EQ(m.Grid("EnergyBalance")[1][1], 0.0) << "dry air: no melt, the balance goes to sublimation";
    EXPECT_EQ(m.Grid("snowcover_outflow")[1][1], 0.0);
    EXPECT_NEAR(m.Grid("snowstorage_solid")[1][1] + m.Grid("snow_evaporation")[1][1] +
                    m.Grid("snowstorage_liquid")[1][1] + m.Grid("snowcover_outflow")[1][1],
                20.0, 1e-12);
    snow->Cleanup();
}
