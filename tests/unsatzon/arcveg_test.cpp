// The vegetation core: what the set-up refuses, the season and its daily
// sums, the core on worked cells, the draw order and the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "setup/spin_up.h"
#include "tests/unsatzon/arcveg_fixture.h"

using namespace unsattest;

namespace {

// Growth, retranslocation and senescence off, no seeds: a plant type that stays as it is.
const std::string kInert =
    "ArcVegMaxBio = 1000; ArcVegRetran = 0; ArcVegSenesce = 0; ArcVegBNratio = 1; "
    "ArcVegUptakeEfficiency = 0 0 0 0 0; ArcVegSeedMaxProb = 0 0 0 0 0 0 0;";

// Six identical bodies, one for each land-use entry the fixture writes.
std::vector<std::string> all(const std::string& body) { return std::vector<std::string>(6, body); }

// A step date in 2021, which is not a leap year. The default hour 24 stamps a daily step at its
// end.
StepDate day(int d, int month, int hour = 24) { return StepDate{0, hour, d, month, 2021}; }

}  // namespace

// Each case sets up a fresh catchment, so one case's change cannot leak into the next. Each case
// checks both the returned code and the logged message.
TEST(ArcVegSetUp, RefusesWhatTheCoreCannotWorkWith) {
    struct Case {
        std::string name;
        int layers;
        std::function<void(ArcVegCatchment&)> change;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"four land-use layers", 4, [](ArcVegCatchment&) {}, 1400,
         "the vegetation core needs 5 land use layers, but [multilayer_landuse] has 4"},
        {"no total snow storage", 5, [](ArcVegCatchment& a) { a.u.c.Rename("snow_storage_total", "other"); }, 1400,
         "the grid snow_storage_total is not found"},
        {"no inundation grid", 5, [](ArcVegCatchment& a) { a.u.c.Rename("SurfStorSiltingUp", "other"); }, 1400,
         "neither DirectRunoffSiltingUp nor SurfStorSiltingUp is found"},
        {"surface layer beyond the layers", 5, [](ArcVegCatchment& a) { a.items.landuseLayer = 6; }, 1506,
         "(AVLUSEType) \"6\" not in range of land use layers (1 to 5)"},
        {"climate zone beyond the seed table", 5,
         [](ArcVegCatchment& a) {
             // Zones are raised together with the climate zone, so the section carries a line for
             // zone 8, while the seed table holds only seven probabilities.
             a.items.zones = 8;
             a.items.climate = 8;
         },
         1504, "ArvVeg actual climate zone \"8\" above 7"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ArcVegCatchment a(2, 3, 4, 0.1, k.layers);
        InFolder here(a.u.c.dir.path());
        // The change must come before Make, because Make writes the items into the section text.
        k.change(a);
        EXPECT_EQ(a.Make(), k.code) << a.u.c.Console();
        EXPECT_TRUE(a.u.Logged(k.message)) << a.u.c.Console();
    }
}

