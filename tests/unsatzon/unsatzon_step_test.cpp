// The step drive of the unsaturated zone on small catchments: the water
// balance of every column, the base-flow law, the inner steps, the pond,
// the groundwater-table exchange, the control-point rows and the thread count.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "setup/spin_up.h"
#include "tables/parameter_tables.h"
#include "tests/radiation_et/interception_support.h"
#include "tests/unsatzon/step_run.h"
#include "tests/unsatzon/unsatzon_test_support.h"

namespace {

using namespace unsattest;

// Input = evapotranspiration + direct flow + interflow + base flow + change of soil water and pond.
TEST(UnsatzonStep, ColumnWaterBalanceClosesOnATableOfColumns) {
    struct Case {
        const char* name;
        double rain, potT, potE, tableLevel;
        int method, pond, subSteps;
        double pondStart;
    };
    const Case cases[] = {
        {"dry", 0.0, 0.3, 0.1, 3, 2, 0, 1, 0},
        {"wet", 8.0, 0.1, 0.05, 3, 2, 0, 1, 0},
        {"cloudburst", 60.0, 0.0, 0.0, 5, 2, 0, 2, 0},
        {"ponded", 30.0, 0.2, 0.0, 3, 2, 1, 1, 2.0},
        {"drained table low", 2.0, 0.2, 0.1, 9, 2, 0, 3, 0},
        {"saturated", 5.0, 0.1, 0.0, 1, 2, 0, 1, 0},
        {"method 3", 12.0, 0.2, 0.1, 3, 3, 0, 2, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StepRun s(2, 2, 10, 0.1, [&](StepRun& x) {
            x.u.section.method = k.method;
            x.u.section.minStep = "30";
            x.u.section.pond = k.pond;
            x.u.section.iniGwLevel = std::to_string(k.tableLevel);
            x.u.subSteps = k.subSteps;
            if (k.pond) x.u.c.Add("max_ponding_storage", 0.005);
            x.rain = k.rain;
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        for (const char* g : {"pot_transpiration1", "pot_transpiration0"}) s.G(g)[1][1] = s.G(g)[1][2] = k.potT;
        s.G("potential_evaporation")[1][1] = k.potE;
        if (k.pond) s.m->outputs.pondingStorage[1][1] = k.pondStart;
        for (int step = 1; step <= 3; ++step) {
            const StepDate d{0, step, 1, 6, 2020};
            s.m->BeginStep(d, 0);
            for (int j = 1; j <= k.subSteps; ++j) {
                const double before = s.Water(1, 1);
                const double pond0 = k.pond ? s.m->outputs.pondingStorage[1][1] : 0.0;
                const double et0 = s.G("real_transpiration0")[1][1];
                s.m->RunSubStep(d, j);
                const double out = s.G("real_transpiration0")[1][1] - et0 + s.m->outputs.directflow[1][1] +
                                   s.m->outputs.interflow[1][1] + s.m->outputs.baseflow[1][1];
                const double pond1 = k.pond ? s.m->outputs.pondingStorage[1][1] : 0.0;
                const double balance = k.rain / k.subSteps + pond0 - out - (s.Water(1, 1) - before) - pond1;
                EXPECT_NEAR(balance, 0.0, 1e-9) << "step " << step << " sub-step " << j;
                EXPECT_EQ(s.m->state.lastCounts.clamps, 0);
            }
            s.m->EndStep(d, 0);
        }
    }
}

// B = Qmax exp(d k) / K per sub-step without groundwater model; d = 0 gives Qmax.
TEST(UnsatzonStep, BaseFlowFollowsTheRecessionLaw) {
    for (int subSteps : {1, 4}) {
        StepRun s(1, 2, 10, 0.1, [&](StepRun& x) {
            x.u.section.iniGwLevel = "5";
            x.u.subSteps = subSteps;
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        s.m->outputs.groundwaterDistance[1][2] = 0.0;
        const double d = s.m->outputs.groundwaterDistance[1][1];
        const StepDate date{0, 1, 1, 6, 2020};
        s.m->BeginStep(date, 0);
        s.m->RunSubStep(date, 1);
        // Qmax 0.5 mm, kelsqlat 4 h.
        EXPECT_NEAR(s.m->outputs.baseflow[1][1], 0.5 * std::exp(d / 4.0) / subSteps, 1e-12);
        EXPECT_NEAR(s.m->outputs.baseflow[1][2], 0.5 / subSteps, 1e-12);
        EXPECT_LT(d, 0.0);
    }
}

// A column that holds nothing above field capacity gives no base flow, whatever the law asks.
TEST(UnsatzonStep, BaseFlowIsTheWaterTheColumnGave) {
    StepRun s(1, 1, 10, 0.1, [](StepRun& x) {
        x.u.section.method = 3;
        x.u.section.minStep = "60";
        x.u.section.iniGwLevel = "9";
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    const SoilType& t = (*s.u.soil)[1];
    for (int k = 1; k <= 10; ++k) s.m->outputs.theta[1][1][k] = t.ThetaFromSuction(k, 3.45, -1, -1);
    s.Step();
    EXPECT_GE(s.m->state.lastCounts.innerSteps, 1);
    EXPECT_NEAR(s.m->outputs.baseflow[1][1], 0.0, 1e-12);
    EXPECT_GE(s.m->outputs.groundwaterLevel[1][1], 9.0);
}

TEST(UnsatzonStep, InnerStepsAndIterationLimits) {
    // Method 2: one inner step; max_iterations 1: one iteration whatever the change.
    {
        StepRun s(1, 1, 10, 0.1, [](StepRun& x) {
            x.u.section.tail = "[unsatzon_tuning]\nmax_error = 1e-12\nmax_iterations = 1\n";
            x.rain = 20.0;
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        s.Step();
        EXPECT_EQ(s.m->state.lastCounts.innerSteps, 1);
        EXPECT_EQ(s.m->state.lastCounts.iterations, 1);
    }
    // Method 3: b = ceil(D / max(min step, d)), d the shortest drain time of the layers above the table.
    struct Case {
        const char* minStep;
        double rain;
    };
    for (const Case& k : {Case{"30", 5.0}, Case{"30", 0.0}, Case{"7200", 5.0}}) {
        SCOPED_TRACE(k.minStep);
        StepRun s(1, 1, 10, 0.1, [&](StepRun& x) {
            x.u.section.method = 3;
            x.u.section.minStep = k.minStep;
            x.u.section.iniGwLevel = "6";
            x.rain = k.rain;
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        const SoilType& t = (*s.u.soil)[1];
        double d = 3600.0;
        for (int i = 1; i < 6; ++i) {
            const double kr = k.rain != 0.0 ? 1.0
                                            : t.RelConductivityFromTheta(i, s.m->outputs.theta[1][1][i], 1.0,
                                                                         t.theta_res[static_cast<size_t>(i)],
                                                                         t.theta_sat[static_cast<size_t>(i)]);
            if (kr > 0) d = std::min(d, 0.1 / (kr * t.GetKsat()[i]));
        }
        const double b = std::ceil(3600.0 / std::max(std::stod(k.minStep), d));
        s.Step();
        EXPECT_EQ(s.m->outputs.numberOfSubsteps[1][1], b);
        EXPECT_EQ(s.m->state.lastCounts.innerSteps, static_cast<long>(b));
    }
}

// Slow cells are logged after the region in row order; a log that cannot be opened stops with 5.
TEST(UnsatzonStep, IterationLogLinesAndAnUnopenableLog) {
    for (bool blocked : {false, true}) {
        StepRun s(2, 1, 10, 0.1, [](StepRun& x) {
            // A tolerance no iteration of a wetting column meets: every one runs to its limit.
            x.u.section.tail = "[unsatzon_tuning]\nmax_error = 1e-300\nmax_iterations = 101\n";
            x.rain = 5.0;
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        std::remove("modell_0.log");
        if (blocked) {
            ASSERT_EQ(mkdir("modell_0.log", 0755), 0);
        }
        int code = 0;
        try {
            s.Step(7);
        } catch (int c) {
            code = c;
        }
        if (blocked) {
            EXPECT_EQ(code, 5);
            EXPECT_TRUE(s.u.Logged("error opening log-file modell_0.log"));
            continue;
        }
        ASSERT_EQ(code, 0);
        std::ifstream in("modell_0.log");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t first = text.find(" 1. 6.,  7 h r=  1, c=  1 : ziter=101, max_err = ");
        const std::size_t second = text.find(" 1. 6.,  7 h r=  2, c=  1 : ziter=101, max_err = ");
        ASSERT_NE(first, std::string::npos) << text;
        ASSERT_NE(second, std::string::npos) << text;
        EXPECT_LT(first, second);
    }
}

TEST(UnsatzonStep, SnowmeltRunoffPondAndUprise) {
    // Solid snow of exactly 10 mm sends nothing off directly; above it the subbasin's share runs off.
    for (double snow : {10.0, 10.5}) {
        StepRun s(1, 1, 10, 0.1, [&](StepRun& x) {
            x.u.c.Add("snowstorage_solid", snow);
            x.rain = 1.0;
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        s.Step();
        // Snow runoff fraction 0.2 of 1 mm.
        if (snow > 10.0)
            EXPECT_GE(s.m->outputs.directflow[1][1], 0.2 - 1e-12);
        else
            EXPECT_NEAR(s.m->outputs.directflow[1][1], 0.0, 1e-12);
    }
    // A pond smaller than the potential transpiration is used up by it.
    {
        StepRun s(1, 1, 10, 0.1, [](StepRun& x) {
            x.u.section.pond = 1;
            x.u.c.Add("max_ponding_storage", 0.005);
        });
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        s.m->outputs.pondingStorage[1][1] = 0.3;
        s.G("pot_transpiration1")[1][1] = 0.5;
        s.Step();
        EXPECT_NEAR(s.m->outputs.pondingStorage[1][1], 0.0, 1e-15);
        EXPECT_GE(s.G("real_transpiration1")[1][1], 0.3 - 1e-12);
        EXPECT_NEAR(s.m->outputs.totalInfiltration[1][1], 0.0, 1e-15);
    }
}

TEST(UnsatzonStep, ExchangeAtTheGroundwaterTable) {
    StepRun s(1, 1);
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    double wh[4] = {100, 99.9, 99.8, 99.7}, th[4] = {0, 0.3, 0.4, 0.43}, ts[4] = {0.43, 0.43, 0.43, 0.43};
    double v[4] = {0, 0.3, 0.38, 0.43}, q[4] = {0.0, 0, 0, 0}, d[4] = {0.1, 0.1, 0.1, 0.1}, x[4] = {0, 1e-6, 2e-6, 0};
    double gin = 0, gout = 0;
    s.m->outputs.baseflow[1][1] = 2e-7;
    // Same layer and head: no storage change, E = m K.
    int t = 2, i = 2;
    double o = 99.85, a = 99.85;
    EXPECT_DOUBLE_EQ(s.m->ExchangeAtGroundwaterTable(1, 1, t, i, o, a, 3600, 3.6e6, wh, th, ts, v, q, d, x, gin, gout),
                     3.6e6 * 2e-7);
    // Table went down one layer: the drained pore space and the change below.
    i = 3;
    a = 99.75;
    const double J = (0.43 - 0.4) * (99.8 - 99.85) * 1000.0 + (0.43 - 0.43) * 0.1 * 1000.0;
    EXPECT_NEAR(s.m->ExchangeAtGroundwaterTable(1, 1, t, i, o, a, 3600, 3.6e6, wh, th, ts, v, q, d, x, gin, gout),
                J + 3.6e6 * 2e-7, 1e-12);
    // An external table in layer 1 gives minus zero.
    s.m->config.externalGroundwaterTable = true;
    i = 1;
    const double e = s.m->ExchangeAtGroundwaterTable(1, 1, t, i, o, a, 3600, 3.6e6, wh, th, ts, v, q, d, x, gin, gout);
    EXPECT_EQ(e, 0.0);
    EXPECT_TRUE(std::signbit(e));
    i = 3;
    EXPECT_DOUBLE_EQ(s.m->ExchangeAtGroundwaterTable(1, 1, t, i, o, a, 3600, 3.6e6, wh, th, ts, v, q, d, x, gin, gout),
                     -3.6e6 * 2e-6);
}

TEST(UnsatzonStep, ThermalConductivityOfALayer) {
    StepRun s(1, 1, 3, 0.1, [](StepRun& x) {
        x.u.soil = loam_table(x.u.c.log, 3, 0.1, "DryThermalConduct = 2.0;");
        x.u.c.settings.soilTable = x.u.soil.get();
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    const double lw = 0.5562, li = 2.33, ls = 2.0, n = 0.43;
    double lambda[4] = {}, se[4] = {0, 1.0, 0.5, 1.0}, th[4] = {0, 0.43, 0.43, 0.2}, ts[4] = {0, 0.43, 0.43, 0.43};
    s.m->ThermalConductivities(0, lambda, 1, se, th, lw, li, ts);
    // No air, no ice: Ks Kw whatever the water content.
    EXPECT_DOUBLE_EQ(lambda[1], std::pow(ls, 1 - n) * std::pow(lw, n));
    EXPECT_DOUBLE_EQ(lambda[2], std::pow(ls, 1 - n) * std::pow(lw, 0.43 * 0.5) * std::pow(li, 0.43 * 0.5));
    const double p = n - 0.2, f = 1 - n + 0.2;
    EXPECT_DOUBLE_EQ(lambda[3], f * std::pow(ls, (1 - n) / f) * std::pow(lw, 0.2 / f) + 0.0262 * p);
    // Nothing but air: the solid conductivity.
    double empty[4] = {0, 0, 0, 0}, one[4] = {0, 1.0, 1.0, 1.0};
    s.m->ThermalConductivities(0, lambda, 1, se, empty, lw, li, one);
    EXPECT_DOUBLE_EQ(lambda[2], ls);
}

// The control point's rows and the model-end report.
TEST(UnsatzonStep, ControlPointRowsAndEndOfRun) {
    StepRun s(2, 2, 5, 0.2, [](StepRun& x) {
        x.u.section.controlPoint = "2 1";
        x.rain = 3.0;
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    s.Step(1);
    s.Step(2);
    s.m->FlushBuffers();
    s.m->SetInitialised(1);
    auto lines = [](const std::string& name) {
        std::ifstream in(name);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    const auto other = lines("other.txt");
    ASSERT_EQ(other.size(), 3u);
    std::istringstream row(other[1]);
    std::vector<double> v;
    for (double x; row >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 4u + 18u + 6u);
    EXPECT_EQ(v[3], 1.0);  // hour
    const auto etr = lines("etr.txt");
    ASSERT_EQ(etr.size(), 3u);
    EXPECT_EQ(lines("theta.txt").size(), 3u);
    // Flushed rows are not written again.
    s.m->EndOfRun(false);
    EXPECT_EQ(lines("theta.txt").size(), 3u);
    const auto report = lines("modell_0.log");
    bool point = false, all = false;
    for (const std::string& l : report) {
        point = point || l.find("soil water content (control point r=2 c=1) at model-end:") != std::string::npos;
        all = all || l.find("mean soil water content for all cells at model-end:") != std::string::npos;
    }
    EXPECT_TRUE(point);
    EXPECT_TRUE(all);
}

TEST(UnsatzonStep, UnopenableSinglePointFileStopsWith65) {
    StepRun s(1, 1, 5, 0.2, [](StepRun& x) { x.u.section.controlPoint = "1 1"; });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    s.Step();
    s.m->state.thetaBuffer.fileName = "no/such/folder/theta.txt";
    int code = 0;
    try {
        s.m->FlushBuffers();
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 65);
    EXPECT_TRUE(s.u.Logged("error opening file no/such/folder/theta.txt"));
    EXPECT_EQ(s.m->state.thetaBuffer.count, 1);
}

// A fully glaciated cell adds 0 with its weight; a cell outside the own region adds nothing.
TEST(UnsatzonStep, StatisticsWeighSoilAndGlacierShares) {
    StepRun s(1, 3, 10, 0.1, [](StepRun& x) {
        x.u.section.statCode = "2001";
        x.u.subSteps = 2;
        x.u.c.Add("ice_firn", 0.0)[1][2] = 1.0;
        x.u.c.Add("MPIRegions", 0.0)[1][3] = 1.0;
        x.rain = 4.0;
    });
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    const StepDate d{0, 1, 1, 6, 2020};
    s.m->BeginStep(d, 0);
    s.m->RunSubStep(d, 1);
    const ZoneRecord& z = s.m->outputs.gwnStatistic->zones[1];
    EXPECT_EQ(z.weightSum, 2.0);
    EXPECT_DOUBLE_EQ(z.valueSum, 2.0 * s.m->outputs.groundwaterRecharge[1][1]);
    EXPECT_EQ(s.m->outputs.directflow[1][2], 0.0);
    const ZoneRecord& b = s.m->outputs.qbStatistic->zones[1];
    EXPECT_DOUBLE_EQ(b.valueSum, 2.0 * s.m->outputs.baseflow[1][1]);
}

TEST(UnsatzonStep, SecondStageMakesTheRunoffRows) {
    StepRun s(1, 2);
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    unsigned int error = 99;
    s.m->InitTracers(error, 0, nullptr, nullptr, 0);
    EXPECT_EQ(error, 0u);
    ASSERT_TRUE(s.m->GetQg());
    ASSERT_TRUE(s.m->GetQBb());
    // Qg starts with the mean base flow of the subbasin's cells (Q0 0.5, kelsqlat 4).
    const double mean = 0.5 *
                        (std::exp(s.m->outputs.groundwaterDistance[1][1] / 4.0) +
                         std::exp(s.m->outputs.groundwaterDistance[1][2] / 4.0)) /
                        2.0;
    EXPECT_NEAR(s.m->GetQg()[0][1], mean, 1e-15);
    EXPECT_EQ(s.m->GetQBb()[0][1], 0.0);
    EXPECT_NE(s.m->GetQg()[0], s.m->GetQBb()[0]);
}

// One response unit on 2 x 3 cells: (1,2) its master, (2,3) outside the zones;
// `more` adds to the catchment.
std::function<void(StepRun&)> one_unit(HydrologicResponseUnitList& units,
                                       const std::function<void(StepRun&)>& more) {
    units.emplace_back();
    units.push_back(std::make_unique<HydrologicResponseUnit>(HydrologicResponseUnit{1, "0001'", 1, 2}));
    return [&units, more](StepRun& x) {
        x.u.c.settings.spinUpSwitch = 1;
        x.u.c.settings.hydrologicResponseUnits = &units;
        x.u.c.Add("HydrologicResponseUnits", 1.0);
        x.u.c.Add("MasterHydrologicResponseUnits", -9999.0)[1][2] = 1.0;
        x.u.c.Grid("zonegrid_soilmodel")[2][3] = -9999.0;
        more(x);
    };
}

// The cells of a response unit take the state and results of its master cell;
// the master keeps its own, a cell outside the zones is not touched.
TEST(UnsatzonStep, ResponseUnitCellsCopyTheirMaster) {
    HydrologicResponseUnitList units;
    StepRun s(2, 3, 10, 0.1, one_unit(units, [](StepRun& x) { x.rain = 6.0; }));
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    s.G("precipitation")[1][2] = 12.0;
    const double untouched = s.m->outputs.directflow[2][3];
    s.Step();
    EXPECT_GT(s.m->outputs.sb2Grid[1][2], 0.0);
    for (const auto& [r, c] : {std::pair{1, 1}, std::pair{1, 3}, std::pair{2, 1}, std::pair{2, 2}}) {
        EXPECT_EQ(s.m->outputs.sb2Grid[r][c], s.m->outputs.sb2Grid[1][2]);
        EXPECT_EQ(s.m->outputs.baseflow[r][c], s.m->outputs.baseflow[1][2]);
        EXPECT_EQ(s.m->outputs.groundwaterDistance[r][c], s.m->outputs.groundwaterDistance[1][2]);
        for (int k = 0; k <= 10; ++k) EXPECT_EQ(s.m->outputs.theta[r][c][k], s.m->outputs.theta[1][2][k]);
        EXPECT_EQ(s.G("precipitation")[r][c], 12.0);
    }
    EXPECT_EQ(s.m->outputs.directflow[2][3], untouched);
}

// The inundation grid, the silting-up model's direct runoff or else its surface
// storage, is an input of the column: the cells of a unit take the master's.
TEST(UnsatzonStep, ResponseUnitCellsTakeTheMastersInundation) {
    for (const char* name : {"DirectRunoffSiltingUp", "SurfStorSiltingUp"}) {
        SCOPED_TRACE(name);
        HydrologicResponseUnitList units;
        StepRun s(2, 3, 10, 0.1, one_unit(units, [name](StepRun& x) { x.u.c.Add(name, 0.0); }));
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        double** inundation = s.G(name);
        inundation[1][2] = 3.5;
        inundation[2][3] = 1.0;
        s.m->CopyMasterCellStates();
        for (const auto& [r, c] : {std::pair{1, 1}, std::pair{1, 3}, std::pair{2, 1}, std::pair{2, 2}})
            EXPECT_EQ(inundation[r][c], 3.5) << r << "," << c;
        EXPECT_EQ(inundation[2][3], 1.0) << "outside the zones: not touched";
    }
}

// Every grid and stack the step writes is the same for 1, 2 and 8 threads.
TEST(UnsatzonStep, SameResultsForOneTwoAndEightThreads) {
    auto run = [](int threads) {
        omp_set_num_threads(threads);
        StepRun s(48, 40, 10, 0.1, [](StepRun& x) {
            x.u.section.method = 3;
            x.u.section.minStep = "300";
            x.u.subSteps = 2;
        });
        EXPECT_EQ(s.made, 0) << s.u.c.Console();
        std::vector<double> out;
        if (s.made != 0) return out;
        for (int r = 1; r <= 48; ++r)
            for (int c = 1; c <= 40; ++c) {
                s.G("precipitation")[r][c] = (r * 7 + c * 3) % 11 * 1.5;
                s.G("pot_transpiration1")[r][c] = 0.05 * (c % 5);
                s.m->outputs.groundwaterLevel[r][c] = 2 + (r + c) % 7;
            }
        for (int h = 1; h <= 3; ++h) s.Step(h);
        for (double** g :
             {s.m->outputs.directflow, s.m->outputs.interflow, s.m->outputs.baseflow, s.m->outputs.sb2Grid,
              s.m->outputs.groundwaterDistance, s.m->outputs.groundwaterRecharge, s.G("real_transpiration0")})
            for (int r = 1; r <= 48; ++r)
                for (int c = 1; c <= 40; ++c) out.push_back(g[r][c]);
        for (int r = 1; r <= 48; ++r)
            for (int c = 1; c <= 40; ++c)
                for (int k = 0; k <= 10; ++k) out.push_back(s.m->outputs.theta[r][c][k]);
        out.push_back(static_cast<double>(s.m->state.lastCounts.iterations));
        return out;
    };
    expect_same_at_thread_counts(run);
}

}  // namespace
