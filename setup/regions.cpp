// The regions of "regression_regions" and the weights that blend
// neighbouring regions near their borders.
#include <algorithm>
#include <cmath>

#include "core/parallel.h"
#include "setup/code_ranking.h"
#include "setup/defaultini.h"
#include "setup/internal_names.h"

namespace {

// Upper bound of the region codes that rank_codes accepts; the lower bound is 1, and the failure
// message quotes this number.
constexpr int kLargestRegionCode = 32767;

// The weight-grid names of a regions file; a name without '.' gives ".intern.rw1" for the first.
std::string region_grid_name(const std::string& regionsFile, const std::string& suffix) {
    // Only the first weight grid gets a special name, and only when the regions file name has no
    // '.'; every other name comes from internal_name with the given suffix.
    if (regionsFile.find('.') == std::string::npos && suffix == ".intern.w1") return regionsFile + ".intern.rw1";
    return internal_name(regionsFile, suffix);
}

// The second and third region nearest to cell (i, j) within m cells: their
// codes (0: none), the distance to the second in whole cells (w1 = w2 = m
// when none is nearer) and the cells that gave them. Of cells at the same
// distance the last in scan order counts; a fourth region replaces the
// second or third only when strictly nearer.
struct NearRegions {
    double w1, w2, w3;
    double r2 = 0.0, r3 = 0.0;
    int k2, l2, k3, l3;
};

NearRegions nearest_other_regions(double** region, int i, int j, double m, int reach, double gridReach, int nrows,
                                  int ncols, double nodata) {
    const double own = region[i][j];
    // The distances start at m, the edge of the search disc. The region cells start at (i, j)
    // itself, so a region never found leaves a code of 0 and a hypot distance of 0.
    NearRegions near{m, m, m, 0.0, 0.0, i, j, i, j};
    for (int k = std::max(1, i - reach); k <= std::min(nrows, i + reach); ++k) {
        const double di = i - k;
        // Half-width of the disc in row k: for m = 5 and di = 3 it is floor(sqrt(16)) = 4 columns
        // either side. Because reach never exceeds floor(m), m * m - di * di is never negative
        // here.
        const int s = static_cast<int>(std::min(std::floor(std::sqrt(m * m - di * di)), gridReach));
        for (int l = std::max(1, j - s); l <= std::min(ncols, j + s); ++l) {
            const double v = region[k][l];
            // The cell's own region and cells at or below nodata (or NaN) never count as
            // neighbours.
            if (v == own || !(v > nodata)) continue;
            const double dj = j - l;
            // Distances are floored to whole cells, so a diagonal neighbour (sqrt 2) counts as 1,
            // like a direct one.
            const double t = std::floor(std::sqrt(di * di + dj * dj));
            if (near.r2 == 0.0) near.r2 = v;
            if (v == near.r2) {
                // The <= makes later cells at an equal distance win; w1 and w2 both follow the
                // second region while it stays the second.
                if (t <= near.w1) {
                    near.w1 = near.w2 = t;
                    near.k2 = k;
                    near.l2 = l;
                }
                continue;
            }
            if (near.r3 == 0.0) near.r3 = v;
            const bool third = v == near.r3;
            if (third && t <= near.w3) {
                near.w3 = t;
                near.k3 = k;
                near.l3 = l;
            } else if (!third && near.w3 > near.w2 && t < near.w3) {
                near.r3 = v;
                near.w3 = t;
                near.k3 = k;
                near.l3 = l;
            } else if (!third && !(near.w3 > near.w2) && t < near.w2) {
                near.r2 = v;
                near.w2 = t;
                near.k2 = k;
                near.l2 = l;
            }
        }
    }
    return near;
}

// Three weights summing to 1 for a cell whose second and third region lie
// secondDistance and thirdDistance cells away (m: the transition distance in
// cells). Each region pulls with the inverse of its reach, less a damping
// that grows towards the middle of the transition zone.
void blend_three_regions(double m, double secondDistance, double thirdDistance, double& w1, double& w2, double& w3) {
    // Written like this, not as pi / 2 to full precision.
    constexpr double kQuarterTurn = 1.5707963;
    auto positive_or_one = [](double x) { return x <= 0.0 ? 1.0 : x; };
    // A reach at or below zero is taken as 1, which keeps the inverses below finite.
    const double ownReach = positive_or_one(m - std::min(secondDistance, thirdDistance));
    const double secondReach = positive_or_one(m + secondDistance);
    const double thirdReach = positive_or_one(m + thirdDistance);
    const double shortest = std::min(ownReach, std::min(secondReach, thirdReach));
    // Worked example with m = 4 and distances 1 and 2: the reaches are 3, 5 and 6, and damping =
    // 0.9 - 0.5 cos(0.75 * 1.5707963) = 0.709. The pulls are 0.245, 0.111 and 0.078, giving w1 =
    // 0.564, w2 = 0.257 and w3 = 0.180.
    const double damping = 0.9 - 0.5 * std::cos(shortest / m * kQuarterTurn);
    // Pulls are clipped at 0, so a far region can drop out of the blend entirely.
    const double ownPull = std::max(0.0, 1.0 / ownReach - damping / (2.0 * m));
    const double secondPull = std::max(0.0, 1.0 / secondReach - damping / (2.0 * m));
    const double thirdPull = std::max(0.0, 1.0 / thirdReach - damping / (2.0 * m));
    const double total = ownPull + secondPull + thirdPull;
    w1 = ownPull / total;
    w2 = secondPull / total;
    // Keeps w3 from going below zero when rounding pushes w1 + w2 past 1.
    if (w1 + w2 > 1.0) w2 = 1.0 - w1;
    w3 = 1.0 - (w1 + w2);
}

}  // namespace