// One cell worked through by hand: 2 PGPs (g = 100), N 10 and 5 from a soil
// organic nitrogen of 100, inundation factor 0.8 (i7 = 150), demand above N in
// both PGPs, layer 2 cut at its maximum, retranslocation, senescence and the
// surface moved by layer 2's gain.
TEST(ArcVegCore, WorkedCellsByHand) {
    // Keys shared by layers 1 and 2. BNratio 2 turns every unit of nitrogen taken up into 2 of
    // biomass. Layers 3 to 5 stay inert.
    const std::string common = " ArcVegInFactSome = 0.6; ArcVegInFactFull = 0.3; ArcVegInUDIceWdg = 0.2;"
                               " ArcVegBNratio = 2; ArcVegRetran = 0.5; ArcVegFoliarProp = 0.4; ArcVegPropN = 0.1;"
                               " ArcVegSenesce = 0.1; ArcVegSeedMaxProb = 0 0 0 0 0 0 0;";
    ArcVegCatchment a(2, 3, 4, 0.1, 5,
                      {common + " ArcVegMaxBio = 100; ArcVegUptakeEfficiency = 1 1 0 0 0;",
                       common + " ArcVegMaxBio = 25; ArcVegUptakeEfficiency = 0.5 0.5 0 0 0;", kInert, kInert,
                       kInert});
    InFolder here(a.u.c.dir.path());
    // The fractions 0.1 and 0.05 of a soil organic nitrogen of 100 give 10 and 5 for the two
    // growing periods, 15 in all.
    a.items.nmin = "0.1 0.05 0.05 0.05 0.05";
    ASSERT_EQ(a.Make(), 0) << a.u.c.Console();
    unsatzonmodellklasse& m = *a.u.module;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            // g = 100 gives two periods. i7 = 150 gives the inundation factor 0.5 * 0.6 + 0.5 =
            // 0.8, checked at the end.
            m.outputs.avGDD[r][c] = 100.0;
            m.outputs.avInMax7DAvg[r][c] = 150.0;
            m.outputs.avSON[r][c] = 100.0;
        }
    // Cell (1,1) has demand above N in both periods. Cell (1,2), with biomass 1 in both layers,
    // has demand below N.
    a.Biomass(1)[1][1] = 10.0;
    a.Retrans(1)[1][1] = 2.0;
    a.Biomass(2)[1][1] = 20.0;
    a.Biomass(1)[1][2] = 1.0;
    a.Biomass(2)[1][2] = 1.0;
    // Row 2 and cell (1,3) exercise the inundation-factor cases: 300, 300.1, 0 over excess ice at
    // level 3, and below 0.
    m.outputs.avInMax7DAvg[2][1] = 300.0;
    m.outputs.avInMax7DAvg[2][2] = 300.1;
    m.outputs.avInMax7DAvg[2][3] = 0.0;
    m.outputs.excessIceFactor[2][3][3] = 50.0;
    m.outputs.avInMax7DAvg[1][3] = -1.0;
    double* G = m.outputs.geodeticHeads[1][1];
    // Copies of the heads of cell (1,1) before the run, against which the surface shift is
    // checked.
    const double G0 = G[0], G1 = G[1], G2 = G[2], G3 = G[3];

    // The season is marked as running, so day 250, the item's default end, closes it and runs the
    // core.
    m.state.arcVegSeasonActive = 1;
    m.RunArcVeg(day(7, 9));  // day 250, the first after the season
    EXPECT_EQ(m.state.arcVegSeasonActive, 0);
    EXPECT_TRUE(a.u.Logged("ArcVeg Core runs now"));

    // PGP 1: N 10, demands 8 and 8, each takes 5.
    double b1 = 10.0 + (2.0 / 2 + 5.0) * 2, b2 = 25.0;  // 30 is cut at 25
    // PGP 2: N 5 carried over as 0 + 5.
    const double d1 = b1 * 0.8 * 1.0, d2 = b2 * 0.8 * 0.5, dsum = d1 + d2;
    // PGP 2 splits N = 5 in proportion to demand: d1 = 22 * 0.8 = 17.6 and d2 = 25 * 0.8 * 0.5 =
    // 10, so u1 = 17.6 / 27.6 * 5 ≈ 3.19.
    const double u1 = d1 / dsum * 5.0, u2 = d2 / dsum * 5.0;
    // Layer 1 takes half of its retranslocation store again plus its uptake, times BNratio 2: 22 +
    // (1 + 3.19) * 2 ≈ 30.38.
    b1 += (2.0 / 2 + u1) * 2;
    const double r1 = 0.5 * b1 * 0.4 * 0.1 * (100.0 - b1) / 100.0;  // layer 2 sits at its maximum: 0
    // A tenth of each layer's biomass dies, and it returns to the soil as nitrogen, that is
    // biomass divided by BNratio 2.
    const double senesced = 0.1 * b1 / 2 + 0.1 * b2 / 2;
    // Soil nitrogen loses the 15 made available and the retranslocated r1, and gains the senesced
    // nitrogen.
    const double son = 100.0 - 15.0 - r1 + senesced;
    b1 -= 0.1 * b1;
    b2 -= 0.1 * b2;
    EXPECT_EQ(m.outputs.avPGP[1][1], 2.0);
    EXPECT_NEAR(m.outputs.avNMinTot[1][1], 15.0, 1e-12);
    EXPECT_NEAR(m.outputs.avNMin[1][1][1], 0.0, 1e-12);
    EXPECT_NEAR(m.outputs.avNMin[1][1][2], 5.0 - u1 - u2, 1e-12);
    EXPECT_NEAR(a.Biomass(1)[1][1], b1, 1e-12);
    EXPECT_NEAR(a.Biomass(2)[1][1], b2, 1e-12);
    EXPECT_NEAR(a.Retrans(1)[1][1], r1, 1e-12);
    EXPECT_EQ(a.Retrans(2)[1][1], 0.0);
    EXPECT_NEAR(m.outputs.avSON[1][1], son, 1e-12);
    for (int l = 3; l <= 5; ++l) EXPECT_EQ(a.Biomass(l)[1][1], 0.0);

    // Layer 2 gained 2.5 over a dry density of 500: 5 mm shared by the two top layers.
    const double dz = (b2 - 20.0) / 500.0 / 1000.0;
    // v1 and v2 are the top two layer thicknesses. dz is shared in proportion to them, and the
    // third head stays where it was.
    const double v1 = G0 - G1, v2 = G1 - G2;
    EXPECT_NEAR(G[2], G2, 0.0);
    EXPECT_NEAR(G[1], G2 + v2 + v2 / (v1 + v2) * dz, 1e-12);
    EXPECT_NEAR(G[0], G[1] + v1 + v1 / (v1 + v2) * dz, 1e-12);
    EXPECT_NEAR(G[0], G0 + dz, 1e-12);
    EXPECT_EQ(G[3], G3);
    // The elevation grid follows the new top head exactly.
    EXPECT_EQ(m.inputs.elevation[1][1], G[0]);

    SCOPED_TRACE("demand below N: the rest is carried to the next PGP");
    // Cell (1,2): demands of 1 * 0.8 and 1 * 0.8 * 0.5 leave 10 - 1.2 = 8.8, added to the second
    // period's 5. The biomass of 2.6 and 1.8 then drives the second demands.
    EXPECT_NEAR(m.outputs.avNMin[1][2][1], 10.0 - 0.8 - 0.4, 1e-12);
    EXPECT_NEAR(m.outputs.avNMin[1][2][2], 5.0 + 8.8 - (2.6 * 0.8 + 1.8 * 0.8 * 0.5), 1e-12);

    SCOPED_TRACE("inundation factors");
    EXPECT_NEAR(m.outputs.avInScal[1][1][1], 0.5 * 0.6 + 0.5, 1e-15);
    EXPECT_EQ(m.outputs.avInScal[2][1][1], 0.6) << "i7 = 300: the mixed formula with x = 1";
    EXPECT_EQ(m.outputs.avInScal[2][2][1], 0.3) << "i7 = 300.1: full inundation";
    EXPECT_EQ(m.outputs.avInScal[2][3][1], 0.2) << "i7 = 0 over excess ice";
    // Layer 3 is inert and has no inundation keys, so it keeps the factor 1.
    EXPECT_EQ(m.outputs.avInScal[2][1][3], 1.0) << "the table's default";
    EXPECT_EQ(m.outputs.avInScal[1][3][1], 0.0) << "i7 below 0";
}

