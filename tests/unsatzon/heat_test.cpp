// Soil heat transfer and frozen soil: the column kernels, the heat chain of a
// cell against analytic solutions (periodic surface temperature, thawing
// front, steady state), the heat steps count, glaciated cells and the whole
// step with several threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "gridio/zonalstatistic.h"
#include "tables/parameter_tables.h"
#include "tests/unsatzon/step_run.h"
#include "tests/unsatzon/unsatzon_test_support.h"
#include "unsatzon/column_heat.h"
#include "unsatzon/soil_column.h"

namespace {

using namespace unsattest;

constexpr double kPi = 3.14159265358979323846;

struct HeatSettings {
    int method = 1;
    double lowBound = 10.0, lapse = 0.0, cDry = 800.0, rhoDry = 1500.0, lamDry = 2.5, lamWat = 0.57, lamIce = 2.2;
    double cWater = 4187.0, cIce20 = 1940.0, cIce0 = 2090.0, latent = 334000.0, rhoWater = 1000.0;
    double shortest = 60.0, longest = 1800.0, nfFreezing = 1.0, nfThawing = 1.0;

    std::string text() const {
        std::string t = "[heat_transfer]\n1\n" + std::to_string(method) + "\n0\n0\n";
        for (double v : {lowBound, lapse, cDry, rhoDry, lamDry, 1e-10, lamWat, lamIce, cWater, cIce20, cIce0, latent,
                         rhoWater, 1.22, 0.5, shortest, longest, nfFreezing, nfThawing}) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.17g\n", v);
            t += buffer;
        }
        return t + "temperature.txt\ntemper.stat 0\ntemper.stk\n0\nthaw.asc\n0\nse.stk\n0\n";
    }
    // Saturated unfrozen and frozen conductivity and heat capacity, as the conductivity law gives them.
    double LambdaThawed(double thetaSat) const { return std::pow(lamDry, 1 - thetaSat) * std::pow(lamWat, thetaSat); }
    double LambdaFrozen(double thetaSat) const { return std::pow(lamDry, 1 - thetaSat) * std::pow(lamIce, thetaSat); }
    double CThawed(double thetaSat) const { return rhoDry * cDry + rhoWater * thetaSat * cWater; }
};

const char* const kLoam = "ksat = 1e-5; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56;";
const char* const kSand = "ksat = 1e-4; theta_sat = 0.4; theta_res = 0.05; alpha = 14.5; Par_n = 2.68;";

// A module with heat transfer whose cells are driven by the heat chain alone:
// the water contents stay as the test sets them.
struct HeatCell {
    HeatCell(const HeatSettings& s, int layers, double thickness, const char* soil = kLoam, int rows = 1,
             int cols = 1, const std::function<void(HeatCell&)>& before = nullptr)
        : u(rows, cols, layers, thickness), col(0, layers), heat(0, layers) {
        u.soil = std::make_unique<SoilTable>();
        u.soil->entries.resize(2);
        u.soil->entries[0].Code = 1;
        u.soil->entries[1].ReadMultipleHorizonsBlock(
            u.c.log, "7 soil MultipleHorizons { layers = " + std::to_string(layers) + "; " + soil +
                         " thickness = " + std::to_string(thickness) + "; }");
        u.soil->entries[0].LayerCount = layers;
        u.c.settings.soilTable = u.soil.get();
        u.c.Add("temperature", 10.0);
        u.section.tail = s.text();
        if (before) before(*this);
        here = std::make_unique<InFolder>(u.c.dir.path());
        made = u.Make();
        m = u.module.get();
        if (made == 0) m->HeatBeforeSubStep(StepDate{0, 1, 1, 6, 2020});
    }
    const SoilType& Type() const { return (*u.soil)[1]; }
    // The column of a cell, saturated.
    void Load(long r, long c) {
        const SoilType& t = Type();
        col.type = &t;
        col.soilTypeEntry = 1;
        col.topIndex = 0;
        for (int k = 0; k <= m->config.maxLayerCount; ++k) {
            const std::size_t l = static_cast<std::size_t>(std::max(k, 1));
            col.thickness[k] = t.thickness[l];
            col.thetaLow[k] = t.theta_res[l];
            col.thetaHigh[k] = col.theta[k] = t.theta_sat[l];
            col.bottomElevation[k] = m->outputs.geodeticHeads[r][c][k];
            col.flux[k] = col.macroInflow[k] = 0.0;
        }
    }
    void Fill(long r, long c, double T, double lower) {
        for (int k = 0; k <= m->config.maxLayerCount; ++k) m->outputs.soilTemperature[r][c][k] = T;
        m->outputs.lowerBoundaryTemperature[r][c] = lower;
    }
    // One hour of the chain at the given air temperature.
    void Step(double air, long r = 1, long c = 1) {
        Load(r, c);
        m->inputs.airTemperature[r][c] = air;
        m->HeatLoadCell(heat, col, r, c);
        int b = 1;
        m->HeatSplitSteps(heat, b);
        for (int i = 0; i < b; ++i) m->HeatInnerStep(heat, col, r, c, 3600.0 / b);
        m->HeatFinishCell(heat, col, r, c);
    }
    double T(int k, long r = 1, long c = 1) const { return m->outputs.soilTemperature[r][c][k]; }

    UnsatCatchment u;
    std::unique_ptr<InFolder> here;
    SoilColumn col;
    HeatColumn heat;
    int made = -1;
    unsatzonmodellklasse* m = nullptr;
};

// Amplitude and phase (rad) of x(t) = A sin(w t - phase) sampled over whole periods.
void harmonic(const std::vector<double>& x, const std::vector<double>& t, double w, double& A, double& phase) {
    double s = 0.0, c = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        s += x[i] * std::sin(w * t[i]);
        c += x[i] * std::cos(w * t[i]);
    }
    A = 2.0 * std::hypot(s, c) / static_cast<double>(x.size());
    phase = std::atan2(-c, s);
}

// A daily surface wave over saturated 2 cm layers: the damping depth from the
// amplitude ratio and from the phase lag between 5 and 25 cm.
TEST(HeatTransfer, PeriodicSurfaceTemperatureDampsWithTheConductiveDepth) {
    for (const int method : {1, 11}) {
        SCOPED_TRACE("method " + std::to_string(method));
        HeatSettings s;
        s.method = method;
        HeatCell h(s, 100, 0.02);
        ASSERT_EQ(h.made, 0) << h.u.c.Console();
        h.Fill(1, 1, 10.0, 10.0);
        const double w = 2.0 * kPi / 86400.0;
        std::vector<double> at5, at25, times;
        for (int hour = 0; hour < 24 * 12; ++hour) {
            h.Step(10.0 + 5.0 * std::sin(w * (hour + 0.5) * 3600.0));
            if (hour < 24 * 10) continue;
            at5.push_back(h.T(3) - 10.0);    // layer centre 5 cm
            at25.push_back(h.T(13) - 10.0);  // layer centre 25 cm
            times.push_back((hour + 1) * 3600.0);
        }
        double A5, p5, A25, p25;
        harmonic(at5, times, w, A5, p5);
        harmonic(at25, times, w, A25, p25);
        double lag = p25 - p5;
        while (lag < 0) lag += 2 * kPi;
        const double theta = h.Type().theta_sat[1];
        const double kappa = s.LambdaThawed(theta) / s.CThawed(theta);
        const double depth = std::sqrt(2.0 * kappa / w);
        EXPECT_NEAR(0.2 / std::log(A5 / A25), depth, 0.04 * depth) << "from the amplitude ratio";
        EXPECT_NEAR(0.2 / lag, depth, 0.04 * depth) << "from the phase lag";
    }
}

