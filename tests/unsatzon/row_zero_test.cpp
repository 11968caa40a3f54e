// In-order re-infiltration: the river-link cells computed in row 0, in link
// order, on one thread, and copied back.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "framework/routing_exchange.h"
#include "setup/river_links.h"
#include "tables/parameter_tables.h"
#include "tests/unsatzon/grass_landuse.h"
#include "tests/unsatzon/unsatzon_test_support.h"

namespace {

using namespace unsattest;

// The link lists as the set-up hands them over: cells with a "river_links" value above 0
// grouped by code, highest first; the longest link first; one process, one region.
struct Links {
    std::vector<std::unique_ptr<RiverLink>> links;
    std::vector<std::vector<RiverLinkCell>> own, exchange;

    Links(double** codes, double** elevation, int nrows, int ncols) {
        std::vector<RiverLinkCell> cells;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (codes[r][c] > 0) {
                    RiverLinkCell cell;
                    cell.row = r;
                    cell.col = c;
                    cell.link = static_cast<int>(codes[r][c]);
                    cell.elevation = elevation[r][c];
                    cells.push_back(cell);
                }
        std::stable_sort(cells.begin(), cells.end(), [](const RiverLinkCell& a, const RiverLinkCell& b) {
            return a.link != b.link ? a.link < b.link : a.elevation > b.elevation;
        });
        for (RiverLinkCell& cell : cells) {
            if (links.empty() || links.back()->code != cell.link)
                links.push_back(std::make_unique<RiverLink>(cell.link, 0));
            cell.position = links.back()->cellCount;
            links.back()->AddCell(cell);
        }
        std::stable_sort(links.begin(), links.end(), [](const auto& a, const auto& b) {
            return a->cellCount > b->cellCount;
        });
        own.assign(1, {});
        exchange.assign(1, {});
        for (const auto& link : links)
            for (const RiverLinkCell& cell : link->cells) {
                own[0].push_back(cell);
                exchange[0].push_back(cell);
            }
    }
    void HandTo(unsatzonmodellklasse& m) const {
        m.inputs.rowZeroLinks = &links;
        m.inputs.ownRegionLinkCells = &own;
        m.inputs.exchangeCells = &exchange;
    }
};

// 48 x 40 cells (enough for threads) sloping down the rows, with two river links: code 1
// down column 20, code 2 along row 40; every other cell of "river_links" is 0, not nodata.
struct RiverCatchment {
    static constexpr int kRows = 48, kCols = 40;

    explicit RiverCatchment(int interaction, const std::function<void(RiverCatchment&)>& before = nullptr)
        : u(kRows, kCols, 10, 0.1) {
        landuse = grass_landuse(u.c);
        u.c.settings.landuseTable = landuse.get();
        u.c.Add("precipitation", 0.0);
        double** links = u.c.Add("river_links", 0.0);
        double** dem = u.Grid("[elevation_model]");
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) dem[r][c] = 500.0 - 2.0 * r - 0.5 * c;
        for (int r = 5; r <= 30; ++r) links[r][20] = 1;
        for (int c = 3; c <= 12; ++c) links[40][c] = 2;
        u.section.surfaceWater = interaction;
        u.section.method = 3;
        u.section.minStep = "300";
        u.section.tail = "[unsatzon_tuning]\nmax_error = 1e-6\nmax_iterations = 100\n";
        u.subSteps = 2;
        if (before) before(*this);
        here = std::make_unique<InFolder>(u.c.dir.path());
        made = u.Make();
        if (made != 0) return;
        m = u.module.get();
        lists = std::make_unique<Links>(links, dem, kRows, kCols);
        lists->HandTo(*m);
        unsigned int tracerError = 0;
        m->InitTracers(tracerError, 0, nullptr, nullptr, 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                u.Grid("precipitation")[r][c] = (r * 7 + c * 3) % 11 * 1.5;
                u.Grid("pot_transpiration1")[r][c] = 0.05 * (c % 5);
                m->outputs.groundwaterLevel[r][c] = 2 + (r + c) % 7;
            }
    }
    // One river, subbasin 1, with its bed above the water table: the grids its
    // columns exchange through (for the set-up hook).
    static void OneRiverWithBed(RiverCatchment& x) {
        x.u.c.Add("river_infiltration", 0.0);
        x.u.c.Add("river_depth", 0.5);
        x.u.c.Add("river_width", 4.0);
        x.u.c.Add("kolmation", 1e-5);
        x.u.section.iniGwLevel = "0.9";  // the table below the river bed
        for (int c = 3; c <= 12; ++c) x.u.Grid("river_links")[40][c] = 0;
    }
    // The module takes its river water from these exchange records.
    void CoupleRivers(RiverExchange* rivers) {
        m->config.groundwaterModelActive = 1;
        m->inputs.riverDepth = u.Grid("river_depth");
        m->inputs.riverWidth = u.Grid("river_width");
        m->inputs.kolmation = u.Grid("kolmation");
        m->state.riverExchange = rivers;
        m->prepareMPIReinfiltration();
    }
    void Step(int hour) {
        const StepDate d{0, hour, 1, 6, 2020};
        m->BeginStep(d, 0);
        for (int j = 1; j <= u.subSteps; ++j) m->RunSubStep(d, j);
        m->EndStep(d, 0);
    }
    // Every value the steps leave in the result grids and the soil water.
    std::vector<double> Results() {
        std::vector<double> out;
        for (double** g : {m->outputs.directflow, m->outputs.interflow, m->outputs.baseflow, m->outputs.sb2Grid,
                           m->outputs.groundwaterDistance, m->outputs.groundwaterLevel, m->outputs.groundwaterRecharge,
                           m->outputs.totalInfiltration, u.Grid("real_transpiration0")})
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) out.push_back(g[r][c]);
        for (double*** s : {m->outputs.theta, m->outputs.hydraulicHeads, m->outputs.qDown})
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    for (int k = 0; k <= m->config.maxLayerCount; ++k) out.push_back(s[r][c][k]);
        out.push_back(static_cast<double>(m->state.lastCounts.cells));
        out.push_back(static_cast<double>(m->state.lastCounts.iterations));
        return out;
    }

    UnsatCatchment u;
    std::unique_ptr<LanduseTable> landuse;
    std::unique_ptr<InFolder> here;
    std::unique_ptr<Links> lists;
    int made = -1;
    unsatzonmodellklasse* m = nullptr;
};

