// Depth integrals of layer values and the drainable pore volume below the
// groundwater table.
#include <algorithm>

#include "tables/soil_table.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// The end depth stays this far above the column's bottom; a shorter range counts as empty.
constexpr double kDepthMargin = 0.00000001;
constexpr double kWholeColumn = 9999.0;

// Integrates over depth, measured down from the surface, from top to end. Mode 1 sums thickness
// times value. Any other mode divides each part by the layer's theta_sat and by the range, which
// gives a mean. A range of kDepthMargin or less returns 1.0.
double integral(const SoilType& type, int n, const double* thickness, const double* value, int mode, double top,
                double bottom) {
    double end;
    if (n < 1) {
        // With no layers, end is at most -kDepthMargin, so any top at or below zero yields 1.0.
        end = bottom <= -kDepthMargin ? bottom : -kDepthMargin;
    } else {
        double sum = 0.0;
        for (int k = 1; k <= n; ++k) sum += thickness[k];
        end = sum - kDepthMargin;
        // kWholeColumn and any bottom past the column keep the column's end. Example: layers 0.3
        // and 0.7 give an end of 1 - 1e-8, so bottom 0.5 ends at 0.5 and bottom 2 ends at 1 -
        // 1e-8.
        if (bottom <= end && bottom != kWholeColumn) end = bottom;
    }
    const double range = end - top;
    if (range <= kDepthMargin) return 1.0;
    double result = 0.0, depth = 0.0;
    for (int k = 1; k <= n; ++k) {
        const double upper = depth, lower = depth + thickness[k];
        depth = lower;
        // Overlap of layer k with [top, end]. Example: a layer from 0.3 to 1.0 with top 0.2 and
        // end 0.5 gives 0.2.
        const double part = std::min(lower, end) - std::max(upper, top);
        if (part > 0) {
            const std::size_t l = static_cast<std::size_t>(k);
            result += mode == 1 ? part * value[k] : part * value[k] / type.theta_sat[l] / range;
        }
        if (lower >= end) break;
    }
    return result;
}

}  // namespace

double layer_depth_integral(const SoilTable& table, int layers, int soilTypeEntry, const double* thickness,
                            const double* value, int mode, double topDepth, double bottomDepth) {
    return integral(table[soilTypeEntry], layers, thickness, value, mode, topDepth, bottomDepth);
}

double unsatzonmodellklasse::DepthIntegral(const SoilType* type, const double* thickness, const double* value,
                                           int mode, double topDepth, double bottomDepth) {
    // Returns nodata for a bottom at or above the surface, or for a top more than 0.1 mm above it.
    if (bottomDepth <= 0 || topDepth < -0.0001) return domain.nodata;
    return integral(*type, config.maxLayerCount, thickness, value, mode, topDepth, bottomDepth);
}

void unsatzonmodellklasse::ComputeDrainablePoreVolume() {
    if (flowControl == 0 || !active || !inputs.irrigationTable || !outputs.maxPumping) return;
    const int n = config.maxLayerCount;
    const double nodata = domain.nodata;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) {
                outputs.maxPumping[r][c] = nodata;
                continue;
            }
            const int entry = static_cast<int>(inputs.soilTypes[r][c]);
            const SoilType& t = (*soilTable)[entry];
            const double* fieldCapacity = fieldCapacityTheta_[static_cast<std::size_t>(entry)].data();
            // A table below the layers (level 0) leaves nothing above layer n to drain.
            const int first = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
            double volume = 0.0;
            // Sums saturation less field capacity over layers first to n-1. Layer n is never
            // counted, and the factor 1000 turns metres of water into mm.
            for (int k = first; k <= n - 1; ++k) {
                const std::size_t l = static_cast<std::size_t>(k);
                volume += (t.theta_sat[l] - fieldCapacity[k]) * 1000.0 * t.thickness[l];
            }
            outputs.maxPumping[r][c] = volume;
        }
}
