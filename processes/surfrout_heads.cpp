// Flowpath method 6: the water-surface head of every cell from an implicit
// update over its four faces, swept until it settles, then the face fluxes.
// The sweep runs red-black by rows: a row reads only rows of the other
// colour, which no thread writes meanwhile, and within a row the cells go
// in column order, so the heads do not depend on the number of threads.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/error.h"
#include "core/file_open.h"
#include "core/parallel.h"
#include "gridio/output_files.h"
#include "processes/surfaceroutingclass.h"

namespace {

const char* const kCloseAfterDump =
    "\n\n -------- command line option -closeAfterDump active! ---------------------------------------------\n\n"
    " a dumpfile has been written and Tarnu aborts now.\n"
    "-------------------------------------------------------------\n\n";

// What a neighbour q gives the head of p (see EffectiveHead).
constexpr unsigned char kOutside = 0;  // outside the grid or nodata: p's own head
constexpr unsigned char kRiver = 1;    // a river cell: p's ground
constexpr unsigned char kGround = 2;   // by q's ground and head

}  // namespace

// Read by every sweep four times per cell: one byte in place of the bounds,
// the zone and both river grids. Marked again at each inner step, so that a
// river grid another module changes between steps is followed.
void surfaceroutingclass::MarkNeighbourKinds() {
    const long nrows = domain.nrows, ncols = domain.ncols;
    // Each row keeps columns 0..ncols; column 0 stays kOutside, so the cell west of column 1 and
    // the cell east of column ncols both read kOutside.
    const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
    // Allocated once with rows 0 and nrows + 1 left kOutside as top and bottom borders.
    if (neighbourKind.empty()) neighbourKind.assign((static_cast<std::size_t>(nrows) + 2) * stride, kOutside);
    // One row beyond the owned rows on each side is marked, because the sweep reads north and
    // south neighbours; the range is clamped to 1..nrows.
    const long first = std::max(1L, static_cast<long>(domain.firstRow) - 1);
    const long last = std::min(nrows, static_cast<long>(domain.lastRow) + 1);
    const double nodata = domain.nodata;
#pragma omp parallel for schedule(runtime) if (Threaded())
    for (long r = first; r <= last; ++r) {
        unsigned char* kind = &neighbourKind[static_cast<std::size_t>(r) * stride];
        for (long c = 1; c <= ncols; ++c)
            kind[c] = zoneGrid[r][c] == nodata ? kOutside : RiverCell(r, c) ? kRiver : kGround;
    }
}

// Face conveyances come from the current heads. At least three sweeps follow, then more while the
// largest head change exceeds maxErrorVelocity and fewer than maxIterVelocity sweeps have run, so
// a limit of 2 still gives 3. Fluxes then come from the final heads.
void surfaceroutingclass::HeadFlowPass() {
    ComputeFaceConveyance();
    double change = 0.0;
    int iteration = 0;
    for (; iteration < 3; ++iteration) change = IterateHeads(iteration + 1, innerTimeStep);
    while (maxIterVelocity > iteration && change > maxErrorVelocity) change = IterateHeads(++iteration, innerTimeStep);
    // lastSweepCount keeps this pass's sweeps; sweepCount adds them across passes.
    lastSweepCount = iteration;
    sweepCount += iteration;
    ComputeVelocitiesAndFluxes();
}

