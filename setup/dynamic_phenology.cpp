// The daily advance of the dynamic phenology: forcing and chilling sums per
// cell and land-use layer, the start of the vegetation and, for the methods
// with their own fixpoint lists, the days the cell reaches its fixpoints.
#include <cmath>

#include "core/parallel.h"
#include "setup/defaultini.h"

namespace {

// Forcing rate of a daily mean over a base temperature.
inline double sigmoid_rate(double t, double base) {
    // Zero at or below the base; above it a logistic curve in the excess t - base that reaches
    // half its top of 28.4 at 18.4 degrees over the base, so t = base + 18.4 gives 14.2.
    return t > base ? 28.4 / (1.0 + std::exp(-0.185 * (t - base - 18.4))) : 0.0;
}

// Chilling rate: rises from lo to 1 at opt and falls back to 0 at hi.
inline double chilling_rate(double t, double lo, double opt, double hi) {
    // Outside the open interval (lo, hi) nothing counts; with lo 0, opt 5 and hi 10, both t = 2.5
    // and t = 7.5 give 0.5.
    if (t <= lo || t >= hi) return 0.0;
    if (t <= opt) return (t - lo) / (opt - lo);
    return (t - hi) / (opt - hi);
}

// A cell's fixpoint list: levels 0..top, the type's fixpoints 1..f and, when
// there is room, the end mark (nodata) after them.
struct FixpointList {
    // Level 0 is used by method 5 for the threshold in force; levels 1..top hold days, negative
    // for a fixpoint not reached yet.
    double* q;
    int f;    // the type's fixpoints held in the list
    int top;  // last level of the stack
    double endMark;

    // A level past the stack counts as the end as well, so lookups never read beyond top.
    bool is_end(int i) const { return i > top || q[i] == endMark; }
    // The first fixpoint from 1 whose day is not before d, not set yet, or
    // the last before the end; never past the stack.
    int interval(double d) const {
        // With q[1] = 90, q[2] = 120 and d = 100, level 1 is passed because 90 is before d, and
        // the search stops at 2.
        int j = 1;
        while (j < top && !(q[j] >= d || q[j] <= 0.0 || is_end(j + 1))) ++j;
        return j;
    }
    // Fixpoint j reached today; the next one follows at its nominal distance.
    void reach(int j, double d, const LanduseType& type) const {
        // Levels outside 1..top are ignored; the next level is set only while it is one of the
        // type's f fixpoints.
        if (j < 1 || j > top) return;
        q[j] = d;
        if (j + 1 <= f) q[j + 1] = d + type.GetJulDay(j + 1);
    }
    void reset(const LanduseType& type) const {
        // Only levels 1..f go back to the type's days; level 0 and levels above f keep their
        // values.
        for (int i = 1; i <= f; ++i) q[i] = type.GetJulDay(i);
    }
};

}  // namespace

