// The snow step: per-step parameters, then one parallel loop over the rows in
// which every cell gets its split, accumulation and melt, its bookkeeping of
// outflow, age, days and albedo, tracers and the dump check.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>

#include "framework/tracer_types.h"
#include "gridio/output_files.h"
#include "gridio/zonalstatistic.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_internal.h"

// Reports progress, then returns at once when flowControl is 0. Otherwise it derives this step's
// parameters and clears the zonal sums that EndStep refills. It then runs StepCell on every active
// cell and raises the first recorded error only after the parallel loop has ended.
void schneemodellklasse::RunStep(StepDate date) {
    ReportProgress(date);
    if (flowControl == 0) return;

    const long d = currentDate.day;
    const long m = currentDate.month;
    // The month must lie in 1..12 because the interpolation reads t[m-1] and t[m+1], and the
    // seasonal factors index daysPerMonth by month.
    if (m < 1 || m > 12) fail(*log, 17, "month ", m, " of the step date is not a month (", moduleName, ")");
    if (!waterInput) BindInputs();  // no interception order was handed over: snow first
    // Each 14-entry table holds month m at index m, so entries 0 and 13 are the neighbours of
    // January and December. Up to day 15 the value runs from the previous month at x=-15 to this
    // month at x=15. Later in the month it runs from this month at x=16 to the next month at
    // daysPerMonth[m]+16. Example: 10 March lies 25/30 of the way from t[2] to t[3].
    auto interpolate = [&](const double (&t)[14]) {
        if (d <= 15) return LinearInterpolate(-15.0, t[m - 1], 15.0, t[m], static_cast<double>(d));
        return LinearInterpolate(16.0, t[m], daysPerMonth[m] + 16.0, t[m + 1], static_cast<double>(d));
    };
    stepDDF = interpolate(monthlyDDF);
    stepWindBase = interpolate(monthlyWindBase);
    stepWindSlope = interpolate(monthlyWindSlope);
    stepRMF = SeasonalMeltFactor(d, m);
    // Only the glacier methods need the per-zone radiation factors. Zones run 1..soilZoneCount,
    // and a zone outside the mean tables gets 0.
    if (glacierMethod > 0)
        for (int k = 1; k <= soilZoneCount; ++k) {
            stepAsnow[static_cast<size_t>(k)] = SeasonalSnowRadiationFactor(k, d, m);
            stepAice[static_cast<size_t>(k)] = SeasonalIceRadiationFactor(k, d, m);
        }
    DaylightFraction();

    // These are cleared before the cell loop because EndStep adds one value per cell and then
    // stores the row, so each stored row covers a single step.
    for (zonalstatistic* s : {storageStat, meltStat, meltOnlyStat, daysStat, ageStat, snowStat, rainStat, albedoStat})
        s->ResetSums();
    for (zonalstatistic* s : RedistributionStatistics()) s->ResetSums();
    if (energyBalanceMethod) {
        snowTempStat->ResetSums();
        surfTempStat->ResetSums();
    }
    if (glacierFraction) {
        for (zonalstatistic* s : GlacierStatisticsList()) s->ResetSums();
        glacierTotalStat->ResetSums();
    }
    for (int i = 1; tracerStates && i <= tracerCount; ++i)
        if (tracerStates[i].statistic) tracerStates[i].statistic->ResetSums();

    // Shared by all threads. Each failing cell records under its own position, and raise reports
    // after the loop, so one bad cell does not stop the others.
    FirstError errors;
    const int first = domain.firstRow;
    const int last = domain.lastRow;
    const long cells = static_cast<long>(last - first + 1) * domain.ncols;
    const double nodata = domain.nodata;
    // An energy-balance cell costs up to 151 balance evaluations, an index cell a few dozen flops.
    for_rows_dynamic_on(worth_threads(cells), first, last, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Three kinds of cell are skipped: cells with no zone, cells in another MPI rank's
            // region, and HRU members whose master lies elsewhere. EndStep's
            // CopyHydrologicResponseUnits fills the members afterwards.
            if (zoneGrid[r][c] == nodata) continue;
            if (mpiRegions && mpiRegions[r][c] != processNumber) continue;
            if (hruMode && hruMasterGrid[r][c] == nodata) continue;
            try {
                StepCell(r, static_cast<int>(c), errors);
            } catch (ErrorCode code) {
                std::ostringstream text;
                text << moduleName << ": the snow step failed in row " << r << ", column " << c << " (code "
                     << code << ")";
                errors.record(static_cast<long>(r) * (domain.ncols + 1) + c, code, text.str());
            }
        }
    });
    errors.raise(*log);
}

