// Per-cell formulas of surface routing under flowpath methods 1..5: plan
// curvature, steepest slope, outflow weights, velocity and flux toward each
// neighbour, the Courant limit and a cell's in- and outflow.
// Directions N, NE, E, SE, S, SW, W, NW are levels 1..8, N the row above.
#include <algorithm>
#include <cmath>

#include "framework/tracer_types.h"
#include "processes/surfaceroutingclass.h"
#include "processes/surfrout_formulas.h"
#include "tables/landuse_table.h"

using surfrout::kDirRow;
using surfrout::kDirCol;

void surfaceroutingclass::FillFromNeighbours(long r, long c, double** grid) {
    double sum = 0.0;
    int count = 0;
    for (int k = 0; k < 8; ++k) {
        const long nr = r + kDirRow[k], nc = c + kDirCol[k];
        if (nr < 1 || nr > domain.nrows || nc < 1 || nc > domain.ncols) continue;
        if (grid[nr][nc] == domain.nodata) continue;
        sum += grid[nr][nc];
        ++count;
    }
    if (count > 0) grid[r][c] = sum / count;
}

void surfaceroutingclass::ComputePlanCurvature() {
    const double nodata = domain.nodata;
    const double cs = domain.cellsize;
    const long nrows = domain.nrows, ncols = domain.ncols;
    double** z = elevation;
    double** k = planCurvature;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        for (long c = 1; c <= ncols; ++c) {
            if (r == 1 || r == nrows || c == 1 || c == ncols || ncols < 3) {
                k[r][c] = nodata;
                continue;
            }
            const double w[9] = {z[r - 1][c - 1], z[r - 1][c], z[r - 1][c + 1], z[r][c - 1], z[r][c],
                                 z[r][c + 1],     z[r + 1][c - 1], z[r + 1][c], z[r + 1][c + 1]};
            k[r][c] = std::any_of(w, w + 9, [&](double v) { return v == nodata; })
                          ? nodata
                          : surfrout::plan_curvature(w, cs);
        }
    }
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = 1; c <= ncols; ++c)
            if (z[r][c] != nodata && OwnCell(r, c) && k[r][c] == nodata) FillFromNeighbours(r, c, k);
}

void surfaceroutingclass::SteepestSlope(long r, long c, double& slope, double& direction, int& kind) {
    slope = direction = 0.0;
    kind = 0;
    if (RiverCell(r, c)) {
        kind = 1;
        return;
    }
    const long nrows = domain.nrows, ncols = domain.ncols;
    const double cs = domain.cellsize;
    const double z = Surface(r, c, false);
    bool inZone[8];
    double surface[8];
    for (int k = 0; k < 8; ++k) {
        const long nr = r + kDirRow[k], nc = c + kDirCol[k];
        inZone[k] = nr >= 1 && nr <= nrows && nc >= 1 && nc <= ncols && zoneGrid[nr][nc] > 0.0;
        surface[k] = inZone[k] ? Surface(nr, nc, true) : 0.0;
    }
    const bool interior = r > 1 && r < nrows && c > 1 && c < ncols;
    kind = interior && std::all_of(inZone, inZone + 8, [](bool b) { return b; }) ? 2 : 3;
    double drop[8];
    for (int k = 0; k < 8; ++k)
        drop[k] = inZone[k] ? (z - surface[k]) / (k % 2 ? 1.414 * cs : cs) : -9999.0;
    int best = 0, ties = 1;
    for (int k = 1; k < 8; ++k) {
        if (drop[k] > drop[best]) {
            best = k;
            ties = 1;
        } else if (drop[k] == drop[best]) {
            ++ties;
        }
    }
    slope = drop[best];
    direction = best * 45.0;
    if (ties == 1) return;
    // Several steepest directions: the direction of the central differences decides.
    double n = surface[0], e = surface[2], s = surface[4], w = surface[6];
    if (kind == 3) {
        auto dem = [&](int k) { return elevation[r + kDirRow[k]][c + kDirCol[k]]; };
        if (!inZone[0]) n = inZone[4] ? 2.0 * z - dem(4) : z;
        if (!inZone[4]) s = inZone[0] ? 2.0 * z - dem(0) : z;
        if (!inZone[2]) e = inZone[6] ? 2.0 * z - dem(6) : z;
        if (!inZone[6]) w = inZone[2] ? 2.0 * z - dem(2) : z;
    }
    const double m = (e - w) / (2.0 * cs);
    const double a = (n - s) / (2.0 * cs);
    if (kind == 3 && m == 0.0 && a == 0.0) {
        slope = direction = 0.0;
        return;
    }
    direction = surfrout::central_direction(m, a);
    if (kind == 3) slope = std::atan(std::sqrt(a * a + m * m)) * surfrout::kDegrees;
}

