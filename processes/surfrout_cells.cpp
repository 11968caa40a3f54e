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

// Averages the neighbours inside the grid whose value is not nodata and writes that mean into the
// cell. With no such neighbour the cell keeps its value. Indices are 1-based: rows 1..nrows,
// columns 1..ncols.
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

// Fills planCurvature for rows firstRow..lastRow. Cells on the outer edge of the whole grid, and
// every cell when there are fewer than 3 columns, get nodata first; a second pass then fills them.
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
            // The window order NW, N, NE, W, centre, E, SW, S, SE is the order plan_curvature
            // expects.
            const double w[9] = {z[r - 1][c - 1], z[r - 1][c], z[r - 1][c + 1], z[r][c - 1], z[r][c],
                                 z[r][c + 1],     z[r + 1][c - 1], z[r + 1][c], z[r + 1][c + 1]};
            k[r][c] = std::any_of(w, w + 9, [&](double v) { return v == nodata; })
                          ? nodata
                          : surfrout::plan_curvature(w, cs);
        }
    }
    // Own cells that have an elevation but still no curvature take the mean of their neighbours.
    // The grid is filled in place row by row, so a cell filled earlier in this pass already counts
    // for the cells after it.
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = 1; c <= ncols; ++c)
            if (z[r][c] != nodata && OwnCell(r, c) && k[r][c] == nodata) FillFromNeighbours(r, c, k);
}

// Gives the steepest drop, its direction in degrees (0 is N, clockwise) and a kind. Kind 1 is a
// river cell, with slope and direction 0. Kind 2 is an interior cell whose 8 neighbours all lie in
// the zone (zoneGrid > 0). Kind 3 is any other cell.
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
    // Only a strictly larger drop moves best, so the first of equal drops wins. `ties` counts the
    // drops equal to the current best and restarts at 1 when a larger one appears.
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
    // The direction is best times 45 degrees, for example best 3 (SE) gives 135. With a single
    // steepest direction, the slope stays the drop per distance.
    direction = best * 45.0;
    if (ties == 1) return;
    // Several steepest directions: the direction of the central differences decides.
    double n = surface[0], e = surface[2], s = surface[4], w = surface[6];
    // For kind 3 a missing side is mirrored through the cell from the opposite neighbour's
    // elevation. With z = 10 and the south elevation 9, a missing north becomes 11. When both
    // sides are missing, that side takes z and its difference is 0.
    if (kind == 3) {
        auto dem = [&](int k) { return elevation[r + kDirRow[k]][c + kDirCol[k]]; };
        if (!inZone[0]) n = inZone[4] ? 2.0 * z - dem(4) : z;
        if (!inZone[4]) s = inZone[0] ? 2.0 * z - dem(0) : z;
        if (!inZone[2]) e = inZone[6] ? 2.0 * z - dem(6) : z;
        if (!inZone[6]) w = inZone[2] ? 2.0 * z - dem(2) : z;
    }
    const double m = (e - w) / (2.0 * cs);
    const double a = (n - s) / (2.0 * cs);
    // A kind 3 cell with no central gradient gets slope and direction 0. A kind 2 cell keeps
    // drop[best] as its slope, and only its direction changes.
    if (kind == 3 && m == 0.0 && a == 0.0) {
        slope = direction = 0.0;
        return;
    }
    direction = surfrout::central_direction(m, a);
    // For kind 3 the slope is replaced by the gradient's angle in degrees, atan of the gradient
    // length.
    if (kind == 3) slope = std::atan(std::sqrt(a * a + m * m)) * surfrout::kDegrees;
}

namespace {

// Level 0 of the weights: how many moved by at most 0.01 since `old` (none
// before the first inner step; a NaN weight never counts).
int unchanged_weights(const double* w, const double* old, int innerStep) {
    // A count of 8 means all weights held still; QueueCellVelocity then reuses the cell's fluxes
    // instead of computing them again.
    int unchanged = 0;
    if (innerStep >= 1)
        for (int k = 1; k <= 8; ++k)
            if (std::fabs(w[k] - old[k]) <= 0.01) ++unchanged;
    return unchanged;
}

}  // namespace

