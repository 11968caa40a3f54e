// Gravitational snow slides: deposition capacity, elevation order, the slide
// pass of a step (release, shares, capacity, mobile mass, processing order),
// the glacier parts and the conservation of snow.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "snow/snow_redistribution.h"
#include "tests/snow/snow_fixture.h"

using snowtest::SnowCatchment;
using snowtest::SnowSection;

namespace {


// A grid of rows 1..n and columns 1..m, all cells `value`.
struct Rows {
    Rows(int n, int m, double value) : data(static_cast<size_t>((n + 1) * (m + 1)), value), rows(n + 1) {
        for (int r = 1; r <= n; ++r) rows[static_cast<size_t>(r)] = data.data() + r * (m + 1);
    }
    double** get() { return rows.data(); }
    std::vector<double> data;
    std::vector<double*> rows;
};

// A slide grid of n x m cells, one subbasin, processed in the order given
// (row-major positions of the cells, lowest first).
struct Slope {
    Slope(int n, int m)
        : n(n), m(m), zone(n, m, 1.0), slope(n, m, 40.0), capacity(n, m, 1e9), orderRow(n, m, 0.0),
          orderCol(n, m, 0.0), total(n, m, 0.0), solid(n, m, 0.0), liquid(n, m, 0.0), input(n, m, 0.0),
          mobile(n, m, 0.0), deposit(n, m, 0.0), columns(static_cast<size_t>(n) + 1, ValidColumnRange{1, m}) {
        for (int k = 1; k <= 4; ++k) fractions.emplace_back(n, m, 0.0);
        Order({});
    }
    // Cells as (row, col) in processing order; the rest keep row-major order after them.
    void Order(std::vector<std::pair<int, int>> cells) {
        std::vector<bool> seen(static_cast<size_t>((n + 1) * (m + 1)), false);
        for (auto& p : cells) seen[static_cast<size_t>(p.first * (m + 1) + p.second)] = true;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= m; ++c)
                if (!seen[static_cast<size_t>(r * (m + 1) + c)]) cells.emplace_back(r, c);
        size_t k = 0;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= m; ++c, ++k) {
                orderRow.get()[r][c] = cells[k].first;
                orderCol.get()[r][c] = cells[k].second;
            }
    }
    void Snow(int r, int c, double s, double l) {
        solid.get()[r][c] = s;
        liquid.get()[r][c] = l;
        total.get()[r][c] = s + l;
    }
    // Fraction k (1 above, 2 left, 3 right, 4 below) of cell (r, c).
    void Fraction(int r, int c, int k, double f) { fractions[static_cast<size_t>(k - 1)].get()[r][c] = f; }
    void Run(double minSlope = 30.0, double frac = 0.01) {
        SlideGrids g;
        g.nrows = n;
        g.ncols = m;
        g.columns = columns.data();
        g.zone = zone.get();
        g.slope = slope.get();
        for (int k = 1; k <= 4; ++k) g.fraction[k] = fractions[static_cast<size_t>(k - 1)].get();
        g.maxDeposition = capacity.get();
        g.orderRow = orderRow.get();
        g.orderCol = orderCol.get();
        g.total = total.get();
        g.solid = solid.get();
        g.liquid = liquid.get();
        if (glacier) {
            g.glacier = glacier->get();
            g.totalOnGlacier = totalOnGlacier->get();
            g.solidOnGlacier = solidOnGlacier->get();
            g.liquidOnGlacier = liquidOnGlacier->get();
        }
        g.inputMass = input.get();
        g.mobileMass = mobile.get();
        g.deposition = deposit.get();
        g.minSlideSlope = minSlope;
        g.slideMassFrac = frac;
        redistribute_snow(g);
    }
    double T(int r, int c) { return total.get()[r][c]; }

    int n, m;
    Rows zone, slope, capacity, orderRow, orderCol, total, solid, liquid, input, mobile, deposit;
    std::vector<Rows> fractions;
    std::vector<ValidColumnRange> columns;
    std::unique_ptr<Rows> glacier, totalOnGlacier, solidOnGlacier, liquidOnGlacier;
};

}  // namespace

