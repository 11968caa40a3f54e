// The river exchange records with the groundwater model: their set-up with
// the river grids and statistics, the infiltration a river still gives, the
// step mean in EndStep, and the base flow every subbasin starts with.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gridio/zonalstatistic.h"
#include "tables/parameter_tables.h"
#include "tests/support/test_support.h"
#include "tests/unsatzon/column_kernel_fixture.h"
#include "tests/unsatzon/unsatzon_test_support.h"

namespace {

using namespace unsattest;

// Bound only when the river interaction is not 0; the set-up cases below show that a missing one
// fails with 33 and names itself in the log.
const char* const kRiverGrids[] = {"river_depth", "river_width", "river_links", "kolmation"};
// Needed whenever the groundwater model is active, whatever the interaction; with the model off
// none of them is looked up.
const char* const kGroundwaterGrids[] = {"aquifer_thickness_1", "gw_storage_coeff_1"};

// A module whose second stage runs as the application calls it.
struct RiverRun {
    // The callback runs before Make, so it can add grids and change the section while they still
    // feed the set-up. m is set only when Make returns 0, so a test must check made before it uses
    // m.
    explicit RiverRun(int nrows = 2, int ncols = 3, const std::function<void(RiverRun&)>& before = nullptr,
                      int layers = 10)
        : u(nrows, ncols, layers) {
        if (before) before(*this);
        here = std::make_unique<InFolder>(u.c.dir.path());
        made = u.Make();
        if (made == 0) m = u.module.get();
    }
    // The groundwater flag is set just before, as the application does.
    unsigned int Second(bool groundwater) {
        m->config.groundwaterModelActive = groundwater ? 1 : 0;
        unsigned int error = 99;
        try {
            m->InitTracers(error, 0, nullptr, u.c.statistics.data(), static_cast<int>(u.c.statistics.size()));
        } catch (int code) {
            if (static_cast<unsigned int>(code) != error) return 1000;  // the out-parameter must carry it
        }
        return error;
    }
    // Adds every river and groundwater grid as zeros except the names in skip, which lets a case
    // leave out exactly the grid it wants missing.
    void AddGrids(const std::vector<std::string>& skip) {
        auto add = [&](const char* name) {
            for (const std::string& s : skip)
                if (s == name) return;
            u.c.Add(name, 0.0);
        };
        for (const char* g : kRiverGrids) add(g);
        for (const char* g : kGroundwaterGrids) add(g);
    }
    // Scans entries 1 up to kGridTableLimit - 1 and never looks at entry 0, so 0 can mean "not
    // registered".
    int Entry(const std::string& name) const {
        for (int i = 1; i < kGridTableLimit; ++i)
            if ((*u.c.table)[i].GridNameIs(name)) return i;
        return 0;
    }
    // Counts every entry with the name, so a second set-up that registers instead of replacing
    // shows up as 2.
    int Count(const std::string& name) const {
        int n = 0;
        for (int i = 1; i < kGridTableLimit; ++i) n += (*u.c.table)[i].GridNameIs(name) ? 1 : 0;
        return n;
    }
    // Turns a subbasin code into its column in the Qg rows and zone tables, as the module's index
    // holds it.
    int Zone(int code) const { return m->inputs.soilZoneIndex[static_cast<std::size_t>(code)]; }