TEST(ArcVegCore, SurfaceFollowsTheBiomassOfOneLayer) {
    ArcVegCatchment a(1, 1, 4, 0.1, 5, all(kInert));
    InFolder here(a.u.c.dir.path());
    // Dry density 2 makes the shift large: 6 of biomass gain gives 6 / 2 / 1000 = 0.003.
    a.items.dryDensity = 2.0;
    ASSERT_EQ(a.Make(), 0) << a.u.c.Console();
    unsatzonmodellklasse& m = *a.u.module;
    double* G = m.outputs.geodeticHeads[1][1];
    G[0] = 10.0;
    G[1] = 9.9;
    G[2] = 9.7;
    // With BNratio 1 and no uptake, each of the two periods moves half of the store, 3, into
    // biomass.
    a.Retrans(2)[1][1] = 6.0;  // two PGPs of 3 each: dz = 6 / 2 / 1000
    m.ArcVegCore();
    EXPECT_NEAR(a.Biomass(2)[1][1], 6.0, 1e-15);
    EXPECT_NEAR(G[0], 10.003, 1e-12);
    // The 0.003 is split by thickness 0.1 : 0.2, giving 0.001 to the top layer and 0.002 to the
    // second. Hence 9.902, and 9.902 + 0.1 + 0.001 = 10.003.
    EXPECT_NEAR(G[1], 9.902, 1e-12);
    EXPECT_EQ(G[2], 9.7);
    EXPECT_NEAR(G[0] - G[1], 0.101, 1e-12);
    EXPECT_NEAR(G[1] - G[2], 0.202, 1e-12);
    EXPECT_EQ(m.inputs.elevation[1][1], G[0]);
}