// Root of the two-phase Neumann problem: the front at 2 mu sqrt(kappa1 t).
double neumann_mu(double l1, double k1, double l2, double k2, double c1, double latent, double Ts, double Ti) {
    auto f = [&](double mu) {
        const double r = std::sqrt(k1 / k2);
        return std::exp(-mu * mu) / std::erf(mu) -
               l2 * std::sqrt(k1) * (0.0 - Ti) / (l1 * std::sqrt(k2) * Ts) * std::exp(-mu * mu * k1 / k2) /
                   std::erfc(mu * r) -
               mu * std::sqrt(kPi) * latent / (c1 * Ts);
    };
    double lo = 1e-6, hi = 3.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (f(mid) > 0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Saturated sand, frozen at -5 C under +10 C or unfrozen at +5 C under
// -10 C: the front, where the profile crosses the SE threshold, grows as
// beta sqrt(t) + c with the Neumann beta of the phase next to the surface.
TEST(HeatTransfer, PhaseFrontsFollowTheNeumannSolution) {
    struct Case {
        const char* name;
        double initial, air;
    };
    for (const Case& x : {Case{"thawing", -5.0, 10.0}, Case{"freezing", 5.0, -10.0}}) {
        for (const int method : {1, 11}) {
            SCOPED_TRACE(std::string(x.name) + ", method " + std::to_string(method));
            const bool thawing = x.air > 0;
            HeatSettings s;
            s.method = method;
            HeatCell h(s, 100, 0.02, kSand);
            ASSERT_EQ(h.made, 0) << h.u.c.Console();
            h.Fill(1, 1, x.initial, x.initial);
            const double thr = h.m->ThawThreshold(1, 1);
            const double* z = h.m->outputs.geodeticHeads[1][1];
            // The freezing front from the profile, mirrored from the thaw depth: layer centres, linear between.
            auto frost = [&]() {
                for (int k = 1; k < 100; ++k)
                    if (h.T(k + 1) >= thr) {
                        const double a = h.T(k) - thr, b = h.T(k + 1) - thr;
                        const double top = 0.5 * (z[k - 1] + z[k]), below = 0.5 * (z[k] + z[k + 1]);
                        return a >= 0 ? 0.0 : z[0] - (top + (below - top) * a / (a - b));
                    }
                return z[0] - z[100];
            };
            // Least squares of depth over sqrt(t).
            double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (int hour = 1; hour <= 24 * 10; ++hour) {
                h.Step(x.air);
                if (hour < 12 || hour % 6 != 0) continue;
                const double t = std::sqrt(hour * 3600.0), y = thawing ? -h.m->outputs.thawDepth[1][1] : frost();
                if (!thawing) {
                    EXPECT_EQ(h.m->outputs.thawDepth[1][1], 0.0) << "freezing from above has no thaw depth";
                }
                n += 1;
                sx += t;
                sy += y;
                sxx += t * t;
                sxy += t * y;
            }
            const double beta = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            const double c = (sy - beta * sx) / n;
            const SoilType& t = h.Type();
            const double ts = t.theta_sat[1], tr = t.theta_res[1];
            const double lt = s.LambdaThawed(ts), ct = s.CThawed(ts);
            const double lf = s.LambdaFrozen(ts);
            // Ice capacity at the mean temperature of the frozen side.
            const double frozenMean = 0.5 * std::min(x.initial, x.air);
            const double cIce = s.cIce0 * (1.0 + frozenMean / 20.0) + s.cIce20 * (frozenMean / -20.0);
            const double cf = s.rhoDry * s.cDry + s.rhoWater * ts * cIce;
            const double latent = s.rhoWater * s.latent * (ts - tr);
            // The phase at the surface is the first of the problem; freezing is thawing mirrored.
            const double l1 = thawing ? lt : lf, c1 = thawing ? ct : cf, l2 = thawing ? lf : lt, c2 = thawing ? cf : ct;
            const double mu = neumann_mu(l1, l1 / c1, l2, l2 / c2, c1, latent, std::fabs(x.air), -std::fabs(x.initial));
            const double expected = 2.0 * mu * std::sqrt(l1 / c1);
            EXPECT_NEAR(beta, expected, 0.08 * expected);
            EXPECT_LE(std::fabs(c), 0.02);
        }
    }
}

// At steady state both schemes hold the line from n x air at the surface to
// the boundary temperature, whatever the scheme.
TEST(HeatTransfer, ExplicitAndImplicitAgreeAtSteadyStateWithTheNFactor) {
    std::vector<double> profiles[2];
    int i = 0;
    for (const int method : {1, 11}) {
        SCOPED_TRACE("method " + std::to_string(method));
        HeatSettings s;
        s.method = method;
        s.nfThawing = 0.8;
        HeatCell h(s, 10, 0.1);
        ASSERT_EQ(h.made, 0) << h.u.c.Console();
        h.Fill(1, 1, 2.0, 2.0);
        for (int hour = 0; hour < 24 * 150; ++hour) h.Step(10.0);
        for (int k = 1; k <= 10; ++k) {
            const double z = 0.1 * k - 0.05;
            EXPECT_NEAR(h.T(k), 8.0 + (2.0 - 8.0) * z, 1e-4) << "layer " << k;
            profiles[i].push_back(h.T(k));
        }
        EXPECT_EQ(h.m->outputs.thawDepth[1][1], 0.0) << "a column warm to the bottom has no thaw front";
        ++i;
    }
    for (std::size_t k = 0; k < profiles[0].size() && k < profiles[1].size(); ++k)
        EXPECT_NEAR(profiles[0][k], profiles[1][k], 2e-4);
}

// A step across the freezing interval keeps the heat the layer received: the
// latent heat of the liquid fraction's change at the new temperature is paid.
TEST(HeatTransfer, StepAcrossTheFreezingIntervalConservesHeat) {
    HeatSettings s;
    HeatCell h(s, 4, 0.02, kSand);
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    const SoilType& t = h.Type();
    const double latent = s.latent * s.rhoWater, sensible = 2.5e6;
    struct Case {
        const char* what;
        double T, change, theta;  // theta 0: at the residual content
        bool moves;
    };
    const Case cases[] = {{"cooling from above 0 over the whole interval", 0.3, -3.0, 1, true},
                          {"warming from -2 to above 0", -2.0, 2.5, 1, true},
                          {"warm on both sides", 5.0, 1.0, 1, false},
                          {"no mobile water", 0.3, -3.0, 0, false}};
    double T[5], se[5], theta[5], lo[5], hi[5], C[5], phase[5], change[5];
    for (int k = 1; k <= 4; ++k) {
        const Case& x = cases[k - 1];
        const std::size_t l = static_cast<std::size_t>(k);
        lo[k] = t.theta_res[l];
        hi[k] = t.theta_sat[l];
        theta[k] = x.theta > 0 ? hi[k] : lo[k];
        T[k] = x.T;
        se[k] = t.SaturationAtHead(k, T[k], theta[k], lo[k], hi[k]);
        C[k] = sensible;
        phase[k] = 0.0;
        change[k] = x.change;
    }
    const double largest = ConserveLatentHeat(t, 4, latent, T, se, theta, lo, hi, C, phase, change);
    double most = 0.0;
    for (int k = 1; k <= 4; ++k) {
        const Case& x = cases[k - 1];
        SCOPED_TRACE(x.what);
        if (!x.moves) {
            EXPECT_EQ(change[k], x.change);
            EXPECT_EQ(C[k], sensible);
            continue;
        }
        const double after = t.SaturationAtHead(k, T[k] + change[k], theta[k], lo[k], hi[k]);
        const double heat = sensible * change[k] + latent * (theta[k] - lo[k]) * (after - se[k]);
        EXPECT_NEAR(heat, sensible * x.change, 1e-6 * sensible) << "the heat received, within 1e-6 K";
        // A few kelvin of sensible heat freeze or melt a few per cent of the water: the layer stays in the interval.
        EXPECT_GT(after, 0.01);
        EXPECT_LT(after, 0.99);
        EXPECT_LT(T[k] + change[k], 0.0);
        EXPECT_NEAR(C[k] * change[k], sensible * x.change, 1e-6 * sensible) << "the chord capacity";
        EXPECT_NEAR(phase[k], C[k] - sensible, 1e-9 * sensible);
        most = std::max(most, std::fabs(change[k] - x.change));
    }
    EXPECT_EQ(largest, most);
}

TEST(HeatTransfer, KernelsFollowTheirBoundaryRules) {
    HeatSettings s;
    HeatCell h(s, 3, 0.1);
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    unsatzonmodellklasse& m = *h.m;
    {
        SCOPED_TRACE("latent term only where water exceeds its lower bound");
        double theta[] = {0, 0.3, 0.1, 0.1}, low[] = {0, 0.1, 0.1, 0.2}, phase[] = {0, 2.0, 2.0, 2.0};
        m.LatentHeatCapacity(0, theta, low, phase);
        EXPECT_DOUBLE_EQ(phase[1], 334000.0 * 1000.0 * 0.2 * 2.0);
        EXPECT_EQ(phase[2], 0.0);
        EXPECT_EQ(phase[3], 0.0);
    }
    double lambda[] = {1, 1, 1, 1}, d[] = {0.1, 0.1, 0.1, 0.1}, T[] = {0, 4, 4, 4}, q[4];
    {
        SCOPED_TRACE("the n-factor scales the surface, or the air when the surface is -9999");
        m.ConductiveHeatFluxes(0, q, lambda, d, T, 4.0, 10.0, 0.5, -9999.0);
        EXPECT_DOUBLE_EQ(q[0], -2.0 / 0.1 * (5.0 - 4.0));
        m.ConductiveHeatFluxes(0, q, lambda, d, T, 4.0, 10.0, 0.5, 12.0);
        EXPECT_DOUBLE_EQ(q[0], -2.0 / 0.1 * (6.0 - 4.0));
        EXPECT_EQ(q[1], 0.0);
        EXPECT_EQ(q[3], 0.0);
    }
    {
        SCOPED_TRACE("bounded update: the neighbours the fluxes come from");
        struct Case {
            double qTop, qBottom, change, expected;
        };
        // Layer 1: above 6 (the air, surface -9999), below 2 (layer 2).
        const Case cases[] = {{1, 1, 5, 2}, {1, -1, -5, 2}, {-1, -1, 5, 6}, {-1, 1, 5, 6}, {-1, 1, 1, 5}};
        for (const Case& x : cases) {
            double temp[] = {0, 4, 2, 2}, next[] = {0, 4, 2, 2}, change[] = {0, x.change, 0, 0};
            double flux[] = {x.qTop, x.qBottom, 0, 0};
            m.ApplyTemperatureChange(0, next, temp, change, flux, 2.0, 6.0, -9999.0, true);
            EXPECT_DOUBLE_EQ(next[1], x.expected) << x.qTop << " " << x.qBottom << " " << x.change;
            double free[] = {0, 4, 2, 2};
            m.ApplyTemperatureChange(0, free, temp, change, flux, 2.0, 6.0, -9999.0, false);
            EXPECT_DOUBLE_EQ(free[1], 4 + x.change);
        }
    }
    {
        SCOPED_TRACE("explicit change over whole seconds");
        double flux[] = {-1, 0, 0, 0}, C[] = {1, 1000, 1000, 1000}, change[4] = {};
        m.TemperatureChange(0, change, flux, d, C, 10);
        EXPECT_DOUBLE_EQ(change[1], 10.0 / (0.1 * 1000.0) * (0.0 + 1.0));
    }
}

// Single layer: the bottom row alone; a lower heat-flux grid sets the
// implicit boundary temperature; macropore water brings its temperature in.
TEST(HeatTransfer, ImplicitSolverBoundariesAndAdvection) {
    auto run = [](int method, const std::function<void(HeatCell&)>& before, double macro, double air) {
        HeatSettings s;
        s.method = method;
        HeatCell h(s, 3, 0.1, kLoam, 1, 1, before);
        EXPECT_EQ(h.made, 0) << h.u.c.Console();
        std::vector<double> out;
        if (h.made != 0) return out;
        h.Fill(1, 1, 5.0, 20.0);
        h.m->inputs.airTemperature[1][1] = air;
        double lambda[] = {1, 1, 1, 1}, C[] = {2e6, 2e6, 2e6, 2e6}, d[] = {0.1, 0.1, 0.1, 0.1};
        double T[] = {5, 5, 5, 5}, lo[4], di[4], up[4], rhs[4], next[4] = {}, inflow[] = {0, macro, 0, 0},
               q[] = {0, 0, 0, 0};
        h.m->SolveHeatImplicit(0, 1, 1, lambda, C, 3600.0, 1.0, 5.0, d, T, lo, di, up, rhs, next, inflow, q);
        out.assign(next + 1, next + 4);
        return out;
    };
    const auto plain = run(11, nullptr, 0.0, 5.0);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_GT(plain[2], 5.0) << "the boundary at 20 C warms the bottom layer";
    const auto insulated = run(11, [](HeatCell& h) { h.u.c.Add("HeatFlux_Lower_Boundary_Condition", 0.0); }, 0.0, 5.0);
    ASSERT_EQ(insulated.size(), 3u);
    for (double v : insulated) EXPECT_NEAR(v, 5.0, 1e-12) << "no flux at the bottom: nothing changes";
    // Water entering layer 1 (a flux of the column, positive upward) with the air at 15 C.
    const auto ignored = run(11, nullptr, -1e-6, 15.0);
    ASSERT_EQ(ignored.size(), 3u);
    EXPECT_EQ(ignored[0], plain[0]) << "method 11 has no advection";
    const auto warm = run(12, nullptr, -1e-6, 15.0);
    ASSERT_EQ(warm.size(), 3u);
    EXPECT_GT(warm[0], plain[0] + 0.1) << "warm water warms the layer";
    const auto snow = run(12, [](HeatCell& h) { h.u.c.Add("snowstorage_solid", 3.0); }, -1e-6, 15.0);
    ASSERT_EQ(snow.size(), 3u);
    EXPECT_LT(snow[0], plain[0]) << "under snow the water enters at 0 C";
}

// The chain's conduction solve keeps the rows of unchanged layers from one
// heat step to the next: after any change, its temperatures must be the
// general solver's to the last bit, with and without the rows it kept.
TEST(HeatTransfer, ConductionSolveWithKeptRowsIsTheImplicitSolve) {
    for (const bool fluxBottom : {false, true}) {
        SCOPED_TRACE(fluxBottom ? "heat flux at the bottom" : "boundary temperature at the bottom");
        HeatSettings s;
        s.method = 11;
        HeatCell h(s, 6, 0.1, kLoam, 1, 1, [&](HeatCell& x) {
            if (fluxBottom) x.u.c.Add("HeatFlux_Lower_Boundary_Condition", 0.05);
        });
        ASSERT_EQ(h.made, 0) << h.u.c.Console();
        unsatzonmodellklasse& m = *h.m;
        h.Fill(1, 1, 2.0, 8.0);
        m.inputs.airTemperature[1][1] = -3.0;
        HeatColumn& heat = h.heat;
        double d[] = {0.1, 0.05, 0.1, 0.2, 0.1, 0.3, 0.15};
        for (int k = 0; k <= 6; ++k) {
            heat.conductivity[k] = 1.0 + 0.1 * k;
            heat.capacity[k] = 2e6 + 1e5 * k;
            heat.temperature[k] = 1.0 + 0.5 * k;
        }
        heat.nFactor = 0.8;
        heat.surface = -9999.0;
        heat.Forget();
        struct Case {
            const char* what;
            std::function<void()> change;
            int topIndex;
            double dt;
        };
        const Case cases[] = {
            {"first solve", [] {}, 0, 900.0},
            {"temperatures only: every row kept", [&] { heat.temperature[3] += 1.0; }, 0, 900.0},
            {"a middle layer's capacity", [&] { heat.capacity[4] *= 1.5; }, 0, 900.0},
            {"the top layer's conductivity", [&] { heat.conductivity[1] *= 0.5; }, 0, 900.0},
            {"the bottom layer's conductivity", [&] { heat.conductivity[6] *= 2.0; }, 0, 900.0},
            {"the bottom layer's thickness", [&] { d[6] = 0.25; }, 0, 900.0},
            {"the layer above the bottom", [&] { heat.capacity[5] *= 0.7; }, 0, 900.0},
            {"a shorter step", [] {}, 0, 450.0},
            {"the surface temperature", [&] { heat.surface = 4.0; }, 0, 450.0},
            {"fewer layers", [] {}, 2, 450.0},
            {"the layer above the top row", [&] { heat.conductivity[2] *= 3.0; }, 2, 450.0},
            {"one layer", [] {}, 5, 450.0},
            {"its upper neighbour", [&] { heat.conductivity[5] *= 0.5; }, 5, 450.0},
            {"all layers again", [&] { heat.temperature[1] = -1.0; }, 0, 450.0},
        };
        for (const Case& x : cases) {
            SCOPED_TRACE(x.what);
            x.change();
            double lo[8], di[8], up[8], rhs[8], expected[8] = {}, none[8] = {};
            m.SolveHeatImplicit(x.topIndex, 1, 1, heat.conductivity, heat.capacity, x.dt, heat.nFactor, heat.surface, d,
                                heat.temperature, lo, di, up, rhs, expected, none, none);
            m.SolveHeatConduction(heat, x.topIndex, 1, 1, x.dt, d);
            for (int k = x.topIndex + 1; k <= 6; ++k) EXPECT_EQ(heat.next[k], expected[k]) << "layer " << k;
            HeatColumn fresh(0, 6);
            for (int k = 0; k <= 6; ++k) {
                fresh.conductivity[k] = heat.conductivity[k];
                fresh.capacity[k] = heat.capacity[k];
                fresh.temperature[k] = heat.temperature[k];
            }
            fresh.nFactor = heat.nFactor;
            fresh.surface = heat.surface;
            m.SolveHeatConduction(fresh, x.topIndex, 1, 1, x.dt, d);
            for (int k = x.topIndex + 1; k <= 6; ++k) EXPECT_EQ(fresh.next[k], expected[k]) << "layer " << k;
            // The next case starts from this step's temperatures.
            for (int k = x.topIndex + 1; k <= 6; ++k) heat.temperature[k] = heat.next[k];
        }
    }
}

// The conductivities are kept per layer from one heat step to the next while
// porosity, water content and liquid share stay: after any change they must
// be those of a fresh column.
TEST(HeatTransfer, KeptConductivitiesFollowEveryInputOfTheirLayer) {
    HeatSettings s;
    s.method = 11;
    HeatCell h(s, 4, 0.1);
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    unsatzonmodellklasse& m = *h.m;
    h.Load(1, 1);
    m.inputs.airTemperature[1][1] = 2.0;
    SoilColumn& col = h.col;
    HeatColumn& heat = h.heat;
    col.liquidFraction = col.liquidStore;
    for (int k = 0; k <= 4; ++k) heat.temperature[k] = 3.0 - 1.5 * k;  // layers 3 and 4 freeze
    heat.Forget();
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"first", [] {}},
        {"nothing changed", [] {}},
        {"a layer's water content", [&] { col.theta[2] *= 0.8; }},
        {"a frozen layer's liquid share, by its temperature", [&] { heat.temperature[4] -= 2.0; }},
        {"a layer's porosity", [&] { col.thetaHigh[1] += 0.05; }},
        {"a dry layer", [&] { col.theta[3] = 0.0, col.thetaHigh[3] = 1.0; }},
        {"the water's conductivity", [&] { m.config.dTModLamWat = 0.6; }},
        {"the ice's conductivity", [&] { m.config.dTModLamIce = 2.3; }},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        x.change();
        m.HeatProperties(heat, col, 1, 1);
        HeatColumn fresh(0, 4);
        for (int k = 0; k <= 4; ++k) fresh.temperature[k] = heat.temperature[k];
        m.HeatProperties(fresh, col, 1, 1);
        for (int k = 1; k <= 4; ++k) EXPECT_EQ(heat.conductivity[k], fresh.conductivity[k]) << "layer " << k;
    }
}

