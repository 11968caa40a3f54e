// Keeps every layer between its lower bound and saturation within the step by
// taking excess or deficit out of its flows, and the exchange with the river.
#include <algorithm>
#include <cmath>

#include "unsatzon/column_kernel_support.h"
#include "unsatzon/unsatzonmodellklasse.h"

// ------------------------------------------------------------ flux limitation

void unsatzonmodellklasse::LimitColumn(int top, int bottom, int passes, double dt, double* riverInflow,
                                       double* riverOutflow, const double* thetaOld, double* thetaTrial,
                                       const double* thetaHigh, const double* thetaLow, double* flux,
                                       double* lateralOutflow, const double* thickness, double* totalRiverInflow,
                                       double* totalRiverOutflow, const double* liquidFraction) const {
    const bool inAllowed = groundwaterModelActive && surfaceWaterInteraction > 1;
    const bool outAllowed = groundwaterModelActive && surfaceWaterInteraction >= 1;
    for (int pass = 1; pass <= passes; ++pass) {
        bool corrected = false;
        // A layer's lower boundary is the upper boundary of the layer below,
        // just written: carried in a register rather than read back.
        double carried = flux[bottom];
        for (int k = bottom; k >= top + 1; --k) {
            double qb = carried, qt = flux[k - 1], lat = lateralOutflow[k];
            double out = riverOutflow[k], in = riverInflow[k];
            const double d = thickness[k];
            const double theta = thetaOld[k] + (qb - qt - lat - out + in) * dt / d;
            thetaTrial[k] = theta;
            const bool inAbsorbs = inAllowed && in > 0;
            const bool outAbsorbs = outAllowed && out > 0;
            // in and its total fall by a (a < 0 raises them).
            auto take_in = [&](double a) {
                in -= a;
                *totalRiverInflow -= a;
            };
            auto take_out = [&](double a) {
                out -= a;
                *totalRiverOutflow -= a;
            };

            const bool tooWet = theta > thetaHigh[k];
            const double e = k >= 1 ? dSEeffectivenessSoil : dSEeffectiveness;
            const double lower = liquidFraction
                                     ? thetaLow[k] + (thetaOld[k] - thetaLow[k]) * e * (1.0 - liquidFraction[k])
                                     : thetaLow[k];
            const bool negativeLateral = lat < 0;
            if (tooWet) {
                corrected = true;
                const double excess = (theta - thetaHigh[k]) * d / dt;
                if (qt <= 0 && qb <= 0) {
                    qt += excess;
                    if (qt > 0 && inAbsorbs) {
                        if (in >= qt) {
                            take_in(qt);
                            qt = 0.0;
                        } else {
                            qt -= in;
                            take_in(in);
                        }
                    }
                } else if (qt <= 0) {
                    const double above = qt + excess;
                    if (above > 0) {
                        qt = 0.0;
                        qb -= above;
                        if (qb < 0 && inAbsorbs) {
                            take_in(-qb);
                            qb = 0.0;
                        }
                    } else {
                        qt = above;
                    }
                } else if (qb >= 0) {
                    qb -= excess;
                    if (qb < 0 && inAbsorbs) {
                        take_in(-qb);
                        qb = 0.0;
                    }
                } else if (inAbsorbs) {
                    take_in(std::min(excess, in));
                }
            } else if (theta < lower) {
                corrected = true;
                double missing;
                if (thetaOld[k] > lower)
                    missing = (lower - theta) * d / dt;
                else if (theta < thetaOld[k])
                    missing = (thetaOld[k] - theta) * d / dt;
                else
                    missing = -qb;
                // An upward flux left at the lower boundary goes to the lateral
                // outflow, then to the river, else it stops.
                auto overshoot = [&](double x) {
                    if (lat > 0) {
                        if (lat >= x) {
                            lat -= x;
                            qb = 0.0;
                        } else {
                            qb = x - lat;
                            lat = 0.0;
                        }
                    } else if (outAbsorbs) {
                        if (out >= x) {
                            take_out(x);
                            qb = 0.0;
                        } else {
                            qb = x - out;
                            take_out(out);
                        }
                    } else {
                        qb = qt <= 0 ? 0.0 : x;
                    }
                };
                if (qt <= 0 && qb <= 0) {
                    qb += missing;
                    if (qb > 0) overshoot(qb);
                } else if (qt <= 0) {
                    if (lat > 0)
                        lat = std::max(lat - missing, 0.0);
                    else if (outAbsorbs)
                        take_out(std::min(missing, out));
                } else if (qb <= 0) {
                    const double left = qt - missing;
                    if (left < 0) {
                        qt = 0.0;
                        qb -= left;
                        if (qb > 0) overshoot(qb);
                    } else {
                        qt = left;
                    }
                } else {
                    qt -= missing;
                    if (qt < 0) {
                        if (lat > 0) {
                            if (lat + qt < 0) {
                                qt += lat;
                                lat = 0.0;
                            } else {
                                lat += qt;
                                qt = 0.0;
                            }
                        } else if (outAbsorbs) {
                            if (out + qt <= 0) {
                                qt += out;
                                take_out(out);
                            } else {
                                take_out(-qt);
                                qt = 0.0;
                            }
                        }
                    }
                }
            }
            if (!tooWet && negativeLateral) lat = 0.0;
            flux[k] = qb;
            flux[k - 1] = qt;
            carried = qt;
            lateralOutflow[k] = lat;
            riverOutflow[k] = out;
            riverInflow[k] = in;
        }
        if (!corrected) break;
    }
}

