// The layered snow model of the unsaturated zone: its sections, the snow
// stacks, the first snow temperatures, the water balance of the layers and
// their coupling to the soil column.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "setup/spin_up.h"
#include "tables/parameter_tables.h"
#include "tests/radiation_et/interception_support.h"
#include "tests/unsatzon/grass_landuse.h"
#include "tests/unsatzon/unsatzon_test_support.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzon_dump.h"

namespace {

using namespace unsattest;

// Realistic [heat_transfer] values; dTModRhoDrySoil is 1500.
std::string heat_text() {
    return "[heat_transfer]\n1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n"
           "334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemperature.txt\ntemper.stat 0\ntemper.stk\n0\nthaw.asc\n0\n"
           "se.stk\n0\n";
}

struct SnowSection {
    std::string on = "1";
    std::string secondMaxDensity = "500";
    std::string whc = "0.1";
    std::string drainage = "0";
    std::string count = "1";
    std::vector<std::string> types = {
        "1 snow MultipleHorizons { layers = 3; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.01; alpha = 5; "
        "Par_n = 2; thickness = 0.1; DryDensity = 200; }"};
    std::string text() const {
        std::string t = "[LayeredSnowModel]\n" + on + "\n1 method of layered snow model\n400\n" + secondMaxDensity +
                        "\n0.5\n" + drainage + "\n" + whc + "\n1\n1\n";
        for (const char* f : {"swes", "swel", "tsnow", "thsnow", "hhsnow", "hgsnow", "qusnow", "thick", "dens"})
            t += std::string(f) + ".stk\n0\n";
        t += "upper.asc\n0\n[LayeredSnowProperties]\n" + count + " snow types\n";
        for (const std::string& s : types) t += s + "\n";
        return t;
    }
};

// A catchment with heat transfer and layered snow.
struct SnowRun {
    explicit SnowRun(const std::function<void(SnowRun&)>& before = nullptr, int nrows = 2, int ncols = 2,
                     int layers = 10)
        : u(nrows, ncols, layers, 0.1) {
        u.c.Add("temperature", -3.0);
        u.c.Add("precipitation", 0.0);
        u.c.Add("rain_fraction", 0.0);
        for (const char* g : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "melt_from_snowcover"})
            u.c.Add(g, 0.0);
        if (before) before(*this);
        u.section.tail = heat_text() + snow.text();
        here = std::make_unique<InFolder>(u.c.dir.path());
        made = u.Make();
        if (made == 0) m = u.module.get();
    }
    UnsatCatchment u;
    SnowSection snow;
    std::unique_ptr<InFolder> here;
    int made = -1;
    unsatzonmodellklasse* m = nullptr;
};

// One cell's pack of N layers: vector index j is layer j; the column arrays
// go to the model from j - N = 0, i.e. from element N.
struct Pack {
    explicit Pack(int layers, double thetaHigh = 0.9)
        : N(layers), S(N + 1, 0.0), L(N + 1, 0.0), rho(N + 1, -9999.0), theta(N + 1, -9999.0),
          d(N + 1, -9999.0), se(N + 1, 0.0), T(N + 1, -9999.0), high(N + 1, thetaHigh) {}
    // Layer j with solid and liquid water (mm) in a layer h m thick at temperature t.
    void Set(int j, double solid, double liquid, double h, double t = -1.0) {
        const std::size_t k = static_cast<std::size_t>(j);
        S[k] = solid;
        L[k] = liquid;
        d[k] = h;
        theta[k] = (solid + liquid) / (1000.0 * h);
        se[k] = liquid / (solid + liquid);
        rho[k] = (solid + liquid) / h / 1000.0;
        T[k] = t;
    }
    double Update(const unsatzonmodellklasse& m, bool withTemperature = true) {
        const int n = N;
        return m.UpdateSnowLayers(S.data(), L.data(), theta.data() + n, high.data() + n, d.data() + n,
                                  se.data() + n, rho.data(), withTemperature ? T.data() + n : nullptr);
    }
    double Water() const {
        double w = 0.0;
        for (int j = 1; j <= N; ++j) w += S[static_cast<std::size_t>(j)] + L[static_cast<std::size_t>(j)];
        return w;
    }
    bool Empty(int j) const {
        const std::size_t k = static_cast<std::size_t>(j);
        return S[k] == 0.0 && L[k] == 0.0 && theta[k] == -9999.0 && d[k] == -9999.0 && rho[k] == -9999.0 &&
               T[k] == -9999.0;
    }
    int N;
    std::vector<double> S, L, rho, theta, d, se, T, high;
};

}  // namespace

// Fresh stacks hang the snow type's layers above the ground surface, at their
// residual water content and the matching heads; a cell outside the zones is nodata.
TEST(SnowLayersSetUp, FreshStacksStandOnTheGround) {
    SnowRun s([](SnowRun& x) { x.u.c.Grid("zonegrid_soilmodel")[2][2] = -9999.0; });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    unsatzonmodellklasse& m = *s.m;
    ASSERT_EQ(m.config.snowLayerCount, 3);
    EXPECT_EQ(m.config.dWaterHoldingCapacity, 0.1);
    EXPECT_EQ(m.config.dLayeredSnowMaxDensity[1], 500.0);
    EXPECT_EQ(m.GetTOffsetFreshSnow(), 0.5);
    EXPECT_TRUE(m.LayeredSnowActive());
    ASSERT_TRUE(m.GetSnowLayerProperties());
    EXPECT_EQ(m.GetSnowLayerProperties()->layerCount, 3);
    const SoilType& type = *m.GetSnowLayerProperties()->first();
    EXPECT_EQ(type.DryDensity[2], 200.0);
    EXPECT_EQ(m.config.snowType, &type) << "the kernels see snow type 1";

    double*** z = s.u.Stack("geodetic_height_Snow");
    double*** th = s.u.Stack("theta_Snow");
    double*** h = s.u.Stack("hydraulic_heads_Snow");
    ASSERT_TRUE(z && th && h);
    const double ground = m.outputs.geodeticHeads[1][1][0];
    for (int l = 0; l <= 3; ++l) EXPECT_NEAR(z[1][1][l], ground + 0.1 * (3 - l), 1e-12) << l;
    EXPECT_EQ(th[1][1][0], 0.0);
    for (int l = 1; l <= 3; ++l) {
        EXPECT_EQ(th[1][1][l], 0.01);
        EXPECT_DOUBLE_EQ(h[1][1][l], (z[1][1][l - 1] + z[1][1][l]) / 2 - type.SuctionFromTheta(l, 0.01, -1, -1));
    }
    EXPECT_DOUBLE_EQ(h[1][1][0], h[1][1][1] + 0.05);
    for (const char* name : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "q_down_Snow"})
        for (int l = 0; l <= 3; ++l) EXPECT_EQ(s.u.Stack(name)[1][1][l], 0.0) << name;
    for (const char* name : {"SnowLayerThickness", "SnowDensity", "Temperature_Stack_Snow"})
        for (int l = 0; l <= 3; ++l) EXPECT_EQ(s.u.Stack(name)[1][1][l], -9999.0) << name;
    EXPECT_EQ(s.u.Grid("upperIndexSnow")[1][1], 3.0);
    EXPECT_EQ(s.u.Grid("upperIndexSnow")[2][2], -9999.0);
    for (const char* name : {"geodetic_height_Snow", "theta_Snow", "hydraulic_heads_Snow",
                             "SnowWaterEquivalentSolid", "q_down_Snow"})
        for (int l = 0; l <= 3; ++l) EXPECT_EQ(s.u.Stack(name)[2][2][l], -9999.0) << name;
    EXPECT_TRUE(m.config.initSnowTemperatures);
}

// Missing dry heat values of the snow types come from [heat_transfer] (the
// density never does: see the failures); a block on one line is read.
TEST(SnowLayersSetUp, SnowTypesTakeTheHeatDefaults) {
    SnowRun two([](SnowRun& x) {
        x.snow.count = "2";
        x.snow.types = {"1 a MultipleHorizons { layers = 2; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.01; "
                        "alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 300; DryHeatCapacity = -1; }",
                        "2 b MultipleHorizons {", "layers = 2; ksat = 1e-4; theta_sat = 0.9;",
                        "theta_res = 0.01; alpha = 5; Par_n = 2; thickness = 0.2; DryDensity = 250; }"};
    });
    ASSERT_EQ(two.made, 0) << two.u.c.Console();
    const SnowLayerProperties& p = *two.m->GetSnowLayerProperties();
    EXPECT_EQ(p.types.count(), 2);
    EXPECT_EQ(p.types[0].Code, 2);
    EXPECT_EQ(p.types[2].thickness[1], 0.2);
    EXPECT_EQ(p.types[1].DryDensity[1], 300.0);
    EXPECT_EQ(p.types[1].DryHeatCapacity[1], 800.0);
    EXPECT_EQ(p.types[1].KMinFrozenSoil, 1e-10);
    EXPECT_FALSE(p.types[1].HeadSat[2].empty()) << "head tables are built";
    EXPECT_FALSE(two.u.Logged("WARNING")) << two.u.c.Console();
}

