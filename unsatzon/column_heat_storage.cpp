/*
 * Lays every per-layer array of the heat column out in one zeroed buffer and marks all cached
 * look-ups as stale. Each array gets a slice of span slots: snow layers, soil layers (at least
 * one) and two extra slots. Each pointer is shifted by the snow count, so index 0 and negative
 * indices reach the snow rows. Allocate must run before Forget can clear the keys.
 */
#include <algorithm>
#include <limits>

#include "unsatzon/column_heat.h"

void HeatColumn::Allocate(int snowLayers, int layers) {
    const int s = std::max(snowLayers, 0);
    const std::size_t span = static_cast<std::size_t>(s + std::max(layers, 1) + 2);
    double** arrays[] = {&temperature, &next,        &probe,           &slope,       &conductivity,
                         &capacity,    &flux,        &change,          &lower,       &diagonal,
                         &upper,       &rhs,         &waterFlux,       &keyPorosity, &keyWater,
                         &keyLiquid,   &rowConductivity, &rowCapacity, &rowThickness, &multiplier,
                         &keyTheta,    &keptCapacity};
    const std::size_t count = sizeof arrays / sizeof arrays[0];
    storage_.assign(span * count, 0.0);
    // With 2 snow and 10 soil layers, span is 14 and each pointer sits at slot 2 of its slice, so
    // indices -2..11 are valid.
    for (std::size_t i = 0; i < count; ++i) *arrays[i] = storage_.data() + i * span + s;
    span_ = span;
    offset_ = s;
    Forget();
}

void HeatColumn::Forget() {
    rowsTop = kNoRows;
    warmType = nullptr;
    if (!keyPorosity) return;
    // NaN equals nothing: every key misses.
    const double none = std::numeric_limits<double>::quiet_NaN();
    // The fill starts at key - offset_, so the snow slots are cleared too.
    for (double* key : {keyPorosity, keyWater, keyLiquid}) std::fill(key - offset_, key - offset_ + span_, none);
}
