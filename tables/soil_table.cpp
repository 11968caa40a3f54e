/*
 * Reads the soil-type table of the control file and answers water-content, conductivity, freezing
 * and heat questions for each soil layer. read_soil_table reads the count, then each entry either
 * as a one-line row (ReadOldStyleEntry) or as a brace block of per-horizon lists
 * (ReadMultipleHorizonsBlock). Both entry forms size the per-layer lists with MakeLayerLists
 * before filling them, and both end in MakeTables, which builds van Genuchten and Mualem columns
 * on a fixed suction grid with an interval index for each column. After every entry the hydraulic
 * ranges and an equal layer count are checked, and [GlobalSoilParameters] is applied once all
 * entries are in. The head tables come separately from BuildHeadTables, and every head query reads
 * them.
 */
#include "tables/soil_table.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/control_scan.h"
#include "core/error.h"
#include "core/key_use.h"
#include "core/table_rows.h"
#include "framework/table_source.h"
#include "tables/entry_text.h"

namespace {

// The last index of every table column: columns run from 0 to kPoints, and the searches use points
// 1 to kPoints.
constexpr int kPoints = SoilType::kTablePoints;
// In both entry forms, a name longer than this stops the run.
constexpr std::size_t kMaxSoilNameLength = 199;
// Far beyond any soil profile; keeps a file's word from sizing the tables.
constexpr int kMaxLayers = 1000;

// The suction of each table point, rising from point 1 on; points 0 and 1 both lie at zero, so
// point 0 is the saturated end and stays outside the searches.
constexpr double kSuctionPoints[kPoints + 1] = {0,    0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                                                0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
                                                3.45, 6.9, 20,     35,    50,    75,    100,   125,  150};

// ---------------------------------------------------------- interval index
// Leading exponent and three mantissa bits of a non-negative double: eight
// buckets per octave, monotone in the value.
constexpr int kMantissaBits = 3;

// Keeps the sign, the exponent and the top three mantissa bits. For example, 1.0 gives 0x3FF << 3
// = 8184, 1.5 gives 8188 and 2.0 gives 8192. The order is kept only for non-negative inputs, so
// callers pass distances from a column's end.
std::int64_t raw_key(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<std::int64_t>(bits >> (52 - kMantissaBits));
}

int bucket_of(double x, std::int64_t base) { return interval_bucket(x, base); }

// Point 0 is left out because it is no search point; a single infinite or NaN point elsewhere
// leaves the column to the plain bisection.
bool all_finite(const double* col) {
    for (int j = 1; j <= kPoints; ++j)
        if (!std::isfinite(col[j])) return false;
    return true;
}

// Per bucket, the last point j whose bucket lies beyond it (before(key[j], b)):
// the search of a value in that bucket can start there. None: 1.
template <class Before>
void fill_starts(const int* key, std::array<std::uint8_t, IntervalIndex::kBuckets>& starts, Before before) {
    // Each bucket scans down from kPoints - 1, so the first hit is the highest point that
    // qualifies. key[kPoints] is never read, since no interval starts there, and the stored index
    // must fit in a byte.
    for (int b = 0; b < IntervalIndex::kBuckets; ++b) {
        int start = 1;
        for (int j = kPoints - 1; j >= 1; --j)
            if (before(key[j], b)) {
                start = j;
                break;
            }
        starts[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(start);
    }
}

}  // namespace

// Bisection that keeps col[lo] above v and col[hi] at or below it, so the result j in 1..kPoints-1
// brackets v between col[j] and col[j+1]. A v above col[1] gives 1, and one below col[kPoints]
// gives kPoints - 1. NaN gives 1, because every comparison fails.
int falling_interval(const double* col, double v) {
    int lo = 1, hi = kPoints;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (col[mid] > v)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// The same bisection for a rising column: col[lo] stays below v, so values at or below col[1] give
// 1 and values above col[kPoints] give kPoints - 1.
int rising_interval(const double* col, double v) {
    int lo = 1, hi = kPoints;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (col[mid] < v)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// Distances to the column's end are measured as v - col[30] (falling) and
// v - col[1] (rising): floating subtraction is monotone, so a point whose
// bucket lies above (below) the query's lies above (below) the query itself.
IntervalIndex make_falling_index(const double* col) {
    // The index stays invalid, which hands queries to falling_interval, when a point is not
    // finite, when the column does not fall from end to end, or when any step rises. A flat theta
    // column, where theta_sat equals theta_res, is one such case.
    IntervalIndex index;
    if (!all_finite(col) || !(col[1] > col[kPoints])) return index;
    for (int j = 1; j < kPoints; ++j)
        if (col[j + 1] > col[j]) return index;
    const double end = col[kPoints];
    // base sits exactly kBuckets - 1 keys below the key of the largest distance, col[1] - end.
    index.base = raw_key(col[1] - end) - (IntervalIndex::kBuckets - 1);
    int key[kPoints + 1];
    for (int j = 1; j < kPoints; ++j) key[j] = bucket_of(col[j] - end, index.base);
    fill_starts(key, index.start, [](int k, int b) { return k > b; });
    // From the top: col[1] - col[j] rises with j, and a point whose bucket
    // lies below the query's lies above the query itself.
    const double top = col[1];
    // middle is the value halfway between the two ends; for example, ends of 0.45 and 0.05 give
    // 0.25.
    index.middle = end + (top - end) / 2.0;
    index.topBase = raw_key(top - end) - (IntervalIndex::kBuckets - 1);
    for (int j = 1; j < kPoints; ++j) key[j] = bucket_of(top - col[j], index.topBase);
    fill_starts(key, index.topStart, [](int k, int b) { return k < b; });
    index.valid = true;
    return index;
}

IntervalIndex make_rising_index(const double* col) {
    IntervalIndex index;
    // The same checks mirrored for a rising column; the suction grid passes them because it rises
    // from point 1 to kPoints.
    if (!all_finite(col) || !(col[kPoints] > col[1])) return index;
    for (int j = 1; j < kPoints; ++j)
        if (col[j + 1] < col[j]) return index;
    const double first = col[1];
    index.base = raw_key(col[kPoints] - first) - (IntervalIndex::kBuckets - 1);
    int key[kPoints + 1];
    for (int j = 1; j < kPoints; ++j) key[j] = bucket_of(col[j] - first, index.base);
    fill_starts(key, index.start, [](int k, int b) { return k < b; });
    index.valid = true;
    return index;
}


int rising_interval(const IntervalIndex& index, const double* col, double v) {
    // Without a valid index the bisection answers. Otherwise the walk starts at start[b], a point
    // whose bucket lies below v's and whose value therefore lies below v, and steps up while the
    // next point is still below v.
    if (!index.valid) return rising_interval(col, v);
    // Callers must keep v at most col[kPoints] so the walk stops by kPoints - 1; ThetaFromSuction
    // answers larger suctions before it gets here. A NaN takes bucket 0.
    const int b = v == v ? bucket_of(v - col[1], index.base) : 0;
    int j = index.start[static_cast<std::size_t>(b)];
    while (col[j + 1] < v) ++j;
    return j;
}

// ------------------------------------------------------------ closed forms

double van_genuchten_saturation(double s, double alpha, double n, double m) {
    // Effective saturation (1 / (1 + (alpha s)^n))^m, which is 1 at zero suction; for example,
    // alpha 1, n 2, m 0.5 and s 1 give 0.5^0.5, about 0.707.
    return std::pow(1.0 / (1.0 + std::pow(alpha * s, n)), m);
}

double mualem_conductivity(double se, double m, double tau) {
    // Relative conductivity Se^tau (1 - (1 - Se^(1/m))^m)^2: 1 at Se = 1, and 0 at Se = 0 when tau
    // is positive.
    const double inner = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
    return std::pow(se, tau) * inner * inner;
}

// ------------------------------------------------------------ construction

SoilType::SoilType() = default;

SoilType::SoilType(int code) : Code(code) {}

void SoilType::MakeLayerLists(int layers, bool blockForm) {
    // Every list gets layers + 1 entries, index 0 plus layers 1 to layers, and its earlier
    // contents are dropped.
    LayerCount = layers;
    const std::size_t size = static_cast<std::size_t>(layers) + 1;
    for (LayerList* list : {&thickness, &ksat, &theta_sat, &theta_res, &Par_m, &Par_n, &alpha, &Par_tau})
        list->assign(size, 0.0);
    // A one-line row has no psi_FC (the global value leaves it alone); the
    // other lists get the block form's defaults so no reader meets a hole.
    if (blockForm) psi_FC.assign(size, 0.0);
    // In block form these zeros are placeholders. ReadMultipleHorizonsBlock overwrites them with
    // read values or its fallbacks, except k_recession[0], which stays 0.
    k_recession.assign(size, blockForm ? 0.0 : 1.0);
    for (LayerList* list : {&DryHeatCapacity, &DryDensity, &DryThermalConduct}) list->assign(size, blockForm ? 0.0 : -1.0);
}

void SoilType::MakeTables() {
    // Every column holds points 0 to kPoints of the same suction grid. Layer 0 also gets its own
    // tables; in block form it mirrors layer 1.
    CondTableSize = SuctionTableSize = kPoints;
    const std::size_t size = static_cast<std::size_t>(LayerCount) + 1;
    CondTheta.assign(size, Column{});
    RelCond.assign(size, Column{});
    Theta.assign(size, Column{});
    Suction.assign(size, Column{});
    index_.assign(size, LayerIndex{});
    // The head-table columns come with BuildHeadTables: only the unsaturated
    // zone's heat transfer fills and reads them.
    HeadSat.assign(size, {});
    HeadCap.assign(size, {});
    HeadOffset.assign(size, {});
    // The columns are computed only here, so a later change to alpha, Par_n, Par_m, Par_tau,
    // theta_sat or theta_res is not seen until the tables are rebuilt.
    for (int layer = 0; layer <= LayerCount; ++layer) BuildSuctionTables(layer);
}

// ------------------------------------------------------------ table building

void SoilType::BuildSuctionTables(int layer) {
    const std::size_t l = static_cast<std::size_t>(layer);
    // A layer past the sized tables is passed over, so a call before MakeTables does nothing.
    if (l >= Theta.size()) return;
    Column& theta = Theta[l];
    Column& condTheta = CondTheta[l];
    Column& relCond = RelCond[l];
    Column& suct = Suction[l];
    const double ts = theta_sat[l], tr = theta_res[l];
    for (int i = 0; i <= kPoints; ++i) suct[i] = kSuctionPoints[i];
    relCond[0] = 0.0;
    // Interior points come from the closed forms; theta and condTheta receive the same water
    // contents.
    for (int i = 1; i < kPoints; ++i) {
        const double se = van_genuchten_saturation(suct[i], alpha[l], Par_n[l], Par_m[l]);
        theta[i] = condTheta[i] = tr + (ts - tr) * se;
        relCond[i] = mualem_conductivity(se, Par_m[l], Par_tau[l]);
    }
    // The ends are pinned: points 0 and 1 at theta_sat, the last point at theta_res whatever Se
    // the last suction gives, and relative conductivity 0 at points 0 and kPoints.
    theta[0] = ts;
    condTheta[0] = condTheta[1] = ts;
    theta[kPoints] = condTheta[kPoints] = tr;
    relCond[kPoints] = 0.0;
    // The index is built from the finished columns, so it has to follow every change to them.
    IndexSuctionTables(layer);
}

void SoilType::IndexSuctionTables(int layer) {
    const std::size_t l = static_cast<std::size_t>(layer);
    if (l >= index_.size()) return;
    LayerIndex& index = index_[l];
    // Each index may come out invalid, and its queries then fall back to bisection.
    index.theta = make_falling_index(Theta[l].data());
    index.condTheta = make_falling_index(CondTheta[l].data());
    index.suction = make_rising_index(Suction[l].data());
}

void SoilType::BuildHeadTables(int layer, double scale) {
    const std::size_t l = static_cast<std::size_t>(layer);
    // A call without at least one step, or for a layer past the tables, does nothing. Otherwise
    // each call sizes the layer's three columns to HeadTableSteps + 1 and records scale in
    // HeadScale, which the query past the table's end reads.
    if (l >= HeadSat.size() || HeadTableSteps < 1) return;
    const int steps = HeadTableSteps;
    const std::size_t size = static_cast<std::size_t>(steps) + 1;
    std::vector<double>& sat = HeadSat[l];
    std::vector<double>& cap = HeadCap[l];
    std::vector<double>& offset = HeadOffset[l];
    sat.assign(size, 0.0);
    cap.assign(size, 0.0);
    offset.assign(size, 0.0);
    if (HeadScale.size() != HeadSat.size()) HeadScale.assign(HeadSat.size(), 0.0);
    HeadScale[l] = scale;
    // With HeadTableLowestHead below zero, which the queries require, dh is negative and point i
    // stands at head i * dh. scale enters only the curve, not the spacing of the points.
    const double dh = HeadTableLowestHead / steps;
    const double n = Par_n[l], m = Par_m[l], a0 = alpha[l];
    sat[0] = 1.0;
    cap[0] = 0.0;
    for (int i = 1; i <= steps; ++i) {
        const double h = i * dh * scale;
        const double a = a0 * std::fabs(h);
        const double an = std::pow(a, n);
        // sat is (1 + (alpha |h|)^n)^-m, and cap is minus its derivative with respect to the
        // unscaled head, which is why scale also multiplies cap.
        sat[i] = std::pow(1.0 + an, -m);
        cap[i] = m * n * a0 * scale * std::pow(a, n - 1.0) * std::pow(1.0 + an, -m - 1.0);
    }
    // The capacity peak: the offsets shift a head on the dry side of it.
    double capMax = 0.0, hc = 0.0;
    // hc is the unscaled head of the highest capacity; if several points tie, the first one is
    // taken.
    for (int i = 1; i <= steps; ++i)
        if (cap[i] > capMax) {
            capMax = cap[i];
            hc = i * dh;
        }
    // With B = 1.3, the offset goes smoothly from 0 at hc to 0.15 hc at 1.3 hc. Beyond 1.3 hc it
    // follows H - 1.15 hc, which also gives 0.15 hc there, so the offset is continuous.
    const double F = 1.15;
    const double B = F + (F - 1.0);
    const double F1 = F - 1.0;
    const double F2 = B - 1.0;
    // The target grows with j, so the last index that reaches it only moves
    // down: one downward walk serves every j.
    int k = steps - 1;
    for (int j = 0; j <= steps; ++j) {
        // t runs from 0 to capMax in steps equal parts, and H is the head on the dry side where
        // cap last reaches t. If even the table's last point reaches t, H is the table's end.
        const double t = capMax * j / steps;
        double H;
        if (cap[static_cast<std::size_t>(steps)] >= t) {
            H = steps * dh;
        } else {
            while (k >= 1 && !(cap[static_cast<std::size_t>(k)] >= t)) --k;
            const int kk = k < 1 ? 0 : k;
            const double upper = cap[static_cast<std::size_t>(kk)], lower = cap[static_cast<std::size_t>(kk) + 1];
            // Linear interpolation between the last point at or above t and the next one. For
            // example, cap 0.4 at point 5, 0.2 at point 6 and t 0.3 give w 0.5 and H = 5.5 dh;
            // equal capacities take point kk + 1.
            const double w = upper != lower ? (t - lower) / (upper - lower) : 0.0;
            H = dh * (w * kk + (1.0 - w) * (kk + 1));
        }
        double off;
        // Heads on the wet side of the capacity peak get no offset.
        if (H >= hc)
            off = 0.0;
        else if (H >= hc * B)
            off = H - hc * (1.0 + F1 * (H - hc) / (F2 * hc));
        else
            off = H - 1.15 * hc;
        offset[static_cast<std::size_t>(j)] = off;
    }
}

// ------------------------------------------------------------ suction queries


double SoilType::ThetaFromSuction(int layer, double suctionValue, double lo, double hi) const {
    const std::size_t l = static_cast<std::size_t>(layer);
    const double* col = Theta[l].data();
    const double* suct = Suction[l].data();
    double r;
    // Suctions at or past the last grid point take the dry end, which BuildSuctionTables pins at
    // theta_res; a suction of zero or less is saturated.
    if (suctionValue >= suct[kPoints]) {
        r = col[kPoints];
    } else if (suctionValue <= 0) {
        r = theta_sat[l];
    } else {
        // An interval narrower than 0.001 returns col[j] without interpolating. Suction 0.0007
        // lies between 0.0005 and 0.001, so it gives col[2]; suction 0.0015, between 0.001 and
        // 0.002, gets w = 0.5.
        const int j = rising_interval(index_[l].suction, suct, suctionValue);
        const int k = j + 1;
        if (suct[k] - suct[j] < 0.001) {
            r = col[j];
        } else {
            const double w = (suctionValue - suct[j]) / (suct[k] - suct[j]);
            r = (1.0 - w) * col[j] + w * col[k];
        }
    }
    // When cell_range_given accepts lo and hi, the water content is mapped linearly from
    // theta_res..theta_sat onto lo..hi. For example, with a range of 0.05 to 0.45, a content of
    // 0.25 lands halfway between lo and hi.
    if (cell_range_given(lo, hi)) {
        const double tr = theta_res[l], range = theta_sat[l] - tr;
        // A type without mobile water has one water content: the cell's top.
        r = range != 0 ? lo + (r - tr) / range * (hi - lo) : hi;
    }
    return r;
}


// ------------------------------------------------------------ head queries

double SoilType::HeadOffsetAt(int layer, double x) const {
    // x is the water content's place in its range, and y = steps * x picks the offset between two
    // table points; for example, x 0.25 with 40 steps reads point 10. Values above 1 take the last
    // point, and the result is the offset's size, never its sign.
    const std::vector<double>& off = HeadOffset[static_cast<std::size_t>(layer)];
    const int steps = HeadTableSteps;
    const double y = steps * x;
    if (!(y > -1.0)) return std::fabs(off[0]);  // the integer part is negative (or no number)
    if (y >= steps) return std::fabs(off[static_cast<std::size_t>(steps)]);
    const int i = static_cast<int>(y);
    const double f = y - i;
    return std::fabs((1.0 - f) * off[static_cast<std::size_t>(i)] + f * off[static_cast<std::size_t>(i) + 1]);
}

void SoilType::HeadLookup(int layer, double head, double fraction, double& sat, double& cap) const {
    // Positive heads are saturated with no capacity. Otherwise the head is moved by the offset's
    // size, toward zero for a negative head, before the lookup.
    if (head > 0) {
        sat = 1.0;
        cap = 0.0;
        return;
    }
    HeadLookupShifted(layer, head + HeadOffsetAt(layer, fraction), sat, &cap);
}

void SoilType::HeadLookupShifted(int layer, double shifted, double& sat, double* cap) const {
    if (shifted >= 0) {
        sat = 1.0;
        if (cap) *cap = 0.0;
        return;
    }
    if (shifted <= HeadTableLowestHead) {
        // Past the table's end the curve goes on by its own law: the water a
        // layer still holds there freezes as it cools further, and pays its
        // latent heat as it does.
        const std::size_t l = static_cast<std::size_t>(layer);
        // Uses the same formula as BuildHeadTables with the scale stored for this layer, so the
        // curve joins the table at its end.
        const double n = Par_n[l], m = Par_m[l], a0 = alpha[l], scale = HeadScale[l];
        const double a = a0 * std::fabs(shifted * scale);
        const double an = std::pow(a, n);
        sat = std::pow(1.0 + an, -m);
        if (cap) *cap = m * n * a0 * scale * std::pow(a, n - 1.0) * std::pow(1.0 + an, -m - 1.0);
        return;
    }
    const int steps = HeadTableSteps;
    // Between 0 and the lowest head, y runs over (0, steps), so g is the point below and w is the
    // share of the next point. g stops at steps - 1 so that g + 1 stays inside the table.
    const double y = steps * shifted / HeadTableLowestHead;
    const int g = y < steps ? (y > 0 ? static_cast<int>(y) : 0) : steps - 1;
    const double w = y - g;
    const std::size_t l = static_cast<std::size_t>(layer), gi = static_cast<std::size_t>(g);
    const double* s = HeadSat[l].data();
    sat = (1.0 - w) * s[gi] + w * s[gi + 1];
    // A null cap skips the capacity.
    if (!cap) return;
    const double* c = HeadCap[l].data();
    *cap = (1.0 - w) * c[gi] + w * c[gi + 1];
}

namespace {
// Where the water content stands in its range; an empty range is saturated.
inline double range_fraction(double theta, double lo, double hi) { return hi != lo ? (theta - lo) / (hi - lo) : 1.0; }
}  // namespace

void SoilType::SaturationAndCapacityFromHead(int offset, double* sat, double* cap, const double* head,
                                             const double* theta, const double* lo, const double* hi) const {
    // The column's values sit at offset + i, while lo and hi are indexed by layer i alone.
    for (int i = 1; i <= LayerCount; ++i) {
        const int p = offset + i;
        HeadLookup(i, head[p], range_fraction(theta[p], lo[i], hi[i]), sat[p], cap[p]);
    }
}

double SoilType::SaturationAtHead(int layer, double head, double theta, double lo, double hi) const {
    double sat, unused;
    HeadLookup(layer, head, range_fraction(theta, lo, hi), sat, unused);
    return sat;
}

double SoilType::HeadOffsetFor(int layer, double theta, double lo, double hi) const {
    return HeadOffsetAt(layer, range_fraction(theta, lo, hi));
}

// The given offset is used as it is, without HeadOffsetAt's absolute value, so a caller can reuse
// one obtained from HeadOffsetFor.
double SoilType::SaturationAtOffset(int layer, double head, double offset) const {
    if (head > 0) return 1.0;
    double sat;
    HeadLookupShifted(layer, head + offset, sat, nullptr);
    return sat;
}

void SoilType::SaturationFromHead(double* sat, const double* head, const double* theta) const {
    // The arrays are indexed by layer from 1, and the water content is placed in the type's own
    // theta_res..theta_sat range.
    for (int i = 1; i <= LayerCount; ++i) {
        const std::size_t l = static_cast<std::size_t>(i);
        double unused;
        HeadLookup(i, head[i], range_fraction(theta[i], theta_res[l], theta_sat[l]), sat[i], unused);
    }
}

void SoilType::CapacityFromHead(double* cap, const double* head, const double* theta) const {
    for (int i = 1; i <= LayerCount; ++i) {
        const std::size_t l = static_cast<std::size_t>(i);
        double unused;
        HeadLookup(i, head[i], range_fraction(theta[i], theta_res[l], theta_sat[l]), unused, cap[i]);
    }
}

// ------------------------------------------------------------ thermal

void SoilType::HeatCapacity(int offset, const double* T, double* out, const double* liquid, const double* extra,
                            double rhoWater, double cWater, double cIce0, double cIce20, const double* theta) const {
    // Ice heat capacity is cIce20 below -20, cIce0 at 0 and above, and a linear mix in between; at
    // -10 it is half of each.
    for (int i = 1; i <= LayerCount; ++i) {
        const int p = offset + i;
        const std::size_t l = static_cast<std::size_t>(i);
        const double t = T[p];
        double cIce;
        if (t < -20.0)
            cIce = cIce20;
        else if (t < 0.0)
            cIce = cIce0 * (1.0 + t / 20.0) + cIce20 * (t / -20.0);
        else
            cIce = cIce0;
        // Heat capacity per volume: dry soil, plus water whose liquid share liquid[p] takes cWater
        // and whose rest takes cIce, plus extra[p].
        out[p] = DryDensity[l] * DryHeatCapacity[l] +
                 rhoWater * theta[p] * (liquid[p] * cWater + (1.0 - liquid[p]) * cIce) + extra[p];
    }
}

void SoilType::FrozenConductivities(double* out, const double* liquid, const double* theta,
                                    const double* thetaRef) const {
    for (int i = 1; i <= LayerCount; ++i) {
        const std::size_t l = static_cast<std::size_t>(i);
        // Without a liquid-fraction array, every layer simply gets ksat.
        if (!liquid) {
            out[i] = ksat[l];
            continue;
        }
        // r, the water content relative to thetaRef, is held within 0.001 to 1. w, the frozen
        // share times r, weights the logs of the unfrozen conductivity and of KMinFrozenSoil, so
        // liquid 0.5 with r 1 gives their geometric mean.
        double r = theta[i] / thetaRef[i];
        if (r <= 0) r = 0.001;
        if (r > 1) r = 1.0;
        const double w = (1.0 - liquid[i]) * r;
        const double k = ksat[l] * RelConductivityFromTheta(i, theta[i], 1.0, -1.0, -1.0);
        const double logK = k > 0 ? std::log(k) : std::log(1e-23);
        out[i] = std::exp((1.0 - w) * logK + w * LogKMinFrozenSoil);
    }
}

void SoilType::ApplyGlobalPsiFC(int mode, double value) {
    // One-line rows have no psi_FC and are left alone. Mode 0 sets every layer, mode 1 only types
    // whose block had no psi_FC key, and any other mode changes nothing.
    if (psi_FC.empty()) return;
    if (mode == 1 && !PsiFCDefaulted) return;
    if (mode != 0 && mode != 1) return;
    for (double& v : psi_FC) v = value;
}

// ------------------------------------------------------------ one-line rows

void SoilType::ReadOldStyleEntry(DiagnosticsLog& log, const std::string& line, int modelVariant) {
    // word(k) counts from 1 and yields an empty string past the row's end, so a short row fails in
    // the number or integer check of its first missing value.
    std::vector<std::string> words = entry_text::words(line);
    auto word = [&](std::size_t position) -> const std::string& {
        static const std::string none;
        return position <= words.size() ? words[position - 1] : none;
    };
    int code = 0;
    // Until the code is read, Code still holds the entry number the table gave the record, so this
    // message names the row's place.
    if (!entry_text::parse_int(word(1), code))
        fail(log, 29, "soil table row ", Code, ": the soil type code is missing or no integer\n", line);
    Code = code;
    auto missing = [&](std::size_t position, const char* what) {
        fail(log, 29, "error soil type ", Code, ": ", what, " (value ", static_cast<long>(position),
             " of the row) missing or no number\n", line);
    };
    auto number = [&](std::size_t position, const char* what) {
        double v = 0.0;
        if (!entry_text::parse_number(word(position), v)) missing(position, what);
        return v;
    };
    if (word(2).empty()) missing(2, "name");
    if (word(2).size() > kMaxSoilNameLength)
        fail(log, 29, "error soil type ", Code, ": name longer than ", static_cast<long>(kMaxSoilNameLength),
             " characters\n", line);
    Name = word(2);
    FCap = number(3, "FCap");
    mSB = number(4, "mSB");
    ksat_topmodel = number(5, "ksat_topmodel");
    suction = number(6, "suction");
    // A percentage difference turned into a fraction: mSB 35 and FCap 25 give 0.1.
    mSBMinusFCap = (mSB - FCap) / 100.0;
    // Other model variants read only the first six values.
    if (modelVariant != 2) return;

    int method = 0;
    if (!entry_text::parse_int(word(7), method)) missing(7, "method");
    Method = method;
    if (Method != 1)
        fail(log, 131, "error reading soil parameters for soil type ", Code,
             ": only old method 1 (van-Genuchten Parameter) is supported in Tarnu newer than 6.4.\n",
             "Use the new soil type table format instead.");
    const double ts = number(8, "theta_sat");
    const double tr = number(9, "theta_res");
    const double a = number(10, "alpha");
    const double n = number(11, "Par_n");
    int layers = 0;
    if (!entry_text::parse_int(word(12), layers)) missing(12, "number of layers");
    const double d = number(13, "layer thickness");
    maxratio = number(14, "maxratio");
    KsatRecessionBase = number(15, "recession base");
    // Layers 1 and 2 split the first layer of d, so there must be two.
    if (layers < 2 || layers > kMaxLayers)
        fail(log, 30, "\nerror soil type ", Code, ":\nnumber of soil layers (here ", layers,
             ")\nhas to be at least 2 and at most ", kMaxLayers);
    if (d < 0.1)
        fail(log, 30, "\nerror soil type ", Code, ":\nthickness of single layers (here ", d,
             " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here ", 0.05, " m)");

    // Layer 0 gets the same parameters as the others and the full thickness d.
    MakeLayerLists(layers, false);
    for (int l = 0; l <= layers; ++l) {
        const std::size_t i = static_cast<std::size_t>(l);
        theta_sat[i] = ts;
        theta_res[i] = tr;
        alpha[i] = a;
        Par_n[i] = n;
        // m = 1 - 1/n, so n 2 gives 0.5; n 0 gives 0, which the range check refuses later.
        Par_m[i] = n != 0 ? 1.0 - 1.0 / n : 0.0;
        Par_tau[i] = 0.5;
    }
    // Layer 1 is 0.05 m thick, layer 2 takes the rest of the first d, and deeper layers are d
    // each; with d 0.5 the layers are 0.05, 0.45, 0.5 and so on.
    thickness[0] = d;
    thickness[1] = 0.05;
    thickness[2] = d - 0.05;
    for (int l = 3; l <= layers; ++l) thickness[static_cast<std::size_t>(l)] = d;
    ksat[0] = ksat_topmodel;
    for (int l = 1; l <= layers; ++l) {
        const std::size_t i = static_cast<std::size_t>(l);
        // z is a layer's mid-depth: 0.025, then (0.05 + d) / 2, then (l - 1.5) d. Conductivity
        // falls as KsatRecessionBase^z down to 2 m, and deeper layers copy the one above. With d
        // 0.5, layers 3 to 5 sit at 0.75, 1.25 and 1.75 m, and layer 6, at 2.25 m, repeats layer
        // 5.
        const double z = l == 1 ? 0.025 : l == 2 ? (0.05 + d) / 2.0 : (l - 1.5) * d;
        ksat[i] = (l <= 2 || z <= 2.0) ? ksat_topmodel * std::pow(KsatRecessionBase, z) : ksat[i - 1];
    }
    TotalDepth = 0.0;
    for (int l = 1; l <= layers; ++l) TotalDepth += thickness[static_cast<std::size_t>(l)];
    ThicknessScaling = 1.0;
    // The tables come last, after every hydraulic list is set.
    MakeTables();
}

// ------------------------------------------------------------ blocks

namespace {

// Bundles what a key lookup inside one block needs, and stops with error 29 naming the soil type
// and the whole entry.
struct BlockText {
    DiagnosticsLog& log;
    const SoilType& type;
    const std::string& entry;  // the whole entry, for the messages
    const std::string& text;   // from the first "{" on

    [[noreturn]] void error(const std::string& what) const {
        fail(log, 29, "soil type ", type.Code, ": ", what, "\n", entry);
    }
    bool has(const std::string& key) const { return entry_text::find_key(text, key, false) != std::string::npos; }
    // The value text of the key's first or last occurrence; the key must stand there.
    std::string value(const std::string& key, bool last) const {
        const std::size_t at = entry_text::find_key(text, key, last);
        if (at == std::string::npos) error("key \"" + key + "\" missing");
        std::string out;
        if (!entry_text::item_value(text, at + key.size(), out)) error("no \"=\" after key \"" + key + "\"");
        return out;
    }
};

}  // namespace

int SoilType::ReadHorizonValues(DiagnosticsLog& log, const std::string& text, const std::string& key, LayerList* out,
                                int& horizonCount, const TableRows* rows) {
    // entry and text are both the block here, so messages quote the text from the first brace on.
    const BlockText block{log, *this, text, text};
    // Lists take the key's last occurrence, unlike ReadValue, which takes its first.
    const std::string list = block.value(key, true);
    // With horizonCount below 1 the list is read as layer counts per horizon: "layers = 2 3" gives
    // LayersPerHorizon {5, 2, 3}, two horizons and 5 layers. Commas and semicolons separate the
    // counts here, but not the values below.
    if (horizonCount < 1) {
        const std::vector<std::string> items = entry_text::split(list, " \t;,\r\n");
        if (items.empty()) block.error("key \"" + key + "\" has no value");
        LayersPerHorizon.assign(items.size() + 1, 0);
        long total = 0;
        for (std::size_t h = 1; h <= items.size(); ++h) {
            int count = 0;
            if (!entry_text::parse_int(items[h - 1], count) || count < 0 || count > kMaxLayers)
                block.error("key \"" + key + "\": \"" + items[h - 1] + "\" is no layer count from 0 to " +
                            std::to_string(kMaxLayers));
            LayersPerHorizon[h] = count;
            total += count;
        }
        if (total < 1 || total > kMaxLayers)
            block.error("key \"" + key + "\": " + std::to_string(total) + " layers in all, allowed are 1 to " +
                        std::to_string(kMaxLayers));
        horizonCount = static_cast<int>(items.size());
        LayersPerHorizon[0] = static_cast<std::int32_t>(total);
        return static_cast<int>(total);
    }
    const std::vector<std::string> items = entry_text::split(list, " \t\r\n");
    if (items.empty()) block.error("key \"" + key + "\" has no value");
    // Reading values needs lists sized by MakeLayerLists and a horizon count that the counts
    // cover; otherwise nothing is read and 0 comes back.
    if (!out || out->size() != static_cast<std::size_t>(LayerCount) + 1 ||
        static_cast<std::size_t>(horizonCount) >= LayersPerHorizon.size())
        return 0;
    double value = 0.0;
    int layer = 0;
    // Horizon h takes item h - 1, and past the last item it keeps the last value, so one value
    // fills every horizon. With counts 2 3 and "ksat = 1e-5 2e-6", layers 1-2 get 1e-5 and layers
    // 3-5 get 2e-6. A horizon of 0 layers still uses up its item, and entry 0 then copies layer 1.
    for (int h = 1; h <= horizonCount; ++h) {
        const std::size_t item = static_cast<std::size_t>(h) - 1;
        if (item < items.size() && !entry_text::parse_number(items[item], value))
            block.error("key \"" + key + "\": \"" + items[item] + "\" is no number");
        for (int k = 0; k < LayersPerHorizon[static_cast<std::size_t>(h)]; ++k)
            (*out)[static_cast<std::size_t>(++layer)] = value;
    }
    (*out)[0] = (*out)[1];
    // One value for all horizons, or one each, is what a list means to say;
    // a list one short or one long is most likely a slip.
    const std::size_t horizons = static_cast<std::size_t>(horizonCount);
    if (rows && items.size() > 1 && items.size() < horizons)
        rows->Warn("soil type ", Code, ": key \"", key, "\" holds ", static_cast<long>(items.size()),
                   " values for the ", horizonCount, " horizons of \"layers\": the horizons from ",
                   static_cast<long>(items.size()) + 1, " on take its last value, ", items.back());
    if (rows && items.size() > horizons)
        rows->Warn("soil type ", Code, ": key \"", key, "\" holds ", static_cast<long>(items.size()),
                   " values for the ", horizonCount, " horizons of \"layers\": the values from ",
                   items[horizons], " on are not read");
    return layer;
}

void SoilType::ReadValue(DiagnosticsLog& log, const std::string& text, const std::string& key, double& out) {
    const BlockText block{log, *this, text, text};
    // Only the first item of the key's first occurrence is read; anything after it is ignored.
    const std::vector<std::string> items = entry_text::split(block.value(key, false), " \t\r\n");
    if (items.empty() || !entry_text::parse_number(items[0], out))
        block.error("key \"" + key + "\" has no number as its value");
}

void SoilType::ReadGrainSizeDist(DiagnosticsLog& log, const std::string& text) {
    const BlockText block{log, *this, text, text};
    const std::vector<std::string> items = entry_text::split(block.value("GrainSizeDist", false), " \t\r\n");
    // The seven fractions are read in this order, and each one must be present.
    double* fields[7] = {&sand, &silt, &clay, &stones1, &stones2, &stones3, &stones4};
    for (std::size_t i = 0; i < 7; ++i)
        if (i >= items.size() || !entry_text::parse_number(items[i], *fields[i]))
            block.error("key \"GrainSizeDist\" needs seven numbers");
}

void SoilType::ReadMultipleHorizonsBlock(DiagnosticsLog& log, const std::string& entry, const TableRows* rows) {
    // Every entry routed here, including those chosen for "method" or a brace, must name
    // MultipleHorizons somewhere.
    if (entry.find("MultipleHorizons") == std::string::npos)
        fail(log, 29, "soil table definition method unknown ", entry);
    {
        // The words before the brace are the code and, if present, the name; a block without a
        // name keeps the record's earlier Name.
        const std::vector<std::string> head = entry_text::words(entry.substr(0, entry.find('{')));
        int code = 0;
        if (head.empty() || !entry_text::parse_int(head[0], code))
            fail(log, 29, "soil table entry ", Code, ": the soil type code is missing or no integer\n", entry);
        Code = code;
        if (head.size() >= 2) {
            if (head[1].size() > kMaxSoilNameLength)
                fail(log, 29, "soil type ", Code, ": name longer than ", static_cast<long>(kMaxSoilNameLength),
                     " characters\n", entry);
            Name = head[1];
        }
    }
    const std::size_t brace = entry.find('{');
    if (brace == std::string::npos) fail(log, 29, "soil type ", Code, ": no \"{\" in the entry\n", entry);
    const std::string text = entry.substr(brace);
    const BlockText block{log, *this, entry, text};

    // A horizon count of -1 makes ReadHorizonValues read "layers" as counts. The lists are sized
    // only afterwards, because every value list needs LayerCount + 1 entries.
    HorizonCount = -1;
    int horizons = -1;
    const int layers = ReadHorizonValues(log, text, "layers", nullptr, horizons);
    HorizonCount = horizons;
    MakeLayerLists(layers, true);

    auto perHorizon = [&](const char* key, LayerList& list) {
        int h = HorizonCount;
        ReadHorizonValues(log, text, key, &list, h, rows);
    };
    auto required = [&](const char* key, LayerList& list) {
        if (!block.has(key)) block.error(std::string("key \"") + key + "\" missing");
        perHorizon(key, list);
    };
    // A missing key among these six stops the run.
    required("ksat", ksat);
    required("theta_sat", theta_sat);
    required("theta_res", theta_res);
    required("alpha", alpha);
    required("Par_n", Par_n);
    required("thickness", thickness);

    auto optional = [&](const char* key, double& field) {
        if (block.has(key)) ReadValue(log, text, key, field);
    };
    // The default taken here is the top layer's thickness before ThicknessScaling.
    EvapMaxDepth = thickness[1];
    if (block.has("isArcVegType")) {
        ReadValue(log, text, "isArcVegType", isArcVegType);
        ArcVegFlag = isArcVegType != 0;
    }
    optional("EvapMaxDepth", EvapMaxDepth);

    ThicknessScaling = 1.0;
    if (block.has("ThicknessScaling")) {
        ReadValue(log, text, "ThicknessScaling", ThicknessScaling);
        if (ThicknessScaling != 1.0)
            log_entry(log, "INFO: Soil layers for soil type ", Code, " will be scaled by a factor of ",
                      ThicknessScaling);
    }
    // The scaling covers index 0 too; five layers of 0.1 m with a factor of 2 make TotalDepth 1.0.
    for (double& t : thickness) t *= ThicknessScaling;
    TotalDepth = 0.0;
    for (int l = 1; l <= layers; ++l) TotalDepth += thickness[static_cast<std::size_t>(l)];

    if (block.has("GrainSizeDist")) {
        ReadGrainSizeDist(log, text);
        CheckGrainSizes(log, text);
    } else {
        // Without a distribution the fractions are thirds that sum to 1.
        sand = 0.3333, silt = 0.3333, clay = 0.3334;
        stones1 = stones2 = stones3 = stones4 = 0.0;
    }

    struct FreeParameter {
        const char* key;
        double SoilType::*field;
    };
    static const FreeParameter kFree[] = {
        {"SU_PAR00", &SoilType::SU_PAR00}, {"SU_PAR01", &SoilType::SU_PAR01}, {"SU_PAR02", &SoilType::SU_PAR02},
        {"SU_PAR03", &SoilType::SU_PAR03}, {"SU_PAR04", &SoilType::SU_PAR04}, {"SU_PAR05", &SoilType::SU_PAR05},
        {"SU_PAR06", &SoilType::SU_PAR06}, {"SU_PAR07", &SoilType::SU_PAR07}, {"SU_PAR08", &SoilType::SU_PAR08},
        {"SU_PAR09", &SoilType::SU_PAR09}, {"SU_PAR10", &SoilType::SU_PAR10}};
    // Each free parameter is reset to 0 first, so an absent key never leaves an earlier value
    // behind.
    for (const FreeParameter& p : kFree) {
        this->*p.field = 0.0;
        optional(p.key, this->*p.field);
    }

    // A present key is read per horizon and gives true; an absent one fills the list with the
    // fallback from index from on and gives false.
    auto horizonsOr = [&](const char* key, LayerList& list, double fallback, int from) {
        if (block.has(key)) {
            perHorizon(key, list);
            return true;
        }
        for (std::size_t l = static_cast<std::size_t>(from); l < list.size(); ++l) list[l] = fallback;
        return false;
    };
    // PsiFCDefaulted marks a type without its own psi_FC, which the global mode 1 may overwrite.
    // k_recession[0] keeps 0, because its fallback starts at index 1.
    PsiFCDefaulted = !horizonsOr("psi_FC", psi_FC, 200.0, 0);
    horizonsOr("Par_tau", Par_tau, 0.5, 0);
    horizonsOr("k_recession", k_recession, 1.0, 1);
    PMacroThresh = 1000.0;
    optional("PMacroThresh", PMacroThresh);
    MacroCapacity = 0.0;
    optional("MacroCapacity", MacroCapacity);
    CapacityRedu = 1.0;
    optional("CapacityRedu", CapacityRedu);
    MacroDepth = 1.0;
    optional("MacroDepth", MacroDepth);
    horizonsOr("DryHeatCapacity", DryHeatCapacity, -1.0, 0);
    horizonsOr("DryDensity", DryDensity, -1.0, 0);
    horizonsOr("DryThermalConduct", DryThermalConduct, -1.0, 0);
    // Without the key, LogKMinFrozenSoil keeps its previous value; a value of zero or less takes a
    // fixed log instead.
    if (block.has("KMinFrozenSoil")) {
        ReadValue(log, text, "KMinFrozenSoil", KMinFrozenSoil);
        LogKMinFrozenSoil = KMinFrozenSoil > 0 ? std::log(KMinFrozenSoil) : -27.631;
    }
    // Both are divided by 3.6e6 after reading, defaults included, so 1000 becomes about 2.78e-4.
    PMacroThresh /= 3.6e6;
    MacroCapacity /= 3.6e6;

    maxratio = 1000.0;
    optional("maxratio", maxratio);
    FCap = 25.0;
    optional("FCap", FCap);
    mSB = 35.0;
    optional("mSB", mSB);
    ksat_topmodel = 0.00001;
    optional("ksat_topmodel", ksat_topmodel);
    suction = 300.0;
    optional("suction", suction);
    mSBMinusFCap = (mSB - FCap) / 100.0;

    // Par_m falls back to 1 - 1/Par_n for each layer, which needs Par_n read first.
    if (block.has("Par_m")) {
        perHorizon("Par_m", Par_m);
    } else {
        for (std::size_t l = 0; l < Par_m.size(); ++l) Par_m[l] = Par_n[l] != 0 ? 1.0 - 1.0 / Par_n[l] : 0.0;
    }
    MaxInterflowDepth = 2.0;
    optional("MaxInterflowDepth", MaxInterflowDepth);

    // The tables are built before the recession, which changes only ksat and so does not touch
    // them. The recession must follow ThicknessScaling because it uses the scaled depths.
    MakeTables();

    ApplyConductivityRecession();
}

void SoilType::CheckGrainSizes(DiagnosticsLog& log, const std::string& text) const {
    // Sand must be positive, the other fractions at least 0, and the sum within 0.0001 of 1; a sum
    // of 0.99995 passes, while 0.999 stops with 110.
    if (sand <= 0)
        fail(log, 110, "Grainsize distribution: fraction of sand must be > 0 \nsoil type: ", Code, "\n", text);
    if (silt < 0 || clay < 0 || stones1 < 0 || stones2 < 0 || stones3 < 0 || stones4 < 0)
        fail(log, 110,
             "Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: ", Code,
             "\n", text);
    const double sum = sand + silt + clay + stones1 + stones2 + stones3 + stones4;
    if (std::fabs(sum - 1.0) > 0.0001)
        fail(log, 110, "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0",
             "\n soil type: ", Code, "\n", text);
}

// Conductivity falls with depth inside each horizon, down to MaxInterflowDepth.
void SoilType::ApplyConductivityRecession() {
    // z is the mid-depth of layer k below the surface, and zh its mid-depth below the top of its
    // horizon; ksat is multiplied by k_recession^zh. With two horizons of two 0.2 m layers, layers
    // 1-4 have z 0.1, 0.3, 0.5, 0.7 and zh 0.1, 0.3, 0.1, 0.3.
    double z = 0.0, previous = 0.0;
    int k = 0;
    for (int h = 1; h <= HorizonCount; ++h) {
        double zh = 0.0;
        const int count = LayersPerHorizon[static_cast<std::size_t>(h)];
        for (int i = 0; i < count; ++i) {
            ++k;
            const std::size_t l = static_cast<std::size_t>(k);
            const double t = thickness[l];
            z = k == 1 ? t / 2.0 : z + previous / 2.0 + t / 2.0;
            zh = i == 0 ? t / 2.0 : zh + previous / 2.0 + t / 2.0;
            previous = t;
            // The first layer deeper than MaxInterflowDepth ends the whole walk, so it and every
            // layer below keep their read ksat.
            if (z > MaxInterflowDepth) return;
            // The default k_recession of 1 leaves ksat unchanged.
            ksat[l] *= std::pow(k_recession[l], zh);
        }
    }
}

// ------------------------------------------------------------ the table

namespace {

// One line of the table; false at the end of the file. A line longer than a
// control-file line is refused rather than cut into two entries.
bool table_line(DiagnosticsLog& log, std::FILE* file, std::string& line) {
    // A full buffer that ends without a newline is accepted only when the next character ends the
    // line or the file; that character is consumed here.
    bool atEnd = false;
    if (!read_control_line(file, line, atEnd)) return false;
    if (line.back() != '\n' && !atEnd && line.size() >= kControlLinePiece) {
        const int next = std::getc(file);
        if (next != '\n' && next != EOF)
            fail(log, 29, "[soil_table]: a line longer than ", static_cast<long>(kControlLinePiece),
                 " characters\n", line);
    }
    return true;
}

void apply_global_soil_parameters(TableSource& reader, SoilTable& table) {
    // The section is optional; without it, psi_FC stays as read.
    if (!reader.SeekSection("[GlobalSoilParameters]", false)) return;
    const char* const where = "[GlobalSoilParameters] ";
    const long start = std::ftell(reader.file());
    const KeyUse keys;
    std::string line, both;
    // Each key must stand on its own next line with exactly one value, psi_FC_global first and
    // then usePsiFCglobalForUnassignedOnly. Both lines are gathered in both for warn_unasked_keys.
    auto value = [&](const char* key) {
        if (!table_line(reader.log(), reader.file(), line)) reader.ItemError(key, where);
        both += line;
        const std::size_t at = entry_text::find_key(line, key, false);
        std::string text;
        if (at == std::string::npos || !entry_text::item_value(line, at + std::strlen(key), text))
            reader.ItemError(key, where);
        const std::vector<std::string> items = entry_text::split(text, " \t\r\n");
        if (items.size() != 1) reader.ItemError(key, where);
        return items[0];
    };
    double psiFCGlobal = 0.0;
    if (!entry_text::parse_number(value("psi_FC_global"), psiFCGlobal))
        reader.ItemError("psi_FC_global", where);
    int mode = 0;
    if (!entry_text::parse_int(value("usePsiFCglobalForUnassignedOnly"), mode))
        reader.ItemError("usePsiFCglobalForUnassignedOnly", where);
    warn_unasked_keys(reader.log(), keys, both,
                      {reader.path(), "[GlobalSoilParameters]", 0, reader.file(), start});
    // Runs after every entry is read, since mode 1 depends on each type's PsiFCDefaulted.
    for (int i = 1; i <= table.count(); ++i) table[i].ApplyGlobalPsiFC(mode, psiFCGlobal);
}

// Values no soil can have stop the run; merely unusual ones (a layer of
// 1e6 m, a conductivity of 1 m/s) are the user's business.
void check_hydraulic_ranges(TableRows& rows, const SoilType& type) {
    // Every test is written negated, so NaN fails it too. Only layers 1 to LayerCount are checked,
    // not layer 0; for example, theta_res 0.5 with theta_sat 0.4 stops the run.
    auto refuse = [&](const char* key, int layer, double value, const char* rule) {
        rows.Naming("soil type " + std::to_string(type.Code) + " (" + type.Name + "), layer " + std::to_string(layer));
        rows.Fail(key, " = ", value, " ", rule);
    };
    for (int k = 1; k <= type.LayerCount; ++k) {
        const std::size_t l = static_cast<std::size_t>(k);
        const double thetaSat = type.theta_sat[l], thetaRes = type.theta_res[l];
        if (!(thetaSat > 0.0 && thetaSat <= 1.0)) refuse("theta_sat", k, thetaSat, "must lie above 0 and at most 1");
        if (!(thetaRes >= 0.0 && thetaRes < thetaSat))
            refuse("theta_res", k, thetaRes, "must be 0 or more and below theta_sat");
        if (!(type.Par_n[l] > 1.0)) refuse("Par_n", k, type.Par_n[l], "must be above 1 (m = 1 - 1/n)");
        if (!(type.Par_m[l] > 0.0 && type.Par_m[l] < 1.0)) refuse("Par_m", k, type.Par_m[l], "must lie above 0 and below 1");
        if (!(type.alpha[l] > 0.0)) refuse("alpha", k, type.alpha[l], "must be above 0");
        if (!(type.ksat[l] >= 0.0)) refuse("ksat", k, type.ksat[l], "must be 0 or more");
        // Gravel conducts about 0.01 m/s; 1000 m/s is no soil.
        if (!(type.ksat[l] <= 1000.0)) refuse("ksat", k, type.ksat[l], "must be 1000 m/s or less");
        if (!(type.thickness[l] > 0.0)) refuse("thickness", k, type.thickness[l], "must be above 0");
    }
}

}  // namespace

std::unique_ptr<SoilTable> read_soil_table(TableSource reader, int modelVariant) {
    DiagnosticsLog& log = reader.log();
    reader.SeekSection("[soil_table]", true);
    std::FILE* file = reader.file();
    // The count is the first word after the header, blank lines or not.
    std::string line;
    int count = 0;
    // A missing, non-integer or negative count stops with 29; the rest of the count line is
    // skipped.
    if (scan_word(file, line, 400) != WordScan::Ok || !entry_text::parse_int(line, count) || count < 0)
        fail(log, 29, "[soil_table]: the number of soil types is missing or negative\n", line);
    skip_rest_of_line(file);

    auto table = std::make_unique<SoilTable>();
    // Entries are made as they are read, so a count the file cannot back
    // never sizes an allocation.
    table->entries.emplace_back(count);
    TableRows rows(log, 29, reader.path(), "[soil_table]");
    for (int i = 1; i <= count; ++i) {
        // A blank line between entries is passed over.
        long start = std::ftell(file);
        bool read = table_line(log, file, line);
        // start follows past each blank line, so the messages and TableRows point at the entry's
        // first line.
        while (read && TableRows::IsBlank(line)) {
            start = std::ftell(file);
            read = table_line(log, file, line);
        }
        if (!read) fail(log, 29, "[soil_table]: the file ends before soil type ", i, " of ", count);
        // Entry i starts with code i, which messages use until the entry's own code is read.
        table->entries.emplace_back(i);
        SoilType& entry = table->entries.back();
        // A first line holding MultipleHorizons, method or a brace anywhere starts a block, whose
        // lines are joined until one holds a closing brace; any other line is a one-line row.
        if (line.find("MultipleHorizons") != std::string::npos || line.find("method") != std::string::npos ||
            line.find('{') != std::string::npos) {
            std::string text = line, more;
            while (text.find('}') == std::string::npos) {
                if (!table_line(log, file, more))
                    fail(log, 29, "[soil_table]: the file ends inside the block of soil type ", i, " of ", count,
                         " (no \"}\")\n", text);
                text += more;
            }
            const KeyUse keys;
            rows.AtPosition(file, start);
            entry.ReadMultipleHorizonsBlock(log, text, &rows);
            warn_unasked_keys(log, keys, brace_block(text), brace_place(file, start, text, reader.path(), "[soil_table]"));
        } else {
            entry.ReadOldStyleEntry(log, line, modelVariant);
        }
        rows.AtPosition(file, start);
        check_hydraulic_ranges(rows, entry);
        rows.Once("the soil type code", std::to_string(entry.Code));
        // Each type must match the layer count of the one before it, so all types end up with
        // entry 1's count.
        if (i >= 2) {
            const SoilType& before = (*table)[i - 1];
            if (entry.LayerCount != before.LayerCount)
                fail(log, 30, "the numbers of soil layers has to be equal for all soil types\n(here: soil type ",
                     entry.Code, ": ", entry.LayerCount, " layers, but soil type ", before.Code, ": ",
                     before.LayerCount, " layers)\n\n");
        }
    }
    // Entries after the count are not read: a lowered count switches them off.
    long first = -1;
    const int extra = TableRows::FurtherRows(file, first);
    if (extra > 0) {
        rows.AtPosition(file, first);
        rows.NotRead("soil types", count, extra, "a cell of a soil type they hold stops the run");
    }
    // The global parameters come last, once every type's psi_FC and PsiFCDefaulted are set.
    apply_global_soil_parameters(reader, *table);
    return table;
}
