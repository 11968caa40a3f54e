#pragma once
// Pieces of the evapotranspiration module shared by its source files only.
#include "radiation_et/verdunstungsmodellklasse.h"

// An index outside the table it points into (a land-use entry, an HRU number).
constexpr ErrorCode kIndexOutsideTable = 1401;

// The snow methods whose snow model computes its own sublimation (the energy balance).
inline bool snow_model_sublimates(int snowMethod) {
    return snowMethod == 5 || snowMethod == 6 || snowMethod == 7 || snowMethod == 11;
}