void unsatzonmodellklasse::LimitFluxesInPlace(int topIndex, int row, int col, int passes, int* evaporationLayer,
                                              double dt, double* riverInflow, double* riverOutflow,
                                              const double* thetaOld, double* thetaTrial, const double* thetaHigh,
                                              const double* thetaLow, double* flux, double* lateralOutflow,
                                              const double* thickness, double* totalRiverInflow,
                                              double* totalRiverOutflow, const double* liquidFraction) {
    const int gw = GroundwaterLayerOf(row, col);
    const int bottom = ActiveBottom(std::max(gw + 3, *evaporationLayer), riverInflow, riverOutflow);
    LimitColumn(topIndex, bottom, passes, dt, riverInflow, riverOutflow, thetaOld, thetaTrial, thetaHigh, thetaLow,
                flux, lateralOutflow, thickness, totalRiverInflow, totalRiverOutflow, liquidFraction);
}

void unsatzonmodellklasse::LimitFluxes(int topIndex, int row, int col, int passes, int* evaporationLayer, double dt,
                                       double* riverInflow, double* riverOutflow, const double* thetaOld,
                                       double* thetaTrial, const double* thetaHigh, const double* thetaLow,
                                       double* flux, double* lateralOutflow, const double* thickness,
                                       double* totalRiverInflow, double* totalRiverOutflow,
                                       const double* liquidFraction) {
    const int gw = GroundwaterLayerOf(row, col);
    const int bottom = ActiveBottom(std::max(gw + 3, *evaporationLayer), riverInflow, riverOutflow);
    const int top = std::max(topIndex, 0);  // soil layers only
    const int span = bottom - top + 1;
    if (span > kLimitCopyLayers) {
        // Longer than the copies: the same rules on the arrays themselves.
        LimitColumn(top, bottom, passes, dt, riverInflow, riverOutflow, thetaOld, thetaTrial, thetaHigh, thetaLow,
                    flux, lateralOutflow, thickness, totalRiverInflow, totalRiverOutflow, liquidFraction);
        return;
    }
    // The arrays the correction changes are copied; the others are only read.
    double trial[kLimitCopyLayers], fl[kLimitCopyLayers], lat[kLimitCopyLayers], out[kLimitCopyLayers],
        in[kLimitCopyLayers];
    for (int i = 0; i < span; ++i) {
        const int k = top + i;
        trial[i] = thetaTrial[k];
        fl[i] = flux[k];
        lat[i] = lateralOutflow[k];
        out[i] = riverOutflow[k];
        in[i] = riverInflow[k];
    }
    // Index k of the column is entry k - top of a copy.
    LimitColumn(0, span - 1, passes, dt, in, out, thetaOld + top, trial, thetaHigh + top, thetaLow + top, fl, lat,
                thickness + top, totalRiverInflow, totalRiverOutflow, liquidFraction ? liquidFraction + top : nullptr);
    for (int i = 0; i < span; ++i) {
        const int k = top + i;
        thetaTrial[k] = trial[i];
        flux[k] = fl[i];
        lateralOutflow[k] = lat[i];
        riverOutflow[k] = out[i];
        riverInflow[k] = in[i];
    }
}

// ------------------------------------------------------------ river exchange

