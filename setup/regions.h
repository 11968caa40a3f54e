#pragma once
// One region of the grid "regression_regions" (at most 30): its centre in
// rows and columns and its cell count.

struct RegionRecord {
    int centreRow = 0;
    int centreCol = 0;
    double meanRow = 0.0;
    double meanCol = 0.0;
    double cellCount = 0.0;
};