// Writes the outflow shares of levels 1..8 into weightsStack, with w[0] the count of unchanged
// shares. The main level goes to vel[0] and velocityGrid, and the water level to vel[9]. River
// cells (kind 1) keep everything. `kind` is a reference: it turns to 3 when no share survives.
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
        // The direction picks one of 8 sectors of 45 degrees, each centred on its direction. With
        // d = 350, d becomes -10 and s = floor(12.5 / 45) = 0 (N). With d = 100, s = floor(122.5 /
        // 45) = 2 (E).
        const int s = static_cast<int>(std::floor((d + 22.5) / 45.0));
        w[s + 1] = 1.0;
        vel[0] = s + 1;
        velocityGrid[r][c] = s + 1;
        if (method == 1 || method == 3) {
            // Methods 1 and 3 split the flow by the offset from the sector's centre, in the range
            // -22.5..22.5. The side sectors take a share only where plan curvature is at most 0.
            // (s+1)%8+1 is the next level clockwise, so NW wraps to N. (s+7)%8+1 is the next level
            // counter-clockwise, so N wraps to NW.
            const surfrout::SplitWeights split = surfrout::split_weights(d - 45.0 * s);
            w[s + 1] = split.main;
            if (planCurvature[r][c] <= 0.0) {
                w[(s + 1) % 8 + 1] = split.clockwise;
                w[(s + 7) % 8 + 1] = split.counterClockwise;
            }
        }
        double sum = 0.0;
        for (int k = 0; k < 8; ++k) {
            // A share toward a neighbour whose surface lies above this cell is dropped. If no
            // share is left, the cell falls back to distribution by drop, as kind 3. Otherwise the
            // remaining shares are scaled to sum to 1.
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
            // The zone test here excludes only nodata neighbours, unlike SteepestSlope, which
            // needs zoneGrid > 0. Diagonal drops are divided by about the square root of 2; the
            // cell size is left out because the shares are only relative.
            if (nr < 1 || nr > nrows || nc < 1 || nc > ncols || zoneGrid[nr][nc] == domain.nodata) continue;
            double d = z - Surface(nr, nc, true);
            if (k % 2) d /= 1.4142135;
            // Drops of 1e-5 or less are skipped, and so is a NaN drop, because the comparison is
            // negated.
            if (!(d > 1e-5)) continue;
            drop[k] = d;
            sum += d;
            if (main < 0 || d > drop[main]) main = k;
        }
        // Methods 2, 4 and 5 send everything to the steepest neighbour, and the others share it in
        // proportion to the drops. Without any lower neighbour all shares stay 0 and the main
        // level becomes 0.
        if (main >= 0) {
            if (method == 2 || method == 4 || method == 5)
                w[main + 1] = 1.0;
            else
                for (int k = 0; k < 8; ++k) w[k + 1] = drop[k] / sum;
        }
        vel[0] = main + 1;
        velocityGrid[r][c] = main + 1;
    }
    // The water level is the cell's elevation plus a thousandth of its surface storage.
    vel[9] = elevation[r][c] + surfaceStorage[r][c] / 1000.0;
    w[0] = unchanged_weights(w, old, innerStep);
}

// FlowWeights at a later inner step of the sub-step, for methods 1 and 2:
// the weights and main direction stand, only the level and the count of
// unchanged weights are written again (a weight compares with itself).
void surfaceroutingclass::KeepWeights(long r, long c, int kind, int innerStep) {
    if (kind == 1) return;
    double* w = weightsStack[r][c];
    double* vel = velocityStack[r][c];
    vel[9] = elevation[r][c] + surfaceStorage[r][c] / 1000.0;
    // From inner step 1 on this writes 8, unless a weight is NaN, so QueueCellVelocity takes its
    // shortcut. At inner step 0 it writes 0.
    w[0] = unchanged_weights(w, w, innerStep);
}