// A column above 0 degC in every layer keeps its capacities while their
// inputs stand; whatever changed, they are those of a column computed afresh.
TEST(HeatTransfer, KeptCapacitiesOfAWarmColumnFollowTheirInputs) {
    HeatSettings s;
    s.method = 11;
    HeatCell h(s, 4, 0.1);
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    unsatzonmodellklasse& m = *h.m;
    h.Load(1, 1);
    m.inputs.airTemperature[1][1] = 2.0;
    SoilColumn& col = h.col;
    HeatColumn& heat = h.heat;
    col.liquidFraction = col.liquidStore;
    for (int k = 0; k <= 4; ++k) heat.temperature[k] = 1.0 + k;
    heat.Forget();
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"first", [] {}},
        {"nothing changed", [] {}},
        {"warmer layers", [&] { heat.temperature[2] += 3.0; }},
        {"a layer's water content", [&] { col.theta[3] *= 0.7; }},
        {"a capacity a correction replaced", [&] { heat.capacity[2] *= 1.5; }},
        {"the water's heat capacity", [&] { m.config.dTModCWater = 4000.0; }},
        {"the ice's at 0 degC", [&] { m.config.dTModCIce0 = 2000.0; }},
        {"a layer at 0 degC", [&] { heat.temperature[4] = 0.0; }},
        {"warm again", [&] { heat.temperature[4] = 0.5; }},
        {"a frozen layer", [&] { heat.temperature[1] = -2.0; }},
        {"warm again, with its ice's liquid share", [&] { heat.temperature[1] = 0.2; }},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        x.change();
        m.HeatProperties(heat, col, 1, 1);
        const std::vector<double> se(col.liquidStore + 1, col.liquidStore + 5);
        HeatColumn fresh(0, 4);
        for (int k = 0; k <= 4; ++k) fresh.temperature[k] = heat.temperature[k];
        m.HeatProperties(fresh, col, 1, 1);
        for (int k = 1; k <= 4; ++k) {
            EXPECT_EQ(heat.capacity[k], fresh.capacity[k]) << "layer " << k;
            EXPECT_EQ(heat.slope[k], fresh.slope[k]) << "layer " << k;
            EXPECT_EQ(se[static_cast<std::size_t>(k - 1)], col.liquidStore[k]) << "layer " << k;
        }
    }
}

