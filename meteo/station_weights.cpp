/*
 * Builds per-cell tables for inverse-distance interpolation. StationWeights keeps, in
 * compressed-row form, each station a cell accepts under an IdwRule together with its weight.
 * NearestCache keeps each cell's nearest station among the stations currently valid. Build runs
 * the same cell loop twice: the first pass counts pairs so the table can be sized and checked
 * against the byte budget, and the second fills the pairs at offsets taken from a prefix sum. Both
 * classes index a cell as rowStart[r] plus its column offset within the row.
 */
#include "meteo/station_weights.h"

#include "core/parallel.h"

namespace {

double squared_distance(const StationLayout& s, int i, double x, double y) {
    // Only the x difference is scaled by xScale, so distances are stretched along x alone.
    const double dx = (s.x[i] - x) * s.xScale;
    const double dy = s.y[i] - y;
    return dx * dx + dy * dy;
}

}  // namespace

void StationWeights::Clear() {
    built_ = false;
    // Assigning empty vectors releases their storage, not just their contents.
    start_ = {};
    station_ = {};
    weight_ = {};
}

size_t StationWeights::bytes() const {
    // Counts the same terms as the estimate in Build: one uint64 per start entry, and one int32
    // plus one double per pair.
    return start_.size() * sizeof(uint64_t) + station_.size() * (sizeof(int32_t) + sizeof(double));
}

bool StationWeights::Build(const CellLayout& cells, const StationLayout& stations, const IdwRule& rule,
                           size_t budgetBytes) {
    // Clearing first means a Build that returns false leaves no table and built() reports false.
    Clear();
    const long total = cells.cellCount;
    // Holds total+1 entries, and each cell writes its count one slot to the right, so the prefix
    // sum below turns the counts directly into start offsets with count[0] = 0.
    std::vector<uint64_t> count(static_cast<size_t>(total) + 1, 0);
    // First pass: how many stations each cell keeps.
#pragma omp parallel for schedule(dynamic, 4) if (worth_threads(total))
    for (int r = cells.firstRow; r <= cells.lastRow; ++r) {
        const long first = cells.columns[r].first;
        for (long c = first; c <= cells.columns[r].last; ++c) {
            const double x = cells.x[r][c];
            const double y = cells.y[r][c];
            uint64_t n = 0;
            double w;
            for (int i = 1; i <= stations.count; ++i)
                if (rule.weight(squared_distance(stations, i, x, y), w)) ++n;
            // Each cell writes only its own slot, so the parallel rows need no locking.
            count[static_cast<size_t>(cells.rowStart[r] + (c - first)) + 1] = n;
        }
    }
    // Inclusive prefix sum; for example, counts 0,3,1,2 become 0,3,4,6, so cell 0 owns pairs
    // [0,3), cell 1 owns [3,4), cell 2 owns [4,6), and the total is 6.
    for (long k = 1; k <= total; ++k) count[static_cast<size_t>(k)] += count[static_cast<size_t>(k) - 1];
    const uint64_t pairs = count[static_cast<size_t>(total)];
    const double need = static_cast<double>(pairs) * (sizeof(int32_t) + sizeof(double)) +
                        static_cast<double>(total + 1) * sizeof(uint64_t);
    if (need > static_cast<double>(budgetBytes)) return false;

    // The prefix sums become start_, so start_[cell+1] - start_[cell] is that cell's pair count.
    start_ = std::move(count);
    station_.resize(pairs);
    weight_.resize(pairs);
#pragma omp parallel for schedule(dynamic, 4) if (worth_threads(total))
    for (int r = cells.firstRow; r <= cells.lastRow; ++r) {
        const long first = cells.columns[r].first;
        for (long c = first; c <= cells.columns[r].last; ++c) {
            const double x = cells.x[r][c];
            const double y = cells.y[r][c];
            // This pass visits stations in the same order under the same rule as the counting
            // pass, so it writes exactly start_[cell+1] - start_[cell] pairs with no gaps or
            // overlap.
            uint64_t k = start_[static_cast<size_t>(cells.rowStart[r] + (c - first))];
            double w;
            for (int i = 1; i <= stations.count; ++i) {
                if (!rule.weight(squared_distance(stations, i, x, y), w)) continue;
                station_[k] = i;
                weight_[k] = w;
                ++k;
            }
        }
    }
    built_ = true;
    return true;
}

void NearestCache::Clear() {
    valid_ = false;
    validSet_ = {};
    nearest_ = {};
}

void NearestCache::Update(const CellLayout& cells, const StationLayout& stations, const double* values,
                          double validFrom, bool lastOfEquals) {
    // Index 0 is unused, because stations are numbered 1..count.
    std::vector<unsigned char> now(static_cast<size_t>(stations.count) + 1, 0);
    for (int i = 1; i <= stations.count; ++i) now[static_cast<size_t>(i)] = values[i] >= validFrom ? 1 : 0;
    // The comparison also covers the vector's size, so a change in station count forces a rebuild
    // as well.
    if (valid_ && now == validSet_) return;
    validSet_ = std::move(now);
    // A cell that finds no valid station keeps 0.
    nearest_.assign(static_cast<size_t>(cells.cellCount), 0);
    ++rebuilds_;
    const long total = cells.cellCount;
    const unsigned char* use = validSet_.data();
#pragma omp parallel for schedule(dynamic, 4) if (worth_threads(total))
    for (int r = cells.firstRow; r <= cells.lastRow; ++r) {
        const long first = cells.columns[r].first;
        for (long c = first; c <= cells.columns[r].last; ++c) {
            const double x = cells.x[r][c];
            const double y = cells.y[r][c];
            // A station whose squared distance exceeds 1e20 is never chosen, and the cell stays at
            // 0.
            double best = 1e20;
            int found = 0;
            for (int i = 1; i <= stations.count; ++i) {
                if (!use[i]) continue;
                const double q = squared_distance(stations, i, x, y);
                // With lastOfEquals, ties go to the highest-numbered station; without it, to the
                // lowest. For example, stations 2 and 5 at equal distance give 5 in the first case
                // and 2 in the second.
                if (lastOfEquals ? q <= best : q < best) {
                    best = q;
                    found = i;
                }
            }
            nearest_[static_cast<size_t>(cells.rowStart[r] + (c - first))] = found;
        }
    }
    valid_ = true;
}
