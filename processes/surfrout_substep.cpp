// One sub-step of surface routing: the cells' surface water moves in inner
// steps of a Courant-limited length; what reaches river cells becomes their
// direct runoff and, with the interflow, enters the flow-time zones.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "core/error.h"
#include "core/parallel.h"
#include "framework/tracer_types.h"
#include "processes/surfaceroutingclass.h"
#include "tables/landuse_table.h"

using surfrout::kDirCol;
using surfrout::kDirRow;

// Land-use values of the velocity depend on the date only: read once per date,
// on this thread, so that a failing table query stops the run cleanly.
void surfaceroutingclass::RefreshLanduse(const StepDate& date) {
    if (date.day == landuseDate.day && date.month == landuseDate.month && date.year == landuseDate.year) return;
    landuseDate = date;
    const int entries = landuseTable ? landuseTable->count() : 0;
    entryRoughness.assign(static_cast<std::size_t>(entries) + 1, EntryRoughness{});
    for (int e = 1; e <= entries; ++e) {
        const LanduseType& t = (*landuseTable)[e];
        EntryRoughness& k = entryRoughness[static_cast<std::size_t>(e)];
        k.crop.ks = t.GetSR_K_ST();
        k.crop.ax = t.GetSR_CropDistX();
        k.crop.ay = t.GetSR_CropDistY();
        k.crop.cwr = t.GetSR_C_WR();
        k.crop.minDepth = minCropFlowDepth;
        k.crop.maxErrorANL = maxErrorANL;
        k.crop.maxIterANL = maxIterANL;
        t.GetSR_rough_coeff1(k.below.x, k.below.p1, k.below.p2);
        t.GetSR_rough_coeff2(k.above.x, k.above.p1, k.above.p2);
    }
    const long stride = domain.ncols + 1;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c)) continue;
            CellLanduse& lu = cellLanduse[static_cast<std::size_t>(r * stride + c)];
            lu = CellLanduse{};
            int layer = 0;
            for (int n = layerCount; n >= 1 && layer == 0; --n)
                if (landuseLayers[static_cast<std::size_t>(n)][r][c] != domain.nodata) layer = n;
            if (layer == 0) continue;
            const int entry = static_cast<int>(landuseLayers[static_cast<std::size_t>(layer)][r][c]);
            if (!landuseTable || entry < 1 || entry > landuseTable->count()) continue;
            const LanduseType& t = (*landuseTable)[entry];
            lu.entry = entry;
            lu.mode = t.GetSR_cultivation();
            const int day = static_cast<int>(date.day), month = static_cast<int>(date.month),
                      year = static_cast<int>(date.year);
            if (lu.mode == 1 || lu.mode == 2)
                lu.rc = t.SR_ResidCovrgAtDate(*log, day, month, year, layer, elevation[r][c], static_cast<int>(r),
                                              static_cast<int>(c));
            if (lu.mode == 2) {
                lu.stem = t.SR_StemDiameterAtDate(*log, day, month, year, layer, elevation[r][c], static_cast<int>(r),
                                                  static_cast<int>(c));
                surfrout::CropRoughness crop = entryRoughness[static_cast<std::size_t>(entry)].crop;
                crop.stem = lu.stem;
                lu.logs = surfrout::crop_logs(crop);
            }
        }
}

void surfaceroutingclass::StartPass() {
    const bool heads = flowpathMethod == 6;
    EachRow([&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c)) continue;
            double h = directflow[r][c] / 1000.0;
            if (heads) {
                h += elevation[r][c];
                headOld[r][c] = h;
            }
            head[r][c] = h;
            surfaceStorage[r][c] = directflow[r][c];
            for (int t = 1; t <= tracerCount; ++t) {
                double** direct = tracerDirect[static_cast<std::size_t>(t)];
                double decay = 1.0;
                if (tracerDefinitions[t].radioactive == 1 && !sharedTracerGrids) decay = tracerStates[t].decayFactor;
                tracerStates[t].storage[r][c] = direct[r][c] * decay;
                tracerSiltingUp[static_cast<std::size_t>(t)][r][c] = 0.0;
                direct[r][c] = 0.0;
            }
            directflow[r][c] = 0.0;
        }
    });
}