// A key of a snow type that no reader asks for is named with its line; the
// nearest key is offered.
TEST(SnowLayersSetUp, UnreadKeysOfSnowTypesAreNamed) {
    SnowRun s([](SnowRun& x) {
        x.snow.types = {"1 snow MultipleHorizons {", "layers = 3; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.01;",
                        "alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 200; Albedo = 0.8; }"};
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    EXPECT_TRUE(s.u.Logged("[LayeredSnowProperties]: the key \"Albedo\" is not read by the model and is ignored"))
        << s.u.c.Console();
    EXPECT_TRUE(s.u.Logged(", line ")) << s.u.c.Console();
}

TEST(SnowLayersSetUp, FailuresStopWithTheirCodeAndText) {
    struct Failure {
        const char* name;
        std::function<void(SnowSection&)> change;
        int code;
        const char* message;
    };
    const std::string block4 = "MultipleHorizons { layers = 4; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.01; "
                               "alpha = 5; Par_n = 2; thickness = 0.1; }";
    const std::string block5 = "MultipleHorizons { layers = 5; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.01; "
                               "alpha = 5; Par_n = 2; thickness = 0.1; }";
    const Failure cases[] = {
        {"count no number", [](SnowSection& s) { s.count = "two"; }, 11,
         "[LayeredSnowProperties]: the number of snow types is no number"},
        {"old-style entry", [](SnowSection& s) { s.types = {"1 0.1 0.4 0.05 1e-5 3 1.5"}; }, 11,
         "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no very-old-style soil "
         "table entries are allowed here"},
        {"layer counts differ",
         [&](SnowSection& s) {
             s.count = "2";
             s.types = {"4 a " + block4, "5 b " + block5};
         },
         11,
         "the numbers of snow layers has to be equal for all snow types\n(here: snow type 5: 5 layers, but snow "
         "type 4: 4 layers)"},
        {"file ends in a block", [](SnowSection& s) { s.types = {"1 a MultipleHorizons { layers = 2;"}; }, 11,
         "the file ends before snow type 1 of 1"},
        {"more types than written", [](SnowSection& s) { s.count = "2000000000"; }, 11,
         "the file ends before snow type 2 of 2000000000"},
        {"second maximum density", [](SnowSection& s) { s.secondMaxDensity = "dense"; }, 17,
         " dLayeredSnowMaxDensity"},
        // The layered snow model on with nothing to hold the snow: every flake would leave the books.
        {"no snow types",
         [](SnowSection& s) {
             s.count = "0";
             s.types.clear();
         },
         11, "[LayeredSnowProperties]: the layered snow model is on, but there are no snow types"},
    };
    for (const Failure& k : cases) {
        SCOPED_TRACE(k.name);
        SnowRun s([&](SnowRun& x) { k.change(x.snow); });
        EXPECT_EQ(s.made, k.code);
        EXPECT_TRUE(s.u.Logged(k.message)) << s.u.c.Console();
        EXPECT_FALSE(s.u.Stack("theta")) << "a failed set-up leaves nothing registered";
    }
}

// A snow type's density is its own and lies between nothing and ice (and
// below pores full of water); the soil's default of 1500 kg/m3 is never taken.
TEST(SnowLayersSetUp, SnowDensitiesAreSnow) {
    struct Case {
        const char* name;
        const char* items;
        const char* message;
        const char* warning;
    };
    const Case cases[] = {
        {"missing", "theta_sat = 0.9;", "layer 1: DryDensity is missing (a snow type takes no soil default)", nullptr},
        {"misspelt", "theta_sat = 0.9; DryDensty = 200;", "layer 1: DryDensity is missing",
         "the key \"DryDensty\" is not read by the model and is ignored; did you mean \"DryDensity\"?"},
        {"negative", "theta_sat = 0.9; DryDensity = -1;", "layer 1: DryDensity is missing", nullptr},
        {"zero", "theta_sat = 0.9; DryDensity = 0;", "layer 1: DryDensity = 0: it must lie above 0 and below 900",
         nullptr},
        {"ice", "theta_sat = 0.95; DryDensity = 917;", "layer 1: DryDensity = 917: it must lie above 0 and below 917",
         nullptr},
        {"water", "theta_sat = 0.95; DryDensity = 1000;",
         "layer 1: DryDensity = 1000: it must lie above 0 and below 917",
         nullptr},
        {"over its pores", "theta_sat = 0.3; DryDensity = 300;",
         "layer 1: DryDensity = 300: it must lie above 0 and below 300", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SnowRun s([&](SnowRun& x) {
            x.snow.types = {std::string("1 snow MultipleHorizons { layers = 3; ksat = 1e-4; theta_res = 0.01; "
                                        "alpha = 5; Par_n = 2; thickness = 0.1; ") +
                            k.items + " }"};
        });
        EXPECT_EQ(s.made, 11);
        EXPECT_TRUE(s.u.Logged(std::string("[LayeredSnowProperties]: snow type 1 (snow), ") + k.message))
            << s.u.c.Console();
        if (k.warning) {
            EXPECT_TRUE(s.u.Logged(k.warning)) << s.u.c.Console();
        }
    }
    // The densest snow allowed is taken.
    SnowRun dense([](SnowRun& x) {
        x.snow.types = {"1 snow MultipleHorizons { layers = 3; ksat = 1e-4; theta_sat = 0.95; theta_res = 0.01; "
                        "alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 916; }"};
    });
    EXPECT_EQ(dense.made, 0) << dense.u.c.Console();
}

// Released snow, whole or stopped part way, leaves the table as it was
// without it; a set-up after that takes the same entries and fresh stacks.
TEST(SnowLayersSetUp, ReleaseGivesBackEntriesAndStacks) {
    SnowRun s;
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    unsatzonmodellklasse& m = *s.m;
    auto names = [&] {
        std::vector<std::string> n(kGridTableLimit);
        for (int i = 1; i < kGridTableLimit; ++i)
            if ((*s.u.c.table)[i].HasGridName()) n[static_cast<std::size_t>(i)] = *(*s.u.c.table)[i].gridName;
        return n;
    };
    auto heights = [&] {
        double*** z = s.u.Stack("geodetic_height_Snow");
        return z ? std::vector<double>(z[1][1], z[1][1] + 4) : std::vector<double>{};
    };
    const std::vector<std::string> withSnow = names();
    const std::vector<double> fresh = heights();
    ASSERT_EQ(fresh.size(), 4u);
    s.u.Stack("geodetic_height_Snow")[1][1][0] = 99.0;

    m.ReleaseLayeredSnow();
    const std::vector<std::string> without = names();
    std::size_t gone = 0;
    for (std::size_t i = 0; i < withSnow.size(); ++i) {
        if (without[i] == withSnow[i]) continue;
        EXPECT_TRUE(without[i].empty()) << i << " " << without[i];
        ++gone;
    }
    EXPECT_EQ(gone, 10u) << "nine stacks and the upper index grid";
    EXPECT_FALSE(m.config.snowType);
    EXPECT_FALSE(m.GetSnowLayerProperties());
    EXPECT_FALSE(m.outputs.snowLayerSolid);
    EXPECT_EQ(m.config.snowLayerCount, 0);
    m.ReleaseLayeredSnow();  // nothing left to release
    EXPECT_EQ(names(), without);

    ASSERT_TRUE(m.ReadLayeredSnowModel());
    m.SetUpLayeredSnow();
    EXPECT_EQ(names(), withSnow);
    EXPECT_EQ(heights(), fresh);
    EXPECT_EQ(m.config.snowType, m.GetSnowLayerProperties()->first());

    // Stopped in the second snow type, with the first one's table made.
    m.ReleaseLayeredSnow();
    s.snow.count = "2";
    s.snow.types.push_back("2 deep MultipleHorizons { layers = 4; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.01; "
                           "alpha = 5; Par_n = 2; thickness = 0.1; }");
    s.u.section.tail = heat_text() + s.snow.text();
    s.u.Control(s.u.section.text());
    ASSERT_TRUE(m.ReadLayeredSnowModel());
    try {
        m.SetUpLayeredSnow();
        ADD_FAILURE() << "snow types of 3 and 4 layers are refused";
    } catch (int code) {
        EXPECT_EQ(code, 11);
    }
    m.ReleaseLayeredSnow();
    EXPECT_EQ(names(), without);
    EXPECT_FALSE(m.config.snowType);
}

namespace {

// Heat content (J/m2) of a pack, 0 degC water as zero: sensible heat of the
// dry snow, ice and water at each layer's temperature less the latent heat of
// its ice, with the heat step's capacities. The pack's water is that of its
// stacks, split by its liquid fraction; capacity gets its heat capacity.
double pack_heat(const unsatzonmodellklasse& m, const Pack& p, double* capacity = nullptr) {
    const SoilType& type = *m.config.snowType;
    double heat = 0.0;
    if (capacity) *capacity = 0.0;
    for (int j = 1; j <= p.N; ++j) {
        const std::size_t k = static_cast<std::size_t>(j);
        if (p.theta[k] < 0.0) continue;
        const double t = p.T[k], ci0 = m.config.dTModCIce0, ci20 = m.config.dTModCIce20;
        const double ci = t < -20.0 ? ci20 : t < 0.0 ? ci0 * (1.0 + t / 20.0) + ci20 * (t / -20.0) : ci0;
        const double W = p.S[k] + p.L[k];
        const double ice = W * (1.0 - p.se[k]), water = W * p.se[k];
        const double c =
            type.DryDensity[k] * type.DryHeatCapacity[k] * p.d[k] + m.config.dTModCWater * water + ci * ice;
        heat += c * t - m.config.dTModLatHeat * ice;
        if (capacity) *capacity += c;
    }
    return heat;
}

}  // namespace

// The layer pass and the merge pass on packs of three 0.1 m layers of dry
// density 200 (compaction below 0.16), whc 0.1.
TEST(SnowLayersBalance, LayersVanishDrainAndMerge) {
    SnowRun s;
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    const unsatzonmodellklasse& m = *s.m;

    // The bottom layer vanishes: its water leaves, the layers above move down
    // and the old top layer, thicker than 0.1 m, gives its upper part back.
    Pack thick(3);
    thick.Set(1, 50, 0, 0.25);
    thick.Set(2, 30, 0, 0.15);
    thick.Set(3, 0.03, 0.02, 0.001);
    const double thickHeat = pack_heat(m, thick);
    EXPECT_DOUBLE_EQ(thick.Update(m), 0.05);
    EXPECT_NEAR(pack_heat(m, thick), thickHeat, 1e-3) << "the sliver's ice melts with the heat of the layer above";
    EXPECT_DOUBLE_EQ(thick.S[3], 30.0);
    EXPECT_DOUBLE_EQ(thick.d[1], 0.15);
    EXPECT_DOUBLE_EQ(thick.d[2], 0.25) << "the lower part keeps its thickness";
    EXPECT_DOUBLE_EQ(thick.S[1], 50 * 0.15 / 0.4);
    EXPECT_DOUBLE_EQ(thick.S[2], 50 - 50 * 0.15 / 0.4);
    EXPECT_DOUBLE_EQ(thick.theta[1], thick.S[1] / 150.0);
    EXPECT_NEAR(thick.Water(), 80.0, 1e-12);

    Pack thin(3);
    thin.Set(1, 10, 0, 0.05);
    thin.Set(2, 30, 0, 0.15);
    thin.Set(3, 0.04, 0.0, 0.001);
    EXPECT_DOUBLE_EQ(thin.Update(m), 0.04);
    EXPECT_TRUE(thin.Empty(1)) << "a top layer thinner than the first layer is not split";
    EXPECT_EQ(thin.S[2], 10.0);
    EXPECT_EQ(thin.S[3], 30.0);

    // Liquid above whc times the solid leaves at once; SE becomes whc / (1 + whc)
    // with the temperature of that saturation; the layer shrinks with its water.
    // At -1 degC the layer is warmer than that: its heat melts ice, which leaves too.
    Pack wet(3);
    wet.Set(3, 50, 10, 0.3);
    const double wetHeat = pack_heat(m, wet);
    EXPECT_GT(wet.Update(m), 5.0);
    EXPECT_NEAR(pack_heat(m, wet), wetHeat, 1e-3);
    EXPECT_NEAR(wet.L[3], 0.1 * wet.S[3], 1e-12);
    const SoilType& type = *m.config.snowType;
    const double se = 0.1 / 1.1, n = type.Par_n[3], mm = type.Par_m[3];
    EXPECT_DOUBLE_EQ(wet.se[3], se);
    EXPECT_DOUBLE_EQ(wet.T[3], -std::pow(1 - se, 1 / (mm * n)) / (1.22 * 5 * std::pow(se, 1 / (mm * n))));
    EXPECT_DOUBLE_EQ(wet.d[3], 0.3 * (wet.S[3] + wet.L[3]) / 60);
    EXPECT_TRUE(wet.Empty(1) && wet.Empty(2));

    // The pores cap the liquid water; contents and densities stay at most 1.
    Pack full(3, 0.26);
    full.Set(3, 50, 4, 0.2);
    EXPECT_NEAR(full.Update(m), 2.0, 1e-12);
    EXPECT_NEAR(full.L[3], 2.0, 1e-12);
    // A layer handed in denser than its pores allow keeps its snow and loosens to them.
    Pack packed(3);
    packed.Set(3, 100, 0, 0.05);
    EXPECT_EQ(packed.Update(m), 0.0);
    EXPECT_DOUBLE_EQ(packed.S[3], 100.0);
    EXPECT_DOUBLE_EQ(packed.theta[3], 0.9);
    EXPECT_DOUBLE_EQ(packed.d[3], 100.0 / 900.0);

    // A light thin layer is compacted to the dry density and takes in the layer above.
    Pack light(3);
    light.Set(1, 30, 0, 0.15, -1);
    light.Set(2, 20, 0, 0.1, -4);
    light.Set(3, 4, 0, 0.04, -2);
    const double lightHeat = pack_heat(m, light);
    EXPECT_EQ(light.Update(m), 0.0);
    EXPECT_NEAR(pack_heat(m, light), lightHeat, 1e-3) << "the merged and the split layers keep their heat";
    EXPECT_DOUBLE_EQ(light.S[3], 24.0);
    EXPECT_DOUBLE_EQ(light.d[3], 0.12);
    EXPECT_DOUBLE_EQ(light.rho[3], 0.2);
    EXPECT_TRUE(light.T[3] > -4 && light.T[3] < -2) << light.T[3];
    EXPECT_DOUBLE_EQ(light.S[1] + light.S[2], 30.0) << "the old top layer moved down and was split";
    EXPECT_DOUBLE_EQ(light.d[1], 0.05);

    // A layer at 0.8 times the dry density or more stays as it is, however thin.
    Pack dense(3);
    dense.Set(2, 20, 0, 0.1);
    dense.Set(3, 1.7, 0, 0.01);
    dense.Update(m);
    EXPECT_DOUBLE_EQ(dense.d[3], 0.01);
    EXPECT_DOUBLE_EQ(dense.S[2], 20.0);

    // Merging the second layer into the third leaves the top layer empty.
    Pack top(3);
    top.Set(1, 20, 0, 0.1);
    top.Set(2, 2, 0, 0.02);
    top.Set(3, 30, 0, 0.15);
    top.Update(m);
    EXPECT_TRUE(top.Empty(1));
    EXPECT_DOUBLE_EQ(top.S[2], 22.0);
    EXPECT_NEAR(top.Water(), 52.0, 1e-12);
}

TEST(SnowLayersBalance, OneLayerIsNeverMerged) {
    SnowRun s([](SnowRun& x) {
        x.snow.types = {"1 snow MultipleHorizons { layers = 1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.01; "
                        "alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 200; }"};
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    Pack one(1);
    one.Set(1, 1, 0, 0.02);
    EXPECT_EQ(one.Update(*s.m), 0.0);
    EXPECT_DOUBLE_EQ(one.rho[1], 0.05);
    EXPECT_DOUBLE_EQ(one.d[1], 0.02);
}

// Whatever the pack, the water it had is the water it has plus what it released.
TEST(SnowLayersBalance, RandomPacksKeepTheirWater) {
    SnowRun s([](SnowRun& x) {
        x.snow.types = {"1 snow MultipleHorizons { layers = 5; ksat = 1e-4; theta_sat = 0.6; theta_res = 0.01; "
                        "alpha = 5; Par_n = 2; thickness = 0.05; DryDensity = 250; }"};
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 2000; ++trial) {
        Pack p(5, 0.6);
        const int upper = 1 + static_cast<int>(unit(random) * 5.999);
        for (int j = upper; j <= 5; ++j) {
            const double solid = unit(random) < 0.15 ? 0.05 * unit(random) : 40 * unit(random) + 0.06;
            const double liquid = solid * 0.3 * unit(random), theta = 0.05 + 0.55 * unit(random);
            p.Set(j, solid, liquid, (solid + liquid) / (1000 * theta), -5 * unit(random));
            p.se[static_cast<std::size_t>(j)] *= 0.5 + unit(random);  // the heat transfer moves SE
        }
        double before = 0.0;
        for (int j = upper; j <= 5; ++j) before += p.theta[static_cast<std::size_t>(j)] * 1000 * p.d[static_cast<std::size_t>(j)];
        const double released = p.Update(*s.m);
        ASSERT_GE(released, 0.0);
        ASSERT_NEAR(before, p.Water() + released, 1e-9 * (1 + before)) << "trial " << trial;
        for (int j = 1; j <= 5; ++j) {
            const std::size_t k = static_cast<std::size_t>(j);
            if (p.theta[k] < 0) continue;
            ASSERT_LE(p.theta[k], 1.0);
            ASSERT_LE(p.rho[k], 1.0);
            ASSERT_GE(p.S[k], 0.0);
            ASSERT_GE(p.L[k], 0.0);
        }
    }
}


// Packs of 1, 3 and 10 layers, light to dense, through many updates in a row
// with rain on the cold pack, water seeping down, thaw from above and frost
// between them. In every update the water handed in is the water kept plus
// what was released, no layer's solid part is denser than ice nor its water
// beyond its pores, and the pack keeps its heat but for what the released
// water takes at 0 degC: the latent heat of freezing rain warms it, and
// draining, squeezing, vanishing and merging layers lose none.
TEST(SnowLayersBalance, PacksKeepWaterAndHeatThroughManyUpdates) {
    struct Case {
        int layers;
        double dry, thetaSat;
    };
    const Case cases[] = {{1, 100, 0.6}, {1, 900, 0.95}, {3, 400, 0.8}, {3, 850, 0.9}, {10, 200, 0.9}, {10, 600, 0.7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layers << " layers, " << c.dry << " kg/m3, theta_sat " << c.thetaSat);
        SnowRun s([&](SnowRun& x) {
            std::ostringstream type;
            type << "1 snow MultipleHorizons { layers = " << c.layers << "; ksat = 1e-4; theta_sat = " << c.thetaSat
                 << "; theta_res = 0.01; alpha = 5; Par_n = 2; thickness = 0.05; DryDensity = " << c.dry << "; }";
            x.snow.types = {type.str()};
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        const unsatzonmodellklasse& m = *s.m;
        const int N = c.layers;
        std::mt19937 random(11);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        bool heatChecked = false, changedChecked = false;
        for (int pack = 0; pack < 6; ++pack) {
            Pack p(N, c.thetaSat);
            const int upper = 1 + static_cast<int>(unit(random) * (N - 0.001));
            for (int j = upper; j <= N; ++j) {
                const double solid = 5 + 40 * unit(random), liquid = solid * 0.05 * unit(random);
                // From fresh snow to layers handed in denser than ice.
                const double rho = c.dry / 1000.0 * (0.5 + 1.2 * unit(random)) + (pack == 5 ? 0.3 : 0.0);
                p.Set(j, solid, liquid, (solid + liquid) / (1000.0 * rho), -8.0 * unit(random) - 0.5);
            }
            for (int call = 0; call < 30; ++call) {
                const int kind = (call + pack) % 5;
                int top = 1;
                while (top <= N && p.theta[static_cast<std::size_t>(top)] < 0.0) ++top;
                if (top > N) break;
                auto room = [&](int j) {
                    const std::size_t k = static_cast<std::size_t>(j);
                    return std::max(0.0, (c.thetaSat * p.d[k] * 1000.0 - p.S[k] - p.L[k]));
                };
                auto add = [&](int j, double mm) {
                    const std::size_t k = static_cast<std::size_t>(j);
                    p.theta[k] += mm / (1000.0 * p.d[k]);
                };
                const std::size_t t = static_cast<std::size_t>(top);
                if (kind == 0) {
                    add(top, std::min(room(top), 0.3 * unit(random)));  // a shower the pack can freeze
                } else if (kind == 1) {
                    add(top, std::min(room(top), 2.0 + 6.0 * unit(random)));  // rain on the pack
                } else if (kind == 2 && top < N) {
                    // Water seeps from a layer into the one below.
                    const std::size_t k = static_cast<std::size_t>(top);
                    const double mm = std::min(room(top + 1), p.theta[k] * p.d[k] * 1000.0 * 0.1 * unit(random));
                    add(top, -mm);
                    add(top + 1, mm);
                } else if (kind == 3) {
                    // Thaw from above: the heat step turned ice of the top layer to water.
                    p.se[t] = std::min(0.98, p.se[t] + 0.3 * unit(random));
                    p.T[t] = std::min(0.0, p.T[t] + 2.0);
                } else {
                    // Frost: the heat step froze water.
                    for (int j = top; j <= N; ++j) p.se[static_cast<std::size_t>(j)] *= 0.5;
                    for (int j = top; j <= N; ++j) p.T[static_cast<std::size_t>(j)] -= 1.0;
                }
                double before = 0.0;
                for (int j = 1; j <= N; ++j) {
                    const std::size_t k = static_cast<std::size_t>(j);
                    if (p.theta[k] >= 0.0) before += p.theta[k] * 1000.0 * p.d[k];
                }
                const Pack handed = p;
                const double heatBefore = pack_heat(m, p);
                const double released = p.Update(m);
                ASSERT_GE(released, 0.0);
                ASSERT_NEAR(before, p.Water() + released, 1e-9 * before) << "pack " << pack << " call " << call;
                bool sameLayers = released == 0.0;
                for (int j = 1; j <= N; ++j) {
                    const std::size_t k = static_cast<std::size_t>(j);
                    if (p.theta[k] < 0.0) continue;
                    ASSERT_LE(p.S[k], 917.0 * p.d[k] * (1 + 1e-12)) << "layer " << j << " denser than ice";
                    ASSERT_LE(p.theta[k], c.thetaSat * (1 + 1e-12)) << "layer " << j;
                    ASSERT_NEAR(p.theta[k] * 1000 * p.d[k], p.S[k] + p.L[k], 1e-9 * before) << "layer " << j;
                    sameLayers = sameLayers && p.d[k] == handed.d[k];
                }
                // The energy books: released water leaves at 0 degC and so carries no heat;
                // draining, squeezing, vanishing and merging layers keep the rest.
                double capacity = 0.0;
                const double heatAfter = pack_heat(m, p, &capacity);
                ASSERT_NEAR(heatAfter, heatBefore, 1e-6 * capacity) << "pack " << pack << " call " << call;
                heatChecked = heatChecked || (kind == 0 && sameLayers);
                changedChecked = changedChecked || !sameLayers;
            }
        }
        EXPECT_TRUE(heatChecked) << "rain froze in a pack at least once";
        EXPECT_TRUE(changedChecked) << "layers drained, moved or were squeezed at least once";
    }
}

// A cold pack under warm rain: the rain that freezes in it warms it to 0 degC
// within hours, and then water leaves it.
// Snow on layers 2 and 3 over a loam column: the load fills missing densities,
// thicknesses and temperatures, released water fills soil layers 1 and 2 and
// the rest runs off; the write-back keeps the totals in element 0.
TEST(SnowLayersColumn, LoadReleaseAndWriteBack) {
    SnowRun s;
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    unsatzonmodellklasse& m = *s.m;
    m.SelectWaterInput(false);
    ASSERT_TRUE(m.outputs.soilTemperature);
    double** input = s.u.Grid("precipitation");
    double* S = m.outputs.snowLayerSolid[1][1];
    double* L = m.outputs.snowLayerLiquid[1][1];
    S[2] = 20, L[2] = 2, S[3] = 30, L[3] = 0, L[0] = 3;
    m.outputs.snowLayerDensity[1][1][3] = 0.25;
    m.outputs.snowLayerThickness[1][1][3] = 0.12;
    m.outputs.soilTemperature[1][1][1] = -1.5;
    s.u.Grid("rain_fraction")[1][1] = 1.5;
    s.u.Grid("snow_storage_total")[1][1] = 60.0;

    SoilColumn col(3, 10);
    std::vector<double> temperature(15, 0.0);
    double* T = temperature.data() + 3;
    for (int k = 1; k <= 10; ++k) {
        col.thickness[k] = 0.1;
        col.thetaHigh[k] = 0.43;
        col.theta[k] = 0.3;
    }
    col.theta[1] = 0.40;
    col.theta[2] = 0.42;
    unsatzonmodellklasse::SnowCell cell;
    ASSERT_EQ(m.LoadSnowLayers(col, T, cell, 1, 1, 1), -2) << "top boundary above layer 2 at index -1";
    EXPECT_EQ(s.u.Grid("upperIndexSnow")[1][1], 2.0);
    EXPECT_DOUBLE_EQ(m.outputs.snowLayerDensity[1][1][2], 0.2) << "the dry density";
    EXPECT_DOUBLE_EQ(col.thickness[-1], 22 / 0.2 / 1000);
    EXPECT_DOUBLE_EQ(col.theta[-1], 22 / (col.thickness[-1] * 1000));
    EXPECT_DOUBLE_EQ(col.theta[0], 30 / 120.0);
    EXPECT_EQ(col.theta[-2], -9999.0);
    EXPECT_EQ(col.thickness[-2], -9999.0);
    EXPECT_EQ(T[0], -1.5);
    EXPECT_EQ(T[-1], -1.5);
    EXPECT_EQ(T[-2], -9999.0);
    EXPECT_EQ(input[1][1], 4.5) << "liquid element 0 and the rain of the first sub-step";

    // Half the water of layer 2 turns liquid: the layer keeps 0.1 times its ice
    // as liquid and what leaves is set by its heat (the books are checked in
    // the table of packs).
    col.liquidStore[-1] = 0.5;
    m.ReleaseSnowWater(col, T, cell, 1, 1);
    const double ice = S[2], water = L[2], out = 22.0 - ice - water;
    EXPECT_NEAR(water, 0.1 * ice, 1e-12);
    EXPECT_NEAR(out, 9.9, 0.5);
    EXPECT_NEAR(cell.stepExcess, out - 3 - 1, 1e-12);
    EXPECT_DOUBLE_EQ(col.theta[1], 0.43);
    EXPECT_DOUBLE_EQ(col.theta[2], 0.43);
    EXPECT_EQ(S[0], 0.0);
    EXPECT_EQ(L[0], 0.0);
    EXPECT_EQ(col.topIndex, -2);

    col.dt = 3600;
    col.flux[col.topIndex] = 0.0;
    m.EndSnowInnerStep(col, cell);
    EXPECT_NEAR(cell.surfaceExcess, out - 4, 1e-12);
    const double direct = m.outputs.directflow[1][1], excess = m.outputs.infiltrationExcess[1][1];
    m.WriteBackSnowLayers(col, T, cell, 1, 1);
    EXPECT_NEAR(m.outputs.directflow[1][1] - direct, out - 4, 1e-12);
    EXPECT_NEAR(m.outputs.infiltrationExcess[1][1] - excess, out - 4, 1e-12);
    EXPECT_NEAR(S[0], 30.0 + ice, 1e-12);
    EXPECT_NEAR(L[0], water, 1e-12);
    EXPECT_NEAR(s.u.Grid("snowstorage_solid")[1][1], 30.0 + ice, 1e-12);
    EXPECT_NEAR(s.u.Grid("snow_storage_total")[1][1], 30.0 + ice + water, 1e-12);
    EXPECT_NEAR(s.u.Grid("melt_from_snowcover")[1][1], 60 - 30.0 - ice - water, 1e-12);
    EXPECT_NEAR(input[1][1], out - 4 + 1.5, 1e-12) << "routed excess and rain";
    EXPECT_DOUBLE_EQ(m.outputs.snowLayerThickness[1][1][2], col.thickness[-1]);
    EXPECT_EQ(m.outputs.snowLayerTemperature[1][1][2], T[-1]);
    EXPECT_EQ(m.outputs.soilSE[1][1][2], col.liquidStore[-1]) << "the snow's SE over the soil's";
    EXPECT_NEAR(m.outputs.soilSE[1][1][2], 1 / 11.0, 1e-12);
    EXPECT_LT(T[-1], 0.0);

    // A cell without snow: the column starts at soil layer 1, the snow layers are empty.
    unsatzonmodellklasse::SnowCell bare;
    EXPECT_EQ(m.LoadSnowLayers(col, T, bare, 1, 2, 2), 0);
    EXPECT_EQ(s.u.Grid("upperIndexSnow")[1][2], 4.0);
    for (int k = -2; k <= 0; ++k) EXPECT_EQ(col.theta[k], -9999.0);
    EXPECT_EQ(m.outputs.snowLayerTemperature[1][2][3], -9999.0);
}

// Snow temperatures run from the air at the top of the pack to the soil
// below it; no snow gives the index S + 1 and nodata.
TEST(SnowLayersColumn, FirstSnowTemperatures) {
    SnowRun s;
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    unsatzonmodellklasse& m = *s.m;
    double** air = s.u.Grid("temperature");
    air[1][1] = -10.0;
    m.outputs.soilTemperature[1][1][1] = 2.0;
    double* S = m.outputs.snowLayerSolid[1][1];
    double* d = m.outputs.snowLayerThickness[1][1];
    S[2] = 10, S[3] = 20, d[2] = 0.05, d[3] = 0.1;
    m.InitSnowTemperatures();
    EXPECT_FALSE(m.config.initSnowTemperatures);
    EXPECT_EQ(s.u.Grid("upperIndexSnow")[1][1], 2.0);
    const double* z = m.outputs.snowLayerGeodetic[1][1];
    const double D = 0.05 + z[2] - z[3];
    auto expected = [&](double p) { return std::min(0.0, p / D * 2.0 + (1 - p / D) * -10.0); };
    const double* T = m.outputs.snowLayerTemperature[1][1];
    EXPECT_DOUBLE_EQ(T[2], expected(0.025));
    EXPECT_DOUBLE_EQ(T[3], expected(0.05 + z[2] - (z[3] + z[2]) / 2));
    EXPECT_EQ(T[1], -9999.0);
    EXPECT_EQ(T[0], -9999.0);
    EXPECT_EQ(s.u.Grid("upperIndexSnow")[1][2], 4.0);
    for (int l = 0; l <= 3; ++l) EXPECT_EQ(m.outputs.snowLayerTemperature[1][2][l], -9999.0);
}

namespace {

// Sub-steps of the soil columns with a snow pack on most cells, run as the
// step does, heat transfer included.
struct SnowSubSteps {
    SnowSubSteps(int nrows, int ncols)
        : run(
              [&](SnowRun& x) {
                  landuse = grass_landuse(x.u.c);
                  x.u.c.settings.landuseTable = landuse.get();
                  x.u.section.tail = "";
              },
              nrows, ncols) {
        if (run.made != 0) return;
        m = run.m;
        m->SelectWaterInput(false);
        unsigned int error = 0;
        m->InitTracers(error, 0, nullptr, nullptr, 0);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const int kind = (r * 7 + c * 3) % 5;
                if (kind == 0) continue;  // bare
                for (int e = 4 - kind > 0 ? 4 - kind : 1; e <= 3; ++e) {
                    m->outputs.snowLayerSolid[r][c][e] = 10.0 * e + kind;
                    m->outputs.snowLayerLiquid[r][c][e] = kind * 0.8 * e;  // above whc where kind is large
                }
                m->outputs.snowLayerTemperature[r][c][3] = -0.5 * kind;
            }
    }
    void SubStep(int hour, int subStep = 1) {
        const StepDate d{0, hour, 1, 1, 2020};
        if (!heatStarted) m->HeatBeginStep();
        heatStarted = true;
        m->HeatBeforeSubStep(d);
        m->SoilColumnSubStep(d, subStep, m->domain.firstRow);
        m->HeatAfterSubStep();
    }
    double SoilWater(int r, int c) const {
        double w = 0.0;
        for (int k = 1; k <= m->config.maxLayerCount; ++k) w += m->outputs.theta[r][c][k] * 0.1;
        return 1000.0 * w;
    }
    double SnowWater(int r, int c) const {
        double w = 0.0;
        for (int e = 1; e <= m->config.snowLayerCount; ++e)
            w += m->outputs.snowLayerSolid[r][c][e] + m->outputs.snowLayerLiquid[r][c][e];
        return w;
    }
    std::unique_ptr<LanduseTable> landuse;
    SnowRun run;
    unsatzonmodellklasse* m = nullptr;
    bool heatStarted = false;
};

}  // namespace

// Snow, soil and what left the column add up to what was there and what came in.
TEST(SnowLayersSubStep, WaterBalanceOfSnowAndColumnCloses) {
    SnowSubSteps s(3, 4);
    ASSERT_EQ(s.run.made, 0) << s.run.u.c.Console();
    double** rain = s.run.u.Grid("rain_fraction");
    int checked = 0;
    for (int hour = 1; hour <= 4; ++hour) {
        // As the snow model's step does: its melt enters through element 0, here none.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                rain[r][c] = 0.5 * ((r + c + hour) % 3);
                s.m->outputs.snowLayerLiquid[r][c][0] = hour == 2 ? 1.25 : 0.0;
            }
        std::vector<double> before;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                before.push_back(s.SoilWater(r, c) + s.SnowWater(r, c) + s.m->outputs.snowLayerLiquid[r][c][0] +
                                 rain[r][c]);
        s.SubStep(hour);
        std::size_t i = 0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c, ++i) {
                const double out = s.m->outputs.directflow[r][c] + s.m->outputs.interflow[r][c] +
                                   s.m->outputs.baseflow[r][c] + s.run.u.Grid("real_transpiration0")[r][c];
                const double after = s.SoilWater(r, c) + s.SnowWater(r, c);
                EXPECT_NEAR(before[i], after + out, 1e-9) << "hour " << hour << " cell " << r << "," << c;
                ++checked;
            }
    }
    EXPECT_EQ(checked, 48);
}

// Every snow stack and the soil's results are the same for 1, 2 and 8 threads.
TEST(SnowLayersSubStep, SameResultsForOneTwoAndEightThreads) {
    auto run = [](int threads) {
        omp_set_num_threads(threads);
        SnowSubSteps s(48, 40);
        EXPECT_EQ(s.run.made, 0) << s.run.u.c.Console();
        std::vector<double> out;
        if (s.run.made != 0) return out;
        for (int hour = 1; hour <= 2; ++hour) s.SubStep(hour);
        for (double** g : {s.m->outputs.directflow, s.m->outputs.infiltrationExcess, s.m->outputs.upperIndexSnow,
                           s.run.u.Grid("precipitation"), s.run.u.Grid("snow_storage_total")})
            for (int r = 1; r <= 48; ++r)
                for (int c = 1; c <= 40; ++c) out.push_back(g[r][c]);
        for (double*** stack : {s.m->outputs.snowLayerSolid, s.m->outputs.snowLayerLiquid, s.m->outputs.snowLayerTheta,
                                s.m->outputs.snowLayerThickness, s.m->outputs.snowLayerTemperature, s.m->outputs.theta})
            for (int r = 1; r <= 48; ++r)
                for (int c = 1; c <= 40; ++c)
                    for (int k = 0; k <= 3; ++k) out.push_back(stack[r][c][k]);
        return out;
    };
    expect_same_at_thread_counts(run);
}

// Over several sub-steps the melt and rain of the step enter whole, a share in each.
TEST(SnowLayersSubStep, WaterBalanceClosesOverSeveralSubSteps) {
    for (int K : {2, 4}) {
        SCOPED_TRACE(K);
        SnowSubSteps s(3, 4);
        ASSERT_EQ(s.run.made, 0) << s.run.u.c.Console();
        s.m->subStepCount = K;
        double** rain = s.run.u.Grid("rain_fraction");
        double** et = s.run.u.Grid("real_transpiration0");
        for (int hour = 1; hour <= 2; ++hour) {
            std::vector<double> before, out;
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    rain[r][c] = 0.5 * ((r + c + hour) % 3);
                    s.m->outputs.snowLayerLiquid[r][c][0] = 1.25 * hour;
                    before.push_back(s.SoilWater(r, c) + s.SnowWater(r, c) + s.m->outputs.snowLayerLiquid[r][c][0] +
                                     rain[r][c]);
                    out.push_back(-et[r][c]);
                }
            for (int j = 1; j <= K; ++j) {
                s.SubStep(hour, j);
                std::size_t i = 0;
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c, ++i)
                        out[i] +=
                            s.m->outputs.directflow[r][c] + s.m->outputs.interflow[r][c] + s.m->outputs.baseflow[r][c];
            }
            std::size_t i = 0;
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c, ++i)
                    EXPECT_NEAR(before[i], s.SoilWater(r, c) + s.SnowWater(r, c) + out[i] + et[r][c], 1e-9)
                        << "hour " << hour << " cell " << r << "," << c;
        }
    }
}

namespace {

// Reads native int32 and double values in sequence.
struct DumpReader {
    std::string bytes;
    std::size_t at = 0;
    template <class T>
    T Next() {
        T v{};
        if (at + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::vector<double> Doubles(int n) {
        std::vector<double> v;
        for (int i = 0; i < n; ++i) v.push_back(Next<double>());
        return v;
    }
};

std::vector<std::string> dump_files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".dmp") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A column under snow in dump mode: the file holds the heat arrays and the
// snow stacks as they were at the start of the inner step, and a readable twin.
TEST(SnowLayersDump, FilesCarryTheHeatArraysAndTheSnowStacks) {
    SnowSubSteps s(1, 2);
    ASSERT_EQ(s.run.made, 0) << s.run.u.c.Console();
    unsatzonmodellklasse& m = *s.m;
    // Cell (1, 2) carries three layers of snow; a base flow far out of bounds triggers its dump.
    m.config.externalGroundwaterTable = true;
    m.outputs.baseflow[1][1] = 0.0;
    m.outputs.baseflow[1][2] = -11.0;
    const double* S = m.outputs.snowLayerSolid[1][2];
    const double* L = m.outputs.snowLayerLiquid[1][2];
    const std::vector<double> solid(S, S + 4), liquid(L, L + 4);
    ASSERT_GT(solid[1], 0.0);
    m.SetDumpOptions(true, false, false, 0);
    m.HeatBeginStep();
    s.heatStarted = true;
    const std::vector<double> soilStart(m.outputs.soilTemperature[1][2],
                                        m.outputs.soilTemperature[1][2] + m.config.maxLayerCount + 1);
    s.SubStep(1);
    const std::string dir = s.run.u.c.dir.path();
    // The base flow is tested after every inner step.
    const std::vector<std::string> files = dump_files(dir);
    ASSERT_GE(files.size(), 1u);
    EXPECT_EQ(files[0], "MPI_0_dgw_dump_row_1_col_2_substep_1_2020010101.dmp");
    const std::string name = dir + "/" + files[0];

    const int N = m.config.maxLayerCount, Sn = m.config.snowLayerCount, L1 = m.config.landuseLayerCount,
              span = N + Sn + 1;
    DumpReader in{testsupport::read_file(name)};
    const std::size_t size = 4 + 3 * 8 + (L1 + 1) * 8 + 14 * span * 8 + 7 * span * 8 + 8 + 4 * (Sn + 1) * 8 + 4 * 8 +
                             4 + L1 * 8 + 4 * 4 + 2 * 8 + 4 + 8 + 4 + 2 * 8;
    ASSERT_EQ(in.bytes.size(), size);
    in.at = 4 + 3 * 8 + (L1 + 1) * 8;
    std::vector<std::vector<double>> water;
    for (int a = 0; a < 14; ++a) water.push_back(in.Doubles(span));
    std::vector<std::vector<double>> heat;
    for (int a = 0; a < 7; ++a) heat.push_back(in.Doubles(span));
    const double heatStep = in.Next<double>();
    std::vector<std::vector<double>> snow;
    for (int a = 0; a < 4; ++a) snow.push_back(in.Doubles(Sn + 1));
    const std::vector<double> totals = in.Doubles(4);
    in.at += 4 + L1 * 8 + 4 * 4;
    const double innerSteps = in.Next<double>(), dt = in.Next<double>();
    EXPECT_EQ(in.Next<std::int32_t>(), -Sn) << "u - 1: the top snow layer";
    const double h = in.Next<double>();
    const int perInner = in.Next<std::int32_t>();
    EXPECT_EQ(in.Next<double>(), -3.0) << "air temperature";
    EXPECT_EQ(in.Next<double>(), -3.0) << "no energy balance: the air stands at the top";
    EXPECT_EQ(in.at, size);

    // Column index k is element k + S of an array.
    auto at = [&](const std::vector<double>& a, int k) { return a[static_cast<std::size_t>(k + Sn)]; };
    const auto &theta = water[13], &thetaSat = water[9], &thetaRes = water[12];
    const auto &se = heat[0], &T = heat[1];
    EXPECT_GE(h, 1.0);
    EXPECT_GE(perInner, 1);
    EXPECT_DOUBLE_EQ(heatStep * perInner, dt);
    EXPECT_DOUBLE_EQ(dt * innerSteps, 3600.0);
    // The snow's SE comes from its temperatures, not from the stacks' liquid share.
    std::vector<double> head(T), lo(thetaRes), hi(thetaSat), seOf(span), cap(span);
    m.config.snowType->SaturationAndCapacityFromHead(-Sn, seOf.data() + Sn, cap.data() + Sn, head.data() + Sn,
                                                     theta.data() + Sn, lo.data(), hi.data());
    for (int k = -Sn + 1; k <= 0; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(at(se, k), at(seOf, k));
        EXPECT_LE(at(T, k), 0.0);
        EXPECT_GT(at(heat[2], k), 0.0) << "conductivity";
        EXPECT_GT(at(heat[4], k), 0.0) << "heat capacity";
        EXPECT_EQ(at(heat[6], k), at(T, k)) << "the updated temperature is the current one between heat steps";
    }
    EXPECT_NE(at(se, 0), liquid[3] / (solid[3] + liquid[3]));
    EXPECT_EQ(at(heat[2], -Sn), -9999.0) << "nothing of another cell above the pack";
    for (int k = 1; k <= N; ++k) EXPECT_EQ(at(T, k), soilStart[static_cast<std::size_t>(k)]) << k;
    for (int e = 1; e <= Sn; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(snow[0][static_cast<std::size_t>(e)], solid[static_cast<std::size_t>(e)]);
        EXPECT_EQ(snow[1][static_cast<std::size_t>(e)], liquid[static_cast<std::size_t>(e)]);
        EXPECT_DOUBLE_EQ(snow[3][static_cast<std::size_t>(e)], at(water[10], e - Sn)) << "thickness of the column";
        EXPECT_DOUBLE_EQ(snow[2][static_cast<std::size_t>(e)] * snow[3][static_cast<std::size_t>(e)] * 1000.0,
                         solid[static_cast<std::size_t>(e)] + liquid[static_cast<std::size_t>(e)]);
    }
    EXPECT_EQ(totals[0], 1.0) << "upperIndexSnow";
    EXPECT_EQ(totals[1], 0.0) << "snowstorage_solid before the first write-back";

    const std::string readable = testsupport::read_file(name + "_asc");
    std::ostringstream swes;
    swes << "dump.swes ";
    for (int e = 1; e <= Sn; ++e) swes << solid[static_cast<std::size_t>(e)] << "\t";
    EXPECT_NE(readable.find(swes.str() + "\n"), std::string::npos) << readable;
    for (const char* label : {"     swel ", "dump.thickSnow ", "     temper_sl ", "dump.SE_sl ", "    Tsurf "})
        EXPECT_NE(readable.find(label), std::string::npos) << label;
}

// With heat transfer on the dump tests the temperatures: a soil layer far too hot is caught.
TEST(SnowLayersDump, AnOverheatedLayerTriggersTheHeatTest) {
    SnowSubSteps s(1, 1);
    ASSERT_EQ(s.run.made, 0) << s.run.u.c.Console();
    s.m->HeatBeginStep();
    s.heatStarted = true;
    s.m->outputs.soilTemperature[1][1][5] = 300.0;
    s.m->SetDumpOptions(true, false, true, 0);
    s.SubStep(1);
    const std::vector<std::string> files = dump_files(s.run.u.c.dir.path());
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0], "MPI_0_heat(5)_dump_row_1_col_1_substep_1_2020010101.dmp");
    EXPECT_TRUE(std::filesystem::exists(s.run.u.c.dir.file(files[0] + "_asc")));
    // Repaired to the bound after the first inner step, the layer then only cools.
    EXPECT_LE(s.m->outputs.soilTemperature[1][1][5], 70.0);
}

// With response units, the members take the master's snow pack: every stack
// of the layered snow and its upper index.
TEST(SnowLayersResponseUnits, MembersTakeTheMastersPack) {
    HydrologicResponseUnitList units;
    units.emplace_back();
    units.push_back(std::make_unique<HydrologicResponseUnit>(HydrologicResponseUnit{1, "0001'", 1, 1}));
    SnowRun s([&](SnowRun& x) {
        x.u.c.settings.spinUpSwitch = 1;
        x.u.c.settings.hydrologicResponseUnits = &units;
        x.u.c.Add("HydrologicResponseUnits", 1.0);
        x.u.c.Add("MasterHydrologicResponseUnits", -9999.0)[1][1] = 1.0;
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    unsatzonmodellklasse& m = *s.m;
    const int N = m.config.snowLayerCount;
    ASSERT_GT(N, 0);
    double*** stacks[] = {m.outputs.snowLayerSolid,     m.outputs.snowLayerLiquid,  m.outputs.snowLayerTheta,
                          m.outputs.snowLayerGeodetic,  m.outputs.snowLayerHeads,   m.outputs.snowLayerQDown,
                          m.outputs.snowLayerThickness, m.outputs.snowLayerDensity, m.outputs.snowLayerTemperature};
    int which = 0;
    for (double*** st : stacks) {
        ASSERT_TRUE(st) << "stack " << which;
        for (int l = 0; l <= N; ++l) st[1][1][l] = 100.0 * ++which + l;
    }
    m.outputs.upperIndexSnow[1][1] = N - 1;
    m.CopyMasterCellStates();
    for (const auto& [r, c] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{2, 2}}) {
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
        for (double*** st : stacks)
            for (int l = 0; l <= N; ++l) EXPECT_EQ(st[r][c][l], st[1][1][l]) << "level " << l;
        EXPECT_EQ(m.outputs.upperIndexSnow[r][c], N - 1);
    }
}

namespace {

void write_grid_2x2(const std::string& path, double value) {
    std::ostringstream t;
    t << "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    t << value << " " << value << "\n" << value << " " << value << "\n";
    testsupport::write_file(path, t.str());
}

// The state files of a run with heat transfer and snow, written by the module's own writer;
// two snow stacks with the level counts given.
void write_snow_state(SnowRun& from, SnowRun& to, int thetaLevels, int heightLevels) {
    to.u.c.settings.initialStateDirectory = to.u.c.outputDirectory.c_str();
    to.u.section.readFlag = 1;
    for (const char* name : {"gwstand.asc", "gwlevel.asc", "gwtheta.asc", "deltagw.asc"})
        write_grid_2x2(to.u.c.dir.file(name), 2.5);
    write_grid_2x2(to.u.c.dir.file("upper.asc"), 3.0);
    const std::pair<const char*, const char*> soil[] = {
        {"theta", "theta.asc"}, {"geodetic_heads", "hgeo.asc"}, {"hydraulic_heads", "hh.asc"},
        {"Soil_Temperature_Stack", "temper.stk"}};
    for (const auto& [name, file] : soil)
        from.m->WriteStack(to.u.c.dir.file(file), from.u.Stack(name), 10, true, false, false);
    const std::pair<const char*, const char*> snow[] = {
        {"theta_Snow", "thsnow.stk"},  {"geodetic_height_Snow", "hgsnow.stk"},
        {"hydraulic_heads_Snow", "hhsnow.stk"}, {"SnowWaterEquivalentSolid", "swes.stk"},
        {"SnowWaterEquivalentLiquid", "swel.stk"}, {"SnowLayerThickness", "thick.stk"},
        {"SnowDensity", "dens.stk"}, {"Temperature_Stack_Snow", "tsnow.stk"}};
    for (const auto& [name, file] : snow) {
        const std::string n = name;
        const int levels = n == "theta_Snow" ? thetaLevels : n == "geodetic_height_Snow" ? heightLevels : 3;
        from.m->WriteStack(to.u.c.dir.file(file), from.u.Stack(name), levels, true, false, false);
    }
}

}  // namespace

// Stored snow stacks are read back instead of made; a stack of another depth stops the run.
TEST(SnowLayersSetUp, StoredStacksAreReadBack) {
    SnowRun writer;
    ASSERT_EQ(writer.made, 0) << writer.u.c.Console();
    writer.m->outputs.snowLayerSolid[1][2][3] = 12.5;

    SnowRun read([&](SnowRun& x) { write_snow_state(writer, x, 3, 3); });
    ASSERT_EQ(read.made, 0) << read.u.c.Console();
    EXPECT_NEAR(read.m->outputs.snowLayerSolid[1][2][3], 12.5, 1e-6);
    EXPECT_EQ(read.u.Grid("upperIndexSnow")[1][1], 3.0);
    EXPECT_FALSE(read.m->config.initSnowTemperatures) << "stored temperatures stand";
    EXPECT_TRUE(read.u.Stack("q_down_Snow")) << "made fresh in both cases";

    struct Case {
        int thetaLevels, heightLevels;
        const char* message;
    };
    for (const Case& k : {Case{2, 3, "wrong number of snow levels in stack "},
                          Case{3, 2, "wrong number of levels in stack "}}) {
        SnowRun bad([&](SnowRun& x) { write_snow_state(writer, x, k.thetaLevels, k.heightLevels); });
        EXPECT_EQ(bad.made, 13);
        EXPECT_TRUE(bad.u.Logged(k.message)) << bad.u.c.Console();
        EXPECT_TRUE(bad.u.Logged(" level, it must be 3")) << bad.u.c.Console();
        EXPECT_FALSE(bad.u.Stack("theta")) << "a failed set-up leaves nothing registered";
    }
}

namespace {

// A layered-snow catchment of 1 x 2 cells: (1,1) bare, (1,2) under three snow layers.
struct BareAndSnowy {
    explicit BareAndSnowy(const std::function<void(SnowRun&)>& before = nullptr)
        : run(
              [&](SnowRun& x) {
                  landuse = grass_landuse(x.u.c);
                  x.u.c.settings.landuseTable = landuse.get();
                  x.u.section.tail = "";
                  if (before) before(x);
              },
              1, 2) {
        if (run.made != 0) return;
        m = run.m;
        m->SelectWaterInput(false);
        unsigned int error = 0;
        m->InitTracers(error, 0, nullptr, nullptr, 0);
        for (int e = 1; e <= 3; ++e) m->outputs.snowLayerSolid[1][2][e] = 20.0;
        for (int k = 1; k <= m->config.maxLayerCount; ++k) m->outputs.theta[1][1][k] = m->outputs.theta[1][2][k] = 0.2;
    }
    void SubStep() {
        const StepDate d{0, 1, 1, 1, 2020};
        m->HeatBeginStep();
        m->HeatBeforeSubStep(d);
        m->SoilColumnSubStep(d, 1, m->domain.firstRow);
        m->HeatAfterSubStep();
    }
    std::unique_ptr<LanduseTable> landuse;
    SnowRun run;
    unsatzonmodellklasse* m = nullptr;
};

// Macropores open under the layered snow model of method 1 where no snow lies.
TEST(SnowLayersSubStep, MacroporesOnlyWhereNoSnowLies) {
    BareAndSnowy s;
    ASSERT_EQ(s.run.made, 0) << s.run.u.c.Console();
    SoilType& t = (*s.run.u.soil)[1];
    t.PMacroThresh = 1.0 / 3600000.0;
    t.MacroCapacity = 20.0 / 3600000.0;
    t.MacroDepth = 0.45;
    double** rain = s.run.u.Grid("rain_fraction");
    rain[1][1] = rain[1][2] = 30.0;
    s.SubStep();
    EXPECT_GT(s.m->outputs.macroporeInfiltration[1][1], 0.0) << "bare";
    EXPECT_EQ(s.m->outputs.macroporeInfiltration[1][2], 0.0) << "under snow";
}

// Under layered snow with heat transfer the silting-up water runs off after
// the iteration instead of entering the column.
TEST(SnowLayersSubStep, SiltingUpWaterRunsOffPastTheColumn) {
    BareAndSnowy s([](SnowRun& x) { x.u.c.Add("DirectRunoffSiltingUp", 4.0); });
    ASSERT_EQ(s.run.made, 0) << s.run.u.c.Console();
    const double before = 1000.0 * 0.2 * 0.1 * s.m->config.maxLayerCount;
    s.SubStep();
    EXPECT_NEAR(s.m->outputs.directflow[1][1], 4.0, 1e-9);
    double water = 0.0;
    for (int k = 1; k <= s.m->config.maxLayerCount; ++k) water += 1000.0 * s.m->outputs.theta[1][1][k] * 0.1;
    EXPECT_LE(water, before + 1e-9) << "none of it entered the soil";
}

// The critical inner step of method 3 counts the snow layers on the column:
// 10 cm of snow conducting 1e-4 m/s drain in 1000 s, the loam below in 10^4 s.
TEST(SnowLayersSubStep, SnowLayersShortenTheInnerSteps) {
    BareAndSnowy s([](SnowRun& x) {
        x.u.section.method = 3;
        x.u.section.minStep = "60";
        x.u.section.iniGwLevel = "1.1";
    });
    ASSERT_EQ(s.run.made, 0) << s.run.u.c.Console();
    double** rain = s.run.u.Grid("rain_fraction");
    rain[1][1] = rain[1][2] = 1.0;
    s.SubStep();
    EXPECT_EQ(s.m->outputs.numberOfSubsteps[1][2], 4.0) << "under snow";
    EXPECT_LT(s.m->outputs.numberOfSubsteps[1][1], 4.0) << "bare loam: only the heat steps may ask for more than one";
}

}  // namespace

// Wet packs under -15 degC air for a day: while their liquid water freezes and
// after, the snow layers stay within the air and start temperatures.
TEST(SnowLayersSubStep, FreezingPackStaysWithinItsBoundaryTemperatures) {
    SnowSubSteps s(3, 4);
    ASSERT_EQ(s.run.made, 0) << s.run.u.c.Console();
    unsatzonmodellklasse& m = *s.m;
    const int N = m.config.snowLayerCount;
    double** air = s.run.u.Grid("temperature");
    double warmest = -1e300;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            air[r][c] = -15.0;
            for (int e = 1; e <= N; ++e)
                if (m.outputs.snowLayerSolid[r][c][e] > 0.0) m.outputs.snowLayerTemperature[r][c][e] = -1.5;
        }
    bool frozen = false;
    double coldest = 1e300;
    for (int hour = 1; hour <= 24; ++hour) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                if (hour == 1)
                    for (int k = 0; k <= m.config.maxLayerCount; ++k)
                        warmest = std::max(warmest, m.outputs.soilTemperature[r][c][k]);
                m.outputs.snowLayerLiquid[r][c][0] = 0.0;
            }
        s.SubStep(hour);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                for (int e = 1; e <= N; ++e) {
                    if (!(m.outputs.snowLayerSolid[r][c][e] > 0.0)) continue;
                    const double T = m.outputs.snowLayerTemperature[r][c][e];
                    coldest = std::min(coldest, T);
                    EXPECT_GE(T, -15.0 - 0.01) << "hour " << hour << " cell " << r << "," << c << " layer " << e;
                    EXPECT_LE(T, std::max(warmest, 0.0) + 1e-9);
                    frozen = frozen || T < -5.0;
                }
    }
    EXPECT_TRUE(frozen) << "the packs froze through; coldest " << coldest;
}

