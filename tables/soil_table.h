#pragma once
// Soil types of the soil table: horizons expanded into numerical layers, the
// van Genuchten/Mualem parameters of every layer and, per layer, two lookup
// tables so that the per-cell loops never evaluate those functions:
//   suction table: water content and relative conductivity at 30 fixed
//     suctions (0 .. 150 m), built when the type is read;
//   head table: relative saturation and its derivative at 1000 steps of
//     pressure head plus head offsets, built by the unsaturated zone.
// The same record describes a snow type of the layered snow model.
//
// Units: m, m/s, volume fractions; psi_FC alone in cm.
// Queries are const, allocation-free and safe to call from many threads.
//
// control file: [soil_table] (required), [GlobalSoilParameters] (optional).
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/table_source.h"

class DiagnosticsLog;
class TableRows;

// Closed van Genuchten/Mualem forms of one layer; s is a suction in m (>= 0).
double van_genuchten_saturation(double s, double alpha, double n, double m);
double mualem_conductivity(double se, double m, double tau);

// Finds, in a monotone 30-point column, the interval that bisection finds,
// from a bucket over the leading bits of the distance to the column's end.
// Built only for a column that is monotone in the expected direction;
// otherwise the query falls back to bisection. A falling column (water
// content) crowds its points towards the top, where distances to the end
// hardly differ: values above the middle take buckets of the distance to
// the top instead.
struct IntervalIndex {
    static constexpr int kBuckets = 256;
    bool valid = false;
    std::int64_t base = 0;
    std::array<std::uint8_t, kBuckets> start{};
    double middle = 0.0;  // values above it use the top buckets (falling columns)
    std::int64_t topBase = 0;
    std::array<std::uint8_t, kBuckets> topStart{};
};
// For a column col[1..30]: the largest j with col[j] > v, given
// col[1] > v >= col[30] (falling), or with col[j] < v, given
// col[1] < v <= col[30] (rising). Bisection, and the same from the index.
int falling_interval(const double* col, double v);
int rising_interval(const double* col, double v);
IntervalIndex make_falling_index(const double* col);
IntervalIndex make_rising_index(const double* col);
int rising_interval(const IntervalIndex& index, const double* col, double v);

// The bucket of a distance: its leading exponent and three mantissa bits,
// eight buckets per octave, monotone in the value. Inline: the soil columns
// query it several times per layer and iteration.
inline int interval_bucket(double x, std::int64_t base) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::int64_t k = static_cast<std::int64_t>(bits >> (52 - 3)) - base;
    return k < 0 ? 0 : k >= IntervalIndex::kBuckets ? IntervalIndex::kBuckets - 1 : static_cast<int>(k);
}

// A cell's own water-content range [lo, hi] is given to the look-ups when lo
// is 0 or more (a residual content of 0 is a range too) and hi above 0; the
// callers without one pass -1.
inline bool cell_range_given(double lo, double hi) { return lo >= 0 && hi > 0; }

// One layer's suction-table look-ups with the cell's water-content range
// bound: what SuctionFromTheta and RelConductivityFromTheta set up per call,
// set up once. The same arithmetic, so the same bits.
struct LayerLookup {
    const double* theta = nullptr;      // water content, suction and conductivity columns 1..30
    const double* suction = nullptr;
    const double* condTheta = nullptr;
    const double* relCond = nullptr;
    const IntervalIndex* thetaIndex = nullptr;
    const IntervalIndex* condIndex = nullptr;
    double thetaRes = 0.0, poreSpan = 0.0;  // theta_res, theta_sat - theta_res
    double lo = 0.0, range = 0.0;           // the cell's lower bound and hi - lo
    bool bounded = false;                   // both bounds above 0
    bool flat = false;                      // hi == lo: an empty range counts as saturated
    double Suction(double theta) const;
    double RelConductivity(double theta, double factor) const;
};

class SoilType {
public:
    static constexpr int kTablePoints = 30;  // suction table points, index 1..30
    using Column = std::array<double, kTablePoints + 1>;
    using LayerList = std::vector<double>;  // index 0..LayerCount

    SoilType();
    explicit SoilType(int code);

    // ---- reading (the soil-table reader and the layered snow model) ----
    // A one-line row: 6 values, or all 15 in the Varivazu build (variant 2).
    void ReadOldStyleEntry(DiagnosticsLog& log, const std::string& line, int modelVariant);
    // A "MultipleHorizons" block, all its lines joined. rows, when given,
    // stands on the entry: its warnings name the place.
    void ReadMultipleHorizonsBlock(DiagnosticsLog& log, const std::string& text, const TableRows* rows = nullptr);
    // A per-horizon key (its last occurrence); with horizonCount < 1 the layer
    // counts of `layers`, which set HorizonCount. Result: layers written. A
    // list shorter than the horizons gives the rest its last number, numbers
    // beyond the horizons are not read: each with a WARNING (through rows).
    int ReadHorizonValues(DiagnosticsLog& log, const std::string& text, const std::string& key, LayerList* out,
                          int& horizonCount, const TableRows* rows = nullptr);
    // A one-value key (its first occurrence).
    void ReadValue(DiagnosticsLog& log, const std::string& text, const std::string& key, double& out);
    void ReadGrainSizeDist(DiagnosticsLog& log, const std::string& text);