// Returns the bare-ground albedo from the first land-use layer at this cell, given the date, the
// elevation and the cell's current albedo.
double schneemodellklasse::LanduseAlbedo(int r, int c) const {
    return snow_landuse_albedo(landuseTable, *log, landuseGrids[1][r][c], currentDate, elevation[r][c], r, c,
                               albedoGrid[r][c]);
}

// Computes one cell: layer bookkeeping first, then either the glacier path or the tracer,
// accumulation and melt path. Both paths end in FinishCell, which writes S and L back; only the
// missing-subbasin error returns without it.
void schneemodellklasse::StepCell(int r, int c, FirstError& errors) {
    const double T = airTemperature[r][c];
    // Read once: the deposition index writes the cell's input back.
    const double P = waterInput[r][c];

    // layerLiquid[0] gathers the liquid released from the layers during this step, so it is
    // cleared first. The sublimation held in snowEvaporation is then taken off the layers as a
    // negative amount.
    if (layeredSnowActive) {
        layerLiquid[r][c][0] = 0.0;
        if (snowEvaporation && snowEvaporation[r][c] > 0.0)
            UpdateSnowLayers(r, c, false, 1.0, -snowEvaporation[r][c], 0.0, T);
    }
    snowOutflow[r][c] = 0.0;
    meltOutflow[r][c] = 0.0;

    double S = solidStorage[r][c];
    double L = liquidStorage[r][c];
    const double landAlbedo = LanduseAlbedo(r, c);
    // Albedo before melt uses a threshold of 2.5 on S+L, while FinishCell uses 5.0. A cell holding
    // 3 before and after the step gets snow albedo here and land albedo after FinishCell.
    albedoGrid[r][c] = S + L > 2.5 ? SnowAlbedo(T, snowAge[r][c]) : landAlbedo;

    if (snowMeltOnGlacier) snowMeltOnGlacier[r][c] = 0.0;
    if (glacierFraction) {
        meltFromFirn[r][c] = 0.0;
        meltFromIce[r][c] = 0.0;
        // Copies the fraction as it stands before GlacierCell runs.
        if (fractionOld) fractionOld[r][c] = glacierFraction[r][c];
        if (glacierFraction[r][c] > 0.0) {
            const int k = SubbasinOf(r, c);
            // A glacier cell outside every subbasin is recorded with code 80. It keeps its stored
            // S and L unchanged, since FinishCell is not reached.
            if (k == 0) {
                std::ostringstream text;
                text << moduleName << ": the glacier cell in row " << r << ", column " << c
                     << " lies outside the subbasins of \"zonegrid_soilmodel\"";
                errors.record(static_cast<long>(r) * (domain.ncols + 1) + c, 80, text.str());
                return;
            }
            // Glacier cells take GlacierCell instead of the tracer, accumulation and melt code
            // below, so neither decay nor tracer input is applied to them. EndStep also leaves
            // them out of the tracer sums.
            GlacierCell(r, c, k, S, L, T, P);
            FinishCell(r, c, S, L, T, P, landAlbedo, errors);
            return;
        }
    }

    for (int i = 1; i <= tracerCount; ++i) {
        TracerState& t = tracerStates[i];
        // Decay is applied before this step's input is added, so fresh input is not decayed in the
        // step it arrives.
        if (tracerDefinitions[i].radioactive) t.storage[r][c] *= t.decayFactor;
    }
    // Canopy unloading joins the solid input in SplitAndAccumulate after the deposition factor, so
    // that factor does not scale it.
    const double extraSolid = canopyUnload ? canopyUnload[r][c] : 0.0;
    if (P > 0.0) {
        for (int i = 1; i <= tracerCount; ++i) {
            double& stored = tracerStates[i].storage[r][c];
            const double input = tracerInputs[static_cast<size_t>(i)][r][c];
            // Evaporating tracers hold a concentration, blended by WeightedMean from the stored
            // value and the input with weights S+L and P. The other tracers hold an amount and
            // gain input times P.
            stored = tracerDefinitions[i].evaporating ? WeightedMean(stored, input, S + L, P) : stored + input * P;
        }
    }

    double Tsn = 0.0, Ts = 0.0;
    if (energyBalanceMethod) {
        Tsn = snowTemp[r][c];
        Ts = surfTemp[r][c];
    }
    // share receives the snow share from the last CellPart call. W is rewritten by each call to
    // the storage after accumulation.
    double share = 0.0;
    double W = totalStorage[r][c];
    // Without snow the balance keeps the grid's value; the day half starts at 0 so that the sum holds it once.
    const double balanceStart = energyBalanceMethod && heatTransferActive ? energyBalance[r][c] : 0.0;
    double sublimation = 0.0, balance = balanceStart, melt = 0.0;
    // Steps longer than 720 are split. The night half runs first with nightTemperature and
    // nightShare, and the day half starts from the S, L, W and temperatures it left. Sublimation
    // and balance go to separate variables per half because CellPart overwrites them, and are
    // summed afterwards.
    if (timeStep > 720.0) {
        double sublimationNight = 0.0, balanceNight = balanceStart;
        balance = 0.0;
        melt = CellPart(r, c, share, S, L, nightTemperature[r][c], nightShare, extraSolid, P, W, Tsn, Ts,
                        sublimationNight, balanceNight, false);
        melt += CellPart(r, c, share, S, L, T, daylightShare, extraSolid, P, W, Tsn, Ts, sublimation, balance, false);
        sublimation += sublimationNight;
        balance += balanceNight;
    } else {
        melt = CellPart(r, c, share, S, L, T, 1.0, extraSolid, P, W, Tsn, Ts, sublimation, balance, false);
    }

    // Only under the energy balance are the temperatures, sublimation and balance written back;
    // otherwise Tsn and Ts stay local zeros.
    if (energyBalanceMethod) {
        snowTemp[r][c] = Tsn;
        surfTemp[r][c] = Ts;
        if (snowEvaporation) snowEvaporation[r][c] = sublimation;
        if (heatTransferActive) energyBalance[r][c] = balance;
    }

    // Melt cannot exceed solid storage. Liquid above CWH*S leaves as snowOutflow, and meltOutflow
    // then holds the whole melt mt. Example: S=100, L=8, melt=5, CWH=0.1 gives S=95 and L=13. The
    // cap is 9.5, so outflow is 3.5, meltOutflow is 5 and L ends at 9.5.
    const double mt = std::min(S, melt);
    L += mt;
    S -= mt;
    const double cap = CWH * S;
    if (L > cap) {
        snowOutflow[r][c] = L - cap;
        if (mt > 0.0) meltOutflow[r][c] = mt;
        L = cap;
    }
    // Melt is removed from the layers starting at upperIndexSnow. It is then collected in
    // layerLiquid[r][c][0] rather than in the layers' own liquid.
    if (layeredSnowActive && mt > 0.0) {
        UpdateSnowLayers(r, c, false, 1.0, -mt, 0.0, T);
        layerLiquid[r][c][0] += mt;
    }
    // A cell on this path carries no glacier storage, so the three on-glacier grids are zeroed
    // when all of them exist.
    if (solidOnGlacier && liquidOnGlacier && totalOnGlacier)
        solidOnGlacier[r][c] = liquidOnGlacier[r][c] = totalOnGlacier[r][c] = 0.0;

    const double O = snowOutflow[r][c];
    for (int i = 1; i <= tracerCount; ++i) {
        TracerState& t = tracerStates[i];
        if (tracerDefinitions[i].evaporating) {
            // An evaporating tracer leaves with the outflow at its stored concentration, so its
            // storage is unchanged.
            t.flux[r][c] = t.storage[r][c];
        } else {
            const double M = t.storage[r][c];
            const double whole = L + O + S;
            // Other tracers release the outflow's share of their mass, O*M/(L+O+S), capped at
            // maxConc*O; the flux is the released mass per unit of outflow. Example: M=10, S=95,
            // L=9.5, O=3.5 gives 0.324, but maxConc 0.05 caps it at 0.175, so the flux is 0.05.
            const double released = std::min(tracerDefinitions[i].maxConc * O, whole > 0.0 ? O * M / whole : 0.0);
            t.storage[r][c] = M - released;
            t.flux[r][c] = O > 0.0 ? released / O : 0.0;
        }
    }

    FinishCell(r, c, S, L, T, P, landAlbedo, errors);
}