// Writes each owned cell's east face into roughnessX and south face into roughnessY; HeadCell
// reads the west and north faces from the neighbours' entries.
void surfaceroutingclass::ComputeFaceConveyance() {
    const long nrows = domain.nrows, ncols = domain.ncols;
    const double nodata = domain.nodata;
    const bool byBasin = flowControl == 3;
    auto g = [&](long r, long c) {
        if (RiverCell(r, c)) return manning[r][c];
        const double d = head[r][c] - elevation[r][c];
        // Off the river, conveyance is manning times water depth, with depth floored at 0.02, so a
        // dry cell still has manning*0.02.
        return manning[r][c] * (d > 0.02 ? d : 0.02);
    };
    auto face = [&](long r, long c, long qr, long qc, bool usable) {
        const double a = g(r, c);
        const double b = usable ? g(qr, qc) : 0.0;
        // Two conducting sides give the harmonic mean: a = 1, b = 3 give 1.5.
        if (a > 0.0 && b > 0.0) return 2.0 * a * b / (a + b);
        // One conducting side opens the face only downhill from it, and only into a cell with
        // positive manning.
        if (a > 0.0 && usable) return head[r][c] > head[qr][qc] && manning[qr][qc] > 0.0 ? a : 0.0;
        if (!(a > 0.0) && b > 0.0) return head[qr][qc] > head[r][c] && manning[r][c] > 0.0 ? b : 0.0;
        return 0.0;
    };
#pragma omp parallel for schedule(runtime) if (Threaded())
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = 1; c <= ncols; ++c) {
            // Cells this process does not own get closed faces, so HeadCell reads 0 from them.
            if (!OwnCell(r, c)) {
                roughnessX[r][c] = roughnessY[r][c] = 0.0;
                continue;
            }
            const double zone = zoneGrid[r][c];
            auto usable = [&](long qr, long qc, bool inside) {
                return inside && zoneGrid[qr][qc] != nodata && (!byBasin || zoneGrid[qr][qc] == zone);
            };
            const bool east = usable(r, c + 1, c < ncols);
            const bool south = usable(r + 1, c, r < nrows);
            // The min keeps the neighbour index in range when the face is not usable, and b is
            // then 0.
            roughnessX[r][c] = face(r, c, r, std::min(c + 1, ncols), east);
            roughnessY[r][c] = face(r, c, std::min(r + 1, nrows), c, south);
        }
    // Marking here re-marks at every inner step.
    MarkNeighbourKinds();
}

// The neighbour's head as p sees it. If q's ground is above p's head, only q's water depth counts
// on top of p's head: h0 10, zq 11, hq 11.2 give 10.2. Otherwise p's ground bounds it from below.
double surfaceroutingclass::EffectiveHead(long pr, long pc, long qr, long qc, double h0) const {
    if (qr < 1 || qr > domain.nrows || qc < 1 || qc > domain.ncols || zoneGrid[qr][qc] == domain.nodata) return h0;
    if (RiverCell(qr, qc)) return elevation[pr][pc];
    const double zq = elevation[qr][qc];
    if (zq > h0) return h0 + (head[qr][qc] - zq);
    return std::max(elevation[pr][pc], head[qr][qc]);
}