// 200 mm (150 solid, 50 liquid) at exactly 30 degrees releases 2 mm to the
// cell below and keeps 198 mm in the same proportion; below 30 nothing moves.
TEST(SnowSlides, ReleaseAtTheThresholdKeepsTheLiquidShare) {
    struct Case {
        double slope;
        double kept, input, arrived;
    } cases[] = {{30.0, 198.0, 2.0, 2.0}, {29.999, 200.0, 0.0, 0.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.slope);
        Slope s(2, 1);
        s.slope.get()[1][1] = k.slope;
        s.Snow(1, 1, 150.0, 50.0);
        s.Fraction(1, 1, 4, 1.0);
        s.Order({{1, 1}});
        s.Run();
        EXPECT_NEAR(s.T(1, 1), k.kept, 1e-12);
        EXPECT_NEAR(s.liquid.get()[1][1], k.kept / 4.0, 1e-12);
        EXPECT_NEAR(s.solid.get()[1][1], k.kept * 0.75, 1e-12);
        EXPECT_NEAR(s.input.get()[1][1], k.input, 1e-12);
        EXPECT_NEAR(s.deposit.get()[2][1], k.arrived, 1e-12);
        EXPECT_NEAR(s.T(2, 1), k.arrived, 1e-12);
        EXPECT_EQ(s.liquid.get()[2][1], 0.0) << "deposited on bare ground: all solid";
    }
}

// A column of three cells, the top one sliding: the share of each neighbour,
// the capacity that turns the rest into mobile mass, and what the next cells
// in the order do with it.
TEST(SnowSlides, MobileMassMovesOnOnlyWhenProcessedAfterward) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> order;
        double middleSlope;
        double middleCapacity;
        bool middleIsolated;  // its only outlet lies in another subbasin
        double depositMiddle, mobileMiddle, depositBottom, mobileBottom;
    } cases[] = {
        // 1000 mm at the top release 10 mm; the middle cell takes 4 and passes 6 on (flat, no release).
        {"flat cell passes mobile mass on", {{1, 1}, {2, 1}, {3, 1}}, 0.0, 4.0, false, 4.0, 0.0, 6.0, 0.0},
        {"capacity 0 takes nothing", {{1, 1}, {2, 1}, {3, 1}}, 0.0, 0.0, false, 0.0, 0.0, 10.0, 0.0},
        {"isolated cell keeps its mobile mass", {{1, 1}, {2, 1}, {3, 1}}, 0.0, 4.0, true, 4.0, 6.0, 0.0, 0.0},
        {"mass reaching an earlier cell stays", {{2, 1}, {1, 1}, {3, 1}}, 0.0, 4.0, false, 4.0, 6.0, 0.0, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Slope s(3, 1);
        s.Snow(1, 1, 1000.0, 0.0);
        s.Fraction(1, 1, 4, 0.5);
        s.Fraction(2, 1, 4, 0.5);
        s.slope.get()[2][1] = k.middleSlope;
        s.capacity.get()[2][1] = k.middleCapacity;
        s.capacity.get()[3][1] = 1e9;
        if (k.middleIsolated) s.zone.get()[3][1] = 2.0;
        s.Order(k.order);
        s.Run();
        EXPECT_NEAR(s.input.get()[1][1], 10.0, 1e-12);
        EXPECT_NEAR(s.deposit.get()[2][1], k.depositMiddle, 1e-12);
        EXPECT_NEAR(s.mobile.get()[2][1], k.mobileMiddle, 1e-12);
        EXPECT_NEAR(s.deposit.get()[3][1], k.depositBottom, 1e-12);
        EXPECT_NEAR(s.mobile.get()[3][1], k.mobileBottom, 1e-12);
        EXPECT_NEAR(s.T(2, 1), k.depositMiddle + k.mobileMiddle, 1e-12) << "deposit and mobile mass both land";
        EXPECT_NEAR(s.T(1, 1) + s.T(2, 1) + s.T(3, 1), 1000.0, 1e-12);
    }
}

