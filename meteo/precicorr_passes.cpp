// The station pass (with the regression pass) and the grid pass of the
// precipitation correction.
#include <algorithm>
#include <cmath>

#include "core/parallel.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"

// ------------------------------------------------------------------ stations

double precicorrclass::PointTemperature(double* work, double x, double y, double z) {
    // Without a value the precipitation counts as rain.
    const double rain = parameters[0] + 1.0;
    // With no temperature input the result is T0 + 1, which is above the threshold, so Factor
    // picks the rain constants.
    if (temperatureInput <= 0) return rain;
    const meteointerpol& t = *inputs[temperatureInput];
    const double v = inputs[temperatureInput]->InterpolateAtPoint(work, x, y, z);
    // Any interpolated value below -nodataValue counts as missing. With nodataValue 9999, a result
    // of -9999.5 gives the rain value, and -20 stays -20.
    return v < -t.nodataValue ? rain : v;
}

double precicorrclass::PointWind(double* work, double x, double y, double z) {
    // With no wind input the speed is 0, so the factor is just the constant a of rain or snow.
    if (windInput <= 0) return 0.0;
    const meteointerpol& w = *inputs[windInput];
    const double v = inputs[windInput]->InterpolateAtPoint(work, x, y, z);
    return v < -w.nodataValue ? 0.0 : v;
}

void precicorrclass::CorrectStations() {
    // Only station mode corrects here. In grid mode CorrectGrid corrects the interpolated grid
    // instead.
    if (correctionSwitch == 0 || gridMode != 0) return;
    meteointerpol& p = *inputs[precipitationInput];
    double* work = pointWork.data();
    // The regression-only methods have no station values to scale. Only their regression lines are
    // corrected, by RegressionPass.
    if (precipitationMethod != kRegression && precipitationMethod != kEdr) {
        const double* z = p.stationAltitude[0].data();
        const double* x = p.stationX[0].data();
        const double* y = p.stationY[0].data();
        // Station arrays are 1-based, sized stationCount + 1.
        for (int i = 1; i <= stationCount; ++i) {
            stationTemperatures[static_cast<size_t>(i)] = PointTemperature(work, x[i], y[i], z[i]);
            stationWindSpeeds[static_cast<size_t>(i)] = PointWind(work, x[i], y[i], z[i]);
        }
        double* values = p.stationValues[0].data();
        const double from = -p.nodataValue;
        // Missing readings (below -nodataValue) are left as they are, so they stay recognisable as
        // missing.
        for (int i = 1; i <= stationCount; ++i)
            if (values[i] >= from)
                values[i] *= Factor(stationTemperatures[static_cast<size_t>(i)], stationWindSpeeds[static_cast<size_t>(i)]);
        // Equal readings corrected by unequal factors are no longer one value.
        p.DecideUniform(0);
    }
    // The regression pass handles set 1 only.
    regressionSetCount = 1;
    // The IDW variants combine station values with a regression, so they get both passes.
    if (precipitationMethod == kRegression || precipitationMethod == kIdwRegression || precipitationMethod == kEdr ||
        precipitationMethod == kIdwEdr)
        RegressionPass();
}

// ---------------------------------------------------------------- regression

void precicorrclass::FitRange(double from, double step, int count, double& a, double& b) {
    double* work = pointWork.data();
    // The samples have an elevation but no place: x and y are the model's nodata.
    const double D = domain.nodata;
    double sz = 0.0, szz = 0.0, sp = 0.0, szp = 0.0;
    for (int j = 0; j < count; ++j) {
        const double z = from + j * step;
        // This is the old line's value at z, scaled by the factor for the temperature and wind
        // found at z.
        const double corrected = (a + b * z) * Factor(PointTemperature(work, D, D, z), PointWind(work, D, D, z));
        sz += z;
        szz += z * z;
        sp += corrected;
        szp += z * corrected;
    }
    const double s = count;
    const double denominator = s * szz - sz * sz;
    // Fewer than two samples, or a zero or NaN denominator, leave a and b unchanged. With one
    // sample the denominator is 1·z² − z² = 0.
    if (count < 2 || !(denominator != 0.0)) return;
    // This is the ordinary least-squares slope and intercept. If the factor is the same f at every
    // z, the fit returns exactly f·a and f·b.
    b = (s * szp - sz * sp) / denominator;
    a = (sp - b * sz) / s;
}