// Sets a cell's new head from the mean of its four effective neighbour heads and its old head,
// weighted by A = dx*dy/(S*dt). With dx = dy = 10, S = 4 and dt = 25, A is 1; a mean of 10 and an
// old head of 12 give 11. It also raises the caller's largest change.
void surfaceroutingclass::HeadCell(long r, long c, int iteration, double dt, double& change, FirstError& errors) {
    const long nrows = domain.nrows, ncols = domain.ncols;
    const double nodata = domain.nodata;
    const double h0 = head[r][c];
    // Cells with both river values keep their head here, and a river cell is held at its ground in
    // head and headOld.
    if (riverWidth[r][c] != nodata && riverDepth[r][c] != nodata) {
        if (RiverCell(r, c)) head[r][c] = headOld[r][c] = elevation[r][c];
        return;
    }
    const double west = c > 1 ? roughnessX[r][c - 1] : 0.0;
    const double east = c < ncols ? roughnessX[r][c] : 0.0;
    const double north = r > 1 ? roughnessY[r - 1][c] : 0.0;
    const double south = r < nrows ? roughnessY[r][c] : 0.0;
    // A cell with no open face keeps its head and adds no change.
    if (!(west > 0.0 || east > 0.0 || north > 0.0 || south > 0.0)) return;
    const double dx = cellSizeX ? cellSizeX[r][c] : domain.cellsize;
    const double dy = cellSizeY ? cellSizeY[r][c] : domain.cellsize;
    // Face conveyances are scaled by the cell's aspect ratio, dx/dy across north and south, dy/dx
    // across east and west.
    const double kN = dx / dy * north, kS = dx / dy * south, kE = dy / dx * east, kW = dy / dx * west;
    // EffectiveHead by the neighbours' marks; column 0 and rows 0 and nrows + 1
    // are kOutside, so the mark east of the last column (the next row's
    // column 0) is too.
    const double zp = elevation[r][c];
    // kind[-stride], kind[1], kind[stride] and kind[-1] are the marks of north, east, south and
    // west.
    const unsigned char* kind = &neighbourKind[static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols + 1) + c];
    const long stride = ncols + 1;
    // Under flow control 3 no water crosses a divide: a neighbour in another
    // subbasin is as one outside.
    const bool byBasin = flowControl == 3;
    const double zone = zoneGrid[r][c];
    auto effective = [&](unsigned char mark, long qr, long qc) {
        if (mark == kOutside || (byBasin && zoneGrid[qr][qc] != zone)) return h0;
        if (mark == kRiver) return zp;
        const double hq = head[qr][qc];
        if (dumpMode && std::isnan(hq)) return h0;  // a head the dump mode left NaN spreads to no neighbour
        const double zq = elevation[qr][qc];
        if (zq > h0) return h0 + (hq - zq);
        return std::max(zp, hq);
    };
    const double hN = effective(kind[-stride], r - 1, c), hE = effective(kind[1], r, c + 1);
    const double hS = effective(kind[stride], r + 1, c), hW = effective(kind[-1], r, c - 1);
    const double S = kN + kE + kS + kW;
    // S is positive here, because at least one face is open.
    const double A = dx * dy / (S * dt);
    const double next = A == -1.0 ? elevation[r][c] : (0.25 * (hN + hE + hS + hW) + A * headOld[r][c]) / (1.0 + A);
    head[r][c] = next;
    if (!std::isfinite(next)) {
        // The key is the cell's place in row-major order, used by FirstError to tell cells apart.
        const long position = r * (ncols + 1) + c;
        if (!dumpMode) {
            errors.record(position, 199,
                          "non-finite surface head at row " + std::to_string(r) + ", column " + std::to_string(c));
        } else {
#pragma omp critical(tarnu_surfrout_dump)
            {
                // A maxDumpFiles of 0 sets no limit on dump files.
                if (maxDumpFiles == 0 || dumpFileCount < maxDumpFiles) {
                    log_entry(*log, "SKIP: NaN or Inf found for HEAD[", r, "][", c, "] (value: ", next, ") in rank ",
                              processNumber, "\nwriting dump file...\n");
                    const double u = nodata;
                    auto at = [&](double** g, long rr, long cc) {
                        return rr < 1 || rr > nrows || cc < 1 || cc > ncols ? nodata : g[rr][cc];
                    };
                    auto five = [&](double** g, double* out) {
                        out[0] = at(g, r, c);
                        out[1] = at(g, r - 1, c);
                        out[2] = at(g, r, c + 1);
                        out[3] = at(g, r + 1, c);
                        out[4] = at(g, r, c - 1);
                    };
                    // 59 doubles: dt, the cell's and three neighbours' elevations, then five-point
                    // stencils (centre, N, E, S, W) of elevation, both conveyances, river depth
                    // and width, and head, then the new head, then the effective heads, the k
                    // values, their products, dx, dy, h0, S, the weighted sum and A, with nodata
                    // in the spare slots.
                    double v[59];
                    v[0] = dt;
                    v[1] = at(elevation, r, c);
                    v[2] = at(elevation, r - 1, c);
                    v[3] = at(elevation, r, c + 1);
                    v[4] = at(elevation, r + 1, c);
                    five(elevation, v + 5);
                    five(roughnessX, v + 10);
                    five(roughnessY, v + 15);
                    five(riverDepth, v + 20);
                    five(riverWidth, v + 25);
                    five(head, v + 30);
                    v[35] = next;
                    const double rest[23] = {u,  hN,      hE,      hS,      hW, u,  kN, kE,
                                             kS, kW,      u,       kN * hN, kE * hE, kS * hS, kW * hW, dx,
                                             dy, h0,      S,       kN * hN + kE * hE + kS * hS + kW * hW, A, u, u};
                    std::copy(rest, rest + 23, v + 36);
                    const std::string refusal = WriteDumpFile(r, c, iteration, dt, v, 59);
                    // A refusal from the file claim becomes an error, raised after the sweep.
                    if (!refusal.empty()) errors.record(position, 17, refusal);
                }
                // Counted even past the limit, so further cells stop writing files.
                ++dumpFileCount;
                // Recorded as an error, so the run stops at the end of this sweep.
                if (closeAfterDump) errors.record(position, 199, kCloseAfterDump);
            }
        }
    }
    // The largest absolute head change a thread has seen; IterateHeads merges these across
    // threads.
    const double d = std::fabs(next - h0);
    if (d > change) change = d;
}

