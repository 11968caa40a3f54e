#include "meteo/precicorrclass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "meteo/meteointerpol.h"

precicorrclass::precicorrclass(int& error, DiagnosticsLog& log, const ModelSettings& settings,
                               meteointerpol** meteoInputs, int meteoInputCount,
                               const std::vector<std::string>& inputNames, int setCount, GridTable* table)
    : modelobject(log, settings.controlFilePath, settings.writeAsciiGrids, settings.writeDoubleGrids,
                  settings.writeNetcdfGrids, settings.initialStateDirectory, settings.defaultOutputDirectory,
                  settings.processPartitions[0], settings.processPartitions[1], settings.processPartitions[2],
                  settings.spinUpSwitch, settings.hydrologicResponseUnits) {
    error = 0;
    try {
        gridTable = table;
        moduleName = "precipitation_correction";
        domain = domain_of(settings);
        validColumns = settings.validColumns;
        routingOnly = settings.routingOnly;
        correctionSwitch = 1;
        controlFile = std::fopen(controlFilePath.c_str(), "r");
        if (!controlFile) fail(log, 28, "error opening ", controlFilePath);
        try {
            SeekSection("[precipitation_correction]", true);
            ReadControlValue(controlFile, correctionSwitch, "do_it fuer ");
            ReadControlValue(controlFile, parameters[0], "Grenztemperatur fuer ");
            ReadControlValue(controlFile, parameters[3], "Konstante Regen fuer ");
            ReadControlValue(controlFile, parameters[1], "Anstieg Regen fuer ");
            ReadControlValue(controlFile, parameters[4], "Konstante Schnee fuer ");
            ReadControlValue(controlFile, parameters[2], "Anstieg Schnee fuer ");
        } catch (...) {
            std::fclose(controlFile);
            controlFile = nullptr;
            throw;
        }
        const int rc = std::fclose(controlFile);
        controlFile = nullptr;
        if (rc != 0) fail(log, 11, "error closing", controlFilePath);
        if (routingOnly) correctionSwitch = 0;
        if (correctionSwitch == 0) return;

        regressionSetCount = std::max(setCount, 1);
        const size_t sets = static_cast<size_t>(regressionSetCount) + 1;
        lowerHeights.assign(sets, 0.0);
        upperHeights.assign(sets, 0.0);
        intercepts.assign(sets, std::array<double, 4>{});
        gradients.assign(sets, std::array<double, 4>{});

        inputs = meteoInputs;
        inputCount = inputs ? meteoInputCount : 0;
        FindInputs(inputNames);
    } catch (ErrorCode code) {
        error = code;
        throw;
    } catch (...) {
        error = 103;
        throw ErrorCode{103};
    }
}

void precicorrclass::FindInputs(const std::vector<std::string>& names) {
    auto position = [&](const char* name) {
        for (int i = 1; i <= inputCount && i < static_cast<int>(names.size()); ++i)
            if (names[static_cast<size_t>(i)] == name) return i;
        return -1;
    };
    // A grid no input made holds the model's nodata where it has no value.
    const double aboveNodata = std::nextafter(domain.nodata, 0.0);

    precipitationInput = position("precipitation");
    if (precipitationInput < 0) {
        gridMode = 1;
        precipitationInput = inputCount;
        precipitationFrom = aboveNodata;
        if (inputCount > 0) precipitationFrom = std::max(aboveNodata, -inputs[inputCount]->nodataValue);
    } else {
        precipitationFrom = -inputs[precipitationInput]->nodataValue;
    }
    precipitationGrid = (*gridTable)[RequireGrid("precipitation")].grid;

    auto find_other = [&](const char* name, int& input, double**& grid, double& from, int& missing) {
        input = position(name);
        if (input > 0) {
            grid = (*gridTable)[RequireGrid(name)].grid;
            from = -inputs[input]->nodataValue;
        } else if (const int e = FindGrid(name, false); e > 0) {
            gridMode = 1;
            grid = (*gridTable)[e].grid;
            from = aboveNodata;
        } else {
            missing = 1;
        }
    };
    find_other("temperature", temperatureInput, temperatureGrid, temperatureFrom, temperatureMissing);
    find_other("wind_speed", windInput, windGrid, windFrom, windMissing);

    if (windInput > 0 && inputs[windInput]->method == kReadGrid) gridMode = 1;
    if (temperatureInput > 0 && inputs[temperatureInput]->method == kReadGrid) gridMode = 1;
    if (gridMode) return;

    const meteointerpol& p = *inputs[precipitationInput];
    precipitationMethod = p.method;
    if (precipitationMethod == kReadGrid) {
        gridMode = 1;
        return;
    }
    const bool regressionOnly = precipitationMethod == kRegression || precipitationMethod == kEdr;
    stationCount = regressionOnly ? 1 : p.stationCount[0];
    stationTemperatures.assign(static_cast<size_t>(stationCount) + 1, 0.0);
    stationWindSpeeds.assign(static_cast<size_t>(stationCount) + 1, 0.0);

    int largest = p.stationCount[0];
    for (int i : {temperatureInput, windInput})
        if (i > 0) largest = std::max(largest, inputs[i]->stationCount[0]);
    pointWork.assign(static_cast<size_t>(std::max(largest, 0)) + 1, 0.0);
}

void precicorrclass::SetMaxElevation(double elevation) { maxElevation = elevation; }

void precicorrclass::Cleanup() {
    stationTemperatures = {};
    stationWindSpeeds = {};
    lowerHeights = {};
    upperHeights = {};
    intercepts = {};
    gradients = {};
    pointWork = {};
    modelobject::Cleanup();
}
