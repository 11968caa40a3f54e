/*
 * Sizes the work arrays of a column for the given snow and soil layer counts. One zeroed buffer is
 * split into equal spans, one span per layer array, and each array pointer is offset by the snow
 * count so that its index runs from -snowLayers to layers. The two curve arrays are laid out the
 * same way in a second buffer.
 */
#include "unsatzon/soil_column.h"

#include <algorithm>

void SoilColumn::Allocate(int snowLayers, int layers) {
    snowLayerCount = std::max(snowLayers, 0);
    layerCount = std::max(layers, 1);
    const std::size_t span = static_cast<std::size_t>(snowLayerCount + layerCount + 1);
    double** layerArrays[] = {&thetaOld,       &theta,       &thetaMean,   &thetaTrial, &thetaLow,
                              &thetaHigh,      &thickness,   &bottomElevation, &head,  &suctionOld,
                              &flux,           &lateralOutflow, &riverInflow, &riverOutflow, &liquidStore,
                              &ksat,           &rootedFraction, &rootShare,  &transpiration, &evaporation,
                              &extraction,     &macroCapacity, &macroInflow, &liquidShare, &midElevation, &layerDepth};
    const std::size_t count = sizeof layerArrays / sizeof layerArrays[0];
    // Reassigning the buffer can move it, so every pointer is set again below, never kept from an
    // earlier call.
    storage_.assign(span * count, 0.0);
    // For example, 2 snow layers and 10 soil layers give a span of 13, and array i starts at
    // element 13·i + 2, so indexes -2..10 stay inside its own span.
    for (std::size_t i = 0; i < count; ++i) *layerArrays[i] = storage_.data() + i * span + snowLayerCount;
    liquidFraction = nullptr;
    curves_.assign(2 * span, unsatzon::LayerCurve{});
    curve = curves_.data() + snowLayerCount;
    curveAbove = curves_.data() + span + snowLayerCount;
}
