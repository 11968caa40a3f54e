// A reservoir as a lake: its cells in "lake_codes", its waterlevel-volume
// table from the elevation model, and the exchange between its volume and
// the ponding water of its cells (shared with the soil model).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/file_open.h"
#include "gridio/output_files.h"
#include "routing/SP_class.h"

namespace {

// Table steps: 1 cm to 4 m depth, 2 cm to 14 m, 5 cm beyond.
constexpr double kFineDepth = 4.0;
constexpr double kMediumDepth = 14.0;
constexpr double kFineStep = 0.01;
constexpr double kMediumStep = 0.02;
constexpr double kCoarseStep = 0.05;
constexpr int kFineLevels = 400;
constexpr int kMediumLevels = 500;
// Top levels of a lake's cells may differ by this much (m).
constexpr double kTopTolerance = 0.01;

// First k in 1..n-1 with key[k] <= x (n-1 when none), key falling from index 0.
size_t first_at_or_below(const std::vector<double>& key, double x) {
    size_t lo = 1, hi = key.size() - 1;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (key[mid] <= x)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Linear through entries k-1 and k of the two tables, extrapolated at both ends.
double interpolate(const std::vector<double>& from, const std::vector<double>& to, double x) {
    if (from.size() < 2) return 0.0;
    const size_t k = first_at_or_below(from, x);
    const size_t j = k - 1;
    const double span = from[j] - from[k];
    if (span == 0.0) return to[k];
    return (to[k] * (from[j] - x) + to[j] * (x - from[k])) / span;
}

}  // namespace

void SP_class::BindLakeGrids(const LakeGrids& lakeGrids, int) { grids = lakeGrids; }

void SP_class::BuildLakeTable() {
    if (!lakesOn) return;
    const int outlet = codeToIndex && tgCode >= 0 && tgCode <= largestCode ? codeToIndex[tgCode] : -1;
    lakeBox[0] = ncols + 1;
    lakeBox[1] = nrows + 1;
    lakeBox[2] = 0;
    lakeBox[3] = 0;
    lakeCells_.clear();
    const double code = lakeCode;
    double E0 = 0.0;
    for (int r = 1; r <= nrows; ++r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const double zone = grids.zones[r][c];
            if (zone == nodata || grids.lakeCodes[r][c] != code) continue;
            const double E = grids.maxPonding[r][c] / 1000.0 + grids.elevation[r][c];
            if (lakeCells_.empty()) {
                E0 = E;
            } else if (std::fabs(E0 - E) > kTopTolerance) {
                fail(*log, 213, "\n============== ERROR ====================\n", "Error in initialization for lake ",
                     lakeCode, ".", "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n",
                     "Value at row ", r, ", col ", c, " is ", grids.elevation[r][c], "\n",
                     "but first value of dhm for this lake was ", E0, "\n", "\n\n=======================================\n");
            }
            const long z = static_cast<long>(zone);
            const int index = z >= 0 && z <= largestCode ? codeToIndex[z] : -2;
            if (index != outlet)
                fail(*log, 224, " error in routing description or LAKE grid:\n", " Lake ", lakeCode,
                     " must be located completely within subbasin ", tgCode, ".");
            lakeBox[0] = std::min(lakeBox[0], static_cast<int>(c));
            lakeBox[1] = std::min(lakeBox[1], r);
            lakeBox[2] = std::max(lakeBox[2], static_cast<int>(c));
            lakeBox[3] = std::max(lakeBox[3], r);
            lakeCells_.emplace_back(r, static_cast<int>(c));
        }
    }
    if (lakeCells_.empty())
        fail(*log, 213, "\n============== ERROR ====================\n", "Error in initialization for lake ", lakeCode,
             ": no cell of the LAKE grid carries its number, so it has no waterlevel-volume table.",
             "\n\n=======================================\n");