// Snow days, age, albedo after melt, totals and the dump check.
void schneemodellklasse::FinishCell(int r, int c, double S, double L, double T, double P, double landAlbedo,
                                    FirstError& errors) {
    // snowDays adds 1/stepsPerDay for each covered step, so a full day of cover sums to 1. Cover
    // needs S+L above 5.0.
    const double perDay = stepsPerDay;
    const bool snowCover = S + L > 5.0;
    snowDays[r][c] = snowCover ? 1.0 / perDay : 0.0;
    // Age restarts only when P above 1 falls at or below the top of the rain/snow transition on a
    // covered cell. Otherwise it grows by one step's fraction of a day, with or without snow. P is
    // the input as read before deposition raised it.
    if (T <= T0R + transzone && P > 1.0 && snowCover)
        snowAge[r][c] = 0.0;
    else
        snowAge[r][c] += 1.0 / perDay;
    // Albedo is recomputed with the updated age, so a reset shows in this step's albedo.
    albedoGrid[r][c] = snowCover ? SnowAlbedo(T, snowAge[r][c]) : landAlbedo;
    // PermafrostCell receives the final storage before it is written to the grids.
    if (snowFreeDays) PermafrostCell(r, c, S + L);
    solidStorage[r][c] = S;
    liquidStorage[r][c] = L;
    totalStorage[r][c] = S + L;
    if (totalOnGlacier) totalOnGlacier[r][c] = solidOnGlacier[r][c] + liquidOnGlacier[r][c];

    // Dumps are checked only with more than one layer, since the checks compare neighbouring
    // layers.
    if (dumpMode && layeredSnowActive && layerGeometry.layerCount > 1)
        DumpCheck(r, c, static_cast<long>(r) * (domain.ncols + 1) + c, errors);
}