// Weight sum: cells; value sum: depth (m); river cells counted on the way.
void surfaceroutingclass::StorageSums(std::vector<ZoneRecord>& sums) const {
    const bool heads = flowpathMethod == 6;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c)) continue;
            ZoneRecord& z = sums[static_cast<std::size_t>(SubbasinOf(r, c))];
            z.weightSum += 1.0;
            z.valueSum += std::max(heads ? head[r][c] - elevation[r][c] : head[r][c], 0.0);
        }
}

void surfaceroutingclass::CellFlowPass(int innerStep, int refresh) {
    // Where the DEM alone decides slopes and weights, the first inner step's
    // hold for the sub-step: nothing else runs between its inner steps.
    const bool kept = innerStep >= 1 && WeightsFixedBySurface();
    if (Threaded()) {
#pragma omp parallel
        {
            CellFlowBatch batch;
#pragma omp for schedule(runtime)
            for (long r = domain.firstRow; r <= domain.lastRow; ++r) FlowRow(batch, r, innerStep, refresh, kept);
        }
    } else {
        CellFlowBatch batch;
        for (long r = domain.firstRow; r <= domain.lastRow; ++r) FlowRow(batch, r, innerStep, refresh, kept);
    }
}

// A cell's velocities change only its own stacks: its neighbours' slopes and
// weights can go first. The batch is empty at the start and at the end.
void surfaceroutingclass::FlowRow(CellFlowBatch& batch, long r, int innerStep, int refresh, bool kept) {
    const long stride = domain.ncols + 1;
    for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
        if (!OwnCell(r, c)) continue;
        unsigned char& keptKind = cellKind[static_cast<std::size_t>(r * stride + c)];
        int kind = 0;
        if (kept) {
            kind = keptKind;
            KeepWeights(r, c, kind, innerStep);
        } else {
            double slope = 0.0, direction = 0.0;
            SteepestSlope(r, c, slope, direction, kind);
            FlowWeights(r, c, kind, innerStep, slope, direction);
            keptKind = static_cast<unsigned char>(kind);
        }
        if (batch.Full()) {
            SolveVelocities(batch);
            FinishCellVelocities(batch);
        }
        QueueCellVelocity(batch, r, c, innerStep, refresh, kind);
    }
    SolveVelocities(batch);
    FinishCellVelocities(batch);
}

// The share of its computed outflow each cell gives in the inner step: all
// of it, unless it would give more than it holds plus what flows in within
// the step. The shares start from what each cell holds alone, which no
// inflow can make too large, and rise with the shares of the cells that feed
// it; each rise keeps every cell at or above zero, so the books close with
// any number of passes, and a cell whose share stays below 1 ends the inner
// step empty. Neighbours take the given water as it stands, so a cut after
// the update would make water. flows.Out / flows.In: mm over the inner step.
template <typename Flows>
void surfaceroutingclass::ShareOutflows(const Flows& flows, bool passThrough) {
    const long stride = domain.ncols + 1;
    std::atomic<bool> anyCapped{false};
    EachRow([&](long r) {
        bool capped = false;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c)) continue;
            const double out = flows.Out(r, c);
            const double held = std::max(surfaceStorage[r][c], 0.0);
            capped = capped || out > held;
            outflowScale[static_cast<std::size_t>(r * stride + c)] = out > held ? held / out : 1.0;
        }
        if (capped) anyCapped.store(true, std::memory_order_relaxed);
    });
    cappedCells.clear();
    if (!passThrough || !anyCapped.load()) return;
    // Cells outside keep the share 1 they were made with.
    for (long at = domain.firstRow * stride; at < (domain.lastRow + 1) * stride; ++at)
        if (outflowScale[static_cast<std::size_t>(at)] < 1.0) cappedCells.push_back(at);
    // In place and in row order on this thread: the same shares for any thread count.
    constexpr int kPasses = 100;
    bool rose = !cappedCells.empty();
    for (int pass = 0; rose && pass < kPasses; ++pass) {
        rose = false;
        for (const long at : cappedCells) {
            const long r = at / stride, c = at % stride;
            double& share = outflowScale[static_cast<std::size_t>(at)];
            if (share >= 1.0) continue;
            const double out = flows.Out(r, c);
            const double next = std::min(1.0, (std::max(surfaceStorage[r][c], 0.0) + flows.In(r, c)) / out);
            if (next > share) {
                share = next;
                rose = true;
            }
        }
    }
}