// The module's row 0 of a grid; the grid holds it only while a sub-step runs.
const double* row_zero(const unsatzonmodellklasse& m, double** grid) {
    const std::vector<double**>& grids = m.state.rowZeroGrids;
    const auto at = std::find(grids.begin(), grids.end(), grid);
    return at == grids.end() ? nullptr : m.state.rowZeroRows[static_cast<std::size_t>(at - grids.begin())].data();
}

class ThreadCount {
public:
    explicit ThreadCount(int n) : before_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(before_); }

private:
    int before_;
};

TEST(RowZero, PreparationGathersTheLinkCellsInLinkOrder) {
    RiverCatchment k(2);
    ASSERT_EQ(k.made, 0) << k.u.c.Console();
    unsatzonmodellklasse& m = *k.m;
    const long values = m.prepareMPIReinfiltration();
    const long cells = 26 + 10;
    ASSERT_EQ(m.state.rowZeroCells, cells);
    EXPECT_EQ(m.validColumns[0].first, 0);
    EXPECT_EQ(m.validColumns[0].last, cells - 1);
    EXPECT_EQ(values, m.state.rowZeroGridCount + 4L * (m.config.maxLayerCount + 1)) << "four soil stacks without heat";
    EXPECT_EQ(m.state.rowZeroStackCount, 4);
    EXPECT_EQ(std::count(m.state.rowZeroGrids.begin(), m.state.rowZeroGrids.end(), nullptr), 0);
    EXPECT_EQ(std::count(m.state.rowZeroGrids.begin(), m.state.rowZeroGrids.end(), m.outputs.pondingStorage), 0)
        << "no pond in this run: the grid takes no room";
    // The longer link first, each from its highest cell down.
    double** dem = k.u.Grid("[elevation_model]");
    const double* demRow = row_zero(m, dem);
    ASSERT_NE(demRow, nullptr);
    for (long j = 0; j < 26; ++j) EXPECT_EQ(demRow[j], dem[5 + j][20]) << "column " << j;
    for (long j = 26; j < cells; ++j) EXPECT_EQ(demRow[j], dem[40][3 + (j - 26)]) << "column " << j;
    EXPECT_EQ(m.outputs.theta[0][3][4], m.outputs.theta[8][20][4]);
    EXPECT_EQ(row_zero(m, m.inputs.riverLinks)[30], 2.0);
}

