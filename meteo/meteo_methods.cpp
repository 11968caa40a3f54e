// Interpolation kernels and the geometric preparation of the station layout.
#include <algorithm>
#include <climits>
#include <cmath>

#include "meteo/meteointerpol.h"
#include "meteo/meteo_geometry.h"

namespace {

constexpr double kPi = 3.14159265359;

}  // namespace

// Turns (x, y) about (xll, yll) by -alpha radians and returns its distance from that centre in r.
// Example: centre (0, 0), alpha kHalfPi, point (0, 1): r is 1 and phi is kHalfPi, so (xr, yr)
// comes out as (1, 0).
void turn_point(double xll, double yll, double alpha, double x, double y, double& xr, double& yr, double& r) {
    const double dx = x - xll;
    const double dy = y - yll;
    r = std::sqrt(dx * dx + dy * dy);
    // A zero dx sets the angle directly. A point on the centre itself takes -kHalfPi, which has no
    // effect because r is 0 and the point comes back unchanged.
    const double phi = dx == 0.0 ? (dy > 0.0 ? kHalfPi : -kHalfPi) : std::atan2(dy, dx);
    xr = xll + r * std::cos(phi - alpha);
    yr = yll + r * std::sin(phi - alpha);
}

// --------------------------------------------------------------- preparation

void meteointerpol::PrepareGeometry() {
    // Only the mesh methods estimate a direction, and when they do it replaces the slope and ratio
    // read from the control section.
    if (method >= kBilinear && method <= kSplineGradients) EstimateMainDirection();
    // The factor equals kPi/180. It turns the slope from degrees, as read or as
    // EstimateMainDirection leaves it, into the radians that turn_point and the range test in
    // CheckAnisotropy work with.
    anisotropySlope *= 0.017453292519944444;
    // The order matters. The rotated station copies from CheckAnisotropy feed
    // AverageStationDistances, whose spacings and tolerance, together with the rotated cell grids
    // made here, feed ChooseLookupStations.
    PrepareRotatedCoordinates();
    CheckAnisotropy();
    AverageStationDistances();
    if (method == kBilinear || method == kBilinearGradients) ChooseLookupStations(stationFileCount);
    if (method == kBicubicSpline || method == kSplineGradients) BuildStationMesh(0);
}

// Finds a main axis of the station layout from the directions between near neighbours and stores
// it as the slope in degrees. It then sets the ratio to 0.995 so that rotation is switched on;
// with no usable axis the ratio is set to 1 and the slope to 0.
void meteointerpol::EstimateMainDirection() {
    const int n = stationCount[0];
    const double* x = stationX[0].data();
    const double* y = stationY[0].data();
    std::vector<int> nearest(static_cast<size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        int chosen = 0, last = 0;
        double chosenQ = 0.0, lastQ = 0.0;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double q = (x[j] - x[i]) * (x[j] - x[i]) + (y[j] - y[i]) * (y[j] - y[i]);
            // Only a station closer than the current pick, or the first one tried, is looked at
            // further.
            if (chosen != 0 && !(q < chosenQ)) continue;
            // last follows each such station, a mutual partner included, so that it can stand in
            // for a poor pick.
            last = j;
            lastQ = q;
            if (nearest[static_cast<size_t>(j)] == i) continue;  // a mutual pair counts once
            chosen = j;
            chosenQ = q;
        }
        // The non-mutual pick is kept unless its squared distance exceeds 1.01 times last's.
        // Example: chosenQ 100 against lastQ 98 gives 100 > 98.98, so last is taken; against lastQ
        // 99.5 the limit is 100.495 and the pick stays.
        if (chosen == 0 || chosenQ > 1.01 * lastQ) chosen = last;
        nearest[static_cast<size_t>(i)] = chosen;
    }
    std::vector<double> direction;
    int count[18] = {};
    for (int i = 1; i <= n; ++i) {
        const int k = nearest[static_cast<size_t>(i)];
        if (k == 0) continue;
        // A pair has an axis, not a heading, so its direction is folded into -90..+90 degrees.
        double phi = std::atan2(y[k] - y[i], x[k] - x[i]);
        if (phi > kPi / 2) phi -= kPi;
        if (phi < -kPi / 2) phi += kPi;
        phi *= 180.0 / kPi;
        if (!std::isfinite(phi)) continue;  // a station at an infinite place has no direction
        direction.push_back(phi);
        // Ten-degree classes centred on multiples of ten, taken modulo 180. For example, -5 and 4
        // fall in class 0, 5 in class 1, -40 in class 14, and both -90 and +90 in class 9.
        const int cls = static_cast<int>(std::floor(std::fmod(phi + 365.0, 360.0) / 10.0)) % 18;
        ++count[cls];
    }
    // Only a strictly larger count replaces the main class, so on a tie the lower class wins.
    int main = 0;
    for (int c = 1; c < 18; ++c)
        if (count[c] > count[main]) main = c;
    double sum = 0.0;
    int used = 0;
    for (double phi : direction) {
        // psi lies in 0..180. For class 0, values above 5 are taken 180 lower so that both sides
        // of 0 average together; for example, 178 becomes -2.
        double psi = std::fmod(phi + 360.0, 180.0);
        if (main == 0 && psi > 5.0) psi -= 180.0;
        // Only directions within five degrees of the main class centre enter the mean.
        if (psi >= 10.0 * main - 5.0 && psi <= 10.0 * main + 5.0) {
            sum += psi;
            ++used;
        }
    }
    // A single station has no neighbour: no direction, no anisotropy.
    if (used > 0) {
        double m = sum / used;
        // Example: main class 12 with a mean of 120 gives a slope of 30, while a mean of 40 stays
        // 40.
        if (m > 45.0) m -= 90.0;
        if (std::fabs(m) > 0.001) {
            anisotropySlope = m;
            // Any ratio below 1 makes PrepareRotatedCoordinates and CheckAnisotropy rotate
            // coordinates.
            anisotropyRatio = 0.995;
            return;
        }
    }
    anisotropyRatio = 1.0;
    anisotropySlope = 0.0;
}