void surfaceroutingclass::ShareCellOutflows(double dt) {
    struct Flows {
        const surfaceroutingclass& m;
        double toMm;
        double Out(long r, long c) const {
            const double* f = m.fluxStack[r][c];
            double out = 0.0;
            for (int k = 1; k <= 8; ++k)
                if (f[k] > 0.0) out += f[k];
            return out * toMm;
        }
        double In(long r, long c) const {
            const long stride = m.domain.ncols + 1;
            double in = 0.0;
            for (int k = 0; k < 8; ++k) {
                const long nr = r + kDirRow[k], nc = c + kDirCol[k];
                if (nr < 1 || nr > m.domain.nrows || nc < 1 || nc > m.domain.ncols ||
                    m.zoneGrid[nr][nc] == m.domain.nodata)
                    continue;
                const double f = m.fluxStack[nr][nc][(k + 4) % 8 + 1];
                if (f > 0.0) in += f * m.outflowScale[static_cast<std::size_t>(nr * stride + nc)];
            }
            return in * toMm;
        }
    };
    // A tracer leaves a cell at the concentration the cell held at the start:
    // one that passed inflow on and ended empty would keep tracer mass without
    // water, so with tracers a cell gives at most what it holds.
    ShareOutflows(Flows{*this, dt * 1000.0 / (domain.cellsize * domain.cellsize)}, tracerCount == 0);
}

// Method 6: the cells give and take by the face fluxes the flux pass kept
// (faceEast, faceSouth), times the inner step.
void surfaceroutingclass::ShareFaceOutflows(double dt) {
    const long stride = domain.ncols + 1;
    struct Flows {
        const surfaceroutingclass& m;
        long stride;
        double dt;
        double Out(long r, long c) const {
            const std::size_t p = static_cast<std::size_t>(r * stride + c), w = p - 1, n = p - stride;
            const double out = std::max(m.faceEast[p], 0.0) + std::max(m.faceSouth[p], 0.0) +
                               std::max(-m.faceEast[w], 0.0) + std::max(-m.faceSouth[n], 0.0);
            return out * dt * 1000.0 / m.CellArea(r, c);
        }
        double In(long r, long c) const {
            const std::size_t p = static_cast<std::size_t>(r * stride + c), w = p - 1, n = p - stride;
            const std::vector<double>& share = m.outflowScale;
            const double in = std::max(-m.faceEast[p], 0.0) * share[p + 1] +
                              std::max(-m.faceSouth[p], 0.0) * share[p + stride] +
                              std::max(m.faceEast[w], 0.0) * share[w] + std::max(m.faceSouth[n], 0.0) * share[n];
            return in * dt * 1000.0 / m.CellArea(r, c);
        }
    };
    ShareOutflows(Flows{*this, stride, dt}, true);
}

// Method 6: each face's water leaves one cell and enters the other, times the
// share of the cell that gives it; what reaches a river cell is its direct
// runoff. The heads follow the water.
void surfaceroutingclass::FaceStoragePass() {
    const long stride = domain.ncols + 1;
    const double dt = innerTimeStep;
    const std::vector<double>& share = outflowScale;
    // The water through a face from cell a to cell b, as its giver gives it.
    auto moved = [&](double volume, std::size_t a, std::size_t b) {
        return volume * (volume > 0.0 ? share[a] : share[b]);
    };
    EachRow([&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c)) continue;
            const std::size_t p = static_cast<std::size_t>(r * stride + c), w = p - 1, n = p - stride;
            const double net = moved(faceEast[w], w, p) + moved(faceSouth[n], n, p) - moved(faceEast[p], p, p + 1) -
                               moved(faceSouth[p], p, p + stride);  // m3/s into the cell
            const double z = elevation[r][c];
            const double next = std::max(surfaceStorage[r][c] + net * dt * 1000.0 / CellArea(r, c), 0.0);
            if (RiverCell(r, c)) {
                directflow[r][c] += next;
                surfaceStorage[r][c] = 0.0;
                head[r][c] = headOld[r][c] = z;
            } else {
                surfaceStorage[r][c] = next;
                head[r][c] = headOld[r][c] = z + next / 1000.0;
            }
        }
    });
}