// Row 0 of a grid is lent while a sub-step computes it: before and after, every
// grid holds its own row 0 again (none here, or a row its owner made), so that an
// owner freeing its grid, before this module ends or after, frees only its own rows.
TEST(RowZero, GridsHoldTheirOwnRowZeroBetweenSubSteps) {
    std::vector<RiverExchange> rivers(2, RiverExchange{});
    RiverCatchment k(2, RiverCatchment::OneRiverWithBed);
    ASSERT_EQ(k.made, 0) << k.u.c.Console();
    unsatzonmodellklasse& m = *k.m;
    double** precipitation = k.u.Grid("precipitation");
    std::vector<double> ownRow(RiverCatchment::kCols + 1, 0.0);
    precipitation[0] = ownRow.data();  // a row 0 of the grid's owner
    rivers[1].flowm3s = 0.02;
    rivers[1].speed = 0.5;
    k.CoupleRivers(rivers.data());
    ASSERT_GT(m.state.rowZeroGridCount, 20);
    ASSERT_NE(row_zero(m, precipitation), nullptr) << "the water input is a row-0 grid";
    auto ownRowsBack = [&](const char* when) {
        for (double** g : m.state.rowZeroGrids)
            EXPECT_EQ(g[0], g == precipitation ? ownRow.data() : nullptr) << when;
    };
    ownRowsBack("after the preparation");
    EXPECT_EQ(row_zero(m, k.u.Grid("[elevation_model]"))[0], k.u.Grid("[elevation_model]")[5][20])
        << "the module's row holds the link cells";
    k.Step(1);
    ownRowsBack("after a step");
    EXPECT_GT(m.outputs.riverInfiltrationGrid[5][20], 0.0) << "the link cells were computed in row 0";
    // A sub-step that fails gives the rows back all the same.
    k.u.Grid("river_links")[5][20] = 7;  // no subbasin has this code
    const StepDate d{0, 2, 1, 6, 2020};
    m.BeginStep(d, 0);
    EXPECT_THROW(m.RunSubStep(d, 1), int);
    ownRowsBack("after a failed sub-step");
    m.state.riverExchange = nullptr;
    precipitation[0] = nullptr;
}

// The record carries every grid and stack of the cell, bit for bit.
TEST(RowZero, PackingACellAndUnpackingItIntoAnotherMakesThemEqual) {
    RiverCatchment k(2);
    ASSERT_EQ(k.made, 0) << k.u.c.Console();
    unsatzonmodellklasse& m = *k.m;
    const long values = m.prepareMPIReinfiltration();
    ASSERT_GT(values, 0);
    double v = 0.25;
    for (double** g : m.state.rowZeroGrids) g[3][4] = (v += 1.0);
    for (const auto& s : m.state.rowZeroStacks)
        for (int l = 0; l < s.levels; ++l) s.stack[3][4][l] = (v += 1.0);
    m.state.rowZeroGrids.front()[3][4] = -0.0;  // the sign of zero is a bit of its own
    std::vector<double> buffer(static_cast<std::size_t>(values) + 3, 7.0);
    EXPECT_EQ(m.PackCell(3, 4, buffer.data(), 3), values + 3);
    EXPECT_EQ(m.UnpackCell(17, 9, buffer.data(), 3), values + 3);
    for (std::size_t i = 0; i < m.state.rowZeroGrids.size(); ++i)
        EXPECT_EQ(std::memcmp(&m.state.rowZeroGrids[i][17][9], &m.state.rowZeroGrids[i][3][4], sizeof(double)), 0)
            << "grid " << i;
    for (const auto& s : m.state.rowZeroStacks)
        for (int l = 0; l < s.levels; ++l) EXPECT_EQ(s.stack[17][9][l], s.stack[3][4][l]) << "level " << l;
    EXPECT_EQ(m.outputs.theta[17][10][2], m.outputs.theta[1][1][2]) << "the neighbour is untouched";
}

// Without a groundwater model the river gives nothing: the gathered cells must come out
// exactly as if they had been computed in place, and for any thread count.
TEST(RowZero, InteractionTwoWithoutGroundwaterEqualsInteractionZero) {
    auto run = [](int interaction, int threads) {
        ThreadCount t(threads);
        RiverCatchment k(interaction);
        EXPECT_EQ(k.made, 0) << k.u.c.Console();
        if (k.made != 0) return std::vector<double>{};
        k.m->prepareMPIReinfiltration();
        if (interaction == 2) {
            EXPECT_EQ(k.m->state.rowZeroCells, 36);
        }
        for (int h = 1; h <= 3; ++h) k.Step(h);
        return k.Results();
    };
    const auto reference = run(0, 1);
    ASSERT_FALSE(reference.empty());
    for (int threads : {1, 2, 8}) EXPECT_TRUE(run(2, threads) == reference) << threads << " threads";
}