void unsatzonmodellklasse::RiverExchangeFluxes(int row, int col, int groundwaterLayer, double* riverInflow,
                                               double* riverOutflow, double dt, double* riverConcentration,
                                               const double* thetaLow, const double* thetaHigh,
                                               const double* thetaOld, const double* thetaMean, const SoilType* type,
                                               const double* bottomElevation, const double* head,
                                               const double* thickness, double* totalRiverInflow,
                                               double* totalRiverOutflow) {
    if (surfaceWaterInteraction < 1) return;
    const int n = maxLayerCount;
    std::fill(riverInflow + 1, riverInflow + n + 1, 0.0);
    std::fill(riverOutflow + 1, riverOutflow + n + 1, 0.0);
    if (lakeFlowControl != 0) {
        if (lakeFlowControl != 1) return;
        const bool lake = lakeCodes && lakeCodes[row][col] != domain.nodata;
        if (lake && pondingStorage && pondingStorage[row][col] >= 1) return;
    }
    if (!riverDepth || !riverWidth || !kolmation) return;
    const double D = riverDepth[row][col], B = riverWidth[row][col], colmation = kolmation[row][col];
    if (D <= 0 || B <= 0) return;

    int m = n;
    double depth = 0.0;
    for (int k = 1; k <= n; ++k) {
        depth += thickness[k];
        if (depth >= D) {
            m = k;
            break;
        }
    }
    const double surface = bottomElevation[0];
    const double bed = surface - D;
    const double table = surface + groundwaterDistance[row][col];
    const int g = groundwaterLayer;
    auto mean = [&](int k) { return (thetaOld[k] + thetaMean[k]) / 2.0; };
    const double cellsize = domain.cellsize;

    if (bed < table) {
        *totalRiverInflow = 0.0;
        const double h = table - bed;
        const double Q = colmation > 0 ? colmation * h * B / cellsize : 0.0;
        *totalRiverOutflow = Q;
        const double free =
            mean(g) - type->ThetaFromSuction(g, unsatzon::kFieldCapacitySuction, thetaLow[g], thetaHigh[g]);
        double rest = Q;
        auto give = [&](int k, double capacity) {
            const double share = std::min(rest, std::max(0.0, capacity));
            riverOutflow[k] = share;
            rest -= share;
        };
        if (g < m) {
            give(g, (table - bottomElevation[g]) * free / dt);
            for (int k = g + 1; k <= m - 1; ++k) give(k, free * thickness[k] / dt);
            give(m, (bottomElevation[m - 1] - bed) * free / dt);
        } else {
            give(m, free * h / dt);
        }
        if (rest > 0) *totalRiverOutflow -= rest;
        return;
    }

    *totalRiverOutflow = 0.0;
    if (surfaceWaterInteraction == 1 || !riverLinks || !(riverLinks[row][col] > 0) || !riverExchange) return;
    const double link = riverLinks[row][col];
    const int code = link <= largestZoneCode ? static_cast<int>(link) : 0;
    const int index = code > 0 ? soilZoneIndex[static_cast<std::size_t>(code)] : 0;
    if (index <= 0) return;
    RiverExchange& river = riverExchange[index];
    const double area = river.speed > 0 ? river.flowm3s / river.speed : 0.0;
    const double reference = g < m ? table : head[m];
    double I = colmation > 0 ? std::max(0.0, (bed + area / B - reference) * colmation * B * cellsize) : 0.0;
    double available;
#pragma omp critical(tarnu_river_exchange)
    available = river.flowm3s / subStepCount - river.infiltration;
    // A river already overdrawn gives nothing; it takes nothing either.
    I = std::max(0.0, std::min(I, available));
    I /= cellsize * cellsize;
    *totalRiverInflow = I;
    if (I <= 0) return;

    int w = 1;
    double above = 0.0;
    while (w < n && above < D - area / B) above += thickness[w++];
    double rest = I;
    auto place = [&](int k) {
        const double share = std::min(rest, std::max(0.0, (thetaHigh[k] - mean(k)) * thickness[k] / dt));
        riverInflow[k] = share;
        rest -= share;
        for (int t = 1; t <= std::min(tracerCount, 9); ++t) riverConcentration[t] = river.flow_mm[t];
    };
    if (m <= g)
        for (int k = m; k <= g; ++k) place(k);
    if (w < m - 1)
        for (int k = m - 1; k >= w + 1; --k) place(k);
    if (rest > 0) *totalRiverInflow -= rest;
}
