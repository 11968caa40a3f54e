// One sub-step of every soil column: the cell loop, the inner steps with the
// Varivazu iteration, and the water that enters and leaves a column around it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tables/parameter_tables.h"
#include "unsatzon/column_heat.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzon_dump.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kLimitPasses = 10;
constexpr double kSaturated = 0.9995;
// A column costs as much as this many cells of a light loop: threads pay off
// for far fewer cells than the light-loop threshold.
constexpr long kColumnCostFactor = 256;

}  // namespace

// Work of one thread, made once per sub-step and reused for every cell.
struct unsatzonmodellklasse::CellWork {
    SoilColumn col;
    HeatColumn heat;
    std::vector<double> thetaStart, taken, fieldCap, etr, interflowLayers;
    SubStepCounts counts;
    std::unique_ptr<ColumnDumpWork> dump;  // dump mode only
    SnowCell snow;
    unsatzon::ColumnTracerWork tracer;  // soil tracers
    CellWork(int layers, int snowLayers = 0) : col(snowLayers, layers), heat(snowLayers, layers) {
        const std::size_t n = static_cast<std::size_t>(layers) + 2;
        thetaStart.assign(n, 0.0);
        taken.assign(n, 0.0);
        fieldCap.assign(n, 0.0);
        etr.assign(n, 0.0);
        interflowLayers.assign(n, 0.0);
    }
};

void unsatzonmodellklasse::SoilColumnSubStep(StepDate date, int subStep, long firstRow) {
    const long lastRow = domain.lastRow;
    const long rows = lastRow - firstRow + 1;
    if (rows <= 0) return;
    std::vector<std::string> rowLog(static_cast<std::size_t>(rows));
    std::vector<SubStepCounts> rowCounts(static_cast<std::size_t>(rows));
    FirstError errors;
    ColumnDumps dumps;
    PrepareDumps(dumps, firstRow, lastRow);
    const long cells = rows * domain.ncols;
#pragma omp parallel if (worth_threads(cells * kColumnCostFactor))
    {
        CellWork work(maxLayerCount, snowLayerCount);
        work.dump = MakeDumpWork(dumps, work.col);
        work.tracer.Size(maxLayerCount, tracerCount);
#pragma omp for schedule(dynamic, 1)
        for (long r = firstRow; r <= lastRow; ++r) {
            work.counts = SubStepCounts{};
            std::string& lines = rowLog[static_cast<std::size_t>(r - firstRow)];
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (soilZoneGrid[r][c] == domain.nodata) continue;
                ColumnCell(work, r, c, date, subStep, r == domain.firstRow - 1, errors, lines);
                const double q0 = qDown[r][c][0];
                if (qDownGrid) qDownGrid[r][c] = q0;
                qDownExt[r][c] = q0;
            }
            rowCounts[static_cast<std::size_t>(r - firstRow)] = work.counts;
        }
    }
    FinishDumps(dumps);
    lastCounts = SubStepCounts{};
    for (const SubStepCounts& s : rowCounts) {
        lastCounts.cells += s.cells;
        lastCounts.innerSteps += s.innerSteps;
        lastCounts.iterations += s.iterations;
        lastCounts.clamps += s.clamps;
    }
    std::string all;
    for (const std::string& s : rowLog) all += s;
    if (!all.empty()) {
        const std::string name = unsatzon::format_text("modell_%d.log", processNumber);
        FILE* file = std::fopen(name.c_str(), "a");
        if (!file) {
            errors.record(-1, 5, "error opening log-file " + name);
        } else {
            std::fputs(all.c_str(), file);
            std::fclose(file);
        }
    }
    errors.raise(*log);
}

