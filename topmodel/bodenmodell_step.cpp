// One step of the TOPMODEL soil model: the cells in row blocks (in parallel,
// summed per block), then the subbasins, statistics and grid output.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/file_open.h"
#include "core/parallel.h"
#include "gridio/output_files.h"
#include "tables/soil_table.h"
#include "topmodel/bodenmodellklasse.h"

namespace {

enum SumSlot { kDrainage, kDeficit, kInterflow, kQbbRecharge, kCellSUZ, kCellSIF, kCellSB };

inline void add_weighted(double* sums, int slot, double value, double weight) {
    double* s = sums + 3 * slot;
    s[0] += 1.0;
    s[1] += value * weight;
    s[2] += weight;
}

inline double mean_of(const ZoneRecord& z) { return z.areaSum > 0.0 ? z.valueSum / z.areaSum : 0.0; }

// The stores of one cell while its step runs: deficit, drainage and interflow
// stores (mm), root zone and inactive part (relative), their capacity (mm)
// and the saturated fraction.
struct CellStores {
    double sd, suz, sif, sb, sbia, nfkia, ssp;
};

// Reinfiltration from the interflow store into the root zone.
inline void reinfiltrate(CellStores& s, double nfk, double shmax, double rrueck) {
    if (!(shmax > 0.001 && nfk > 0.0)) return;
    const double room = (1.0 - s.sb) * nfk;
    const double back = room < s.sif && s.sif <= 0.0 ? 0.0 : rrueck * (s.sif / shmax) * std::min(s.sif, room);
    s.sif -= back;
    s.sb += back / nfk;
}

// Capillary exchange with the saturated part of the cell (its fraction after
// the step from the deficit) or, where no part is saturated, with the
// inactive soil; `before` is the root zone after the last input. False when
// a fully saturated cell would have to rise further: the fault's new
// fraction and N are then set.
inline bool exchange_with_saturated_part(CellStores& s, double saturationLimit, double nfk, double before,
                                         double& faultFraction, double& faultN) {
    if (saturationLimit > s.sd) {
        const double sspNew = s.sd <= 0.1 ? 1.0 : 1.0 - s.sd / saturationLimit;
        double kapillarflow;
        if (s.sd <= 0.1) {
            kapillarflow = (1.0 - s.sb) * nfk;
        } else if (sspNew <= s.ssp) {
            kapillarflow = (before - s.sb) * sspNew * nfk;
        } else {
            const double N = (before - s.sb) * s.ssp * nfk;
            if (s.ssp == 1.0) {
                faultFraction = sspNew;
                faultN = N;
                return false;
            }
            kapillarflow = N + (sspNew - s.ssp) * ((1.0 - s.sb) * nfk - N) / (1.0 - s.ssp);
        }
        s.ssp = sspNew;
        s.sd += kapillarflow;
        if (nfk > 0.0) s.sb += kapillarflow / nfk;
        // The inactive part joins the saturated zone with the water it holds.
        s.sd -= s.sbia * s.nfkia;
        s.nfkia = 0.0;
        s.sbia = 1.0;
        return true;
    }
    const double sspNew = saturationLimit > 0.0 ? 1.0 - s.sd / saturationLimit : 1.0;
    if (saturationLimit <= 0.0 && nfk <= 0.0) {
        s.ssp = 1.0;
        return true;
    }
    const double threshold = nfk > 0.0 ? 1.0 - s.nfkia / nfk : 1.0;
    if (sspNew > threshold) {
        // The inactive part shrinks to x; what it gives up joins the
        // saturated zone with its water.
        const double x = std::max(0.0, -sspNew * nfk);
        s.sd -= s.sbia * (s.nfkia - x);
        s.nfkia = x;
    }
    s.ssp = sspNew;
    return true;
}

// The water input into the root zone, above the threshold intensity past it
// (macropores; a soil without usable capacity passes all of it on), and the
// overflow of a full root zone into the inactive part or the drainage store.
inline void take_input(CellStores& s, double input, double nfk, double pgrenz) {
    if (nfk <= 0.0) {
        s.suz += input;
    } else if (input > pgrenz) {
        s.sb += pgrenz / nfk;
        s.suz += input - pgrenz;
    } else {
        s.sb += input / nfk;
    }
    if (!(s.sb > 1.0)) return;
    const double excess = (s.sb - 1.0) * nfk;
    s.sb = 1.0;
    if (s.nfkia < 1.0) {
        s.suz += excess;
        return;
    }
    s.sbia += excess / s.nfkia;
    if (s.sbia > 1.0) {
        // A full inactive part keeps its water; the rest drains.
        s.suz += (s.sbia - 1.0) * s.nfkia;
        s.sbia = 1.0;
    }
}

// The drainage store above the deficit fills the interflow store; what the
// interflow store cannot hold is the direct runoff returned.
inline double fill_interflow_store(CellStores& s, double shmax) {
    if (s.suz > s.sd - shmax) {
        if (s.sd >= shmax) {
            s.sif += s.suz - (s.sd - shmax);
            s.suz = s.sd - shmax;
        } else {
            s.sif += s.suz;
            s.suz = 0.0;
        }
    }
    if (!(s.sif > shmax)) return 0.0;
    const double qD = s.sif - shmax;
    s.sif = shmax;
    return qD;
}

// The slope stability index of a cell from its deficit; -1 where slope,
// depth or density leave it undefined.
inline double stability_index(double** const stability[7], long r, long c, double sd, double drainable) {
    const double beta = stability[6][r][c] * 3.14159265359 / 180.0;
    const double z = stability[4][r][c];
    const double rho = stability[2][r][c];
    const double h = sd >= 0.0 && drainable > 0.0 ? std::max(0.0, std::min(z, z - sd / 1000.0 / drainable)) : 0.0;
    if (!(z > 0.0 && rho > 0.0 && beta > 0.0 && beta < 1.570796326795)) return -1.0;
    return ((stability[0][r][c] + stability[1][r][c]) / (z * 9.81 * rho) +
            std::cos(beta) * (1.0 - (h / z) * 999.7 / rho) * std::tan(stability[3][r][c])) /
           std::sin(beta);
}

}  // namespace

