// Glacier cells in the snow step and at its end: melt of ice and firn, the
// runoff storages, the evaluation day with its area update, threads and a
// restart from the glacier grids.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "tests/snow/glacier_fixture.h"

using snowtest::Ender;
using snowtest::IceFirnSection;
using snowtest::SnowCatchment;

namespace {

using SnowPtr = std::unique_ptr<schneemodellklasse, Ender>;

SnowPtr make(SnowCatchment& m, const IceFirnSection& ice, double timeStep = 1440.0) {
    m.Control(snowtest::glacier_snow_section(ice, timeStep).Text());
    int code = 0;
    auto snow = m.Make(code);
    EXPECT_EQ(code, 0) << m.Console();
    return SnowPtr(snow.release());
}

// Daily steps from 1 January 2023, stamped hour 24; every year has 365 days.
StepDate day_of(int step) {
    static const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long year = 2023 + step / 365;
    int day = step % 365 + 1;
    int month = 1;
    while (day > lengths[month]) day -= lengths[month++];
    return StepDate{0, 24, day, month, year};
}

void step(schneemodellklasse& snow, const StepDate& d) {
    snow.RunStep(d);
    snow.EndStep(d);
}

// A block of code 1 with fraction 1 in rows r0..r1 and columns c0..c1.
void glacier_block(SnowCatchment& m, int r0, int r1, int c0, int c1) {
    double** f = m.Add("GlacierizedCells", 0.0);
    double** code = m.Add("GlacierCodes", -9999.0);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            f[r][c] = 1.0;
            code[r][c] = 1.0;
        }
}

double code_sum(SnowCatchment& m, double code) {
    double sum = 0.0;
    for (int r = 1; r <= m.nrows; ++r)
        for (int c = 1; c <= m.ncols; ++c)
            if (m.Grid("GlacierCodes")[r][c] == code) sum += m.Grid("GlacierizedCells")[r][c];
    return sum;
}

// The snow water of the cell: each cover over its own part.
double cell_snow_water(SnowCatchment& m, int r, int c, double g) {
    const double plain = m.Grid("snowstorage_solid")[r][c] + m.Grid("snowstorage_liquid")[r][c];
    const double glacier = m.Grid("SolidSnowStorage_onGlacier")[r][c] + m.Grid("LiquidSnowStorage_onGlacier")[r][c];
    return (1.0 - g) * plain + g * glacier;
}

IceFirnSection dynamic(const char* method = "11") {
    IceFirnSection ice;
    ice.method = method;
    return ice;
}

}  // namespace

// Static glaciers hold codes: 1 melts as ice, 2 as firn, anything else not at all.
TEST(GlacierStep, StaticGlaciersMeltByTheirCode) {
    SnowCatchment m(1, 3);
    double** codes = m.Add("ice_firn", 1.0);
    codes[1][2] = 2.0;
    codes[1][3] = 3.0;
    auto snow = make(m, IceFirnSection{});
    m.Set("temperature", 5.0);
    step(*snow, day_of(100));
    EXPECT_EQ(m.Grid("melt_from_ice")[1][1], 30.0);  // DDFice 6 x 5 K
    EXPECT_EQ(m.Grid("melt_from_firn")[1][1], 0.0);
    EXPECT_EQ(m.Grid("melt_from_firn")[1][2], 25.0);
    EXPECT_EQ(m.Grid("melt_from_ice")[1][3], 0.0);
    EXPECT_EQ(m.Grid("melt_from_firn")[1][3], 0.0);
}

// A linear storage with constant inflow I: Q(t) = I (1 - exp(-t / k)). Daily
// steps, k = 24 h, 10 mm a day of ice melt; exact but for rounding.
TEST(GlacierStep, TheIceStorageFollowsTheLinearReservoir) {
    SnowCatchment m(1, 1);
    m.Add("ice_firn", 1.0);
    auto snow = make(m, IceFirnSection{});
    std::vector<double> cells(10 * 2, -1.0);
    std::vector<double*> rows(10);
    for (int i = 0; i < 10; ++i) rows[static_cast<size_t>(i)] = cells.data() + 2 * i;
    snow->SetQg(rows.data());
    m.Set("temperature", 10.0 / 6.0);
    for (int t = 1; t <= 4; ++t) {
        step(*snow, day_of(100 + t));
        const double expected = 10.0 * (1.0 - std::exp(-t));
        EXPECT_NEAR(rows[0][1], expected, 1e-12) << t;
    }
    EXPECT_NEAR(snow->Qice_els[1], 10.0 * (1.0 - std::exp(-4.0)), 1e-12);
    EXPECT_EQ(rows[1][1], -1.0);  // only row 0 is written

    // A subbasin whose glacier is gone empties its storages.
    snow->SubbasinGlacierShare[1].glacierized = 0.0;
    step(*snow, day_of(105));
    EXPECT_EQ(snow->Qice_els[1], 0.0);
    EXPECT_EQ(rows[0][1], 0.0);
}