// g at the class limits takes no draw; a cell with 450 <= g < 1000 takes one,
// then every cell one per layer, in cell order; every core run starts from seed 1.
TEST(ArcVegCore, GrowingPeriodsAndTheDrawOrder) {
    ArcVegCatchment a(1, 5, 4, 0.1, 5, all("ArcVegSeedMaxProb = 0.5 0.5 0.5 0.5 0.5 0.5 0.5; " + kInert));
    InFolder here(a.u.c.dir.path());
    ASSERT_EQ(a.Make(), 0) << a.u.c.Console();
    unsatzonmodellklasse& m = *a.u.module;
    // Expected periods: 249.9 gives 2; 250 and 449.9 give 3; 1000 gives 5; 600 gives 3 or 4 by one
    // draw.
    const double g[] = {249.9, 250.0, 449.9, 1000.0, 600.0};
    for (int c = 1; c <= 5; ++c) m.outputs.avGDD[1][c] = g[c - 1];

    std::srand(1);
    std::vector<double> u;
    // The 26 draws the core takes from seed 1: five per cell for the five layers, plus one more
    // for the class draw of the last cell.
    for (int i = 0; i < 26; ++i) u.push_back(std::rand() / 2147483647.0);
    // For g = 600, the class draw is u[20] against (600 - 450) / 300 = 0.5. It comes right before
    // that cell's layer draws.
    const int P[] = {2, 3, 3, 5, u[20] < (600.0 - 450.0) / 300.0 ? 3 : 4};
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        for (int l = 1; l <= 5; ++l)
            for (int c = 1; c <= 5; ++c) a.Biomass(l)[1][c] = 0.0;
        // A different seed and one draw before the core: matching results then show that the core
        // seeds itself.
        std::srand(77);
        std::rand();
        m.ArcVegCore();
        for (int c = 1; c <= 5; ++c) {
            EXPECT_EQ(m.outputs.avPGP[1][c], P[c - 1]) << "g = " << g[c - 1];
            // Cell c's layer draws start at (c - 1) * 5. The last cell is one later because its
            // class draw comes first.
            const int first = (c - 1) * 5 + (c == 5 ? 1 : 0);
            for (int l = 1; l <= 5; ++l)
                EXPECT_EQ(a.Biomass(l)[1][c], 0.5 > u[static_cast<size_t>(first + l - 1)] ? 0.1 : 0.0)
                    << "cell " << c << ", layer " << l;
        }
    }
}

TEST(ArcVegCore, MorePeriodsThanTheTableStops) {
    ArcVegCatchment a(1, 2, 4, 0.1, 5, all(kInert));
    InFolder here(a.u.c.dir.path());
    // Two periods are allowed, and nmin gets two values to match. g = 300 needs three periods, so
    // the core throws 1505.
    a.items.pgps = 2;
    a.items.nmin = "0.1 0.05";
    ASSERT_EQ(a.Make(), 0) << a.u.c.Console();
    unsatzonmodellklasse& m = *a.u.module;
    m.outputs.avGDD[1][2] = 300.0;
    EXPECT_EQ(thrown_by([&] { m.ArcVegCore(); }), 1505);
    EXPECT_TRUE(a.u.Logged(
        "ArcVeg actual PGP 3count is larger than allowed in the control file (AVNumPGPs = 2)"))
        << a.u.c.Console();
}