std::string surfaceroutingclass::DumpFileName(long r, long c, int iteration, const StepDate& date) const {
    char name[160];
    // Row, column, iteration and the step's date and hour, as year followed by two-digit month,
    // day and hour.
    std::snprintf(name, sizeof name, "surfrout_dump_row_%ld_col_%ld_iteration_%d_%ld%02ld%02ld%02ld.dmp", r, c,
                  iteration, date.year, date.month, date.day, date.hour);
    return name;
}

void surfaceroutingclass::ClaimDumpFiles() {
    if (!dumpMode || flowControl == 0) return;
    // A sample name passed through digits_as_pattern claims every dump file name at once, before
    // any is written.
    claim_own_file(*log, digits_as_pattern(DumpFileName(1, 1, 1, StepDate{0, 1, 1, 1, 2000})),
                   "the dump files of " + moduleName + " (-dumpmode)");
}

std::string surfaceroutingclass::WriteDumpFile(long r, long c, int iteration, double, const double* values,
                                               std::size_t count) {
    const std::string name = DumpFileName(r, c, iteration, stepDate);
    std::string refusal;
    // A non-empty refusal means the claim rejected the name; otherwise a null file is an open
    // failure, which is only logged.
    std::FILE* f = open_claimed_file(name, "wb", refusal);
    if (!f) {
        if (refusal.empty())
            log_entry(*log, "SKIP: dump file ", name, " could not be written: ", open_failure_reason());
        return refusal;
    }
    // The values are written as raw doubles in the machine's byte order.
    const bool written = std::fwrite(values, sizeof(double), count, f) == count;
    if (std::fclose(f) != 0 || !written) log_entry(*log, "SKIP: dump file ", name, " could not be written");
    return refusal;
}

// Sweeps rows firstRow, firstRow + 2, ... and then the rows in between; each colour finishes
// before the other starts. Each thread keeps its own largest change, merged under a critical
// section. Errors are raised only after both colours.
double surfaceroutingclass::IterateHeads(int iteration, double dt) {
    double result = 0.0;
    FirstError errors;
    if (neighbourKind.empty()) MarkNeighbourKinds();
    for (long colour = 0; colour < 2; ++colour) {
        const long first = domain.firstRow + colour;
#pragma omp parallel if (Threaded())
        {
            // Starts at minus infinity, so a thread with no rows leaves result unchanged at 0 or
            // above.
            double mine = -std::numeric_limits<double>::infinity();
#pragma omp for schedule(runtime)
            for (long r = first; r <= domain.lastRow; r += 2)
                for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                    if (OwnCell(r, c)) HeadCell(r, c, iteration, dt, mine, errors);
#pragma omp critical(tarnu_surfrout_change)
            result = std::max(result, mine);
        }
    }
    errors.raise(*log);
    return result;
}