    double bottom = 9999.0, top = 0.0;
    for (const auto& [r, c] : lakeCells_) {
        bottom = std::min(bottom, grids.elevation[r][c]);
        top = std::max(top, grids.maxPonding[r][c] / 1000.0 + grids.elevation[r][c]);
    }
    const double g = top - bottom;
    int N1 = 0, N2 = 0, N3 = 0;
    if (g < kFineDepth) {
        N1 = static_cast<int>(g / kFineStep);
    } else if (g < kMediumDepth) {
        N1 = kFineLevels;
        N2 = static_cast<int>((g - kFineDepth) / kMediumStep);
    } else {
        N1 = kFineLevels;
        N2 = kMediumLevels;
        // A lake deeper than the earth's crust is a bad grid, not a table.
        const double coarse = std::ceil((g - kMediumDepth) / kCoarseStep);
        if (!(coarse <= 1.0e6))
            fail(*log, 213, "Error in initialization for lake ", lakeCode, ": its depth of ", g,
                 " m (from the elevation model and max_ponding_storage) cannot be right");
        N3 = static_cast<int>(coarse);
    }
    if (N1 < 1) N1 = 1;
    const int n = N1 + N2 + N3 + 1;
    levelTable.assign(static_cast<size_t>(n), 0.0);
    volumeTable.assign(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < N1; ++i) levelTable[i] = top - kFineStep * i;
    for (int i = 0; i < N2; ++i) levelTable[N1 + i] = top - kFineDepth - kMediumStep * i;
    for (int i = 0; i < N3; ++i) levelTable[N1 + N2 + i] = top - kMediumDepth - kCoarseStep * i;
    levelTable[n - 1] = bottom;
    const double a = cellsize * cellsize;
    for (int i = 0; i < n - 1; ++i) {
        double V = 0.0;
        for (const auto& [r, c] : lakeCells_) {
            const double e = grids.elevation[r][c];
            if (e < levelTable[i]) V += (levelTable[i] - e) * a;
        }
        volumeTable[i] = V;
    }
    volumeTable[n - 1] = 0.0;

    sortedElevations_.clear();
    for (const auto& [r, c] : lakeCells_) sortedElevations_.push_back(grids.elevation[r][c]);
    std::sort(sortedElevations_.begin(), sortedElevations_.end());
    elevationSums_.assign(sortedElevations_.size() + 1, 0.0);
    volumeAtElevation_.assign(sortedElevations_.size(), 0.0);
    for (size_t k = 0; k < sortedElevations_.size(); ++k) {
        // k cells lie below the k-th elevation (from 0)
        volumeAtElevation_[k] = a * (static_cast<double>(k) * sortedElevations_[k] - elevationSums_[k]);
        elevationSums_[k + 1] = elevationSums_[k] + sortedElevations_[k];
    }

    char name[32];
    std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", lakeCode);
    std::string path = name;
    PrependDirectory(outputDirectory, path);
    std::string text = "waterlevel-volume-table lake " + std::to_string(lakeCode) + "\nLevel[m a.s.l.]\tVolume[m^3]\n";
    char line[80];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "%g\t%g\n", levelTable[i], volumeTable[i]);
        text += line;
    }
    claim_output_file(*log, path, "the waterlevel-volume table of lake " + std::to_string(lakeCode));
    std::FILE* f = open_output_file(*log, path, "w");
    bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) written = false;
    if (!written)
        fail(*log, 225, "error opening ", path, " for writing the waterlevel-volume-relation to disk: ",
             open_failure_reason(), ".");
}

// The table samples the volume at 1 to 5 cm steps; between its entries a
// cell's bottom bends the curve and beyond its top every cell floods. The
// level and volume follow the cells themselves, so that a volume set as
// ponding water gives the same volume back: no water made or lost. A table
// given without its cells is all there is.
double SP_class::LevelFromVolume(double volume) const {
    if (!lakesOn) return 0.0;
    if (sortedElevations_.empty()) return interpolate(volumeTable, levelTable, volume);
    if (!(volume > 0.0)) return sortedElevations_.front();
    // the last elevation the volume reaches: its cells and all below are wet
    const size_t k = static_cast<size_t>(
        std::upper_bound(volumeAtElevation_.begin(), volumeAtElevation_.end(), volume) - volumeAtElevation_.begin());
    const double wet = static_cast<double>(k);
    const double a = cellsize * cellsize;
    return (volume / a + elevationSums_[k]) / wet;
}