// Runs CellPart with the cell's current waterInput. After a deposition call has written waterInput
// back, a later call here sees the raised value, whereas StepCell passes the value it read once.
double schneemodellklasse::CellSnowStep(int row, int col, double& snowShare, double& solid, double& liquid, double T,
                                        double f, double extraSolid, double& total, double& snowT, double& surfT,
                                        double& sublimation, double& balance, bool reuse) {
    return CellPart(row, col, snowShare, solid, liquid, T, f, extraSolid, waterInput[row][col], total, snowT, surfT,
                    sublimation, balance, reuse);
}

// Accumulates this part's input and sets W to the storage after accumulation but before melt. It
// clears sublimation so each part reports only its own, then returns the part's melt from the
// balance or the index method.
double schneemodellklasse::CellPart(int r, int c, double& share, double& S, double& L, double T, double f,
                                    double extraSolid, double P, double& W, double& Tsn, double& Ts,
                                    double& sublimation, double& balance, bool reuse) {
    SplitAndAccumulate(r, c, share, S, L, T, f, extraSolid, P, reuse);
    W = S + L;
    sublimation = 0.0;
    if (energyBalanceMethod) return BalanceMelt(r, c, S, L, T, f, P, W, Tsn, Ts, sublimation, balance, reuse);
    return IndexMelt(r, c, S, L, T, f, P, reuse, Tsn, Ts);
}