// A cold pack under warm rain: the rain that freezes in it gives its latent
// heat to the pack, which warms within hours to the temperature of a ripe
// pack (the one at which the freezing curve leaves it the liquid water it
// holds, just below 0 degC); the rest of the rain leaves it.
TEST(SnowLayersSubStep, ColdPackUnderWarmRainWarmsToARipePackAndReleasesWater) {
    SnowSubSteps s(3, 4);
    ASSERT_EQ(s.run.made, 0) << s.run.u.c.Console();
    unsatzonmodellklasse& m = *s.m;
    const int N = m.config.snowLayerCount;
    double** air = s.run.u.Grid("temperature");
    double** rain = s.run.u.Grid("rain_fraction");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            air[r][c] = 12.0;
            for (int e = 1; e <= N; ++e)
                if (m.outputs.snowLayerSolid[r][c][e] > 0.0) {
                    m.outputs.snowLayerTemperature[r][c][e] = -5.0;
                    m.outputs.snowLayerLiquid[r][c][e] = 0.0;
                }
        }
    // Ice forms only where heat leaves: at most what warming the pack from -5 degC frees.
    const SoilType& snow = *m.config.snowType;
    std::vector<double> pack, rained(12, 0.0), solid, freezable;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            pack.push_back(s.SnowWater(r, c));
            double ice = 0.0, cold = 0.0;
            for (int e = 1; e <= N; ++e) {
                const double S = m.outputs.snowLayerSolid[r][c][e];
                if (!(S > 0.0)) continue;
                const std::size_t l = static_cast<std::size_t>(e);
                ice += S;
                // The layer is S / DryDensity m thick.
                cold += 5.0 * (snow.DryHeatCapacity[l] + m.config.dTModCIce0) * S;
            }
            solid.push_back(ice);
            freezable.push_back(cold / m.config.dTModLatHeat);
        }
    for (int hour = 1; hour <= 6; ++hour) {
        std::size_t i = 0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c, ++i) {
                rain[r][c] = 5.0;
                rained[i] += 5.0;
                m.outputs.snowLayerLiquid[r][c][0] = 0.0;
            }
        s.SubStep(hour);
    }
    const SoilType& type = *m.config.snowType;
    const double se = m.config.dWaterHoldingCapacity / (1.0 + m.config.dWaterHoldingCapacity);
    const double mn = type.Par_m[1] * type.Par_n[1];
    const double ripe = -std::pow(1.0 - se, 1.0 / mn) / (m.config.dTModFactor * type.alpha[1] * std::pow(se, 1.0 / mn));
    ASSERT_GT(ripe, -2.0);
    std::size_t i = 0;
    int packs = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c, ++i) {
            if (!(pack[i] > 0.0)) continue;
            ++packs;
            double warmest = -1e300;
            for (int e = 1; e <= N; ++e)
                if (m.outputs.snowLayerSolid[r][c][e] > 0.0)
                    warmest = std::max(warmest, m.outputs.snowLayerTemperature[r][c][e]);
            double ice = 0.0;
            for (int e = 1; e <= N; ++e) ice += std::max(m.outputs.snowLayerSolid[r][c][e], 0.0);
            EXPECT_LE(ice - solid[i], freezable[i] + 0.05)
                << "cell " << r << "," << c << ": rain froze without giving its heat to the pack";
            const double released = pack[i] + rained[i] - s.SnowWater(r, c);
            EXPECT_GT(released, 5.0) << "cell " << r << "," << c << ": the pack took in all the rain";
            if (s.SnowWater(r, c) > 0.0) {
                EXPECT_GE(warmest, ripe - 0.01)
                    << "cell " << r << "," << c << " stayed cold under " << rained[i] << " mm";
            }
        }
    EXPECT_GT(packs, 0);
}
