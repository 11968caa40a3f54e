// Groundwater flow solution: interface transmissivities, leakage between
// layers, the point-iterative and the row-tridiagonal solver, Darcy flows.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/parallel.h"
#include "gridio/non_finite.h"
#include "processes/gwflowclass.h"

namespace {

// std::max(largest, change) for numbers; a NaN change is kept, and kept to
// the end, where the maximum would pass over it and read as converged.
double larger_change(double largest, double change) { return change > largest || change != change ? change : largest; }

// From this margin above its upper limit a cell counts as confined.
constexpr double kConfinedMargin = 0.01;

// The cell's transmissivity towards one neighbour: confined M k, else the
// saturated part of the (frost-reduced) thickness.
inline double cell_transmissivity(double h, double top, double m, double mUnconfined, double k, bool confined) {
    return confined ? m * k : (h - top + mUnconfined) * k;
}

// Harmonic mean of two wet sides; one dry side passes the wet value only
// downhill and only into a conductive cell.
inline double interface_transmissivity(double tc, double te, double hc, double he, double kc, double ke) {
    if (tc > 0.0 && te > 0.0) return 2.0 * tc * te / (tc + te);
    if (tc > 0.0) return hc > he && ke > 0.0 ? tc : 0.0;
    if (te > 0.0) return he > hc && kc > 0.0 ? te : 0.0;
    return 0.0;
}

}  // namespace

void gwflowclass::ComputeTransmissivities() {
    const long ncols = domain.ncols;
    const bool threads = worth_threads((domain.lastRow - domain.firstRow + 1) * ncols);
    for (int n = 1; n <= layerCount; ++n) {
        const Layer& l = layers[static_cast<std::size_t>(n)];
        for_rows_on(threads, domain.firstRow, domain.lastRow, 1, [&](long r) {
            TransmissivityRow(n, l, r);
        });
    }
}

void gwflowclass::TransmissivityRow(int n, const Layer& l, long r) {
    const double nodata = domain.nodata;
    const long nrows = domain.nrows, ncols = domain.ncols;
    const bool closedZones = flowControl == 3;
    const long below = r < nrows ? r + 1 : r;  // row read for the south interface
    const double* zone = zoneGrid[r];
    const double* zoneS = zoneGrid[below];
    const double* region = mpiRegions ? mpiRegions[r] : nullptr;
    const double* glacier = glacierGrid ? glacierGrid[r] : nullptr;
    const double* glacierS = glacierGrid ? glacierGrid[below] : nullptr;
    const double* frozen = n == 1 && frozenSoilGrid ? frozenSoilGrid[r] : nullptr;
    const double* frozenS = n == 1 && frozenSoilGrid ? frozenSoilGrid[below] : nullptr;
    const double scaling = frozenDepthScaling;
    const double *h = l.head[r], *hS = l.head[below];
    const double *top = l.upperLimit[r], *topS = l.upperLimit[below];
    const double *m = l.thickness[r], *mS = l.thickness[below];
    const double *kx = l.kx[r], *ky = l.ky[r], *kyS = l.ky[below];
    double* tx = l.transmissivityX[r];
    double* ty = l.transmissivityY[r];
    // Frost shortens the saturated thickness of the top layer only.
    auto unconfined = [&](const double* thickness, const double* frost, long c) {
        return frost && frost[c] > nodata ? std::max(0.0, thickness[c] - frost[c] * scaling) : thickness[c];
    };
    const double process = processNumber;
    for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
        const double g = glacier ? glacier[c] : 0.0;
        if (zone[c] == nodata || (region && region[c] != process) || g >= 1.0) {
            tx[c] = ty[c] = 0.0;
            continue;
        }
        const double mu = unconfined(m, frozen, c);
        double t = 0.0;
        if (c < ncols && zone[c + 1] != nodata && !(closedZones && zone[c + 1] != zone[c]) &&
            !(g > 0.0 || (glacier && glacier[c + 1] > 0.0))) {
            const double tc = cell_transmissivity(h[c], top[c], m[c], mu, kx[c], h[c] > top[c] + kConfinedMargin);
            const double te = cell_transmissivity(h[c + 1], top[c + 1], m[c + 1], unconfined(m, frozen, c + 1),
                                                  kx[c + 1], h[c + 1] >= top[c + 1] + kConfinedMargin);
            t = interface_transmissivity(tc, te, h[c], h[c + 1], kx[c], kx[c + 1]);
        }
        tx[c] = t;
        t = 0.0;
        if (r < nrows && zoneS[c] != nodata && !(closedZones && zoneS[c] != zone[c]) &&
            !(g > 0.0 || (glacierS && glacierS[c] > 0.0))) {
            const double tc = cell_transmissivity(h[c], top[c], m[c], mu, ky[c], h[c] >= top[c] + kConfinedMargin);
            const double ts = cell_transmissivity(hS[c], topS[c], mS[c], unconfined(mS, frozenS, c), kyS[c],
                                                  hS[c] >= topS[c] + kConfinedMargin);
            t = interface_transmissivity(tc, ts, h[c], hS[c], ky[c], kyS[c]);
        }
        ty[c] = t;
    }
}