void meteointerpol::PrepareRotatedCoordinates() {
    // Rotated cell grids are built only for these methods and only when the ratio is below 1.
    // Otherwise cellXRot and cellYRot keep pointing at cellX and cellY.
    const bool uses = method == 1 || (method >= 3 && method <= 8) || method >= 10;
    if (anisotropyRatio < 1.0 && uses) MakeRotatedCoordinateGrids();
}

// Makes two grids through own and keeps their table positions so that ReleaseGrids can drop them.
// It points cellXRot and cellYRot at these grids and fills the domain rows with each cell's
// coordinates turned by the slope.
void meteointerpol::MakeRotatedCoordinateGrids() {
    const std::string xName = "CoordXRot_" + name;
    const std::string yName = "CoordYRot_" + name;
    double** xr = own.Grid({xName, xName, 0, 0}, "no more free grids in memeory, (max. ", kGridTableLimit, ")!");
    rotatedCoordEntries[0] = own.LastIndex();
    double** yr = own.Grid({yName, yName, 0, 0}, "no more free grids in memeory, (max. ", kGridTableLimit, ")!");
    rotatedCoordEntries[1] = own.LastIndex();
    cellXRot = xr;
    cellYRot = yr;
    const double D = domain.nodata;
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (int c = 1; c <= domain.ncols; ++c) {
            // A cell whose X coordinate is nodata gets nodata in both rotated grids.
            if (cellX[r][c] == D) {
                xr[r][c] = yr[r][c] = D;
                continue;
            }
            double radius;
            turn_point(xllcorner, yllcorner, anisotropySlope, cellX[r][c], cellY[r][c], xr[r][c], yr[r][c], radius);
        }
}

void meteointerpol::CheckAnisotropy() {
    // Example: an idw weight of 2 gives mode 2000 and a weight of 1.5 gives 1500. The clamp keeps
    // very large weights inside int.
    const double w = std::floor(1000.0 * idwWeight);
    weightingMode = w > INT_MAX ? INT_MAX : w < INT_MIN ? INT_MIN : static_cast<int>(w);
    // Regression and read-grid methods stop here, before any station copies are made.
    if (method == kRegression || method == kReadGrid) return;
    for (int s = 0; s < stationFileCount; ++s) {
        if (anisotropySlope < -kHalfPi || anisotropySlope > kHalfPi)
            fail(*log, 54, "anisotropy slope has to range from -90 to +90 degree \n");
        if (anisotropyRatio <= 0.0 || anisotropyRatio > 1.0)
            fail(*log, 54, "ratio of anisotropy has to range from +1 to >0 liegen");
        // The copy comes first, so with ratio 1 the rotated arrays still hold every station
        // unchanged.
        stationXRot[s] = stationX[s];
        stationYRot[s] = stationY[s];
        // The rotation also writes each station's distance from the lower-left corner into
        // stationDistance.
        if (anisotropyRatio < 1.0)
            for (int i = 1; i <= stationCount[s]; ++i)
                turn_point(xllcorner, yllcorner, anisotropySlope, stationX[s][i], stationY[s][i], stationXRot[s][i],
                           stationYRot[s][i], stationDistance[s][i]);
    }
}

