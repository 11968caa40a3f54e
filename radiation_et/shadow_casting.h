#pragma once
// Terrain shadow of one sun position over the whole elevation model. Rays
// leave the two grid borders facing the sun and run away from it along a
// Bresenham line, dropping by a fixed height per step along the major axis;
// a cell below the ray is shaded, any other cell is lit and lifts the ray.
// Overlapping rays overwrite each other, so the sweep order is part of the
// result and the cast runs serially.

struct ShadowGrids {
    double** elevation = nullptr;  // rows 1..nrows, columns 1..ncols
    double** zone = nullptr;       // cells at nodata here are passed over
    double** shadow = nullptr;     // out: 1 shaded, 0 lit; start cells untouched
    int nrows = 0;
    int ncols = 0;
    double cellsize = 0.0;
    double nodata = -9999.0;
};

// azimuth: radians clockwise from north; elevation: radians above the horizon.
void cast_shadow(const ShadowGrids& grids, double azimuth, double elevation);