// Handles a single cell in the same three steps as a batch. FinishCellVelocities empties the batch
// again.
void surfaceroutingclass::CellVelocityAndFlux(long r, long c, int innerStep, int refresh, int kind) {
    CellFlowBatch batch;
    QueueCellVelocity(batch, r, c, innerStep, refresh, kind);
    SolveVelocities(batch);
    FinishCellVelocities(batch);
}

// Everything of the cell's velocities but the iteration, which waits in the
// batch: the start values, the slopes and the directions that need none.
void surfaceroutingclass::QueueCellVelocity(CellFlowBatch& batch, long r, long c, int innerStep, int refresh,
                                            int kind) {
    const double* w = weightsStack[r][c];
    double* vel = velocityStack[r][c];
    double* flux = fluxStack[r][c];
    const int method = flowpathMethod;
    // When all 8 shares held still, outside inner step 0 and the refresh step and not under method
    // 5, the fluxes of the last computation stand. Only the main level's flux is reported again.
    // No batch slot is taken, so FinishCellVelocities never sees this cell.
    if (w[0] >= 8.0 && innerStep != 0 && innerStep != refresh && method != 5) {
        const int m = static_cast<int>(vel[0]);
        flux[0] = m >= 1 && m <= 8 ? flux[m] : 0.0;
        fluxGrid[r][c] = flux[0];
        return;
    }
    // cellLanduse is row-major with ncols + 1 entries per row, matching the 1-based columns.
    CellLanduse* lu =
        cellLanduse.empty() ? nullptr : &cellLanduse[static_cast<std::size_t>(r) * (domain.ncols + 1) + c];
    // Without residue or stems (mode 3, or no land use) k does not depend on v or h.
    const bool fixedK = !lu || lu->entry == 0 || (lu->mode != 1 && lu->mode != 2);
    const bool stems = !fixedK && lu->mode == 2;  // the stems' drag takes ln v as well
    const int slot = batch.cellCount++;
    CellFlowBatch::Cell& cell = batch.cells[slot];
    cell.r = r;
    cell.c = c;
    const double cs = domain.cellsize, cs2 = cs * cs;
    const double h0 = head[r][c];
    cell.h0 = h0;
    const double z = Surface(r, c, false);
    fluxGrid[r][c] = 0.0;
    flux[0] = 0.0;
    cell.lastBound = 0.0;  // 2 cs^2 weight l of the last direction computed that falls
    for (int k = 0; k < 8; ++k) {
        const double weight = w[k + 1];
        double& v = vel[k + 1];
        double& f = flux[k + 1];
        cell.task[k] = -1;
        cell.moving[k] = weight > 0.0 && h0 > 0.0;
        if (!cell.moving[k]) {
            v = f = 0.0;
            continue;
        }
        // A start velocity above 0 keeps ln vm finite in the first iteration, where vm is the mean
        // of vOld and vNew.
        if (v <= 0.0) v = 0.1;
        const bool diagonal = k % 2;
        const double b = diagonal ? cs * 1.4142135 : cs;
        const long nr = r + kDirRow[k], nc = c + kDirCol[k];
        const double zk = Surface(nr, nc, true);
        const double l = z - zk;
        double I = l / b;
        // On a kind 2 cell whose ground is not above the target's surface, the gradient is taken
        // across the cell, from the opposite neighbour to the target, over 2b.
        if (kind == 2 && elevation[r][c] <= zk) {
            const int o = (k + 4) % 8;
            I = (Surface(r + kDirRow[o], c + kDirCol[o], true) - zk) / (2.0 * b);
        }
        const double S = I > 0.0 ? std::sqrt(I) : 0.0;
        // The discharge is bounded by the share of the cell's water and by twice the share of the
        // drop's volume, per maxSubTimeStep. With cs = 10, weight 0.5, h0 = 0.02 and l = 0.005,
        // the two bounds are 1 and 0.5, so q = 0.5 / maxSubTimeStep.
        const double q = std::min(cs2 * weight * h0, 2.0 * cs2 * weight * l) / maxSubTimeStep;
        // A kept side weight toward a neighbour of the cell's height moves
        // nothing (q is 0); its l of 0 would stop every other direction too.
        if (l > 0.0) cell.lastBound = 2.0 * cs2 * weight * l;
        if (method == 5) {
            // Method 5 sets the velocity directly: 10 h0^0.66667 S, capped at b / (20
            // minSubTimeStep). No task is queued, so FinishCellVelocities keeps these values.
            v = std::min(b / (20.0 * minSubTimeStep), 10.0 * std::pow(h0, 0.66667) * S);
            f = v * b * h0;
            continue;
        }
        if (!(q > 0.0)) {
            v = f = 0.0;
            continue;
        }
        // The direction's task index lets FinishCellVelocities find the result again.
        cell.task[k] = batch.taskCount;
        VelocityTask& t = batch.tasks[batch.taskCount++];
        t.slot = slot;
        t.k = k;
        t.lu = lu;
        t.fixedK = fixedK;
        t.stems = stems;
        if (stems) {
            t.crop = entryRoughness[static_cast<std::size_t>(lu->entry)].crop;
            t.crop.stem = lu->stem;
        }
        t.S = S;
        t.b = b;
        t.q = q;
        t.h0 = h0;
        t.kSoil = manning[r][c];
        t.criticalShear = criticalShearStress[r][c];
        // A fixed coefficient is computed once here; the iteration then leaves kNow alone.
        t.kNow = fixedK ? CellStrickler(lu, 0.0, 0.0, 0.0, 0.0, S) : 0.0;
        t.vOld = t.vNew = v;
        t.phase = VelocityTask::kFirst;
        // The first run takes its depth from continuity: the discharge per width q/b divided by
        // the velocity.
        BeginVelocityRun(t, q / b, 0.0);
    }
}

