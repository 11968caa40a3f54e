#include "radiation_et/shadow_casting.h"

#include <cmath>

namespace {

// One ray: the major coordinate moves every step, the minor one whenever the
// Bresenham error turns non-negative.
struct Ray {
    int majorStep;    // +1 or -1 along the major axis
    int minorStep;    // +1 or -1 along the minor axis
    int majorLength;  // M
    int minorRise;    // m
    double drop;      // height lost per major step
    bool rowsMajor;
};

template <bool RowsMajor>
void follow(const ShadowGrids& g, const Ray& ray, int row, int col) {
    double h = g.elevation[row][col];
    long e = -(ray.majorLength / 2);
    const double nodata = g.nodata;
    for (;;) {
        // The column-major scan keeps a height at nodata; the row-major one drops it too.
        if (RowsMajor || h > nodata) h -= ray.drop;
        e += ray.minorRise;
        int nextRow = row;
        int nextCol = col;
        if (e >= 0) {
            e -= ray.majorLength;
            if (RowsMajor)
                nextCol += ray.minorStep;
            else
                nextRow += ray.minorStep;
        }
        if (RowsMajor)
            nextRow += ray.majorStep;
        else
            nextCol += ray.majorStep;
        if (nextRow < 1 || nextRow > g.nrows || nextCol < 1 || nextCol > g.ncols) return;
        row = nextRow;
        col = nextCol;
        if (g.zone[row][col] == nodata) continue;
        const double z = g.elevation[row][col];
        if (h > z) {
            g.shadow[row][col] = 1.0;
        } else {
            g.shadow[row][col] = 0.0;
            h = z;
        }
    }
}

void follow(const ShadowGrids& g, const Ray& ray, int row, int col) {
    if (ray.rowsMajor)
        follow<true>(g, ray, row, col);
    else
        follow<false>(g, ray, row, col);
}

}  // namespace

void cast_shadow(const ShadowGrids& g, double azimuth, double elevation) {
    if (g.nrows < 1 || g.ncols < 1) return;
    // Which way the rays run: away from the sun.
    int rowStep;  // +1: southward
    int colStep;  // +1: eastward
    if (azimuth <= 1.570796326795) {
        rowStep = 1, colStep = -1;  // sun in the north-east
    } else if (azimuth <= 3.14159265359) {
        rowStep = -1, colStep = -1;  // south-east
    } else if (azimuth > 4.7123889803850005) {
        rowStep = 1, colStep = 1;  // north-west
    } else {
        rowStep = -1, colStep = 1;  // south-west
    }
    const double cosA = std::cos(azimuth);
    const double sinA = std::sin(azimuth);
    const double tanE = std::tan(elevation);

    Ray ray{};
    ray.rowsMajor = std::fabs(cosA) > 0.707106781;
    if (ray.rowsMajor) {
        ray.majorStep = rowStep;
        ray.minorStep = colStep;
        ray.majorLength = g.nrows;
        ray.minorRise = static_cast<int>(std::trunc(std::fabs(g.nrows * std::tan(azimuth))));
        ray.drop = std::fabs(g.cellsize / cosA) * tanE;
    } else {
        ray.majorStep = colStep;
        ray.minorStep = rowStep;
        ray.majorLength = g.ncols;
        ray.minorRise = static_cast<int>(std::trunc(std::fabs(g.ncols * (cosA / sinA))));
        ray.drop = std::fabs(g.cellsize / sinA) * tanE;
    }

    const int sunRow = rowStep > 0 ? 1 : g.nrows;  // the border row facing the sun
    const int sunCol = colStep > 0 ? 1 : g.ncols;
    // Rows from the far side, ending next to the sun-side border row...
    for (int k = 0; k < g.nrows - 1; ++k) {
        const int row = rowStep > 0 ? g.nrows - k : 1 + k;
        follow(g, ray, row, sunCol);
    }
    // ...then the border row itself, its columns from the side facing away.
    for (int k = 0; k < g.ncols; ++k) {
        const int col = colStep > 0 ? g.ncols - k : 1 + k;
        follow(g, ray, sunRow, col);
    }
}