void bodenmodellklasse::AllocateBlockSums() {
    const size_t n1 = static_cast<size_t>(zoneCount) + 1;
    queueOffset.assign(n1, 0);
    size_t width = n1 * kSumsPerZone;
    for (size_t k = 1; k < n1; ++k) {
        queueOffset[k] = width;
        width += 3 * zoneFZT[k].size();
    }
    blockSums.Assign(1, domain.nrows, width);
    blockFaults.assign(static_cast<size_t>(blockSums.blocks()), KapillarflowFault{});
    blockFailed.assign(static_cast<size_t>(blockSums.blocks()), 0);
}

void bodenmodellklasse::RunStep(StepDate date) {
    if (flowControl == 0) return;
    ReportProgress(date);
    for (auto* sums : {&zoneTable, &deficitSums, &interflowSums, &qbbSums})
        for (ZoneRecord& z : *sums) z.weightSum = z.valueSum = z.areaSum = 0.0;

    // Advance the queues: what was z+1 steps from the outlet is now z.
    for (int k = 1; k <= zoneCount; ++k) {
        std::vector<FlowTimeZone>& q = zoneFZT[static_cast<size_t>(k)];
        const size_t last = q.size() - 1;
        for (size_t z = 1; z < last; ++z) {
            q[z].n = q[z + 1].n;
            q[z].sx = q[z + 1].sx;
            q[z].RelCellSum = q[z + 1].RelCellSum;
        }
        q[last].n = q[last].sx = q[last].RelCellSum = 0.0;
    }

    const long blocks = blockSums.blocks();
    for_rows_dynamic_on(blocks > 1 && worth_threads(static_cast<long>(domain.nrows) * domain.ncols), 0, blocks - 1, [&](long b) {
        blockFailed[static_cast<size_t>(b)] = StepBlock(b, blockFaults[static_cast<size_t>(b)]) ? 0 : 1;
    });
    // The first fault in row order, whatever the threads met first.
    for (long b = 0; b < blocks; ++b)
        if (blockFailed[static_cast<size_t>(b)]) KapillarflowError(blockFaults[static_cast<size_t>(b)]);

    // Block sums in block order.
    std::vector<ZoneRecord>* tables[4] = {&zoneTable, &deficitSums, &interflowSums, &qbbSums};
    ZoneStatistic* cellStats[3] = {stats[kStatSUZ].get(), stats[kStatSIF].get(), stats[kStatSB].get()};
    for (ZoneStatistic* s : cellStats)
        if (s) s->Reset();
    for (long b = 0; b < blocks; ++b) {
        const double* slice = blockSums.Slice(b);
        for (int k = 0; k <= zoneCount; ++k) {
            const double* s = slice + static_cast<size_t>(k) * kSumsPerZone;
            for (int t = 0; t < 4; ++t) {
                ZoneRecord& z = (*tables[t])[static_cast<size_t>(k)];
                z.weightSum += s[3 * t];
                z.valueSum += s[3 * t + 1];
                z.areaSum += s[3 * t + 2];
            }
            for (int t = 0; t < 3; ++t) {
                if (!cellStats[t]) continue;
                ZoneRecord& z = cellStats[t]->zones[static_cast<size_t>(k)];
                z.weightSum += s[3 * (4 + t)];
                z.valueSum += s[3 * (4 + t) + 1];
                z.areaSum += s[3 * (4 + t) + 2];
            }
            if (k == 0) continue;
            std::vector<FlowTimeZone>& q = zoneFZT[static_cast<size_t>(k)];
            const double* qs = slice + queueOffset[static_cast<size_t>(k)];
            for (size_t z = 1; z < q.size(); ++z) {
                q[z].n += qs[3 * z];
                q[z].sx += qs[3 * z + 1];
                q[z].RelCellSum += qs[3 * z + 2];
            }
        }
    }

    StepSubbasins();
    StoreStatistics(date);
    for (double** g : {SUZ, SIF, SSP, SD, directRunoff, interflowGrid, SBia, nFKia}) {
        const int index = own.IndexOf(g);
        if (index > 0) WriteGridOutput(index, 0, 0);
    }
}

