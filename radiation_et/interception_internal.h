#pragma once
// Pieces of the interception module shared by its source files only.
#include "radiation_et/interzeptionsmodellklasse.h"

namespace interception {

// Names of the canopy grids and of their statistics, by CanopyGrid.
extern const char* const kCanopyGridNames[interzeptionsmodellklasse::kCanopyGridCount];
extern const char* const kCanopyQuantities[interzeptionsmodellklasse::kCanopyGridCount];

// An index outside the table it points into (a land-use entry).
constexpr ErrorCode kIndexOutsideTable = 1401;

inline double weighted_mean(double a, double b, double wa, double wb) {
    const double w = wa + wb;
    return w == 0.0 ? 0.0 : (wa * a + wb * b) / w;
}

}  // namespace interception