// Non-river cells first get fluxes and velocities from their own faces. Cells with river values
// then copy the facing levels of their non-river neighbours, which the first loop finished.
void surfaceroutingclass::ComputeVelocitiesAndFluxes() {
    const long nrows = domain.nrows, ncols = domain.ncols;
    const double nodata = domain.nodata;
    const bool byBasin = flowControl == 3;
    auto riverValues = [&](long r, long c) { return riverWidth[r][c] != nodata && riverDepth[r][c] != nodata; };
    // The fluxes that move water: only between finite heads.
    const bool keepFaces = !faceEast.empty();
    const long stride = ncols + 1;
    auto keepFace = [&](std::vector<double>& faces, long r, long c, double flux, long qr, long qc) {
        // Faces on the last row or column, or with any non-finite value, are stored as 0.
        const bool moves = qr <= nrows && qc <= ncols && std::isfinite(flux) && std::isfinite(head[r][c]) &&
                           std::isfinite(head[qr][qc]);
        faces[static_cast<std::size_t>(r * stride + c)] = moves ? flux : 0.0;
    };
#pragma omp parallel for schedule(runtime) if (Threaded())
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c) || riverValues(r, c)) continue;
            double* V = velocityStack[r][c];
            double* Q = fluxStack[r][c];
            const double west = c > 1 ? roughnessX[r][c - 1] : 0.0;
            const double east = c < ncols ? roughnessX[r][c] : 0.0;
            const double north = r > 1 ? roughnessY[r - 1][c] : 0.0;
            const double south = r < nrows ? roughnessY[r][c] : 0.0;
            // A cell with every face closed has zero flux and speed at all levels.
            if (!(west > 0.0 || east > 0.0 || north > 0.0 || south > 0.0)) {
                std::fill(V, V + 9, 0.0);
                std::fill(Q, Q + 9, 0.0);
                if (keepFaces) faceEast[static_cast<std::size_t>(r * stride + c)] =
                    faceSouth[static_cast<std::size_t>(r * stride + c)] = 0.0;
                continue;
            }
            const double dx = cellSizeX ? cellSizeX[r][c] : domain.cellsize;
            const double dy = cellSizeY ? cellSizeY[r][c] : domain.cellsize;
            const double h0 = head[r][c], zp = elevation[r][c], d0 = h0 - zp;
            const double kN = dx / dy * north, kS = dx / dy * south, kE = dy / dx * east, kW = dy / dx * west;
            // The neighbour's water depth used in the face's mean depth; a river or outside
            // neighbour gives 0, and a neighbour whose head is below p's ground gives 0.
            auto side = [&](long qr, long qc) {
                if (qr < 1 || qr > nrows || qc < 1 || qc > ncols || RiverCell(qr, qc)) return 0.0;
                const double zq = elevation[qr][qc];
                if (zq > h0) return head[qr][qc] - zq;
                if (head[qr][qc] < zp) return 0.0;
                return head[qr][qc] - zq;
            };
            auto velocity = [&](double flux, double width, double k, long qr, long qc) {
                if (k == 0.0 || qr < 1 || qr > nrows || qc < 1 || qc > ncols) return 0.0;
                // Mean depth across the face: d0 0.4 and side 0.2 give 0.3, so a flux of 0.6 over
                // width 10 moves at 0.2.
                const double m = (d0 + side(qr, qc)) / 2.0;
                return std::fabs(m) > 1e-6 ? flux / (width * m) : 0.0;
            };
            // Fluxes are positive southward and eastward: FN and FW are inflows when positive, FE
            // and FS are outflows when positive.
            const double FN = r > 1 ? dx * kN * (EffectiveHead(r, c, r - 1, c, h0) - h0) / dy : 0.0;
            const double FE = c < ncols ? dy * kE * (h0 - EffectiveHead(r, c, r, c + 1, h0)) / dx : 0.0;
            const double FS = r < nrows ? dx * kS * (h0 - EffectiveHead(r, c, r + 1, c, h0)) / dy : 0.0;
            const double FW = c > 1 ? dy * kW * (EffectiveHead(r, c, r, c - 1, h0) - h0) / dx : 0.0;
            const double VN = velocity(FN, dx, kN, r - 1, c), VE = velocity(FE, dy, kE, r, c + 1);
            const double VS = velocity(FS, dx, kS, r + 1, c), VW = velocity(FW, dy, kW, r, c - 1);
            // Stack levels 1, 3, 5, 7 hold north, east, south and west, the even levels 0, and
            // level 0 the magnitude.
            const double fluxes[8] = {FN, 0.0, FE, 0.0, FS, 0.0, FW, 0.0};
            const double speeds[8] = {VN, 0.0, VE, 0.0, VS, 0.0, VW, 0.0};
            std::copy(fluxes, fluxes + 8, Q + 1);
            std::copy(speeds, speeds + 8, V + 1);
            auto magnitude = [](double n, double e, double s, double w) {
                // Averages the north and south magnitudes and the east and west ones, then
                // combines them; N 3, S 1, E and W 0 give 2.
                const double a = (std::fabs(n) + std::fabs(s)) / 2.0, b = (std::fabs(e) + std::fabs(w)) / 2.0;
                const double sq = a * a + b * b;
                return sq > 0.0 ? std::sqrt(sq) : 0.0;
            };
            Q[0] = fluxGrid[r][c] = magnitude(FN, FE, FS, FW);
            V[0] = velocityGrid[r][c] = magnitude(VN, VE, VS, VW);
            if (keepFaces) {
                keepFace(faceEast, r, c, FE, r, c + 1);
                keepFace(faceSouth, r, c, FS, r + 1, c);
            }
        }
    // River cells take their neighbours' face values; a neighbour with river
    // values gives nothing, so no cell reads what another thread writes.