// Daily steps stamped 24:00: the snow-free day, the daily means from it on,
// degree days and the seven-day maximum only from 7 days later; the core at the first day after.
TEST(ArcVegSeason, DailyStepsAccumulateAndTheCoreFollows) {
    ArcVegCatchment a(1, 3, 4, 0.1, 5, all(kInert));
    InFolder here(a.u.c.dir.path());
    // Daily steps of 1440 minutes. The season runs from day 10 to day 20.
    a.u.section.step = 1440;
    a.items.start = 10;
    a.items.end = 20;
    ASSERT_EQ(a.Make(), 0) << a.u.c.Console();
    unsatzonmodellklasse& m = *a.u.module;
    unsigned int tracerError = 0;
    m.InitTracers(tracerError, 0, nullptr, nullptr, 0);
    // 0.01 of snow on every day keeps cell (1,2) from ever becoming snow-free.
    a.G("snow_storage_total")[1][2] = 0.01;
    double** snow = a.G("snow_storage_total");
    double** T = a.G("temperature");
    double** I = a.G("SurfStorSiltingUp");
    m.outputs.avGDD[1][1] = 99.0;  // reset on the start day
    for (int d = 10; d <= 19; ++d) {
        // Cell (1,3) has snow until day 12, so it becomes snow-free on day 13 and its degree days
        // would begin only on day 20.
        snow[1][3] = d < 13 ? 5.0 : 0.0;
        for (int c = 1; c <= 3; ++c) {
            // Temperature d - 12, so days 17, 18 and 19 give 5, 6 and 7. The last daily mean is 7.
            T[1][c] = d - 12.0;
            I[1][c] = 7.0;
        }
        if (d == 10)
            m.EndStep(day(d, 1), 0);  // the step drive calls the core first
        else
            m.RunArcVeg(day(d, 1));
        EXPECT_EQ(m.state.arcVegSeasonActive, 1);
    }
    EXPECT_EQ(m.outputs.avSnowFree[1][1], 10.0);
    EXPECT_EQ(m.outputs.avSnowFree[1][2], 0.0) << "0.01 is not snow-free";
    EXPECT_EQ(m.outputs.avSnowFree[1][3], 13.0);
    EXPECT_EQ(m.outputs.avTDAvg[1][1], 7.0);
    EXPECT_EQ(m.outputs.avTDAvg[1][2], 0.0);
    EXPECT_EQ(m.outputs.avTDAvg[1][3], 7.0);
    EXPECT_EQ(m.outputs.avGDD[1][1], 5.0 + 6.0 + 7.0) << "days 17, 18 and 19";
    EXPECT_EQ(m.outputs.avGDD[1][3], 0.0) << "from day 20 on";
    EXPECT_EQ(m.outputs.avInMax7DAvg[1][1], 7.0);
    for (int k = 1; k <= 7; ++k) EXPECT_EQ(m.outputs.avInundationHelper[1][1][k], 7.0) << k;
    // -1 marks whether the core ran: it writes the number of growing periods, 2 for low degree
    // days.
    m.outputs.avPGP[1][1] = -1.0;
    m.RunArcVeg(day(20, 1));
    EXPECT_EQ(m.state.arcVegSeasonActive, 0);
    EXPECT_EQ(m.outputs.avPGP[1][1], 2.0);
    m.outputs.avPGP[1][1] = -1.0;
    m.RunArcVeg(day(21, 1));
    EXPECT_EQ(m.outputs.avPGP[1][1], -1.0) << "once per season";
    // Ending the run writes the elevation model that the core changed.
    m.EndOfRun(false);
    EXPECT_TRUE(std::ifstream(a.u.c.dir.file("[elevation_model].asc_out")).good())
        << "the elevation model the core rewrote";
}

// Hourly steps stamped at their start: day d has the mean d.
TEST(ArcVegSeason, HourlyStepsFormDailyMeans) {
    ArcVegCatchment a(1, 1, 4, 0.1, 5, all(kInert));
    InFolder here(a.u.c.dir.path());
    a.u.c.settings.minToIntEnd = 60.0;
    ASSERT_EQ(a.Make(), 0) << a.u.c.Console();
    unsatzonmodellklasse& m = *a.u.module;
    double** T = a.G("temperature");
    for (int d = 10; d <= 17; ++d)
        for (int h = 0; h < 24; ++h) {
            // The 24 hourly values of day d lie symmetric about d, so the full-day mean is d.
            // After hour 11 the mean is d + (-11.5 … -0.5) / 10 averaged, that is d - 0.6.
            T[1][1] = d + (h - 11.5) / 10.0;
            m.RunArcVeg(day(d, 1, h));
            if (h == 11) {
                EXPECT_NEAR(m.outputs.avTDAvg[1][1], d - 0.6, 1e-12) << "mean of the day so far";
            }
        }
    EXPECT_NEAR(m.outputs.avTDAvg[1][1], 17.0, 1e-12);
    // Snow-free from day 10, so degree days start on day 17, the last day stepped.
    EXPECT_NEAR(m.outputs.avGDD[1][1], 17.0, 1e-12) << "only day 17 counts";
}