void surfaceroutingclass::FlowWeights(long r, long c, int& kind, int innerStep, double slope, double direction) {
    if (kind == 1) return;
    double* w = weightsStack[r][c];
    double* vel = velocityStack[r][c];
    double old[9];
    std::copy(w, w + 9, old);
    std::fill(w + 1, w + 9, 0.0);
    const long nrows = domain.nrows, ncols = domain.ncols;
    const double z = Surface(r, c, false);
    const int method = flowpathMethod;
    bool byDrop = kind == 3 || slope == 0.0;
    if (!byDrop) {
        double d = direction;
        if (d > 337.5) d -= 360.0;
        const int s = static_cast<int>(std::floor((d + 22.5) / 45.0));
        w[s + 1] = 1.0;
        vel[0] = s + 1;
        velocityGrid[r][c] = s + 1;
        if (method == 1 || method == 3) {
            const surfrout::SplitWeights split = surfrout::split_weights(d - 45.0 * s);
            w[s + 1] = split.main;
            if (planCurvature[r][c] <= 0.0) {
                w[(s + 1) % 8 + 1] = split.clockwise;
                w[(s + 7) % 8 + 1] = split.counterClockwise;
            }
        }
        double sum = 0.0;
        for (int k = 0; k < 8; ++k) {
            if (w[k + 1] > 0.0 && Surface(r + kDirRow[k], c + kDirCol[k], true) > z) w[k + 1] = 0.0;
            sum += w[k + 1];
        }
        if (sum == 0.0) {
            kind = 3;
            byDrop = true;
        } else if (sum != 1.0) {
            for (int k = 1; k <= 8; ++k) w[k] /= sum;
        }
    }
    if (byDrop) {
        double drop[8] = {};
        double sum = 0.0;
        int main = -1;
        for (int k = 0; k < 8; ++k) {
            const long nr = r + kDirRow[k], nc = c + kDirCol[k];
            if (nr < 1 || nr > nrows || nc < 1 || nc > ncols || zoneGrid[nr][nc] == domain.nodata) continue;
            double d = z - Surface(nr, nc, true);
            if (k % 2) d /= 1.4142135;
            if (!(d > 1e-5)) continue;
            drop[k] = d;
            sum += d;
            if (main < 0 || d > drop[main]) main = k;
        }
        if (main >= 0) {
            if (method == 2 || method == 4 || method == 5)
                w[main + 1] = 1.0;
            else
                for (int k = 0; k < 8; ++k) w[k + 1] = drop[k] / sum;
        }
        vel[0] = main + 1;
        velocityGrid[r][c] = main + 1;
    }
    vel[9] = elevation[r][c] + surfaceStorage[r][c] / 1000.0;
    int unchanged = 0;
    if (innerStep >= 1)
        for (int k = 1; k <= 8; ++k)
            if (std::fabs(w[k] - old[k]) <= 0.01) ++unchanged;
    w[0] = unchanged;
}

