#pragma once
// Precipitation correction: P' = P (a + b u), with the rain constants where the
// air temperature is above the threshold T0 and the snow constants otherwise
// (T = T0 is snow), u the wind speed.
// reads: the inputs "precipitation", "temperature" and "wind_speed" by exact
//   name; their grids (or grids of those names another module registered);
//   "MPIRegions".
// registers: nothing. state: none.
// control file: [precipitation_correction] (required even when off).
// Station mode corrects the precipitation input's station values and its
// regression set 1 before the interpolation (CorrectStations); grid mode
// corrects the interpolated grid (CorrectGrid). Grid mode is fixed at
// construction: precipitation no input, temperature or wind only a grid, or
// any of the three read from grid files.
#include <array>
#include <string>
#include <vector>

#include "framework/modelobject.h"

class meteointerpol;

class precicorrclass final : public modelobject {
public:
    // inputs and names are 1-based; borrowed from the application. A failure
    // sets error and throws the code.
    precicorrclass(int& error, DiagnosticsLog& log, const ModelSettings& settings, meteointerpol** inputs,
                   int inputCount, const std::vector<std::string>& inputNames, int regressionSetCount,
                   GridTable* gridTable);

    void Cleanup() override;
    virtual void CorrectStations();
    virtual void CorrectGrid();
    virtual void SetMaxElevation(double elevation);

    // The factor for temperature t and wind speed u (both valid); constants
    // that would turn precipitation negative give none (set-up warns of them).
    double Factor(double t, double u) const {
        const double f = t > parameters[0] ? parameters[3] + parameters[1] * u : parameters[4] + parameters[2] * u;
        return f < 0.0 ? 0.0 : f;
    }

    int correctionSwitch = 0;   // forced to 0 in routing-only runs
    double parameters[5] = {};  // T0, b_rain, b_snow, a_rain, a_snow
    double maxElevation = 0.0;
    unsigned char gridMode = 0;  // 1: the correction works on the interpolated grids
    bool routingOnly = false;

    meteointerpol** inputs = nullptr;  // borrowed, 1-based
    int inputCount = 0;
    int precipitationInput = 0;  // position; the last input when precipitation is no input
    int temperatureInput = -1;   // -1: no such input
    int windInput = -1;
    int precipitationMethod = 0;
    int stationCount = 0;  // 1 for the regression-only methods 2 and 10
    int temperatureMissing = 0, windMissing = 0;
    double** precipitationGrid = nullptr;  // borrowed
    double** temperatureGrid = nullptr;
    double** windGrid = nullptr;

    // Regression sets 1..count; records hold entries 0..3.
    int regressionSetCount = 0;
    std::vector<double> lowerHeights, upperHeights;
    std::vector<std::array<double, 4>> intercepts, gradients;

    std::vector<double> stationTemperatures, stationWindSpeeds;  // 1..n

    // Samples of one elevation range of the regression pass; beyond this the
    // range is sampled evenly with this many points.
    static constexpr int kMaxRangeSamples = 1000;

private:
    void ReadSection();
    void WarnOfNegativeFactors();
    void FindInputs(const std::vector<std::string>& names);
    void RegressionPass();
    // Least-squares line through the corrected values of the line a + b z at
    // `count` elevations from `from` in steps of `step`.
    void FitRange(double from, double step, int count, double& a, double& b);
    double PointTemperature(double* work, double x, double y, double z);
    double PointWind(double* work, double x, double y, double z);

    // Lowest valid value of each grid of the grid pass.
    double precipitationFrom = 0.0, temperatureFrom = 0.0, windFrom = 0.0;
    std::vector<double> pointWork;  // work buffer of InterpolateAtPoint
};
