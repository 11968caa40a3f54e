// The soil temperature pre-spin-up: degree days of hourly and daily steps,
// the temperature at the top of permafrost of Smith & Riseborough (1996)
// worked by hand, the profile below and above it, the written grids and the
// refusals.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/unsatzon/arcveg_fixture.h"

using namespace unsattest;

namespace {

constexpr double kMinutesPerYear = 525960.0;

// Eight layers of 0.25 m: the reference depth of 1 m ends with layer 4, the
// conductivity of layer 4 / 3 = 1 sets the top of permafrost.
struct PreSpin {
    explicit PreSpin(int step = 60, double minToIntEnd = 0.0) : u(1, 3, 8, 0.25) {
        u.soil = loam_table(u.c.log, 8, 0.25, "DryThermalConduct = 0.3;");
        u.c.settings.soilTable = u.soil.get();
        u.c.settings.minToIntEnd = minToIntEnd;
        landuses = arcveg_landuses(u.c, {"nf_freezing = 0.8; nf_thawing = 1.2;"}, 2);
        u.c.settings.landuseTable = landuses.get();
        u.c.Add("temperature", 0.0);
        u.Grid("landuse1")[1][2] = 2.0;  // no n-factors of its own: the section's 0.9 and 1.1
        u.section.step = step;
        u.section.tail = heat_transfer_on();
    }
    int Make() {
        here = std::make_unique<InFolder>(u.c.dir.path());
        return u.Make();
    }
    // One step with the air temperature t in every cell.
    void Step(const StepDate& d, double t) {
        double** T = u.Grid("temperature");
        for (int c = 1; c <= 3; ++c) T[1][c] = t;
        u.module->PreSpinUpStep(d);
    }
    // Thermal conductivity of layer m of cell c with liquid or frozen water, W/(m K).
    double Lambda(int c, int m, bool frozen) const {
        const double phi = 0.43, w = u.module->outputs.theta[1][c][m], dry = 0.3;
        const double a = w + 1.0 - phi;
        return 0.0262 * (phi - w) + a * std::pow(dry, (1.0 - phi) / a) * std::pow(frozen ? 2.33 : 0.56, w / a);
    }
    std::vector<std::string> Written() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(u.c.dir.path().c_str())) {
            while (dirent* e = readdir(d)) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    UnsatCatchment u;
    std::unique_ptr<LanduseTable> landuses;
    std::unique_ptr<InFolder> here;
};

bool starts_any(const std::vector<std::string>& names, const std::string& prefix) {
    for (const std::string& n : names)
        if (n.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

}  // namespace

// Hourly steps stamped at their end, from 13:00 of day 1: half a day at -2,
// a day at -5, a day at +3 and a day at 0. Cell 3 sits on a geothermal flux
// strong enough to thaw the layer below the permafrost top.
TEST(PreSpinUp, HourlyDegreeDaysAndThePermafrostProfile) {
    PreSpin p;
    p.u.c.Add("HeatFlux_Lower_Boundary_Condition", 0.06)[1][3] = 40.0;
    ASSERT_EQ(p.Make(), 0) << p.u.c.Console();
    unsatzonmodellklasse& m = *p.u.module;
    ASSERT_TRUE(m.config.initTemperatureProfile);
    for (int h = 13; h <= 24; ++h) p.Step(StepDate{0, h, 1, 1, 2021}, -2.0);
    EXPECT_EQ(m.outputs.freezingDegreeDays[1][1], 2.0) << "the first day's mean over its twelve steps";
    for (int d = 2; d <= 4; ++d)
        for (int h = 1; h <= 24; ++h) p.Step(StepDate{0, h, d, 1, 2021}, d == 2 ? -5.0 : (d == 3 ? 3.0 : 0.0));
    const double FDD = 7.0, TDD = 3.0;
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(m.outputs.freezingDegreeDays[1][c], FDD);
        EXPECT_EQ(m.outputs.thawingDegreeDays[1][c], TDD);
        EXPECT_EQ(m.outputs.dailyTemperature[1][c], 0.0);
    }
    const double annual = (12 * -2.0 + 24 * -5.0 + 24 * 3.0) / 84.0;
    const double days = 84 * 60.0 / kMinutesPerYear * 365.0;  // the period P of the TTOP formula
    double*** T = m.outputs.soilTemperature;
    const double* z = m.outputs.geodeticHeads[1][1];
    m.PreSpinUpFinish();

    // TTOP = (nt kt TDD - kf nf FDD) / (kf P), conductivities of layer 1.
    auto ttop = [&](int c, double nf, double nt) {
        const double kt = p.Lambda(c, 1, false), kf = p.Lambda(c, 1, true);
        return (nt * kt * TDD - kf * nf * FDD) / (kf * days);
    };
    const double top1 = ttop(1, 0.8, 1.2), top2 = ttop(2, 0.9, 1.1);
    ASSERT_LT(top1, 0.0);
    EXPECT_NEAR(T[1][1][4], top1, 1e-12);
    EXPECT_NEAR(T[1][2][4], top2, 1e-12) << "the section's n-factors";
    double below = top1;
    for (int k = 5; k <= 8; ++k) {
        below += 0.25 * 0.06 / p.Lambda(1, k, true);
        EXPECT_NEAR(T[1][1][k], below, 1e-12) << k;
    }
    for (int k = 0; k <= 3; ++k)
        EXPECT_NEAR(T[1][1][k], top1 + (annual - top1) * (z[k] - z[4]) / (z[0] - z[4]), 1e-12) << k;
    EXPECT_NEAR(T[1][1][0], annual, 1e-12);

    SCOPED_TRACE("frozen conductivity until the first level above 0");
    const double t5 = T[1][3][4] + 0.25 * 40.0 / p.Lambda(3, 5, true);
    ASSERT_GT(t5, 0.0);
    EXPECT_NEAR(T[1][3][5], t5, 1e-12);
    EXPECT_NEAR(T[1][3][6], t5 + 0.25 * 40.0 / p.Lambda(3, 6, false), 1e-12);

    EXPECT_FALSE(m.config.initTemperatureProfile) << "the pre-spun profile is the start state";
    EXPECT_FALSE(m.outputs.freezingDegreeDays);
    EXPECT_EQ(m.FindGrid("FreezingDegreeDays", false), 0);
    EXPECT_EQ(m.FindGrid("AnnualTemperature", false), 0);
    const std::vector<std::string> written = p.Written();
    for (const char* name : {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature", "Soil_Temperature_Stack"})
        EXPECT_TRUE(starts_any(written, name)) << name;
    EXPECT_FALSE(starts_any(written, "DailyTemperature"));
}

// Daily steps, stamped at the end of the day or at its start: every step ends a
// day. No frost: the profile starts from the mean air temperature at layer 1
// and rises by the geothermal gradient; level 0 keeps its value.
TEST(PreSpinUp, DailyStepsWithoutFrost) {
    struct Case {
        std::string name;
        double minToIntEnd;
        int hour;
    };
    for (const Case& k : {Case{"stamped 24:00", 0.0, 24}, Case{"stamped 00:00 of the day", 1440.0, 0}}) {
        SCOPED_TRACE(k.name);
        PreSpin p(1440, k.minToIntEnd);
        ASSERT_EQ(p.Make(), 0) << p.u.c.Console();
        unsatzonmodellklasse& m = *p.u.module;
        const double temperatures[] = {4.0, 2.0, 6.0};
        for (int d = 1; d <= 3; ++d) p.Step(StepDate{0, k.hour, d, 1, 2021}, temperatures[d - 1]);
        EXPECT_EQ(m.outputs.thawingDegreeDays[1][1], 12.0);
        EXPECT_EQ(m.outputs.freezingDegreeDays[1][1], 0.0);
        m.outputs.soilTemperature[1][1][0] = 42.0;
        m.PreSpinUpFinish();
        const double* T = m.outputs.soilTemperature[1][1];
        EXPECT_EQ(T[0], 42.0);
        EXPECT_NEAR(T[1], 4.0, 1e-12);
        double t = 4.0;
        for (int k2 = 2; k2 <= 8; ++k2) {
            t += 0.25 * 0.06 / p.Lambda(1, k2, false);
            EXPECT_NEAR(T[k2], t, 1e-12) << k2;
        }
    }
}

TEST(PreSpinUp, RefusesWithoutHeatTransferOrAFreeGridEntry) {
    {
        SCOPED_TRACE("heat transfer off");
        PreSpin p;
        p.u.section.tail = "";
        ASSERT_EQ(p.Make(), 0) << p.u.c.Console();
        EXPECT_EQ(thrown_by([&] { p.u.module->PreSpinUpStep(StepDate{0, 1, 1, 1, 2021}); }), 1040);
        EXPECT_TRUE(p.u.Logged("heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"));
    }
    {
        SCOPED_TRACE("three free entries are not four");
        PreSpin p;
        ASSERT_EQ(p.Make(), 0) << p.u.c.Console();
        GridTable& table = *p.u.c.table;
        int first = table.FreeEntry();
        for (int i = first + 3; i < kGridTableLimit; ++i) table[i].gridName = "filler";
        EXPECT_EQ(thrown_by([&] { p.u.module->PreSpinUpStep(StepDate{0, 1, 1, 1, 2021}); }), 12);
        EXPECT_TRUE(p.u.Logged("no more free grids in memory, (max. 1000)!")) << p.u.c.Console();
        EXPECT_FALSE(table[first].HasGridName());
        for (int i = first + 3; i < kGridTableLimit; ++i) table[i].gridName.reset();
    }
    {
        SCOPED_TRACE("finished without a step");
        PreSpin p;
        ASSERT_EQ(p.Make(), 0) << p.u.c.Console();
        p.u.module->PreSpinUpFinish();
        EXPECT_TRUE(p.u.module->config.initTemperatureProfile) << "the initial profile stays pending";
    }
}