// A warm column's heat step that takes its top layer below 0 degC pays the
// latent heat like any other: its hour ends as that of the same column with
// its lowest layer at 0 degC instead (saturated there too, but not warm).
TEST(HeatTransfer, WarmColumnFreezingInOneStepPaysTheLatentHeat) {
    HeatSettings s;
    s.method = 11;
    HeatCell h(s, 6, 0.05, kLoam, 1, 2);
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    h.Fill(1, 1, 0.3, 0.3);
    h.Fill(1, 2, 0.3, 0.3);
    h.m->outputs.soilTemperature[1][2][6] = 0.0;
    h.Step(-15.0, 1, 1);
    h.Step(-15.0, 1, 2);
    ASSERT_LT(h.T(1, 1, 1), 0.0) << "the top layer froze";
    EXPECT_LT(h.m->outputs.soilSE[1][1][1], 1.0);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(h.T(k, 1, 1), h.T(k, 1, 2), 0.01) << "layer " << k;
}

TEST(HeatTransfer, HeatStepsFromTheProbeAndTheStabilityBound) {
    {
        SCOPED_TRACE("no gap and no change: one step unless the step is above the longest");
        for (const double longest : {3600.0, 1800.0}) {
            HeatSettings s;
            s.method = 11;
            s.longest = longest;
            HeatCell h(s, 10, 0.1);
            ASSERT_EQ(h.made, 0) << h.u.c.Console();
            h.Fill(1, 1, 10.0, 10.0);
            h.Step(10.0);
            EXPECT_EQ(h.heat.steps, longest >= 3600.0 ? 1 : 2);
            EXPECT_TRUE(h.heat.implicit);
        }
    }
    {
        SCOPED_TRACE("explicit: at least the steps that keep forward Euler stable");
        HeatSettings s;
        HeatCell h(s, 20, 0.02);
        ASSERT_EQ(h.made, 0) << h.u.c.Console();
        h.Fill(1, 1, 10.0, 10.0);
        h.Step(10.0);
        const double ts = h.Type().theta_sat[1];
        const double stable = 0.02 * 0.02 * s.CThawed(ts) / (2.0 * s.LambdaThawed(ts));
        EXPECT_FALSE(h.heat.implicit);
        EXPECT_GE(h.heat.steps, static_cast<int>(std::ceil(3600.0 / stable)));
        EXPECT_LE(h.heat.steps, static_cast<int>(std::ceil(3600.0 / stable)) + 1);
    }
    {
        SCOPED_TRACE("a stable step below the shortest takes the implicit solver");
        HeatSettings s;
        s.shortest = 2000.0;
        s.longest = 3600.0;
        HeatCell h(s, 20, 0.02);
        ASSERT_EQ(h.made, 0) << h.u.c.Console();
        h.Fill(1, 1, 10.0, 10.0);
        h.Step(10.0);
        EXPECT_TRUE(h.heat.implicit);
    }
    {
        SCOPED_TRACE("heat steps over inner steps");
        struct Case {
            int h, b, n, m;
        };
        HeatSettings s;
        HeatCell h(s, 3, 0.1);
        ASSERT_EQ(h.made, 0);
        for (const Case& x : {Case{2, 1, 2, 1}, Case{3, 1, 1, 4}, Case{1, 3, 3, 1}, Case{5, 2, 2, 3}, Case{4, 3, 4, 1}}) {
            HeatColumn heat(0, 3);
            heat.steps = x.h;
            int b = x.b;
            h.m->HeatSplitSteps(heat, b);
            EXPECT_EQ(b, x.n) << x.h << " over " << x.b;
            EXPECT_EQ(heat.perInnerStep, x.m) << x.h << " over " << x.b;
        }
    }
}

