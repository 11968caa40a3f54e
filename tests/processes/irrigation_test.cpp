// Irrigation on a few cells: the amount rules, the groundwater cap, the share
// of reservoirs and rivers with the cut under shortage (against numpy), the
// demand records routing reads, spin-up, the wiring failures and the tracers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_table.h"
#include "framework/tracer_types.h"
#include "processes/irrigationclass.h"
#include "tables/irrigation_table.h"
#include "tests/support/model_catchment.h"

using namespace testsupport;

namespace {

// Nodata value the tests put into zone, code and pumping-cap grids, and the value a cell outside
// every zone is expected to get in "irrigation_amounts".
constexpr double kNodata = -9999.0;

// One row of a rule's date list: the day and its amount in mm for the whole day. An hourly step
// gets a share of it, so 24 mm at 60-minute steps gives 1 mm each hour.
struct DateAmount {
    long month, day;
    double amount;
};

// Builds one irrigation rule. From the cases below, methods 1 and 2 read the date list, 3 uses
// soil moisture and 4 uses ETR/ETP against minEtr. Origin 1 is groundwater and origin 2 is surface
// water. The rule's code is set later by its position in the table.
IrrigationType entry(int method, int origin, std::vector<DateAmount> dates = {}, double minEtr = 0.0) {
    IrrigationType t;
    t.method = method;
    t.origin = origin;
    t.min_ETR_ETP = minEtr;
    // tabcnt counts only the listed dates, not the zero slot pushed below.
    t.tabcnt = static_cast<int>(dates.size());
    // Slot 0 of each list holds a zero, so the listed dates sit at 1..tabcnt.
    t.month.assign(1, 0);
    t.day.assign(1, 0);
    t.amount.assign(1, 0.0);
    for (const DateAmount& d : dates) {
        t.month.push_back(d.month);
        t.day.push_back(d.day);
        t.amount.push_back(d.amount);
    }
    return t;
}

// A raster of nrows x ncols cells in n subbasins (codes 1..n), routing's
// arrays and the unsaturated zone's grids, and the model wired to them.
class Scene {
public:
    // The subbasin areas, routing arrays and the [irrigation] section are all prepared before
    // Build; a test may overwrite any of them between construction and Build.
    Scene(int nrows, int ncols, int subbasins, double dt, const std::string& statisticCodes = "0")
        : c(nrows, ncols, 100.0, 6.0), n(subbasins), dt(dt) {
        c.zoneIndex.assign(static_cast<size_t>(n) + 1, 0);
        c.zones.assign(static_cast<size_t>(n) + 1, ZoneRecord{});
        // Zone 0 carries the whole catchment area, the A = 50 km2 the river-books test converts
        // with. Subbasins each get 1/n of it.
        c.zones[0].relativeArea = 50.0;  // km2
        for (int k = 1; k <= n; ++k) {
            c.zoneIndex[static_cast<size_t>(k)] = k;
            c.zones[static_cast<size_t>(k)].code = k;
            c.zones[static_cast<size_t>(k)].relativeArea = 1.0 / n;
        }
        c.settings.zoneIndex = c.zoneIndex.data();
        c.settings.zones = c.zones.data();
        c.settings.zoneCount = n;
        c.settings.largestZoneCode = n;
        // Every cell starts in subbasin 1 with irrigation code 1, so a one-cell scene irrigates by
        // the first rule a test pushes.
        zone = c.Add("zones", 1.0, 1);
        precipitation = c.Add("precipitation", 2.0);
        codes = c.Add("irrigation_codes", 1.0);
        maxPumping = c.Add("Max_Pumping", 1000.0);
        amounts = c.Add("irrigation_amounts", 0.0);
        sb1 = c.Add("SB_1_grid", 0.25);
        sbLow = c.Add("SBLOW_grid", 0.2);
        sbHigh = c.Add("SBHIGH_grid", 0.3);
        etRatio = c.Add("ETR2ETP", 1.0);
        rootDepth = c.Add("root_depth1", 0.5);
        const std::string code = statisticCodes;
        // Section layout as the model reads it: switch, step length in minutes, then the
        // groundwater and surface-water statistic codes, both set to the same code.
        c.Control("[irrigation]\n1     # switch\n" + std::to_string(dt) + "  # minutes\ngw.stat " + code +
                  "   # groundwater\nsw.stat " + code + "   # surface water\n");
        table.entries.assign(1, IrrigationType{});
        // River water per subbasin starts at 1e9 mm, so no river limits a demand unless a test
        // lowers it. Index 0 is unused, as in every per-subbasin array here.
        available.assign(static_cast<size_t>(n) + 1, 1e9);
        fromReservoirs.assign(static_cast<size_t>(n) + 1, 0.0);
        // All zero: no routing order, no downstream links and no description outlets, unless a
        // test sets them.
        targets.order.assign(static_cast<size_t>(n) + 1, 0);
        targets.downstream.assign(static_cast<size_t>(n) + 1, 0);
        targets.description.assign(static_cast<size_t>(n) + 1, 0);
    }
    // A scene whose Build failed before construction has no model to clean. Tracers are freed
    // before Cleanup.
    ~Scene() {
        if (!model) return;
        model->FreeTracers();
        model->Cleanup();
    }

