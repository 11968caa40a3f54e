#pragma once
// Precipitation correction by rain or snow and wind speed.
// Stand-in until the correction is built: it reads its section like the real
// one (required) and refuses to run when the section switches it on.
// control file: [precipitation_correction].
#include <string>
#include <vector>

#include "framework/model/modelobject.h"

class meteointerpol;

class precicorrclass final : public modelobject {
public:
    // inputs and names are 1-based; borrowed from the application.
    precicorrclass(int& error, DiagnosticsLog& log, const ModelSettings& settings, meteointerpol** inputs,
                   int inputCount, const std::vector<std::string>& inputNames, int regionCount, GridTable* gridTable);

    virtual void CorrectStations();
    virtual void CorrectGrid();
    virtual void SetMaxElevation(double elevation);

    int correctionSwitch = 0;   // forced to 0 in routing-only runs
    double parameters[5] = {};  // T0, b_rain, b_snow, a_rain, a_snow
    double maxElevation = 0.0;
    unsigned char gridMode = 0;  // 1: the correction works on the interpolated grids
};