TEST(HeatTransfer, ThawDepthAndFirstProfile) {
    HeatSettings s;
    HeatCell h(s, 10, 0.1, kLoam, 1, 2,
               [](HeatCell& x) { x.u.c.Grid("zonegrid_soilmodel")[1][2] = x.u.c.settings.nodata; });
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    unsatzonmodellklasse& m = *h.m;
    {
        SCOPED_TRACE("linear from the air at the surface to the boundary at the bottom, at layer centres");
        m.inputs.airTemperature[1][1] = -4.0;
        m.outputs.lowerBoundaryTemperature[1][1] = 6.0;
        for (int k = 0; k <= 10; ++k) m.outputs.soilTemperature[1][2][k] = 3.0;
        m.InitSoilTemperatureProfile();
        EXPECT_EQ(h.T(0), 6.0);
        for (int k = 1; k <= 10; ++k) EXPECT_NEAR(h.T(k), -4.0 + 10.0 * (0.1 * k - 0.05), 1e-12);
        EXPECT_EQ(h.T(0, 1, 2), 3.0) << "a cell without zone keeps its level 0";
        for (int k = 1; k <= 10; ++k) EXPECT_EQ(h.T(k, 1, 2), h.u.c.settings.nodata);
    }
    h.Load(1, 1);
    const double thr = m.ThawThreshold(1, 1);
    EXPECT_LT(thr, 0.0);
    EXPECT_GT(thr, -1.0);
    auto thaw = [&](const std::vector<double>& T, double lower) {
        for (int k = 1; k <= 10; ++k) h.heat.temperature[k] = T[static_cast<std::size_t>(k - 1)];
        h.heat.lowerBoundary = lower;
        m.HeatFinishCell(h.heat, h.col, 1, 1);
        return m.outputs.thawDepth[1][1];
    };
    const double z0 = h.col.bottomElevation[0];
    EXPECT_EQ(thaw({-1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1.0), 0.0) << "freezing from above reports 0";
    const double warm = thr + 1.0, cold = thr - 1.0;  // one degree either side of the threshold
    EXPECT_NEAR(thaw({warm, warm, warm, cold, cold, cold, cold, cold, cold, cold}, -3.0), -0.3, 1e-9)
        << "halfway between the centres of layers 3 and 4";
    EXPECT_NEAR(thaw(std::vector<double>(10, 2.0), -3.0), h.col.bottomElevation[10] - z0, 1e-12)
        << "thawed to the bottom over a frozen boundary";
}

// The frozen part of the saturated zone and the colmation it selects.
TEST(HeatTransfer, FrozenSoilBelowTheGroundwaterTable) {
    HeatSettings s;
    HeatCell h(s, 10, 0.1, kLoam, 1, 1, [](HeatCell& x) {
        for (const char* name : {"gw_k_x_1", "gw_k_y_1", "gw_kolmation_1"}) x.u.c.Add(name, 0.0);
        x.u.c.Add("gw_1_colmation_frozen", 1e-9);
        x.u.c.Add("gw_1_colmation_unfrozen", 1e-6);
    });
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    unsatzonmodellklasse& m = *h.m;
    m.config.groundwaterModelActive = 1;
    h.Load(1, 1);
    const double thr = m.ThawThreshold(1, 1);
    struct Case {
        const char* what;
        int thawedLayers;
        double table, frozen, colmation;
    };
    const Case cases[] = {{"front at 0.6 m, table above it", 6, -0.5, 0.4, 1e-9},
                          {"front at 0.6 m, table below it", 6, -0.8, 0.2, 1e-9},
                          {"front in the top half of layer 1", 0, -0.5, 0.5, 1e-9},
                          {"all thawed", 10, -0.5, 0.0, 1e-6}};
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        for (int k = 1; k <= 10; ++k) h.heat.temperature[k] = k <= x.thawedLayers ? thr + 1.0 : thr - 1.0;
        m.outputs.groundwaterDistance[1][1] = x.table;
        m.HeatFinishCell(h.heat, h.col, 1, 1);
        EXPECT_NEAR(m.outputs.frozenSoilInGroundwater[1][1], x.frozen, 1e-9);
        EXPECT_EQ(h.u.c.Grid("gw_kolmation_1")[1][1], x.colmation);
    }
}

// The frozen length below the table interpolates between layer midpoints
// however many layers the column has.
TEST(HeatTransfer, FrozenLengthBelowTheTableAtAnyLayerCount) {
    for (const int layers : {10, 250}) {
        SCOPED_TRACE(layers);
        HeatSettings s;
        HeatCell h(s, layers, 1.0 / layers, kLoam, 1, 1, [](HeatCell& x) {
            for (const char* name : {"gw_k_x_1", "gw_k_y_1", "gw_kolmation_1"}) x.u.c.Add(name, 0.0);
        });
        ASSERT_EQ(h.made, 0) << h.u.c.Console();
        unsatzonmodellklasse& m = *h.m;
        m.config.groundwaterModelActive = 1;
        h.Load(1, 1);
        const double thr = m.ThawThreshold(1, 1);
        // A front at 0.611 m, inside a layer for either count.
        for (int k = 1; k <= layers; ++k) h.heat.temperature[k] = thr + (0.611 - (k - 0.5) / layers) * 10.0;
        m.outputs.groundwaterDistance[1][1] = -0.5;
        m.HeatFinishCell(h.heat, h.col, 1, 1);
        EXPECT_NEAR(m.outputs.frozenSoilInGroundwater[1][1], 1.0 - 0.611, 1e-9);
    }
}

// The snow pack's energy balance at the top of the column (one snow layer).
TEST(HeatTransfer, UpperBoundaryUnderSnow) {
    HeatSettings s;
    s.nfFreezing = 0.6;
    s.nfThawing = 0.9;
    HeatCell h(s, 3, 0.1);
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    unsatzonmodellklasse& m = *h.m;
    m.config.layeredSnowMethod = 1;
    double energyRow[2] = {0, 0}, surfaceRow[2] = {0, 0};
    double* energy[2] = {energyRow, energyRow};
    double* surface[2] = {surfaceRow, surfaceRow};
    m.inputs.snowEnergyBalance = energy;
    m.inputs.surfTemp = surface;
    SoilColumn col(1, 3);
    HeatColumn heat(1, 3);
    col.topIndex = -1;
    col.thickness[0] = 0.2;
    col.theta[0] = 0.3;
    col.liquidStore[0] = 0.1;
    heat.temperature[0] = -2.0;
    heat.conductivity[0] = 0.3;
    struct Case {
        const char* what;
        double E, surfaceK, air, T, n;
    };
    const double A = 0.2 * 1000 * 0.3 * 0.1, B = 0.2 * 1000 * 0.3 * 0.9;
    const double limit = (A * 337500 - (-2.0) * (A * 2100 + B * 4187)) / (60.0 * 60);
    const Case cases[] = {
        {"cold snow surface", 0.0, 270.0, 5.0, 270.0 - 273.16, 0.6},
        {"no colder than the air less 13", 0.0, 250.0, 0.0, -13.0, 0.6},
        {"melting surface without energy: the snow layer", 0.0, 273.16, 5.0, -2.0, 1.0},
        {"energy loss: the snow layer", -5.0, 250.0, 5.0, -2.0, 1.0},
        {"energy gain", 1.0, 250.0, 5.0, 0.0, 0.9},
        {"large energy gain, limited and bounded by the air", 1e6, 250.0, 5.0,
         std::min(std::max(-2.0 + 0.2 * limit / 0.6, 0.0), 18.0), 0.9},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        energyRow[1] = x.E;
        surfaceRow[1] = x.surfaceK;
        heat.air = x.air;
        m.HeatUpperBoundary(heat, col, 1, 1);
        EXPECT_NEAR(heat.surface, x.T, 1e-9);
        EXPECT_EQ(heat.nFactor, x.n);
        if (x.E > limit) {
            EXPECT_NEAR(energyRow[1], limit, 1e-9) << "the limited energy is written back";
        }
    }
}