// Shares follow the fractions normalised over the neighbours that count:
// outside the grid, another subbasin and a nodata fraction take nothing.
TEST(SnowSlides, SharesAreNormalisedOverTheValidNeighbours) {
    Slope s(3, 3);
    s.Snow(2, 2, 1000.0, 0.0);
    s.Fraction(2, 2, 1, 1.0);      // above
    s.Fraction(2, 2, 2, 3.0);      // left
    s.Fraction(2, 2, 3, 4.0);      // right: another subbasin
    s.Fraction(2, 2, 4, kNodata);  // below
    s.zone.get()[2][3] = 2.0;
    s.Order({{2, 2}});
    s.Run();
    EXPECT_NEAR(s.deposit.get()[1][2], 2.5, 1e-12);
    EXPECT_NEAR(s.deposit.get()[2][1], 7.5, 1e-12);
    EXPECT_EQ(s.deposit.get()[2][3], 0.0);
    EXPECT_EQ(s.deposit.get()[3][2], 0.0);
    double sum = 0.0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) sum += s.T(r, c);
    EXPECT_NEAR(sum, 1000.0, 1e-12);
}

// Half glacierized: both parts release, the released mass is the cell mean;
// a deposit adds in full to each part, and a fully glacierized cell gets it
// on the glacier only.
TEST(SnowSlides, GlacierPartsReleaseAndReceive) {
    Slope s(1, 3);
    for (auto* p : {&s.glacier, &s.totalOnGlacier, &s.solidOnGlacier, &s.liquidOnGlacier})
        *p = std::make_unique<Rows>(1, 3, 0.0);
    double** g = s.glacier->get();
    g[1][1] = 0.5;
    g[1][2] = 1.0;
    g[1][3] = 0.25;
    s.Snow(1, 1, 100.0, 0.0);
    s.totalOnGlacier->get()[1][1] = s.solidOnGlacier->get()[1][1] = 300.0;
    s.Fraction(1, 1, 3, 1.0);
    s.Fraction(1, 2, 3, 1.0);
    s.capacity.get()[1][2] = 1.0;
    s.slope.get()[1][2] = 0.0;
    s.Order({{1, 1}, {1, 2}, {1, 3}});
    s.Run();
    EXPECT_NEAR(s.input.get()[1][1], 0.5 * 1.0 + 0.5 * 3.0, 1e-12);
    EXPECT_NEAR(s.T(1, 1), 99.0, 1e-12);
    EXPECT_NEAR(s.totalOnGlacier->get()[1][1], 297.0, 1e-12);
    EXPECT_NEAR(s.totalOnGlacier->get()[1][2], 1.0, 1e-12);
    EXPECT_EQ(s.T(1, 2), 0.0) << "f = 1: the unglacierized part gets nothing";
    EXPECT_NEAR(s.T(1, 3), 1.0, 1e-12);
    EXPECT_NEAR(s.totalOnGlacier->get()[1][3], 1.0, 1e-12);
}

// 20 x 20 cells of random slopes, fractions, capacities and snow, processed
// lowest first: the snow of the grid is the same before and after.
TEST(SnowSlides, RandomSlopeConservesSnow) {
    const int n = 20;
    Slope s(n, n);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<ElevationCell> cells;
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            s.slope.get()[r][c] = 60.0 * unit(random);
            s.capacity.get()[r][c] = 5.0 * unit(random);
            for (int k = 1; k <= 4; ++k) s.Fraction(r, c, k, unit(random));
            s.Snow(r, c, 500.0 * unit(random), 20.0 * unit(random));
            if (unit(random) < 0.1) s.zone.get()[r][c] = 2.0;
            cells.push_back(ElevationCell{r, c, 3000.0 * unit(random)});
        }
    SortCellsByElevation(cells);
    std::vector<std::pair<int, int>> order;
    for (const ElevationCell& e : cells) order.emplace_back(e.row, e.col);
    s.Order(order);
    auto sum = [&] {
        double total = 0.0;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) total += s.T(r, c);
        return total;
    };
    const double before = sum();
    for (int step = 0; step < 10; ++step) s.Run(30.0, 0.05);
    EXPECT_NEAR(sum() / before, 1.0, 1e-12);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            EXPECT_NEAR(s.solid.get()[r][c] + s.liquid.get()[r][c], s.T(r, c), 1e-9);
}

