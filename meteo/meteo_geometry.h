#pragma once
// Geometry shared by the kernels of the meteorological inputs.
#include "meteo/station_weights.h"

constexpr double kHalfPi = 1.570796326795;

// (x, y) turned about (xll, yll) by -alpha; r is the distance from (xll, yll).
void turn_point(double xll, double yll, double alpha, double x, double y, double& xr, double& yr, double& r);

// Inverse distance weighting evaluated directly: work[i] receives the weight
// of station i (0 when it takes no part).
inline double inverse_distance(const StationLayout& s, const double* values, const IdwRule& rule, double validFrom,
                               double invalid, double* work, double x, double y) {
    double sum = 0.0;
    for (int i = 1; i <= s.count; ++i) {
        double w = 0.0;
        if (values[i] >= validFrom) {
            const double dx = (s.x[i] - x) * s.xScale;
            const double dy = s.y[i] - y;
            if (!rule.weight(dx * dx + dy * dy, w)) w = 0.0;
        }
        if (work) work[i] = w;
        sum += w;
    }
    if (sum == 0.0) return invalid;
    double weighted = 0.0;
    for (int i = 1; i <= s.count; ++i) {
        double w = work ? work[i] : 0.0;
        if (!work && values[i] >= validFrom) {
            const double dx = (s.x[i] - x) * s.xScale;
            const double dy = s.y[i] - y;
            if (!rule.weight(dx * dx + dy * dy, w)) w = 0.0;
        }
        if (w > 0.0) weighted += w * values[i];
    }
    return weighted / sum;
}