void schneemodellklasse::SplitAndAccumulate(int r, int c, double& share, double& S, double& L, double T, double f,
                                            double extraSolid, double P, bool reuse) {
    // The snow share is 0 on a lake cell with ponding water and 0 above T0R+transzone. It is 1 at
    // or below T0R-transzone and linear in between. Example: T0R=0, transzone=1, T=0.5 gives
    // (1-0.5)/2=0.25.
    double snowShare;
    if (lakesActive && lakeCodes[r][c] > 0.0 && pondingStorage[r][c] > 0.0)
        snowShare = 0.0;
    else if (T > T0R + transzone)
        snowShare = 0.0;
    else if (T <= T0R - transzone)
        snowShare = 1.0;
    else
        snowShare = (T0R + transzone - T) / (2.0 * transzone);
    share = snowShare;

    double snow, rain;
    // A fresh call splits P and stores snow and rain for the cell. A reuse call takes those stored
    // amounts back instead of splitting again.
    if (!reuse) {
        snow = snowShare * P;
        rain = (1.0 - snowShare) * P;
        rainFraction[r][c] = rain;
        // Deposition raises both the solid input and waterInput by di times the snow. Example:
        // P=10, share 1, di=0.2 gives snow 12 and waterInput 12.
        if (depositionMethod) {
            const double di = depositionIndex[r][c];
            waterInput[r][c] = P + di * snow;
            snow *= 1.0 + di;
        }
        // snowFraction and rainFraction hold the full amounts, and only the additions to S and L
        // are scaled by f. In a split step the stored values are those of the day half.
        snow += extraSolid;
        snowFraction[r][c] = snow;
    } else {
        snow = snowFraction[r][c];
        rain = rainFraction[r][c];
    }
    S += f * snow;
    L += f * rain;
    // The layers receive the full snow amount: UpdateSnowLayers scales it by f itself and ignores
    // reuse calls.
    if (layeredSnowActive && snow > 0.0) UpdateSnowLayers(r, c, reuse, f, snow, 0.0, T);
}

// Index melt for the current part, scaled by f. Melt happens only when T is above T0; below it,
// methods 3 and 4 refreeze liquid instead.
double schneemodellklasse::IndexMelt(int r, int c, double& S, double& L, double T, double f, double P, bool reuse,
                                     double& snowT, double& surfT) {
    const double perDay = stepsPerDay;
    if (T > T0) {
        // With no solid, melt is 0 and the temperature outputs are set to nodata when those grids
        // exist.
        if (S <= 0.0) {
            if (surfTemp) surfT = domain.nodata;
            if (snowTemp) snowT = domain.nodata;
            return 0.0;
        }
        double rate = 0.0;
        if (IsDegreeDayMethod(method)) {
            // Example: T=4, T0=0, stepDDF=3 and 24 steps per day give 0.5 per step before f.
            rate = (T - T0) * stepDDF / perDay;
        } else if (IsWindIndexMethod(method)) {
            rate = (T - T0) * (stepWindBase + stepWindSlope * windSpeed[r][c]) / perDay;
        } else if (method == 3 || method == 4) {
            // Above 2.4 per day of input the rain-on-snow form applies, driven by T itself, the
            // wind function w and vapour pressure e. Method 4 uses measured vapour pressure and
            // method 3 saturation over ice. Otherwise radiation melt uses stepRMF times the mean
            // of 1 and correctedRadiation.
            if (P > 2.4 / perDay) {  // rain on snow: T, not T - T0
                const double w = stepWindBase + stepWindSlope * windSpeed[r][c];
                const double e = method == 4 ? vapourPressure[r][c] : SaturationVapourPressureIce(T);
                rate = (0.6 * T + w * T + (e - 6.11) * w / 0.662) / perDay + 0.006 * P * T;
            } else {
                const double kr = correctedRadiation ? (1.0 + correctedRadiation[r][c]) / 2.0 : 1.0;
                rate = (T - T0) * stepRMF * kr / perDay;
            }
        }
        return rate * f;
    }
    // Refreezing moves F from liquid to solid, at most all of L. Example: L=2 and F=3 move 2 and
    // leave L at 0.
    if (method == 3 || method == 4) {
        const double F = f * std::fabs(CRFR * stepRMF * (T - T0) / perDay);
        if (L >= F) {
            L -= F;
            S += F;
        } else {
            S += L;
            L = 0.0;
        }
        // The refrozen amount is added to the layers only without heat transfer and only on a
        // fresh call.
        if (!heatTransferActive && !reuse && layeredSnowActive && F != 0.0)
            UpdateSnowLayers(r, c, false, f, F, 0.0, T);
    }
    return 0.0;
}