    UnsatCatchment u;
    std::unique_ptr<InFolder> here;
    // Stays -1 until the constructor has called Make.
    int made = -1;
    unsatzonmodellklasse* m = nullptr;
};

// Two subbasins (codes 1 and 2) with their own base-flow laws, a cell
// outside the zones and one of another region.
void two_subbasins(RiverRun& x) {
    // Cells (1,1) and (1,2) keep subbasin 1; (1,3) and (2,1) go to 2; (2,2) is outside the zones;
    // (2,3) is moved to region 1 by MPIRegions.
    double** zones = x.u.Grid("zonegrid_soilmodel");
    zones[1][3] = zones[2][1] = 2.0;
    zones[2][2] = -9999.0;
    x.u.c.Add("MPIRegions", 0.0)[2][3] = 1.0;
    // Area weights for the Qg means: subbasin 1 weighs 0.5 + 1.5 = 2, subbasin 2 weighs 1 + 2 = 3.
    double** w = x.u.c.Add("RelCellArea", 1.0);
    w[1][1] = 0.5;
    w[1][2] = 1.5;
    w[2][1] = 2.0;
    x.u.section.codes = "1 2";
    // One column per subbasin. The tests below read the fourth row as the recession constant (4,
    // or -1 for none) and the fifth as Q0 (0.5 and 0.8).
    x.u.section.parameters = {"2 2", "3 3", "0.1 0.1", "4 -1", "0.5 0.8", "0.2 0.2"};
}

}  // namespace

TEST(RiverExchange, SetUpByGroundwaterModelAndInteraction) {
    struct Case {
        std::string name;
        bool groundwater;
        int interaction;
        std::vector<std::string> missing;
        unsigned int code;
    };
    // The missing grids of a failing case are listed in lookup order, since only the first is
    // expected in the log.
    const std::vector<Case> cases = {
        {"no groundwater model needs none of the grids",
         false,
         2,
         {"river_depth", "river_width", "river_links", "kolmation", "aquifer_thickness_1", "gw_storage_coeff_1"},
         0},
        {"interaction 0 needs no river grids", true, 0, {"river_depth", "river_width", "river_links", "kolmation"}, 0},
        {"interaction 2 binds the river grids", true, 2, {}, 0},
        {"no colmation grid", true, 2, {"kolmation"}, 33},
        {"no river links", true, 1, {"river_links"}, 33},
        {"no aquifer thickness", true, 0, {"aquifer_thickness_1"}, 33},
        {"no storage coefficient", true, 0, {"gw_storage_coeff_1"}, 33},
    };
    // Each case builds a fresh run, so a grid added or skipped by one case never reaches the next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RiverRun r(2, 3, [&](RiverRun& x) {
            x.u.section.surfaceWater = k.interaction;
            // One cell outside the zones and one in another region, to check that both get nodata
            // in the exchange grids.
            x.u.Grid("zonegrid_soilmodel")[2][2] = -9999.0;
            x.u.c.Add("MPIRegions", 0.0)[2][3] = 1.0;
            x.AddGrids(k.missing);
        });
        ASSERT_EQ(r.made, 0) << r.u.c.Console();
        EXPECT_EQ(r.Second(k.groundwater), k.code);
        if (k.code != 0) {
            EXPECT_TRUE(r.u.Logged(k.missing.front() + " not found in memory")) << r.u.c.Console();
            continue;
        }
        unsatzonmodellklasse& m = *r.m;
        if (!k.groundwater) {
            EXPECT_EQ(m.GetRiverExchange(), nullptr);
            EXPECT_EQ(r.Entry("river_infiltration"), 0);
            EXPECT_EQ(r.Entry("river_exfiltration"), 0);
            EXPECT_EQ(m.outputs.gwinStatistic, nullptr);
            EXPECT_EQ(m.outputs.gwexStatistic, nullptr);
            EXPECT_EQ(m.inputs.riverLinks, nullptr);
            continue;
        }
        RiverExchange* records = m.GetRiverExchange();
        ASSERT_NE(records, nullptr);
        // Records 0..n for n subbasins; with one subbasin that is two records.
        ASSERT_EQ(m.state.riverExchangeRecords.size(), 2u) << "records 0..n";
        const RiverExchange zero{};
        // Compared bytewise against a value-initialised record, so every field must start at zero.
        EXPECT_EQ(std::memcmp(records, &zero, sizeof zero), 0);
        EXPECT_EQ(std::memcmp(records + 1, &zero, sizeof zero), 0);
        EXPECT_EQ(m.inputs.riverLinks != nullptr, k.interaction != 0);
        EXPECT_EQ(m.inputs.kolmation != nullptr, k.interaction != 0);
        EXPECT_EQ(m.inputs.aquiferThickness, r.u.Grid("aquifer_thickness_1"));
        EXPECT_EQ(m.inputs.gwStorageCoeff, r.u.Grid("gw_storage_coeff_1"));
        ASSERT_NE(m.outputs.gwinStatistic, nullptr);
        ASSERT_NE(m.outputs.gwexStatistic, nullptr);
        // Infiltration is registered first and exfiltration takes the next entry when that entry
        // is free.
        const int in = r.Entry("river_infiltration"), ex = r.Entry("river_exfiltration");
        ASSERT_GT(in, 0);
        EXPECT_EQ(ex, in + 1);
        EXPECT_EQ(m.state.riverInfiltrationEntry, in);
        EXPECT_EQ(m.state.riverExfiltrationEntry, ex);
        EXPECT_TRUE((*r.u.c.table)[in].fileName == std::string("gwin.asc"));
        EXPECT_TRUE((*r.u.c.table)[ex].fileName == std::string("gwex.asc"));
        // Own cells start at 0; cells outside the zones and cells of another region hold -9999.
        for (int e : {in, ex}) {
            double** g = (*r.u.c.table)[e].grid;
            EXPECT_EQ(g[1][1], 0.0);
            EXPECT_EQ(g[2][1], 0.0);
            EXPECT_EQ(g[2][2], -9999.0) << "outside the zones";
            EXPECT_EQ(g[2][3], -9999.0) << "another region";
        }
    }
}