// For each station of file 0, in rotated coordinates, takes the distance to the nearest station in
// the east sector and in the north sector, then averages each over the stations that have one.
// Example: a regular layout 1000 apart east-west and 800 apart north-south gives 1000 and 800.
void meteointerpol::AverageStationDistances() {
    // The look-up windows allow a quarter of a spacing either way.
    meshTolerance = 0.25;
    log_entry(*log, "calculating average horizontal and vertical distance to the next station...");
    const int n = stationCount[0];
    const double* x = stationXRot[0].data();
    const double* y = stationYRot[0].data();
    double eastSum = 0.0, northSum = 0.0;
    int eastCount = 0, northCount = 0;
    for (int i = 1; i <= n; ++i) {
        double east = -9999.0, north = -9999.0;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = x[j] - x[i];
            const double dy = y[j] - y[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            // North means more north than east-west; an exactly diagonal neighbour with positive
            // dx falls in the east sector.
            if (std::fabs(dy) > std::fabs(dx) && dy > 0.0) {
                if (north == -9999.0 || d < north) north = d;
            } else if (std::fabs(dy) <= std::fabs(dx) && dx > 0.0) {
                if (east == -9999.0 || d < east) east = d;
            }
        }
        if (east != -9999.0) {
            eastSum += east;
            ++eastCount;
        }
        if (north != -9999.0) {
            northSum += north;
            ++northCount;
        }
    }
    // A sector without any neighbour leaves its spacing at -9999.
    spacingEast = eastCount > 0 ? eastSum / eastCount : -9999.0;
    spacingNorth = northCount > 0 ? northSum / northCount : -9999.0;
    log_entry(*log, "avg. horizontal distance: ", spacingEast, " m");
    log_entry(*log, "avg. vertical   distance: ", spacingNorth, " m");
}

// Returns the lowest-numbered station of file 0 lying strictly inside the box x+left..x+right by
// y+low..y+high, in rotated coordinates, or 0 if none does.
int meteointerpol::FindStationInWindow(double x, double y, double left, double right, double low, double high) {
    const double* xr = stationXRot[0].data();
    const double* yr = stationYRot[0].data();
    for (int i = 1; i <= stationCount[0]; ++i)
        if (x + left < xr[i] && xr[i] < x + right && y + low < yr[i] && yr[i] < y + high) return i;
    return 0;
}

// Flags are 1-based; a count of 0 or less returns 0.
int meteointerpol::AnyFlagSet(const int* flags, int count) {
    for (int i = 1; i <= count; ++i)
        if (flags[i] != 0) return 1;
    return 0;
}