// The day of year is approximated as the day plus the current month's length times the months
// elapsed, then fed to a sine around rmfMean. Example: 10 March with 31 days gives 10+62=72.
double schneemodellklasse::SeasonalMeltFactor(long day, long month) {
    const double d = month == 1 ? static_cast<double>(day)
                                : static_cast<double>(day + daysPerMonth[std::clamp(month, 1L, 12L)] * (month - 1));
    return rmfMean + rmfAmplitude * std::sin((d + seasonPhase) * seasonFrequency);
}

double schneemodellklasse::SeasonalIceRadiationFactor(int k, long day, long month) {
    // A zone outside the mean table gets 0. Otherwise the same sine as the melt factor applies,
    // with zone k's ice mean and amplitude.
    if (k < 0 || static_cast<size_t>(k) >= AiceMean.size()) return 0.0;
    const double d = month == 1 ? static_cast<double>(day)
                                : static_cast<double>(day + daysPerMonth[std::clamp(month, 1L, 12L)] * (month - 1));
    return AiceMean[static_cast<size_t>(k)] +
           AiceAmplitude[static_cast<size_t>(k)] * std::sin((d + seasonPhase) * seasonFrequency);
}

double schneemodellklasse::SeasonalSnowRadiationFactor(int k, long day, long month) {
    // A zone outside the mean table gets 0. Otherwise the same sine applies, with zone k's snow
    // mean and amplitude.
    if (k < 0 || static_cast<size_t>(k) >= AsnowMean.size()) return 0.0;
    const double d = month == 1 ? static_cast<double>(day)
                                : static_cast<double>(day + daysPerMonth[std::clamp(month, 1L, 12L)] * (month - 1));
    return AsnowMean[static_cast<size_t>(k)] +
           AsnowAmplitude[static_cast<size_t>(k)] * std::sin((d + seasonPhase) * seasonFrequency);
}

// Exponential in T, giving 6.1078 at T=0.
double schneemodellklasse::SaturationVapourPressureIce(double T) { return 6.1078 * std::exp(21.874 * T / (T + 265.5)); }

// ------------------------------------------------------------- snow layers

