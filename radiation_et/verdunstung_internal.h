#pragma once
// Pieces of the evapotranspiration module shared by its source files only.
#include "radiation_et/verdunstungsmodellklasse.h"

// An index outside the table it points into (a land-use entry, an HRU number).
constexpr ErrorCode kIndexOutsideTable = 1401;