// ------------------------------------------------------------ set-up

namespace {

std::unique_ptr<schneemodellklasse> slide_model(SnowCatchment& m, const std::string& method = "8",
                                                double slope = 0.0) {
    for (int k = 1; k <= 4; ++k) m.Add("slidefraction" + std::to_string(k), 0.25);
    m.Add("slope_angle", slope);
    SnowSection s;
    s.method = method;
    s.bounds[0] = "40";
    s.bounds[1] = "2";
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    EXPECT_EQ(code, 0) << m.Console();
    return snow;
}

}  // namespace

// Elevations 500, 300, 500 in row order: the lowest first, equal ones in row order.
TEST(SnowSlideSetUp, ElevationOrderIsStableAndLowestFirst) {
    SnowCatchment m(1, 4);
    double** elevation = m.Grid("[elevation_model]");
    elevation[1][1] = 500.0;
    elevation[1][2] = 300.0;
    elevation[1][3] = kNodata;  // outside the zone
    elevation[1][4] = 500.0;
    m.Grid("[zone_grid]")[1][3] = kNodata;
    auto snow = slide_model(m);
    ASSERT_TRUE(snow);
    double** col = m.Grid("elev_order_col");
    double** row = m.Grid("elev_order_row");
    EXPECT_EQ(col[1][1], 2.0);
    EXPECT_EQ(col[1][2], 1.0);
    EXPECT_EQ(col[1][3], kNodata);
    EXPECT_EQ(col[1][4], 4.0);
    EXPECT_EQ(row[1][1], 1.0);
    EXPECT_EQ(row[1][3], kNodata);
    snow->Cleanup();
}

// Capacity (1 - s / 40) * 2, 0 from 40 degrees on; a given grid is bound.
TEST(SnowSlideSetUp, CapacityFollowsTheSlope) {
    struct Case {
        double slope, capacity;
    } cases[] = {{0.0, 2.0}, {10.0, 1.5}, {40.0, 0.0}, {50.0, 0.0}};
    SnowCatchment k(1, 4);
    double** slope = nullptr;
    for (int i = 1; i <= 4; ++i) k.Add("slidefraction" + std::to_string(i), 0.25);
    slope = k.Add("slope_angle", 0.0);
    for (int c = 1; c <= 4; ++c) slope[1][c] = cases[c - 1].slope;
    SnowSection s;
    s.method = "14";
    s.bounds[0] = "40";
    s.bounds[1] = "2";
    k.Add("deposition_index", 0.0);
    k.Control(s.Text());
    int code = 0;
    auto snow = k.Make(code);
    ASSERT_EQ(code, 0) << k.Console();
    for (int c = 1; c <= 4; ++c) EXPECT_NEAR(k.Grid("max_deposition")[1][c], cases[c - 1].capacity, 1e-12);
    snow->Cleanup();

    SnowCatchment zero(1, 2);
    s.bounds[0] = "0";
    for (int i = 1; i <= 4; ++i) zero.Add("slidefraction" + std::to_string(i), 0.25);
    zero.Add("slope_angle", 0.0)[1][2] = 12.0;
    zero.Add("deposition_index", 0.0);
    zero.Control(s.Text());
    snow = zero.Make(code);
    ASSERT_EQ(code, 0) << zero.Console();
    EXPECT_EQ(zero.Grid("max_deposition")[1][1], 0.0);
    EXPECT_EQ(zero.Grid("max_deposition")[1][2], 0.0);
    snow->Cleanup();

    SnowCatchment given(1, 2);
    double** bound = given.Add("max_deposition", 7.0);
    snow = slide_model(given);
    ASSERT_TRUE(snow);
    EXPECT_EQ(given.Grid("max_deposition"), bound);
    EXPECT_EQ(bound[1][1], 7.0);
    EXPECT_NE(given.Grid("elev_order_row"), nullptr) << "the order is built also when the capacity is given";
    snow->Cleanup();
}