void schneemodellklasse::UpdateSnowLayers(int row, int col, bool skip, double fraction, double amount, double,
                                          double temperature) {
    // Adds snow when amount is at least 0, or removes solid when it is negative, in both cases
    // amount times fraction, working from upperIndexSnow. Index 0 of each layer array is a summary
    // entry, and S[0] is rebuilt as the sum of layers 1..n after either case.
    if (skip || !layerSolid) return;
    const int n = layerGeometry.layerCount;
    double* S = layerSolid[row][col];
    double* L = layerLiquid[row][col];
    double* H = layerThickness[row][col];
    double* D = layerDensity[row][col];
    double* Tl = heatTransferActive && layerTemperature ? layerTemperature[row][col] : nullptr;
    const double empty = -9999.0;
    // upperIndexSnow holds the layer where the previous update stopped and is stored again at the
    // end.
    int k = static_cast<int>(upperIndexSnow[row][col]);

    if (amount >= 0.0) {
        double a = amount * fraction;
        k = std::min(k, n);
        // Addition fills layer k and then moves on to k-1. Layer 1 takes whatever is left without
        // limit, and a layer marked empty counts as thickness 0.
        if (k > 0 && a > 0.0) {
            for (;;) {
                const double h = H[k] == empty ? 0.0 : H[k];
                const double rho = layerGeometry.density[static_cast<size_t>(k)];
                // A layer's room is its density times its free thickness. Example: density 300,
                // thickness 0.1 and current 0.04 give 300*0.06=18.
                const double capacity = k == 1 ? a : rho / 1000.0 * (layerGeometry.thickness[static_cast<size_t>(k)] - h) * 1000.0;
                if (capacity > 0.0) {
                    const double put = std::min(a, capacity);
                    // The layer temperature becomes the mass-weighted mean of the old solid and
                    // the new snow. The new snow is taken at T+freshSnowTOffset, capped at 0.
                    if (Tl) Tl[k] = (S[k] * Tl[k] + put * std::min(temperature + freshSnowTOffset, 0.0)) / (S[k] + put);
                    S[k] += put;
                    H[k] = put / rho + h;
                    D[k] = H[k] != 0.0 ? (L[k] + S[k]) / (H[k] * 1000.0) : 0.0;
                    a -= put;
                }
                if (a > 0.0 && k > 1)
                    --k;
                else
                    break;
            }
        }
    } else {
        // Removal starts at k and moves to higher indices. An emptied layer passes its liquid to
        // L[0] and gets the -9999 marker in density, thickness and temperature.
        double a = -amount * fraction;
        k = std::max(k, 1);  // a stray 0 would start on the sum entry and lose the removal and L(0)
        while (k <= n && a > 0.0) {
            if (a >= S[k]) {
                a -= S[k];
                S[k] = 0.0;
                L[0] += L[k];
                L[k] = 0.0;
                D[k] = H[k] = empty;
                if (Tl) Tl[k] = empty;
                ++k;
            } else {
                S[k] -= a;
                // A partly reduced layer keeps its density, so its thickness shrinks with its
                // mass.
                H[k] = D[k] > 0.0 ? (S[k] + L[k]) / D[k] / 1000.0 : 0.0;
                a = 0.0;
            }
        }
    }
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) sum += S[i];
    S[0] = sum;
    upperIndexSnow[row][col] = k;
}

// ------------------------------------------------------------------ dumps

void schneemodellklasse::DumpCheck(int r, int c, long position, FirstError& errors) {
    // Looks for two kinds of layer out of order: one with solid above an empty next layer, and one
    // with liquid but no solid. Only the first of each is named, and the liquid test stops before
    // layer n.
    const int n = layerGeometry.layerCount;
    const double* S = layerSolid[r][c];
    const double* L = layerLiquid[r][c];
    int solidGap = 0, liquidAlone = 0;
    for (int i = 1; i < n && !solidGap; ++i)
        if (S[i] > 0.0 && S[i + 1] <= 0.0) solidGap = i;
    for (int j = 1; j < n && !liquidAlone; ++j)
        if (L[j] > 0.0 && S[j] <= 0.0) liquidAlone = j;
    if (!solidGap && !liquidAlone) return;
    const std::string name = DumpFileName(solidGap, liquidAlone, r, c, currentDate);

#pragma omp critical(tarnu_snow_dump)
    {
        // The critical section serialises the count and the file writes across threads. A
        // maxDumpFiles of 0 means no limit; a failed write is recorded with code 17 and still
        // raises the count.
        if (maxDumpFiles == 0 || dumpCount < maxDumpFiles) {
            const std::string refusal = WriteDumpFile(r, c, name);
            if (!refusal.empty()) errors.record(position, 17, refusal);
        }
        const long count = ++dumpCount;
        // With closeAfterDump, every dump records code 199, which RunStep raises after the loop.
        // Otherwise a note is logged below the limit when repairAfterDump is set, and once when
        // the count reaches the limit.
        if (closeAfterDump) {
            errors.record(position, 199,
                          "\n\n -------- Snowm odel: command line option -closeAfterDump active! "
                          "---------------------------------------------\n\n"
                          " a dumpfile has been written and Tarnu aborts now.\n"
                          "-------------------------------------------------------------\n\n");
        } else if (count < maxDumpFiles) {
            if (repairAfterDump)
                log_entry(*log, "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n",
                          "nothing to here");
        } else if (count == maxDumpFiles) {
            log_entry(*log, "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with maxDumpFiles=",
                      maxDumpFiles, " active! --------\n", "\n ", maxDumpFiles,
                      " has now be written. Continuing from now on without writing dump files for this instance and "
                      "MPI-rank...");
        }
    }
}