// A full table refuses with 12; a taken entry after the first free one is
// skipped, not overwritten; a second set-up replaces the first; the clean-up
// unregisters both grids.
TEST(RiverExchange, GridEntriesTakenAndGivenBack) {
    {
        RiverRun r;
        r.AddGrids({});
        ASSERT_EQ(r.made, 0) << r.u.c.Console();
        // Names every free entry, so the set-up finds none and must refuse with 12 before
        // registering anything.
        for (int i = 1; i < kGridTableLimit; ++i)
            if (!(*r.u.c.table)[i].HasGridName()) (*r.u.c.table)[i].gridName = "filler";
        EXPECT_EQ(r.Second(true), 12u);
        EXPECT_TRUE(r.u.Logged("no more free grids in memeory, (max. 1000)!")) << r.u.c.Console();
        EXPECT_EQ(r.Entry("river_infiltration"), 0);
    }
    RiverRun r;
    r.AddGrids({});
    ASSERT_EQ(r.made, 0) << r.u.c.Console();
    int free = r.u.c.table->FreeEntry();
    // A taken entry right after the first free one: exfiltration has to skip it and land on free +
    // 2, while the foreign grid keeps both its place and its pointer.
    double** foreign = r.u.c.Add("foreign", 7.0, free + 1);
    ASSERT_EQ(r.Second(true), 0u) << r.u.c.Console();
    EXPECT_EQ(r.Entry("river_infiltration"), free);
    EXPECT_EQ(r.Entry("river_exfiltration"), free + 2);
    EXPECT_EQ(r.Entry("foreign"), free + 1);
    EXPECT_EQ((*r.u.c.table)[free + 1].grid, foreign);

    // A second set-up must replace its two entries, not add another pair, and it must still leave
    // statistics behind.
    ASSERT_EQ(r.Second(true), 0u);
    EXPECT_EQ(r.Count("river_infiltration"), 1);
    EXPECT_EQ(r.Count("river_exfiltration"), 1);
    EXPECT_NE(r.m->outputs.gwinStatistic, nullptr);

    // Cleanup gives back both entries, the records and the statistics, and leaves the foreign grid
    // where it was.
    r.m->Cleanup();
    EXPECT_EQ(r.Entry("river_infiltration"), 0);
    EXPECT_EQ(r.Entry("river_exfiltration"), 0);
    EXPECT_EQ(r.m->GetRiverExchange(), nullptr);
    EXPECT_EQ(r.m->outputs.gwinStatistic, nullptr);
    EXPECT_EQ(r.Entry("foreign"), free + 1);
}