void gwflowclass::ComputeLeakage(int n) {
    const Layer& upper = layers[static_cast<std::size_t>(n)];
    const Layer& lower = layers[static_cast<std::size_t>(n) + 1];
    const double nodata = domain.nodata;
    for_each_row(domain.firstRow, domain.lastRow, (domain.lastRow - domain.firstRow + 1) * domain.ncols, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (mpiRegions && mpiRegions[r][c] != processNumber) continue;
            if (zoneGrid[r][c] == nodata || Glacier(r, c) >= 1.0) {
                upper.leakage[r][c] = 0.0;
                continue;
            }
            const double hu = upper.head[r][c], hl = lower.head[r][c], tl = lower.upperLimit[r][c];
            double delta = std::clamp(hl - hu, -1.0, 1.0);
            // An unconfined lower layer takes water only once the upper head
            // reaches its upper limit.
            if (hu >= hl && tl > hl) delta = std::max(-1.0, std::min(0.0, tl - hu));
            upper.leakage[r][c] = delta * upper.kolmation[r][c];
        }
    });
}

// Red-black by rows: a half-sweep updates rows of one parity, which read only
// rows of the other, so the result is the same for any thread count. Per-row
// results are merged in row order after the sweep. Within a row each cell
// waits for its west neighbour (a chain through a division): two rows of the
// same parity walk side by side so that one row's chain fills the other's waits.
// The first pass of a solve (and a pass on its own) works out the terms of
// every cell that no pass changes and keeps them for the passes after it.
double gwflowclass::SolvePointIterative(int n) {
    const Layer& l = layers[static_cast<std::size_t>(n)];
    const bool prepare = !terms.kept || terms.layer != n;
    if (prepare && !terms.kind) {
        const long rows = domain.nrows, cols = domain.ncols;
        terms.kind = terms.kindGrid.Make(rows, cols);
        terms.inverse = terms.inverseGrid.Make(rows, cols);
        terms.rest = terms.restGrid.Make(rows, cols);
        terms.square.assign(static_cast<std::size_t>(rows) + 1, 0);
        terms.finite.assign(static_cast<std::size_t>(rows) + 1, 0);
    }
    const long firstRow = domain.firstRow, lastRow = domain.lastRow;
    const bool threads = worth_threads((lastRow - firstRow + 1) * domain.ncols);
    for (int parity = 0; parity < 2; ++parity) {
        for_rows_on(threads, firstRow + parity, lastRow, 4, [&](long r) {
            const long other = r + 2 <= lastRow ? r + 2 : 0;
            if (prepare) PointIterativeRows<true, false>(n, l, r, other);
            else if (terms.implicit) PointIterativeRows<false, true>(n, l, r, other);
            else PointIterativeRows<false, false>(n, l, r, other);
        });
    }
    if (prepare) {
        bool finite = true;
        for (long r = firstRow; r <= lastRow; ++r) finite = finite && terms.finite[static_cast<std::size_t>(r)];
        terms.implicit = timeWeight == 1.0 && finite;
        terms.layer = n;
    }
    double largest = 0.0;
    omegaSum = omegaCount = 0.0;
    for (int parity = 0; parity < 2; ++parity)
        for (long r = firstRow + parity; r <= lastRow; r += 2) {
            const std::size_t i = static_cast<std::size_t>(r);
            largest = larger_change(largest, rowMax[i]);
            omegaSum += rowOmegaSum[i];
            omegaCount += rowOmegaCount[i];
        }
    WarnZeroDenominators(n);
    return largest;
}