// Snow left on the glacier part keeps the ice from melting; the snow melt of
// the step is taken from the ice melt, which never goes below 0.
TEST(GlacierStep, IceMeltsOnlyWhenItsSnowIsGone) {
    struct Case {
        const char* what;
        double snowOnGlacier;
        double ddfIce;
        double iceMelt;
    } cases[] = {
        {"snow left", 50.0, 6.0, 0.0},      // 8 mm melt, 42 left
        {"snow gone", 3.0, 6.0, 12.0 - 3.0},  // ice 6 x 2 K less the 3 mm of snow
        {"snow melt above ice melt", 3.0, 1.0, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SnowCatchment m(1, 2);
        glacier_block(m, 1, 1, 1, 1);
        IceFirnSection ice = dynamic();
        ice.parameters.replace(0, 1, std::to_string(k.ddfIce));
        auto snow = make(m, ice);
        m.Set("temperature", 2.0);
        m.Grid("SolidSnowStorage_onGlacier")[1][1] = k.snowOnGlacier;
        m.Grid("TotalSnowStorage_onGlacier")[1][1] = k.snowOnGlacier;
        step(*snow, day_of(100));
        EXPECT_NEAR(m.Grid("melt_from_ice")[1][1], k.iceMelt, 1e-12);
        EXPECT_EQ(m.Grid("melt_from_firn")[1][1], 0.0);
        EXPECT_NEAR(m.Grid("SolidSnowStorage_onGlacier")[1][1], std::max(k.snowOnGlacier - 8.0, 0.0), 1e-12);
    }
}

// Three firn levels of 100 mm: the melt empties them in order, and what they
// cannot give comes from the ice in the same step.
TEST(GlacierStep, FirnIsUsedLevelByLevelThenTheIce) {
    struct Case {
        double T;
        double levels[3];
        double firn, ice;
    } cases[] = {{30.0, {0.0, 50.0, 100.0}, 150.0, 0.0}, {100.0, {0.0, 0.0, 0.0}, 300.0, 200.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.T);
        SnowCatchment m(1, 2);
        glacier_block(m, 1, 1, 1, 1);
        m.Set("[elevation_model]", 1000.0);
        IceFirnSection ice = dynamic();
        ice.firnLine = "3 0 0.1";
        auto snow = make(m, ice);
        ASSERT_EQ(m.Grid("firn_WE_stack")[1][1], 300.0);
        m.Set("temperature", k.T);
        step(*snow, day_of(100));
        EXPECT_EQ(m.Grid("melt_from_firn")[1][1], k.firn);
        EXPECT_EQ(m.Grid("melt_from_ice")[1][1], k.ice);
        for (int l = 1; l <= 3; ++l) EXPECT_EQ(snow->firnStack[1][1][l], k.levels[l - 1]) << l;
        const double left = k.levels[0] + k.levels[1] + k.levels[2];
        EXPECT_EQ(snow->firnStack[1][1][0], left);
        EXPECT_EQ(m.Grid("firn_WE_stack")[1][1], left);
    }
}

// A 4 x 4 glacier whose cells gained or lost 3 m of water: the update moves
// its cells until their fractions make the area of the volume-area relation.
TEST(GlacierStep, ShrinkingAndGrowingGlaciersReachTheirTargetArea) {
    for (double balance : {-3000.0, 3000.0, -9000.0}) {
        SCOPED_TRACE(balance);
        SnowCatchment m(10, 10);
        glacier_block(m, 4, 7, 4, 7);
        IceFirnSection ice = dynamic();
        ice.scalingLine = "34 1.375 2 1";
        auto snow = make(m, ice);
        for (int r = 4; r <= 7; ++r)
            for (int c = 4; c <= 7; ++c) m.Grid("GlacierMassBalance")[r][c] = balance;
        const double volume = 34.0 * std::pow(0.16, 1.375) + 16.0 * balance / 0.85 / 1000.0 * 0.01;
        const double target = std::pow(volume / 34.0, 1.0 / 1.375);
        snow->UpdateGlacierAreas();
        EXPECT_NEAR(code_sum(m, 1.0), target / 0.01, 1e-5);
        EXPECT_NEAR(snow->glaciers[0]->oldArea, target, 1e-12);
        EXPECT_NE(std::fabs(code_sum(m, 1.0) - 16.0), 0.0);
    }
}

// On the last step of 15 February: the snow of a half-glacierized cell above
// 1000 mm goes to its glacier part and into firn; a cell with 1200 mm becomes
// a new glacier, which gets the next code and grows to the smallest area.
TEST(GlacierStep, TheEvaluationDayPushesFirnAndOpensNewGlaciers) {
    SnowCatchment m(10, 10);
    glacier_block(m, 2, 5, 2, 5);
    m.Grid("GlacierizedCells")[2][2] = 0.5;
    auto snow = make(m, dynamic());
    m.Set("temperature", -5.0);
    m.Grid("snowstorage_solid")[2][2] = 1500.0;
    m.Grid("snow_storage_total")[2][2] = 1500.0;
    m.Grid("snowstorage_solid")[9][9] = 1200.0;
    m.Grid("snow_storage_total")[9][9] = 1200.0;

    step(*snow, StepDate{0, 24, 14, 2, 2023});
    EXPECT_EQ(m.Grid("snow_storage_total")[2][2], 1500.0);
    EXPECT_EQ(m.Grid("GlacierizedCells")[9][9], 0.0);
    step(*snow, StepDate{0, 24, 15, 2, 2023});

    EXPECT_EQ(snow->firnStack[2][2][1], 500.0);  // 500 x (1 - 0.5) / 0.5 more on the glacier part
    // 1000 mm on the half without glacier; the area update then moves some
    // of that half, with its snow, to the glacier part.
    EXPECT_NEAR(cell_snow_water(m, 2, 2, m.Grid("GlacierizedCells")[2][2]), 500.0, 1e-9);
    EXPECT_NE(m.Grid("GlacierizedCells")[2][2], 0.5);
    EXPECT_EQ(m.Grid("GlacierCodes")[9][9], 2.0);
    EXPECT_EQ(snow->firnStack[9][9][0], 1800.0);  // 1200, then 200 x 3 of the excess
    // 1000 mm over the new glacier's 0.75 of the cell beside it, wherever the update put them.
    EXPECT_NEAR(cell_snow_water(m, 9, 9, std::min(m.Grid("GlacierizedCells")[9][9], 1.0)), 750.0, 1e-9);
    EXPECT_NEAR(code_sum(m, 2.0), 5.43, 1e-5);
    ASSERT_EQ(snow->glaciers.size(), 2u);
    EXPECT_EQ(snow->glaciers[1]->code, 2);
}

// The snow a quarter-glacierized cell moves onto its glacier part on the
// evaluation day counts in the glacier's mass balance as the glacier part got
// it: 500 mm over three quarters of the cell are 1500 mm over its quarter.
TEST(GlacierStep, MovedSnowCountsInTheMassBalanceAsTheGlacierGotIt) {
    SnowCatchment m(10, 10);
    glacier_block(m, 2, 5, 2, 5);
    m.Grid("GlacierizedCells")[2][2] = 0.25;
    auto snow = make(m, dynamic());
    m.Set("temperature", -5.0);
    m.Grid("snowstorage_solid")[2][2] = 1500.0;
    m.Grid("snow_storage_total")[2][2] = 1500.0;
    step(*snow, StepDate{0, 24, 14, 2, 2023});
    const double before = m.Grid("GlacierMassBalance")[2][2];
    step(*snow, StepDate{0, 24, 15, 2, 2023});
    EXPECT_EQ(m.Grid("snow_storage_total")[2][2], 1000.0);
    EXPECT_EQ(snow->firnStack[2][2][1], 1500.0) << "the glacier part's snow";
    // The step's own fluxes and the area update that follows move it by a fraction of a mm.
    EXPECT_NEAR(m.Grid("GlacierMassBalance")[2][2] - before, 1500.0, 0.5);
}

// A subbasin that gets its first glacier cell on the evaluation day routes
// that glacier's melt from the next step on, as a run starting from the grids
// the update left does.
TEST(GlacierStep, ASubbasinsFirstGlacierCellRoutesItsMelt) {
    SnowCatchment m(10, 10);
    glacier_block(m, 2, 5, 2, 5);
    for (int r = 1; r <= 10; ++r)
        for (int c = 8; c <= 10; ++c) m.Grid("zonegrid_soilmodel")[r][c] = 2.0;
    auto snow = make(m, dynamic());
    std::vector<double> cells(10 * 3, -1.0);
    std::vector<double*> rows(10);
    for (int i = 0; i < 10; ++i) rows[static_cast<size_t>(i)] = cells.data() + 3 * i;
    snow->SetQg(rows.data());
    ASSERT_EQ(snow->SubbasinGlacierShare.size(), 3u);
    ASSERT_FALSE(snow->SubbasinGlacierShare[2].hasGlacier);
    m.Set("temperature", -5.0);
    m.Grid("snowstorage_solid")[9][9] = 1200.0;
    m.Grid("snow_storage_total")[9][9] = 1200.0;
    step(*snow, StepDate{0, 24, 14, 2, 2023});
    step(*snow, StepDate{0, 24, 15, 2, 2023});
    ASSERT_GT(m.Grid("GlacierizedCells")[9][9], 0.0);
    EXPECT_TRUE(snow->SubbasinGlacierShare[2].hasGlacier);
    EXPECT_GT(snow->SubbasinGlacierShare[2].glacierized, 5.0);
    m.Set("temperature", 5.0);
    step(*snow, StepDate{0, 24, 16, 2, 2023});
    EXPECT_GT(rows[0][2], 0.0) << "the new glacier's melt reaches the subbasin's runoff";
    EXPECT_GT(snow->Qfirn_els[2], 0.0);
}

// The runoff storages hold mm over the glacier part of the subbasin: the
// update that changes that part keeps the water they hold, and a subbasin
// without glacier before held none.
TEST(GlacierStep, TheUpdateKeepsTheWaterOfTheRunoffStorages) {
    SnowCatchment m(10, 10);
    glacier_block(m, 2, 5, 2, 5);
    for (int r = 1; r <= 10; ++r)
        for (int c = 8; c <= 10; ++c) m.Grid("zonegrid_soilmodel")[r][c] = 2.0;
    auto snow = make(m, dynamic());
    auto share = [&](size_t k) {
        const auto& s = snow->SubbasinGlacierShare[k];
        return s.glacierized / (s.glacierized + s.unglacierized);
    };
    m.Set("temperature", -5.0);
    m.Grid("snowstorage_solid")[9][9] = 1200.0;
    m.Grid("snow_storage_total")[9][9] = 1200.0;
    m.Grid("snowstorage_solid")[9][2] = 1200.0;  // a new glacier in subbasin 1 too
    m.Grid("snow_storage_total")[9][2] = 1200.0;
    step(*snow, StepDate{0, 24, 14, 2, 2023});
    snow->Qice_els = {0.0, 3.0, 7.0};
    snow->Qfirn_els = {0.0, 2.0, 7.0};
    snow->Qsnow_els = {0.0, 1.0, 7.0};
    const double before = share(1);
    ASSERT_EQ(share(2), 0.0);
    step(*snow, StepDate{0, 24, 15, 2, 2023});  // no melt at -5 degC: the storages only drain
    ASSERT_NE(share(1), before) << "the glacier of subbasin 1 changed";
    const double drain = std::exp(-1.0);        // k = 24 h, a daily step
    EXPECT_NEAR(snow->Qice_els[1] * share(1), 3.0 * drain * before, 1e-12);
    EXPECT_NEAR(snow->Qfirn_els[1] * share(1), 2.0 * drain * before, 1e-12);
    EXPECT_NEAR(snow->Qsnow_els[1] * share(1), 1.0 * drain * before, 1e-12);
    EXPECT_GT(share(2), 0.0);
    EXPECT_EQ(snow->Qice_els[2] + snow->Qfirn_els[2] + snow->Qsnow_els[2], 0.0);
}

// Evapotranspiration leaves the snow evaporation to an energy-balance snow
// model; on glacier cells under degree days it sublimates nothing and keeps
// no energy balance for the soil heat, whatever the grids held the step before.
TEST(GlacierStep, EnergyBalanceSnowSublimatesNothingOnDegreeDayGlacierCells) {
    SnowCatchment m(4, 4);
    glacier_block(m, 2, 3, 2, 3);
    m.Grid("GlacierizedCells")[2][2] = 0.5;
    snowtest::SnowSection section = snowtest::glacier_snow_section(dynamic(), 60.0);
    section.method = "5";
    m.Control(section.Text());
    int code = 0;
    SnowPtr snow(m.Make(code).release());
    ASSERT_EQ(code, 0) << m.Console();
    snow->SetHeatTransfer(1);
    m.Set("temperature", -5.0);
    m.Set("snow_evaporation", -0.09);
    m.Set("EnergyBalance", 40.0);
    step(*snow, StepDate{0, 12, 10, 1, 2023});
    EXPECT_EQ(m.Grid("snow_evaporation")[2][2], 0.0) << "half glacier";
    EXPECT_EQ(m.Grid("snow_evaporation")[3][3], 0.0) << "whole glacier";
    EXPECT_EQ(m.Grid("snow_evaporation")[1][1], 0.0) << "no snow, no glacier";
    EXPECT_EQ(m.Grid("EnergyBalance")[2][2], 0.0) << "half glacier";
    EXPECT_EQ(m.Grid("EnergyBalance")[3][3], 0.0) << "whole glacier";
    EXPECT_EQ(m.Grid("EnergyBalance")[1][1], 40.0) << "no snow: the last balance kept";
}

// Method 13 on 200 x 200 glacier cells: the same bits for 1, 2 and 8 threads.
TEST(GlacierStep, ThreadCountDoesNotChangeTheResults) {
    testsupport::ThreadsOnSmallGrids threadsOnAnyGrid;
    const char* outputs[] = {"melt_from_ice",      "melt_from_firn",      "SolidSnowStorage_onGlacier",
                             "SnowMelt_onGlacier", "GlacierMassBalance", "snowstorage_solid"};
    std::vector<std::vector<double>> first;
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        SnowCatchment m(200, 200);
        glacier_block(m, 1, 200, 1, 200);
        m.Add("global_radiation", 0.0);
        IceFirnSection ice = dynamic("113");
        ice.parameters = "1\n";
        const char* values[] = {"6", "5", "4", "2", "0.001", "0.003", "0.0005", "0.001",
                                "24", "48", "12", "0", "0", "0", "2500", "0.5"};
        for (const char* v : values) ice.parameters += std::string(v) + "\n";
        auto snow = make(m, ice, 60.0);
        for (int s = 0; s < 4; ++s) {
            for (int r = 1; r <= 200; ++r)
                for (int c = 1; c <= 200; ++c) {
                    const double x = 0.37 * r + 0.61 * c + s;
                    m.Grid("temperature")[r][c] = 2.0 + 3.0 * std::sin(x);
                    m.Grid("precipitation")[r][c] = 0.5 + 0.5 * std::cos(x);
                    m.Grid("global_radiation")[r][c] = 300.0 + 100.0 * std::sin(2.0 * x);
                    m.Grid("[elevation_model]")[r][c] = 2400.0 + 10.0 * std::sin(x);
                    m.Grid("GlacierizedCells")[r][c] = 0.5 + 0.5 * std::sin(3.0 * x);
                }
            step(*snow, StepDate{0, 10 + s, 10, 7, 2023});
        }
        std::vector<std::vector<double>> grids;
        for (const char* name : outputs) {
            std::vector<double> v;
            for (int r = 1; r <= 200; ++r) v.insert(v.end(), m.Grid(name)[r] + 1, m.Grid(name)[r] + 201);
            grids.push_back(v);
        }
        grids.push_back({snow->Qice_els[1], snow->Qfirn_els[1], snow->Qsnow_els[1]});
        if (threads == 1) {
            first = grids;
            EXPECT_GT(*std::max_element(first[0].begin(), first[0].end()), 0.0);  // ice did melt
        } else {
            for (size_t i = 0; i < grids.size(); ++i)
                EXPECT_EQ(std::memcmp(grids[i].data(), first[i].data(), grids[i].size() * sizeof(double)), 0)
                    << threads << " " << (i < 6 ? outputs[i] : "storages");
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

namespace {

void seasons(SnowCatchment& m, int s) {
    for (int r = 1; r <= m.nrows; ++r)
        for (int c = 1; c <= m.ncols; ++c) {
            m.Grid("temperature")[r][c] = -2.0 + 12.0 * std::sin(6.2832 * (s - 110) / 365.0) - 0.3 * r;
            m.Grid("precipitation")[r][c] = s % 3 == 0 ? 9.0 + r : 0.0;
        }
}

void elevations(SnowCatchment& m) {
    for (int r = 1; r <= m.nrows; ++r)
        for (int c = 1; c <= m.ncols; ++c) m.Grid("[elevation_model]")[r][c] = 2400.0 + 40.0 * r + 5.0 * c;
}

}  // namespace

// 500 daily steps with evaluations on 30 April 2023 and 2024, against a run
// broken after step 200 and restarted from its glacier grids (read grid
// parameter 1). Each update ends with the glacier list a run starting from its
// grids makes, so that the second update gives the same bits.
TEST(GlacierStep, RestartFromTheGlacierGridsEqualsTheUnbrokenRun) {
    IceFirnSection ice = dynamic();
    ice.evaluationLine = "30 4";
    ice.scalingLine = "34 1.375 2 0";
    SnowCatchment whole(8, 8);
    glacier_block(whole, 2, 6, 2, 6);
    elevations(whole);
    auto unbroken = make(whole, ice);
    for (int s = 0; s < 500; ++s) {
        seasons(whole, s);
        step(*unbroken, day_of(s));
    }

    SnowCatchment split(8, 8);
    split.settings.writeDoubleGrids = true;
    glacier_block(split, 2, 6, 2, 6);
    elevations(split);
    auto before = make(split, ice);
    for (int s = 0; s < 200; ++s) {
        seasons(split, s);
        step(*before, day_of(s));
    }
    const char* grids[][2] = {{"GlacierMassBalance", "gmb.asc"},          {"OldGlacierMassBalance", "oldgmb.asc"},
                              {"SolidSnowStorage_onGlacier", "solidg.asc"}, {"LiquidSnowStorage_onGlacier", "liquidg.asc"},
                              {"TotalSnowStorage_onGlacier", "totalg.asc"}, {"snowstorage_solid", "solid.asc"},
                              {"snowstorage_liquid", "liquid.asc"},         {"snow_storage_total", "total.asc"},
                              {"days_snow", "days.asc"},                    {"snow_age", "age.asc"}};
    for (auto& g : grids)
        before->WriteGrid(split.dir.file(g[1]), split.Grid(g[0]), false, true, false, 0.0, 2023, 7, 19, 24, 0);
    before->WriteStack(split.dir.file("firn.stk"), before->firnStack, before->firn_levels, false, true, false);
    before.reset();

    IceFirnSection again = ice;
    again.readGrids = 1;
    snowtest::SnowSection section = snowtest::glacier_snow_section(again);
    section.readGrids = 1;
    split.Control(section.Text());
    int code = 0;
    SnowPtr after(split.Make(code).release());
    ASSERT_EQ(code, 0) << split.Console();
    for (int s = 200; s < 500; ++s) {
        seasons(split, s);
        step(*after, day_of(s));
    }
    for (const char* name : {"GlacierizedCells", "GlacierMassBalance", "firn_WE_stack", "snow_storage_total"})
        for (int r = 1; r <= 8; ++r)
            for (int c = 1; c <= 8; ++c)
                EXPECT_EQ(whole.Grid(name)[r][c], split.Grid(name)[r][c]) << name << " " << r << " " << c;
    for (int r = 1; r <= 8; ++r)
        for (int c = 1; c <= 8; ++c) EXPECT_EQ(whole.Grid("GlacierCodes")[r][c], split.Grid("GlacierCodes")[r][c]);
    EXPECT_NE(code_sum(whole, 1.0), 25.0);  // the glacier did change
}

// A glacier cell that has lost its subbasin fails inside the parallel loop:
// recorded there, thrown after it with the cell named.
TEST(GlacierStep, AGlacierCellWithoutSubbasinStopsTheStepInOrder) {
    SnowCatchment m(300, 300);
    glacier_block(m, 1, 300, 1, 300);
    auto snow = make(m, dynamic());
    m.Grid("zonegrid_soilmodel")[200][7] = kNodata;
    m.Grid("zonegrid_soilmodel")[250][1] = kNodata;
    int code = 0;
    try {
        snow->RunStep(day_of(10));
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 80);
    EXPECT_NE(m.Console().find("the glacier cell in row 200, column 7 lies outside the subbasins"), std::string::npos)
        << m.Console();
    EXPECT_EQ(m.Console().find("row 250"), std::string::npos);
}

// The fixture tests/data/static_glacier: the centre cell of 3 x 3 is a static
// ice glacier. Three days at 5 degC melt 30 mm a day there; the ice storage
// (k = 24 h) passes 30 (1 - e^-t) mm over the glacier, a ninth of it over the
// subbasin, which is what the glacier runoff statistic reports.
TEST(GlacierStep, TheStaticGlacierFixtureShowsItsMeltInTheGlacierRunoff) {
    SnowCatchment m(3, 3);
    const std::string data = testsupport::data_dir() + "/static_glacier/";
    std::istringstream grid(testsupport::read_file(data + "ice_firn.asc"));
    std::string word;
    for (int i = 0; i < 12; ++i) grid >> word;  // the six header lines
    double** codes = m.Add("ice_firn", 0.0);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) grid >> codes[r][c];
    ASSERT_EQ(codes[2][2], 1.0);
    m.Control(testsupport::read_file(data + "run.ctl"));
    int code = 0;
    SnowPtr snow(m.Make(code).release());
    ASSERT_EQ(code, 0) << m.Console();
    std::vector<double> cells(10 * 2, 0.0);
    std::vector<double*> rows(10);
    for (int i = 0; i < 10; ++i) rows[static_cast<size_t>(i)] = cells.data() + 2 * i;
    snow->SetQg(rows.data());
    m.Set("temperature", 5.0);
    for (int t = 1; t <= 3; ++t) step(*snow, day_of(180 + t));
    snow->FlushBuffers();
    const double expected = 30.0 * (1.0 - std::exp(-3.0)) / 9.0;
    EXPECT_NEAR(rows[0][1], expected, 1e-12);
    EXPECT_EQ(m.Grid("melt_from_ice")[2][2], 30.0);
    EXPECT_EQ(m.Grid("melt_from_ice")[1][1], 0.0);
    const std::string statistic = testsupport::read_file(m.dir.file("qglac.sta"));
    std::istringstream lines(statistic);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty()) last = line;
    std::istringstream values(last);
    double v = 0.0, lastValue = -1.0;
    while (values >> v) lastValue = v;
    EXPECT_NEAR(lastValue, expected, 1e-4) << statistic;
}

// A glacier that melted away keeps its record with no band cells: every
// collection of edge cells then runs the second pass, for the glacier asked
// for as for all, and takes that glacier's edges a second time.
TEST(GlacierStep, AVanishedGlacierMakesTheSecondEdgePassRun) {
    SnowCatchment m(11, 11);
    glacier_block(m, 3, 8, 3, 8);
    m.Grid("GlacierCodes")[10][10] = 2.0;
    m.Grid("GlacierizedCells")[10][10] = 1.0;
    auto snow = make(m, dynamic());
    ASSERT_EQ(snow->glaciers.size(), 2u);
    for (int r = 4; r <= 5; ++r)
        for (int c = 4; c <= 7; ++c) snow->firnGrid[r][c] = 100.0;  // firn inside, off the edge
    m.Grid("GlacierCodes")[10][10] = -9999.0;
    m.Grid("GlacierizedCells")[10][10] = 0.0;
    const Glacier& one = *snow->glaciers[0];
    const Glacier& two = *snow->glaciers[1];
    for (int code : {-1, 1}) {
        SCOPED_TRACE(code);
        snow->CollectEdgeCells(code);
        EXPECT_EQ(two.bandCellCount, 0);
        EXPECT_EQ(one.bandCellCount, 2 * 20) << "the 20 edge cells of the block, twice";
    }
}

// Snow unloaded from the canopy falls on the vegetated part, (1 - g) of the
// cell, as on a cell without glacier; with and without snowfall beside it.
TEST(GlacierStep, CanopyUnloadReachesTheSnowOfPartlyGlacierizedCells) {
    const double shares[] = {0.0, 0.25, 0.5, 0.999};
    for (const char* method : {"11", "13"})
        for (double P : {0.0, 4.0}) {
            SCOPED_TRACE(std::string("method ") + method + ", P " + std::to_string(P));
            SnowCatchment m(1, 4);
            glacier_block(m, 1, 1, 1, 4);
            for (int c = 1; c <= 4; ++c) m.Grid("GlacierizedCells")[1][c] = shares[c - 1];
            m.Add("Snow_canopy_unload_solid", 10.0);
            m.Add("global_radiation", 0.0);
            auto snow = make(m, dynamic(method));
            m.Set("temperature", -5.0);
            m.Set("temperature_night", -5.0);
            m.Set("precipitation", P);
            snow->RunStep(day_of(10));
            for (int c = 1; c <= 4; ++c) {
                const double g = shares[c - 1];
                EXPECT_NEAR(cell_snow_water(m, 1, c, g), P + (1.0 - g) * 10.0, 1e-9) << "g " << g;
            }
        }
}

// The yearly update moves area between the glacier part and the rest; each
// moved area takes its snow along, so the cells keep their snow water.
TEST(GlacierStep, TheAreaUpdateKeepsTheSnowWaterOfTheCells) {
    for (double balance : {-3000.0, 3000.0}) {
        SCOPED_TRACE(balance);
        SnowCatchment m(10, 10);
        glacier_block(m, 4, 7, 4, 7);
        for (int r = 4; r <= 7; ++r)
            for (int c = 4; c <= 7; ++c) m.Grid("GlacierizedCells")[r][c] = 0.6;
        IceFirnSection ice = dynamic();
        ice.scalingLine = "34 1.375 2 1";
        snowtest::SnowSection section = snowtest::glacier_snow_section(ice);
        section.CWH = 0.1;  // the pack holds its liquid water
        m.Control(section.Text());
        int code = 0;
        SnowPtr snow(m.Make(code).release());
        ASSERT_EQ(code, 0) << m.Console();
        double before = 0.0;
        for (int r = 1; r <= 10; ++r)
            for (int c = 1; c <= 10; ++c) {
                m.Grid("snowstorage_solid")[r][c] = 100.0 + r;
                m.Grid("snowstorage_liquid")[r][c] = 0.5 * c;
                m.Grid("snow_storage_total")[r][c] = 100.0 + r + 0.5 * c;
                if (r >= 4 && r <= 7 && c >= 4 && c <= 7) m.Grid("GlacierMassBalance")[r][c] = balance;
                before += cell_snow_water(m, r, c, std::clamp(m.Grid("GlacierizedCells")[r][c], 0.0, 1.0));
            }
        m.Set("temperature", -5.0);
        step(*snow, StepDate{0, 24, 15, 2, 2023});  // the evaluation day
        double after = 0.0, moved = 0.0;
        for (int r = 1; r <= 10; ++r)
            for (int c = 1; c <= 10; ++c) {
                const double g = std::clamp(m.Grid("GlacierizedCells")[r][c], 0.0, 1.0);
                after += cell_snow_water(m, r, c, g);
                moved += std::fabs(g - (r >= 4 && r <= 7 && c >= 4 && c <= 7 ? 0.6 : 0.0));
            }
        EXPECT_GT(moved, 1.0) << "the update changed the fractions";
        EXPECT_NEAR(after, before, 1e-9);
    }
}

// An 8 x 3 glacier whose rows climb by 100 m, split into 4 bands: the range
// recounted over all its cells puts 4 edge cells in each band, whichever way
// the rows run, and the lowest band loses 4 shares for the highest one's 1.
TEST(GlacierStep, TheRecountSpansTheBandsOverTheGlaciersElevations) {
    for (bool upward : {true, false}) {
        SCOPED_TRACE(upward ? "rows climb" : "rows fall");
        SnowCatchment m(8, 5);
        glacier_block(m, 1, 8, 2, 4);
        for (int r = 1; r <= 8; ++r)
            for (int c = 1; c <= 5; ++c) m.Grid("[elevation_model]")[r][c] = 100.0 * (upward ? r : 9 - r);
        IceFirnSection ice = dynamic();
        ice.scalingLine = "34 1.375 4 0";
        auto snow = make(m, ice);
        for (int r = 1; r <= 8; ++r)
            for (int c = 2; c <= 4; ++c) m.Grid("GlacierMassBalance")[r][c] = -200.0;
        snow->UpdateGlacierAreas();
        const Glacier& g = *snow->glaciers[0];
        ASSERT_EQ(g.bands.size(), 4u);
        for (int b = 0; b < 4; ++b) EXPECT_EQ(g.bands[static_cast<size_t>(b)]->cellCount, 4) << "band " << b;
        // Loss per edge cell, by height: two rows to a band.
        auto loss = [&](int level) {
            const int r = upward ? level : 9 - level;
            return 1.0 - m.Grid("GlacierizedCells")[r][2];
        };
        EXPECT_GT(loss(8), 0.0);
        for (int level = 1; level <= 8; ++level) {
            SCOPED_TRACE(level);
            const int r = upward ? level : 9 - level;
            EXPECT_EQ(m.Grid("GlacierizedCells")[r][3], 1.0) << "inner column";
            EXPECT_EQ(m.Grid("GlacierizedCells")[r][4], m.Grid("GlacierizedCells")[r][2]);
            EXPECT_NEAR(loss(level), (4 - (level - 1) / 2) * loss(8), 1e-12);
        }
    }
}