// For each station file and each cell of this process, takes the nearest station and walks from
// it, about one spacing at a time, to the other corners of a station quadrilateral around the
// cell. The corners go to flat grids indexed by row offset and column, with columns starting at 1.
void meteointerpol::ChooseLookupStations(int fileCount) {
    const int grids = 4 * fileCount + 4;
    const size_t width = static_cast<size_t>(domain.ncols) + 1;
    const size_t rows = static_cast<size_t>(std::max(0, domain.lastRow - domain.firstRow + 1));
    lookupStations.assign(static_cast<size_t>(grids) + 1, std::vector<int>());
    for (int g = 1; g <= grids; ++g) lookupStations[static_cast<size_t>(g)].assign(rows * width, 0);
    *log << "choosing look-up-stations...";
    const double e = spacingEast, n = spacingNorth, tau = meshTolerance;
    // step searches from a station in one direction using the positions of file 0. A 0 in gives 0
    // out, so a missing corner also clears any corner reached through it. OpenStationFiles
    // requires both files to hold the same coordinates.
    auto step = [&](int from, int dir) {
        if (from == 0) return 0;
        const double xs = stationXRot[0][static_cast<size_t>(from)];
        const double ys = stationYRot[0][static_cast<size_t>(from)];
        switch (dir) {
        // Example with tau 0.25, east spacing 1000 and north spacing 800: the east window spans
        // 750..1250 east and -200..200 north of the station.
        case 0: return FindStationInWindow(xs, ys, (1 - tau) * e, (1 + tau) * e, -tau * n, tau * n);   // east
        case 1: return FindStationInWindow(xs, ys, -(1 + tau) * e, -(1 - tau) * e, -tau * n, tau * n); // west
        case 2: return FindStationInWindow(xs, ys, -tau * e, tau * e, (1 - tau) * n, (1 + tau) * n);   // north
        default: return FindStationInWindow(xs, ys, -tau * e, tau * e, -(1 + tau) * n, -(1 - tau) * n); // south
        }
    };
    enum { kEast, kWest, kNorth, kSouth };
    for (int s = 1; s <= fileCount; ++s) {
        const double* xr = stationXRot[s - 1].data();
        const double* yr = stationYRot[s - 1].data();
        for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
            *log << ".";
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (zoneGrid[r][c] == domain.nodata) continue;
                if (mpiRegions && mpiRegions[r][c] != processNumber) continue;
                const double X = cellXRot[r][c], Y = cellYRot[r][c];
                int k = 0;
                double best = 1e30;
                // The nearest station is found by squared rotated distance; on ties the first
                // station wins.
                for (int i = 1; i <= stationCount[s - 1]; ++i) {
                    const double q = (xr[i] - X) * (xr[i] - X) + (yr[i] - Y) * (yr[i] - Y);
                    if (q < best) {
                        best = q;
                        k = i;
                    }
                }
                // k stays 0 only when the file has no stations; the cell then keeps zeros in its
                // four grids.
                if (k == 0) continue;
                const double DX = xr[k] - X, DY = yr[k] - Y;
                int ne, nw, sw, se;
                // The side the nearest station lies on decides which corner it is: east and not
                // north is south-east, west and north is north-west, east and north is north-east,
                // and anything else is south-west.
                if (DX > 0 && DY <= 0) {
                    se = k;
                    sw = step(k, kWest);
                    nw = step(sw, kNorth);
                    ne = step(k, kNorth);
                } else if (DX <= 0 && DY > 0) {
                    nw = k;
                    sw = step(k, kSouth);
                    se = step(sw, kEast);
                    ne = step(k, kEast);
                } else if (DX > 0 && DY > 0) {
                    ne = k;
                    nw = step(k, kWest);
                    sw = step(nw, kSouth);
                    se = step(k, kSouth);
                } else {
                    sw = k;
                    nw = step(k, kNorth);
                    ne = step(nw, kEast);
                    se = step(k, kEast);
                }
                // Example: for file 2 the corners go to grids 5..8, in the order ne, nw, sw, se.
                const size_t at = static_cast<size_t>(r - domain.firstRow) * width + static_cast<size_t>(c);
                lookupStations[static_cast<size_t>(4 * s - 3)][at] = ne;
                lookupStations[static_cast<size_t>(4 * s - 2)][at] = nw;
                lookupStations[static_cast<size_t>(4 * s - 1)][at] = sw;
                lookupStations[static_cast<size_t>(4 * s)][at] = se;
            }
        }
    }
    log_entry(*log, "");
}

// ------------------------------------------------------------------- kernels

double meteointerpol::InverseDistance(int s, double* work, double x, double y) {
    const int f = s - 1;
    // The marker lies one below -nodataValue, the bound below which NearestStation skips station
    // values. With nodataValue 9999 the bound is -9999 and the marker -10000.
    const double invalid = -nodataValue - 1.0;
    if (stationCount[f] == 0) return invalid;
    const StationLayout stations{stationCount[f], stationX[f].data(), stationY[f].data(), 1.0};
    return inverse_distance(stations, stationValues[f].data(), IdwRuleOf(), -nodataValue, invalid, work, x, y);
}

double meteointerpol::InverseDistanceAnisotropic(int s, double* work, double x, double y) {
    const int f = s - 1;
    const double invalid = -nodataValue - 1.0;
    if (stationCount[f] == 0) return invalid;
    // Uses the rotated station coordinates and passes the anisotropy ratio in the layout.
    const StationLayout stations{stationCount[f], stationXRot[f].data(), stationYRot[f].data(), anisotropyRatio};
    return inverse_distance(stations, stationValues[f].data(), IdwRuleOf(), -nodataValue, invalid, work, x, y);
}

IdwRule meteointerpol::IdwRuleOf() const {
    IdwRule rule;
    rule.mode = weightingMode;
    rule.exponent = idwWeight;
    // The radius is kept squared when the weight is exactly 2.
    rule.radius = idwWeight == 2.0 ? std::sqrt(maxDistance) : maxDistance;
    rule.radiusSquared = idwWeight == 2.0 ? maxDistance : maxDistance * maxDistance;
    return rule;
}