// One run of the velocity iteration: the depth is base / vm, or `fixedDepth`
// when that is above 0. Its logarithm, ln base - ln vm, keeps the division
// off the chain from one velocity to the next; depth^0.66667 and the stems'
// depth^0.3333 share it.
void surfaceroutingclass::BeginVelocityRun(VelocityTask& t, double base, double fixedDepth) const {
    // For a fixed depth, the power depth^0.66667 is computed once here. Otherwise SolveVelocities
    // computes it again at each iteration from the current vm.
    t.n = 0;
    t.fixed = fixedDepth > 0.0;
    t.base = base;
    t.lnBase = std::log(t.fixed ? fixedDepth : base);
    t.depth = fixedDepth;
    t.lnDepth = t.lnBase;
    t.power = t.fixed ? std::exp(0.66667 * t.lnBase) : 0.0;
}

// After a run: the concentrated flow where the shear test holds, then the
// run at the cell's own depth where the water would stand higher.
void surfaceroutingclass::AdvanceVelocity(VelocityTask& t) const {
    // A task runs at most three times: first, concentrated and capped. From kCapped, and for any
    // later phase, the task ends.
    bool capTest = false;
    switch (t.phase) {
    case VelocityTask::kFirst:
        t.h = t.depth;
        t.F = concentrationFactor;
        t.hF = t.h;
        // When the concentration factor exceeds 1 and the shear of the first run reaches the
        // cell's critical value, the run is repeated with F times the discharge. S*S here is the
        // gradient I, because S is its square root. kConcentrated then divides the resulting depth
        // by F.
        if (t.F > 1.0 && t.kSoil > 0.0 &&
            t.criticalShear <= t.h * 9815.0 * t.S * t.S * std::pow(t.kNow / t.kSoil, 1.5)) {
            BeginVelocityRun(t, t.F * t.q / t.b, 0.0);
            t.phase = VelocityTask::kConcentrated;
            return;
        }
        t.F = 1.0;
        t.hF = t.h;
        capTest = true;
        break;
    case VelocityTask::kConcentrated:
        t.hF = t.depth;
        t.h = t.hF / t.F;
        capTest = true;
        break;
    default: break;
    }
    // If the depth found exceeds the water at hand, h0, a last run takes the fixed depth h0 F.
    if (capTest && t.h > t.h0) {
        t.hF = t.h0 * t.F;
        BeginVelocityRun(t, 0.0, t.hF);
        t.phase = VelocityTask::kCapped;
        return;
    }
    t.phase = VelocityTask::kDone;
}