bool bodenmodellklasse::StepBlock(long block, KapillarflowFault& fault) {
    double* sums = blockSums.Start(block);
    const double nodata = domain.nodata;
    const bool method2 = soilMethod == 2;
    const SoilTable* soils = soilTable;
    const long lastRow = blockSums.LastRow(block, domain.nrows);
    for (long r = blockSums.FirstRow(block); r <= lastRow; ++r) {
        const double* zoneRow = zoneRows[r];
        const double* ice = iceFirn ? iceFirn[r] : nullptr;
        const double* lake = lakeSwitch != 0 && lakeCodes ? lakeCodes[r] : nullptr;
        // Row pointers once per row: the stores below could alias the tables.
        double* const sdRow = SD[r];
        double* const suzRow = SUZ[r];
        double* const sifRow = SIF[r];
        double* const sbRow = SB[r];
        double* const sbiaRow = SBia[r];
        double* const nfkiaRow = nFKia[r];
        double* const sspRow = SSP[r];
        double* const oldRow = soilStorageOld[r];
        double* const qdRow = directRunoff[r];
        double* const qiRow = interflowGrid[r];
        double* const peakRow = peakflow[r];
        double* const inputRow = waterInput ? waterInput[r] : nullptr;
        double* const pondRow = lake && pondingTop ? pondingTop[r] : nullptr;
        double* const excessRow = infiltrationExcessGrid ? infiltrationExcessGrid[r] : nullptr;
        const double* const nfkRow = nFK[r];
        const double* const topoRow = topographicTerm[r];
        const double* const kRow = conductivity[r];
        const double* const typeRow = soilTypes[r];
        const double* const root1Row = rootDepth[1][r];
        const double* const weightRow = relCellArea ? relCellArea[r] : nullptr;
        const double* const timeRow = flowTimes ? flowTimes[r] : nullptr;
        const double* const snowRow = solidSnow ? solidSnow[r] : nullptr;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const double zone = zoneRow[c];
            if (zone == nodata) continue;
            const size_t w = static_cast<size_t>(zoneIndex[static_cast<size_t>(zone)]);
            const double g = weightRow ? weightRow[c] : 1.0;
            double* zs = sums + w * kSumsPerZone;
            const size_t zoneInQueue = timeRow ? static_cast<size_t>(timeRow[c]) : 1;
            double* qs = sums + queueOffset[w] + 3 * zoneInQueue;
            if (outside_soil(ice, lake, c, nodata)) {
                // What falls on a lake's cell, flooded or dry, is the lake's: the
                // routing gathers the ponds into its volume.
                if (pondRow && inputRow && !(ice && ice[c] > 0.0)) pondRow[c] += inputRow[c];
                if (excessRow) excessRow[c] = 0.0;
                qdRow[c] = peakRow[c] = qiRow[c] = 0.0;
                suzRow[c] = sdRow[c] = sifRow[c] = 0.0;
                sbRow[c] = nfkiaRow[c] = sbiaRow[c] = oldRow[c] = sspRow[c] = 1.0;
                if (stabilityOn) stability[5][r][c] = 0.0;
                // Counted in the subbasin's fluxes, not in its saturated zone.
                for (int t : {kDrainage, kInterflow, kQbbRecharge}) add_weighted(zs, t, 0.0, g);
                qs[0] += 1.0;
                qs[2] += g;
                add_weighted(zs, kCellSUZ, 0.0, g);
                add_weighted(zs, kCellSIF, 0.0, g);
                add_weighted(zs, kCellSB, 1.0, g);
                continue;
            }

            CellStores s{meanDeficit[w] - topoRow[c], suzRow[c], sifRow[c], sbRow[c], sbiaRow[c], nfkiaRow[c],
                         sspRow[c]};
            const double nfk = nfkRow[c];
            const int soilType = static_cast<int>(typeRow[c]);
            const double drainable =
                soils && soilType >= 1 && soilType <= soils->count() ? (*soils)[soilType].mSBMinusFCap : 0.0;

            double zr = root1Row[c];
            for (int l = 2; l <= layerCount; ++l) {
                const double d = rootDepth[static_cast<size_t>(l)][r][c];
                if (d > nodata) zr = std::max(zr, d);
            }
            const double saturationLimit = 1000.0 * drainable * zr * p.Rrueck[w];
            const double shmax = p.SHmax[w];
            reinfiltrate(s, nfk, shmax, p.Rrueck[w]);
            const double sspBefore = s.ssp, sbBefore = s.sb, sdBefore = s.sd;
            double faultFraction = 0.0, faultN = 0.0;
            if (!exchange_with_saturated_part(s, saturationLimit, nfk, oldRow[c], faultFraction, faultN)) {
                fault = KapillarflowFault{r, c, faultFraction, faultN, sspBefore, nfk, sbBefore, sdBefore};
                return false;
            }
            add_weighted(zs, kDeficit, s.sd, g);

            // Snowmelt that runs off the frozen surface.
            double input = inputRow ? inputRow[c] : 0.0;
            double snowRunoff = 0.0;
            if (snowRow && snowRow[c] > 10.0 && input > 0.0) {
                snowRunoff = input * p.QDsnow[w];
                inputRow[c] -= snowRunoff;
                input -= snowRunoff;
            }
            take_input(s, input, nfk, p.Pgrenz[w]);
            oldRow[c] = s.sb;

            double qD = fill_interflow_store(s, shmax);
            const double qI = (1.0 - p.k_ELS_QI[w]) * s.sif;
            qiRow[c] = qI;
            s.sif -= qI;
            add_weighted(zs, kInterflow, qI, g);

            qD += snowRunoff;
            if (excessRow) qD += excessRow[c];
            qs[0] += 1.0;
            qs[1] += qD * g;
            qs[2] += g;
            qdRow[c] = qD;
            peakRow[c] = std::max(peakRow[c], qD);

            const double saturationFactor = s.sd >= 0.0 ? std::exp(-s.sd / p.m[w]) : 1.0;
            const double qV = std::min(s.suz, kRow[c] * p.Kkorr[w] * saturationFactor);
            s.suz -= qV;
            add_weighted(zs, kDrainage, qV, g);
            if (method2) add_weighted(zs, kQbbRecharge, p.alpha[w] * saturationFactor, g);
            if (stabilityOn) stability[5][r][c] = stability_index(stability, r, c, s.sd, drainable);

            sdRow[c] = s.sd;
            suzRow[c] = s.suz;
            sifRow[c] = s.sif;
            sbRow[c] = s.sb;
            sbiaRow[c] = s.sbia;
            nfkiaRow[c] = s.nfkia;
            sspRow[c] = s.ssp;
            add_weighted(zs, kCellSUZ, s.suz, g);
            add_weighted(zs, kCellSIF, s.sif, g);
            add_weighted(zs, kCellSB, s.sb, g);
        }
    }
    return true;
}