void surfaceroutingclass::CellVelocityAndFlux(long r, long c, int innerStep, int refresh, int kind) {
    const double* w = weightsStack[r][c];
    double* vel = velocityStack[r][c];
    double* flux = fluxStack[r][c];
    const int method = flowpathMethod;
    const auto main_flux = [&] {
        const int m = static_cast<int>(vel[0]);
        flux[0] = m >= 1 && m <= 8 ? flux[m] : 0.0;
        fluxGrid[r][c] = flux[0];
    };
    if (w[0] >= 8.0 && innerStep != 0 && innerStep != refresh && method != 5) {
        main_flux();
        return;
    }
    CellLanduse* lu =
        cellLanduse.empty() ? nullptr : &cellLanduse[static_cast<std::size_t>(r) * (domain.ncols + 1) + c];
    const double cs = domain.cellsize, cs2 = cs * cs;
    const double h0 = head[r][c];
    const double z = Surface(r, c, false);
    fluxGrid[r][c] = 0.0;
    flux[0] = 0.0;
    double lastBound = 0.0;  // 2 cs^2 weight l of the last direction computed
    for (int k = 0; k < 8; ++k) {
        const double weight = w[k + 1];
        double& v = vel[k + 1];
        double& f = flux[k + 1];
        if (!(weight > 0.0 && h0 > 0.0)) {
            v = f = 0.0;
            flux[0] += f;
            continue;
        }
        if (v <= 0.0) v = 0.1;
        const bool diagonal = k % 2;
        const double b = diagonal ? cs * 1.4142135 : cs;
        const long nr = r + kDirRow[k], nc = c + kDirCol[k];
        const double zk = Surface(nr, nc, true);
        const double l = z - zk;
        double I = l / b;
        if (kind == 2 && elevation[r][c] <= zk) {
            const int o = (k + 4) % 8;
            I = (Surface(r + kDirRow[o], c + kDirCol[o], true) - zk) / (2.0 * b);
        }
        const double S = I > 0.0 ? std::sqrt(I) : 0.0;
        const double q = std::min(cs2 * weight * h0, 2.0 * cs2 * weight * l) / maxSubTimeStep;
        lastBound = 2.0 * cs2 * weight * l;
        if (method == 5) {
            v = std::min(b / (20.0 * minSubTimeStep), 10.0 * std::pow(h0, 0.66667) * S);
            f = v * b * h0;
        } else if (!(q > 0.0)) {
            v = f = 0.0;
        } else {
            // Without residue or stems (mode 3, or no land use) k does not depend on v or h.
            const bool fixedK = !lu || lu->entry == 0 || (lu->mode != 1 && lu->mode != 2);
            const bool stems = !fixedK && lu->mode == 2;  // the stems' drag takes ln v as well
            double kNow = fixedK ? CellStrickler(lu, 0.0, 0.0, 0.0, 0.0, S) : 0.0;
            // The depth is base / vm, or `fixedDepth` when that is above 0. Its
            // logarithm, ln base - ln vm, keeps the division off the chain from
            // one velocity to the next; depth^0.66667 and the stems' depth^0.3333 share it.
            auto iterate = [&](double& vOld, double& vNew, double base, double fixedDepth) {
                int n = 0;
                const bool fixed = fixedDepth > 0.0;
                const double lnBase = std::log(fixed ? fixedDepth : base);
                double depth = fixedDepth, lnDepth = lnBase, power = fixed ? std::exp(0.66667 * lnBase) : 0.0;
                do {
                    const double vm = 0.5 * (vOld + vNew);
                    const double lnVm = !fixed || stems ? std::log(vm) : 0.0;
                    if (!fixed) {
                        depth = base / vm;
                        lnDepth = lnBase - lnVm;
                        power = std::exp(0.66667 * lnDepth);
                    }
                    if (!fixedK) kNow = CellStrickler(lu, vm, lnVm, depth, lnDepth, S);
                    vOld = vNew;
                    vNew = power * kNow * S;
                } while (++n < maxIterVelocity && std::fabs(vOld - vNew) > maxErrorVelocity);
                return depth;
            };
            double vOld = v, vNew = v;
            double h = iterate(vOld, vNew, q / b, 0.0);
            double F = concentrationFactor;
            double hF = h;
            const double kSoil = manning[r][c];
            if (F > 1.0 && kSoil > 0.0 &&
                criticalShearStress[r][c] <= h * 9815.0 * S * S * std::pow(kNow / kSoil, 1.5)) {
                hF = iterate(vOld, vNew, F * q / b, 0.0);
                h = hF / F;
            } else {
                F = 1.0;
                hF = h;
            }
            if (h > h0) {
                hF = h0 * F;
                iterate(vOld, vNew, 0.0, hF);
            }
            if (hF < 1e-4 || !std::isfinite(vNew)) {
                v = f = 0.0;
            } else {
                v = vNew;
                f = vNew * b * hF / F;
            }
        }
        flux[0] += f;
        // Other threads pass here too: only a pending signal is reported, one thread at a time.
        if (floatingPointError == 1) {
#pragma omp critical(tarnu_surfrout_fpe)
            ReportFloatingPointError(static_cast<int>(r), static_cast<int>(c), 99, k, weight, v, f, 0.0, 0.0);
        }
    }
    if (method != 5 && flux[0] > 0.0) {
        const double ratio = std::min(lastBound, cs2 * h0) / maxSubTimeStep / flux[0];
        if (ratio < 1.0)
            for (int k = 1; k <= 8; ++k)
                if (flux[k] > 0.0) flux[k] *= ratio;
    }
    main_flux();
}