namespace {

using Kind = gwflowclass::PointTerms::Kind;

// One row of a pass. Prepare: the terms of each cell worked out from the
// grids, every expression as it always was, and stored; else read back.
// Conductances are T scaled by dy / dx (or dx / dy), from the cell sizes
// only where a cell is not square. Implicit: keep is 0 and every old head
// and conductance finite, so each keep * h0 term is a zero that leaves its
// sum as it was (a sum started at +0 never becomes -0, and x - 0 and x + 0
// are x for any other x): the old heads are not read.
template <bool Prepare, bool Implicit>
struct SweepRow {
    double *h, *h0, *hm, *p;
    Kind* kind;
    double *inverse, *rest;
    const double *fixedHead, *tx, *tySouth, *tyNorth, *hNorth, *h0North, *hSouth, *h0South;
    const double *sizeX, *sizeY;
    // Cells of different size: width / distance of the west-east faces of
    // the row and of the south faces of the row above and of the row.
    const double *faceX, *faceNorth, *faceSouth;
    bool square;  // every solved cell of the row: ratios of 1
    double cellsize;
    long ncols;
    double theta, keep, omega;
    bool adaptive;
    // |change| of unconfined and of confined cells: the latter count a fifth,
    // divided once at the end (the largest of the quotients is the quotient of
    // the largest, rounding being monotonic).
    double change = 0.0, confinedChange = 0.0, sumOmega = 0.0, countOmega = 0.0;
    bool notFinite = false;  // a NaN change, which the maxima would pass over

    // Prepare only: the grids the terms come from, and what the row found.
    const double *zone, *region, *glacier, *fixedFlux, *upper, *storageOwn, *storageTop, *below, *above;
    double nodata, process, dt;
    const gwflowclass* model;
    const gwflowclass::Layer* layer;
    long row;
    bool allSquare = true, finite = true;
    long zeroFirst = 0, zeroCount = 0;

    // The conductances of cell c's faces, west, east, north and south.
    struct Faces {
        double w, e, n, s;
    };
    [[gnu::always_inline]] inline Faces FacesOf(long c, double alongX, double alongY) const {
        return {c > 1 ? alongX * tx[c - 1] : 0.0, c < ncols ? alongX * tx[c] : 0.0,
                tyNorth ? alongY * tyNorth[c] : 0.0, hSouth ? alongY * tySouth[c] : 0.0};
    }
    // One conductance per face, the same seen from either cell.
    [[gnu::always_inline]] inline Faces SharedFaces(long c) const {
        return {c > 1 ? faceX[c - 1] * tx[c - 1] : 0.0, c < ncols ? faceX[c] * tx[c] : 0.0,
                tyNorth ? faceNorth[c] * tyNorth[c] : 0.0, hSouth ? faceSouth[c] * tySouth[c] : 0.0};
    }
    [[gnu::always_inline]] inline bool UnitFaces(long c) const {
        return (c <= 1 || faceX[c - 1] == 1.0) && (c >= ncols || faceX[c] == 1.0) &&
               (!tyNorth || faceNorth[c] == 1.0) && (!hSouth || faceSouth[c] == 1.0);
    }

    // The kind of cell c; for a solved one its inverse and rest, and its
    // ratios dy / dx and dx / dy.
    [[gnu::always_inline]] inline Kind Classify(long c, double& inv, double& rst, double& alongX, double& alongY) {
        // Any cell may be a neighbour (one of another process too).
        finite = finite && std::isfinite(h0[c]);
        if (zone[c] == nodata || (region && region[c] != process) || (glacier && glacier[c] >= 1.0))
            return Kind::kSkip;
        if (fixedHead[c] > nodata) {
            finite = finite && std::isfinite(fixedHead[c]);
            return Kind::kFixed;
        }
        const double dx = sizeX ? sizeX[c] : cellsize;
        const double dy = sizeY ? sizeY[c] : cellsize;
        const double area = dx * dy;
        alongX = dy / dx;
        alongY = dx / dy;
        const Faces f = faceX ? SharedFaces(c) : FacesOf(c, alongX, alongY);
        const double cW = f.w, cE = f.e, cN = f.n, cS = f.s;
        double sumC = 0.0;
        if (cN > 0.0) sumC += cN;
        if (cS > 0.0) sumC += cS;
        if (cE > 0.0) sumC += cE;
        if (cW > 0.0) sumC += cW;
        const bool confined = h0[c] >= upper[c];
        const double storage = confined ? storageOwn[c] : storageTop[c];
        double source = fixedFlux[c] > nodata ? model->WellFlux(*layer, row, c) : 0.0;
        source += below[c];
        if (above) source -= above[c];
        const double denominator = theta * sumC + area * storage / dt;
        if (denominator == 0.0) {
            if (zeroCount++ == 0) zeroFirst = c;
            return Kind::kNoDenominator;
        }
        inv = 1.0 / denominator;
        rst = area * (storage * h0[c] / dt + source);
        allSquare = allSquare && (faceX ? UnitFaces(c) : alongX == 1.0 && alongY == 1.0);
        finite = finite && std::isfinite(sumC);
        return confined ? Kind::kConfined : Kind::kUnconfined;
    }