// Two cells of one river, field 10 / K = 1 m3/s, each able to take 0.7 m3/s:
// the first takes 0.7, the second what is left.
TEST(RiverExchange, LaterCellsOfARiverGetWhatIsLeft) {
    KernelCell k(10, 0.1, "", 2);
    ASSERT_EQ(k.made, 0);
    // Two cells in one row. colmation 0.7/500 over a 5 m wide bed of a 100 m cell (500 m2) lets
    // each cell take 0.7 m3/s at 1 m of head.
    std::vector<double> depth(2, 0.35), width(2, 5.0), colmation(2, 0.7 / 500.0), links(2, 1.0);
    std::vector<double*> rows[4];
    // Builds a 1-based row table: row 1 points one element before the data, so [1][1] and [1][2]
    // address v[0] and v[1]. The rows vectors must outlive the module's use of them, which ends at
    // the reset below.
    auto bind = [&](std::vector<double>& v, std::vector<double*>& r) {
        r = {nullptr, v.data() - 1};
        return r.data();
    };
    k.m->inputs.riverDepth = bind(depth, rows[0]);
    k.m->inputs.riverWidth = bind(width, rows[1]);
    k.m->inputs.kolmation = bind(colmation, rows[2]);
    k.m->inputs.riverLinks = bind(links, rows[3]);
    std::vector<RiverExchange> records(2, RiverExchange{});
    // 4 m3/s spread over 4 sub-steps gives 1 m3/s per sub-step, the amount the two cells share.
    records[1].flowm3s = 4.0;
    records[1].speed = 0.8;  // 5 m2: 1 m of water over the 5 m width
    k.m->state.riverExchange = records.data();
    k.m->config.groundwaterModelActive = 1;
    k.m->SetSubStepCount(4);
    k.SetTheta(0.2);
    // The table in layer 9 at 99.15 m lies below the bed at 99.65 m, so water moves from the river
    // into the soil.
    k.SetTable(9, 99.15);
    k.col.head[4] = 99.65;  // the bed: 1 m below the water surface of the river
    const double area = 100.0 * 100.0;
    std::vector<double> taken;
    for (int cell = 0; cell < 2; ++cell) {
        SoilColumn& c = k.col;
        // Both calls use the same column. The second cell sees the first one's 0.7 through the
        // record's infiltration, so it is limited to 1 - 0.7 = 0.3.
        k.m->RiverExchangeFluxes(1, 1, 9, c.riverInflow, c.riverOutflow, 600.0, c.riverConcentration, c.thetaLow,
                                 c.thetaHigh, c.thetaOld, c.thetaMean, c.type, c.bottomElevation, c.head, c.thickness,
                                 &c.totalRiverInflow, &c.totalRiverOutflow);
        taken.push_back(c.totalRiverInflow * area);
        // The module adds this itself after a column's inner step; the test repeats it by hand
        // between the two calls.
        records[1].infiltration += area * c.totalRiverInflow;  // the column's addition after its inner step
    }
    EXPECT_NEAR(taken[0], 0.7, 1e-12);
    EXPECT_NEAR(taken[1], 0.3, 1e-12);
    EXPECT_NEAR(records[1].infiltration, 1.0, 1e-12);
    // Unbinds the local vectors before they go out of scope, so the module holds no pointers into
    // freed storage.
    k.m->inputs.riverDepth = k.m->inputs.riverWidth = k.m->inputs.kolmation = k.m->inputs.riverLinks = nullptr;
    k.m->state.riverExchange = nullptr;
}