double surfaceroutingclass::StricklerCoefficient(long r, long c, int entry, int mode, double v, double h, double rc,
                                                 double S) {
    const bool known = landuseTable && entry >= 1 && entry <= landuseTable->count();
    if (!known) return 10.0;
    const LanduseType& t = (*landuseTable)[entry];
    const double ks = t.GetSR_K_ST();
    if (mode == 1) {
        surfrout::RoughnessCoefficients lo, hi;
        t.GetSR_rough_coeff1(lo.x, lo.p1, lo.p2);
        t.GetSR_rough_coeff2(hi.x, hi.p1, hi.p2);
        return surfrout::strickler_residue(v, h, rc, lo, hi);
    }
    if (mode == 2) {
        surfrout::CropRoughness crop;
        crop.ks = ks;
        crop.ax = t.GetSR_CropDistX();
        crop.ay = t.GetSR_CropDistY();
        crop.cwr = t.GetSR_C_WR();
        crop.stem = cellLanduse.empty() ? 0.0 : cellLanduse[static_cast<std::size_t>(r) * (domain.ncols + 1) + c].stem;
        crop.minDepth = minCropFlowDepth;
        crop.maxErrorANL = maxErrorANL;
        crop.maxIterANL = maxIterANL;
        return surfrout::strickler_crops(v, h, S, crop);
    }
    return ks;
}

// The cell loop's Strickler coefficient: the same as StricklerCoefficient from
// the values RefreshLanduse keeps, without a table lookup or virtual call.
double surfaceroutingclass::CellStrickler(CellLanduse* lu, double v, double lnV, double h, double lnH,
                                          double S) const {
    if (!lu || lu->entry == 0) return 10.0;
    const EntryRoughness& e = entryRoughness[static_cast<std::size_t>(lu->entry)];
    if (lu->mode == 1) return surfrout::strickler_residue(v, h, lu->rc, e.below, e.above);
    if (lu->mode == 2) {
        surfrout::CropRoughness crop = e.crop;
        crop.stem = lu->stem;
        return surfrout::strickler_crops(v, lnV, h, lnH, S, crop, lu->logs, &lu->drag);
    }
    return e.crop.ks;
}

double surfaceroutingclass::StableTimeStep() {
    const double cs = domain.cellsize;
    const bool heads = flowpathMethod == 6;
    double limit = 1e36;
#pragma omp parallel for schedule(runtime) reduction(min : limit) if (Threaded())
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c)) continue;
            const double* v = velocityStack[r][c];
            const double* w = weightsStack[r][c];
            for (int k = 1; k <= 8; ++k) {
                if (heads) {
                    if (std::fabs(v[k]) > 1e-6) limit = std::min(limit, std::fabs(cs / v[k]));
                } else if (w[k] > 1e-4 && v[k] > 1e-4) {
                    limit = std::min(limit, cs / v[k]);
                }
            }
        }
    return limit;
}

void surfaceroutingclass::CellInOutFlow(long r, long c, double factor) {
    const long nrows = domain.nrows, ncols = domain.ncols;
    const long stride = ncols + 1;
    double in = 0.0;
    for (int t = 1; t <= tracerCount; ++t) tracerStates[t].flux[r][c] = 0.0;
    for (int k = 0; k < 8; ++k) {
        const long nr = r + kDirRow[k], nc = c + kDirCol[k];
        if (nr < 1 || nr > nrows || nc < 1 || nc > ncols || zoneGrid[nr][nc] == domain.nodata) continue;
        // The neighbour's level toward this cell: the opposite direction.
        const double f = fluxStack[nr][nc][(k + 4) % 8 + 1] * outflowScale[static_cast<std::size_t>(nr * stride + nc)];
        in += f;
        for (int t = 1; t <= tracerCount; ++t) tracerStates[t].flux[r][c] += f * tracerStates[t].storage[nr][nc];
    }
    double out = 0.0;
    const double* own = fluxStack[r][c];
    for (int k = 1; k <= 8; ++k)
        if (own[k] > 0.0) out += own[k];
    qIn[r][c] = in * factor;
    qOut[r][c] = factor * outflowScale[static_cast<std::size_t>(r * stride + c)] * out;
    for (int t = 1; t <= tracerCount; ++t) tracerStates[t].flux[r][c] *= factor * 1000.0;
}