void bodenmodellklasse::StepSubbasins() {
    const double dt = timeStep;
    for (int k = 1; k <= zoneCount; ++k) {
        const size_t i = static_cast<size_t>(k);
        const FlowTimeZone& head = zoneFZT[i][1];
        directInflow[i] = head.RelCellSum > 0.0 ? head.sx / head.RelCellSum : 0.0;
        const double eQD = std::exp(-dt / p.k_ELS_QD[i]);
        QD[i] = QD[i] * eQD + directInflow[i] * (1.0 - eQD);
        QI[i] = mean_of(interflowSums[i]);
        drainageMean[i] = mean_of(zoneTable[i]);
        // The saturated zone lies under the soil cells alone: its deficit is
        // their mean, its base flow leaves their share of the subbasin, and
        // the subbasin means of drainage and recharge fill or draw on it over
        // that share. Without lake or glacier cells the share is exactly 1.
        const double soilShare = zoneTable[i].areaSum > 0.0 ? deficitSums[i].areaSum / zoneTable[i].areaSum : 0.0;
        const double eQBB = soilMethod == 2 ? std::exp(-dt / p.k_ELS_QBB[i]) : 0.0;
        if (soilShare > 0.0) {
            const double baseflow = baseflowScale[i] * std::exp(-meanDeficit[i] / p.m[i]);
            QB[i] = baseflow * soilShare;
            qbbRecharge[i] = soilMethod == 2 ? mean_of(qbbSums[i]) : 0.0;
            meanDeficit[i] = mean_of(deficitSums[i]) + baseflow - drainageMean[i] / soilShare +
                             qbbRecharge[i] / soilShare;
        } else {
            QB[i] = qbbRecharge[i] = 0.0;
        }
        QBB[i] = soilMethod == 2 ? QBB[i] * eQBB + qbbRecharge[i] * (1.0 - eQBB) : 0.0;
        const double soilRunoff = QD[i] + QI[i] + QB[i] + QBB[i];
        if (glacierizedSubbasin.empty() || !glacierizedSubbasin[i]) {
            qgRows[0][i] = soilRunoff;
            continue;
        }
        // The glacier model writes its share into Qg before this step, when it
        // runs; a value unchanged since this step's last is no new share.
        if (qgRows[0][i] != lastQg[i]) glacierRunoff[i] = qgRows[0][i];
        qgRows[0][i] = lastQg[i] = glacierRunoff[i] + soilRunoff;
    }
}

