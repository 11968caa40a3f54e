// Keeps every layer between its lower bound and saturation within the step by
// taking excess or deficit out of its flows, and the exchange with the river.
#include <algorithm>
#include <cmath>

#include "unsatzon/column_kernel_support.h"
#include "unsatzon/unsatzonmodellklasse.h"

// ------------------------------------------------------------ flux limitation

namespace {

// The flows of one layer while the limiter corrects it: the fluxes through its
// bottom and top (positive upward), its lateral outflow and its exchange with
// the river, with the column's river totals that follow the exchange.
struct LayerFlows {
    // In m/s. A positive bottom means water enters from below and a positive top means it leaves
    // upward, matching the balance in LimitColumn.
    double bottom, top, lateral, riverOut, riverIn;
    double* totalRiverIn;
    double* totalRiverOut;
    // Set only where river exchange is allowed and that flow is positive; only these flows may be
    // cut.
    bool inAbsorbs, outAbsorbs;
    // The river inflow and its total fall by a (a < 0 raises them).
    void TakeIn(double a) {
        riverIn -= a;
        *totalRiverIn -= a;
    }
    void TakeOut(double a) {
        riverOut -= a;
        *totalRiverOut -= a;
    }
};

// A layer over saturation by `excess` (m/s) pushes it back through its
// boundaries; the river inflow gives way where it can.
inline void shed_excess(LayerFlows& f, double excess) {
    // Flow enters from above and leaves below, so the inflow from above is cut first. Once that
    // turns upward, river inflow absorbs as much of it as it has.
    if (f.top <= 0 && f.bottom <= 0) {
        f.top += excess;
        if (f.top > 0 && f.inAbsorbs) {
            if (f.riverIn >= f.top) {
                f.TakeIn(f.top);
                f.top = 0.0;
            } else {
                f.top -= f.riverIn;
                f.TakeIn(f.riverIn);
            }
        }
    } else if (f.top <= 0) {
        // Inflow comes from both sides: the inflow from above goes first, then the inflow from
        // below. A bottom turned downward is taken over by river inflow where present.
        const double above = f.top + excess;
        if (above > 0) {
            f.top = 0.0;
            f.bottom -= above;
            if (f.bottom < 0 && f.inAbsorbs) {
                f.TakeIn(-f.bottom);
                f.bottom = 0.0;
            }
        } else {
            f.top = above;
        }
    } else if (f.bottom >= 0) {
        f.bottom -= excess;
        if (f.bottom < 0 && f.inAbsorbs) {
            f.TakeIn(-f.bottom);
            f.bottom = 0.0;
        }
    } else if (f.inAbsorbs) {
        // Outflow leaves through both boundaries, so only river inflow can shrink, by at most all
        // of it. Without river inflow nothing changes.
        f.TakeIn(std::min(excess, f.riverIn));
    }
}

// An upward flux x left at the lower boundary goes to the lateral outflow,
// then to the river, else it stops.
inline void shed_overshoot(LayerFlows& f, double x) {
    // Example: lateral 2 and x 3 leave lateral 0 and bottom 1.
    if (f.lateral > 0) {
        if (f.lateral >= x) {
            f.lateral -= x;
            f.bottom = 0.0;
        } else {
            f.bottom = x - f.lateral;
            f.lateral = 0.0;
        }
    } else if (f.outAbsorbs) {
        if (f.riverOut >= x) {
            f.TakeOut(x);
            f.bottom = 0.0;
        } else {
            f.bottom = x - f.riverOut;
            f.TakeOut(f.riverOut);
        }
    } else {
        // With no outlet the upward bottom flux stops, unless the layer also loses water upward.
        f.bottom = f.top <= 0 ? 0.0 : x;
    }
}

// A layer below its lower bound by `missing` (m/s) takes it out of its outflows.
inline void cover_deficit(LayerFlows& f, double missing) {
    if (f.top <= 0 && f.bottom <= 0) {
        // Both fluxes run downward, so the outflow below is cut. A cut larger than that outflow
        // would draw water up, and it goes to shed_overshoot.
        f.bottom += missing;
        if (f.bottom > 0) shed_overshoot(f, f.bottom);
    } else if (f.top <= 0) {
        // Inflow comes through both boundaries, so only the lateral outflow, else the river
        // outflow, gives way, and neither goes below zero.
        if (f.lateral > 0)
            f.lateral = std::max(f.lateral - missing, 0.0);
        else if (f.outAbsorbs)
            f.TakeOut(std::min(missing, f.riverOut));
    } else if (f.bottom <= 0) {
        // Outflow leaves both ways: the upward outflow is cut first and the remainder comes off
        // the downward one.
        const double left = f.top - missing;
        if (left < 0) {
            f.top = 0.0;
            f.bottom -= left;
            if (f.bottom > 0) shed_overshoot(f, f.bottom);
        } else {
            f.top = left;
        }
    } else {
        // Water passes up through the layer, so the top outflow is cut and any shortfall comes
        // from the lateral, else the river outflow. Example: top 2, missing 5 and lateral 1 take
        // top to -3, then to -2 with lateral 0.
        f.top -= missing;
        if (f.top < 0) {
            if (f.lateral > 0) {
                if (f.lateral + f.top < 0) {
                    f.top += f.lateral;
                    f.lateral = 0.0;
                } else {
                    f.lateral += f.top;
                    f.top = 0.0;
                }
            } else if (f.outAbsorbs) {
                if (f.riverOut + f.top <= 0) {
                    f.top += f.riverOut;
                    f.TakeOut(f.riverOut);
                } else {
                    f.TakeOut(-f.top);
                    f.top = 0.0;
                }
            }
        }
    }
}

}  // namespace

