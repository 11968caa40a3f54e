// The soil profile under a groundwater table handed over by a coupled
// groundwater model: each column's table moves to the partner's, the layers it
// leaves drain to field capacity and the layers it reaches fill to saturation.
#include <algorithm>

#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

// Each cell's table moves from its current elevation t to the partner's tx. The balance records
// the moved water × 1000, negative where the soil gives water off.
void unsatzonmodellklasse::InitProfileFromGroundwater(int) {
    if (flowControl == 0 || !active) return;
    // From now on the partner's table, not the base-flow law, rules the exchange.
    config.externalGroundwaterTable = true;
    const double nodata = domain.nodata;
    const int n = config.maxLayerCount;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = 1; c <= domain.ncols; ++c) {
            if (inputs.soilZoneGrid[r][c] <= nodata) {
                outputs.balance[r][c] = outputs.baseflow[r][c] = outputs.groundwaterDistance[r][c] = nodata;
                continue;
            }
            double tx = outputs.gwTableExtern[r][c];
            // Without a partner value, the cell's profile stays as it is.
            if (tx <= nodata) {
                outputs.balance[r][c] = 0.0;
                continue;
            }
            const int entry = static_cast<int>(inputs.soilTypes[r][c]);
            const SoilType& type = (*soilTable)[entry];
            const std::vector<double>& fc = fieldCapacityTheta_[static_cast<std::size_t>(entry)];
            auto sat = [&](int k) { return type.theta_sat[static_cast<std::size_t>(k)]; };
            auto thick = [&](int k) { return type.thickness[static_cast<std::size_t>(k)]; };
            const double* z = outputs.geodeticHeads[r][c];
            double* th = outputs.theta[r][c];
            // t is the table's current elevation: the surface z[0] plus the stored distance.
            const double t = z[0] + outputs.groundwaterDistance[r][c];
            const int g = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
            double W = 0.0;
            int level;
            // When the table falls, e is the first level from g downward at or below tx. If none
            // is found, tx is clamped to the profile bottom z[n] and written back.
            if (tx < t) {
                int e = 0;
                for (int k = g; k <= n && e == 0; ++k)
                    if (z[k] <= tx) e = k;
                if (e == 0) {
                    e = n;
                    tx = outputs.gwTableExtern[r][c] = z[n];
                }
                // A layer gives its drainable pores over the fallen height, never
                // more than it holds above field capacity.
                auto drain = [&](int k, double height) {
                    const double fk = fc[static_cast<std::size_t>(k)];
                    // For example, with sat 0.40, fc 0.25 and a height of 0.5, the pores allow
                    // 0.075. With th 0.30 and thickness 0.2, the layer holds 0.01 above field
                    // capacity, so 0.01 drains and th becomes 0.25.
                    const double give = std::min((sat(k) - fk) * height, std::max(th[k] - fk, 0.0) * thick(k));
                    if (!(give > 0.0)) return;
                    th[k] -= give / thick(k);
                    W += give;
                };
                if (e == g) {
                    drain(e, t - tx);
                } else {
                    // Layer g drains from t down to its bottom, the layers between drain over
                    // their full thickness, and layer e drains from its top down to tx.
                    drain(g, t - z[g]);
                    for (int k = g + 1; k < e; ++k) drain(k, thick(k));
                    drain(e, z[e - 1] - tx);
                }
                outputs.balance[r][c] = -1000.0 * W;
                level = e;
            } else if (g > 1 && tx > z[g - 1]) {
                int v = 1;
                for (int k = g - 1; k >= 1; --k)
                    if (z[k - 1] >= tx) {
                        v = k;
                        break;
                    }
                // Layers v+1 to g fill to saturation; layer v fills only over the height tx −
                // z[v], capped by its free pore room.
                for (int k = g; k > v; --k) {
                    W += (sat(k) - th[k]) * thick(k);
                    th[k] = sat(k);
                }
                const double room = (sat(v) - th[v]) * thick(v);
                const double A = std::min((tx - z[v]) * (sat(v) - th[v]), room);
                th[v] += A / thick(v);
                W += A;
                outputs.balance[r][c] = 1000.0 * W;
                level = v;
            } else {
                // When the table rises within layer g, its free pores fill over the rise tx − t,
                // with no cap.
                W = (sat(g) - th[g]) * (tx - t);
                th[g] += W / thick(g);
                outputs.balance[r][c] = 1000.0 * W;
                level = g;
            }
            outputs.groundwaterLevel[r][c] = level;
            outputs.baseflow[r][c] = 0.0;
            outputs.groundwaterDistance[r][c] = tx - z[0];
        }
}