// Rebuilds every region grid from scratch. It resets the ranking state, finds or creates
// "regression_regions", reads the transition distance and ranks the regions. It then makes only
// the weight and neighbour-code grids that the region count needs, in entries x to x + 4 from the
// first free entry on.
void defaultini::MakeRegionWeightGrids() {
    regionTable.clear();
    regionCodeIndex.clear();
    regions = nullptr;
    regionIndex = nullptr;
    regionCount = largestRegionCode = 0;
    regionGrid = nullptr;
    // Index 0 of both arrays stays null; regionWeights uses 1..3 and regionCodes uses 2..3.
    for (int k = 0; k < 4; ++k) regionWeights[k] = regionCodes[k] = nullptr;

    int regionsEntry = FindGrid("regression_regions", false);
    // Without a regions grid, a one-region grid is made: 1.0 on every valid zone cell and nodata
    // elsewhere, named after the file of grid table entry 1.
    if (regionsEntry == 0) {
        const int e = FirstFreeEntry();
        if (e == 0) fail(*log, 12, "no free grid found in memory (at position ", kGridTableLimit, ")\n");
        double** rows = MakeSetupGrid(e, internal_name((*gridTable)[1].fileName.value_or(""), ".intern.r1"),
                                      "regression_regions");
        for (int r = 1; r <= domain.nrows; ++r)
            for (int c = 1; c <= domain.ncols; ++c) rows[r][c] = zoneGrid[r][c] != domain.nodata ? 1.0 : domain.nodata;
        regionsEntry = e;
    }

    ControlFileSession file(*this);
    SeekSection("[region_transition_distance]", true);
    ReadControlValue(controlFile, transitionDistance, "transition distance (if or if not using a region grid) ");
    file.Close();

    // regionGrid aliases the table's rows, so GenerateRegionWeights writes nodata straight into
    // the regions grid.
    regionGrid = (*gridTable)[regionsEntry].grid;
    // Must run before the grids are made, since regionCount decides which ones exist. On a process
    // other than 0, RankRegions returns at once and regionCount stays 0 from the reset, so only
    // the first weight grid is made there.
    RankRegions(regionsEntry);

    const int x = FirstFreeEntry();
    if (x == 0) fail(*log, 12, "no free grid found in memory (at position ", kGridTableLimit, ")");
    const std::string regionsFile = (*gridTable)[regionsEntry].fileName.value_or("");
    struct Made {
        int entry;
        double*** rows;
        const char* name;
        const char* suffix;
        int minimumRegions;
    } made[] = {{x, &regionWeights[1], "regression_weights1", ".intern.w1", 0},
                {x + 1, &regionCodes[2], "regression_regions2", ".intern.r2", 2},
                {x + 2, &regionWeights[2], "regression_weights2", ".intern.w2", 2},
                {x + 3, &regionCodes[3], "regression_regions3", ".intern.r3", 3},
                {x + 4, &regionWeights[3], "regression_weights3", ".intern.w3", 3}};
    // minimumRegions gates each grid: weights1 is always made, the second code and weight grids
    // from 2 regions on, the third from 3.
    for (const Made& m : made)
        if (regionCount >= m.minimumRegions)
            *m.rows = MakeSetupGrid(m.entry, region_grid_name(regionsFile, m.suffix), m.name);

    GenerateRegionWeights();

    // The same gate as above, so only grids that were made are distributed, shared and written.
    for (const Made& m : made) {
        if (regionCount < m.minimumRegions) continue;
        MpiDistributeGrid(m.entry, nullptr);
        MpiShareGrid(m.entry, nullptr);
        WriteOnce(m.entry);
    }
}

