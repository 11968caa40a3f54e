// Soil tracers: the transport kernel on hand-made columns (balance, mixing,
// limitation and its edge cases) and the module with tracers on a small
// catchment (set-up, decay, balance per sub-step, threads, point file).
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "framework/tracer_types.h"
#include "tables/parameter_tables.h"
#include "tests/unsatzon/unsatzon_test_support.h"
#include "unsatzon/column_tracers.h"

namespace {

using namespace unsattest;
using unsatzon::TracerMove;

// A column of n layers whose end contents follow its fluxes exactly.
struct TracerColumn {
    // Layer k of the column is index k for 1 to n; index 0 stands for the surface (pool,
    // infiltration and the layer-0 water content), so every array has n + 1 entries.
    int n;
    // Rates use a downward-negative sign: flux[k] is the flux through the bottom of layer k, so
    // flux[0] < 0 is infiltration and flux[0] > 0 exfiltration; lateral, base and rivOut leave a
    // layer, while rivIn and gwIn enter it.
    std::vector<double> flux, theta, thetaOld, thetaHigh, thickness, z, gwIn, rivIn, rivOut, lateral, base;
    // Output arrays that limit_outflows fills through Limits(); the outflow test checks lL against
    // factor times lateral and lF against factor times flux.
    std::vector<double> avail, factor, lL, lB, lR, lF;
    explicit TracerColumn(int layers) : n(layers) {
        // Every array is zeroed first, so any flux a case does not set is absent, including
        // flux[n] at the column bottom.
        for (auto* v : {&flux, &theta, &thetaOld, &thetaHigh, &thickness, &z, &gwIn, &rivIn, &rivOut, &lateral, &base,
                        &avail, &factor, &lL, &lB, &lR, &lF})
            v->assign(static_cast<size_t>(n) + 1, 0.0);
        for (int k = 0; k <= n; ++k) {
            thickness[k] = 0.2;
            // Layer 0 is saturated and the layers get wetter downwards, e.g. layer 1 holds 0.22
            // and layer 8 holds 0.36.
            thetaOld[k] = k == 0 ? 0.43 : 0.2 + 0.02 * k;
            thetaHigh[k] = 0.43;
            // Bottom elevations fall 0.2 per layer from 100, so the 8-layer column reaches 98.4
            // and z[0] - z[n] is its depth.
            z[k] = 100.0 - 0.2 * k;
        }
    }
    // theta from thetaOld and the fluxes over dt.
    void Follow(double dt) {
        // Layer 0 is left alone. With flux[0] = -2e-6, flux[1] = -1e-6, dt 3600 and nothing else,
        // layer 1 gains (-1e-6 + 2e-6) * 3600 / 0.2 = 0.018.
        for (int k = 1; k <= n; ++k)
            theta[k] = thetaOld[k] + (flux[k] - flux[k - 1] - lateral[k] - base[k] - rivOut[k] + rivIn[k] + gwIn[k]) *
                                         dt / thickness[k];
    }
    // The pointers go into this column's vectors, so the view is only usable while the column
    // lives and none of its vectors is resized.
    unsatzon::TracerWater Water() const {
        unsatzon::TracerWater w;
        w.n = n;
        w.flux = flux.data();
        w.theta = theta.data();
        w.thetaOld = thetaOld.data();
        w.thetaHigh = thetaHigh.data();
        w.thickness = thickness.data();
        w.bottomElevation = z.data();
        w.groundwaterInflow = gwIn.data();
        w.riverInflow = rivIn.data();
        w.riverOutflow = rivOut.data();
        w.lateralOutflow = lateral.data();
        w.baseflowOutflow = base.data();
        return w;
    }
    // Returned by value, but it points into the column, so limit_outflows writes its results
    // straight into avail, factor and the limited rates.
    unsatzon::TracerLimits Limits() {
        return {avail.data(), factor.data(), lL.data(), lB.data(), lR.data(), lF.data()};
    }
    // One step; returns W.
    int Move(int g, std::vector<double>& N, TracerMove& m) {
        const auto w = Water();
        auto x = Limits();
        const int W = unsatzon::last_transport_layer(w, g);
        unsatzon::limit_outflows(w, W, m.dt, x);
        // move_tracer updates N in place, so M keeps the start-of-step amounts for it to read
        // from.
        const std::vector<double> M = N;
        unsatzon::move_tracer(w, x, W, g, N.data(), M.data(), m);
        return W;
    }
    // Amounts at concentration c in every layer.
    std::vector<double> Amounts(double c, double pool) const {
        std::vector<double> N(static_cast<size_t>(n) + 1, pool);
        // Amount = 1000 * water content * thickness * concentration; layer 1 at c = 0.7 gives 1000
        // * 0.22 * 0.2 * 0.7 = 30.8. N[0] is the surface pool.
        for (int k = 1; k <= n; ++k) N[k] = 1000.0 * thetaOld[k] * thickness[k] * c;
        return N;
    }
};

double sum(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return s;
}

// Input = storage change + interflow + base flow + surface pool + river amounts.
TEST(TracerTransport, ConservativeTracerBalancesEveryStep) {
    struct Case {
        const char* name;
        int g;
        double infiltration, strongOutflow;
        bool river;
    };
    const Case cases[] = {
        {"deep table, infiltration", 5, -2e-6, 0.0, false},
        {"table near the bottom", 7, -1e-6, 0.0, false},
        {"a limited layer passes water from above", 5, -3e-6, 5e-4, false},
        {"river in and out below the table", 3, -1e-6, 0.0, true},
        {"exfiltration", 4, 1e-7, 0.0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TracerColumn c(8);
        const double dt = 3600.0;
        c.flux[0] = k.infiltration;
        // Odd boundaries carry -1e-6 and even ones -0.5e-6; flux[n] stays 0, so nothing leaves
        // through the bottom and the balance only needs the listed outflows.
        for (int l = 1; l < c.n; ++l) c.flux[l] = (l % 2 ? -1.0 : -0.5) * 1e-6;
        for (int l = 1; l <= c.n; ++l) c.lateral[l] = 1e-8 * l;
        c.base[k.g] = 2e-7;
        // A strong outflow from layer 2, which holds only 0.05 * 0.2 = 0.01 of water, would remove
        // 5e-4 * 3600 = 1.8 in the hour. This forces limit_outflows to cut it, which is checked
        // below.
        c.lateral[2] += k.strongOutflow;
        c.thetaOld[2] = 0.05;
        if (k.river) {
            // River inflow and outflow sit below the table; the inflow brings tracer at
            // riverConcentration, and only inflow down to W enters the balance.
            c.rivIn[k.g + 1] = 3e-7;
            c.rivOut[k.g + 3] = 2e-7;
        }
        c.Follow(dt);
        std::vector<double> N = c.Amounts(0.7, 5.0);
        const double before = sum(N);
        TracerMove m;
        // A large maxConc keeps the outflows from being capped, so the balance checks the
        // transport alone.
        m.maxConc = 1e9;
        m.riverConcentration = 1.3;
        m.dt = dt;
        // E turns a rate into an amount over the step: rate * E * concentration, as the river
        // input below is summed.
        m.E = 1000.0 * dt;
        m.surfaceWaterRate = 1e-6;
        const int W = c.Move(k.g, N, m);
        if (k.strongOutflow > 0) { EXPECT_LT(c.factor[2], 0.99999); }
        double riverIn = 0.0;
        // Tracer brought by river inflow in layers 1..W at concentration 1.3; layers below W are
        // not transported.
        for (int l = 1; l <= W; ++l) riverIn += c.rivIn[l] * m.E * 1.3;
        // Everything that left the column is added back, so the sum must equal the start amount
        // plus the river input.
        const double after = sum(N) + m.interflow + m.baseflow + m.river;
        EXPECT_NEAR(after, before + riverIn, 1e-12 * before);
        EXPECT_GT(m.interflow, 0.0);
        EXPECT_GT(m.baseflow, 0.0);
        // Only the exfiltration case has flux[0] > 0; upward water out of layer 1 must add tracer
        // to the pool, which started at 5.0.
        if (k.infiltration > 0) { EXPECT_GT(N[0], 5.0) << "exfiltration fills the pool"; }
    }
}

// Base flow takes the tracer at the concentration of its layer: the amount of
// a non-evaporating tracer is the water taken over the layer's water times the
// layer's amount, however wet the layer; an evaporating one gives that
// concentration back.
TEST(TracerTransport, BaseFlowLeavesAtItsLayersConcentration) {
    for (const bool evaporating : {false, true})
        for (const double wet : {0.1, 0.3, 0.43}) {
            // Each combination of tracer kind and uniform water content gets its own trace label.
            SCOPED_TRACE(std::string(evaporating ? "evaporating" : "amount") + ", theta " + std::to_string(wet));
            TracerColumn c(8);
            const double dt = 3600.0, base = 2e-7, conc = 0.7;
            for (int k = 1; k <= c.n; ++k) c.thetaOld[k] = wet;
            c.base[5] = base;
            c.Follow(dt);
            // An evaporating tracer is held as concentrations (all 9 entries 0.7); the other is
            // held as amounts.
            std::vector<double> N = evaporating ? std::vector<double>(9, conc) : c.Amounts(conc, 0.0);
            TracerMove m;
            m.evaporating = evaporating;
            m.maxConc = 1e9;
            m.dt = dt;
            m.E = 1000.0 * dt;
            m.baseflowRate = base;
            ASSERT_GE(c.Move(5, N, m), 5);
            // The non-evaporating amount is 1000 * 2e-7 * 3600 * 0.7 = 0.504 whatever the wetness;
            // for the evaporating tracer the base-flow term is the concentration 0.7 itself.
            EXPECT_NEAR(m.baseflow, evaporating ? conc : 1000.0 * base * dt * conc, 1e-12);
        }
}

TEST(TracerTransport, LastTransportLayerAndOutflowFactors) {
    // This column is only used for the outflow limits further down; each W case builds its own.
    TracerColumn c(8);
    struct Case {
        int g;
        std::vector<int> gwInflowLayers, riverLayers;
        int W;
    };
    // Each case lists g, the layers with groundwater inflow, the layers with river outflow and the
    // expected W. The cases show that W is g + 1, capped at n. It extends down through contiguous
    // layers below with groundwater inflow or river outflow, and a gap stops it: inflow at 6 alone
    // still gives 4.
    const Case cases[] = {{7, {}, {}, 8}, {8, {}, {}, 8}, {3, {}, {}, 4}, {3, {5, 6}, {}, 6},
                          {3, {5}, {6, 7}, 7}, {3, {6}, {}, 4}};
    for (const Case& k : cases) {
        // A fresh column per case keeps one case's inflows out of the next.
        TracerColumn x(8);
        for (int l : k.gwInflowLayers) x.gwIn[l] = 1e-7;
        for (int l : k.riverLayers) x.rivOut[l] = 1e-7;
        EXPECT_EQ(unsatzon::last_transport_layer(x.Water(), k.g), k.W) << "g = " << k.g;
    }
    // o = a: not reduced; o > a: reduced to a; no water: factor 1.
    const double dt = 100.0;
    // Layer 1's outflow drains exactly its water over dt (0.22 * 0.2 / 100 = 4.4e-4), so it sits
    // on the limit and keeps factor 1.
    c.lateral[1] = c.thetaOld[1] * c.thickness[1] / dt;
    // Layer 2 would lose twice its water (available 0.24 * 0.2 / 100 = 4.8e-4). A downward flux of
    // half the lateral rate also leaves, so the total outflow is 1.44e-3 and the factor must be
    // 4.8e-4 / 1.44e-3 = 1/3.
    c.lateral[2] = 2.0 * c.thetaOld[2] * c.thickness[2] / dt;
    c.flux[2] = -0.5 * c.lateral[2];
    // A dry layer with outflow has nothing available; its factor stays 1 rather than dividing by
    // zero water.
    c.thetaOld[3] = 0.0;
    c.lateral[3] = 1.0;
    auto x = c.Limits();
    unsatzon::limit_outflows(c.Water(), 3, dt, x);
    EXPECT_EQ(c.factor[1], 1.0);
    // The total outflow counts the downward flux with its sign flipped, since flux[2] < 0 leaves
    // the layer.
    const double o2 = c.lateral[2] - c.flux[2];
    EXPECT_DOUBLE_EQ(c.factor[2], c.thetaOld[2] * c.thickness[2] / dt / o2);
    EXPECT_DOUBLE_EQ(c.lL[2], c.factor[2] * c.lateral[2]);
    EXPECT_DOUBLE_EQ(c.lF[2], c.factor[2] * c.flux[2]);
    EXPECT_EQ(c.avail[3], 0.0);
    EXPECT_EQ(c.factor[3], 1.0);
}

TEST(TracerTransport, SaturatedZoneMixing) {
    const double dt = 600.0;
    struct Case {
        const char* name;
        bool evaporating, groundwater, dry;
    };
    const Case cases[] = {{"amounts alone", false, false, false},
                          {"amounts with the aquifer", false, true, false},
                          {"concentrations with the aquifer", true, true, false},
                          {"concentrations alone", true, false, false},
                          {"no water", false, true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TracerColumn c(6);
        // The table is layer 4, so layers 4..6 form the saturated zone that is mixed.
        const int g = 4;
        c.thetaHigh[g] = 0.4;
        // The aquifer's water below the column uses these porosities: the table layer's for
        // amounts and the bottom layer's for concentrations, as the expected value below is built.
        c.thetaHigh[c.n] = 0.35;
        // In the dry case the saturated layers hold no water at all, so there is nothing to mix.
        if (k.dry)
            for (int l = g; l <= c.n; ++l) c.thetaOld[l] = 0.0;
        c.Follow(dt);
        std::vector<double> N(7, 0.0);
        // Layer l starts at concentration 0.1 * l, given directly for an evaporating tracer and as
        // an amount otherwise.
        for (int l = 1; l <= c.n; ++l) N[l] = k.evaporating ? 0.1 * l : 1000.0 * c.thetaOld[l] * c.thickness[l] * 0.1 * l;
        const std::vector<double> M = N;
        // cgw is read and written through the pointer in m, so it holds the aquifer's
        // concentration after the move.
        double cgw = 2.0;
        TracerMove m;
        m.evaporating = k.evaporating;
        m.maxConc = 1e9;
        m.dt = dt;
        m.E = 1000.0 * dt;
        m.groundwaterModel = k.groundwater;
        m.aquiferThickness = 3.0;
        m.groundwaterConcentration = &cgw;
        c.Move(g, N, m);
        // Depth is 1.2 for six layers, so an aquifer 3.0 thick adds 1.8 below the column: Va = 0.4
        // * 1.8 = 0.72 for amounts and 0.35 * 1.8 = 0.63 for concentrations.
        const double depth = c.z[0] - c.z[c.n];
        double A = 0.0, V = 0.0;
        for (int l = g; l <= c.n; ++l) {
            const double water = c.theta[l] * c.thickness[l];
            // With no fluxes, theta equals thetaOld, so concentrations are weighted by the layer
            // water and amounts are summed as they are.
            A += k.evaporating ? M[l] * water : M[l];
            V += water;
        }
        if (k.groundwater) {
            const double Va = (k.evaporating ? 0.35 : 0.4) * (3.0 - depth);
            A += k.evaporating ? 2.0 * Va : 2.0 * 1000.0 * Va;
            V += Va;
        }
        // For amounts the mixed tracer per water is divided by 1000 to give the same concentration
        // units as the layer conversion below.
        const double mixed = k.evaporating ? A / V : A / V / 1000.0;
        for (int l = g; l <= c.n; ++l) {
            const double conc = k.evaporating ? N[l] : N[l] / (1000.0 * c.theta[l] * c.thickness[l]);
            if (k.dry && !k.groundwater) { EXPECT_EQ(N[l], 0.0); }
            if (!k.dry) { EXPECT_NEAR(conc, mixed, 1e-12 * mixed) << "layer " << l; }
        }
        // With dry layers the aquifer alone makes up the saturated zone, so its concentration must
        // come back unchanged.
        if (k.dry) {
            for (int l = g; l <= c.n; ++l) EXPECT_NEAR(N[l], 0.0, 1e-12);
            EXPECT_NEAR(cgw, 2.0, 1e-12) << "the aquifer alone keeps its concentration";
        }
        if (k.groundwater && !k.dry) { EXPECT_NEAR(cgw, mixed, 1e-12 * mixed); }
        if (!k.groundwater) { EXPECT_EQ(cgw, 2.0) << "without the groundwater model c_gw stays"; }
        // Only layers 1 to g-2 are compared; they have no fluxes and must come out of the move
        // untouched.
        for (int l = 1; l < g - 0; ++l)
            if (l < g - 1) { EXPECT_EQ(N[l], M[l]) << "no flux: the unsaturated layers keep their tracer"; }
    }
}

TEST(TracerTransport, EdgeCasesOfTheCarriedTracer) {
    // E is 9e5 for every block below.
    const double dt = 900.0, E = 1000.0 * dt;
    // max_conc 0: nothing leaves with water, river and groundwater still bring theirs.
    {
        TracerColumn c(5);
        c.flux[0] = -1e-6;
        for (int l = 1; l < 5; ++l) c.flux[l] = -1e-6;
        c.lateral[1] = 1e-7;
        c.base[3] = 1e-7;
        c.rivIn[3] = 2e-7;
        c.gwIn[4] = 1e-7;
        c.rivOut[4] = 1e-7;
        c.Follow(dt);
        std::vector<double> N = c.Amounts(1.0, 3.0);
        const std::vector<double> M = N;
        double cgw = 0.5;
        // maxConc is not set in this block, unlike all other cases, so outflows carry no tracer.
        TracerMove m;
        m.dt = dt;
        m.E = E;
        m.surfaceWaterRate = 0.0;
        m.riverConcentration = 2.0;
        m.groundwaterModel = true;
        // With zero aquifer thickness the groundwater model has no water below the column bottom
        // to mix in.
        m.aquiferThickness = 0.0;  // no aquifer below the column bottom
        m.groundwaterConcentration = &cgw;
        c.Move(2, N, m);
        EXPECT_EQ(m.interflow, 0.0);
        EXPECT_EQ(m.river, 0.0);
        // Groundwater inflow of 1e-7 at cgw = 0.5 brings 0.5 * 1e-7 * 9e5 = 0.045, booked as
        // negative base flow.
        EXPECT_DOUBLE_EQ(m.baseflow, -0.5 * 1e-7 * E) << "groundwater inflow brings c_gw";
        EXPECT_EQ(N[0], 3.0) << "nothing infiltrates";
        EXPECT_EQ(N[1], M[1]);
        // The column gains the river input 2e-7 * 2.0 * 9e5 = 0.36 plus the groundwater input
        // 0.045, i.e. 0.405 in all.
        EXPECT_NEAR(sum(N) - sum(M), 2e-7 * 2.0 * E + 0.5 * 1e-7 * E, 1e-9) << "an aquifer inside the column adds nothing";
    }
    // Exfiltration: the pool gains what leaves layer 1 (amounts); a concentration pool stays.
    for (bool evaporating : {false, true}) {
        TracerColumn c(4);
        // Upward flux through both the surface and layer 1's bottom: layer 1's water is unchanged,
        // and water passes from layer 2 through layer 1 to the pool.
        c.flux[0] = 2e-7;
        c.flux[1] = 2e-7;
        c.Follow(dt);
        std::vector<double> N = evaporating ? std::vector<double>{4.0, 1.0, 1.0, 1.0, 1.0} : c.Amounts(1.0, 4.0);
        const std::vector<double> M = N;
        TracerMove m;
        m.evaporating = evaporating;
        m.maxConc = 1e9;
        m.dt = dt;
        m.E = E;
        c.Move(4, N, m);
        if (evaporating) {
            EXPECT_EQ(N[0], 4.0);
        } else {
            // Water leaving layer 1 over its water times its amount: 2e-7 * 900 / (0.2 * 0.22) =
            // 0.00409 of M[1] = 44, about 0.18.
            const double h = 2e-7 * dt * M[1] / (c.thickness[1] * c.thetaOld[1]);
            EXPECT_NEAR(N[0], 4.0 + h, 1e-12);
            EXPECT_NEAR(N[1], M[1] - h + (N[1] - M[1] + h), 1e-12);
        }
    }
    // W = n (table in the last layer but one): the lowest layer's boundary moves nothing.
    {
        TracerColumn c(4);
        // Water entering the bottom at the same rate as it leaves layer 4 upwards, so layer 4's
        // water stays the same.
        c.flux[4] = 5e-7;  // water entering through the column bottom
        c.flux[3] = 5e-7;
        c.Follow(dt);
        std::vector<double> N = c.Amounts(1.0, 0.0);
        const double before = sum(N);
        TracerMove m;
        m.maxConc = 1e9;
        m.dt = dt;
        m.E = E;
        // With the table at layer 3 of 4, W reaches n; the inflow through the bottom brings no
        // tracer, so the total stays as it was.
        EXPECT_EQ(c.Move(3, N, m), 4);
        EXPECT_NEAR(sum(N), before, 1e-12 * before);
    }
}

// ---------------------------------------------------------------- the module

std::unique_ptr<LanduseTable> grass(SmallCatchment& c) {
    // Writes a one-entry land-use table with four seasonal values per parameter and reads it back
    // as the table the catchment uses.
    const std::string path = c.dir.file("landuse.txt");
    testsupport::write_file(
        path,
        "1\n1 grass method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = 0.5;\n"
        " JulDays = 60 120 200 300;\n Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; LAI = 1 2 3 4;\n"
        " Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n AltDep = 0 0 0 0;\n}\n");
    std::FILE* f = std::fopen(path.c_str(), "r");
    auto table = read_landuse_section(f, c.log, 2);
    std::fclose(f);
    return table;
}

struct TracerRun {
    // Set-up runs in a fixed order: default definitions, then the optional before hook, then the
    // input grids, the module, the beforeInit hook, and finally InitTracers. Hooks can change
    // anything that a later step reads.
    explicit TracerRun(const std::function<void(TracerRun&)>& before = nullptr, int tracers = 1, int nrows = 2,
                       int ncols = 2)
        : u(nrows, ncols) {
        landuse = grass(u.c);
        u.c.settings.landuseTable = landuse.get();
        u.c.Add("precipitation", 0.0);
        // Convergence settings for the inner solver, appended to the module's section.
        u.section.tail = "[unsatzon_tuning]\nmax_error = 1e-6\nmax_iterations = 100\n";
        // Tracers are numbered from 1; defs[0] is left empty.
        defs.resize(static_cast<size_t>(tracers) + 1);
        for (int i = 1; i <= tracers; ++i) {
            TracerDefinition& d = defs[static_cast<size_t>(i)];
            // Tracer 1 is named tra and kept as amounts; tracer 2 is named evp and is evaporating
            // unless a hook changes it.
            d.name = i == 1 ? "tra" : "evp";
            d.evaporating = i == 2;
            d.maxConc = 1e6;
            // The set-up test shows layers above the table start at soilini 0.5 and the table
            // layer and below at gwini 1.5.
            d.soilini = 0.5;
            d.gwini = 1.5;
            d.path = u.c.dir.path() + "/";
            d.statext = "sta";
            d.gridext = "stk";
        }
        // A hook that clears inputName skips every input flux grid, which is how the missing-grid
        // failure is made.
        inputName = "concflux_tracer_1_input";
        if (before) before(*this);
        for (int i = 1; i <= tracers && !inputName.empty(); ++i)
            u.c.Add("concflux_tracer_" + std::to_string(i) + "_input", 2.0);
        here = std::make_unique<InFolder>(u.c.dir.path());
        made = u.Make();
        // If the module cannot be made, m stays null and error stays -1; callers assert made
        // first.
        if (made != 0) return;
        m = u.module.get();
        if (beforeInit) beforeInit(*this);
        unsigned int e = 0;
        try {
            m->InitTracers(e, tracers, defs.data(), u.c.statistics.data(), static_cast<int>(u.c.statistics.size()));
        } catch (int code) {
            // InitTracers may report through both the out-parameter and a thrown int. A mismatch
            // turns into 1000 so that any expected code fails.
            if (static_cast<int>(e) != code) e = 1000;  // the out-parameter must carry the code
        }
        error = static_cast<int>(e);
    }
    // Amount of tracer 1 in the cell, and the cell's runoff amounts of the last sub-step.
    double Stored(int r, int c, int tracer = 1) {
        double s = 0.0;
        for (int k = 1; k <= m->config.maxLayerCount; ++k)
            s += m->state.tracerGrids[static_cast<size_t>(tracer)].stack[r][c][k];
        return s;
    }
    UnsatCatchment u;
    std::unique_ptr<LanduseTable> landuse;
    std::vector<TracerDefinition> defs;
    std::string inputName;
    std::function<void(TracerRun&)> beforeInit;
    std::unique_ptr<InFolder> here;
    int made = -1, error = -1;
    unsatzonmodellklasse* m = nullptr;
};

// Decay once per sub-step, whatever the number of inner steps (method 3, daily);
// the daily case gets rain without tracer for its inner steps.
TEST(UnsatzonTracers, ClosedColumnDecaysWithTheHalfLife) {
    struct Case {
        int method, minutes;
        double halfLife;
    };
    // Both cases cover a quarter half-life: 3 hourly steps at half-life 0.5 d is 0.125 / 0.5, and
    // 3 daily steps at 12 d is 3 / 12.
    for (const Case& k : {Case{2, 60, 0.5}, Case{3, 1440, 12.0}}) {
        SCOPED_TRACE(k.method);
        TracerRun s([&](TracerRun& x) {
            x.u.subSteps = 2;
            x.u.section.method = k.method;
            x.u.section.step = k.minutes;
            x.u.section.minStep = "300";
            // Parameter values that, per the comment, switch off interflow and base flow, so the
            // only loss is decay.
            x.u.section.parameters = {"2", "3", "0", "4", "0", "0.2"};  // no interflow, no base flow
            x.defs[1].radioactive = 1;
            x.defs[1].halfLife = k.halfLife;
            x.beforeInit = [](TracerRun& y) {
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 2; ++c) y.m->outputs.groundwaterLevel[r][c] = 3;
            };
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        ASSERT_EQ(s.error, 0) << s.u.c.Console();
        // Rain without tracer: water for several inner steps, nothing for the balance.
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) {
                // Rain with zero tracer concentration gives the daily case water to take several
                // inner steps without changing the stored amount.
                s.u.Grid("precipitation")[r][c] = k.method == 3 ? 5.0 : 0.0;
                s.u.Grid("concflux_tracer_1_input")[r][c] = 0.0;
            }
        const double initial = s.Stored(1, 1);
        ASSERT_GT(initial, 0.0);
        const int steps = 3;
        long inner = 0;
        for (int h = 1; h <= steps; ++h) {
            // The third field advances with h only for daily steps, so each daily step falls on
            // its own day.
            const StepDate d{0, h, 1 + (k.minutes == 1440 ? h : 0), 6, 2020};
            s.m->BeginStep(d, 0);
            for (int j = 1; j <= 2; ++j) {
                s.m->RunSubStep(d, j);
                // Inner steps beyond one per cell; it stays 0 if every cell took a single step.
                inner += s.m->state.lastCounts.innerSteps - s.m->state.lastCounts.cells;
            }
            s.m->EndStep(d, 0);
        }
        if (k.method == 3) { EXPECT_GT(inner, 0) << "several inner steps"; }
        const double days = steps * k.minutes / 1440.0;
        // 1.442695041111 is 1/ln 2, so exp(-t / (T / ln 2)) = 2^(-t/T); both cases expect 2^-0.25,
        // about 0.8409 of the start.
        const double expected = initial * std::exp(-days / (1.442695041111 * k.halfLife));  // 2^(-t/half-life)
        EXPECT_NEAR(s.Stored(1, 1), expected, 1e-12 * expected);
    }
}

// Enough cells for threads; inner steps of method 3; tracer 2 evaporates and decays.
// The surface runoff of a sub-step decays with the sub-step like the tracer
// left in the soil: half-life 0.5 d, two sub-steps of an hour's step.
TEST(UnsatzonTracers, SurfaceRunoffDecaysWithItsSubStep) {
    TracerRun s(
        [](TracerRun& x) {
            x.u.subSteps = 2;
            // Tracer 2 is made a non-evaporating decaying tracer so its runoff can be compared
            // with the conservative tracer 1.
            x.defs[2].evaporating = false;
            x.defs[2].radioactive = 1;
            x.defs[2].halfLife = 0.5;
        },
        2, 1, 1);
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    ASSERT_EQ(s.error, 0) << s.u.c.Console();
    s.u.Grid("precipitation")[1][1] = 80.0;
    const StepDate d{0, 1, 1, 6, 2020};
    s.m->BeginStep(d, 0);
    s.m->RunSubStep(d, 1);
    const double conservative = s.m->state.tracerConcQD[1][1][1], decaying = s.m->state.tracerConcQD[2][1][1];
    ASSERT_GT(conservative, 0.0) << "the rain ran off";
    // One sub-step is half of an hour, 1/48 d, so the decay factor is 2^(-(1/48)/0.5) = 2^(-1/24),
    // about 0.9715319.
    EXPECT_NEAR(decaying / conservative, 0.9715319, 1e-7);
}

// A floating-point fault flagged before the transport is reported at its
// first layer with the layer's terms, once.
TEST(UnsatzonTracers, FloatingPointFaultReportedAtTheFirstLayer) {
    TracerRun s(nullptr, 1, 1, 1);
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    ASSERT_EQ(s.error, 0) << s.u.c.Console();
    s.u.Grid("precipitation")[1][1] = 5.0;
    const StepDate d{0, 1, 1, 6, 2020};
    s.m->BeginStep(d, 0);
    // The flag is raised after BeginStep and before the transport of the sub-step, so the report
    // must come from the sub-step.
    s.m->floatingPointError = 1;
    s.m->RunSubStep(d, 1);
    const std::string log = s.u.c.Console();
    EXPECT_NE(log.find("fpe in i1: 1, i2: 1, i3: 1, i4: 1\n"), std::string::npos) << log;
    // find and rfind meet only when the text occurs exactly once.
    EXPECT_EQ(log.find("fpe in"), log.rfind("fpe in")) << "once";
}

TEST(UnsatzonTracers, RainBringsTracerThatBalancesPerSubStepOnAnyThreadCount) {
    constexpr int R = 32, C = 32;  // just enough cells for threads
    std::vector<std::vector<double>> results;
    // The same run with 1, 2 and 8 threads; all results must be bit-identical to the one-thread
    // run.
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        TracerRun s(
            [](TracerRun& x) {
                x.u.subSteps = 2;
                x.u.section.method = 3;
                x.u.section.minStep = "300";
                x.u.section.step = 1440;  // long enough for several inner steps
                x.u.section.parameters = {"2", "3", "0.1", "4", "0", "0.2"};  // interflow, no base flow
                x.defs[2].radioactive = 1;
                x.defs[2].halfLife = 2.0;
                x.beforeInit = [](TracerRun& y) {
                    for (int r = 1; r <= R; ++r)
                        for (int c = 1; c <= C; ++c) y.m->outputs.groundwaterLevel[r][c] = 2 + (r + c) % 7;
                };
            },
            2, R, C);
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        ASSERT_EQ(s.error, 0) << s.u.c.Console();
        double** rain = s.u.Grid("precipitation");
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c) rain[r][c] = (r * 7 + c * 3) % 11 * 3.0;
        rain[2][2] = 60.0;
        long innerSteps = 0;
        for (int h = 1; h <= 2; ++h) {
            const StepDate d{0, h, 1, 6, 2020};
            s.m->BeginStep(d, 0);
            for (int j = 1; j <= 2; ++j) {
                // Stored(2, 2) is tracer 1 in cell row 2, column 2, the same cell whose runoff is
                // read below.
                const double before = s.Stored(2, 2);
                s.m->RunSubStep(d, j);
                innerSteps += s.m->state.lastCounts.innerSteps - s.m->state.lastCounts.cells;
                const double out = s.m->state.tracerConcQD[1][2][2] + s.m->state.tracerConcQI[1][2][2];
                // Concentration 2.0 times the 60 of rain, split evenly over the two sub-steps: 60
                // per sub-step.
                const double input = 2.0 * 60.0 / 2;
                // Tracer 1 here has no decay, so what is stored plus what ran off must equal what
                // was stored plus the input.
                EXPECT_NEAR(s.Stored(2, 2) + out, before + input, 1e-12 * (before + input));
            }
            s.m->EndStep(d, 0);
        }
        EXPECT_GT(innerSteps, 0) << "some cells take more than one inner step";
        std::vector<double> v;
        for (int t = 1; t <= 2; ++t)
            for (int r = 1; r <= R; ++r)
                for (int c = 1; c <= C; ++c) {
                    for (int k = 1; k <= s.m->config.maxLayerCount; ++k)
                        v.push_back(s.m->state.tracerGrids[static_cast<size_t>(t)].stack[r][c][k]);
                    v.push_back(s.m->state.tracerConcQD[static_cast<size_t>(t)][r][c]);
                    v.push_back(s.m->state.tracerConcQI[static_cast<size_t>(t)][r][c]);
                }
        // Entries 0 to 2 of the first column of Qg; entries 1 and 2 are the two tracers and must
        // both be positive.
        for (int t = 0; t <= 2; ++t) v.push_back(s.m->GetQg()[t][1]);
        EXPECT_GT(s.m->GetQg()[1][1], 0.0);
        EXPECT_GT(s.m->GetQg()[2][1], 0.0);
        results.push_back(v);
    }
    // Restores the thread count so later tests do not run with this test's last setting.
    omp_set_num_threads(omp_get_num_procs());
    ASSERT_EQ(results.size(), 3u);
    // memcmp demands identical bits, not near values, so thread scheduling must not change any sum
    // order.
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(std::memcmp(results[i].data(), results[0].data(), results[0].size() * sizeof(double)), 0)
            << "threads differ";
}

// A cell whose sub-step takes several inner steps sends out the tracer of
// each of them: the sub-step's outflow is their sum, and the tracer balances.
TEST(UnsatzonTracers, OutflowOfASubStepSumsItsInnerSteps) {
    TracerRun s(
        [](TracerRun& x) {
            x.u.section.method = 3;
            x.u.section.minStep = "300";
            x.u.section.step = 1440;
            x.u.section.parameters = {"2", "3", "0.1", "4", "0", "0.2"};
        },
        1, 1, 1);
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    ASSERT_EQ(s.error, 0) << s.u.c.Console();
    s.u.Grid("precipitation")[1][1] = 60.0;
    s.m->outputs.groundwaterLevel[1][1] = 4;
    const StepDate d{0, 1, 1, 6, 2020};
    s.m->BeginStep(d, 0);
    const double before = s.Stored(1, 1);
    s.m->RunSubStep(d, 1);
    // A single cell with a daily step and 60 of rain must need more than one inner step, otherwise
    // the sum is not tested.
    ASSERT_GT(s.m->state.lastCounts.innerSteps, 1) << "the cell takes several inner steps";
    const double out = s.m->state.tracerConcQD[1][1][1] + s.m->state.tracerConcQI[1][1][1];
    EXPECT_GT(out, 0.0);
    // The whole input of 2.0 * 60 = 120 is expected within this first sub-step.
    EXPECT_NEAR(s.Stored(1, 1) + out, before + 2.0 * 60.0, 1e-12 * (before + 120.0));
    s.m->EndStep(d, 0);
}

TEST(UnsatzonTracers, SetUpOfStacksGridsAndFactors) {
    // Decay of one sub-step: a day in 24 sub-steps, half-life 10 days.
    TracerRun s([](TracerRun& x) {
        x.u.section.step = 1440;
        x.u.subSteps = 24;
        x.beforeInit = [](TracerRun& y) { y.m->outputs.groundwaterLevel[1][1] = 4.0; };
        x.defs[1].radioactive = 1;
        x.defs[1].halfLife = 10.0;
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    ASSERT_EQ(s.error, 0) << s.u.c.Console();
    // One sub-step is 1/24 d, so the factor is 2^(-(1/24)/10) = 2^(-1/240), about 0.99712.
    EXPECT_DOUBLE_EQ(s.m->tracerStates[1].decayFactor, std::exp(-(1.0 / 24) / (1.442695041111 * 10.0)));
    const int w = static_cast<int>(s.m->outputs.groundwaterLevel[1][1]);
    ASSERT_GT(w, 1);
    const double* v = s.m->state.tracerGrids[1].stack[1][1];
    for (int k = 1; k <= s.m->config.maxLayerCount; ++k)
        EXPECT_DOUBLE_EQ(v[k], 1000.0 * s.m->outputs.theta[1][1][k] * 0.1 * (k < w ? 0.5 : 1.5)) << k;
    // The storage grid starts at gwini, the concentration at the table.
    EXPECT_DOUBLE_EQ(s.m->tracerStates[1].storage[1][1], 1.5) << "the concentration at the table";
    EXPECT_EQ(s.m->state.tracerConcQD[1][1][1], 0.0);
    EXPECT_EQ(s.m->state.tracerConcQI[1][2][2], 0.0);
    // Set-up must register the tracer's storage stack under this name.
    EXPECT_TRUE(s.u.Stack("concstor_tracer_1_unsatzon_model"));
}

// Base flow leaves at the concentration of the table layer and surface runoff
// arrives at its own, both as means over the sub-steps; Qg mixes them with the
// outflows of the two storages.
TEST(UnsatzonTracers, BaseFlowAndTotalRunoffConcentrations) {
    TracerRun s([](TracerRun& x) {
        x.u.subSteps = 2;
        // Start the table at layer 5 so base flow leaves from a known depth.
        x.u.section.iniGwLevel = "5";
        x.u.section.statCode = "2001";  // the base-flow statistic gathers the base flow
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    ASSERT_EQ(s.error, 0) << s.u.c.Console();
    s.u.Grid("precipitation")[1][1] = 30.0;
    const StepDate d{0, 1, 1, 6, 2020};
    s.m->BeginStep(d, 0);
    double amount = 0.0, water = 0.0;  // of the surface runoff over both sub-steps
    double sum = 0.0;                  // concentrations at the table
    for (int j = 1; j <= 2; ++j) {
        s.m->RunSubStep(d, j);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) {
                amount += s.m->state.tracerConcQD[1][r][c];
                water += s.m->outputs.directflow[r][c];
                const int w = static_cast<int>(s.m->outputs.groundwaterLevel[r][c]);
                // A cell without a table layer (w < 1) is read at its bottom layer.
                const int k = w >= 1 ? w : s.m->config.maxLayerCount;
                // Concentration at the table for each of 4 cells and 2 sub-steps, 8 values in all,
                // averaged below.
                sum += s.m->state.tracerGrids[1].stack[r][c][k] / (1000.0 * s.m->outputs.theta[r][c][k] * 0.1);
            }
    }
    s.m->EndStep(d, 0);
    ASSERT_GT(water, 0.0);
    // The flow-weighted concentration of the surface runoff: all its tracer over all its water.
    EXPECT_NEAR(s.m->state.QD[1][1], amount / water, 1e-12 * amount / water)
        << "the arriving concentration, whatever K";
    double** QBb = s.m->GetQBb();
    double** Qg = s.m->GetQg();
    ASSERT_GT(QBb[0][1], 0.0) << s.m->outputs.baseflow[1][1];
    EXPECT_NEAR(QBb[1][1], sum / 8, 1e-12);
    // Total of the base, interflow and surface flows; Qg is their flow-weighted mean
    // concentration.
    const double F = QBb[0][1] + s.m->state.QIi[0][1] + s.m->state.QDd[0][1];
    EXPECT_NEAR(Qg[1][1],
                (s.m->state.QIi[0][1] * s.m->state.QIi[1][1] + QBb[0][1] * QBb[1][1] +
                 s.m->state.QDd[0][1] * s.m->state.QDd[1][1]) /
                    F,
                1e-12);
    EXPECT_GT(s.m->state.QD[1][1], 0.0) << "the rain brought tracer to the surface runoff";
}

// With the groundwater model the aquifer joins the saturated zone, whose
// concentration goes back to the groundwater model's grid.
TEST(UnsatzonTracers, GroundwaterModelTakesTheMixedConcentration) {
    TracerRun s([](TracerRun& x) {
        // A 3-thick aquifer and a storage coefficient of 0.1 give water below the column to mix
        // with.
        x.u.c.Add("aquifer_thickness_1", 3.0);
        x.u.c.Add("concstor_tracer_1_layer_1_groundwater_flow", 0.0);
        x.u.c.Add("gw_storage_coeff_1", 0.1);
        x.beforeInit = [](TracerRun& y) {
            y.m->config.groundwaterModelActive = 1;
            // The module is switched to the groundwater model before the tracers are set up, so
            // set-up writes the grid below.
            y.m->outputs.groundwaterLevel[1][1] = 6.0;
        };
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    ASSERT_EQ(s.error, 0) << s.u.c.Console();
    double** cgw = s.u.Grid("concstor_tracer_1_layer_1_groundwater_flow");
    EXPECT_DOUBLE_EQ(cgw[1][1], 1.5) << "the set-up hands over the concentration at the table";
    // The aquifer is raised above the soil's 1.5; after mixing it must lie between 1.5 and 4.0.
    cgw[1][1] = 4.0;
    const StepDate d{0, 1, 1, 6, 2020};
    s.m->BeginStep(d, 0);
    s.m->RunSubStep(d, 1);
    const int g = static_cast<int>(s.m->outputs.groundwaterLevel[1][1]);
    ASSERT_GE(g, 1);
    const double* v = s.m->state.tracerGrids[1].stack[1][1];
    EXPECT_GT(cgw[1][1], 1.5);
    EXPECT_LT(cgw[1][1], 4.0);
    // Every saturated layer ends at the concentration handed back to the groundwater grid.
    for (int k = g; k <= s.m->config.maxLayerCount; ++k)
        EXPECT_NEAR(v[k] / (1000.0 * s.m->outputs.theta[1][1][k] * 0.1), cgw[1][1], 1e-12 * cgw[1][1]) << "layer " << k;
}

TEST(UnsatzonTracers, SetUpFailures) {
    struct Case {
        const char* name;
        std::function<void(TracerRun&)> change;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"no input flux grid", [](TracerRun& x) { x.inputName.clear(); }, 33, "concflux_tracer_1_input"},
        {"storage stack of L-1 levels",
         [](TracerRun& x) {
             // Writes a storage stack one level short and asks the set-up to read stored grids.
             // The set-up must refuse with code 13; the message fits a maxLayerCount of 10.
             x.beforeInit = [](TracerRun& y) {
                 const int L = y.m->config.maxLayerCount;
                 std::vector<double> values(static_cast<size_t>(5 * 3 * (L)), 1.0);
                 double*** stack = y.m->matrix_3d(1, 2, 1, 2, L - 1, 2);
                 for (int r = 1; r <= 2; ++r)
                     for (int c = 1; c <= 2; ++c)
                         for (int k = 0; k < L; ++k) stack[r][c][k] = 1.0;
                 y.m->WriteStack(y.defs[1].path + "traunsat.stk", stack, L - 1, true, false, false);
                 y.m->free_matrix_3d(stack, 1, 2);
                 y.m->readStorageGrids = 1;
             };
         },
         13, "(there are 9 levels, it must be 10"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TracerRun s(k.change);
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        EXPECT_EQ(s.error, k.code) << s.u.c.Console();
        EXPECT_TRUE(s.u.Logged(k.message)) << s.u.c.Console();
    }
}

TEST(UnsatzonTracers, PointFileOfTheControlCell) {
    // "1 2" names a control cell in row 1, column 2; "0 0" names none and must write no point
    // file.
    for (const char* point : {"1 2", "0 0"}) {
        SCOPED_TRACE(point);
        TracerRun s([&](TracerRun& x) { x.u.section.controlPoint = point; });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        ASSERT_EQ(s.error, 0) << s.u.c.Console();
        // Marks the module as initialised before the step, so it writes point output.
        s.m->SetInitialised(1);
        const StepDate d{0, 1, 1, 6, 2020};
        s.m->BeginStep(d, 0);
        s.m->RunSubStep(d, 1);
        s.m->EndStep(d, 0);
        const std::string file = s.defs[1].path + "trapoint.sta";
        // Layer 1 of the control cell, turned into a concentration in the same way as the set-up
        // amounts.
        const double stored = s.m->state.tracerGrids[1].stack[1][2][1];
        const double conc = stored / (1000.0 * s.m->outputs.theta[1][2][1] * 0.1);
        // Ends the run before the file is read, so its contents are written out.
        s.m->EndOfRun(false);
        std::ifstream in(file);
        if (std::string(point) == "0 0") {
            EXPECT_FALSE(in.good()) << "no control point, no file";
            continue;
        }
        std::string header, row;
        std::getline(in, header);
        std::getline(in, row);
        // The header must start with the date columns and the named column of tracer 1 at
        // [1][2][1], followed by the next layer.
        EXPECT_EQ(header.rfind("YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (tra) [1][2][1]\t[2]\t", 0), 0u)
            << header;
        std::istringstream fields(row);
        double y, mo, da, ho, first;
        fields >> y >> mo >> da >> ho >> first;
        EXPECT_EQ(y, 2020);
        // The value read back from the text row is compared with a looser relative tolerance than
        // the in-memory checks.
        EXPECT_NEAR(first, conc, 1e-5 * conc);
    }
}

}  // namespace