    [[gnu::always_inline]] inline void Cell(long c) {
        Kind k;
        double alongX = 1.0, alongY = 1.0, inv = 0.0, rst = 0.0;
        if constexpr (Prepare) {
            k = Classify(c, inv, rst, alongX, alongY);
            kind[c] = k;
        } else {
            k = kind[c];
        }
        if (k < Kind::kUnconfined) {
            if (k == Kind::kFixed) h[c] = h0[c] = hm[c] = fixedHead[c];
            return;
        }
        if constexpr (!Prepare) {
            inv = inverse[c];
            rst = rest[c];
        }
        if (!Prepare && !square && !faceX) {
            const double dx = sizeX ? sizeX[c] : cellsize;
            const double dy = sizeY ? sizeY[c] : cellsize;
            alongX = dy / dx;
            alongY = dx / dy;
        }
        // The west neighbour was updated just before: everything else is
        // summed first, so the chain from cell to cell is short.
        const Faces f = faceX && (Prepare || !square) ? SharedFaces(c) : FacesOf(c, alongX, alongY);
        const double cW = f.w, cE = f.e, cN = f.n, cS = f.s;
        double sumCH = 0.0, known;
        const bool west = cW > 0.0;
        // Beside a cell outside the zones the interface holds nodata: closed.
        if constexpr (Implicit) {
            if (cN > 0.0) sumCH += cN * (theta * hNorth[c]);
            if (cS > 0.0) sumCH += cS * (theta * hSouth[c]);
            if (cE > 0.0) sumCH += cE * (theta * h[c + 1]);
            known = rst + sumCH;
        } else {
            double sumC = 0.0;
            if (cN > 0.0) sumC += cN, sumCH += cN * (keep * h0North[c] + theta * hNorth[c]);
            if (cS > 0.0) sumC += cS, sumCH += cS * (keep * h0South[c] + theta * hSouth[c]);
            if (cE > 0.0) sumC += cE, sumCH += cE * (keep * h0[c + 1] + theta * h[c + 1]);
            if (west) sumC += cW, sumCH += cW * keep * h0[c - 1];
            known = rst + sumCH - keep * sumC * h0[c];
        }
        const double target = (west ? known + cW * theta * h[c - 1] : known) * inv;
        const double d = target - h[c];
        notFinite |= d != d;
        // Selects, not branches: which way they go follows the data. Both
        // maxima start at 0, so a 0 leaves the other one as it was.
        const bool confined = k == Kind::kConfined;
        confinedChange = std::max(confinedChange, confined ? std::fabs(d) : 0.0);
        change = std::max(change, confined ? 0.0 : std::fabs(d));
        if constexpr (Prepare) {
            inverse[c] = inv;
            rest[c] = rst;
        }
        if (!adaptive) {
            h[c] = omega == 1.0 ? target : h[c] + omega * d;
            return;
        }
        // A branch for h = p: true throughout a solve's first pass (the
        // previous iterate starts as the head), rarely after it.
        double w = 1.0;
        if (h[c] != p[c]) {
            w = d / (h[c] - p[c]) + 1.0;
            w = w <= 0.0 ? 1.0 : w;
            w = w > 2.0 ? 2.0 : w;
        }
        p[c] = h[c];
        h[c] += w * d;
        sumOmega += w;
        countOmega += 1.0;
    }
};

}  // namespace

