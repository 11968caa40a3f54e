#include <algorithm>
#include <cmath>

#include "tables/soil_table.h"
#include "unsatzon/column_heat.h"

double ConserveLatentHeat(const SoilType& type, int layers, double latent, const double* T, const double* se,
                          const double* theta, const double* lo, const double* hi, double* C, double* phase,
                          double* change, int* corrected) {
    double largest = 0.0;
    const int last = std::min(layers, type.LayerCount);
    for (int k = 1; k <= last; ++k) {
        const double free = latent * (theta[k] - lo[k]);
        const double x0 = change[k];
        const double sensible = C[k] - phase[k];
        if (!(free > 0) || x0 == 0.0 || !(sensible > 0)) continue;
        const double E = C[k] * x0;
        // The water content stays: one head offset serves every trial change.
        // Above 0 degC the layer is saturated: a warm trial needs no look-up at
        // all, and the offset is looked up at the first cold trial.
        double offset = 0.0;
        bool offsetKnown = false;
        // Heat of the layer at change x less the heat it receives; rises with x.
        auto excess = [&](double x) {
            const double head = T[k] + x;
            double saturation = 1.0;
            if (!(head > 0)) {
                if (!offsetKnown) {
                    offset = type.HeadOffsetFor(k, theta[k], lo[k], hi[k]);
                    offsetKnown = true;
                }
                saturation = type.SaturationAtOffset(k, head, offset);
            }
            return sensible * x + free * (saturation - se[k]) - E;
        };
        // The tangent is kept while it misses by less than the sensible heat of
        // 1e-4 K; a root to 1e-6 K. In the freezing interval the tangent
        // capacity is tens of times the sensible one: a miss measured by it
        // lost a percent of the heat a step moves.
        const double g0 = excess(x0);
        if (std::fabs(g0) <= 1e-4 * sensible) continue;
        const double tolerance = 1e-6 * sensible;
        // The root lies between no change and all heat taken as sensible heat.
        double a = 0.0, ga = -E, b = E / sensible, gb = excess(b);
        if ((g0 > 0) == (gb > 0)) {
            b = x0;
            gb = g0;
        } else {
            a = x0;
            ga = g0;
        }
        double x = b;
        int side = 0;
        for (int i = 0; i < 60 && gb != 0.0; ++i) {
            x = ga == gb ? 0.5 * (a + b) : b - gb * (b - a) / (gb - ga);
            const double g = excess(x);
            if (std::fabs(g) <= tolerance || std::fabs(b - a) < 1e-9) break;
            // Illinois: halve the weight of an end kept twice.
            if ((g > 0) == (gb > 0)) {
                b = x;
                gb = g;
                if (side == -1) ga *= 0.5;
                side = -1;
            } else {
                a = x;
                ga = g;
                if (side == 1) gb *= 0.5;
                side = 1;
            }
        }
        largest = std::max(largest, std::fabs(x - x0));
        change[k] = x;
        if (corrected) ++*corrected;
        if (x != 0.0) {
            C[k] = E / x;
            phase[k] = C[k] - sensible;
        }
    }
    return largest;
}