// Finds the nearest valid station of file s-1; values below -nodataValue are skipped. If work is
// given, it receives the squared distance of each valid station. Ties go to the later station.
double meteointerpol::NearestStation(int s, double* work, double x, double y) {
    const int f = s - 1;
    const double* v = stationValues[f].data();
    const double* xs = stationX[f].data();
    const double* ys = stationY[f].data();
    double best = 1e20;
    int found = 0;
    for (int i = 1; i <= stationCount[f]; ++i) {
        if (v[i] < -nodataValue) continue;
        const double q = (xs[i] - x) * (xs[i] - x) + (ys[i] - y) * (ys[i] - y);
        if (work) work[i] = q;
        if (q <= best) {
            best = q;
            found = i;
        }
    }
    return found == 0 ? -nodataValue - 1.0 : v[found];
}

// Carries the station value from its altitude zs to z. An inversion at or below -9998 means there
// is none; otherwise lapse applies below h and upperLapse above it. Example: value 10 at 200, h
// 1000, lapse -0.0065, upperLapse 0.002, z 1500 gives 10 - 5.2 + 1 = 5.8.
double meteointerpol::LapseRateValue(int station, double z, double lapse, double inversion, double upperLapse) const {
    if (station == 0) return -nodataValue - 1.0;
    const double v = stationValues[0][static_cast<size_t>(station)];
    if (pType && v == 0.0) return 0.0;  // a dry nearest station gives a dry cell
    const double zs = stationAltitude[0][static_cast<size_t>(station)];
    const double h = inversion;
    if (h <= -9998.0) return v + lapse * (z - zs);
    if (z > h) return zs <= h ? v + lapse * (h - zs) + upperLapse * (z - h) : v + upperLapse * (z - zs);
    return zs <= h ? v + lapse * (z - zs) : v + upperLapse * (h - zs) + lapse * (z - h);
}

// Unlike NearestStation, a tie keeps the first station, and the value is carried to altitude z.
double meteointerpol::NearestStationWithLapseRate(double x, double y, double z, double lapse, double inversion,
                                                  double upperLapse) {
    const double* v = stationValues[0].data();
    const double* xs = stationX[0].data();
    const double* ys = stationY[0].data();
    double best = 1e20;
    int found = 0;
    for (int i = 1; i <= stationCount[0]; ++i) {
        if (v[i] < -nodataValue) continue;
        const double q = (xs[i] - x) * (xs[i] - x) + (ys[i] - y) * (ys[i] - y);
        if (q < best) {
            best = q;
            found = i;
        }
    }
    return LapseRateValue(found, z, lapse, inversion, upperLapse);
}

// Evaluates a three-segment altitude regression from regressionParameters[1] at indices 1..11,
// with breakpoints h1 and h2. An a1 below -nodataValue means no fit yet, which is how SetUp leaves
// it.
double meteointerpol::AltitudeRegression(int, int, double x, double y, double z) {
    const double* p = regressionParameters[1];
    const double a1 = p[1], b1 = p[2], h1 = p[3], a2 = p[4], b2 = p[5], h2 = p[6], a3 = p[7], b3 = p[8];
    const double c0 = p[9], cx = p[10], cy = p[11];
    const double N = nodataValue;
    if (a1 < -N) return -N - 1.0;
    const double D = domain.nodata;
    // With a valid c0 and known coordinates, the plane k takes the place of a1. Example: a1 5, a2
    // 6, b2 -0.007, h1 500, h2 1500, k 5.5 and z 1000 give 6.5 - 7 = -0.5.
    if (c0 >= -N && x != D && y != D) {
        const double k = c0 + cx * x + cy * y;
        if (z > h2) return (k - a1 + a3) + b3 * z;
        if (z < h1) return k + b1 * z;
        return (k - a1 + a2) + b2 * z;
    }
    if (z > h2) return a3 + b3 * z;
    if (z < h1) return a1 + b1 * z;
    return a2 + b2 * z;
}

double meteointerpol::Bilinear(int s, int row, int col, double* work, double x, double y) {
    // BilinearWith receives the anisotropic inverse distance as a callable bound to the same file,
    // work buffer and point.
    return BilinearWith(s, row, col, x, y, [&] { return InverseDistanceAnisotropic(s, work, x, y); });
}