    // ---- table building ----
    void BuildSuctionTables(int layer);
    void BuildHeadTables(int layer, double scale);
    // A layer's interval index after its suction-table columns were filled by hand.
    void IndexSuctionTables(int layer);

    // ---- suction-table queries; lo, hi: the cell's water-content range,
    // given when cell_range_given (pass -1, -1 for none) ----
    double SuctionFromTheta(int layer, double theta, double lo, double hi) const;
    double ThetaFromSuction(int layer, double suction, double lo, double hi) const;
    double RelConductivityFromTheta(int layer, double theta, double factor, double lo, double hi) const;
    // Both of them for one layer and range, bound once for many queries.
    LayerLookup Lookup(int layer, double lo, double hi) const;
    const double* GetKsat() const { return ksat.data(); }

    // ---- head-table queries (after BuildHeadTables); positions offset + i ----
    void SaturationAndCapacityFromHead(int offset, double* sat, double* cap, const double* head,
                                       const double* theta, const double* lo, const double* hi) const;
    // One layer of SaturationAndCapacityFromHead, without the capacity.
    double SaturationAtHead(int layer, double head, double theta, double lo, double hi) const;
    // The same in two parts, for many heads at one water content: the layer's
    // head offset at that content, then the saturation at a head with it.
    double HeadOffsetFor(int layer, double theta, double lo, double hi) const;
    double SaturationAtOffset(int layer, double head, double offset) const;
    void SaturationFromHead(double* sat, const double* head, const double* theta) const;
    void CapacityFromHead(double* cap, const double* head, const double* theta) const;
    double HeadOffsetAt(int layer, double x) const;

    // ---- thermal and frozen soil ----
    void HeatCapacity(int offset, const double* T, double* out, const double* liquid, const double* extra,
                      double rhoWater, double cWater, double cIce0, double cIce20, const double* theta) const;
    void FrozenConductivities(double* out, const double* liquid, const double* theta,
                              const double* thetaRef) const;
    void ApplyGlobalPsiFC(int mode, double value);

    // ---- data ----
    std::string Name;  // at most 199 characters
    std::int32_t Code = 0;
    std::int32_t Method = 0;
    double isArcVegType = 0.0;
    bool ArcVegFlag = false;
    double FCap = 0.0;
    double mSB = 0.0;
    double mSBMinusFCap = 0.0;
    double ksat_topmodel = 0.0;
    double suction = 0.0;
    std::int32_t CondTableSize = 0;
    std::int32_t SuctionTableSize = 0;
    std::int32_t LayerCount = 0;
    std::int32_t HorizonCount = 0;
    std::vector<std::int32_t> LayersPerHorizon;  // [0] the sum
    std::vector<Column> CondTheta, RelCond;      // per layer
    std::vector<Column> Theta, Suction;          // per layer
    LayerList ksat;
    LayerList thickness;
    LayerList theta_sat;
    LayerList theta_res;
    LayerList psi_FC;  // cm
    bool PsiFCDefaulted = false;
    LayerList Par_n;
    LayerList Par_m;
    LayerList alpha;
    LayerList Par_tau;
    LayerList k_recession;
    double KsatRecessionBase = 0.0;
    double maxratio = 0.0;
    double EvapMaxDepth = 0.1;
    double MaxInterflowDepth = 0.0;
    double ThicknessScaling = 0.0;
    double TotalDepth = 0.0;
    double PMacroThresh = 1.0;  // m/s
    double MacroCapacity = 0.0;  // m/s
    double MacroDepth = 0.0;
    double CapacityRedu = 1.0;
    double sand = 0.3333, silt = 0.3333, clay = 0.3334;
    double stones1 = 0.0, stones2 = 0.0, stones3 = 0.0, stones4 = 0.0;
    double SU_PAR00 = 0.0, SU_PAR01 = 0.0, SU_PAR02 = 0.0, SU_PAR03 = 0.0, SU_PAR04 = 0.0, SU_PAR05 = 0.0;
    double SU_PAR06 = 0.0, SU_PAR07 = 0.0, SU_PAR08 = 0.0, SU_PAR09 = 0.0, SU_PAR10 = 0.0;
    LayerList DryHeatCapacity;
    LayerList DryDensity;
    LayerList DryThermalConduct;
    double KMinFrozenSoil = -1.0;
    double LogKMinFrozenSoil = -20.0;
    double HeadTableLowestHead = -10.0;
    double ThermalCacheSolid = -1.0;
    double ThermalCacheWater = -1.0;
    std::int32_t HeadTableSteps = 1000;
    std::vector<std::vector<double>> HeadSat, HeadCap, HeadOffset;  // per layer
    LayerList HeadScale;  // per layer: the head of a temperature of 1 (BuildHeadTables)

private:
    // Per layer: where the interval search of the three columns starts.
    struct LayerIndex {
        IntervalIndex theta, condTheta, suction;
    };
    std::vector<LayerIndex> index_;