void defaultini::UpdateDynamicPhenology(int dayOfYear, int layerCount) {
    // Nothing advances when dynamic phenology is off, there is no land-use table or no forcing
    // sums were set up.
    if (!dynamicPhenologyInUse || !landuse || forcingSums.empty()) return;
    LanduseTable& table = *landuse;
    const int m = table.count();
    // Done once per type before the cells, since the scheme flag lives in the type and every cell
    // of that type reads it: on its dormancy start day t0 a method 4 or 6 type leaves the DP1
    // scheme.
    for (int i = 1; i <= m; ++i) {
        LanduseType& type = table[i];
        if ((type.GetMethod() == 4 && dayOfYear == type.GetDP2_t0_dorm()) ||
            (type.GetMethod() == 6 && dayOfYear == type.GetDP4_t0_dorm()))
            type.SetUseDP1Scheme(false);
    }
    // Layers count from 1, so slot 0 of the per-layer grids is not a layer and the layer count is
    // capped at size - 1.
    const int layers = std::min(layerCount, static_cast<int>(forcingSums.size()) - 1);
    const double d = dayOfYear;
    const double nodata = domain.nodata;
    const int top = maxFixpointCount;
    // Used only to decide whether the row loop is worth spreading over threads.
    const long cells = static_cast<long>(domain.nrows) * domain.ncols * (layers > 0 ? layers : 1);

#pragma omp parallel for schedule(dynamic, 4) if (worth_threads(cells))
    // Each row goes to one thread, and every value written below belongs to that row's cell, so
    // threads never write the same cell.
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // A zone value not above nodata, NaN included, marks a cell outside the area.
            if (!(zoneGrid[r][c] > nodata)) continue;
            const double t = temperatureAvg[r][c];
            for (int k = 1; k <= layers; ++k) {
                const double v = landuseLayers[static_cast<size_t>(k)][r][c];
                // The layer value must name a type 1..m; it is truncated, so 3.7 names type 3, and
                // 0, nodata or NaN skip the layer.
                if (!(v >= 1.0 && v < m + 1.0)) continue;
                const LanduseType& type = table[static_cast<int>(v)];
                const int method = type.GetMethod();
                // Only methods 3 to 6 are dynamic; any other type leaves its sums alone.
                if (method < 3 || method > 6) continue;
                const size_t at = static_cast<size_t>(k);
                double& F = forcingSums[at][r][c];
                double& P = phenoStarts[at][r][c];
                double& U = chillingSums[at][r][c];
                double& G = forcingThresholds[at][r][c];
                // Leaf fall is kept per cell, not per layer, so each layer's method may set or
                // clear it.
                double& Lf = leafFallStart[r][c];
                // The list's f is capped at the stack top so writes stay in the stack; n below
                // keeps the type's full count.
                const FixpointList list{multipleStartTimes.empty() ? nullptr : multipleStartTimes[at][r][c],
                                        std::min(type.GetFixpointCount(), top), top, nodata};
                const int n = type.GetFixpointCount();

                // h stays 0 without a moisture grid or below the dry limit; from dryLimit 50, a
                // moisture of 100 gives 0.5.
                double h = 0.0;
                const double dryLimit = type.GetHReduDry();
                if (rootZoneMoisture && rootZoneMoisture[r][c] >= dryLimit && dryLimit != 150.0)
                    h = (rootZoneMoisture[r][c] - dryLimit) / (150.0 - dryLimit);
                const double stress = type.GetStressFactorDynPhen();
                // With a positive stress factor forcing is scaled by 1 + h * stress: x = 10, h =
                // 0.5 and stress 0.4 add 12.
                const auto add = [&](double x) { F += stress > 0.0 ? x * (1.0 + h * stress) : x; };

                // Method 3 always uses this scheme, methods 4 and 6 only while the type's DP1 flag
                // is still set.
                if (method == 3 || type.GetUseDP1Scheme()) {
                    // Forcing adds up only before the start (P negative) and from t1 on; the start
                    // is the first day the sum goes past F*.
                    if (P < 0.0 && d >= type.GetDP1_t1_dorm()) {
                        add(sigmoid_rate(t, type.GetDP1_T_Bf()));
                        if (F > type.GetFStar()) {
                            P = d;
                            // Methods 5 and 6 also mark the start as the fixpoint the day falls
                            // in.
                            if ((method == 5 || method == 6) && list.q) list.reach(list.interval(d), d, type);
                        }
                    }
                    if (dayOfYear == type.GetJDReset_TStart()) {
                        F = 0.0;
                        // -1 marks the vegetation as not started for the next season.
                        P = -1.0;
                        Lf = 0.0;
                        if (list.q) list.reset(type);
                    }
                } else if (method == 4) {
                    const int t0 = type.GetDP2_t0_dorm(), t1 = type.GetDP2_t1_dorm();
                    if (P < 0.0 && d >= t1) {
                        add(sigmoid_rate(t, type.GetDP2_T_Bf()));
                        if (F > G) P = d;
                    }
                    // The chilling window wraps the year end: days from t0 on and days before t1.
                    if (dayOfYear < t1 || dayOfYear >= t0)
                        U += chilling_rate(t, type.GetDP2_Offset_1(), type.GetDP2_T_Bc(), type.GetDP2_Offset_2());
                    if (dayOfYear == type.GetJDReset_TStart()) {
                        F = 0.0;
                        P = -1.0;
                    }
                    // Cleared after this day's addition, so the sum counts from t0.
                    if (dayOfYear == t0 - 1) U = 0.0;
                    // The threshold is fixed once, the day before forcing may begin at t1, from
                    // the chilling gathered so far.
                    if (dayOfYear == t1 - 1) G = type.GetDP2_Par_a() * std::exp(type.GetDP2_Par_b() * U);
                } else if (method == 5) {
                    // Method 5 has no meaning without a list; the layer is skipped.
                    if (!list.q) continue;
                    double* q = list.q;
                    const int l = list.interval(d);
                    const double threshold = type.GetForcingThreshold(l);
                    // Once fixpoint l's nominal day has come and its threshold is positive, the
                    // nominal day is written and level 0 takes that threshold.
                    if (l <= n && type.GetJulDay(l) <= dayOfYear && threshold > 0.0) {
                        q[l] = type.GetJulDay(l);
                        q[0] = threshold;
                    }
                    const double base = type.GetDP1_T_Bf();
                    add(t > base ? t - base : 0.0);
                    // A fixpoint still unset is reached today: one beyond the type's fixpoints at
                    // once with level 0 set to -1, one of them when forcing reaches its threshold.
                    if (q[l] < 0.0) {
                        if (l > n) {
                            q[l] = d;
                            q[0] = -1.0;
                        } else if (F >= threshold) {
                            q[l] = d;
                            q[0] = threshold;
                        }
                    }
                    // Runs after this day's step: fixpoints with a negative threshold or a nominal
                    // day before 2 keep their nominal day, all others become -1 and wait for
                    // forcing.
                    if (dayOfYear == 1) {
                        F = 0.0;
                        q[0] = 0.0;
                        for (int i = 1; i <= list.f; ++i)
                            q[i] = type.GetForcingThreshold(i) < 0.0 || type.GetJulDay(i) < 2 ? type.GetJulDay(i) : -1.0;
                    }
                } else {  // method 6
                    const int t0 = type.GetDP4_t0_dorm(), t1 = type.GetDP4_t1_dorm();
                    // Taken before today's update so the chilling rule below still sees the state
                    // the day began with.
                    const bool notStarted = P < 0.0;
                    bool startedToday = false;
                    if (P < 0.0 && d >= t1) {
                        const int j = list.q ? list.interval(d) : 0;
                        const double base = type.GetDP4_T1();
                        // Degree days over T1, counted from the base itself.
                        add(t >= base ? t - base : 0.0);
                        if (F > G) {
                            P = d;
                            startedToday = true;
                            if (list.q) list.reach(j, d, type);
                        }
                    }
                    // Before the start every day counts except a start day that lies before t0;
                    // after the start only days from t0 on.
                    const bool counts = notStarted ? !(startedToday && dayOfYear < t0) : dayOfYear >= t0;
                    // A chilling day is one with a mean at or below T0.
                    if (counts && t <= type.GetDP4_T0()) U += 1.0;
                    if (dayOfYear == type.GetJDReset_TStart()) {
                        F = 0.0;
                        P = -1.0;
                        Lf = 0.0;
                        if (list.q) list.reset(type);
                    }
                    if (dayOfYear == t0 - 1) U = 0.0;
                    // While not started the threshold follows chilling daily from t1 - 1 on: a =
                    // 100, b = -10 and U = e^2 give 80; with no chilling it is a alone.
                    if (dayOfYear >= t1 - 1 && P < 0.0)
                        G = U > 0.0 ? type.GetDP4_Par_a() + type.GetDP4_Par_b() * std::log(U) : type.GetDP4_Par_a();
                    // Leaf fall is looked for only from t_xs1 on, after the start, and until it
                    // has been set.
                    if (dayOfYear >= type.GetDP4_t_xs1() && Lf <= 0.0 && P > 0.0) {
                        double& cold = temperatureHistory[r][c][0];
                        // Counts consecutive days with a moving mean below the xylem stop; one
                        // warmer day starts the count again.
                        cold = temperatureMovingMean[r][c] < type.GetDP4_T_xylstop() ? cold + 1.0 : 0.0;
                        const int s = type.GetDP4_SPSLF();
                        const bool starts =
                            cold >= 5.0 || (s >= 0 && s <= n && dayOfYear >= type.GetJulDay(s)) || s > n;
                        if (starts) {
                            // A leaf-fall fixpoint outside the list names nothing to move.
                            if (list.q && s >= 1 && s <= list.f) {
                                double* q = list.q;
                                // The next fixpoint keeps its distance: q[s] = 250, q[s + 1] = 280
                                // and d = 240 give 270.
                                if (s + 1 <= list.f) q[s + 1] = q[s + 1] + d - q[s];
                                q[s] = d;
                                // Earlier fixpoints that are later than today, unset or before
                                // their predecessor become the day before, so the list stays in
                                // order.
                                for (int i = 1; i <= s - 1; ++i)
                                    if (q[i] > d || q[i] < 0.0 || q[i] < q[i - 1]) q[i] = d - 1.0;
                            }
                            // A nonzero leaf fall day stops further checks until the reset day
                            // clears it.
                            Lf = d;
                        }
                    }
                }
            }
        }
    }
}