// The control point on a link cell is computed in row 0: its rows of every sub-step are
// written all the same.
TEST(RowZero, AControlPointOnALinkKeepsItsRows) {
    auto run = [](int interaction) {
        RiverCatchment k(interaction, [](RiverCatchment& x) { x.u.section.controlPoint = "10 20"; });
        EXPECT_EQ(k.made, 0) << k.u.c.Console();
        std::vector<std::string> files;
        if (k.made != 0) return files;
        k.m->prepareMPIReinfiltration();
        k.Step(1);
        k.Step(2);
        k.m->FlushBuffers();
        for (const char* name : {"other.txt", "etr.txt", "interflow.txt", "theta.txt"}) {
            std::ifstream in(name);
            files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return files;
    };
    const auto inPlace = run(0);
    const auto inRowZero = run(2);
    ASSERT_EQ(inPlace.size(), 4u);
    const char* names[] = {"other.txt", "etr.txt", "interflow.txt", "theta.txt"};
    for (std::size_t i = 0; i < inPlace.size(); ++i) {
        EXPECT_EQ(std::count(inPlace[i].begin(), inPlace[i].end(), '\n'), 5)
            << names[i] << ": a header and four sub-steps";
        EXPECT_EQ(inRowZero[i], inPlace[i]) << names[i];
    }
}

// A river that carries less than its cells could take: the first cells along the link
// take it all, in link order, and the river sums are the same for any thread count.
TEST(RowZero, TheRiverIsSharedOutInLinkOrder) {
    struct Outcome {
        std::vector<double> taken;  // per link cell of river 1, in link order
        double mean = 0.0;
        std::vector<double> results;
    };
    auto run = [](int threads) {
        ThreadCount t(threads);
        std::vector<RiverExchange> rivers(2, RiverExchange{});
        RiverCatchment k(2, RiverCatchment::OneRiverWithBed);
        Outcome o;
        EXPECT_EQ(k.made, 0) << k.u.c.Console();
        if (k.made != 0) return o;
        unsatzonmodellklasse& m = *k.m;
        // 0.01 m3/s per sub-step: a few cells' worth.
        rivers[1].flowm3s = 0.02;
        rivers[1].speed = 0.5;
        k.CoupleRivers(rivers.data());
        k.Step(1);
        for (int r = 5; r <= 30; ++r) o.taken.push_back(m.outputs.riverInfiltrationGrid[r][20]);
        o.mean = rivers[1].infiltration;  // the end of the step made the mean the river's take
        o.results = k.Results();
        m.state.riverExchange = nullptr;
        return o;
    };
    const Outcome one = run(1);
    ASSERT_EQ(one.taken.size(), 26u);
    // Taken from the top of the link down: once a cell gets less than the one above, the rest get nothing.
    EXPECT_GT(one.taken.front(), 0.0);
    EXPECT_EQ(one.taken.back(), 0.0) << "the river ran dry before its last cell";
    // The top cells take their fill, one takes the rest, and every cell below it gets nothing.
    const auto dry = std::find(one.taken.begin(), one.taken.end(), 0.0);
    ASSERT_GT(dry - one.taken.begin(), 2);
    EXPECT_TRUE(std::all_of(one.taken.begin(), dry, [](double x) { return x > 0.0; }));
    EXPECT_TRUE(std::all_of(dry, one.taken.end(), [](double x) { return x == 0.0; }));
    EXPECT_LT(*(dry - 1), 0.9 * one.taken.front()) << "the last one to take found the river nearly empty";
    EXPECT_GT(one.mean, 0.0);
    EXPECT_LE(one.mean, 0.01 * (1 + 1e-12)) << "at most the flow of a sub-step, averaged";
    for (int threads : {2, 8}) {
        const Outcome o = run(threads);
        EXPECT_TRUE(o.taken == one.taken) << threads << " threads";
        EXPECT_EQ(o.mean, one.mean) << threads << " threads";
        EXPECT_TRUE(o.results == one.results) << threads << " threads";
    }
}

// The water routing withdraws for a step (the step mean of field 13 over the
// whole step) is the water the link cells took in, whatever the number of
// sub-steps and of the cells' inner steps; the river never gives more than
// its flow of a sub-step.
TEST(RowZero, RoutingWithdrawsWhatTheColumnsTookIn) {
    struct Case {
        std::string name;
        int subSteps;
        double flow;  // m3/s
    };
    for (const Case& c : std::vector<Case>{{"two sub-steps, plenty", 2, 4.0},
                                           {"three sub-steps, plenty", 3, 4.0},
                                           {"two sub-steps, the river runs dry", 2, 0.02}}) {
        SCOPED_TRACE(c.name);
        std::vector<RiverExchange> rivers(2, RiverExchange{});
        RiverCatchment k(2, [&](RiverCatchment& x) {
            RiverCatchment::OneRiverWithBed(x);
            x.u.subSteps = c.subSteps;
            // A faster loam: the cells take two inner steps and more.
            x.u.soil = loam_table(x.u.c.log, 10, 0.1, "ksat = 2e-4; ");
            x.u.c.settings.soilTable = x.u.soil.get();
        });
        ASSERT_EQ(k.made, 0) << k.u.c.Console();
        unsatzonmodellklasse& m = *k.m;
        rivers[1].speed = 0.5;
        k.CoupleRivers(rivers.data());
        const double area = m.domain.cellsize * m.domain.cellsize;
        const double stepSeconds = 60.0 * k.u.section.step;
        int mostInnerSteps = 0;
        for (int hour = 1; hour <= 3; ++hour) {
            SCOPED_TRACE(hour);
            rivers[1].flowm3s = c.flow;
            const StepDate d{0, hour, 1, 6, 2020};
            m.BeginStep(d, 0);
            double received = 0.0;  // m3
            for (int j = 1; j <= c.subSteps; ++j) {
                m.RunSubStep(d, j);
                for (int r = 5; r <= 30; ++r) {
                    received += m.outputs.riverInfiltrationGrid[r][20] / 1000.0 * area;
                    mostInnerSteps = std::max(mostInnerSteps, static_cast<int>(m.outputs.numberOfSubsteps[r][20]));
                }
            }
            m.EndStep(d, 0);
            const double withdrawn = rivers[1].infiltration * stepSeconds;  // routing's take over the step
            EXPECT_GT(received, 0.0);
            EXPECT_NEAR(withdrawn, received, 1e-12 * received);
            EXPECT_LE(rivers[1].infiltration, c.flow / c.subSteps * (1 + 1e-12)) << "no more than the river carries";
            rivers[1].infiltration = 0.0;  // as routing leaves it after its step
        }
        EXPECT_GT(mostInnerSteps, 1) << "the cells must split their sub-steps for this to test anything";
        m.state.riverExchange = nullptr;
    }
}

TEST(RowZero, NothingToGatherMakesNothing) {
    struct Case {
        std::string name;
        int interaction;
        bool links;
        int tracers;
    };
    // Tracers are refused only when there is a cell to gather.
    for (const Case& c : std::vector<Case>{{"interaction 1", 1, true, 1}, {"no link cell", 2, false, 1}}) {
        SCOPED_TRACE(c.name);
        RiverCatchment k(c.interaction, [&](RiverCatchment& x) {
            if (!c.links) x.u.c.Rename("river_links", "no_river_links");
        });
        ASSERT_EQ(k.made, 0) << k.u.c.Console();
        if (!c.links) {
            k.lists->links.clear();
            k.lists->own[0].clear();
            k.lists->exchange[0].clear();
        }
        k.m->tracerCount = c.tracers;
        EXPECT_EQ(k.m->prepareMPIReinfiltration(), 0);
        k.m->tracerCount = 0;
        EXPECT_EQ(k.m->state.rowZeroGridCount, 0);
        EXPECT_EQ(k.m->validColumns[0].last, -1);
        EXPECT_EQ(k.u.Grid("[elevation_model]")[0], nullptr);
        k.Step(1);
        EXPECT_EQ(k.m->state.lastCounts.cells, 48 * 40) << "every cell in place";
    }
}

TEST(RowZero, FailuresStopWithTheirCode) {
    struct Case {
        std::string name;
        std::function<void(unsatzonmodellklasse&)> call;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"tracers",
         [](unsatzonmodellklasse& m) {
             m.tracerCount = 1;
             m.prepareMPIReinfiltration();
         },
         1150, "prepareMPIReinfiltration() doesn't allow tracers yet"},
        {"a grid row", [](unsatzonmodellklasse& m) { m.allocateGridElementsInRow0(m.outputs.sb1Grid, LONG_MAX); }, 1,
         "memory allocation error (1) in allocateGridElementsInRow0()"},
        {"a stack row", [](unsatzonmodellklasse& m) { m.allocateStackElementsInRow0(m.outputs.theta, LONG_MAX, 11); },
         1, "memory allocation error (2) in allocateStackElementsInRow0()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiverCatchment k(2);
        ASSERT_EQ(k.made, 0) << k.u.c.Console();
        int code = 0;
        try {
            c.call(*k.m);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(k.u.Logged(c.message)) << k.u.c.Console();
    }
}

}  // namespace