// Sweeps from bottom up to top+1, at most passes times, and stops after a sweep that corrects
// nothing. A correction rewrites both boundary fluxes of its layer, so later sweeps recheck the
// layers below.
void unsatzonmodellklasse::LimitColumn(int top, int bottom, int passes, double dt, double* riverInflow,
                                       double* riverOutflow, const double* thetaOld, double* thetaTrial,
                                       const double* thetaHigh, const double* thetaLow, double* flux,
                                       double* lateralOutflow, const double* thickness, double* totalRiverInflow,
                                       double* totalRiverOutflow, const double* liquidFraction) const {
    // River inflow may be cut only when surfaceWaterInteraction exceeds 1, and outflow only when
    // it is at least 1; both also need the groundwater model active.
    const bool inAllowed = config.groundwaterModelActive && config.surfaceWaterInteraction > 1;
    const bool outAllowed = config.groundwaterModelActive && config.surfaceWaterInteraction >= 1;
    for (int pass = 1; pass <= passes; ++pass) {
        bool corrected = false;
        // A layer's lower boundary is the upper boundary of the layer below,
        // just written: carried in a register rather than read back.
        double carried = flux[bottom];
        for (int k = bottom; k >= top + 1; --k) {
            LayerFlows f{carried, flux[k - 1], lateralOutflow[k], riverOutflow[k], riverInflow[k],
                         totalRiverInflow, totalRiverOutflow, false, false};
            const double d = thickness[k];
            // Example: a net 1e-7 m/s over dt 3600 s into 0.1 m adds 0.0036.
            const double theta = thetaOld[k] + (f.bottom - f.top - f.lateral - f.riverOut + f.riverIn) * dt / d;
            thetaTrial[k] = theta;
            f.inAbsorbs = inAllowed && f.riverIn > 0;
            f.outAbsorbs = outAllowed && f.riverOut > 0;
            const bool tooWet = theta > thetaHigh[k];
            const double e = k >= 1 ? config.dSEeffectivenessSoil : config.dSEeffectiveness;
            // Ice raises the bound. Example: thetaLow 0.1, thetaOld 0.3, e 0.5 and liquid 0.6 give
            // 0.1 + 0.2·0.5·0.4 = 0.14.
            const double lower = liquidFraction
                                     ? thetaLow[k] + (thetaOld[k] - thetaLow[k]) * e * (1.0 - liquidFraction[k])
                                     : thetaLow[k];
            const bool negativeLateral = f.lateral < 0;
            // A layer within its bounds changes no flow but a negative lateral outflow.
            if (!tooWet && !(theta < lower)) {
                if (negativeLateral) lateralOutflow[k] = 0.0;
                carried = f.top;
                continue;
            }
            if (tooWet) {
                corrected = true;
                shed_excess(f, (theta - thetaHigh[k]) * d / dt);
            } else if (theta < lower) {
                corrected = true;
                double missing;
                // A layer that started above the bound returns to it. One already below it regains
                // its old content if it fell; otherwise minus the bottom flux is passed on.
                if (thetaOld[k] > lower)
                    missing = (lower - theta) * d / dt;
                else if (theta < thetaOld[k])
                    missing = (thetaOld[k] - theta) * d / dt;
                else
                    missing = -f.bottom;
                cover_deficit(f, missing);
            }
            // A negative lateral outflow is dropped unless the layer is too wet, although
            // thetaTrial still counts it.
            if (!tooWet && negativeLateral) f.lateral = 0.0;
            flux[k] = f.bottom;
            flux[k - 1] = f.top;
            carried = f.top;
            lateralOutflow[k] = f.lateral;
            riverOutflow[k] = f.riverOut;
            riverInflow[k] = f.riverIn;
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
    // Unlike LimitFluxes, topIndex is used as given, so a negative topIndex also covers layers at
    // or below index 0.
    const int bottom = ActiveBottom(row, col, *evaporationLayer, riverInflow, riverOutflow);
    LimitColumn(topIndex, bottom, passes, dt, riverInflow, riverOutflow, thetaOld, thetaTrial, thetaHigh, thetaLow,
                flux, lateralOutflow, thickness, totalRiverInflow, totalRiverOutflow, liquidFraction);
}

void unsatzonmodellklasse::LimitFluxes(int topIndex, int row, int col, int passes, int* evaporationLayer, double dt,
                                       double* riverInflow, double* riverOutflow, const double* thetaOld,
                                       double* thetaTrial, const double* thetaHigh, const double* thetaLow,
                                       double* flux, double* lateralOutflow, const double* thickness,
                                       double* totalRiverInflow, double* totalRiverOutflow,
                                       const double* liquidFraction) {
    const int bottom = ActiveBottom(row, col, *evaporationLayer, riverInflow, riverOutflow);
    // Soil layers only, corrected on the arrays themselves.
    LimitColumn(std::max(topIndex, 0), bottom, passes, dt, riverInflow, riverOutflow, thetaOld, thetaTrial, thetaHigh,
                thetaLow, flux, lateralOutflow, thickness, totalRiverInflow, totalRiverOutflow, liquidFraction);
}

// ------------------------------------------------------------ river exchange

void unsatzonmodellklasse::RiverExchangeFluxes(int row, int col, int groundwaterLayer, double* riverInflow,
                                               double* riverOutflow, double dt, double* riverConcentration,
                                               const double* thetaLow, const double* thetaHigh,
                                               const double* thetaOld, const double* thetaMean, const SoilType* type,
                                               const double* bottomElevation, const double* head,
                                               const double* thickness, double* totalRiverInflow,
                                               double* totalRiverOutflow) {
    if (config.surfaceWaterInteraction < 1) return;
    const int n = config.maxLayerCount;
    // Cleared first, so every later early return leaves no layer exchange.
    std::fill(riverInflow + 1, riverInflow + n + 1, 0.0);
    std::fill(riverOutflow + 1, riverOutflow + n + 1, 0.0);
    // A lakeFlowControl other than 0 or 1 means no exchange. With 1, a lake cell with ponding of
    // at least 1 has none.
    if (config.lakeFlowControl != 0) {
        if (config.lakeFlowControl != 1) return;
        const bool lake = inputs.lakeCodes && inputs.lakeCodes[row][col] != domain.nodata;
        if (lake && outputs.pondingStorage && outputs.pondingStorage[row][col] >= 1) return;
    }
    if (!inputs.riverDepth || !inputs.riverWidth || !inputs.kolmation) return;
    const double D = inputs.riverDepth[row][col], B = inputs.riverWidth[row][col],
                 colmation = inputs.kolmation[row][col];
    if (D <= 0 || B <= 0) return;

    // m is the first layer whose base reaches depth D, or n if none does. Example: thicknesses
    // 0.5, 0.5 and 1 with D 0.8 give m = 2.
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
    const double table = surface + outputs.groundwaterDistance[row][col];
    const int g = groundwaterLayer;
    auto mean = [&](int k) { return (thetaOld[k] + thetaMean[k]) / 2.0; };
    const double cellsize = domain.cellsize;

    // With the table above the bed, groundwater drains to the river and inflow is zero.
    if (bed < table) {
        *totalRiverInflow = 0.0;
        const double h = table - bed;
        const double Q = colmation > 0 ? colmation * h * B / cellsize : 0.0;
        *totalRiverOutflow = Q;
        // The drainable share of layer g (step mean less field capacity) serves every draining
        // layer.
        const double free =
            mean(g) - type->ThetaFromSuction(g, unsatzon::kFieldCapacitySuction, thetaLow[g], thetaHigh[g]);
        double rest = Q;
        auto give = [&](int k, double capacity) {
            const double share = std::min(rest, std::max(0.0, capacity));
            riverOutflow[k] = share;
            rest -= share;
        };
        // Layer g drains from the table to its base, the layers between drain in full, and layer m
        // drains from its top to the bed. Otherwise only m drains, over the head difference.
        if (g < m) {
            give(g, (table - bottomElevation[g]) * free / dt);
            for (int k = g + 1; k <= m - 1; ++k) give(k, free * thickness[k] / dt);
            give(m, (bottomElevation[m - 1] - bed) * free / dt);
        } else {
            give(m, free * h / dt);
        }
        // Outflow that finds no room is taken off the total.
        if (rest > 0) *totalRiverOutflow -= rest;
        return;
    }

    *totalRiverOutflow = 0.0;
    // With the table at or below the bed, inflow needs interaction above 1 and a link to a zone
    // holding river state.
    if (config.surfaceWaterInteraction == 1 || !inputs.riverLinks || !(inputs.riverLinks[row][col] > 0) ||
        !state.riverExchange)
        return;
    const double link = inputs.riverLinks[row][col];
    const int code = link <= largestZoneCode ? static_cast<int>(link) : 0;
    const int index = code > 0 ? inputs.soilZoneIndex[static_cast<std::size_t>(code)] : 0;
    if (index <= 0) return;
    RiverExchange& river = state.riverExchange[index];
    // Flow over speed is the wetted cross-section, and area/B is the water depth above the bed.
    const double area = river.speed > 0 ? river.flowm3s / river.speed : 0.0;
    const double reference = g < m ? table : head[m];
    // Infiltration is driven by the water level above the table, or above layer m's head when g is
    // not above m.
    double I = colmation > 0 ? std::max(0.0, (bed + area / B - reference) * colmation * B * cellsize) : 0.0;
    double available;
#pragma omp critical(tarnu_river_exchange)
    // The river record is shared by parallel cells, hence the named critical section.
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
        // Each layer is capped by its room to saturation over dt, and every call copies up to nine
        // tracer concentrations from the river.
        const double share = std::min(rest, std::max(0.0, (thetaHigh[k] - mean(k)) * thickness[k] / dt));
        riverInflow[k] = share;
        rest -= share;
        for (int t = 1; t <= std::min(tracerCount, 9); ++t) riverConcentration[t] = river.flow_mm[t];
    };
    // Layers m to g fill first, then m-1 up to w+1. Leftover inflow comes off the total.
    if (m <= g)
        for (int k = m; k <= g; ++k) place(k);
    if (w < m - 1)
        for (int k = m - 1; k >= w + 1; --k) place(k);
    if (rest > 0) *totalRiverInflow -= rest;
}