    // The model built and wired; false with the code in `error` when construction failed.
    bool Build() {
        // Slot 0 of the table holds the count of rules pushed after it. With one rule, code 2 lies
        // beyond the table and gets nothing.
        table.entries[0].code = static_cast<int>(table.entries.size()) - 1;
        // Construction reports failure by throwing an int. The tests then read the code from
        // `error`, which the constructor receives.
        try {
            model = std::make_unique<irrigationclass>(error, "irrigation", c.log, c.settings, c.table.get(),
                                                      c.statistics.data(), 200, &table);
        } catch (int code) {
            return false;
        }
        // Row 0 of each list is the plain water; one row per tracer follows.
        rows = {available.data()};
        reservoirRows = {fromReservoirs.data()};
        for (int t = 1; t <= tracers; ++t) {
            rows.push_back(tracerAvailable[static_cast<size_t>(t)].data());
            reservoirRows.push_back(available.data());
        }
        unsigned int tracerError = 0;
        // Tracers are initialised before the routing setters. With none, no definitions are
        // passed.
        model->InitTracers(tracerError, tracers, tracers ? definitions.data() : nullptr, c.statistics.data(), 200);
        // The tracer result replaces the -1 start value, so a successful Build leaves `error` at
        // 0.
        error = static_cast<int>(tracerError);
        if (error) return false;
        // Only tests that fill `exchange` hand over river records; the others pass null.
        model->SetRiverExchange(exchange.empty() ? nullptr : exchange.data());
        model->LinkSoilTracerGrids();
        // These four setters throw 60 on a null pointer when irrigation is active, as
        // WithoutRoutingTheSettersStopWith60 shows.
        model->SetMaxIrrigation(rows.data(), reservoirRows.data());
        model->SetRoutingTargets(&targets);
        model->SetAbfrel(&areas);
        return true;
    }
    // Hour defaults to midday. Only the hourly tests vary it, to step through one day.
    void Step(long month, long day, long hour = 12) { model->RunStep(StepDate{0, hour, day, month, 2023}); }
    // valueSum / areaSum gives the subbasin's delivered surface-water amount in mm. Routing reads
    // these records after the step.
    const IrrigationDemand& Demand(int k) { return model->GetSurfaceWaterDemand()[k]; }

