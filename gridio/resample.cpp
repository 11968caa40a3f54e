#include "gridio/resample.h"

#include <algorithm>
#include <cmath>

#include "core/parallel.h"

namespace {

constexpr double kMissing = -9999.0;

// Position of a point in source cells, measured from the centre of the
// first cell; kept in a range that a long can hold.
double source_position(double offset, double cellsize, double index) {
    const double p = offset / cellsize + index;
    return std::clamp(p, -4.0e15, 4.0e15);
}

// Positions are linear in the cell index, so finite ends make every one finite.
bool axis_is_finite(double offset, double cellsize, double scale, long count) {
    const double start = offset / cellsize;
    return std::isfinite(start) && std::isfinite(start + 0.5 * scale - 0.5) &&
           std::isfinite(start + (static_cast<double>(count) - 0.5) * scale - 0.5);
}

}  // namespace

bool ResamplePositionsAreFinite(double X0, double Y0, double h, double x0, double y0, double g, long cols,
                                long rows) {
    const double scale = g / h;
    return std::isfinite(scale) && axis_is_finite(x0 - X0, h, scale, cols) && axis_is_finite(y0 - Y0, h, scale, rows);
}

void ResampleGrid(double** source, long sc0, long sc1, long sr0, long sr1, double X0, double Y0, double h, double x0,
                  double y0, double g, double** target, long dc0, long dc1, long dr0, long dr1, double** mask) {
    if (dr1 < dr0 || dc0 > dc1 || sr1 < sr0 || sc1 < sc0) return;
    const double scale = g / h;

#pragma omp parallel for schedule(static) if (worth_threads((dr1 - dr0 + 1) * (dc1 - dc0 + 1)))
    for (long i = dr0; i <= dr1; ++i) {
        double* out = target[i];
        if (!out) continue;
        const double* maskRow = mask ? mask[i] : nullptr;
        // Rows measured northwards from the centre of the southernmost source row.
        const double py = source_position(y0 - Y0, h, (static_cast<double>(dr1 - i) + 0.5) * scale - 0.5);
        const double rowFloor = std::floor(py);
        long rA = sr1 - static_cast<long>(rowFloor);
        long rB = rA - 1;
        if (rA > sr1) {
            rA = sr1;
            rB = std::min(rB, sr1);
        } else if (rA < sr0) {
            rA = rB = sr0;
        } else {
            rB = std::max(rB, sr0);
        }
        // Beyond the edge both rows are the edge row; keeping the fraction in
        // 0..1 spares far points the cancellation of huge opposite weights.
        const double fy = std::clamp(py - static_cast<double>(sr1 - rA), 0.0, 1.0);
        const double* south = source[rA];
        const double* north = source[rB];

        for (long j = dc0; j <= dc1; ++j) {
            if (maskRow && maskRow[j] <= kMissing) {
                out[j] = maskRow[j];
                continue;
            }
            const double px = source_position(x0 - X0, h, (static_cast<double>(j - dc0) + 0.5) * scale - 0.5);
            long cA = sc0 + static_cast<long>(std::floor(px));
            long cB = cA + 1;
            if (cA > sc1) {
                cA = cB = sc1;
            } else {
                cA = std::max(cA, sc0);
                cB = std::clamp(cB, sc0, sc1);
            }
            const double fx = std::clamp(px - static_cast<double>(cA - sc0), 0.0, 1.0);

            // On a source centre the cell's own value, nodata included.
            if (fx == 0.0 && fy == 0.0) {
                out[j] = south[cA];
                continue;
            }
            const double z[4] = {south[cA], south[cB], north[cA], north[cB]};
            const bool valid[4] = {z[0] > kMissing, z[1] > kMissing, z[2] > kMissing, z[3] > kMissing};
            if (valid[0] && valid[1] && valid[2] && valid[3]) {
                out[j] = (1.0 - fx) * (1.0 - fy) * z[0] + fx * (1.0 - fy) * z[1] + (1.0 - fx) * fy * z[2] +
                         fx * fy * z[3];
                continue;
            }
            // Offsets of the point from the four corners, in source cells.
            const double dx[4] = {fx, fx - 1.0, fx, fx - 1.0};
            const double dy[4] = {fy, fy, fy - 1.0, fy - 1.0};
            double weighted = 0.0;
            double weights = 0.0;
            bool done = false;
            for (int k = 0; k < 4 && !done; ++k) {
                if (!valid[k]) continue;
                const double d = std::hypot(dx[k], dy[k]);
                if (d == 0.0) {
                    out[j] = z[k];
                    done = true;
                } else {
                    weighted += z[k] / d;
                    weights += 1.0 / d;
                }
            }
            if (!done) out[j] = weights > 0.0 ? weighted / weights : kMissing;
        }
    }
}
