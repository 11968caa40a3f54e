#pragma once
// Maps a grid of one geometry onto another. Rows of both are counted from the
// north; corners are lower left corners, cells square.

// Each target cell (rows dr0..dr1, columns dc0..dc1) takes the value at its
// centre, interpolated bilinearly between the centres of the four source
// cells around it; outside the source the nearest edge cells count. When some
// of the four are nodata (-9999 or less) the valid ones are weighted by the
// inverse of their distance; when none is valid the cell becomes -9999.
// Where the mask (target geometry, may be null) is -9999 or less the target
// takes the mask's value. A centre that falls on a source centre takes that
// cell's value as it is, so a target on the source's own geometry gets the
// source values unchanged, nodata included.
void ResampleGrid(double** source, long sc0, long sc1, long sr0, long sr1, double sourceXll, double sourceYll,
                  double sourceCellsize, double targetXll, double targetYll, double targetCellsize, double** target,
                  long dc0, long dc1, long dr0, long dr1, double** mask);

// False when a target centre would lie at a source position no number holds
// (a subnormal cell size, corners absurdly far apart); such a pair of
// geometries must be refused before any cell is mapped.
bool ResamplePositionsAreFinite(double sourceXll, double sourceYll, double sourceCellsize, double targetXll,
                                double targetYll, double targetCellsize, long targetCols, long targetRows);
inline constexpr char kUnmappableGeometry[] = "its cells cannot be placed on the model grid";