namespace {

// Samples at from, from + step, ... up to `to`; none without a usable step.
int sample_count(double from, double to, double step, double& usedStep) {
    usedStep = step;
    // Without a positive, finite step and an ordered range the count is 0, and FitRange then keeps
    // the line as it is.
    if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(to - from) || !(to >= from)) return 0;
    // The small epsilon keeps rounding from losing the last sample. From 0 to 1000 in steps of 100
    // gives 10 intervals, so 11 samples.
    const double intervals = std::floor((to - from) / step + 1e-9);
    if (intervals + 1.0 <= precicorrclass::kMaxRangeSamples) return static_cast<int>(intervals) + 1;
    // Too many samples widen the step instead. For 0 to 50000 in steps of 10, the step becomes
    // 50000 / 999 and there are 1000 samples.
    usedStep = (to - from) / (precicorrclass::kMaxRangeSamples - 1);
    return precicorrclass::kMaxRangeSamples;
}

}  // namespace

void precicorrclass::RegressionPass() {
    meteointerpol& p = *inputs[precipitationInput];
    double& h1 = lowerHeights[1];
    double& h2 = upperHeights[1];
    double* a = intercepts[1].data();
    double* b = gradients[1].data();
    // This fills h1, h2 and entries 1..3 of the intercepts and gradients of set 1.
    p.GetRegressionParameters(1, h1, h2, a, b);
    // A missing intercept means no regression this step; the parameters are written back
    // unchanged.
    if (a[1] >= -p.nodataValue) {
        double step = 0.0;
        if (h1 > 0.0 && b[1] != 0.0) {
            // Ten steps of h1 / 10 give 11 samples from 0 to h1.
            const int n = sample_count(0.0, h1, h1 / 10.0, step);
            FitRange(0.0, step, n, a[1], b[1]);
        } else if (h2 > 0.0) {
            const int n = sample_count(0.0, h2, h2 / 10.0, step);
            FitRange(0.0, step, n, a[2], b[2]);
        }
        if (b[3] != 0.0 && maxElevation > h2) {
            // The range runs to max(maxElevation, 2·h2) with a step of a tenth of (maxElevation −
            // h2). With h2 = 1000 and maxElevation = 1500, the step is 50 and there are 21 samples
            // up to 2000.
            const int n = sample_count(h2, std::max(maxElevation, 2.0 * h2), (maxElevation - h2) / 10.0, step);
            FitRange(h2, step, n, a[3], b[3]);
        }
        if (h1 > 0.0) {
            // With h2 = h1 there is no line to join by: range 2 stays as it is.
            if (h2 != h1) {
                b[2] = ((a[3] + b[3] * h2) - (a[1] + b[1] * h1)) / (h2 - h1);
                a[2] = a[1] + (b[1] - b[2]) * h1;
            }
        } else if (std::fabs(b[3] - b[2]) > 0.0001) {
            h2 = (a[2] - a[3]) / (b[3] - b[2]);
        }
    }
    p.SetRegressionParameters(1, a, b, h2);
}

// ---------------------------------------------------------------------- grid

void precicorrclass::CorrectGrid() {
    if (correctionSwitch == 0) return;
    if (!mpiRegions)
        if (const int e = FindGrid("MPIRegions", true); e > 0) mpiRegions = (*gridTable)[e].grid;
    double** const P = precipitationGrid;
    double** const T = temperatureGrid;
    double** const W = windGrid;
    double** const mpi = mpiRegions;
    const double pFrom = precipitationFrom, tFrom = temperatureFrom, wFrom = windFrom;
    const double rainT = parameters[0] + 1.0;
    const int process = processNumber;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
    // Rows are handed out dynamically to threads. Each row's cells are read and written only by
    // its own call.
    for_rows_dynamic_on(worth_threads(cells), domain.firstRow, domain.lastRow, [&](long r) {
        // Without validColumns every column from 1 to ncols is corrected.
        const long first = validColumns ? validColumns[r].first : 1;
        const long last = validColumns ? validColumns[r].last : domain.ncols;
        double* pr = P[r];
        const double* tr = T ? T[r] : nullptr;
        const double* wr = W ? W[r] : nullptr;
        const double* mr = mpi ? mpi[r] : nullptr;
        for (long c = first; c <= last; ++c) {
            // Cells owned by another process are left to that process.
            if (mr && mr[c] != process) continue;
            const double v = pr[c];
            // Cells below the lower bound, and NaN cells, keep their value.
            if (!(v >= pFrom)) continue;
            // As at the stations: no temperature is rain, no wind is calm.
            const double t = tr && tr[c] >= tFrom ? tr[c] : rainT;
            const double u = wr && wr[c] >= wFrom ? wr[c] : 0.0;
            pr[c] = v * Factor(t, u);
        }
    });
}