TEST(HeatTransfer, ExcessIceWidensLayersAndMeltsWithInterflow) {
    HeatSettings s;
    HeatCell h(s, 4, 0.1);
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    unsatzonmodellklasse& m = *h.m;
    const double nodata = h.u.c.settings.nodata;
    // A stack of one cell for the ice, mm of water per layer.
    std::vector<double> ice = {nodata, nodata, 91.8, nodata, 0.2};
    double* cell[2] = {ice.data(), ice.data()};
    double** rows[2] = {cell, cell};
    m.outputs.excessIceFactor = rows;
    double* geo = m.outputs.geodeticHeads[1][1];
    const double top = geo[0];
    const double heads[] = {top, top - 0.1, top - 0.3, top - 0.4, top - 0.5};
    for (int k = 0; k <= 4; ++k) geo[k] = heads[k];
    h.Load(1, 1);
    m.HeatExcessIceLoad(h.col, 1, 1);
    EXPECT_NEAR(h.col.thickness[2], 0.2, 1e-12) << "the thickness of the heads";
    EXPECT_NEAR(h.col.thetaLow[2], 0.1 * 0.078 / 0.2, 1e-12);
    EXPECT_NEAR(h.col.thetaHigh[2], (0.1 * 0.43 + 0.0918) / 0.2, 1e-12);
    EXPECT_EQ(h.col.thickness[1], 0.1) << "no ice, no flag: the type's thickness";
    EXPECT_EQ(h.col.thetaHigh[1], 0.43);

    for (int k = 0; k <= 4; ++k) h.col.lateralOutflow[k] = 0.0;
    h.col.lateralOutflow[2] = 1e-7;
    h.col.lateralOutflow[4] = 1e-7;
    m.HeatExcessIceMelt(h.col, 1, 1, 3600.0);
    EXPECT_NEAR(ice[2], 91.8 - 0.36, 1e-9);
    EXPECT_NEAR(h.col.thickness[2], 0.2 - 1.1 * 3.6e-4, 1e-12) << "the layer settles";
    EXPECT_EQ(ice[4], nodata) << "ice used up";
    EXPECT_EQ(h.col.thickness[4], 0.1) << "a layer without ice no longer shrinks";
    EXPECT_NEAR(geo[1], top - 0.5 + 0.1 + 0.1 + 0.2 - 1.1 * 3.6e-4, 1e-9) << "the layers above sink";
    EXPECT_NEAR(geo[0], geo[1] + 0.1, 1e-12);
    EXPECT_EQ(geo[4], top - 0.5);
    m.outputs.excessIceFactor = nullptr;
}

// A settling excess-ice layer keeps its water, and the snow lying on the
// column sinks with the surface: no gap opens above the lowest snow layer.
TEST(HeatTransfer, SettlingIceKeepsItsWaterAndTakesTheSnowDown) {
    HeatSettings s;
    HeatCell h(s, 4, 0.1);
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    unsatzonmodellklasse& m = *h.m;
    const double nodata = h.u.c.settings.nodata;
    std::vector<double> ice = {nodata, nodata, 91.8, nodata, nodata};
    double* cell[2] = {ice.data(), ice.data()};
    double** rows[2] = {cell, cell};
    m.outputs.excessIceFactor = rows;
    double* geo = m.outputs.geodeticHeads[1][1];
    const double top = geo[0];
    const double heads[] = {top, top - 0.1, top - 0.3, top - 0.4, top - 0.5};
    for (int k = 0; k <= 4; ++k) geo[k] = heads[k];
    // Two snow layers of 5 cm above the soil.
    SoilColumn col(2, 4);
    const SoilType& t = h.Type();
    col.type = &t;
    col.topIndex = -2;
    for (int k = 1; k <= 4; ++k) {
        col.thickness[k] = t.thickness[static_cast<size_t>(k)];
        col.thetaLow[k] = t.theta_res[static_cast<size_t>(k)];
        col.thetaHigh[k] = t.theta_sat[static_cast<size_t>(k)];
        col.theta[k] = 0.3;
        col.bottomElevation[k] = geo[k];
    }
    col.bottomElevation[0] = top;
    col.bottomElevation[-1] = top + 0.05;
    col.bottomElevation[-2] = top + 0.10;
    m.HeatExcessIceLoad(col, 1, 1);
    const double water = col.theta[2] * col.thickness[2];
    col.lateralOutflow[2] = 1e-7;
    m.HeatExcessIceMelt(col, 1, 1, 3600.0);
    EXPECT_LT(col.thickness[2], 0.2);
    EXPECT_NEAR(col.theta[2] * col.thickness[2], water, 1e-15) << "the layer's water stays";
    EXPECT_NEAR(col.bottomElevation[-1] - col.bottomElevation[0], 0.05, 1e-12) << "the lowest snow layer";
    EXPECT_NEAR(col.bottomElevation[-2] - col.bottomElevation[-1], 0.05, 1e-12);
    EXPECT_LT(col.bottomElevation[0], top);
    m.outputs.excessIceFactor = nullptr;
}

TEST(HeatTransfer, GlaciatedCellTakesTheNearestProfileLapsed) {
    HeatSettings s;
    HeatCell h(s, 4, 0.1, kLoam, 3, 3, [](HeatCell& x) {
        x.u.c.Add("ice_firn", 0.0);
        x.u.c.Grid("ice_firn")[2][2] = 1.0;
        x.u.c.Grid("ice_firn")[1][1] = 1.0;
        x.u.c.Grid("[elevation_model]")[2][2] = 200.0;
    });
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    unsatzonmodellklasse& m = *h.m;
    for (long r = 1; r <= 3; ++r)
        for (long c = 1; c <= 3; ++c)
            for (int k = 0; k <= 4; ++k) m.outputs.soilTemperature[r][c][k] = 10.0 * r + c + 0.1 * k;
    const double rise = m.outputs.geodeticHeads[2][2][1] - m.outputs.geodeticHeads[1][2][1];
    m.HeatBeforeSubStep(StepDate{0, 1, 1, 6, 2020});
    for (int k = 0; k <= 4; ++k)
        EXPECT_NEAR(m.outputs.soilTemperature[2][2][k], 12.0 + 0.1 * k - rise * 0.007, 1e-12)
            << "the first cell of the nearest ring, row by row: (1, 2)";
    EXPECT_NEAR(m.outputs.soilTemperature[1][1][0], 12.0, 1e-12) << "(1, 2) once more: (2, 2) is glaciated";
    EXPECT_NEAR(rise, 100.0, 1e-9);
}

// Cells one after another in the same heat arrays, at the same air
// temperature: each takes the n-factor of its own land use.
TEST(HeatTransfer, EachCellTakesTheNFactorOfItsLandUse) {
    HeatSettings s;
    s.method = 11;
    std::unique_ptr<LanduseTable> uses;
    HeatCell h(s, 4, 0.1, kLoam, 1, 3, [&](HeatCell& x) {
        const std::string path = x.u.c.dir.file("landuse.txt");
        const std::string body =
            " method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = 0.5;\n"
            " JulDays = 60 120 200 300;\n Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; LAI = 1 2 3 4;\n"
            " Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n AltDep = 0 0 0 0;\n";
        testsupport::write_file(path, "2\n1 grass" + body + " nf_freezing = 0.5;\n}\n2 forest" + body +
                                          " nf_freezing = 0.9;\n}\n");
        std::FILE* f = std::fopen(path.c_str(), "r");
        uses = read_landuse_section(f, x.u.c.log, 2);
        std::fclose(f);
        x.u.c.settings.landuseTable = uses.get();
        x.u.c.Grid("landuse1")[1][2] = 2.0;
    });
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    for (long c = 1; c <= 3; ++c) h.Fill(1, c, 2.0, 5.0);
    const double expected[] = {0.5, 0.9, 0.5};
    for (long c = 1; c <= 3; ++c) {
        h.Step(-4.0, 1, c);
        EXPECT_EQ(h.heat.nFactor, expected[c - 1]) << "cell " << c;
    }
}