void bodenmodellklasse::StoreStatistics(const StepDate& d) {
    auto per_subbasin = [&](int which, auto value) {
        ZoneStatistic* s = stats[which].get();
        if (!s) return;
        s->Reset();
        for (int k = 1; k <= zoneCount; ++k) {
            ZoneRecord& z = s->zones[static_cast<size_t>(k)];
            z.weightSum += 1.0;
            z.areaSum += 1.0;
            z.valueSum += value(static_cast<size_t>(k));
        }
        s->statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute);
    };
    // The cell statistics were summed with the cells.
    auto per_cell = [&](int which) {
        if (ZoneStatistic* s = stats[which].get()) s->statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute);
    };
    per_subbasin(kStatQD, [&](size_t k) { return QD[k]; });
    per_subbasin(kStatQI, [&](size_t k) { return QI[k] + QB[k] + QBB[k]; });
    per_subbasin(kStatQB, [&](size_t k) { return QB[k] + QBB[k]; });
    per_subbasin(kStatQBB, [&](size_t k) { return QBB[k]; });
    per_subbasin(kStatQg, [&](size_t k) { return qgRows[0][k]; });
    per_cell(kStatSUZ);
    per_cell(kStatSIF);
    per_subbasin(kStatSD, [&](size_t k) { return meanDeficit[k]; });
    per_cell(kStatSB);
}

void bodenmodellklasse::KapillarflowError(const KapillarflowFault& f) {
    ModelLogFile file(*log, "modell.log", true);
    if (file) {
        std::fprintf(file.get(), "\nFehler bei Kapillarflow in Zelle %ld, %ld\n", f.row, f.col);
        std::fprintf(file.get(),
                     "dump: SSPneu = %lf, kapillarflow = %lf \n      SSP[%ld][%ld] = %lf, nFK[%ld][%ld] = %lf\n      "
                     "SB[%ld][%ld]  = %lf, SD[%ld][%ld] = %lf\n\n",
                     f.SSPneu, f.N, f.row, f.col, f.SSP, f.row, f.col, f.nFK, f.row, f.col, f.SB, f.row, f.col, f.SD);
    }
    if (!file.Close()) fail(*log, 5, "error opening log file modell.log: ", open_failure_reason());
    fail(*log, 55, "Fehler bei Kapillarflow in Zelle ", f.row, ",", f.col, "dump: SSPneu = ", f.SSPneu,
         ", kapillarflow = ", f.N, " \n", "      SSP[", f.row, "][", f.col, "] = ", f.SSP, ", nFK[", f.row, "][", f.col,
         "] = ", f.nFK, "\n", "      SB[", f.row, "][", f.col, "]  = ", f.SB, ", SD[", f.row, "][", f.col,
         "] = ", f.SD, "\n");
}