// Rows r and other (0: none) of one parity, side by side, each in ascending columns.
template <bool Prepare, bool Implicit>
void gwflowclass::PointIterativeRows(int n, const Layer& l, long r, long other) {
    const long nrows = domain.nrows;
    auto sweep = [&](long row) {
        const std::size_t i = static_cast<std::size_t>(row);
        SweepRow<Prepare, Implicit> s{};
        s.h = l.head[row];
        s.h0 = l.oldHead[row];
        s.hm = l.previousSubStep[row];
        s.p = l.previousIterate[row];
        s.kind = terms.kind[row];
        s.inverse = terms.inverse[row];
        s.rest = terms.rest[row];
        s.fixedHead = l.fixedHead[row];
        s.tx = l.transmissivityX[row];
        s.tySouth = l.transmissivityY[row];
        s.tyNorth = row > 1 ? l.transmissivityY[row - 1] : nullptr;
        s.hNorth = row > 1 ? l.head[row - 1] : nullptr;
        s.h0North = row > 1 ? l.oldHead[row - 1] : nullptr;
        s.hSouth = row < nrows ? l.head[row + 1] : nullptr;
        s.h0South = row < nrows ? l.oldHead[row + 1] : nullptr;
        s.sizeX = cellSizeX ? cellSizeX[row] : nullptr;
        s.sizeY = cellSizeY ? cellSizeY[row] : nullptr;
        s.faceX = faceFactorX ? faceFactorX[row] : nullptr;
        s.faceSouth = faceFactorY ? faceFactorY[row] : nullptr;
        s.faceNorth = faceFactorY && row > 1 ? faceFactorY[row - 1] : nullptr;
        s.square = !Prepare && terms.square[i];
        s.cellsize = domain.cellsize;
        s.ncols = domain.ncols;
        s.theta = timeWeight;
        s.keep = 1.0 - timeWeight;
        s.omega = sorParameter;
        s.adaptive = adaptiveRelaxation != 0;
        if constexpr (Prepare) {
            s.zone = zoneGrid[row];
            s.region = mpiRegions ? mpiRegions[row] : nullptr;
            s.glacier = glacierGrid ? glacierGrid[row] : nullptr;
            s.fixedFlux = l.fixedFlux[row];
            s.upper = l.upperLimit[row];
            s.storageOwn = l.storage[row];
            s.storageTop = layers[1].storage[row];
            s.below = l.leakage[row];  // from layer n+1 (0 in the last layer)
            s.above = n > 1 ? layers[static_cast<std::size_t>(n) - 1].leakage[row] : nullptr;
            s.nodata = domain.nodata;
            s.process = processNumber;
            s.dt = SubStepSeconds();
            s.model = this;
            s.layer = &l;
            s.row = row;
        }
        return s;
    };
    auto finish = [&](long row, const SweepRow<Prepare, Implicit>& s) {
        const std::size_t i = static_cast<std::size_t>(row);
        rowMax[i] = s.notFinite ? NAN : std::max(s.change, s.confinedChange / 5.0);
        rowOmegaSum[i] = s.sumOmega;
        rowOmegaCount[i] = s.countOmega;
        if constexpr (Prepare) {
            terms.square[i] = s.allSquare;
            terms.finite[i] = s.finite;
            rowZeroDenominator[i] = s.zeroFirst;
            rowZeroCount[i] = s.zeroCount;
        }
    };
    SweepRow<Prepare, Implicit> a = sweep(r);
    const long aFirst = validColumns[r].first, aLast = validColumns[r].last;
    if (other == 0) {
        for (long c = aFirst; c <= aLast; ++c) a.Cell(c);
        finish(r, a);
        return;
    }
    SweepRow<Prepare, Implicit> b = sweep(other);
    const long bFirst = validColumns[other].first, bLast = validColumns[other].last;
    // Each row's own prefix, the columns both have side by side, each row's rest.
    const long from = std::max(aFirst, bFirst), to = std::min(aLast, bLast);
    for (long c = aFirst; c <= aLast && c < from; ++c) a.Cell(c);
    for (long c = bFirst; c <= bLast && c < from; ++c) b.Cell(c);
    for (long c = from; c <= to; ++c) {
        a.Cell(c);
        b.Cell(c);
    }
    for (long c = std::max(from, to + 1); c <= aLast; ++c) a.Cell(c);
    for (long c = std::max(from, to + 1); c <= bLast; ++c) b.Cell(c);
    finish(r, a);
    finish(other, b);
}