void surfaceroutingclass::StoragePass() {
    const double dt = innerTimeStep;
    if (flowpathMethod == 6) {
        FaceStoragePass();
        return;
    }
    // Inflows read the neighbours' fluxes and concentrations before any storage changes.
    EachRow([&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (OwnCell(r, c)) CellInOutFlow(r, c, dt);
    });
    const double toMm = 1000.0 / (domain.cellsize * domain.cellsize);
    const double perArea = 1.0 / (domain.cellsize * domain.cellsize);
    EachRow([&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c)) continue;
            const double in = toMm * qIn[r][c];
            double out = toMm * qOut[r][c];
            const double S = surfaceStorage[r][c];
            double mass[10] = {};
            for (int t = 1; t <= tracerCount && t < 10; ++t) {
                const double conc = tracerStates[t].storage[r][c];
                mass[t] = conc * S + tracerStates[t].flux[r][c] * perArea - out * conc;
            }
            double next = S + in - out;
            if (next < 0.0) {
                out += next;
                next = 0.0;
            }
            qIn[r][c] = in;
            qOut[r][c] = out;
            surfaceStorage[r][c] = next;
            for (int t = 1; t <= tracerCount && t < 10; ++t)
                tracerStates[t].storage[r][c] = next > 0.0 ? mass[t] / next : 0.0;
            if (RiverCell(r, c)) {
                directflow[r][c] += next;
                for (int t = 1; t <= tracerCount && t < 10; ++t) {
                    tracerDirect[static_cast<std::size_t>(t)][r][c] += tracerStates[t].storage[r][c] * next;
                    tracerStates[t].storage[r][c] = 0.0;
                }
                surfaceStorage[r][c] = 0.0;
                head[r][c] = 0.0;
            } else {
                directflow[r][c] = 0.0;
                for (int t = 1; t <= tracerCount && t < 10; ++t) tracerDirect[static_cast<std::size_t>(t)][r][c] = 0.0;
                head[r][c] = next / 1000.0;
            }
        }
    });
}

