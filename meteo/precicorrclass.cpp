/*
 * Sets up the precipitation correction: it reads its control section, warns of constant pairs
 * whose factor turns negative, sizes the set-1-based regression records and finds the three inputs
 * and grids. The constructor runs ReadSection, WarnOfNegativeFactors and FindInputs in that order
 * inside construct_reporting. A switch of 0, from the file or a routing-only run, stops after
 * reading, leaving inputs, grids and buffers empty. FindInputs decides between station and grid
 * mode and leaves the positions, lower bounds and buffers that CorrectStations, RegressionPass and
 * CorrectGrid use. Cleanup frees those buffers.
 */
#include "meteo/precicorrclass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/control_file_session.h"
#include "meteo/meteointerpol.h"

precicorrclass::precicorrclass(int& error, DiagnosticsLog& log, const ModelSettings& settings,
                               meteointerpol** meteoInputs, int meteoInputCount,
                               const std::vector<std::string>& inputNames, int setCount, GridTable* table)
    : modelobject(log, settings) {
    construct_reporting(error, [&] {
        gridTable = table;
        moduleName = "precipitation_correction";
        domain = domain_of(settings);
        validColumns = settings.validColumns;
        routingOnly = settings.routingOnly;
        correctionSwitch = 1;
        ReadSection();
        // The section is read even for routing-only runs, whose switch is then forced to 0.
        if (routingOnly) correctionSwitch = 0;
        if (correctionSwitch == 0) return;
        WarnOfNegativeFactors();

        // At least one set is kept, and records are sized count + 1 because sets are indexed from
        // 1.
        regressionSetCount = std::max(setCount, 1);
        const size_t sets = static_cast<size_t>(regressionSetCount) + 1;
        lowerHeights.assign(sets, 0.0);
        upperHeights.assign(sets, 0.0);
        intercepts.assign(sets, std::array<double, 4>{});
        gradients.assign(sets, std::array<double, 4>{});

        inputs = meteoInputs;
        // Null inputs give a count of 0, so no name is ever found.
        inputCount = inputs ? meteoInputCount : 0;
        FindInputs(inputNames);
    });
}

void precicorrclass::ReadSection() {
    ControlFileSession file(*this);
    SeekSection("[precipitation_correction]", true);
    ReadControlValue(file.file(), correctionSwitch, "do_it fuer ");
    // No value has a range limit: a threshold of 99 degC makes all
    // precipitation snow, one of -99 all of it rain.
    ReadControlValue(file.file(), parameters[0], "Grenztemperatur fuer ");
    // The file's order differs from the array's: the rain constant goes to [3] and its slope to
    // [1], matching Factor's [3] + [1]·u.
    ReadControlValue(file.file(), parameters[3], "Konstante Regen fuer ");
    ReadControlValue(file.file(), parameters[1], "Anstieg Regen fuer ");
    ReadControlValue(file.file(), parameters[4], "Konstante Schnee fuer ");
    ReadControlValue(file.file(), parameters[2], "Anstieg Schnee fuer ");
    file.Close("error closing", controlFilePath);
}

void precicorrclass::WarnOfNegativeFactors() {
    const struct {
        const char* kind;
        double a, b;
    } lines[] = {{"rain", parameters[3], parameters[1]}, {"snow", parameters[4], parameters[2]}};
    for (const auto& l : lines) {
        if (!(l.a < 0.0) && !(l.b < 0.0)) continue;
        // The factor is 0 at u = −a / b. For a = 1.2 and b = −0.1 that is 12 m/s, and the factor
        // is negative above it.
        const std::string speed = l.b != 0.0 ? std::to_string(-l.a / l.b) + " m/s" : "";
        // If a < 0 and b > 0, the factor is negative below that speed. If a < 0 and b ≤ 0, it is
        // negative everywhere. If a ≥ 0 and b < 0, it is negative above that speed.
        const std::string where = l.a < 0.0 ? (l.b > 0.0 ? "at wind speeds below " + speed : "at every wind speed")
                                            : "at wind speeds above " + speed;
        log_entry(*log, "WARNING: [precipitation_correction]: the ", l.kind, " factor a + b u with a = ", l.a,
                  " and b = ", l.b, " is negative ", where, "; the corrected precipitation is 0 there");
    }
}

void precicorrclass::FindInputs(const std::vector<std::string>& names) {
    auto position = [&](const char* name) {
        // Positions are 1-based and bounded by both the input count and the names given. names[0]
        // is never compared.
        for (int i = 1; i <= inputCount && i < static_cast<int>(names.size()); ++i)
            if (names[static_cast<size_t>(i)] == name) return i;
        return -1;
    };
    // A grid no input made holds the model's nodata where it has no value.
    const double aboveNodata = std::nextafter(domain.nodata, 0.0);

    precipitationInput = position("precipitation");
    // With no precipitation input the last input's position is used, and the bound is the stricter
    // of the model's and that input's.
    if (precipitationInput < 0) {
        gridMode = 1;
        precipitationInput = inputCount;
        precipitationFrom = aboveNodata;
        if (inputCount > 0) precipitationFrom = std::max(aboveNodata, -inputs[inputCount]->nodataValue);
    } else {
        precipitationFrom = -inputs[precipitationInput]->nodataValue;
    }
    // The precipitation grid is required in both modes.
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
            // With neither input nor grid the grid stays null, so the passes treat the cell as
            // rain or calm.
            missing = 1;
        }
    };
    find_other("temperature", temperatureInput, temperatureGrid, temperatureFrom, temperatureMissing);
    find_other("wind_speed", windInput, windGrid, windFrom, windMissing);

    // Inputs read from grid files have no station values to correct, so they force grid mode.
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
    // The regression-only methods keep one slot so the station arrays are never empty.
    stationCount = regressionOnly ? 1 : p.stationCount[0];
    stationTemperatures.assign(static_cast<size_t>(stationCount) + 1, 0.0);
    stationWindSpeeds.assign(static_cast<size_t>(stationCount) + 1, 0.0);

    int largest = p.stationCount[0];
    for (int i : {temperatureInput, windInput})
        if (i > 0) largest = std::max(largest, inputs[i]->stationCount[0]);
    // The work buffer is sized by the largest station count of the inputs interpolated at points,
    // plus one for 1-based indexing.
    pointWork.assign(static_cast<size_t>(std::max(largest, 0)) + 1, 0.0);
}

void precicorrclass::SetMaxElevation(double elevation) { maxElevation = elevation; }

void precicorrclass::Cleanup() {
    // Assigning empty vectors releases their memory before the base class cleans up.
    stationTemperatures = {};
    stationWindSpeeds = {};
    lowerHeights = {};
    upperHeights = {};
    intercepts = {};
    gradients = {};
    pointWork = {};
    modelobject::Cleanup();
}
