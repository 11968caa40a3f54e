// One Varivazu iteration's heads, layer fluxes, interflow, drainage and the
// balancing of each boundary flux, and the water-content update.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "unsatzon/column_kernel_support.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzonmodellklasse.h"

using unsatzon::curve_of;
using unsatzon::kFieldCapacitySuction;
using unsatzon::liquid_factor;
using unsatzon::LayerCurve;

namespace {

// Heads after the step may differ by this much (m) and still count as agreeing.
constexpr double kHeadTolerance = 0.001;
// The number of halving moves BalanceInterface makes on the flux factor. Its shortcut tests the
// last factor the moves can reach, 2^-51.
constexpr int kBalanceMoves = 51;

double suction_at(const LayerCurve& c, double theta) { return c.lookup.Suction(theta); }

double rel_conductivity(const LayerCurve& c, double theta, double factor) {
    return c.lookup.RelConductivity(theta, factor);
}

// Bit for bit, so that a NaN or a signed zero counts as itself.
bool same_bits(double a, double b) {
    // memcpy compares the representations. With ==, NaN would never equal itself and +0 would
    // equal -0, and a reused look-up would then differ from a fresh one.
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// The lowest layer the iteration reaches (ActiveBottom).
inline int active_bottom(int n, int groundwaterLayer, int excessIce, int evaporationLayer, const double* riverInflow,
                         const double* riverOutflow) {
    // Starts at the deeper of the groundwater and evaporation layers (at least 0). It moves down
    // while the layer below has river exchange or lies above the excess-ice layer, then reaches
    // two layers further, capped at n. Example: n=10, groundwater 3, evaporation 2, no river, no
    // ice: s=3, giving 5.
    int s = std::max(std::max(groundwaterLayer, evaporationLayer), 0);
    while (s < n && (riverInflow[s + 1] > 0 || riverOutflow[s + 1] > 0 || s + 1 < excessIce)) ++s;
    return std::min(n, s + 2);
}

// Does the head difference after the step keep the direction of the current one?
bool consistent(double head, double headBelow, double hV, double hJ) {
    // If the current head is above the one below, the heads after the step may not reverse by more
    // than the tolerance; the opposite case is handled alike. Equal current heads always count as
    // consistent.
    if (head > headBelow) return !(hJ > hV + kHeadTolerance);
    if (head < headBelow) return !(hJ < hV - kHeadTolerance);
    return true;
}

}  // namespace

// ------------------------------------------------------------ set-up of the kernels

void unsatzonmodellklasse::PrepareColumnKernels() {
    // Caches field-capacity theta per soil-table entry (from 1) and per layer 0..LayerCount. Entry
    // 0 holds the snow type. Without a soil table the cache stays empty. An entry whose Theta is
    // too short stays all zeros.
    fieldCapacityTheta_.clear();
    if (!soilTable) return;
    fieldCapacityTheta_.resize(static_cast<std::size_t>(soilTable->count()) + 1);
    auto fill = [](const SoilType& t, std::vector<double>& out) {
        out.assign(static_cast<std::size_t>(std::max(t.LayerCount, 0)) + 1, 0.0);
        if (t.Theta.size() < out.size()) return;
        for (int k = 0; k <= t.LayerCount; ++k)
            out[static_cast<std::size_t>(k)] = t.ThetaFromSuction(k, kFieldCapacitySuction, -1.0, -1.0);
    };
    for (int e = 1; e <= soilTable->count(); ++e)
        fill((*soilTable)[e], fieldCapacityTheta_[static_cast<std::size_t>(e)]);
    if (config.snowType) fill(*config.snowType, fieldCapacityTheta_[0]);
}

// The same mapping onto the cell's bounds as the table query, so the cached
// value equals a fresh look-up bit for bit.
double unsatzonmodellklasse::FieldCapacity(const SoilType& t, int entry, int layer, double lo, double hi) const {
    // Rescales the cached value from the type's residual-to-saturated range into the cell's
    // lo..hi. Example: residual 0.05, saturated 0.45, cached 0.25 gives the share 0.5; with lo 0.1
    // and hi 0.5 this is 0.3. A zero range returns hi.
    const double r = fieldCapacityTheta_[static_cast<std::size_t>(entry)][static_cast<std::size_t>(layer)];
    if (!cell_range_given(lo, hi)) return r;
    const double tr = t.theta_res[static_cast<std::size_t>(layer)];
    const double range = t.theta_sat[static_cast<std::size_t>(layer)] - tr;
    return range != 0 ? lo + (r - tr) / range * (hi - lo) : hi;
}

int unsatzonmodellklasse::GroundwaterLayerOf(int row, int col) const {
    const int n = config.maxLayerCount;
    const double v = outputs.groundwaterLevel ? outputs.groundwaterLevel[row][col] : n;
    // A missing grid, a NaN or a value below 1 gives the deepest layer n. Other values are
    // truncated and capped at n, so 3.7 gives layer 3.
    if (!(v >= 1.0)) return n;
    return v >= n ? n : static_cast<int>(v);
}

int unsatzonmodellklasse::ExcessIceLayer(int row, int col) const {
    const int n = config.maxLayerCount;
    // Returns the first layer 1..n-1 with a positive excess-ice factor. Without ArcVeg, without
    // the grid or with a single layer it returns -9999.
    if (!(config.arcVegSwitch > 0) || !outputs.excessIceFactor || n <= 1) return -9999;
    const double* factor = outputs.excessIceFactor[row][col];
    for (int k = 1; k <= n - 1; ++k)
        if (factor[k] > 0) return k;
    return -9999;
}

// Heads, fluxes, limitation and update share this bottom: a layer that one of
// them reaches and another does not gains or loses water unbooked.
int unsatzonmodellklasse::ActiveBottom(int row, int col, int evaporationLayer, const double* riverInflow,
                                       const double* riverOutflow) const {
    return active_bottom(config.maxLayerCount, GroundwaterLayerOf(row, col), ExcessIceLayer(row, col),
                         evaporationLayer, riverInflow, riverOutflow);
}

int unsatzonmodellklasse::FrameBottom(const SoilColumn& col, const FluxFrame& frame) const {
    // A frame whose bottom was already found (0 or more) skips the search.
    if (frame.bottom >= 0) return frame.bottom;
    return active_bottom(config.maxLayerCount, frame.groundwaterLayer, frame.excessIce, col.evaporationLayer,
                         col.riverInflow, col.riverOutflow);
}

// ------------------------------------------------------------ heads and update

double unsatzonmodellklasse::DarcyFlux(double k, double headUpper, double headLower, double thicknessUpper,
                                       double thicknessLower) {
    // Positive results flow upward into the upper layer. Example: heads -0.5 above and -1.0 below,
    // k 1e-6 m/s, both 0.2 m thick: 0.5·1e-6/(-0.2) = -2.5e-6 m/s, which is downward.
    return (headUpper - headLower) * k / (-(thicknessUpper + thicknessLower) / 2.0);
}

void unsatzonmodellklasse::BindLayerCurves(SoilColumn& col, int from, int to) const {
    const double* bottom = col.bottomElevation;
    for (int j = from; j <= to; ++j) {
        // Binds layer j's curve with its own bounds. curveAbove reads layer j with the upper
        // layer's bounds, and only boundaries below topIndex+1 use it.
        col.curve[j] = curve_of(j, col.type, config.snowType, config.snowLayerCount, col.thetaLow[j], col.thetaHigh[j]);
        // Read only as the lower layer of a boundary.
        if (j > col.topIndex + 1) {
            // Equal bounds bind alike: a lower bound above 0 has one form.
            const bool same = col.thetaLow[j - 1] == col.thetaLow[j] && col.thetaHigh[j - 1] == col.thetaHigh[j];
            col.curveAbove[j] = same ? col.curve[j]
                                     : curve_of(j, col.type, config.snowType, config.snowLayerCount,
                                                col.thetaLow[j - 1], col.thetaHigh[j - 1]);
            col.curve[j].sameBoundsAbove = same;
        }
        col.liquidShare[j] =
            liquid_factor(col.liquidFraction, j, config.dSEeffectivenessSoil, config.dSEeffectiveness);
        // bottom[j-1] is the top of layer j, so the depth is positive while elevations fall
        // downward.
        col.midElevation[j] = (bottom[j - 1] + bottom[j]) / 2.0;
        col.layerDepth[j] = bottom[j - 1] - bottom[j];
    }
}

inline void unsatzonmodellklasse::BindThrough(SoilColumn& col, int to) const {
    // boundTo marks the deepest bound layer, and layers above it are never rebound. A column whose
    // bounds or arrays change must lower boundTo first, as LendScratchCurves does.
    if (to <= col.boundTo) return;
    BindLayerCurves(col, col.boundTo + 1, to);
    col.boundTo = to;
}

// A kernel called with its own arrays binds its curves in a column of the
// thread's, made on its first call: the cell loop never comes here.
void unsatzonmodellklasse::LendScratchCurves(SoilColumn& view) const {
    // The scratch column only grows: it is reallocated when either layer count exceeds what it
    // holds.
    thread_local SoilColumn scratch;
    if (scratch.layerCount < config.maxLayerCount || scratch.snowLayerCount < config.snowLayerCount)
        scratch.Allocate(config.snowLayerCount, config.maxLayerCount);
    view.curve = scratch.curve;
    view.curveAbove = scratch.curveAbove;
    view.liquidShare = scratch.liquidShare;
    view.midElevation = scratch.midElevation;
    view.layerDepth = scratch.layerDepth;
    view.boundTo = view.topIndex;
}

void unsatzonmodellklasse::ComputeHydraulicHeads(int topIndex, int row, int col, int iteration,
                                                  int* evaporationLayer, const SoilType* type, double* meanSuction,
                                                  const double* riverInflow, const double* riverOutflow,
                                                  double* suctionOld, const double* thetaOld,
                                                  const double* thetaMean, double* head,
                                                  const double* bottomElevation, const double* liquidFraction,
                                                  const double* thetaLow, const double* thetaHigh) {
    // Wraps the caller's arrays in a view and runs ColumnHeads with a frame of drainage distance
    // 0. Only the mean suction is written back; the evaporation layer is read, not changed.
    SoilColumn view = unsatzon::borrowed_column(
        *type, 0, 0.0,
        {{&SoilColumn::riverInflow, riverInflow}, {&SoilColumn::riverOutflow, riverOutflow},
         {&SoilColumn::suctionOld, suctionOld}, {&SoilColumn::thetaOld, thetaOld},
         {&SoilColumn::thetaMean, thetaMean}, {&SoilColumn::head, head},
         {&SoilColumn::bottomElevation, bottomElevation}, {&SoilColumn::thetaLow, thetaLow},
         {&SoilColumn::thetaHigh, thetaHigh}});
    view.topIndex = topIndex;
    view.evaporationLayer = *evaporationLayer;
    view.liquidFraction = liquidFraction;
    view.meanSuction = *meanSuction;
    LendScratchCurves(view);
    ColumnHeads(view, row, col, iteration, FluxFrameOf(row, col, 0.0));
    *meanSuction = view.meanSuction;
}

void unsatzonmodellklasse::ColumnHeads(SoilColumn& col, int row, int column, int iteration,
                                       const FluxFrame& frame) const {
    const int gw = frame.groundwaterLayer;
    const double* bottomElevation = col.bottomElevation;
    const double* thetaMean = col.thetaMean;
    double* suctionOld = col.suctionOld;
    double* head = col.head;
    // The table's elevation, placed the groundwater distance above layer 0's bottom, decides the
    // head of the groundwater layer.
    const double table = bottomElevation[0] + outputs.groundwaterDistance[row][column];
    const int bottom = FrameBottom(col, frame);
    BindThrough(col, bottom);
    for (int j = col.topIndex + 1; j <= bottom; ++j) {
        const LayerCurve& c = col.curve[j];
        const double f = col.liquidShare[j];
        // The iteration starts from the old contents: one look-up serves both.
        const double x = f * thetaMean[j];
        double now;
        if (iteration == 0) {
            const double old = f * col.thetaOld[j];
            suctionOld[j] = suction_at(c, old);
            now = same_bits(x, old) ? suctionOld[j] : suction_at(c, x);
        } else {
            now = suction_at(c, x);
        }
        // The head uses the mean of the old and current suction. meanSuction ends as the deepest
        // processed layer's value.
        const double m = (now + suctionOld[j]) / 2.0;
        col.meanSuction = m;
        const double z = col.midElevation[j];
        // Above the groundwater layer the head is elevation minus suction. At that layer it is the
        // table when the table lies within the layer. Below it the head is never lower than the
        // groundwater layer's head.
        if (j < gw)
            head[j] = z - m;
        else if (j == gw)
            head[j] = bottomElevation[j] <= table && table <= bottomElevation[j - 1] ? table : z - m;
        else
            head[j] = head[gw] > z ? head[gw] : z - m;
    }
}

double unsatzonmodellklasse::UpdateWaterContent(int topIndex, int row, int col, int iteration,
                                                int* evaporationLayer, double dt, const double* riverInflow,
                                                const double* riverOutflow, double* theta, double* thetaMean,
                                                const double* thetaOld, const double* flux,
                                                const double* lateralOutflow, const double* thickness,
                                                std::int64_t* relaxation) {
    // Uses the same bottom as the heads and fluxes, so no reached layer is left out of the update.
    const int bottom = ActiveBottom(row, col, *evaporationLayer, riverInflow, riverOutflow);
    return UpdateWaterTo(bottom, topIndex, iteration, dt, riverInflow, riverOutflow, theta, thetaMean, thetaOld, flux,
                         lateralOutflow, thickness, relaxation);
}

double unsatzonmodellklasse::UpdateWaterTo(int bottom, int topIndex, int iteration, double dt,
                                           const double* riverInflow, const double* riverOutflow, double* theta,
                                           double* thetaMean, const double* thetaOld, const double* flux,
                                           const double* lateralOutflow, const double* thickness,
                                           std::int64_t* relaxation) const {
    // From iteration 4 on, relaxation grows with the iteration; in iterations 1 to 3 it keeps its
    // last value. Example: iteration 4 gives r=1, so the mean is (mean+next)/2. Iteration 5 gives
    // r=2, so the mean is (2·mean+next)/3.
    if (iteration > 3) *relaxation = iteration - 3;
    const double r = static_cast<double>(*relaxation);
    double change = 0.0;
    for (int j = topIndex + 1; j <= bottom; ++j) {
        // flux[j] (the boundary below, positive upward) adds water and flux[j-1] removes it.
        // Lateral and river outflow leave and river inflow enters. The result is clamped to 0..1.
        double next = thetaOld[j] + (flux[j] - flux[j - 1] - lateralOutflow[j] - riverOutflow[j] + riverInflow[j]) *
                                        dt / thickness[j];
        next = std::clamp(next, 0.0, 1.0);
        const double previous = theta[j];
        change = std::max(change, std::fabs(previous - next));
        theta[j] = next;
        thetaMean[j] = iteration < 4 ? (previous + next) / 2.0 : (r * thetaMean[j] + next) / (r + 1.0);
    }
    // The largest change in theta of this pass, the measure the iteration tests.
    return change;
}

// ------------------------------------------------------------ layer fluxes

// Kr of the lower layer of one boundary is Kr of the upper layer of the next
// whenever both use the same bounds: taken once.
struct unsatzonmodellklasse::CarriedKr {
    // Valid only when the previous boundary's lower layer is a soil layer (J of at least 1).
    bool valid = false;
    double kr = 0.0;
};

void unsatzonmodellklasse::ComputeLayerFluxes(int topIndex, int row, int col, int soilTypeEntry,
                                              int evaporationLayer, double drainageDistance, double waterInput,
                                              double dt, int clayLayer, double* lateralOutflow, double* flux,
                                              double* riverInflow, double* riverOutflow, double* riverConcentration,
                                              const double* thetaLow, const double* thetaHigh,
                                              const double* thetaOld, const double* thetaMean,
                                              const double* bottomElevation, const double* head,
                                              const double* thickness, double* drainageFlux,
                                              double* totalRiverInflow, double* totalRiverOutflow,
                                              const double* liquidFraction, double* ks) {
    // Wraps the caller's arrays for LayerFluxes. The drainage and river totals are copied in and
    // written back after the call.
    SoilColumn view = unsatzon::borrowed_column(
        (*soilTable)[soilTypeEntry], soilTypeEntry, dt,
        {{&SoilColumn::lateralOutflow, lateralOutflow}, {&SoilColumn::flux, flux},
         {&SoilColumn::riverInflow, riverInflow}, {&SoilColumn::riverOutflow, riverOutflow},
         {&SoilColumn::thetaLow, thetaLow}, {&SoilColumn::thetaHigh, thetaHigh}, {&SoilColumn::thetaOld, thetaOld},
         {&SoilColumn::thetaMean, thetaMean}, {&SoilColumn::bottomElevation, bottomElevation},
         {&SoilColumn::head, head}, {&SoilColumn::thickness, thickness}, {&SoilColumn::ksat, ks}});
    view.topIndex = topIndex;
    view.evaporationLayer = evaporationLayer;
    view.liquidFraction = liquidFraction;
    view.drainageFlux = *drainageFlux;
    view.totalRiverInflow = *totalRiverInflow;
    view.totalRiverOutflow = *totalRiverOutflow;
    LendScratchCurves(view);
    LayerFluxes(view, row, col, drainageDistance, waterInput, clayLayer, riverConcentration);
    *drainageFlux = view.drainageFlux;
    *totalRiverInflow = view.totalRiverInflow;
    *totalRiverOutflow = view.totalRiverOutflow;
}

unsatzonmodellklasse::FluxFrame unsatzonmodellklasse::FluxFrameOf(int row, int column,
                                                                 double drainageDistance) const {
    FluxFrame frame;
    frame.groundwaterLayer = GroundwaterLayerOf(row, column);
    frame.excessIce = ExcessIceLayer(row, column);
    // Permafrost below the thaw depth conducts at the reduced rate.
    frame.thawDepth = -std::numeric_limits<double>::infinity();
    // Permafrost counts only where the thaw-depth grid exists and its value exceeds nodata.
    // Otherwise the thaw depth stays minus infinity and is never compared.
    frame.frozenBelow = inputs.permafrostThawDepth && inputs.permafrostThawDepth[row][column] > domain.nodata;
    if (frame.frozenBelow) frame.thawDepth = inputs.permafrostThawDepth[row][column];
    frame.drive = LateralDriveOf(row, column, drainageDistance);
    return frame;
}

void unsatzonmodellklasse::LayerFluxes(SoilColumn& col, int row, int column, double drainageDistance,
                                       double waterInput, int clayLayer, double* riverConcentration) {
    FrameFluxes(col, row, column, FluxFrameOf(row, column, drainageDistance), waterInput, clayLayer,
                riverConcentration);
}

void unsatzonmodellklasse::FrameFluxes(SoilColumn& col, int row, int column, const FluxFrame& frame,
                                       double waterInput, int clayLayer, double* riverConcentration) {
    const int gw = frame.groundwaterLayer;
    double b = waterInput;
    const bool frozenBelow = frame.frozenBelow;
    const double thawDepth = frame.thawDepth;
    // Over permafrost thawed less deeply than the first layer's thickness, the water input is
    // capped at the reduced conductivity.
    if (frozenBelow && col.thickness[1] > thawDepth) b = std::min(b, config.reducedKSat);
    col.flux[col.topIndex] = -b;
    if (config.groundwaterModelActive) {
        unsatzonmodellklasse::RiverExchangeFluxes(
            row, column, gw, col.riverInflow, col.riverOutflow, col.dt, riverConcentration, col.thetaLow,
            col.thetaHigh, col.thetaOld, col.thetaMean, col.type, col.bottomElevation, col.head, col.thickness,
            &col.totalRiverInflow, &col.totalRiverOutflow);
        col.flux[col.topIndex] = -b;
    }
    const int excessIce = frame.excessIce;
    const int last = LastFluxBoundary(col, gw, excessIce);
    // Binds one layer below the last boundary, because each boundary reads the layer beneath it.
    BindThrough(col, last + 1);
    // A frame that already carries saturated conductivities keeps them.
    if (!frame.ksatSet) SaturatedConductivities(col, last, frozenBelow, thawDepth);
    LateralDrive drive = frame.drive;
    // Each iteration finds the drainage anew: none when the drain layer gives no lateral flow.
    if (drive.drainLayer != -10000) col.drainageFlux = 0.0;
    BoundaryFluxes(col, gw, excessIce, last, clayLayer, drive);
    BalanceBoundaries(col, last);
    // The drains keep their share of a lateral outflow the balancing cut.
    if (drive.drainShare > 0) col.drainageFlux = drive.drainShare * col.lateralOutflow[drive.drainLayer];
}

// The lowest boundary whose flux the iteration computes.
int unsatzonmodellklasse::LastFluxBoundary(const SoilColumn& col, int groundwaterLayer, int excessIce) const {
    const int n = config.maxLayerCount;
    // Example: n=10, groundwater 3, evaporation 2, no river, no ice: S=4, and active_bottom gives
    // 5, so the last boundary is min(4, 4) = 4.
    int S = std::max(groundwaterLayer + 1, col.evaporationLayer);
    while (S < n && (col.riverInflow[S + 1] > 0 || col.riverOutflow[S + 1] > 0 || S < excessIce)) ++S;
    // The layer below the last boundary must be one the update reaches.
    return std::min(S, active_bottom(n, groundwaterLayer, excessIce, col.evaporationLayer, col.riverInflow,
                                     col.riverOutflow) - 1);
}

// Saturated conductivities down to the lowest layer a boundary reads.
void unsatzonmodellklasse::SaturatedConductivities(SoilColumn& col, int last, bool frozenBelow,
                                                   double thawDepth) const {
    double* ks = col.ksat;
    const double* soilKs = col.type->GetKsat();
    // Layers above 1 take the snow type's conductivity at offset snowLayerCount. Without a snow
    // type, layers below 0 read soil index 0.
    for (int k = col.topIndex + 1; k <= last + 1; ++k)
        ks[k] =
            k >= 1 || !config.snowType ? soilKs[std::max(k, 0)] : config.snowType->GetKsat()[k + config.snowLayerCount];
    if (!frozenBelow) return;
    double depth = 0.0;
    // Depth is summed from layer 1 downward. Every layer whose bottom lies deeper than the thaw
    // depth gets the reduced conductivity. Example: thaw 0.5 m and layers 0.3 m each: layer 1
    // (0.3) keeps its value, layer 2 (0.6) is reduced.
    for (int k = 1; k <= last + 1; ++k) {
        depth += col.thickness[k];
        if (depth > thawDepth) ks[k] = config.reducedKSat;
    }
}

unsatzonmodellklasse::LateralDrive unsatzonmodellklasse::LateralDriveOf(int row, int column,
                                                                     double drainageDistance) const {
    LateralDrive drive;
    drive.iceFactor =
        outputs.excessIceFactor && config.arcVegSwitch > 0 ? outputs.excessIceFactor[row][column] : nullptr;
    drive.drainageDistance = drainageDistance;
    const double zone = inputs.soilZoneGrid[row][column];
    // Zone codes outside 1..largestZoneCode, and indices outside the density table, give density 0
    // and so no slope-driven interflow.
    const int code = zone >= 1.0 && zone <= largestZoneCode ? static_cast<int>(zone) : 0;
    const int index = code > 0 ? inputs.soilZoneIndex[static_cast<std::size_t>(code)] : 0;
    const double density = index > 0 && static_cast<std::size_t>(index) < config.drainageDensity.size()
                               ? config.drainageDensity[static_cast<std::size_t>(index)]
                               : 0.0;
    // The slope is capped at 1. Example: density 2 and tangent 0.3 give 0.6.
    drive.slopeFactor = density * std::min(outputs.tangensBeta ? outputs.tangensBeta[row][column] : 0.0, 1.0);
    drive.drainLayer =
        inputs.drainageDepth && outputs.drainageLevel ? static_cast<int>(outputs.drainageLevel[row][column]) : -10000;
    return drive;
}

// Fluxes across the boundaries below layers topIndex+1..last, and the
// interflow and drainage of those layers.
void unsatzonmodellklasse::BoundaryFluxes(SoilColumn& col, int groundwaterLayer, int excessIce, int last,
                                          int clayLayer, LateralDrive& drive) {
    const double* ks = col.ksat;
    CarriedKr carry;
    for (int W = col.topIndex + 1; W <= last; ++W) {
        const int J = W + 1;
        const LayerCurve& cW = col.curve[W];
        const double fW = col.liquidShare[W];
        const double K = BoundaryConductivity(col, W, cW, fW, groundwaterLayer, excessIce, clayLayer, carry);
        // The class is final: direct calls, open to inlining.
        double q = unsatzonmodellklasse::DarcyFlux(K, col.head[W], col.head[J], col.thickness[W], col.thickness[J]);
        // No upward flux is allowed into layer 0 across its lower boundary.
        if (W == 0 && q > 0) q = 0.0;
        col.flux[W] = q;

        // Lateral flow is possible only above the groundwater layer or down to the excess-ice
        // layer, and only while the layer's bottom elevation minus its head stays below
        // kFieldCapacitySuction.
        const bool lateral = (W < groundwaterLayer || W <= excessIce) &&
                             col.bottomElevation[W] - col.head[W] < kFieldCapacitySuction;
        // Interflow needs a less permeable layer below (or the ArcVeg forms), drainage a drain.
        const bool interflowForm = ks[W] > ks[J] || (config.arcVegSwitch == 1 && W >= excessIce);
        if (!lateral || (!interflowForm && W != drive.drainLayer)) {
            col.lateralOutflow[W] = 0.0;
            continue;
        }
        LayerLateralOutflow(col, W, cW, fW, interflowForm, drive);
    }
}

// The conductivity across the boundary below layer W: the clay's, the
// saturated one below the table, else the mean of both layers' within the
// type's largest ratio.
double unsatzonmodellklasse::BoundaryConductivity(const SoilColumn& col, int W, const LayerCurve& cW, double fW,
                                                  int groundwaterLayer, int excessIce, int clayLayer,
                                                  CarriedKr& carry) const {
    const int J = W + 1;
    const double* ks = col.ksat;
    const double* thetaOld = col.thetaOld;
    const double* thetaMean = col.thetaMean;
    // The carried Kr was read with the bounds of the layer above.
    const bool reuse = carry.valid && cW.sameBoundsAbove;
    carry.valid = false;
    if (W == clayLayer || J == clayLayer) {
        const int q = W == clayLayer ? W : J;
        // A boundary touching the clay layer uses only that layer's Kr times kSatClay. The theta
        // is the mean of its old and current values.
        return rel_conductivity(cW, (thetaOld[q] + thetaMean[q]) / 2.0, fW) * config.kSatClay;
    }
    // Below both the table and the excess ice, the upper layer's saturated conductivity is used
    // unchanged.
    if (W > groundwaterLayer && W > excessIce) return ks[W];
    const LayerCurve& cJ = col.curveAbove[J];
    const double fJ = col.liquidShare[J];
    double krW = reuse ? carry.kr : rel_conductivity(cW, (thetaOld[W] + thetaMean[W]) / 2.0, fW);
    double krJ = rel_conductivity(cJ, (thetaOld[J] + thetaMean[J]) / 2.0, fJ);
    if (J >= 1) {
        carry.valid = true;
        carry.kr = krJ;
    }
    double ratio = cW.type->maxratio;
    if (W == 0) ratio = std::max(ratio, cJ.type->maxratio);
    // The two Kr may differ at most by the type's ratio. Example: ratio 10, krW 0.5, krJ 0.01: 0.5
    // > 0.1, so krJ becomes 0.05. A zero Kr then takes the other's value.
    if (krW > ratio * krJ)
        krJ = krW / ratio;
    else if (krJ > ratio * krW)
        krW = krJ / ratio;
    if (krW == 0)
        krW = krJ;
    else if (krJ == 0)
        krJ = krW;
    const double kW = krW * ks[W], kJ = krJ * ks[J];
    const double dW = col.thickness[W], dJ = col.thickness[J];
    // More than one layer above the groundwater layer the larger conductivity wins. Otherwise the
    // thickness-weighted harmonic mean is used. Example: 0.1 m each, 1e-5 and 1e-6:
    // 0.2·1e-11/(1.1e-6) ≈ 1.82e-6.
    if (W < groundwaterLayer - 1) return std::max(kW, kJ);
    if (kW == 0 && kJ == 0) return 0.0;
    return (dW + dJ) * kW * kJ / (kJ * dW + kW * dJ);
}

// Interflow and drainage of layer W, at most its water above field capacity.
void unsatzonmodellklasse::LayerLateralOutflow(SoilColumn& col, int W, const LayerCurve& cW, double fW,
                                               bool interflowForm, LateralDrive& drive) const {
    const int J = W + 1;
    const double* ks = col.ksat;
    const double dW = col.thickness[W], dt = col.dt;
    const double thetaMean = col.thetaMean[W];
    // Soil layers read the cache of their soil entry, and layers below 1 read entry 0 of the snow
    // type.
    const double fc = W >= 1 ? FieldCapacity(*col.type, col.soilTypeEntry, cW.layer, cW.lo, cW.hi)
                             : FieldCapacity(*config.snowType, 0, cW.layer, cW.lo, cW.hi);
    // The rate that would bring the layer down to field capacity within dt. Example: theta 0.35,
    // fc 0.30, 0.2 m, 3600 s: 2.78e-6 m/s. Below field capacity it is 0.
    const double above = std::max(0.0, (thetaMean - fc) * dW / dt);
    const double kr = rel_conductivity(cW, thetaMean, fW);
    const double plain = kr * ks[W] * dW;
    const bool iceInLayer = W >= 1 && drive.iceFactor && drive.iceFactor[W] > 0;
    const double switchOne = iceInLayer ? plain : plain * drive.slopeFactor;
    double interflow = 0.0;
    // With conductivity falling below the layer, the ArcVeg switch picks the form. Without that
    // fall, the ArcVeg forms apply only where interflowForm holds.
    if (ks[W] > ks[J]) {
        if (W <= 0)
            interflow = plain * config.dDrainageDensitiySnow;
        else if (config.arcVegSwitch == 0)
            interflow = plain * drive.slopeFactor;
        else if (config.arcVegSwitch == 1)
            interflow = switchOne;
        else
            interflow = plain;
    } else if (interflowForm) {
        interflow = W <= 0 ? plain * config.dDrainageDensitiySnow : switchOne;
    }
    double drained = 0.0;
    if (W == drive.drainLayer) {
        const double krFree = cW.type->RelConductivityFromTheta(cW.layer, thetaMean, fW, -1.0, -1.0);
        // Drains at no distance take all the water they can reach; a
        // negative distance is a gap in the grid: no drains there.
        const double L = drive.drainageDistance;
        double capacity = 0.0;
        // Drains at a positive distance L get a capacity from the free Kr, the saturated
        // conductivity, the thickness and cellsize/L.
        if (L > 0)
            capacity = 2.0 * krFree * ks[W] * dW / L * domain.cellsize / L;
        else if (L == 0)
            capacity = krFree > 0 ? above : 0.0;
        drained = std::min(above, capacity);
        interflow += drained;
    }
    // Interflow and drainage together never exceed the water above field capacity.
    col.lateralOutflow[W] = std::min(interflow, above);
    if (drained > 0) {
        // The share is kept so that FrameFluxes can rescale the drainage after balancing has cut
        // the outflow.
        drive.drainShare = drained / interflow;
        col.drainageFlux = drive.drainShare * col.lateralOutflow[W];
    }
}

// The lower layer's head after one boundary's flux is the upper layer's
// head before the next one's, from the same water content: carried.
void unsatzonmodellklasse::BalanceBoundaries(SoilColumn& col, int last) const {
    unsatzon::CarriedHead carry;
    // Boundaries are balanced from the top down. Each call reads flux[V-1] already balanced, so a
    // cut above changes the water the layer below sees.
    for (int V = col.topIndex + 1; V <= last; ++V) {
        if (V == 0) {
            // The boundary below layer 0 starts a fresh carry, because layer 0 does not hand on
            // its head.
            carry.valid = false;
            continue;
        }
        // Soil layers read with their own bounds: the carried head needs the same on both.
        if (V >= 2 && !col.curve[V].sameBoundsAbove) carry.valid = false;
        col.flux[V] = BalanceInterface(V, col, col.lateralOutflow, col.head, col.thetaOld[V], col.thetaOld[V + 1],
                                       col.flux[V - 1], col.flux[V], col.flux[V + 1], col.dt, &carry);
    }
}

double unsatzonmodellklasse::BalanceInterfaceFlux(int V, int soilTypeEntry, const double* bottomElevation,
                                                  double* lateralOutflow, const double* head, double thetaOldV,
                                                  double thetaOldJ, double fluxAbove, double flux, double fluxBelow,
                                                  double dt, const double* liquidFraction, const double* thetaLow,
                                                  const double* thetaHigh) {
    SoilColumn view = unsatzon::borrowed_column((*soilTable)[soilTypeEntry], soilTypeEntry, dt,
                                                {{&SoilColumn::bottomElevation, bottomElevation},
                                                 {&SoilColumn::thetaLow, thetaLow},
                                                 {&SoilColumn::thetaHigh, thetaHigh}});
    view.liquidFraction = liquidFraction;
    // With topIndex V-1, binding starts at layer V and BindThrough reaches layer V+1.
    view.topIndex = V - 1;
    LendScratchCurves(view);
    BindThrough(view, V + 1);
    return BalanceInterface(V, view, lateralOutflow, head, thetaOldV, thetaOldJ, fluxAbove, flux, fluxBelow, dt,
                            nullptr);
}

double unsatzonmodellklasse::BalanceInterface(int V, const SoilColumn& col, double* lateralOutflow,
                                              const double* head, double thetaOldV, double thetaOldJ,
                                              double fluxAbove, double flux, double fluxBelow, double dt,
                                              unsatzon::CarriedHead* carry) const {
    const int J = V + 1;
    const LayerCurve& cV = col.curve[V];
    const LayerCurve& cJ = col.curveAbove[J];
    const double fV = col.liquidShare[V];
    const double fJ = col.liquidShare[J];
    const double dV = col.layerDepth[V];
    const double dJ = col.layerDepth[J];
    const double midV = col.midElevation[V];
    const double midJ = col.midElevation[J];
    const double interflowBelow = lateralOutflow[J];
    const double H = head[V], HJ = head[J];

    double q = flux;
    const double i0 = lateralOutflow[V];
    const double saturation =
        V >= 1 ? col.thetaHigh[V] : config.snowType->theta_sat[static_cast<std::size_t>(V + config.snowLayerCount)];
    bool fromCarry = carry && carry->valid;
    // An upward flux that would fill layer V past saturation is scaled to the room left. Example:
    // saturation 0.45, old 0.44, 0.1 m, 100 s gives 1e-5 m/s of room; q 2e-5 becomes 1e-5, and a
    // ratio of at least 1 gives 0.
    if (q > 0 && thetaOldV + (q - i0 - fluxAbove) * dt / dV > saturation) {
        const double r = std::fabs((saturation - thetaOldV) * dV / dt) / q;
        q = r < 1 ? q * r : 0.0;
        // The carried head was found for the unscaled flux, so it no longer applies.
        fromCarry = false;
    }

    double hV = 0.0, hJ = 0.0;
    // The trial heads only decide the search, yet one decision that falls the
    // other way moves a subbasin's interflow by percent within weeks: their
    // rounding is part of the results (no reciprocals or interval slopes here).
    auto heads_after = [&](double qq, double i) __attribute__((always_inline)) {
        const double thV = thetaOldV + (qq - i - fluxAbove) * dt / dV;
        const double thJ = thetaOldJ + (fluxBelow - interflowBelow - qq) * dt / dJ;
        hV = midV - suction_at(cV, thV * fV);
        hJ = midJ - suction_at(cJ, thJ * fJ);
    };
    // Every return leaves hJ at the returned flux: the next boundary's hV.
    auto done = [&](double result) {
        if (carry) {
            carry->valid = true;
            carry->head = hJ;
        }
        return result;
    };
    if (fromCarry) {
        hV = carry->head;
        // The carried head stands in for hV; only hJ is computed afresh.
        hJ = midJ - suction_at(cJ, (thetaOldJ + (fluxBelow - interflowBelow - q) * dt / dJ) * fJ);
    } else {
        heads_after(q, i0);
    }
    // Heads that keep their order keep the flux and the interflow unchanged.
    if (consistent(H, HJ, hV, hJ)) return done(q);

    const double q0 = q;
    // Heads move monotonically with the flux factor g: when they stay crossed
    // at both ends of its range, every move halves g and the search ends at
    // its last value. Taken at once, as most crossed interfaces never uncross.
    if (H != HJ) {
        const double gLast = std::ldexp(1.0, -kBalanceMoves);
        const double hV1 = hV, hJ1 = hJ;
        heads_after(q0 * gLast, i0 * gLast);
        const bool crossed = H > HJ ? std::min(hJ1, hJ) > std::max(hV1, hV) + kHeadTolerance
                                    : std::max(hJ1, hJ) < std::min(hV1, hV) - kHeadTolerance;
        if (crossed) {
            lateralOutflow[V] = i0 * gLast;
            return done(q0 * gLast);
        }
    }
    // Bisection on g: the first move is to 0.5. A crossing lowers g, while agreeing heads raise it
    // unless they lie within the tolerance, which ends the search. After 51 moves the last value
    // is returned.
    double g = 1.0, step = 0.5, direction = -1.0;
    for (int move = 1;; ++move) {
        g += direction * step;
        q = q0 * g;
        // The interflow is scaled with the flux and written back, so the cut remains in
        // lateralOutflow for the update and the drainage.
        lateralOutflow[V] = i0 * g;
        heads_after(q, lateralOutflow[V]);
        if (!consistent(H, HJ, hV, hJ)) {
            direction = -1.0;
        } else {
            if (std::fabs(hJ - hV) <= kHeadTolerance) return done(q);
            direction = 1.0;
        }
        if (move >= kBalanceMoves) return done(q);
        step /= 2.0;
    }
}