    void MakeLayerLists(int layers, bool blockForm);
    void MakeTables();
    // The grain-size checks of a block; `text` runs from its "{".
    void CheckGrainSizes(DiagnosticsLog& log, const std::string& text) const;
    void ApplyConductivityRecession();
    // Saturation and capacity of one layer at a head, the cell's water content
    // at `fraction` of its range.
    void HeadLookup(int layer, double head, double fraction, double& sat, double& cap) const;
    // The table part of it (the curve's law past its end), at a head already
    // shifted by the offset; cap may be null.
    void HeadLookupShifted(int layer, double shifted, double& sat, double* cap) const;
};

// Entries 0..count; entry 0 is no soil type and holds count in its Code.
class SoilTable {
public:
    SoilTable() = default;
    int count() const { return static_cast<int>(entries.size()) - 1; }
    SoilType& operator[](int i) { return entries[static_cast<std::size_t>(i)]; }
    const SoilType& operator[](int i) const { return entries[static_cast<std::size_t>(i)]; }
    std::vector<SoilType> entries;
};

// ---- the queries the soil columns call per layer and iteration ----

inline int falling_interval(const IntervalIndex& index, const double* col, double v) {
    if (!index.valid) return falling_interval(col, v);
    // A NaN lands in the top bucket, whose start is 1, as bisection ends.
    int j = v > index.middle ? index.topStart[static_cast<std::size_t>(interval_bucket(col[1] - v, index.topBase))]
                             : index.start[static_cast<std::size_t>(interval_bucket(v - col[30], index.base))];
    while (col[j + 1] > v) ++j;
    return j;
}

inline LayerLookup SoilType::Lookup(int layer, double lo, double hi) const {
    const std::size_t l = static_cast<std::size_t>(layer);
    LayerLookup k;
    if (l >= Theta.size() || l >= index_.size()) return k;  // a layer the type lacks: never queried
    k.theta = Theta[l].data();
    k.suction = Suction[l].data();
    k.condTheta = CondTheta[l].data();
    k.relCond = RelCond[l].data();
    k.thetaIndex = &index_[l].theta;
    k.condIndex = &index_[l].condTheta;
    k.thetaRes = theta_res[l];
    k.poreSpan = theta_sat[l] - k.thetaRes;
    k.lo = lo;
    k.range = hi - lo;
    k.bounded = cell_range_given(lo, hi);
    k.flat = !(hi != lo);
    return k;
}

inline double LayerLookup::Suction(double v) const {
    const double* col = theta;
    const double* suct = suction;
    if (bounded) v = !flat ? thetaRes + (v - lo) / range * poreSpan : thetaRes + poreSpan;
    if (col[SoilType::kTablePoints] >= v) return suct[SoilType::kTablePoints];
    if (v >= col[1]) return 0.0;
    const int j = falling_interval(*thetaIndex, col, v);
    const int k = j + 1;
    const double w = (v - col[k]) / (col[j] - col[k]);
    return (1.0 - w) * suct[k] + w * suct[j];
}

inline double LayerLookup::RelConductivity(double theta, double factor) const {
    const double* col = condTheta;
    const double* rel = relCond;
    const double tr = thetaRes;
    double v;
    if (bounded)
        v = !flat ? tr + factor * poreSpan * (theta - lo) / range : tr + factor * poreSpan;
    else
        v = tr + factor * (theta - tr);
    if (v < tr) v = tr;
    if (col[SoilType::kTablePoints] > v) return rel[SoilType::kTablePoints];
    if (v >= col[1]) return 1.0;
    const int j = falling_interval(*condIndex, col, v);
    const int k = j + 1;
    const double w = (v - col[k]) / (col[j] - col[k]);
    return (1.0 - w) * rel[k] + w * rel[j];
}

inline double SoilType::SuctionFromTheta(int layer, double theta, double lo, double hi) const {
    return Lookup(layer, lo, hi).Suction(theta);
}

inline double SoilType::RelConductivityFromTheta(int layer, double theta, double factor, double lo, double hi) const {
    return Lookup(layer, lo, hi).RelConductivity(theta, factor);
}

// Reads [soil_table] and [GlobalSoilParameters] from the reader's open control
// file. Every failure logs a FATAL entry and throws its code; nothing half-read
// is returned.
std::unique_ptr<SoilTable> read_soil_table(TableSource reader, int modelVariant);