// The thaw-depth statistic takes every soil cell with weight 1, no glaciated one.
TEST(HeatTransfer, ThawDepthStatisticOfASubStep) {
    HeatSettings s;
    std::unique_ptr<LanduseTable> uses;
    HeatCell h(s, 10, 0.1, kLoam, 2, 2, [&](HeatCell& x) {
        const std::string path = x.u.c.dir.file("landuse.txt");
        testsupport::write_file(path,
                                "1\n1 grass method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = "
                                "3.45; LimitReduWet = 0.5;\n JulDays = 60 120 200 300;\n Albedo = 0.1 0.2 0.3 0.4; "
                                "rsc = 50 60 70 80; LAI = 1 2 3 4;\n Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; "
                                "RootDepth = 1 1.2 1.4 1.6;\n AltDep = 0 0 0 0;\n}\n");
        std::FILE* f = std::fopen(path.c_str(), "r");
        uses = read_landuse_section(f, x.u.c.log, 2);
        std::fclose(f);
        x.u.c.settings.landuseTable = uses.get();
        x.u.c.Add("precipitation", 0.0);
        x.u.c.Add("ice_firn", 0.0);
        x.u.c.Grid("ice_firn")[2][2] = 1.0;
        std::string& tail = x.u.section.tail;
        tail.replace(tail.find("temper.stat 0"), 13, "temper.stat 2001");
    });
    ASSERT_EQ(h.made, 0) << h.u.c.Console();
    unsatzonmodellklasse& m = *h.m;
    ASSERT_TRUE(m.outputs.thawDepthStatistic && m.outputs.thawDepthStatistic->statistic->isOn());
    unsigned int error = 0;
    m.InitTracers(error, 0, nullptr, nullptr, 0);
    for (long r = 1; r <= 2; ++r)
        for (long c = 1; c <= 2; ++c) {
            m.inputs.airTemperature[r][c] = 8.0;
            m.outputs.lowerBoundaryTemperature[r][c] = -3.0;
        }
    const StepDate d{0, 1, 1, 6, 2020};
    m.BeginStep(d, 0);
    m.RunSubStep(d, 1);
    double sum = 0.0;
    for (long r = 1; r <= 2; ++r)
        for (long c = 1; c <= 2; ++c)
            if (r + c < 4) sum += m.outputs.thawDepth[r][c];
    EXPECT_LT(m.outputs.thawDepth[1][1], -0.1) << "thawed from the surface over a frozen bottom";
    const ZoneRecord& z = m.outputs.thawDepthStatistic->zones[1];
    EXPECT_EQ(z.weightSum, 3.0);
    EXPECT_DOUBLE_EQ(z.valueSum, sum);
}

// Whole steps with heat transfer: the same stacks for 1, 2 and 8 threads.
TEST(HeatTransfer, SameResultsForOneTwoAndEightThreads) {
    auto run = [](int threads, int method) {
        omp_set_num_threads(threads);
        HeatSettings s;
        s.method = method;
        std::unique_ptr<LanduseTable> uses;
        HeatCell h(s, 10, 0.1, kLoam, 24, 20, [&](HeatCell& x) {
            const std::string path = x.u.c.dir.file("landuse.txt");
            testsupport::write_file(path,
                                    "1\n1 grass method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; "
                                    "HReduDry = 3.45; LimitReduWet = 0.5;\n JulDays = 60 120 200 300;\n Albedo = "
                                    "0.1 0.2 0.3 0.4; rsc = 50 60 70 80; LAI = 1 2 3 4;\n Z0 = 0.5 0.5 0.5 0.5; VCF = "
                                    "0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n AltDep = 0 0 0 0;\n}\n");
            std::FILE* f = std::fopen(path.c_str(), "r");
            uses = read_landuse_section(f, x.u.c.log, 2);
            std::fclose(f);
            x.u.c.settings.landuseTable = uses.get();
            x.u.c.Add("precipitation", 0.0);
            x.u.section.tail += "[unsatzon_tuning]\nmax_error = 1e-6\nmax_iterations = 100\n";
        });
        EXPECT_EQ(h.made, 0) << h.u.c.Console();
        std::vector<double> out;
        if (h.made != 0) return out;
        unsigned int error = 0;
        h.m->InitTracers(error, 0, nullptr, nullptr, 0);
        for (int hour = 1; hour <= 4; ++hour) {
            for (int r = 1; r <= 24; ++r)
                for (int c = 1; c <= 20; ++c) {
                    h.m->inputs.airTemperature[r][c] = -8.0 + (r * 7 + c * 3 + hour * 5) % 17;
                    h.u.c.Grid("precipitation")[r][c] = (r + c) % 3 * 1.5;
                }
            const StepDate d{0, hour, 1, 1, 2020};
            h.m->BeginStep(d, 0);
            h.m->RunSubStep(d, 1);
            h.m->EndStep(d, 0);
        }
        for (int r = 1; r <= 24; ++r)
            for (int c = 1; c <= 20; ++c) {
                for (int k = 0; k <= 10; ++k) {
                    out.push_back(h.m->outputs.soilTemperature[r][c][k]);
                    out.push_back(h.m->outputs.soilSE[r][c][k]);
                    out.push_back(h.m->outputs.theta[r][c][k]);
                }
                out.push_back(h.m->outputs.thawDepth[r][c]);
            }
        double least = 1.0;
        for (int r = 1; r <= 24; ++r)
            for (int c = 1; c <= 20; ++c)
                for (int k = 1; k <= 10; ++k) least = std::min(least, h.m->outputs.soilSE[r][c][k]);
        out.push_back(least);
        return out;
    };
    const int before = omp_get_max_threads();
    for (const int method : {1, 11}) {
        const auto one = run(1, method);
        const auto two = run(2, method);
        const auto eight = run(8, method);
        ASSERT_FALSE(one.empty());
        EXPECT_TRUE(one == two) << "method " << method;
        EXPECT_TRUE(one == eight) << "method " << method;
        EXPECT_LT(one.back(), 0.5) << "some layers froze";
    }
    omp_set_num_threads(before);
}

}  // namespace

namespace {

using namespace unsattest;

// Sand in 2 cm layers under -15 degC air for three days: once a layer's water
// has frozen, the heat of a long step must not turn into temperature beyond
// the start and boundary temperatures. Both schemes, starts just above and
// below the freezing interval, and two longest heat steps.
TEST(HeatTransfer, FreezingSandStaysWithinItsBoundaryTemperatures) {
    for (const int method : {1, 11})
        for (const double start : {0.5, -0.02, -0.10})
            for (const double longest : {1800.0, 3600.0}) {
                SCOPED_TRACE("method " + std::to_string(method) + ", start " + std::to_string(start) +
                             ", longest " + std::to_string(longest));
                HeatSettings s;
                s.method = method;
                s.longest = longest;
                HeatCell h(s, 20, 0.02, kSand);
                ASSERT_EQ(h.made, 0) << h.u.c.Console();
                h.Fill(1, 1, start, start);
                double coldest = start, warmest = start;
                for (int hour = 1; hour <= 72; ++hour) {
                    h.Step(-15.0);
                    for (int k = 1; k <= 20; ++k) {
                        coldest = std::min(coldest, h.T(k));
                        warmest = std::max(warmest, h.T(k));
                    }
                }
                EXPECT_GE(coldest, -15.0 - 0.01);
                EXPECT_LE(warmest, start + 1e-9);
                EXPECT_LT(h.T(1), -5.0) << "the top froze";
            }
}

// The implicit scheme with advection sees the water of the inner step before:
// an infiltration front changes the temperatures of method 12 against those
// of conduction alone (method 11).
TEST(HeatTransfer, AdvectionSeesTheInfiltratingWater) {
    std::vector<double> profiles[2];
    const int methods[] = {11, 12};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("method " + std::to_string(methods[i]));
        HeatSettings s;
        s.method = methods[i];
        StepRun run(1, 1, 10, 0.1, [&](StepRun& x) {
            x.u.section.tail += s.text();
            x.u.c.Add("temperature", 15.0);
            x.u.section.iniGwLevel = "1.5";
            x.rain = 27.0;
        });
        ASSERT_EQ(run.made, 0) << run.u.c.Console();
        for (int k = 0; k <= 10; ++k) run.m->outputs.soilTemperature[1][1][k] = 2.0;
        run.m->outputs.lowerBoundaryTemperature[1][1] = 2.0;
        run.m->config.initTemperatureProfile = false;
        for (int hour = 1; hour <= 3; ++hour) run.Step(hour);
        for (int k = 1; k <= 10; ++k) profiles[i].push_back(run.m->outputs.soilTemperature[1][1][k]);
    }
    double moved = 0.0;
    for (std::size_t k = 0; k < profiles[0].size(); ++k)
        moved = std::max(moved, std::fabs(profiles[1][k] - profiles[0][k]));
    EXPECT_GT(moved, 0.1) << "the infiltrating water moves heat under method 12";
}