// Works through the tasks in lanes of 16. In each round every unfinished task gets vm, its depth
// and a coefficient. All stem coefficients of a round go to strickler_crops in one call. Then vNew
// = depth^0.66667 k S. A run ends after maxIterVelocity iterations or once the change is at most
// maxErrorVelocity, and AdvanceVelocity then ends the task or begins its next run.
void surfaceroutingclass::SolveVelocities(CellFlowBatch& batch) {
    constexpr int kLanes = 16;
    for (int first = 0; first < batch.taskCount; first += kLanes) {
        VelocityTask* const lane = batch.tasks + first;
        const int n = std::min(kLanes, batch.taskCount - first);
        surfrout::CropCall calls[kLanes];  // every field set before use
        int callLane[kLanes];
        for (bool running = true; running;) {
            int callCount = 0;
            for (int j = 0; j < n; ++j) {
                VelocityTask& t = lane[j];
                if (t.phase == VelocityTask::kDone) continue;
                t.vm = 0.5 * (t.vOld + t.vNew);
                t.lnVm = !t.fixed || t.stems ? std::log(t.vm) : 0.0;
                if (!t.fixed) {
                    t.depth = t.base / t.vm;
                    t.lnDepth = t.lnBase - t.lnVm;
                    t.power = std::exp(0.66667 * t.lnDepth);
                }
                if (t.stems) {
                    surfrout::CropCall& call = calls[callCount];
                    call.v = t.vm;
                    call.lnV = t.lnVm;
                    call.h = t.depth;
                    call.lnH = t.lnDepth;
                    call.S = t.S;
                    call.p = &t.crop;
                    call.logs = &t.lu->logs;
                    call.drag = &t.lu->drag;
                    callLane[callCount++] = j;
                } else if (!t.fixedK) {
                    t.kNow = CellStrickler(t.lu, t.vm, t.lnVm, t.depth, t.lnDepth, t.S);
                }
            }
            // With callCount 0 this call does nothing.
            surfrout::strickler_crops(calls, callCount);
            for (int m = 0; m < callCount; ++m) lane[callLane[m]].kNow = calls[m].k;
            running = false;
            for (int j = 0; j < n; ++j) {
                VelocityTask& t = lane[j];
                if (t.phase == VelocityTask::kDone) continue;
                t.vOld = t.vNew;
                t.vNew = t.power * t.kNow * t.S;
                if (!(++t.n < maxIterVelocity && std::fabs(t.vOld - t.vNew) > maxErrorVelocity)) AdvanceVelocity(t);
                running = running || t.phase != VelocityTask::kDone;
            }
        }
    }
}

// Turns each task's result into a velocity and a flux, scales the cell's outflow down to what it
// can give, and reports its main flux. Directions without a task keep the values QueueCellVelocity
// set.
void surfaceroutingclass::FinishCellVelocities(CellFlowBatch& batch) {
    const int method = flowpathMethod;
    const double cs2 = domain.cellsize * domain.cellsize;
    for (int s = 0; s < batch.cellCount; ++s) {
        const CellFlowBatch::Cell& cell = batch.cells[s];
        const long r = cell.r, c = cell.c;
        const double* w = weightsStack[r][c];
        double* vel = velocityStack[r][c];
        double* flux = fluxStack[r][c];
        for (int k = 0; k < 8; ++k) {
            double& v = vel[k + 1];
            double& f = flux[k + 1];
            if (cell.task[k] >= 0) {
                const VelocityTask& t = batch.tasks[cell.task[k]];
                // A depth below 1e-4 or a velocity that is not finite gives no flow. Otherwise the
                // flux is v b hF / F, which is v b h.
                if (t.hF < 1e-4 || !std::isfinite(t.vNew)) {
                    v = f = 0.0;
                } else {
                    v = t.vNew;
                    f = t.vNew * t.b * t.hF / t.F;
                }
            }
            flux[0] += f;
            // Other threads pass here too: only a pending signal is reported, one thread at a time.
            if (cell.moving[k] && floatingPointError == 1) {
#pragma omp critical(tarnu_surfrout_fpe)
                ReportFloatingPointError(static_cast<int>(r), static_cast<int>(c), 99, k, w[k + 1], v, f, 0.0, 0.0);
            }
        }
        // The total outflow may not exceed min(lastBound, cs^2 h0) per maxSubTimeStep. With a
        // bound of 0.5, cs^2 h0 = 2 and maxSubTimeStep = 10, the cap is 0.05. A total of 0.1 then
        // gives a ratio of 0.5, which halves every positive level.
        if (method != 5 && flux[0] > 0.0) {
            const double ratio = std::min(cell.lastBound, cs2 * cell.h0) / maxSubTimeStep / flux[0];
            if (ratio < 1.0)
                for (int k = 1; k <= 8; ++k)
                    if (flux[k] > 0.0) flux[k] *= ratio;
        }
        const int m = static_cast<int>(vel[0]);
        // After the scaling, flux[0] no longer holds the total but only the main level's flux.
        flux[0] = m >= 1 && m <= 8 ? flux[m] : 0.0;
        fluxGrid[r][c] = flux[0];
    }
    batch.cellCount = batch.taskCount = 0;
}