// A later module's set-up levels and lowers a cell after this one's, as the
// soil model's set-up does with a lake: from the first slide on the cell has
// the capacity of level ground and its place in the elevation order.
TEST(SnowSlideSetUp, TerrainChangedAfterTheSetUpCountsFromTheFirstSlide) {
    SnowCatchment m(1, 3);
    for (int c = 1; c <= 3; ++c) m.Grid("[elevation_model]")[1][c] = 500.0;
    auto snow = slide_model(m, "8", 20.0);
    ASSERT_TRUE(snow);
    EXPECT_NEAR(m.Grid("max_deposition")[1][2], 1.0, 1e-12);
    EXPECT_EQ(m.Grid("elev_order_col")[1][1], 1.0) << "equal elevations in row order";
    m.Grid("slope_angle")[1][2] = 0.0;
    m.Grid("[elevation_model]")[1][2] -= 0.05;
    m.Set("temperature", -5.0);
    const StepDate date{0, 12, 10, 1, 2023};
    snow->RunStep(date);
    snow->EndStep(date);
    EXPECT_EQ(m.Grid("max_deposition")[1][2], 2.0);
    EXPECT_NEAR(m.Grid("max_deposition")[1][1], 1.0, 1e-12);
    EXPECT_EQ(m.Grid("elev_order_col")[1][1], 2.0) << "the lowered cell first";
    EXPECT_EQ(m.Grid("elev_order_col")[1][2], 1.0);
    snow->Cleanup();
}

// Method 5 is no slide method: no slide grid, even with "max_deposition" given;
// a slide method without its inputs stops with 33.
TEST(SnowSlideSetUp, OnlySlideMethodsMakeTheGrids) {
    SnowCatchment m(1, 1);
    m.Add("max_deposition", 1.0);
    SnowSection s;
    s.method = "5";
    m.Control(s.Text());
    int code = 0;
    auto snow = m.Make(code);
    ASSERT_EQ(code, 0);
    for (const char* name : {"elev_order_row", "elev_order_col", "input_mass", "mobile_mass", "deposition"})
        EXPECT_EQ(m.Grid(name), nullptr) << name;
    snow->Cleanup();

    SnowCatchment missing(1, 1);
    s.method = "8";
    missing.Control(s.Text());
    missing.Make(code);
    EXPECT_EQ(code, 33);
    EXPECT_NE(missing.Console().find("slidefraction1 not found in memory"), std::string::npos);
}

// The end of step runs the slides before the statistics and writes the three
// grids: snow from the steep top cell lands on the flat one below it.
TEST(SnowSlideSetUp, EndOfStepSlidesAndKeepsTheWorkGrids) {
    SnowCatchment m(2, 1);
    m.Grid("[elevation_model]")[1][1] = 900.0;
    auto snow = slide_model(m);
    ASSERT_TRUE(snow);
    m.Grid("slope_angle")[1][1] = 35.0;
    m.Set("temperature", -5.0);
    m.Grid("snowstorage_solid")[1][1] = 400.0;
    const StepDate date{0, 12, 10, 1, 2023};
    snow->RunStep(date);
    snow->EndStep(date);
    EXPECT_NEAR(m.Grid("input_mass")[1][1], 4.0, 1e-12);
    EXPECT_NEAR(m.Grid("snow_storage_total")[1][1], 396.0, 1e-12);
    EXPECT_NEAR(m.Grid("snow_storage_total")[2][1], 4.0, 1e-12);
    EXPECT_NEAR(m.Grid("snowstorage_solid")[2][1], 4.0, 1e-12);
    EXPECT_NEAR(m.Grid("deposition")[2][1], 2.0, 1e-12);  // its capacity at 0 degrees
    EXPECT_NEAR(m.Grid("mobile_mass")[2][1], 2.0, 1e-12);
    snow->Cleanup();
}