double gwflowclass::SolveRowTridiagonal(int n) {
    const Layer& l = layers[static_cast<std::size_t>(n)];
    const double nodata = domain.nodata;
    const long nrows = domain.nrows, ncols = domain.ncols;
    const double dt = SubStepSeconds();
    const bool closedZones = flowControl == 3;
    const long firstRow = domain.firstRow, lastRow = domain.lastRow;
    const bool threads = worth_threads((lastRow - firstRow + 1) * ncols);
    const std::size_t stride = static_cast<std::size_t>(ncols) + 2;
    const std::size_t teams = static_cast<std::size_t>(threads ? omp_get_max_threads() : 1);
    if (rowWork.size() < teams * 5 * stride) rowWork.assign(teams * 5 * stride, 0.0);
    double** zone = zoneGrid;

    for_rows_on(threads, firstRow, lastRow, 1, [&](long r) {
        double* work = rowWork.data() + static_cast<std::size_t>(omp_get_thread_num()) * 5 * stride;
        double* a = work;
        double* b = a + stride;
        double* u = b + stride;
        double* d = u + stride;
        double* x = d + stride;
        double* h = l.head[r];
        const double* h0 = l.oldHead[r];
        const double* tx = l.transmissivityX[r];
        const double* H = l.fixedHead[r];
        double rowChange = 0.0;
        long zeroFirst = 0, zeroCount = 0;
        auto dxAt = [&](long rr, long cc) { return cellSizeX ? cellSizeX[rr][cc] : domain.cellsize; };
        auto dyAt = [&](long rr, long cc) { return cellSizeY ? cellSizeY[rr][cc] : domain.cellsize; };
        auto outside = [&](long c) { return !IsOwn(r, c) || Glacier(r, c) >= 1.0; };
        auto conductive = [&](long c) {
            return tx[c] > 0.0 || (c >= 2 && tx[c - 1] > 0.0) || l.transmissivityY[r][c] > 0.0 ||
                   (r >= 2 && l.transmissivityY[r - 1][c] > 0.0);
        };
        // A neighbour that takes part in the exchange at all.
        auto open = [&](long rr, long cc, double code) {
            return zone[rr][cc] != nodata && Glacier(rr, cc) < 1.0 &&
                   !(closedZones && static_cast<long>(zone[rr][cc]) != static_cast<long>(code));
        };
        auto foreign = [&](long cc) { return mpiRegions && mpiRegions[r][cc] != processNumber; };
        // The fixed flux and the sub-step's leakage: the layers exchange what
        // method 1 lets them exchange (the bottom layer's grid holds 0).
        const double* fixedFlux = l.fixedFlux[r];
        const double* below = l.leakage[r];
        const double* above = n > 1 ? layers[static_cast<std::size_t>(n) - 1].leakage[r] : nullptr;
        auto source = [&](long cc) {
            double q = fixedFlux[cc] > nodata ? WellFlux(l, r, cc) : 0.0;
            q += below[cc];
            if (above) q -= above[cc];
            return q;
        };

        long c = validColumns[r].first;
        const long last = validColumns[r].last;
        while (c <= last) {
            if (H[c] > nodata) {
                h[c] = H[c];
                ++c;
                continue;
            }
            if (outside(c)) {
                ++c;
                continue;
            }
            if (!conductive(c)) {
                const double q = source(c);
                if (l.fixedFlux[r][c] > nodata || q != 0.0) {
                    const double s = l.storage[r][c];
                    if (s > 0.0) {
                        const double before = h[c];
                        h[c] += dt * q / s;
                        rowChange = larger_change(rowChange, std::fabs(h[c] - before));
                    } else if (zeroCount++ == 0) {
                        zeroFirst = c;
                    }
                }
                ++c;
                continue;
            }
            const double code = zone[r][c];
            long end = c;
            while (end + 1 <= last && !outside(end + 1) && !(H[end + 1] > nodata) &&
                   !(closedZones && static_cast<long>(zone[r][end + 1]) != static_cast<long>(code)) &&
                   conductive(end + 1))
                ++end;
            const long m = end - c + 1;
            for (long k = 0; k < m; ++k) {
                const long j = c + k;
                const double dx = dxAt(r, j), dy = dyAt(r, j);
                double W = 0.0, E = 0.0, north = 0.0, south = 0.0;
                const bool westOpen = j > 1 && open(r, j - 1, code), eastOpen = j < ncols && open(r, j + 1, code);
                const bool northOpen = r > 1 && open(r - 1, j, code), southOpen = r < nrows && open(r + 1, j, code);
                if (faceFactorX) {
                    // Each face's conductance, shared with the neighbour, per
                    // dy (along the row) or per area (across it); equal sizes
                    // give the factors 1 and the quotients below exactly.
                    if (westOpen) {
                        const Face f = EastFace(r, j - 1);
                        W = tx[j - 1] / f.distance * (f.width / dy);
                    }
                    if (eastOpen) {
                        const Face f = EastFace(r, j);
                        E = tx[j] / f.distance * (f.width / dy);
                    }
                    if (northOpen) {
                        const Face f = SouthFace(r - 1, j);
                        north = l.transmissivityY[r - 1][j] / dy * (l.oldHead[r - 1][j] - h0[j]) / f.distance *
                                (f.width / dx);
                    }
                    if (southOpen) {
                        const Face f = SouthFace(r, j);
                        south = l.transmissivityY[r][j] / dy * (l.oldHead[r + 1][j] - h0[j]) / f.distance *
                                (f.width / dx);
                    }
                } else {
                    if (westOpen) W = tx[j - 1] / dxAt(r, j - 1);
                    if (eastOpen) E = tx[j] / dxAt(r, j + 1);
                    if (northOpen)
                        north = l.transmissivityY[r - 1][j] / dy * (l.oldHead[r - 1][j] - h0[j]) / dyAt(r - 1, j);
                    if (southOpen)
                        south = l.transmissivityY[r][j] / dy * (l.oldHead[r + 1][j] - h0[j]) / dyAt(r + 1, j);
                }
                const double q = source(j);
                const double s = l.storage[r][j];
                a[k] = W;
                u[k] = E;
                b[k] = -dx * s / dt - W - E;
                d[k] = dx * (-s * h[j] / dt - north - south - q);
                // Fixed and foreign neighbours are known values.
                if (k == 0 && W != 0.0 && (H[j - 1] > nodata || foreign(j - 1))) {
                    d[k] -= W * (H[j - 1] > nodata ? H[j - 1] : h[j - 1]);
                    a[k] = 0.0;
                }
                if (k == m - 1 && E != 0.0 && (H[j + 1] > nodata || foreign(j + 1))) {
                    d[k] -= E * (H[j + 1] > nodata ? H[j + 1] : h[j + 1]);
                    u[k] = 0.0;
                }
            }
            bool singular = b[0] == 0.0;
            for (long k = 1; k < m && !singular; ++k) {
                const double f = a[k] / b[k - 1];
                b[k] -= f * u[k - 1];
                d[k] -= f * d[k - 1];
                singular = b[k] == 0.0;
            }
            if (singular) {
                if (zeroCount++ == 0) zeroFirst = c;
            } else {
                x[m - 1] = d[m - 1] / b[m - 1];
                for (long k = m - 2; k >= 0; --k) x[k] = (d[k] - u[k] * x[k + 1]) / b[k];
                for (long k = 0; k < m; ++k) {
                    rowChange = larger_change(rowChange, std::fabs(x[k] - h[c + k]));
                    h[c + k] = x[k];
                }
            }
            c = end + 1;
        }
        rowMax[static_cast<std::size_t>(r)] = rowChange;
        rowZeroDenominator[static_cast<std::size_t>(r)] = zeroFirst;
        rowZeroCount[static_cast<std::size_t>(r)] = zeroCount;
    });
    double largest = 0.0;
    for (long r = firstRow; r <= lastRow; ++r) largest = larger_change(largest, rowMax[static_cast<std::size_t>(r)]);
    WarnZeroDenominators(n);
    return largest;
}