// Water seeping through the column carries its heat with it: what it brings
// at one end at that end's temperature and takes out at the other at the
// last layer's, with the conduction at both ends, is what the layers gain.
// Water warmer than the column warms it, whichever way it flows.
TEST(HeatTransfer, AdvectedHeatIsBookedAtTheColumnsEnds) {
    struct Case {
        const char* what;
        double q;  // m/s through every boundary, positive upward
    };
    for (const Case& x : {Case{"seeping down from a surface at 15 C", -2e-6},
                          Case{"rising from a bottom at 20 C", 2e-6}, Case{"none", 0.0}}) {
        SCOPED_TRACE(x.what);
        HeatSettings s;
        s.method = 12;
        HeatCell h(s, 3, 0.1);
        ASSERT_EQ(h.made, 0) << h.u.c.Console();
        h.Fill(1, 1, 5.0, 20.0);
        h.m->inputs.airTemperature[1][1] = 15.0;
        const double dt = 3600.0, top = 15.0, bottom = 20.0, water = 4187000.0;
        double lambda[] = {1, 1, 1, 1}, C[] = {2e6, 2e6, 2e6, 2e6}, d[] = {0.1, 0.1, 0.1, 0.1};
        double T[] = {5, 5, 5, 5}, lo[4], di[4], up[4], rhs[4], next[4] = {}, macro[] = {0, 0, 0, 0};
        double q[] = {x.q, x.q, x.q, x.q};
        h.m->SolveHeatImplicit(0, 1, 1, lambda, C, dt, 1.0, top, d, T, lo, di, up, rhs, next, macro, q);
        double stored = 0.0;
        for (int k = 1; k <= 3; ++k) stored += d[k] * C[k] * (next[k] - T[k]);
        const double conducted =
            dt * (2.0 * lambda[1] / d[1] * (top - next[1]) + 2.0 * lambda[3] / d[3] * (bottom - next[3]));
        const double advected = water * std::fabs(x.q) * dt * (x.q < 0 ? top - next[3] : bottom - next[1]);
        EXPECT_NEAR(stored, conducted + advected, 1e-9 * std::fabs(stored)) << "J/m2";
        if (x.q != 0.0) {
            EXPECT_GT(std::fabs(advected), 0.1 * std::fabs(stored)) << "the water moves a share of the heat";
        }
        for (int k = 1; k <= 3; ++k) EXPECT_GT(next[k], T[k]) << "layer " << k << " warms";
    }
}

// The energy books of a column, heat step by heat step: the heat in at the
// surface and at the lower boundary (conductive fluxes from the boundary
// temperatures, at the start of the step in the explicit scheme, at its end
// in the implicit ones) against the change of the layers' sensible heat and
// of the latent heat of their liquid water (its share from the saturation
// curve at the step's end). Their largest residual over the step's largest
// term and in J/m2, what they lose in all, and the heat moved. The latent-heat
// correction keeps each layer's heat to the sensible heat of 1e-4 K: `slack`
// is the largest column's worth of it.
struct HeatBooks {
    double largest = 0.0, worst = 0.0, lost = 0.0, moved = 0.0, latentMoved = 0.0, slack = 0.0;
    double coldest = 1e300;
    int hour = -1, explicitSteps = 0, implicitSteps = 0;
};

// Ten saturated loam layers of 10 cm, from 1.5 degC at every level and the
// lower boundary, under the air of each hour.
HeatBooks heat_books(int method, int hours, const std::function<double(int)>& air) {
    HeatBooks b;
    HeatSettings s;
    s.method = method;
    s.longest = 900.0;
    HeatCell h(s, 10, 0.1);
    EXPECT_EQ(h.made, 0) << h.u.c.Console();
    if (h.made != 0) return b;
    unsatzonmodellklasse& m = *h.m;
    const SoilType& type = h.Type();
    const int n = 10;
    const double latent = s.latent * s.rhoWater;
    h.Fill(1, 1, 1.5, 1.5);
    HeatColumn& x = h.heat;
    SoilColumn& col = h.col;
    for (int hour = 0; hour < hours; ++hour) {
        h.Load(1, 1);
        m.inputs.airTemperature[1][1] = air(hour);
        m.HeatLoadCell(x, col, 1, 1);
        const int steps = x.steps;
        const double length = 3600.0 / steps;
        for (int j = 0; j < steps; ++j) {
            // the layers' sensible capacity and liquid share at the step's start
            m.HeatProperties(x, col, 1, 1);
            double sensible[n + 1], se[n + 1];
            for (int k = 1; k <= n; ++k) {
                sensible[k] = x.capacity[k] - x.slope[k];
                se[k] = col.liquidStore[k];
            }
            const double top = x.nFactor * x.surface, bottom = x.lowerBoundary;
            double before[n + 1];
            std::copy(x.temperature, x.temperature + n + 1, before);
            m.HeatStep(x, col, 1, 1, length);
            double gained;
            ++(x.implicit ? b.implicitSteps : b.explicitSteps);
            if (!x.implicit) {
                gained = length * (x.flux[n] - x.flux[0]);
            } else {
                const double upper = 2.0 * x.conductivity[1] / col.thickness[1] * (top - x.next[1]);
                const double lower = 2.0 * x.conductivity[n] / col.thickness[n] * (bottom - x.next[n]);
                gained = length * (upper + lower);
            }
            double stored = 0.0, largest = std::fabs(gained), slack = 0.0;
            for (int k = 1; k <= n; ++k) {
                slack += 1e-4 * col.thickness[k] * sensible[k];
                const double after = type.SaturationAtHead(k, x.next[k], col.theta[k], col.thetaLow[k],
                                                           col.thetaHigh[k]);
                const double sens = col.thickness[k] * sensible[k] * (x.next[k] - before[k]);
                const double lat = col.thickness[k] * latent * (col.theta[k] - col.thetaLow[k]) * (after - se[k]);
                stored += sens + lat;
                largest = std::max({largest, std::fabs(sens), std::fabs(lat)});
                b.latentMoved += std::fabs(lat);
                b.coldest = std::min(b.coldest, x.next[k]);
                col.liquidStore[k] = after;
            }
            b.slack = std::max(b.slack, slack);
            b.moved += std::fabs(gained);
            b.lost += gained - stored;
            b.worst = std::max(b.worst, std::fabs(gained - stored));
            const double residual = largest > 0 ? std::fabs(gained - stored) / largest : 0.0;
            if (residual > b.largest) {
                b.largest = residual;
                b.hour = hour;
            }
            std::copy(x.next + 1, x.next + n + 1, x.temperature + 1);
        }
        m.HeatFinishCell(x, col, 1, 1);
    }
    return b;
}

TEST(HeatTransfer, EnergyBooksOfTheColumnCloseInEveryScheme) {
    for (const int method : {1, 11, 12}) {
        SCOPED_TRACE("method " + std::to_string(method));
        // a day of frost and a day of thaw
        const HeatBooks b = heat_books(method, 48, [](int hour) { return hour < 24 ? -12.0 : 9.0; });
        EXPECT_GT(b.latentMoved, 1e6) << "J/m2 of latent heat: the column froze and thawed";
        EXPECT_GT(method <= 10 ? b.explicitSteps : b.implicitSteps, 0) << "the method's own scheme";
        EXPECT_EQ(method <= 10 ? b.implicitSteps : b.explicitSteps, 0);
        // measured 2.8e-4 (explicit) and 3.2e-4 (implicit); 1.2e-2 when the latent heat's
        // tolerance followed the tangent capacity
        EXPECT_LE(b.largest, 1e-3) << "hour " << b.hour << ", " << b.moved << " J/m2 moved";
    }
}

// Colder than -10 degC, where the liquid-water curve's table ends: twenty
// days under -20 degC air take the column's top below it, and the water its
// layers still hold there pays its latent heat as it freezes. Step by step
// the books close to the latent-heat correction's tolerance, and over the
// twenty days to 2e-4 of the heat moved (measured 1.2e-4; 3 % and 0.5 % were
// lost, and single steps missed 1.4e6 J/m2, when the curve fell to 0 at -10).
TEST(HeatTransfer, EnergyBooksCloseColderThanMinusTen) {
    for (const int method : {1, 11, 12}) {
        SCOPED_TRACE("method " + std::to_string(method));
        const HeatBooks b = heat_books(method, 24 * 20, [](int) { return -20.0; });
        EXPECT_LT(b.coldest, -15.0) << "the top layers went well below -10 degC";
        EXPECT_GT(b.slack, 0.0);
        // measured 53 J/m2 against 300
        EXPECT_LE(b.worst, b.slack) << "J/m2, hour " << b.hour;
        EXPECT_LE(std::fabs(b.lost), 2e-4 * b.moved) << "J/m2 lost of " << b.moved << " moved";
    }
}

}  // namespace
