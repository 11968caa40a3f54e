#include <algorithm>

#include "unsatzon/column_heat.h"

void HeatColumn::Allocate(int snowLayers, int layers) {
    const int s = std::max(snowLayers, 0);
    const std::size_t span = static_cast<std::size_t>(s + std::max(layers, 1) + 2);
    double** arrays[] = {&temperature, &next, &probe, &slope, &conductivity, &capacity,
                         &flux,        &change, &lower, &diagonal, &upper, &rhs,
                         &waterFlux};
    const std::size_t count = sizeof arrays / sizeof arrays[0];
    storage_.assign(span * count, 0.0);
    for (std::size_t i = 0; i < count; ++i) *arrays[i] = storage_.data() + i * span + s;
}