// Sub-step sums 1, 1, 2 and 0 m3/s over K = 4: EndStep leaves their mean.
TEST(RiverExchange, EndStepLeavesTheStepMean) {
    RiverRun r(1, 2, [](RiverRun& x) {
        x.u.subSteps = 4;
        x.AddGrids({});
    });
    ASSERT_EQ(r.made, 0) << r.u.c.Console();
    ASSERT_EQ(r.Second(true), 0u) << r.u.c.Console();
    RiverExchange* records = r.m->GetRiverExchange();
    ASSERT_NE(records, nullptr);
    // One sum per sub-step, each followed by the module's averaging call. EndStep must leave (1 +
    // 1 + 2 + 0) / 4 = 1 and clear the running mean.
    for (const double sum : {1.0, 1.0, 2.0, 0.0}) {
        records[1].infiltration += sum;
        r.m->AverageRiverExchange();
    }
    r.m->EndStep(StepDate{0, 1, 1, 6, 2020}, 0);
    EXPECT_EQ(records[1].infiltration, 1.0);
    EXPECT_EQ(records[1].infiltrationMean, 0.0);
}

// Exfiltration from a table above the river bed: both river statistics take
// K times the cells' grids, and the base flow statistic the exfiltration too.
TEST(RiverExchange, RiverStatisticsTakeTheStepOfTheGrids) {
    std::unique_ptr<LanduseTable> landuse;
    // landuse lives outside the run so the table it points to outlives Make and every step.
    RiverRun r(1, 2, [&](RiverRun& x) {
        const std::string path = x.u.c.dir.file("landuse.txt");
        testsupport::write_file(path,
                                "1\n1 grass method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;"
                                " LimitReduWet = 0.5;\n JulDays = 60 120 200 300;\n Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60"
                                " 70 80; LAI = 1 2 3 4;\n Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2"
                                " 1.4 1.6;\n AltDep = 0 0 0 0;\n}\n");
        std::FILE* f = std::fopen(path.c_str(), "r");
        landuse = read_landuse_section(f, x.u.c.log, 2);
        std::fclose(f);
        x.u.c.settings.landuseTable = landuse.get();
        x.u.c.Add("precipitation", 0.0);
        // K = 2 sub-steps, interaction 1 (exfiltration only), and a river only in cell (1,1).
        x.u.subSteps = 2;
        x.u.section.surfaceWater = 1;
        x.u.section.statCode = "2001";
        x.AddGrids({});
        x.u.Grid("river_depth")[1][1] = 0.8;
        x.u.Grid("river_width")[1][1] = 5.0;
        x.u.Grid("kolmation")[1][1] = 1e-5;
        x.u.Grid("river_links")[1][1] = 1.0;
    });
    ASSERT_EQ(r.made, 0) << r.u.c.Console();
    ASSERT_EQ(r.Second(true), 0u) << r.u.c.Console();
    unsatzonmodellklasse& m = *r.m;
    const StepDate d{0, 1, 1, 6, 2020};
    m.BeginStep(d, 0);
    m.RunSubStep(d, 1);
    const double out = m.outputs.riverExfiltrationGrid[1][1] + m.outputs.riverExfiltrationGrid[1][2];
    EXPECT_GT(m.outputs.riverExfiltrationGrid[1][1], 0.0) << r.u.c.Console();
    EXPECT_EQ(m.outputs.riverExfiltrationGrid[1][2], 0.0) << "no river";
    // After one sub-step the statistic holds K = 2 times the grid values, so a step's statistic
    // works out to the grid's mean over its sub-steps.
    EXPECT_DOUBLE_EQ(m.outputs.gwexStatistic->zones[1].valueSum, 2.0 * out);
    EXPECT_EQ(m.outputs.gwinStatistic->zones[1].valueSum, 0.0) << "interaction 1 takes nothing from the river";
    // Both own cells count toward the weight, the cell without a river included.
    EXPECT_EQ(m.outputs.gwinStatistic->zones[1].weightSum, 2.0) << "every own cell counts";
    EXPECT_EQ(m.outputs.qbStatistic->zones[1].valueSum, m.outputs.gwexStatistic->zones[1].valueSum);
    m.RunSubStep(d, 2);
    m.EndStep(d, 0);
    // The statistic file appears only after the flush; its header names the exfiltration as base
    // flow.
    m.FlushBuffers();
    EXPECT_TRUE(testsupport::read_file(r.u.c.dir.file("gwex.stat")).find("base flow (exfiltration into rivers") !=
                std::string::npos);
}