TEST(ArcVegSeason, DayOfYearAndWrappingSeasons) {
    {
        SCOPED_TRACE("February has 28 days: March 1 is day 60");
        ArcVegCatchment a(1, 1, 4, 0.1, 5, all(kInert));
        InFolder here(a.u.c.dir.path());
        a.u.section.step = 1440;
        a.items.start = 60;
        a.items.end = 70;
        ASSERT_EQ(a.Make(), 0) << a.u.c.Console();
        unsatzonmodellklasse& m = *a.u.module;
        // 5 is cleared on the start day, 60, which is March 1 in 2021.
        m.outputs.avGDD[1][1] = 5.0;
        m.RunArcVeg(day(1, 3));
        EXPECT_EQ(m.outputs.avGDD[1][1], 0.0);
        EXPECT_EQ(m.outputs.avSnowFree[1][1], 60.0);
    }
    {
        SCOPED_TRACE("a season over the year end");
        ArcVegCatchment a(1, 1, 4, 0.1, 5, all(kInert));
        InFolder here(a.u.c.dir.path());
        a.u.section.step = 1440;
        // Start 360 and end 5 describe a season that wraps over the year end. It stays active
        // through January 4 and closes on day 5.
        a.items.start = 360;
        a.items.end = 5;
        ASSERT_EQ(a.Make(), 0) << a.u.c.Console();
        unsatzonmodellklasse& m = *a.u.module;
        m.outputs.avPGP[1][1] = -1.0;
        for (const StepDate& d : {day(27, 12), day(31, 12), day(1, 1), day(4, 1)}) {
            m.RunArcVeg(d);
            EXPECT_EQ(m.state.arcVegSeasonActive, 1);
        }
        EXPECT_EQ(m.outputs.avPGP[1][1], -1.0);
        m.RunArcVeg(day(5, 1));
        EXPECT_EQ(m.state.arcVegSeasonActive, 0);
        EXPECT_EQ(m.outputs.avPGP[1][1], 2.0);
    }
}

// (1,1) is the master of unit 1, (1,2) and (2,3) belong to it; (2,2) has no zone.
TEST(ArcVegResponseUnits, MembersTakeTheMastersVegetation) {
    HydrologicResponseUnitList units;
    // Index 0 is an empty slot, so unit 1 sits at index 1.
    units.emplace_back();
    units.push_back(std::make_unique<HydrologicResponseUnit>(HydrologicResponseUnit{1, "0001'", 1, 1}));
    ArcVegCatchment a(2, 3, 4, 0.1, 5, all(kInert));
    InFolder here(a.u.c.dir.path());
    a.u.c.settings.spinUpSwitch = 1;
    a.u.c.settings.hydrologicResponseUnits = &units;
    a.u.c.Add("HydrologicResponseUnits", 1.0);
    double** master = a.u.c.Add("MasterHydrologicResponseUnits", -9999.0);
    master[1][1] = 1.0;
    master[2][1] = 1.0;  // a master of its own
    // Cell (2,2) gets no zone and must not be touched.
    a.u.Grid("zonegrid_soilmodel")[2][2] = -9999.0;
    ASSERT_EQ(a.Make(), 0) << a.u.c.Console();
    unsatzonmodellklasse& m = *a.u.module;
    m.outputs.avGDD[1][1] = 321.0;
    m.outputs.avSON[1][1] = 12.0;
    a.Biomass(3)[1][1] = 4.5;
    m.outputs.avInScal[1][1][5] = 0.7;
    m.outputs.avInundationHelper[1][1][7] = 3.0;
    // Level 8 is set only to show that members get it cleared, not copied.
    m.outputs.avInundationHelper[1][1][8] = 9.0;
    m.outputs.avNMin[1][1][5] = 2.0;
    m.outputs.excessIceFactor[1][1][2] = 40.0;
    a.G("SurfStorSiltingUp")[1][1] = 2.5;  // the inundation the vegetation reads
    // Copies the master's vegetation, nitrogen, inundation and ice states to its member cells.
    m.CopyMasterCellStates();
    for (const auto& [r, c] : {std::pair{1, 2}, std::pair{2, 3}}) {
        EXPECT_EQ(m.outputs.avGDD[r][c], 321.0);
        EXPECT_EQ(m.outputs.avSON[r][c], 12.0);
        EXPECT_EQ(a.Biomass(3)[r][c], 4.5);
        EXPECT_EQ(m.outputs.avInScal[r][c][5], 0.7);
        EXPECT_EQ(m.outputs.avInundationHelper[r][c][7], 3.0);
        EXPECT_EQ(m.outputs.avInundationHelper[r][c][8], 0.0) << "level 8 is only cleared";
        EXPECT_EQ(m.outputs.avNMin[r][c][5], 2.0);
        EXPECT_EQ(m.outputs.excessIceFactor[r][c][2], 40.0);
        EXPECT_EQ(a.G("SurfStorSiltingUp")[r][c], 2.5);
    }
    EXPECT_EQ(m.outputs.avGDD[2][1], 0.0) << "a master keeps its own";
    EXPECT_EQ(m.outputs.avGDD[2][2], -9999.0) << "no zone, not touched";
}