// Unknown entries, and a missing table, give 10. Mode 1 uses the residue formula, mode 2 the crop
// stems, and any other mode the table's soil coefficient.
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
        // Without per-cell land use the stem diameter is 0. strickler_crops ignores stems below
        // 0.001, so only the soil roughness counts.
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
    // Entry 0, or no land use, gives 10, as StricklerCoefficient does for unknown entries. Mode 2
    // passes the cell's kept logarithms and drag, so the form factor can be reused.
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

// Returns the smallest cs / v over the own cells. With cs = 10 and v = 0.5, that is 20 s. It
// returns 1e36 when nothing moves.
double surfaceroutingclass::StableTimeStep() {
    const double cs = domain.cellsize;
    const bool heads = flowpathMethod == 6;
    // The smallest of all: the same for any order of the rows.
    auto rowLimit = [&](long r, double& limit) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c)) continue;
            const double* v = velocityStack[r][c];
            const double* w = weightsStack[r][c];
            for (int k = 1; k <= 8; ++k) {
                // Method 6 takes the magnitude of any velocity above 1e-6. The other methods count
                // only levels whose weight and velocity both exceed 1e-4.
                if (heads) {
                    if (std::fabs(v[k]) > 1e-6) limit = std::min(limit, std::fabs(cs / v[k]));
                } else if (w[k] > 1e-4 && v[k] > 1e-4) {
                    limit = std::min(limit, cs / v[k]);
                }
            }
        }
    };
    double limit = 1e36;
    if (Threaded()) {
#pragma omp parallel for schedule(runtime) reduction(min : limit)
        for (long r = domain.firstRow; r <= domain.lastRow; ++r) rowLimit(r, limit);
    } else {
        for (long r = domain.firstRow; r <= domain.lastRow; ++r) rowLimit(r, limit);
    }
    return limit;
}

// Sums a cell's in- and outflow, and the tracer loads that arrive with the inflow, scaled by
// `factor`. The tracer fluxes are reset first, so each call starts them from zero.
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
        // Each tracer arrives with the inflow times its storage in the sending neighbour.
        for (int t = 1; t <= tracerCount; ++t) tracerStates[t].flux[r][c] += f * tracerStates[t].storage[nr][nc];
    }
    double out = 0.0;
    const double* own = fluxStack[r][c];
    // The outflow adds only positive levels, while the inflow adds the neighbours' levels as they
    // are.
    for (int k = 1; k <= 8; ++k)
        if (own[k] > 0.0) out += own[k];
    qIn[r][c] = in * factor;
    qOut[r][c] = factor * outflowScale[static_cast<std::size_t>(r * stride + c)] * out;
    // Tracer fluxes take `factor` and a further factor of 1000.
    for (int t = 1; t <= tracerCount; ++t) tracerStates[t].flux[r][c] *= factor * 1000.0;
}