void surfaceroutingclass::RunSubStep(StepDate date, int) {
    if (flowControl == 0) return;
    stepDate = date;
    if (outflowScale.empty()) {
        // Made at the first sub-step: the set-up of a run that never steps stays lean.
        const std::size_t cells = static_cast<std::size_t>(domain.nrows + 2) * static_cast<std::size_t>(domain.ncols + 1);
        outflowScale.assign(cells, 1.0);
        cappedCells.reserve(cells);
        if (flowpathMethod != 6) {
            cellLanduse.assign(cells, CellLanduse{});
            cellKind.assign(cells, 0);
        } else {
            faceEast.assign(cells, 0.0);
            faceSouth.assign(cells, 0.0);
        }
    }
    if (flowpathMethod != 6) RefreshLanduse(date);
    const double D = timeStep / subStepCount * 60.0;
    std::fill(storageAtSubStepStart.begin(), storageAtSubStepStart.end(), ZoneRecord{});
    std::fill(storageAtSubStepEnd.begin(), storageAtSubStepEnd.end(), ZoneRecord{});
    StartPass();
    StorageSums(storageAtSubStepStart);

    innerTimeStep = minSubTimeStep;
    double elapsed = 0.0;
    int i = 0, u = 0, n = 0;
    lastSweepCount = 0;
    while (elapsed < D - 0.5 * minSubTimeStep) {
        if (flowpathMethod == 6) {
            HeadFlowPass();
        } else {
            CellFlowPass(i, u);
        }
        if (i == 0) {
            const double L = StableTimeStep();
            double dt = D / (std::trunc(D / L) + 1.0);
            if (dt < minSubTimeStep)
                dt = minSubTimeStep;
            else if (dt > maxSubTimeStep)
                dt = maxSubTimeStep;
            innerTimeStep = dt;
            n = static_cast<int>(std::trunc(D / dt)) + 1;
        }
        if (i == u) u = static_cast<int>(std::trunc(n / (D / maxSubTimeStep) + i));
        if (flowpathMethod == 6)
            ShareFaceOutflows(innerTimeStep);
        else
            ShareCellOutflows(innerTimeStep);
        StoragePass();
        if (innerStepObserver) innerStepObserver(i);
        ++i;
        elapsed += innerTimeStep;
    }
    innerStepCount = i;
    StorageSums(storageAtSubStepEnd);
    MpiGatherValues(&storageAtSubStepStart[0].weightSum, 5 * (zoneCount + 1), 1);
    MpiDistributeValues(&storageAtSubStepStart[0].weightSum, 5 * (zoneCount + 1), 1);
    MpiGatherValues(&storageAtSubStepEnd[0].weightSum, 5 * (zoneCount + 1), 1);
    MpiDistributeValues(&storageAtSubStepEnd[0].weightSum, 5 * (zoneCount + 1), 1);
    std::fill(riverCellCount.begin(), riverCellCount.end(), 0.0);
    std::fill(riverInflow.begin(), riverInflow.end(), 0.0);
    for (int s = 1; s <= zoneCount; ++s) {
        const std::size_t k = static_cast<std::size_t>(s);
        riverInflow[k] = std::max(0.0, 1000.0 * (storageAtSubStepStart[k].valueSum - storageAtSubStepEnd[k].valueSum));
    }
    if (flowpathMethod == 6) {
        // The river cells deliver what reached them: the storage decrease of a
        // subbasin leaves out what crossed its divide.
        std::fill(riverInflow.begin(), riverInflow.end(), 0.0);
        for (long r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                if (OwnCell(r, c) && RiverCell(r, c)) {
                    const std::size_t s = static_cast<std::size_t>(SubbasinOf(r, c));
                    riverCellCount[s] += 1.0;
                    riverInflow[s] += directflow[r][c];
                }
        MpiGatherValues(riverInflow.data(), zoneCount + 1, 1);
        MpiDistributeValues(riverInflow.data(), zoneCount + 1, 1);
        if (!riverlessWarned) {
            riverlessWarned = true;
            for (int s = 1; s <= zoneCount; ++s)
                if (riverCellCount[static_cast<std::size_t>(s)] == 0.0)
                    log_entry(*log, "WARNING: subbasin ", static_cast<int>(zones[s].code), " has no river cells: ",
                              moduleName, " keeps its surface water on the ground");
        }
    }
    Deliver(date);
}

void surfaceroutingclass::Deliver(const StepDate&) {
    const double K = subStepCount;
    ZoneStatistic* storageStat = storageStatistic.get();
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c)) continue;
            const int s = SubbasinOf(r, c);
            const double w = relCellArea ? relCellArea[r][c] : 1.0;
            int f = flowTimes ? static_cast<int>(flowTimes[r][c]) : 1;
            f = std::clamp(f, 0, maxzeit[static_cast<std::size_t>(s)]);
            const bool river = RiverCell(r, c);
            for (int t = 1; t <= tracerCount; ++t)
                tracerSiltingUp[static_cast<std::size_t>(t)][r][c] = tracerStates[t].storage[r][c];
            if (river && tracerCount > 0)
                for (int t = 1; t <= tracerCount; ++t) {
                    double& conc = tracerDirect[static_cast<std::size_t>(t)][r][c];
                    conc = directflow[r][c] > 0.0 ? conc / directflow[r][c] : 0.0;
                }
            if (storageStat && storageStat->statistic) storageStat->Add(r, c, s, surfaceStorage[r][c], 1.0);
            const double df = directflow[r][c];
            const double qi = interflow[r][c];
            FlowTimeZoneSet::Sums& qd = zoneFZT_QD.At(0, s, f);
            qd.n += 1.0;
            qd.sx += w * df * K;
            qd.RelCellSum += w;
            FlowTimeZoneSet::Sums& qz = zoneFZT_QI.At(0, s, f);
            qz.n += 1.0;
            qz.sx += w * qi;
            qz.RelCellSum += w;
            const double S = surfaceStorage[r][c];
            for (int t = 1; t <= tracerCount; ++t) {
                const bool evaporating = tracerDefinitions[t].evaporating == 1;
                FlowTimeZoneSet::Sums& td = zoneFZT_QD.At(t, s, f);
                if (river) td.sx += w * tracerDirect[static_cast<std::size_t>(t)][r][c] * K * (evaporating ? df : 1.0);
                td.n += df;
                td.RelCellSum += w * df;
                FlowTimeZoneSet::Sums& ti = zoneFZT_QI.At(t, s, f);
                ti.sx += w * tracerInterflow[static_cast<std::size_t>(t)][r][c] * (evaporating ? qi : 1.0);
                ti.n += qi;
                ti.RelCellSum += w * qi;
                TracerState& state = tracerStates[t];
                if (static_cast<std::size_t>(s) < state.zones.size()) {
                    ZoneRecord& z = state.zones[static_cast<std::size_t>(s)];
                    z.valueSum += state.storage[r][c] * w * S;
                    z.weightSum += S;
                    z.areaSum += S * w;
                }
            }
        }
}
