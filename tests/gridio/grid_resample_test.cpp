/*
 * Tests ResampleGrid, which fills a target cell range from a source grid by cell centres. All four
 * surrounding valid centres give bilinear weights, and fewer valid ones are weighted by inverse
 * distance. Points outside take the nearest edge cells, and mask values win over computed ones.
 * The arguments give the source column and row ranges, its corner and cell size, the same for the
 * target, and an optional mask.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "gridio/grid_buffer.h"
#include "gridio/resample.h"
#include "tests/gridio/grid_test_support.h"

namespace {

using gridtest::cells;
using gridtest::make_grid;

// Source of 2 x 2 cells of size 1 at the origin: SW 10, SE 20, NW 30, NE 40.
std::unique_ptr<GridBuffer> square(double ne = 40.0, double nw = 30.0) { return make_grid(2, 2, {nw, ne, 10.0, 20.0}); }

double sample(GridBuffer& source, double x, double y) {
    // One target cell of size 1 whose centre is (x, y).
    GridBuffer target(1, 1, -1.0);
    // The target corner sits half a cell below and to the left of (x, y), so its only cell's
    // centre is exactly that point.
    ResampleGrid(source.rows(), 1, 2, 1, 2, 0.0, 0.0, 1.0, x - 0.5, y - 0.5, 1.0, target.rows(), 1, 1, 1, 1, nullptr);
    return target.rows()[1][1];
}

TEST(ResampleGrid, SameGeometryGivesTheSourceBackNodataIncluded) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-50.0, 50.0);
    GridBuffer source(5, 4);
    for (long i = 1; i <= 5; ++i)
        for (long j = 1; j <= 4; ++j) source.rows()[i][j] = (i * j) % 5 == 0 ? -9999.0 : value(random);
    GridBuffer target(5, 4, 0.0);
    ResampleGrid(source.rows(), 1, 4, 1, 5, 3000.5, 7000.25, 25.0, 3000.5, 7000.25, 25.0, target.rows(), 1, 4, 1, 5,
                 nullptr);
    EXPECT_EQ(cells(target.rows(), 5, 4), cells(source.rows(), 5, 4));
}

TEST(ResampleGrid, BilinearBetweenFourValidCentres) {
    auto s = square();
    // (0.75, 0.75) lies a quarter cell from the SW centre (0.5, 0.5) each way. SW therefore weighs
    // 0.75 * 0.75 = 0.5625, SE and NW 0.25 * 0.75 = 0.1875 each, and NE 0.0625.
    EXPECT_DOUBLE_EQ(sample(*s, 0.75, 0.75), 0.5625 * 10 + 0.1875 * 20 + 0.1875 * 30 + 0.0625 * 40);
    EXPECT_DOUBLE_EQ(sample(*s, 1.0, 1.0), 25.0);
    EXPECT_DOUBLE_EQ(sample(*s, 1.5, 1.5), 40.0);
}

TEST(ResampleGrid, NearerValidCornersWeighMoreWhenSomeAreNodata) {
    // NE nodata leaves three valid corners weighted by inverse distance: SW at about 0.354, SE and
    // NW at about 0.791.
    auto s = square(-9999.0);
    const double dNear = std::hypot(0.25, 0.25), dFar = std::hypot(0.75, 0.25);
    const double expected = (10 / dNear + 20 / dFar + 30 / dFar) / (1 / dNear + 2 / dFar);
    EXPECT_NEAR(sample(*s, 0.75, 0.75), expected, 1e-12);
    EXPECT_LT(sample(*s, 0.75, 0.75), 20.0) << "the nearest corner, 10, must pull hardest";

    auto none = make_grid(2, 2, {-9999, -9999, -9999, -9999});
    EXPECT_EQ(sample(*none, 0.75, 0.75), -9999.0);
    // On the centre of a valid cell next to nodata: that cell's value.
    EXPECT_EQ(sample(*s, 0.5, 1.5), 30.0);
}

TEST(ResampleGrid, PointsOutsideTakeTheNearestEdgeCells) {
    auto s = square();
    EXPECT_DOUBLE_EQ(sample(*s, -20.0, 1.0), 20.0);  // west: between the west column's 10 and 30
    EXPECT_DOUBLE_EQ(sample(*s, 30.0, 0.5), 20.0);   // east, on the south row's centre line
    EXPECT_DOUBLE_EQ(sample(*s, 0.5, 99.0), 30.0);   // far north
    // Even extreme coordinates fall to the south-east cell.
    EXPECT_DOUBLE_EQ(sample(*s, 1e300, -1e300), 20.0);
}

TEST(ResampleGrid, MaskNodataWinsAndEmptyRangesDoNothing) {
    auto s = square();
    GridBuffer target(2, 2, 5.0);
    auto mask = make_grid(2, 2, {0.0, -9999.0, -20000.0, 1.0});
    ResampleGrid(s->rows(), 1, 2, 1, 2, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, target.rows(), 1, 2, 1, 2, mask->rows());
    // The mask values -9999 and -20000 replace the resampled 40 and 10, while mask 0 and 1 keep
    // the source values.
    EXPECT_EQ(cells(target.rows(), 2, 2), (std::vector<double>{30.0, -9999.0, -20000.0, 20.0}));

    GridBuffer untouched(2, 2, 5.0);
    // A row range of 2..1, and then a column range of 2..1, are empty, so no cell is written.
    ResampleGrid(s->rows(), 1, 2, 1, 2, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, untouched.rows(), 1, 2, 2, 1, nullptr);
    ResampleGrid(s->rows(), 1, 2, 1, 2, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, untouched.rows(), 2, 1, 1, 2, nullptr);
    EXPECT_EQ(cells(untouched.rows(), 2, 2), (std::vector<double>{5.0, 5.0, 5.0, 5.0}));
}

}  // namespace