std::string schneemodellklasse::DumpFileName(int solidGap, int liquidAlone, int r, int c,
                                             const StepDate& date) const {
    // The name is made of the MPI rank, a tag for each kind of layer found, the cell and a stamp.
    // The stamp is the year followed by month, day and hour as two digits each. Example: rank 0,
    // solidGap 3, row 5, column 7 gives MPI_0_swes(3)_dump_row_5_col_7_, then the stamp and .dmp.
    std::ostringstream name;
    name << "MPI_" << processNumber << "_";
    if (solidGap) name << "swes(" << solidGap << ")_";
    if (liquidAlone) name << "swel(" << liquidAlone << ")_";
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%ld%02ld%02ld%02ld", date.year, date.month, date.day, date.hour);
    name << "dump_row_" << r << "_col_" << c << "_" << stamp << ".dmp";
    return name.str();
}

void schneemodellklasse::ClaimDumpFiles() {
    // Claims the three name forms in advance, but only when dumps are on and the module runs. The
    // names are built with a placeholder cell and date and passed through digits_as_pattern.
    if (!dumpMode || flowControl == 0) return;
    for (const auto& [solidGap, liquidAlone] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
        claim_own_file(*log, digits_as_pattern(DumpFileName(solidGap, liquidAlone, 1, 1, StepDate{0, 1, 1, 1, 2000})),
                       "the dump files of " + moduleName + " (-dumpmode)");
}

// A file that cannot be written is skipped: the dump is a diagnosis, not a
// result; one is never written through a link at its name.
std::string schneemodellklasse::WriteDumpFile(int r, int c, const std::string& name) {
    // The file is native binary. It holds the four layer stacks (n+1 values each, summary entry
    // first), then upperIndexSnow, then single-cell grids in a fixed order, with absent grids
    // written as 0.0. The optional groups appear only when their option is on. Five 32-bit
    // integers follow: minute, hour, day, month, year.
    std::vector<double> values;
    const int n = layerGeometry.layerCount;
    auto cell = [&](double** g) { values.push_back(g ? g[r][c] : 0.0); };
    for (double*** stack : {layerSolid, layerLiquid, layerThickness, layerDensity})
        for (int i = 0; i <= n; ++i) values.push_back(stack[r][c][i]);
    cell(upperIndexSnow);
    for (double** g : {snowEvaporation, solidStorage, liquidStorage, totalStorage, airTemperature, albedoGrid}) cell(g);
    for (int k = 1; k <= landuseLayerCount; ++k) cell(landuseGrids[static_cast<size_t>(k)]);
    cell(elevation);
    cell(waterInput);
    if (energyBalanceMethod)
        for (double** g : {snowTemp, surfTemp, energyBalance, airHumidity, cloudinessGrid, globalRadiation}) cell(g);
    if (lakesActive) {
        cell(lakeCodes);
        cell(pondingStorage);
    }
    if (!IsDegreeDayMethod(method)) cell(windSpeed);
    if (correctedRadiation) cell(correctedRadiation);
    const std::int32_t date[5] = {static_cast<std::int32_t>(currentDate.minute),
                                  static_cast<std::int32_t>(currentDate.hour),
                                  static_cast<std::int32_t>(currentDate.day),
                                  static_cast<std::int32_t>(currentDate.month),
                                  static_cast<std::int32_t>(currentDate.year)};
    std::string refusal;
    FILE* file = open_claimed_file(name, "wb", refusal);
    // A file that cannot be opened returns the refusal, which DumpCheck records with code 17.
    if (!file) return refusal;
    std::fwrite(values.data(), sizeof(double), values.size(), file);
    std::fwrite(date, sizeof(std::int32_t), 5, file);
    std::fclose(file);
    return refusal;
}