void unsatzonmodellklasse::ColumnCell(CellWork& w, long r, long c, const StepDate& date, int subStep, bool haloRow,
                                      FirstError& errors, std::string& logLines) {
    const double nodata = domain.nodata;
    if (mpiRegions && mpiRegions[r][c] != processNumber && !haloRow) return;
    if (surfaceWaterInteraction > 1 && riverLinks && riverLinks[r][c] > 0 && !haloRow) return;
    const double g = GlacierFraction(r, c);
    const int L = landuseLayerCount;
    if (hruMode && hruMaster && hruMaster[r][c] == nodata) return;
    if (g >= 1.0) {
        for (double** grid : {drainageFlow, riverInfiltrationGrid, riverExfiltrationGrid, realEvaporation,
                              infiltrationExcess, totalInfiltration, directflow, interflow, macroporeInfiltration,
                              groundwaterRecharge, capillaryUprise, percolation, numberOfSubsteps, baseflow})
            if (grid) grid[r][c] = 0.0;
        if (maxPondingStorage && pondingStorage) pondingStorage[r][c] = 0.0;
        for (int l = 0; l <= L; ++l) realTranspiration[static_cast<std::size_t>(l)][r][c] = 0.0;
        return;
    }

    SoilColumn& col = w.col;
    const int n = maxLayerCount;
    const int K = std::max(subStepCount, 1);
    const int entry = static_cast<int>(soilTypes[r][c]);
    const SoilType& t = (*soilTable)[entry];
    const int zone = soilZoneIndex[static_cast<std::size_t>(soilZoneGrid[r][c])];
    const double D = timeStep * 60.0 / K;
    ++w.counts.cells;

    // Flux grids hold the last sub-step; real evapotranspiration adds up over the
    // step from the reset of the potential step.
    for (double** grid : {drainageFlow, riverInfiltrationGrid, riverExfiltrationGrid, directflow, interflow,
                          macroporeInfiltration, groundwaterRecharge, percolation, capillaryUprise,
                          irrigationAmounts, infiltrationExcess, totalInfiltration})
        if (grid) grid[r][c] = 0.0;

    col.type = &t;
    col.soilTypeEntry = entry;
    col.topIndex = 0;
    col.evaporationLayer = 1;
    const double* th = theta[r][c];
    const double* geo = geodeticHeads[r][c];
    const double* hh = hydraulicHeads[r][c];
    const double* qd = qDown[r][c];
    for (int k = 0; k <= n; ++k) {
        const int tl = std::max(k, 1);
        col.thickness[k] = t.thickness[static_cast<std::size_t>(tl)];
        col.thetaLow[k] = t.theta_res[static_cast<std::size_t>(tl)];
        col.thetaHigh[k] = t.theta_sat[static_cast<std::size_t>(tl)];
        col.theta[k] = k >= 1 ? th[k] : col.thetaHigh[0];
        col.head[k] = hh[k];
        col.bottomElevation[k] = geo[k];
        col.flux[k] = qd[k];
        w.fieldCap[static_cast<std::size_t>(k)] = FieldCapacity(entry, tl, col.thetaLow[k], col.thetaHigh[k]);
        w.etr[static_cast<std::size_t>(k)] = 0.0;
        w.interflowLayers[static_cast<std::size_t>(k)] = 0.0;
        col.extraction[k] = 0.0;
    }
    // Snow layers share the heat chain's temperatures, column indices -S..n.
    double* const snowT = heatTransferMethod > 0 ? w.heat.temperature : nullptr;
    if (layeredSnowMethod > 0) col.topIndex = LoadSnowLayers(col, snowT, w.snow, r, c, subStep);
    const double drainDistance = drainageUse == 1 && drainageDistance ? drainageDistance[r][c] : 0.0;
    if (arcVegSwitch && excessIceFactor) HeatExcessIceLoad(col, r, c);
    if (heatTransferMethod > 0) HeatLoadCell(w.heat, col, r, c);

    // Inner steps: one, or enough that no layer above the table drains more than its content.
    int steps = 1;
    const double inputGrid = waterInputGrid ? waterInputGrid[r][c] : 0.0;
    if (solutionMethod > 2) {
        double d = D;
        const int gw = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
        const double* ks = t.GetKsat();
        for (int i = 1; i < gw; ++i) {
            double k = 1.0;
            if (inputGrid == 0.0)
                k = t.RelConductivityFromTheta(i, col.theta[i],
                                               col.liquidFraction ? std::max(0.5, col.liquidFraction[i]) : 1.0,
                                               col.thetaLow[i], col.thetaHigh[i]);
            if (!(k > 0)) continue;
            d = std::min(d, col.thickness[i] / (k * ks[i]));
        }
        steps = static_cast<int>(std::ceil(D / std::max(dParameterMinStep, d)));
        steps = std::max(steps, 1);
    }
    if (heatTransferMethod > 0) HeatSplitSteps(w.heat, steps);
    const double dt = D / steps;
    const double a = 1000.0 * dt;
    col.dt = dt;

    const bool ponding = maxPondingStorage && pondingStorage && maxPondingStorage[r][c] > 0;
    double zMax = 0.0;
    for (int l = 1; l <= L; ++l)
        if (landuseGrid[static_cast<std::size_t>(l)][r][c] != nodata)
            zMax = std::max(zMax, rootDepth[static_cast<std::size_t>(l)][r][c]);
    double baseflowRemoved = 0.0;  // mm over the inner steps
    double directSum = 0.0, interflowSum = 0.0, drainSum = 0.0, macroSum = 0.0, rechargeSum = 0.0;
    double percolationSum = 0.0, upriseSum = 0.0, evaporationSum = 0.0, irrigationSum = 0.0, excessSum = 0.0;
    double infiltrationSum = 0.0, riverInSum = 0.0, riverOutSum = 0.0;
    double transpirationSum[10] = {};
    const int zoneIdx = zone;
    if (tracerCount > 0) CellTracersLoad(w.tracer, r, c);

    for (int step = 1; step <= steps; ++step) {
        ++w.counts.innerSteps;
        // ---- inputs of the inner step (mm) ----
        double W = inputGrid / K / steps;
        double potT[10] = {};
        for (int l = 1; l <= L && l < 10; ++l)
            potT[l] = potTranspiration[static_cast<std::size_t>(l)][r][c] / K / steps;
        const double potE = potentialEvaporation[r][c] / K / steps;
        double silt = siltingUpInput && siltingUpInput[r][c] > nodata ? siltingUpInput[r][c] / steps : 0.0;
        int clayLayer = -9999;
        if (clayDepth && clayDepth[r][c] > 0) {
            double depth = 0.0;
            clayLayer = n;
            for (int k = 1; k <= n; ++k) {
                depth += col.thickness[k];
                if (depth >= clayDepth[r][c]) {
                    clayLayer = k;
                    break;
                }
            }
        }
        double R = 0.0;
        if (snowSolid && layeredSnowMethod <= 0 && snowSolid[r][c] > 10.0 && W > 0) {
            R = W * snowRunoffFraction[static_cast<std::size_t>(zoneIdx)];
            W -= R;
        }
        double pondOffered = 0.0;
        if (ponding) {
            double pond = pondingStorage[r][c] + R + silt;
            for (int l = 1; l <= L && l < 10 && pond > 0; ++l) {
                if (landuseGrid[static_cast<std::size_t>(l)][r][c] == nodata) continue;
                const double take = std::min(pond, potT[l]);
                transpirationSum[l] += take;
                potT[l] -= take;
                pond -= take;
            }
            W += pond;
            pondOffered = W;
            pondingStorage[r][c] = W;
            R = 0.0;
        } else if (silt > 0) {
            for (int l = 1; l <= L && l < 10 && silt > 0; ++l) {
                if (landuseGrid[static_cast<std::size_t>(l)][r][c] == nodata) continue;
                const double take = std::min(silt, potT[l]);
                transpirationSum[l] += take;
                potT[l] -= take;
                silt -= take;
            }
            W += silt;
        }
        const double Rrate = R / a;
        double Wrate = W / a;
        if (w.dump) ShowColumnToDump(*w.dump, w.heat, col, r, c);
        if (w.dump)
            TakeDumpSnapshot(*w.dump, col, w.fieldCap.data(), transpirationSum, evaporationSum, Wrate, step, r, c);

        for (int k = 0; k <= n; ++k) {
            col.flux[k] = col.lateralOutflow[k] = col.riverInflow[k] = col.riverOutflow[k] = 0.0;
            col.macroInflow[k] = col.macroCapacity[k] = 0.0;
            w.taken[static_cast<std::size_t>(k)] = 0.0;
        }
        col.drainageFlux = col.totalRiverInflow = col.totalRiverOutflow = 0.0;

        // ---- macropores ----
        double macro = 0.0;
        const bool lake = lakeCodes && lakeCodes[r][c] != nodata && lakeCodes[r][c] > 0;
        if ((lakeFlowControl == 0 || !lake || !pondingStorage || pondingStorage[r][c] < 1.0) &&
            layeredSnowMethod <= 0)
            macro = MacroporeInfiltration(&Wrate, &t, col.thickness, col.macroCapacity, col.thetaHigh, a, col.theta,
                                          col.macroInflow);

        // ---- root water uptake and soil evaporation ----
        const int gwStart = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
        int lowest = 0;
        for (int l = 1; l <= L; ++l)
            if (landuseGrid[static_cast<std::size_t>(l)][r][c] != nodata) lowest = l;
        col.evaporationLayer = 1;
        for (int l = 1; l <= lowest && l < 10; ++l) {
            const double lu = landuseGrid[static_cast<std::size_t>(l)][r][c];
            if (lu == nodata) continue;
            const LanduseType& type = (*landuseTable)[static_cast<int>(lu)];
            double root = rootDepth[static_cast<std::size_t>(l)][r][c];
            double cover = vegetationCover[static_cast<std::size_t>(l)][r][c];
            double tp = potT[l] / a;
            const double ep = l == lowest ? potE / a : 0.0;
            const int used = RootWaterUptake(static_cast<int>(r), static_cast<int>(c), entry, col.rootedFraction,
                                             col.transpiration, type.GetRootDist(), type.GetHReduDry(),
                                             type.GetTReduWet(), type.GetLimitReduWet(), ep, dt, col.thickness[1],
                                             col.evaporation, &root, &cover, &tp, col.thickness, col.thetaHigh,
                                             col.thetaLow, col.theta, col.liquidFraction, col.bottomElevation,
                                             col.extraction, col.rootShare, gwStart);
            double uptake = 0.0;
            for (int k = 1; k <= used; ++k) {
                double up = col.transpiration[k];
                if (!(up > 0)) continue;
                if (k < gwStart) {
                    col.theta[k] -= up * dt / col.thickness[k];
                    if (col.theta[k] < 0) {
                        const double floor = k == 1 ? 0.0 : col.thetaLow[k];
                        up -= (floor - col.theta[k]) * col.thickness[k] / dt;
                        col.theta[k] = floor;
                    }
                } else {
                    double need = up * dt;
                    for (int j = gwStart; j <= n && need > 0; ++j) {
                        const double give =
                            std::min(need, std::max(0.0, (col.theta[j] - w.fieldCap[static_cast<std::size_t>(j)]) *
                                                             col.thickness[j]));
                        col.theta[j] -= give / col.thickness[j];
                        need -= give;
                    }
                    up -= need / dt;
                }
                uptake += up;
                w.etr[static_cast<std::size_t>(k)] += up * a;
            }
            double evaporation = 0.0;
            for (int k = 1; k <= std::max(used, 1) && col.evaporation[k] > 0; ++k) {
                col.theta[k] -= col.evaporation[k] * dt / col.thickness[k];
                evaporation += col.evaporation[k];
                w.etr[static_cast<std::size_t>(k)] += col.evaporation[k] * a;
                col.evaporationLayer = std::max(col.evaporationLayer, k);
            }
            transpirationSum[l] += uptake * a;
            evaporationSum += evaporation * a;
        }

        // ---- base flow and the groundwater table ----
        double B;
        if (!groundwaterModelActive && !externalGroundwaterTable) {
            const std::size_t s = static_cast<std::size_t>(zoneIdx);
            B = maxBaseflow[s] * std::exp(groundwaterDistance[r][c] * inverseBaseflowRecession[s]) / (K * a * steps);
            baseflow[r][c] = B;
        } else {
            B = baseflow[r][c];
        }
        double surfaceReturn = 0.0;  // m/s
        if (B < 0) {
            double rate = -B;
            int low = 1;
            for (int k = n; k >= 1; --k)
                if (col.theta[k] <= kSaturated * col.thetaHigh[k]) {
                    low = k;
                    break;
                }
            for (int k = low; k >= 1 && rate > 0; --k) {
                const double room = (col.thetaHigh[k] - col.theta[k]) * col.thickness[k] / dt;
                const double put = std::min(rate, std::max(room, 0.0));
                col.theta[k] += put * dt / col.thickness[k];
                w.taken[static_cast<std::size_t>(k)] -= put;
                rate -= put;
                thetaInGroundwaterLevel[r][c] = col.theta[k];
            }
            surfaceReturn = rate;
        }
        int gw;
        if (groundwaterModelActive) {
            gw = 1;
            for (int k = n; k >= 1; --k)
                if (col.theta[k] <= kSaturated * col.thetaHigh[k]) {
                    gw = k;
                    break;
                }
            groundwaterLevel[r][c] = gw;
        } else {
            gw = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
        }
        thetaInGroundwaterLevel[r][c] = col.theta[gw];
        double removed = B;  // m/s
        if (B >= 0) {
            double need = B * dt;
            int j = gw;
            while (need > 0) {
                const double fc = w.fieldCap[static_cast<std::size_t>(j)];
                const double give = std::min(need, std::max(0.0, (col.theta[j] - fc) * col.thickness[j]));
                col.theta[j] -= give / col.thickness[j];
                w.taken[static_cast<std::size_t>(j)] += give / dt;
                need -= give;
                if (need <= 0 || j >= n) break;
                ++j;
                groundwaterLevel[r][c] = j;
                thetaInGroundwaterLevel[r][c] = col.theta[j];
            }
            removed = B - std::max(need, 0.0) / dt;
            gw = j;
        }
        // What the column could not give is no base flow.
        baseflow[r][c] = removed;
        baseflowRemoved += removed * a;
        const double headStart = col.bottomElevation[0] + groundwaterDistance[r][c];
        int tableStart = gwStart;

        if (heatTransferMethod > 0) HeatInnerStep(w.heat, col, r, c, dt);

        if (layeredSnowMethod > 0) ReleaseSnowWater(col, snowT, w.snow, r, c);
        // ---- Varivazu iteration ----
        for (int k = 0; k <= n; ++k) {
            col.thetaOld[k] = col.theta[k];
            col.thetaMean[k] = col.theta[k];
            w.thetaStart[static_cast<std::size_t>(k)] = col.theta[k];
        }
        col.relaxation = 0;
        double tolerance = max_error;
        int z = 0;
        double e = 0.0;
        // The fixed-buffer limiter covers the soil layers only: snow layers need the in-place one.
        const bool inPlace = n > 199 || layeredSnowMethod > 0;
        do {
            ComputeHydraulicHeads(col.topIndex, static_cast<int>(r), static_cast<int>(c), z, &col.evaporationLayer,
                                  col.type, &col.meanSuction, col.riverInflow, col.riverOutflow, col.suctionOld,
                                  col.thetaOld, col.thetaMean, col.head, col.bottomElevation, col.liquidFraction,
                                  col.thetaLow, col.thetaHigh);
            ComputeLayerFluxes(col.topIndex, static_cast<int>(r), static_cast<int>(c), entry, col.evaporationLayer,
                               drainDistance, Wrate, dt, clayLayer, col.lateralOutflow, col.flux, col.riverInflow,
                               col.riverOutflow, col.riverConcentration, col.thetaLow, col.thetaHigh, col.thetaOld,
                               col.thetaMean, col.bottomElevation, col.head, col.thickness, &col.drainageFlux,
                               &col.totalRiverInflow, &col.totalRiverOutflow, col.liquidFraction, col.ksat);
            if (inPlace)
                LimitFluxesInPlace(col.topIndex, static_cast<int>(r), static_cast<int>(c), kLimitPasses,
                                   &col.evaporationLayer, dt, col.riverInflow, col.riverOutflow, col.thetaOld,
                                   col.thetaTrial, col.thetaHigh, col.thetaLow, col.flux, col.lateralOutflow,
                                   col.thickness, &col.totalRiverInflow, &col.totalRiverOutflow, col.liquidFraction);
            else
                LimitFluxes(col.topIndex, static_cast<int>(r), static_cast<int>(c), kLimitPasses,
                            &col.evaporationLayer, dt, col.riverInflow, col.riverOutflow, col.thetaOld,
                            col.thetaTrial, col.thetaHigh, col.thetaLow, col.flux, col.lateralOutflow, col.thickness,
                            &col.totalRiverInflow, &col.totalRiverOutflow, col.liquidFraction);
            ++z;
            if (z == 21) tolerance = 5.0 * max_error;
            e = UpdateWaterContent(col.topIndex, static_cast<int>(r), static_cast<int>(c), z, &col.evaporationLayer,
                                   dt, col.riverInflow, col.riverOutflow, col.theta, col.thetaMean, col.thetaOld,
                                   col.flux, col.lateralOutflow, col.thickness, &col.relaxation);
        } while (e > tolerance && z < max_iterations);
        w.counts.iterations += z;
        if (layeredSnowMethod > 0) SettleSnowLayers(col, snowT, w.snow, r, c);
        // A layer whose content was cut to 0..1 does not follow its fluxes.
        for (int k = 1; k <= n; ++k) {
            const double follow = col.thetaOld[k] + (col.flux[k] - col.flux[k - 1] - col.lateralOutflow[k] -
                                                     col.riverOutflow[k] + col.riverInflow[k]) *
                                                        dt / col.thickness[k];
            if (std::fabs(follow - col.theta[k]) > 1e-12) ++w.counts.clamps;
        }

        if (w.dump) ShowColumnToDump(*w.dump, w.heat, col, r, c);
        if (w.dump) baseflowRemoved += CheckColumnForDump(*w.dump, col, r, c, date, step, steps, errors) * a;
        // River links of this cell add their infiltration to their river.
        if (groundwaterModelActive && surfaceWaterInteraction > 1 && riverLinks && riverLinks[r][c] > 0 &&
            riverExchange) {
            const int code = static_cast<int>(riverLinks[r][c]);
            const int index = code >= 1 && code <= largestZoneCode ? soilZoneIndex[static_cast<std::size_t>(code)] : 0;
            if (index < 1 || index > largestZoneCode) {
                const std::string k = std::to_string(code);
                errors.record(r * (domain.ncols + 1L) + c, 199,
                              "\n\n -------- error! ---------------------------------------------\n\nThere is a "
                              "river link \"" + k +
                                  "\" from the river link grid\nwhich is not valid for the current routing "
                                  "structure -> there is no routing \ndescription for a river with code " +
                                  k + "\n" + "Please check your River link grid if there are cells defined as "
                                  "routing link " + k + " and replace those values by nodata (-9999).\n" +
                                  "-------------------------------------------------------------\n\n");
            } else {
#pragma omp critical(tarnu_river_exchange)
                riverExchange[index].infiltration += domain.cellsize * domain.cellsize * col.totalRiverInflow;
            }
        }
        if (z > 100 && processNumber == 0)
            logLines += unsatzon::format_text("%2ld.%2ld., %2ld h r=%3ld, c=%3ld : ziter=%3d, max_err = %lg \n",
                                              date.day, date.month, date.hour, r, c, z, e);

        // ---- after the iteration ----
        double istep = 0.0;
        for (int k = 1; k < gw; ++k) istep += col.lateralOutflow[k];
        for (int k = 1; k <= n; ++k) w.interflowLayers[static_cast<std::size_t>(k)] += col.lateralOutflow[k] * a;
        // The table layer's content and head.
        const double thick = col.thickness[gw];
        const double fc = w.fieldCap[static_cast<std::size_t>(gw)];
        double tg = thetaInGroundwaterLevel[r][c] +
                    (col.flux[gw] - col.flux[gw - 1] - col.lateralOutflow[gw]) * dt / thick;
        tg = std::max(tg, fc);
        if (groundwaterLevel[r][c] != std::floor(groundwaterLevel[r][c])) tg = fc;
        thetaInGroundwaterLevel[r][c] = tg;
        const double sat = col.thetaHigh[gw];
        double H;
        if (gw == 1 && col.theta[1] > kSaturated * col.thetaHigh[1]) {
            H = std::max(col.bottomElevation[1], col.bottomElevation[0]);
        } else if (sat - tg > 0.0001) {
            H = tg > fc ? col.bottomElevation[gw] + (tg - fc) * thick / (sat - fc) : col.bottomElevation[gw];
        } else {
            H = col.bottomElevation[gw - 1];
        }
        if (gw > 1) H = std::min(H, col.bottomElevation[gw - 1]);
        groundwaterDistance[r][c] = H - col.bottomElevation[0];
        double hs = headStart, hn = H;
        int tn = gw;
        double gin = 0.0, gout = 0.0;
        const double exchange =
            ExchangeAtGroundwaterTable(static_cast<int>(r), static_cast<int>(c), tableStart, tn, hs, hn, dt, a,
                                       col.bottomElevation, col.theta, col.thetaHigh, w.thetaStart.data(),
                                       w.taken.data(), col.thickness, col.flux, gin, gout);
        double irrigationStep = 0.0;
        if (irrigationAmounts && irrigationCodes && irrigationCodes[r][c] != nodata) {
            const IrrigationType& it = (*irrigationTable)[static_cast<int>(irrigationCodes[r][c])];
            if (it.origin == 1 && removed * a <= 0) irrigationStep = -removed * a;
        }
        const double q = col.flux[0];
        // The input enters the top of the column, on snow the top snow layer.
        const double qTop = col.flux[col.topIndex];
        double excess = qTop < 0 ? (Wrate + qTop + Rrate) * a : (Wrate + Rrate) * a;
        if (ponding) excess -= pondOffered - macro;
        excess = std::max(excess, 0.0);
        const double infiltrated = q < 0 ? -q * a : 0.0;
        // The snow layers' lateral flow, index 0 included, leaves with the snow's write-back.
        const double topLateral = layeredSnowMethod > 0 ? 0.0 : col.lateralOutflow[0];
        double dstep = excess + topLateral * a + surfaceReturn * a;
        if (ponding) {
            // The water left on the surface after the iteration, not the water offered.
            const double left = std::max((topLateral + Wrate + qTop) * a, 0.0);
            const double maxPond = maxPondingStorage[r][c];
            if (left > maxPond) {
                dstep = left - maxPond + surfaceReturn * a;
                pondingStorage[r][c] = maxPond;
            } else {
                pondingStorage[r][c] = left;
                dstep = surfaceReturn * a;
            }
            excess = 0.0;
        }
        directSum += dstep;
        interflowSum += istep * a;
        drainSum += col.drainageFlux * a;
        riverInSum += col.totalRiverInflow * a;
        riverOutSum += col.totalRiverOutflow * a;
        macroSum += macro;
        rechargeSum += exchange;
        percolationSum += std::max(exchange, 0.0);
        upriseSum += std::min(exchange, 0.0);
        irrigationSum += irrigationStep;
        excessSum += excess;
        infiltrationSum += infiltrated;
        if (tracerCount > 0)
            CellTracersStep(w.tracer, col, w.taken.data(), r, c, gwStart, headStart, gw, dt,
                            std::max(inputGrid / K / steps - macro, 0.0), surfaceReturn, dstep, istep);
        if (numberOfSubsteps) numberOfSubsteps[r][c] = steps;
        if (arcVegSwitch && excessIceFactor) HeatExcessIceMelt(col, r, c, dt);
        if (layeredSnowMethod > 0) EndSnowInnerStep(col, w.snow);
    }

    // ---- grids of the sub-step ----
    if (drainageFlow) drainageFlow[r][c] += drainSum;
    if (riverInfiltrationGrid) riverInfiltrationGrid[r][c] += riverInSum;
    if (riverExfiltrationGrid) riverExfiltrationGrid[r][c] += riverOutSum;
    directflow[r][c] += directSum;
    interflow[r][c] += interflowSum;
    macroporeInfiltration[r][c] += macroSum;
    double transpirationTotal = 0.0;
    for (int l = 1; l <= L && l < 10; ++l) {
        realTranspiration[static_cast<std::size_t>(l)][r][c] += transpirationSum[l];
        transpirationTotal += transpirationSum[l];
    }
    realTranspiration[0][r][c] += transpirationTotal + evaporationSum;
    realEvaporation[r][c] += evaporationSum;
    groundwaterRecharge[r][c] += rechargeSum;
    percolation[r][c] += percolationSum;
    capillaryUprise[r][c] += upriseSum;
    if (irrigationAmounts) irrigationAmounts[r][c] += irrigationSum;
    infiltrationExcess[r][c] += excessSum;
    totalInfiltration[r][c] += infiltrationSum;
    if (tracerCount > 0) CellTracersStore(w.tracer, r, c);

    // Profile grids.
    const double water = unsatzon::depth_integral(col.thickness, col.theta, n, 9999.0, nodata);
    double mean = col.theta[1];
    if (zMax > 0) mean = unsatzon::depth_integral(col.thickness, col.theta, n, zMax, nodata) / zMax;
    sb1Grid[r][c] = mean;
    meanThetaInRootZone[r][c] = t.SuctionFromTheta(1, mean, -1, -1);
    sb2Grid[r][c] = 1000.0 * water;
    rootGrid[r][c] = 1000.0 * zMax;

    if (gwStorageCoeff) {
        const int gw = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
        const double level = groundwaterLevel[r][c];
        const double below = level > gw ? w.fieldCap[static_cast<std::size_t>(gw)] : col.theta[gw];
        gwStorageCoeff[r][c] = std::max(0.01, col.thetaHigh[gw] - below);
    }
    baseflow[r][c] = baseflowRemoved;
    double potentialSum = 0.0;
    for (int l = 1; l <= L; ++l) potentialSum += potTranspiration[static_cast<std::size_t>(l)][r][c];
    const double ratio = potentialSum > 0 ? transpirationTotal / potentialSum * K : 1.0;
    if (irrigationTable && etrToEtp) {
        etrToEtp[r][c] = sbHigh && sbHigh[r][c] > sb1Grid[r][c] && L > 0 ? ratio : 1.0;
    } else if (etrToEtp) {
        etrToEtp[r][c] = std::min(1.0, ratio);
    }

    if (heatTransferMethod > 0) HeatFinishCell(w.heat, col, r, c);
    double* tw = theta[r][c];
    double* hw = hydraulicHeads[r][c];
    double* qw = qDown[r][c];
    for (int k = 1; k <= n; ++k) {
        tw[k] = col.theta[k];
        hw[k] = col.head[k];
    }
    for (int k = 0; k <= n; ++k) qw[k] = col.flux[k];
    if (layeredSnowMethod > 0) WriteBackSnowLayers(col, snowT, w.snow, r, c);

    // The control point's rows of the sub-step.
    if (controlPointOwned && (r == 0 ? c == rowZeroControlColumn : r == controlRow && c == controlColumn) && !hruMode) {
        auto append = [&](SinglePointBuffer& b) -> double* {
            if (b.values == 0 || b.count >= b.capacity) return nullptr;
            ++b.count;
            b.dates[static_cast<std::size_t>(b.count)] = date;
            return b.Row(b.count);
        };
        if (double* v = append(etrBuffer)) {
            double total = 0.0;
            for (int k = 1; k <= n; ++k) total += v[k] = w.etr[static_cast<std::size_t>(k)];
            v[0] = total;
        }
        if (double* v = append(interflowBuffer))
            for (int k = 1; k <= n; ++k) v[k] = w.interflowLayers[static_cast<std::size_t>(k)];
        if (double* v = append(otherBuffer)) {
            auto at = [&](double** grid) { return grid ? grid[r][c] : nodata; };
            const double values[] = {at(directflow),          at(interflow),       at(baseflow),
                                     infiltrationSum,         at(riverInfiltrationGrid), at(riverExfiltrationGrid),
                                     at(groundwaterRecharge), at(capillaryUprise), at(percolation),
                                     at(macroporeInfiltration), at(drainageFlow), at(pondingStorage),
                                     at(infiltrationExcess), at(groundwaterDistance), at(groundwaterLevel),
                                     at(rootGrid),            at(albedo),          at(soilEvaporationResistance)};
            v[0] = 0.0;
            for (int i = 0; i < 18; ++i) v[i + 1] = values[i];
            for (int l = 1; l <= L; ++l) {
                const std::size_t s = static_cast<std::size_t>(l);
                double* p = v + 18 + 6 * (l - 1);
                p[1] = leafAreaIndex[s][r][c];
                p[2] = vegetationCover[s][r][c];
                p[3] = canopyResistance[s][r][c];
                p[4] = interceptionResistance[s][r][c];
                p[5] = rootDepth[s][r][c];
                p[6] = roughnessLength[s][r][c];
            }
        }
    }
}