// A cell without storage and conductance has no head to solve for: it keeps
// its head, and the step says so once.
void gwflowclass::WarnZeroDenominators(int n) {
    Layer& l = layers[static_cast<std::size_t>(n)];
    long count = 0, row = 0, col = 0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        const std::size_t i = static_cast<std::size_t>(r);
        if (rowZeroCount[i] == 0) continue;
        if (count == 0) {
            row = r;
            col = rowZeroDenominator[i];
        }
        count += rowZeroCount[i];
    }
    if (count == 0 || l.zeroDenominatorWarned) return;
    l.zeroDenominatorWarned = true;
    log_entry(*log, "WARNING: in modul ", moduleName, ": layer ", n, ": ", count,
              " cell(s) without storage and conductance keep their head, the first at row ", row, ", column ", col);
}

// A head gone NaN or infinite cannot come back, and the water books would
// carry it on: the run stops at the layer's first such cell.
void gwflowclass::StopOnNonFiniteHead(int n) {
    const Layer& l = layers[static_cast<std::size_t>(n)];
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (IsOwn(r, c) && !std::isfinite(l.head[r][c]))
                fail_non_finite(*log, moduleName, "gw_head_" + std::to_string(n), l.head[r][c],
                                "the cell at row " + std::to_string(r) + ", column " + std::to_string(c) +
                                    " of layer " + std::to_string(n),
                                currentDate, "");
}

