#pragma once
// A few cells for the radiation and evapotranspiration tests: a zone grid
// with one zone, grids registered by name as the set-up and the
// meteorological inputs would, a control file and a log whose console side
// is kept.
#include "tests/support/model_catchment.h"

namespace radtest {

class SmallCatchment : public testsupport::ModelCatchment {
public:
    SmallCatchment(int nrows, int ncols, double cellsize = 100.0) : ModelCatchment(nrows, ncols, cellsize, 15.0) {
        Add("[zone_grid]", 1.0, 1);
    }
};

}  // namespace radtest