// Without the groundwater model each own cell gets Q0 exp(d / kelsqlat) from its
// table depth d, and Qg the area-weighted mean of its subbasin.
TEST(RiverExchange, InitialBaseflowWithoutGroundwaterModel) {
    RiverRun r(2, 3, two_subbasins);
    ASSERT_EQ(r.made, 0) << r.u.c.Console();
    unsatzonmodellklasse& m = *r.m;
    // Depths 0, -2, -1 and -3 m, chosen so that exp(d / kelsqlat) can be checked directly: at d =
    // 0 the base flow equals Q0.
    m.outputs.groundwaterDistance[1][1] = 0.0;
    m.outputs.groundwaterDistance[1][2] = -2.0;
    m.outputs.groundwaterDistance[1][3] = -1.0;
    m.outputs.groundwaterDistance[2][1] = -3.0;
    // A cell of another region; its value must survive the set-up.
    m.outputs.baseflow[2][3] = 42.0;
    ASSERT_EQ(r.Second(false), 0u) << r.u.c.Console();
    // Q0 exp(d / kelsqlat) with Q0 0.5, d -2 and kelsqlat 4 gives 0.5 e^-0.5, about 0.303.
    const double b12 = 0.5 * std::exp(-2.0 / 4.0);
    EXPECT_EQ(m.outputs.baseflow[1][1], 0.5) << "a table at the surface gives the largest base flow";
    EXPECT_NEAR(m.outputs.baseflow[1][2], b12, 1e-15);
    EXPECT_EQ(m.outputs.baseflow[1][3], 0.8) << "no recession: constant";
    EXPECT_EQ(m.outputs.baseflow[2][1], 0.8);
    EXPECT_EQ(m.outputs.baseflow[2][3], 42.0) << "another region";
    double** qg = m.GetQg();
    // Area-weighted mean of subbasin 1: (0.5 * 0.5 + 1.5 * 0.303) / 2.
    EXPECT_NEAR(qg[0][r.Zone(1)], (0.5 * 0.5 + 1.5 * b12) / 2.0, 1e-15);
    EXPECT_NEAR(qg[0][r.Zone(2)], 0.8, 1e-15);
    EXPECT_EQ(m.inputs.soilZoneTable[1].valueSum, 3.0) << "the zone table keeps its cell count";
}