// Only process 0 ranks. It fills the region table, the code-to-rank index, the region count and
// the largest code.
void defaultini::RankRegions(int entry) {
    if (processNumber != 0) return;
    const std::string fileName = (*gridTable)[entry].fileName.value_or("");
    double** region = (*gridTable)[entry].grid;
    log_entry(*log, "ranking regions from ", fileName, " for ", "defaults");
    const double nodata = domain.nodata;

    CodeLimits limits;
    limits.lowest = 1;
    limits.highest = kLargestRegionCode;
    limits.maxCount = kMaxRegions;
    limits.badCode = [&] {
        fail(*log, 3, "invalid region code in ", fileName, "!\n (codes has to be between 1 and ", kLargestRegionCode,
             ")!\n");
    };
    limits.tooMany = [&] { fail(*log, 4, "too much zones in ", fileName, ", (max. ", kMaxRegions, ")!\n"); };
    // Only cells with a valid zone value are ranked. A code outside 1..32767 fails with 3, and
    // more than kMaxRegions codes fail with 4.
    CodeRanking ranking = rank_codes(region, domain.nrows, domain.ncols,
                                     [&](int r, int c) { return zoneGrid[r][c] != nodata; }, limits);

    const int n = ranking.count;
    // Entry 0 is unused, so a rank k from 1 to n indexes the table directly.
    std::vector<RegionRecord> table(static_cast<size_t>(n) + 1);
    std::vector<double> rowSums(static_cast<size_t>(n) + 1, 0.0), colSums(static_cast<size_t>(n) + 1, 0.0);
    for (int r = 1; r <= domain.nrows; ++r) {
        for (int c = 1; c <= domain.ncols; ++c) {
            if (zoneGrid[r][c] == nodata || region[r][c] == nodata) continue;
            // ranking.index maps a truncated code to its rank, which is the slot of its record in
            // the table.
            const size_t k = static_cast<size_t>(ranking.index[static_cast<size_t>(std::trunc(region[r][c]))]);
            rowSums[k] += r;
            colSums[k] += c;
            table[k].cellCount += 1.0;
        }
    }
    for (int k = 1; k <= n; ++k) {
        RegionRecord& rec = table[static_cast<size_t>(k)];
        if (rec.cellCount <= 0.0) continue;
        rec.meanRow = rowSums[static_cast<size_t>(k)] / rec.cellCount;
        rec.meanCol = colSums[static_cast<size_t>(k)] / rec.cellCount;
        // The centre is the truncated mean: cells in rows 2, 3 and 3 give meanRow 2.667 and
        // centreRow 2. A region with no counted cell keeps all zeros.
        rec.centreRow = static_cast<int>(rec.meanRow);
        rec.centreCol = static_cast<int>(rec.meanCol);
    }
    regionTable = std::move(table);
    regionCodeIndex = std::move(ranking.index);
    // These raw pointers point into the vectors just moved in; MakeRegionWeightGrids nulls them
    // before it clears those vectors.
    regions = regionTable.data();
    regionIndex = regionCodeIndex.data();
    regionCount = n;
    largestRegionCode = ranking.largest;
}