#pragma omp parallel for schedule(runtime) if (Threaded())
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c) || !riverValues(r, c)) continue;
            double* V = velocityStack[r][c];
            double* Q = fluxStack[r][c];
            std::fill(V + 1, V + 9, 0.0);
            std::fill(Q + 1, Q + 9, 0.0);
            const double zone = zoneGrid[r][c];
            // A level takes the neighbour's opposite level, so the east neighbour gives its west
            // level 7. A nodata flux becomes 0, and neighbours outside the grid, across a divide
            // under flow control 3, or with river values give nothing.
            auto mirror = [&](int level, long qr, long qc, bool inside, int from) {
                if (!inside || zoneGrid[qr][qc] == nodata || (byBasin && zoneGrid[qr][qc] != zone) ||
                    riverValues(qr, qc))
                    return;
                const double f = fluxStack[qr][qc][from];
                Q[level] = f == nodata ? 0.0 : f;
                V[level] = velocityStack[qr][qc][from];
            };
            mirror(3, r, c + 1, c < ncols, 7);
            mirror(5, r + 1, c, r < nrows, 1);
            mirror(7, r, c - 1, c > 1, 3);
            mirror(1, r - 1, c, r > 1, 5);
            auto magnitude = [](const double* L) {
                // Unlike the first loop, opposite faces are summed, not averaged: east 2 and west
                // 0 give 2.
                const double a = std::fabs(L[1]) + std::fabs(L[5]), b = std::fabs(L[3]) + std::fabs(L[7]);
                return std::sqrt(a * a + b * b);
            };
            Q[0] = fluxGrid[r][c] = magnitude(Q);
            V[0] = velocityGrid[r][c] = magnitude(V);
            if (keepFaces) {
                keepFace(faceEast, r, c, Q[3], r, c + 1);
                keepFace(faceSouth, r, c, Q[5], r + 1, c);
            }
        }
}