    ModelCatchment c;
    int n;
    double dt;
    // Grids are addressed [row][column] from 1, as the tests index them.
    double **zone, **precipitation, **codes, **maxPumping, **amounts, **sb1, **sbLow, **sbHigh, **etRatio, **rootDepth;
    IrrigationTable table;
    std::vector<double> available, fromReservoirs;
    // One row per tracer, indexed by subbasin: the concentration of the river water handed to
    // irrigation.
    std::vector<std::vector<double>> tracerAvailable;
    std::vector<double*> rows, reservoirRows;
    RoutingTarget targets;
    SubbasinAreas areas;
    std::vector<RiverExchange> exchange;
    int tracers = 0;
    std::vector<TracerDefinition> definitions;
    int error = -1;
    std::unique_ptr<irrigationclass> model;
};

// One cell, one rule, one step: the amount it gets.
struct AmountCase {
    const char* what;
    IrrigationType rule;
    double dt;
    long month, day;
    double start;  // what the soil left in "irrigation_amounts"
    double sb1, etRatio, maxPumping;
    double code;   // irrigation code of the cell
    double expected;
};

TEST(Irrigation, AmountOfACellFollowsItsRule) {
    // 0.15 x 0.5 x 1000 = 75 mm. The hourly cases expect 75 / 24 = 3.125 mm.
    const double full = (0.3 - 0.15) * 0.5 * 1000.0;  // SBHIGH - SB_1 over 0.5 m of roots, mm
    // Soil rules: a dry cell with nothing running (start 0) gets the whole deficit. Once running
    // (start > 0) it keeps the start while below SBHIGH and stops at SBHIGH. Method 4 fills only
    // when ETR/ETP is below 0.6 and the soil is not wetter than SBHIGH. A groundwater rule is cut
    // to Max_Pumping: 24 against 10 gives 10, and a nodata cap gives 0. Codes 0, 2 (beyond one
    // rule) and nodata give 0.
    const std::vector<AmountCase> cases = {
        {"24 mm on 15 July, hourly steps", entry(1, 2, {{7, 15, 24}}), 60, 7, 15, 0, 0.25, 1, 1000, 1, 1.0},
        {"not listed on 16 July", entry(1, 2, {{7, 15, 24}}), 60, 7, 16, 3, 0.25, 1, 1000, 1, 0.0},
        {"the first of two matches", entry(2, 2, {{7, 15, 24}, {7, 15, 48}}), 1440, 7, 15, 0, 0.25, 1, 1000, 1, 24},
        {"soil moisture, daily, dry, nothing running", entry(3, 2), 1440, 7, 15, 0, 0.15, 1, 1000, 1, full},
        {"soil moisture, daily, dry, running", entry(3, 2), 1440, 7, 15, 3, 0.15, 1, 1000, 1, 3},
        {"soil moisture, daily, above SBLOW", entry(3, 2), 1440, 7, 15, 3, 0.25, 1, 1000, 1, 0},
        {"soil moisture, hourly, dry, nothing running", entry(3, 2), 60, 7, 15, 0, 0.15, 1, 1000, 1, full / 24},
        {"soil moisture, hourly, dry, running", entry(3, 2), 60, 7, 15, 2, 0.15, 1, 1000, 1, 2},
        {"soil moisture, hourly, below SBHIGH, running", entry(3, 2), 60, 7, 15, 2, 0.25, 1, 1000, 1, 2},
        {"soil moisture, hourly, below SBHIGH, idle", entry(3, 2), 60, 7, 15, 0, 0.25, 1, 1000, 1, 0},
        {"soil moisture, hourly, at SBHIGH", entry(3, 2), 60, 7, 15, 2, 0.3, 1, 1000, 1, 0},
        {"ETR/ETP below the minimum, daily", entry(4, 2, {}, 0.6), 1440, 7, 15, 0, 0.15, 0.4, 1000, 1, full},
        {"ETR/ETP above the minimum, daily", entry(4, 2, {}, 0.6), 1440, 7, 15, 3, 0.15, 0.8, 1000, 1, 0},
        {"ETR/ETP above the minimum, hourly, running", entry(4, 2, {}, 0.6), 60, 7, 15, 1.5, 0.25, 0.8, 1000, 1, 1.5},
        {"ETR/ETP low on a soil wetter than SBHIGH", entry(4, 2, {}, 0.6), 1440, 7, 15, 0, 0.35, 0.4, 1000, 1, 0},
        {"groundwater above the pumping cap", entry(1, 1, {{7, 15, 24}}), 1440, 7, 15, 0, 0.25, 1, 10, 1, 10},
        {"groundwater below the pumping cap", entry(1, 1, {{7, 15, 24}}), 1440, 7, 15, 0, 0.25, 1, 30, 1, 24},
        {"groundwater where the cap is nodata", entry(1, 1, {{7, 15, 24}}), 1440, 7, 15, 0, 0.25, 1, kNodata, 1, 0},
        {"another method keeps the amount", entry(5, 2), 1440, 7, 15, 4, 0.25, 1, 1000, 1, 4},
        {"code 0", entry(1, 2, {{7, 15, 24}}), 1440, 7, 15, 5, 0.25, 1, 1000, 0, 0},
        {"code beyond the table", entry(1, 2, {{7, 15, 24}}), 1440, 7, 15, 5, 0.25, 1, 1000, 2, 0},
        {"code nodata", entry(1, 2, {{7, 15, 24}}), 1440, 7, 15, 5, 0.25, 1, 1000, kNodata, 0},
    };
    // Each case gets a fresh one-cell scene, so nothing carries over between rules.
    for (const AmountCase& k : cases) {
        SCOPED_TRACE(k.what);
        Scene s(1, 1, 1, k.dt, "2001");
        // Pushed at index 1, so irrigation code 1 selects this rule.
        s.table.entries.push_back(k.rule);
        s.amounts[1][1] = k.start;
        s.sb1[1][1] = k.sb1;
        s.etRatio[1][1] = k.etRatio;
        s.maxPumping[1][1] = k.maxPumping;
        s.codes[1][1] = k.code;
        ASSERT_TRUE(s.Build()) << s.c.Console();
        s.Step(k.month, k.day);
        // The step overwrites the soil's start value with the new amount and adds that amount to
        // the precipitation of 2 mm.
        EXPECT_NEAR(s.amounts[1][1], k.expected, 1e-12);
        EXPECT_NEAR(s.precipitation[1][1], 2.0 + k.expected, 1e-12) << "the amount is added to the precipitation";
        // Only surface water is asked of routing.
        const bool surface = k.code == 1 && k.rule.origin == 2;
        EXPECT_NEAR(s.Demand(1).valueSum, surface ? k.expected : 0.0, 1e-12);
        EXPECT_EQ(s.Demand(1).areaSum, 1.0);
    }
}

// Two cells, the second outside every zone. It must be skipped both in the amounts and in the area
// sum.
TEST(Irrigation, CellsOutsideTheZonesGetNodataAndKeepTheirPrecipitation) {
    Scene s(1, 2, 1, 1440, "2001");
    s.table.entries.push_back(entry(1, 2, {{7, 15, 24}}));
    s.zone[1][2] = kNodata;
    ASSERT_TRUE(s.Build());
    s.Step(7, 15);
    EXPECT_EQ(s.amounts[1][2], kNodata);
    EXPECT_EQ(s.precipitation[1][2], 2.0);
    EXPECT_EQ(s.amounts[1][1], 24.0);
    EXPECT_EQ(s.Demand(1).areaSum, 1.0) << "the outside cell is not counted";
}

// A date list for 24 hourly steps of 15 July: 1 mm each, 24 mm that day, nothing on the next.
TEST(Irrigation, HourlyStepsOfADateListAddUpToTheDailyAmount) {
    // Groundwater origin under the default cap of 1000, so the cap never binds and each hour gets
    // 24 x 60 / 1440 = 1 mm.
    Scene s(1, 1, 1, 60);
    s.table.entries.push_back(entry(1, 1, {{7, 15, 24}}));
    ASSERT_TRUE(s.Build());
    double sum = 0.0;
    for (long h = 1; h <= 24; ++h) {
        s.Step(7, 15, h);
        sum += s.amounts[1][1];
    }
    EXPECT_NEAR(sum, 24.0, 1e-12);
    // 16 July is not listed, so the first hour of the next day gets 0.
    s.Step(7, 16, 1);
    EXPECT_EQ(s.amounts[1][1], 0.0);
}

// The books of one step, per subbasin: what its cells receive (the demand
// routing reads afterwards, D') is what its reservoirs give (G <= R) plus what
// its river gives (D' - G, within the river water the rivers above left it),
// nobody is cut who could be paid in full, and every river record is lowered
// by what its own and the upstream subbasins took. Cases: a subbasin its
// reservoir covers beside a river-fed one that falls short; reservoir and
// river both short; a subbasin without a river its reservoir covers; a chain
// 1 -> 2 -> 3 whose upper rivers leave the lower ones less.
TEST(Irrigation, WhatCellsReceiveIsWhatReservoirsAndRiversGive) {
    // M is the river water routing leaves a subbasin and R what its reservoirs can give, both in
    // mm over the subbasin. Chain trace: subbasin 1 takes 3 of its 3. Subbasin 2 has 1 + (6 - 3)
    // >= 3, so it is paid: G = 1 and river 2. Subbasin 3 is left 8 - 3 - 2 = 3 of its 5.
    struct Case {
        const char* what;
        std::vector<double> amount, M, R;  // per subbasin 1..n (index 0 unused): mm/day, mm, mm
        std::vector<int> down;             // downstream subbasin, 0 at the end
        std::vector<double> delivered;     // expected D'
    } cases[] = {
        {"covered by its reservoir, beside a short river", {0, 2, 2}, {0, 0, 0.5}, {0, 10, 0}, {0, 0, 0}, {0, 2, 0.5}},
        {"reservoir and river both short", {0, 2}, {0, 0.6}, {0, 0.8}, {0, 0}, {0, 1.4}},
        {"no river, the reservoir pays", {0, 2, 3}, {0, 0, 0}, {0, 5, 0}, {0, 0, 0}, {0, 2, 0}},
        {"a chain whose upper rivers leave the lower less", {0, 4, 3, 5}, {0, 3, 6, 8}, {0, 0, 1, 0}, {0, 2, 3, 0},
         {0, 3, 3, 3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int n = static_cast<int>(k.amount.size()) - 1;
        const double dt = 1440.0, A = 50.0;
        // One row of two cells per subbasin, so each row is a whole subbasin.
        Scene s(n, 2, n, dt);
        for (int z = 1; z <= n; ++z) {
            s.table.entries.push_back(entry(1, 2, {{7, 15, k.amount[static_cast<size_t>(z)]}}));
            s.c.zones[static_cast<size_t>(z)].relativeArea = 1.0 / n;
            for (int c = 1; c <= 2; ++c) {
                s.zone[z][c] = z;
                s.codes[z][c] = z;
            }
        }
        s.available = k.M;
        s.fromReservoirs = k.R;
        s.targets.order.assign(static_cast<size_t>(n) + 1, 0);
        for (int z = 1; z <= n; ++z) s.targets.order[static_cast<size_t>(z)] = z;
        s.targets.downstream.assign(k.down.begin(), k.down.end());
        s.exchange.assign(static_cast<size_t>(n) + 1, RiverExchange{});
        // Every river starts at 100 m3/s. The flow drop after the step measures what irrigation
        // took from it.
        for (int z = 1; z <= n; ++z) {
            RiverExchange& x = s.exchange[static_cast<size_t>(z)];
            x.flowm3s = 100.0;
            x.channelArea = 10.0;
            x.channelLink = pack_channel_link(z, 1);
        }
        ASSERT_TRUE(s.Build()) << s.c.Console();
        s.Step(7, 15);
        const double a = 1.0 / n;
        // `left` follows the river water still available. Walking subbasins 1..n works as an
        // upstream-first order because every case links a subbasin only to a higher number.
        std::vector<double> given(static_cast<size_t>(n) + 1, 0.0), left(k.M);
        for (int z = 1; z <= n; ++z) {
            SCOPED_TRACE("subbasin " + std::to_string(z));
            const size_t i = static_cast<size_t>(z);
            const double D = k.amount[i];
            const double delivered = s.Demand(z).valueSum / s.Demand(z).areaSum;
            // After the step, fromReservoirs holds G, the share each subbasin's reservoirs paid.
            const double G = s.fromReservoirs[i];
            EXPECT_NEAR(delivered, k.delivered[i], 1e-12);
            EXPECT_NEAR(s.amounts[z][1], delivered, 1e-12) << "every cell alike";
            EXPECT_NEAR(s.precipitation[z][1], 2.0 + s.amounts[z][1], 1e-12);
            EXPECT_GE(G, 0.0);
            EXPECT_LE(G, k.R[i]);
            EXPECT_LE(delivered, D + 1e-12);
            const double river = delivered - G;
            EXPECT_GE(river, -1e-12);
            EXPECT_LE(river, left[i] + 1e-12) << "the river gives what it carries";
            // Full payment is owed whenever reservoir plus remaining river can cover the demand.
            if (k.R[i] + left[i] >= D) {
                EXPECT_NEAR(delivered, D, 1e-12) << "covered: not cut";
            }
            given[i] = river;
            // The river take is subtracted from every subbasin on the downstream path, not only
            // the next one.
            for (int d = k.down[i]; d > 0; d = k.down[static_cast<size_t>(d)]) left[static_cast<size_t>(d)] -= river;
        }
        // Each river record carries less by what its own and the upstream subbasins took.
        for (int z = 1; z <= n; ++z) {
            // Own river take plus the take of every subbasin whose downstream path passes through
            // z.
            double taken = given[static_cast<size_t>(z)];
            for (int u = 1; u <= n; ++u)
                for (int d = k.down[static_cast<size_t>(u)]; d > 0; d = k.down[static_cast<size_t>(d)])
                    if (d == z) taken += given[static_cast<size_t>(u)];
            // A flow drop in m3/s over dt minutes is drop x 60 x dt m3; mm over km2 is 1000 m3.
            // Dividing by 1000 gives the 0.06. Chain, river 3: taken = 3 + 3 + 2 = 8 mm over 50 /
            // 3 km2, a drop of 133.3 / 86.4 = 1.543 m3/s.
            EXPECT_NEAR((100.0 - s.exchange[static_cast<size_t>(z)].flowm3s) * 0.06 * dt, taken * A * a, 1e-9)
                << "river " << z;
        }
    }
}

// Routing reads the step's own demand whatever the statistic writes: 1 mm an
// hour on 15 July, statistics of one and of several steps a row, sums and means.
TEST(Irrigation, RoutingReadsTheStepsOwnDemandWhateverTheStatistic) {
    // The test expects each step's demand to show 1.0 mm, whether the statistic writes one step or
    // several at a time.
    for (const char* code : {"2001", "2002", "4002", "4003"}) {
        SCOPED_TRACE(code);
        Scene s(1, 2, 1, 60, code);
        s.table.entries.push_back(entry(1, 2, {{7, 15, 24}}));
        ASSERT_TRUE(s.Build()) << s.c.Console();
        for (long hour = 1; hour <= 4; ++hour) {
            s.Step(7, 15, hour);
            // The record holds 1 mm in every hour, so it is not accumulated across steps.
            EXPECT_NEAR(s.Demand(1).valueSum / s.Demand(1).areaSum, 1.0, 1e-12) << "hour " << hour;
        }
    }
}

// The demand routing reads does not depend on whether its statistic writes a file.
TEST(Irrigation, DemandIsSummedWhetherOrNotItsStatisticWrites) {
    std::vector<double> valueSums;
    for (const char* code : {"2001", "0"}) {
        SCOPED_TRACE(code);
        // Code "0" writes no statistic. The valueSum must match the 2001 run exactly.
        Scene s(2, 2, 2, 1440, code);
        s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
        // The second row forms subbasin 2 with code 0: cells counted but no demand.
        s.zone[2][1] = s.zone[2][2] = 2;
        s.codes[2][1] = s.codes[2][2] = 0;
        s.fromReservoirs = {0, 1.0, 1.0};
        ASSERT_TRUE(s.Build());
        s.Step(7, 15);
        EXPECT_NEAR(s.Demand(1).valueSum / s.Demand(1).areaSum, 6.0, 1e-12);
        EXPECT_EQ(s.Demand(2).valueSum, 0.0);
        for (int k = 1; k <= 2; ++k) {
            EXPECT_TRUE(std::isfinite(s.available[static_cast<size_t>(k)]));
            EXPECT_TRUE(std::isfinite(s.fromReservoirs[static_cast<size_t>(k)]));
        }
        EXPECT_EQ(s.fromReservoirs[1], 1.0) << "G = min(D, R)";
        EXPECT_EQ(s.fromReservoirs[2], 0.0) << "no demand, nothing from the reservoir";
        valueSums.push_back(s.Demand(1).valueSum);
    }
    EXPECT_EQ(valueSums[0], valueSums[1]);
}

TEST(Irrigation, SubbasinWithoutCountedCellsHasNoDemand) {
    // One cell, in subbasin 1, so subbasin 2 has no cells. Its area sum of zero must still give
    // finite results.
    Scene s(1, 1, 2, 1440);
    s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
    s.fromReservoirs = {0, 0.0, 3.0};
    s.targets.order = {0, 2, 0};
    // Subbasin 2 drains into 1. After a step, a subbasin that is covered or has no demand is
    // expected to hold 1.0 in `available`.
    s.targets.downstream = {0, 0, 1};
    ASSERT_TRUE(s.Build());
    s.Step(7, 15);
    EXPECT_EQ(s.available[2], 1.0);
    EXPECT_EQ(s.fromReservoirs[2], 0.0);
    EXPECT_EQ(s.available[1], 1.0) << "the river above gave nothing, so the one below lost nothing";
}

TEST(Irrigation, CoveredDemandIsLeftAsItIs) {
    // Reservoirs hold 10 mm against 6 mm demand with no river water, so the reservoir pays all of
    // it and nothing is cut.
    Scene s(1, 2, 1, 1440);
    s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
    s.fromReservoirs = {0, 10.0};
    s.available = {0, 0.0};
    ASSERT_TRUE(s.Build());
    s.Step(7, 15);
    EXPECT_EQ(s.amounts[1][1], 6.0);
    EXPECT_EQ(s.available[1], 1.0);
    EXPECT_EQ(s.fromReservoirs[1], 6.0);
}

TEST(Irrigation, DownstreamWalkSkipsASubbasinWithoutArea) {
    // Chain 1 -> 2 -> 3 with subbasin 2 at zero area. The walk must neither divide by it nor stop
    // there before reaching 3.
    Scene s(1, 1, 3, 1440);
    s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
    s.c.zones[1].relativeArea = 0.5;
    s.c.zones[2].relativeArea = 0.0;
    s.c.zones[3].relativeArea = 0.5;
    // Subbasin 1's 6 mm over area 0.5 is rescaled to subbasin 3's area 0.5 before it lowers 3's
    // river water.
    s.available = {0, 100.0, 5.0, 10.0};
    s.targets.order = {0, 1, 0, 0};
    s.targets.downstream = {0, 2, 3, 0};
    ASSERT_TRUE(s.Build());
    s.Step(7, 15);
    EXPECT_TRUE(std::isfinite(s.available[2]));
    EXPECT_EQ(s.available[2], 1.0);
    EXPECT_EQ(s.available[3], 1.0) << "10 - 6 x 0.5 / 0.5 left and no demand there: covered";
}

TEST(Irrigation, DownstreamWalkEndsOnALoopInTheLinks) {
    // Links 1 -> 2 -> 1 form a cycle. The step must still end and pay the 6 mm from 100 mm of
    // river water.
    Scene s(1, 1, 2, 1440);
    s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
    s.available = {0, 100.0, 100.0};
    s.targets.order = {0, 1, 0};
    s.targets.downstream = {0, 2, 1};
    ASSERT_TRUE(s.Build());
    s.Step(7, 15);
    EXPECT_EQ(s.amounts[1][1], 6.0);
}

// Surface water reaches a subbasin only through its river (an outlet or a
// tributary of a routing description) or the reservoirs at an outlet. A
// subbasin routing never meets is named once, with its surface-water codes;
// routed subbasins and groundwater codes are not.
TEST(Irrigation, SubbasinNoRiverOrReservoirSuppliesIsNamedOnce) {
    // Per subbasin, the cells' codes: 1 has {1, 2}, 2 has {1, 1}, 3 has {2, 1}, 4 has {3, 0}.
    // Subbasin 1 is an outlet and 2 its tributary. Subbasin 3 is unrouted with surface codes;
    // subbasin 4 has only groundwater and code 0.
    Scene s(4, 2, 4, 1440);
    s.table.entries.push_back(entry(1, 2, {{7, 15, 15}}));  // 1: surface water
    s.table.entries.push_back(entry(1, 2, {{7, 15, 15}}));  // 2: surface water
    s.table.entries.push_back(entry(1, 1, {{7, 15, 15}}));  // 3: groundwater
    const double codes[5][2] = {{0, 0}, {1, 2}, {1, 1}, {2, 1}, {3, 0}};
    for (int z = 1; z <= 4; ++z)
        for (int c = 1; c <= 2; ++c) {
            s.zone[z][c] = z;
            s.codes[z][c] = codes[z][c - 1];
        }
    s.targets.description = {0, 1, 0, 0, 0};  // subbasin 1: outlet of description 1
    s.targets.downstream = {0, 0, 1, 0, 0};   // subbasin 2: its tributary
    s.targets.order = {0, 2, 0, 0, 0};
    s.available = {0, 100.0, 100.0, 0.0, 0.0};
    ASSERT_TRUE(s.Build()) << s.c.Console();
    s.Step(7, 15);
    // A second step checks that the warning is not repeated.
    s.Step(7, 16);
    const std::string log = s.c.Console();
    const std::string warning = "subbasin 3 is neither the outlet nor a tributary of a routing description";
    const std::size_t at = log.find(warning);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("its 2 cells with the surface-water irrigation code(s) 1, 2 get no irrigation water", at),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << "said once, not every step";
    for (const char* quiet : {"subbasin 1 ", "subbasin 2 ", "subbasin 4 "})
        EXPECT_EQ(log.find(quiet), std::string::npos) << quiet << log;
}

// Wired to no routing, an active irrigation stops the run, spin-up or not.
TEST(Irrigation, WithoutRoutingTheSettersStopWith60) {
    // `text` is the tail of the log message naming the null array.
    struct Case {
        const char* what;
        int setter;  // 0 maxirrig, 1 from reservoirs, 2 targets, 3 abfrel
        const char* text;
    };
    const std::vector<Case> cases = {
        {"maxirrig", 0, "\n(Adress of array maxirrig[] is NULL\n"},
        {"from reservoirs", 1, "\n(Adress of array maxirrigFromReservoirs[] is NULL\n"},
        {"routing targets", 2, "modelled! \n(Adress of array routing-target is NULL)\n"},
        {"abfrel", 3, "modelled! \n(Adress of array abfrel is NULL)\n"},
    };
    for (int spinUp : {0, 1})
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (spinUp ? ", spin-up" : ""));
            Scene s(1, 1, 1, 1440);
            s.c.settings.spinUpSwitch = spinUp;
            s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
            int error = 0;
            // Constructed directly, not through Scene, so one setter at a time can receive null.
            // Hence Cleanup is called by hand.
            irrigationclass m(error, "irrigation", s.c.log, s.c.settings, s.c.table.get(), s.c.statistics.data(), 200,
                              &s.table);
            double* row[1] = {s.available.data()};
            int thrown = 0;
            try {
                // One pointer is null per case; the others are valid, so the throw comes from that
                // setter.
                m.SetMaxIrrigation(k.setter == 0 ? nullptr : row, k.setter == 1 ? nullptr : row);
                m.SetRoutingTargets(k.setter == 2 ? nullptr : &s.targets);
                m.SetAbfrel(k.setter == 3 ? nullptr : &s.areas);
            } catch (int code) {
                thrown = code;
            }
            EXPECT_EQ(thrown, 60);
            const std::string console = s.c.Console();
            EXPECT_NE(console.find("if irrigation is modelled, also routing has to be modelled!"), std::string::npos);
            EXPECT_NE(console.find(k.text), std::string::npos) << console;
            m.Cleanup();
        }
}

// With spin-up on, construction must succeed even with SB_1_grid absent from the table, since no
// grids are bound.
TEST(Irrigation, SpinUpLeavesThePrecipitationAlone) {
    Scene s(1, 1, 1, 1440);
    s.c.settings.spinUpSwitch = 1;
    s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
    s.c.Rename("SB_1_grid", "gone");  // nothing is bound in spin-up
    ASSERT_TRUE(s.Build()) << s.c.Console();
    EXPECT_EQ(s.model->GetFlowControl(), 1);
    EXPECT_EQ(s.model->GetSurfaceWaterDemand(), nullptr);
    // The setters keep the pointers they were given even though spin-up computes nothing.
    EXPECT_EQ(s.model->maxirrig, s.rows.data()) << "the setters keep their pointers";
    s.Step(7, 15);
    EXPECT_EQ(s.precipitation[1][1], 2.0);
    EXPECT_EQ(s.amounts[1][1], 0.0);
    // River water stays untouched at its 1e9 start.
    EXPECT_EQ(s.available[1], 1e9);
    EXPECT_NE(s.c.Console().find("irrigation is not computed while the spin-up switch is 1"), std::string::npos);
    s.model->FlushBuffers();
}

TEST(Irrigation, BadSectionOrMissingGridStops) {
    struct Case {
        const char* what;
        std::string control;
        const char* hidden;  // a grid taken out of the table
        int code;
        const char* message;
    };
    // A missing section or item stops with 17 and a missing grid with 33. Each message is matched
    // as a substring of the console.
    const std::vector<Case> cases = {
        {"no section", "[other]\n1\n60\n", nullptr, 17, "[irrigation]; (EOF)not found!"},
        {"no surface-water item", "[irrigation]\n1\n1440\ngw.stat 0\n", nullptr, 17, "Name des GWSTANDstatfiles fuer "},
        {"no Max_Pumping", "", "Max_Pumping", 33, "Max_Pumping"},
        {"no root depth", "", "root_depth1", 33, "root_depth1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Scene s(1, 1, 1, 1440);
        // An empty string keeps the Scene's valid section, so only the grid is at fault.
        if (!k.control.empty()) s.c.Control(k.control);
        if (k.hidden) s.c.Rename(k.hidden, "gone");
        s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
        EXPECT_FALSE(s.Build());
        EXPECT_EQ(s.error, k.code);
        EXPECT_NE(s.c.Console().find(k.message), std::string::npos) << s.c.Console();
    }
}

// The water added carries the concentration of where it came from, mixed by
// volume with the precipitation's.
TEST(Irrigation, TracerOfTheAddedWaterIsMixedByVolume) {
    // Four cells: groundwater 6 mm, river 4 mm, no irrigation, and no irrigation with no
    // precipitation either.
    Scene s(1, 4, 1, 1440);
    s.table.entries.push_back(entry(1, 1, {{7, 15, 6}}));  // groundwater
    s.table.entries.push_back(entry(1, 2, {{7, 15, 4}}));  // river
    s.codes[1][1] = 1;
    s.codes[1][2] = 2;
    s.codes[1][3] = 0;
    s.codes[1][4] = 0;
    s.precipitation[1][4] = 0.0;
    s.tracers = 1;
    s.definitions.assign(2, TracerDefinition{});
    s.definitions[1].name = "no3";
    s.definitions[1].statext = "sta";
    s.definitions[1].gridext = "asc";
    // Row 1 belongs to tracer 1. Every subbasin's river water carries 30.
    s.tracerAvailable.assign(2, std::vector<double>(2, 30.0));  // concentration of the river's water
    double** input = s.c.Add("concflux_tracer_1_input", 10.0);
    double** soil = s.c.Add("concstor_tracer_1_unsatzon_model", 50.0);
    (void)input;
    (void)soil;
    ASSERT_TRUE(s.Build()) << s.c.Console();
    s.Step(7, 15);
    double** out = s.c.Grid("concflux_tracer_1_irrigation");
    ASSERT_NE(out, nullptr);
    // Groundwater water takes the unsaturated-zone store's 50: (20 + 300) / 8 = 40. River water
    // takes 30: (20 + 120) / 6 = 23.33.
    EXPECT_NEAR(out[1][1], (10.0 * 2.0 + 50.0 * 6.0) / 8.0, 1e-12);
    EXPECT_NEAR(out[1][2], (10.0 * 2.0 + 30.0 * 4.0) / 6.0, 1e-12);
    EXPECT_EQ(out[1][3], 10.0) << "no irrigation: the precipitation's own";
    // With no water at all, 0 is expected instead of a division by zero.
    EXPECT_EQ(out[1][4], 0.0) << "no water at all";
}

}  // namespace