void defaultini::GenerateRegionWeights() {
    if (processNumber != 0) return;
    log_entry(*log, "generating region weight grids");
    // A non-positive distance becomes 0.01 and is kept in transitionDistance, so m stays above
    // zero and the divisions by m below are defined.
    if (transitionDistance <= 0.0) transitionDistance = 0.01;
    // m is the transition distance in cells, e.g. 500 / 100 = 5 cells.
    const double m = transitionDistance / domain.cellsize;
    // No search reaches further than the grid is wide, however large the distance.
    const double gridReach = static_cast<double>(std::max(domain.nrows, domain.ncols));
    const int reach = static_cast<int>(std::min(std::floor(m), gridReach));
    const int n = regionCount;
    const int nrows = domain.nrows, ncols = domain.ncols;
    const double nodata = domain.nodata;
    double** region = regionGrid;
    double** weights1 = regionWeights[1];
    double** regions2 = regionCodes[2];
    double** weights2 = regionWeights[2];
    double** regions3 = regionCodes[3];
    double** weights3 = regionWeights[3];

    // Cells outside the valid range of their row hold nodata in every made grid.
    double** const made[] = {weights1, regions2, weights2, regions3, weights3};
#pragma omp parallel for schedule(static) if (worth_threads(static_cast<long>(nrows) * ncols))
    // This first pass blanks the regions grid outside the zone and fills every made grid with
    // nodata, skipping the null ones.
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c)
            if (zoneGrid[r][c] <= nodata) region[r][c] = nodata;
        for (double** g : made)
            if (g) std::fill(g[r] + 1, g[r] + ncols + 1, nodata);
    }

    // Each cell searches the disc within reach, so that is the work to weigh.
    const double searched = static_cast<double>(nrows) * ncols * (2.0 * reach + 1.0) * (2.0 * reach + 1.0);
#pragma omp parallel for schedule(dynamic) if (worth_threads(static_cast<long>(std::min(searched, 1e15))))
    for (int i = 1; i <= nrows; ++i) {
        for (long jl = validColumns[i].first; jl <= validColumns[i].last; ++jl) {
            const int j = static_cast<int>(jl);
            // Cells outside the zone are reset to nodata in each grid that exists for this region
            // count; the second and third grids are null below 2 and 3 regions.
            if (!(zoneGrid[i][j] > nodata)) {
                region[i][j] = weights1[i][j] = nodata;
                if (n >= 2) regions2[i][j] = weights2[i][j] = nodata;
                if (n >= 3) regions3[i][j] = weights3[i][j] = nodata;
                continue;
            }
            // With one region, every zone cell weighs fully on it, and no other grid exists.
            if (n <= 1) {
                weights1[i][j] = 1.0;
                continue;
            }
            NearRegions near = nearest_other_regions(region, i, j, m, reach, gridReach, nrows, ncols, nodata);
            // The own-region weight rises linearly from 0.5 at the border to 1 at m cells away.
            // With m = 5, a second region 3 cells away gives 3/10 + 0.5 = 0.8; no region in the
            // disc leaves near.w1 = m and so a weight of 1.
            double w1 = std::min(1.0, std::max(0.5, near.w1 / (2.0 * m) + 0.5));
            double w2 = 0.0, w3 = 0.0;
            const double r2 = near.r2, r3 = near.r3;
            // With two regions, the second takes the rest, which is 0 where none was found.
            if (n == 2) {
                w2 = 1.0 - w1;
            } else if (r3 > 0.0) {
                // With a third region, the linear weight is replaced, and all three weights come
                // from the exact distances to the cells the search kept.
                blend_three_regions(m, std::hypot(double(i - near.k2), double(j - near.l2)),
                                    std::hypot(double(i - near.k3), double(j - near.l3)), w1, w2, w3);
            } else {
                // With more than two regions but only one neighbour found, the split is the same
                // linear one as for two; no neighbour at all gives w2 = 0.
                w2 = r2 > 0.0 ? 1.0 - w1 : 0.0;
            }
            weights1[i][j] = w1;
            // A code of 0 marks a cell with no second (or third) region in reach.
            regions2[i][j] = r2;
            weights2[i][j] = w2;
            if (n >= 3) {
                regions3[i][j] = r3;
                weights3[i][j] = w3;
            }
        }
    }
    // One dot per row, written after the parallel loop so that only one thread touches the log.
    for (int i = 1; i <= nrows; ++i) *log << ".";
    *log << "[end-entry]";
}