// With the groundwater model the base flow grid is taken as it is; the
// tracers' Qg rows are base-flow weighted means of the concentration at the
// table, 0 for a subbasin without base flow.
TEST(RiverExchange, InitialBaseflowWithGroundwaterModelAndTracer) {
    RiverRun r(2, 3, [](RiverRun& x) {
        two_subbasins(x);
        x.AddGrids({});
    });
    ASSERT_EQ(r.made, 0) << r.u.c.Console();
    unsatzonmodellklasse& m = *r.m;
    // The concentration at the table; the name carries the module's own name.
    double** c = r.u.c.Add("concstor_tracer_1_" + m.moduleName, 0.0);
    c[1][1] = 10.0;
    c[1][2] = 20.0;
    c[1][3] = 5.0;
    m.outputs.baseflow[1][1] = 2.0;
    m.outputs.baseflow[1][2] = 4.0;
    // Subbasin 2 has no base flow at all, so its Qg must come out 0 rather than a division by zero
    // weight.
    m.outputs.baseflow[1][3] = m.outputs.baseflow[2][1] = 0.0;
    ASSERT_EQ(r.Second(true), 0u) << r.u.c.Console();
    EXPECT_EQ(m.outputs.baseflow[1][1], 2.0);
    EXPECT_EQ(m.outputs.baseflow[1][2], 4.0);
    EXPECT_NEAR(m.GetQg()[0][r.Zone(1)], (0.5 * 2.0 + 1.5 * 4.0) / 2.0, 1e-15);
    EXPECT_EQ(m.GetQg()[0][r.Zone(2)], 0.0);

    // With a tracer counted, the exchange set-up also binds a groundwater tracer grid; a missing
    // one throws an int and is logged.
    m.tracerCount = 1;  // as the tracer set-up leaves it
    const int size = static_cast<int>(r.u.c.statistics.size());
    EXPECT_THROW(m.SetUpRiverExchange(r.u.c.statistics.data(), size), int) << "no groundwater tracer grid";
    EXPECT_TRUE(r.u.Logged("concstor_tracer_1_layer_1_groundwater_flow not found in memory"));
    double** groundwaterTracer = r.u.c.Add("concstor_tracer_1_layer_1_groundwater_flow", 0.0);
    m.SetUpRiverExchange(r.u.c.statistics.data(), size);
    // Index 0 is left unused and index 1 holds tracer 1.
    ASSERT_EQ(m.inputs.groundwaterTracerGrids.size(), 2u);
    EXPECT_EQ(m.inputs.groundwaterTracerGrids[1], groundwaterTracer);
    m.MakeRunoffArrays();
    // Recomputes Qg with the tracer rows, which is why the runoff arrays are made first.
    m.InitialBaseflow();
    double** qg = m.GetQg();
    // Weights are area times base flow: (1 * 10 + 6 * 20) / (1 + 6) = 130 / 7, about 18.57.
    EXPECT_NEAR(qg[1][r.Zone(1)], (0.5 * 2.0 * 10.0 + 1.5 * 4.0 * 20.0) / (0.5 * 2.0 + 1.5 * 4.0), 1e-14);
    EXPECT_EQ(qg[1][r.Zone(2)], 0.0);
    // Reset so later code does not look for tracer grids that this module never bound.
    m.tracerCount = 0;
}

// The base flow, Qg and the river grids are the same for 1, 2 and 8 threads.
TEST(RiverExchange, SameForOneTwoAndEightThreads) {
    // 520 by 520 cells (270400) is enough for the loops to spread over several threads.
    const int n = 520;  // enough cells for the loops to start threads
    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        std::vector<double> out;
        RiverRun r(n, n, [](RiverRun& x) {
            double** zones = x.u.Grid("zonegrid_soilmodel");
            for (int i = 1; i <= 520; ++i)
                for (int j = 1; j <= 520; ++j) zones[i][j] = 1.0 + (i * 7 + j) % 2;
            x.u.section.codes = "1 2";
            x.u.section.parameters = {"2 2", "3 3", "0.1 0.1", "4 2", "0.5 0.8", "0.2 0.2"};
        }, 2);
        EXPECT_EQ(r.made, 0) << r.u.c.Console();
        if (r.made != 0) return out;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) r.m->outputs.groundwaterDistance[i][j] = -0.001 * ((i * 31 + j * 17) % 997);
        EXPECT_EQ(r.Second(false), 0u);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) out.push_back(r.m->outputs.baseflow[i][j]);
        // Qg of both subbasins goes in with the cell values, so the area-weighted sums are
        // compared across thread counts too.
        out.push_back(r.m->GetQg()[0][1]);
        out.push_back(r.m->GetQg()[0][2]);
        return out;
    };
    expect_same_at_thread_counts(run);
}
