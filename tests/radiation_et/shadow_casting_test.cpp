// The terrain shadow behind a wall, for a sun along each major axis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "radiation_et/shadow_casting.h"

namespace {

constexpr double kUntouched = 7.0;

struct Field {
    int nrows, ncols;
    std::vector<double> elevation, zone, shadow;
    std::vector<double*> e, z, s;
    Field(int nrows, int ncols)
        : nrows(nrows),
          ncols(ncols),
          elevation((nrows + 1) * (ncols + 1), 0.0),
          zone((nrows + 1) * (ncols + 1), 1.0),
          shadow((nrows + 1) * (ncols + 1), kUntouched),
          e(nrows + 1),
          z(nrows + 1),
          s(nrows + 1) {
        for (int r = 1; r <= nrows; ++r) {
            e[r] = elevation.data() + r * (ncols + 1);
            z[r] = zone.data() + r * (ncols + 1);
            s[r] = shadow.data() + r * (ncols + 1);
        }
    }
    ShadowGrids grids() { return {e.data(), z.data(), s.data(), nrows, ncols, 10.0, -9999.0}; }
    // One character per cell: '#' shaded, '.' lit, 'o' untouched.
    std::string picture() const {
        std::string text;
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) text += s[r][c] == 1.0 ? '#' : s[r][c] == 0.0 ? '.' : 'o';
            text += '\n';
        }
        return text;
    }
};

TEST(ShadowCasting, WallShadesTheCellsBehindIt) {
    const double elevation45 = std::atan(1.0);
    {
        SCOPED_TRACE("sun a little north of east: the columns lead");
        Field f(3, 6);
        for (int r = 1; r <= 3; ++r) f.e[r][3] = 100.0;
        cast_shadow(f.grids(), 1.5, elevation45);
        // 10 m lost per cell: 100 m of wall still shade two cells; the sun-side column starts the rays.
        EXPECT_EQ(f.picture(), "##...o\n##...o\n##...o\n");
    }
    {
        SCOPED_TRACE("sun a little east of south: the rows lead");
        Field f(6, 3);
        for (int c = 1; c <= 3; ++c) f.e[4][c] = 100.0;
        cast_shadow(f.grids(), 3.0416, elevation45);
        EXPECT_EQ(f.picture(), "###\n###\n###\n...\n...\nooo\n");
    }
    {
        SCOPED_TRACE("a higher sun: the shadow shortens");
        Field f(1, 6);
        f.e[1][3] = 100.0;
        cast_shadow(f.grids(), 1.5, std::atan(6.0));
        EXPECT_EQ(f.picture(), ".#...o\n");
    }
    {
        SCOPED_TRACE("sun in the west: the rays run east");
        Field f(2, 6);
        for (int r = 1; r <= 2; ++r) f.e[r][4] = 100.0;
        cast_shadow(f.grids(), 4.8, elevation45);
        EXPECT_EQ(f.picture(), "o...##\no...##\n");
    }
}

TEST(ShadowCasting, CellsOutsideTheZoneArePassedOverWhileTheRayDrops) {
    Field f(1, 6);
    f.e[1][4] = 100.0;
    f.z[1][2] = -9999.0;
    f.e[1][2] = 500.0;  // no terrain for the ray: it is not in the zone
    cast_shadow(f.grids(), 1.5, std::atan(1.0));
    EXPECT_EQ(f.picture(), "#o#..o\n");
}

TEST(ShadowCasting, DiagonalRaysStepTheMinorAxis) {
    // Sun just east of north-east: columns lead and the rows follow 3 cells in 4.
    Field f(4, 4);
    f.e[1][4] = 100.0;  // a tower in the sun-side corner
    cast_shadow(f.grids(), 0.7853981634 + 0.01, std::atan(0.5));
    EXPECT_EQ(f.s[2][3], 1.0);
    EXPECT_EQ(f.s[3][2], 1.0);
    EXPECT_EQ(f.s[3][1], 1.0);
    EXPECT_EQ(f.s[2][2], 0.0) << "lit by the ray beside the tower's";
    EXPECT_EQ(f.s[1][3], kUntouched) << "a start cell";
}

}  // namespace