// Enough cells for threads to start: the daily sums and the core, with draws in
// every cell, give the same grids for 1, 2 and 8 threads.
TEST(ArcVegCore, SameResultsForOneTwoAndEightThreads) {
    // 520 × 512 cells, enough for `worth_threads` to allow threads. Every cell takes draws.
    const int rows = 520, cols = 512;
    ArcVegCatchment a(rows, cols, 2, 0.1, 5,
                      all("ArcVegMaxBio = 50; ArcVegRetran = 0.3; ArcVegSenesce = 0.05; ArcVegBNratio = 3; "
                          "ArcVegUptakeEfficiency = 0.5 0.4 0.3 0.2 0.1; ArcVegSeedMaxProb = 0.4 0.4 0.4 0.4 "
                          "0.4 0.4 0.4;"));
    InFolder here(a.u.c.dir.path());
    a.items.layerCount = 1;
    a.u.section.step = 1440;
    a.items.start = 10;
    a.items.end = 12;
    ASSERT_EQ(a.Make(), 0) << a.u.c.Console();
    unsatzonmodellklasse& m = *a.u.module;
    ASSERT_TRUE(worth_threads(static_cast<long>(rows) * cols)) << "too few cells to start threads";
    std::vector<double> surface;
    // The surface before any run is saved, because the core moves it. Each run restores it so that
    // all runs start alike.
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            surface.insert(surface.end(), {m.outputs.geodeticHeads[r][c][0], m.inputs.elevation[r][c]});
    // Every run starts from the same state: the start day clears the sums.
    double** biomass[6] = {nullptr, a.Biomass(1), a.Biomass(2), a.Biomass(3), a.Biomass(4), a.Biomass(5)};
    double** retrans[6] = {nullptr, a.Retrans(1), a.Retrans(2), a.Retrans(3), a.Retrans(4), a.Retrans(5)};
    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        double** T = a.G("temperature");
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                // Temperatures between -3 and 13 vary from cell to cell.
                T[r][c] = (r * 7 + c * 13) % 17 - 3.0;
                for (int l = 1; l <= 5; ++l) biomass[l][r][c] = retrans[l][r][c] = 0.0;
                // Each cell starts with biomass in a single layer, picked by (r + c) % 5.
                biomass[1 + (r + c) % 5][r][c] = (r % 9) * 0.7;
                m.outputs.avSON[r][c] = 40.0 + c % 13;
                const size_t i = 2 * (static_cast<size_t>(r - 1) * cols + static_cast<size_t>(c - 1));
                m.outputs.geodeticHeads[r][c][0] = surface[i];
                m.inputs.elevation[r][c] = surface[i + 1];
            }
        m.state.arcVegSeasonActive = 0;
        // Day 10 starts the season and clears the sums; day 11 accumulates.
        m.RunArcVeg(day(10, 1));
        m.RunArcVeg(day(11, 1));
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) m.outputs.avGDD[r][c] = (r * 31 + c * 17) % 1100;
        m.RunArcVeg(day(12, 1));
        std::vector<double> out;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                out.insert(out.end(), {m.outputs.avPGP[r][c], m.outputs.avSON[r][c], m.outputs.avTDAvg[r][c],
                                       m.outputs.geodeticHeads[r][c][0]});
                for (int l = 1; l <= 5; ++l) out.push_back(biomass[l][r][c]);
            }
        return out;
    };
    expect_same_at_thread_counts(run);
}