void gwflowclass::SolveLayer(int n) {
    Layer& l = layers[static_cast<std::size_t>(n)];
    if (l.wellCutUsed) {
        std::fill(l.wellCut.begin(), l.wellCut.end(), 0.0);
        l.wellCutUsed = false;
    }
    // A few rounds at most: a cut well or face raises its cell's head, and
    // lowers or raises its neighbours' a little. The last solve is the one
    // the cuts were made for.
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        // Method 2 solves a sub-step from its start.
        if (round > 0 && solverMethod == 2)
            for_each_row(domain.firstRow, domain.lastRow, (domain.lastRow - domain.firstRow + 1) * domain.ncols,
                         [&](long r) {
                             for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                                 if (IsOwn(r, c)) l.head[r][c] = l.oldHead[r][c];
                         });
        iterationCount = 0;
        omegaSum = omegaCount = 0.0;
        terms.kept = true;  // from the first pass on, for the passes after it
        terms.layer = 0;
        do {
            ++iterationCount;
            if (solverMethod == 1) lastChange = SolvePointIterative(n);
            else if (solverMethod == 2) lastChange = SolveRowTridiagonal(n);
            // A NaN head stays NaN: more passes cannot mend it.
        } while (!(iterationCount >= maxIterations || lastChange <= maxErrorAllowed || solverMethod != 1 ||
                   std::isnan(lastChange)));
        terms.kept = false;
        terms.layer = 0;
        if (!std::isfinite(lastChange)) StopOnNonFiniteHead(n);
        if (round + 1 == kRounds || !CutBelowTheBottom(n)) break;
    }

    WarnDrainedCells(n);
    // Not below the threshold: NaN counts as not converged.
    if (solverMethod == 1 && !(lastChange <= maxErrorAllowed) && !l.convergenceWarned) {
        l.convergenceWarned = true;
        log_entry(*log, "WARNING: in modul ", moduleName, ": layer ", n, " not converged after ", iterationCount,
                  " iterations, last change ", lastChange, " m (maxerror_allowed ", maxErrorAllowed, " m)");
    }
}

void gwflowclass::ComputeFlows() {
    const double nodata = domain.nodata;
    const long nrows = domain.nrows, ncols = domain.ncols;
    const double process = processNumber;
    const bool threads = worth_threads((domain.lastRow - domain.firstRow + 1) * ncols);
    for (int n = 1; n <= layerCount; ++n) {
        const Layer& l = layers[static_cast<std::size_t>(n)];
        for_rows_on(threads, domain.firstRow, domain.lastRow, 1, [&](long r) {
            const long below = r < nrows ? r + 1 : r;
            double* fx = l.flowX[r];
            double* fy = l.flowY[r];
            const double *h = l.head[r], *hS = l.head[below];
            const double *kx = l.kx[r], *ky = l.ky[r];
            const double *zone = zoneGrid[r], *zoneS = zoneGrid[below];
            const double* region = mpiRegions ? mpiRegions[r] : nullptr;
            const double* glacier = glacierGrid ? glacierGrid[r] : nullptr;
            const double* glacierS = glacierGrid ? glacierGrid[below] : nullptr;
            const double* sizeX = cellSizeX ? cellSizeX[r] : nullptr;
            const double* sizeY = cellSizeY ? cellSizeY[r] : nullptr;
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (region && region[c] != process) continue;
                if (zone[c] == nodata || (glacier && glacier[c] >= 1.0)) {
                    fx[c] = fy[c] = 0.0;
                    continue;
                }
                const double dx = sizeX ? sizeX[c] : domain.cellsize;
                const double dy = sizeY ? sizeY[c] : domain.cellsize;
                if (c == ncols) fx[c] = 0.0;
                else if (zone[c + 1] == nodata) fx[c] = nodata;
                else if (glacier && glacier[c + 1] >= 1.0) fx[c] = 0.0;
                else fx[c] = (h[c] - h[c + 1]) * kx[c] / dx;
                if (r == nrows) fy[c] = 0.0;
                else if (zoneS[c] == nodata) fy[c] = nodata;
                else if (glacierS && glacierS[c] >= 1.0) fy[c] = 0.0;
                else fy[c] = (h[c] - hS[c]) * ky[c] / dy;
            }
        });
    }
}