double SP_class::VolumeFromLevel(double level) const {
    if (!lakesOn) return 0.0;
    if (sortedElevations_.empty()) return interpolate(levelTable, volumeTable, level);
    const size_t k = static_cast<size_t>(
        std::lower_bound(sortedElevations_.begin(), sortedElevations_.end(), level) - sortedElevations_.begin());
    const double a = cellsize * cellsize;
    return a * (static_cast<double>(k) * level - elevationSums_[k]);
}

double SP_class::SetLakeVolume(double volume) {
    if (!lakesOn) return 0.0;
    const double level = LevelFromVolume(volume);
    waterLevel = level;
    double flooded = 0.0;
    for (const auto& [r, c] : lakeCells_) {
        const double e = grids.elevation[r][c];
        const bool wet = level > e;
        grids.ponding[r][c] = wet ? (level - e) * 1000.0 : 0.0;
        for (int t = 1; t <= tracerCount; ++t) grids.tracerStorage[t][r][c][0] = wet ? storage[t] : 0.0;
        if (wet) flooded += 1.0;
    }
    return flooded;
}

double SP_class::LakeVolumeFromPonding(std::vector<double>& row) {
    std::fill(row.begin(), row.end(), 0.0);
    if (!lakesOn) return 0.0;
    const double a = cellsize * cellsize;
    double flooded = 0.0;
    for (const auto& [r, c] : lakeCells_) {
        const double p = grids.ponding[r][c];
        if (!(p > 0.0)) continue;
        const double v = p * a / 1000.0;
        row[0] += v;
        for (int t = 1; t <= tracerCount; ++t) row[t] += v * grids.tracerStorage[t][r][c][0];
        flooded += 1.0;
    }
    for (int t = 1; t <= tracerCount; ++t) row[t] = row[0] > 0.0 ? row[t] / row[0] : 0.0;
    return flooded;
}

// Unlike LakeVolumeFromPonding, the tracer values are summed unweighted onto
// the "C0" values already in storage.
void SP_class::InitVolumeFromPonding() {
    if (!lakesOn) return;
    const double a = cellsize * cellsize;
    storage[0] = 0.0;
    for (const auto& [r, c] : lakeCells_) {
        const double p = grids.ponding[r][c];
        if (!(p > 0.0)) continue;
        storage[0] += p * a / 1000.0;
        for (int t = 1; t <= tracerCount; ++t) storage[t] += grids.tracerStorage[t][r][c][0];
    }
    for (int t = 1; t <= tracerCount; ++t) storage[t] = storage[0] > 0.0 ? storage[t] / storage[0] : 0.0;
}

void SP_class::LakeInputs(int K, double u, double& qgw, double& etr, double& prec) {
    const double a = cellsize * cellsize;
    const double perStep = a / 1000.0 / K;
    for (const auto& [r, c] : lakeCells_) {
        // The cells the lake flooded at the end of the last sub-step and those
        // that hold water now: a cell whose pond seeped away in the step gave
        // the lake's water to its soil.
        const bool flooded = waterLevel > grids.elevation[r][c];
        if (!(grids.ponding[r][c] > 0.0) && !flooded) continue;
        // Only the cells the lake floods evaporate from it: a cell above its
        // level gave its pond to the lake at the last step, and its soil's
        // evaporation came from the water that seeped in, booked as QGW.
        if (grids.transpiration && flooded) {
            double e = grids.transpiration[r][c];
            if (grids.interceptionEvaporation) e -= grids.interceptionEvaporation[r][c];
            // Snow on the lake evaporates from the snow cover, which the land
            // keeps: its ponding water never lost it.
            if (grids.snowEvaporation) e -= grids.snowEvaporation[r][c];
            etr += perStep * e;
        }
        // What the soil's column gave the pond or took from it in the step (its
        // mean rate): the base flow the groundwater hands the column never
        // reaches the pond, and the column's last inner step is not the step's.
        if (grids.qDownExt) qgw += u * a * grids.qDownExt[r][c];
        if (grids.precOnLakes) prec += grids.precOnLakes[r][c] * perStep;
    }
}
