#include "meteo/precicorrclass.h"

#include <cstdio>

precicorrclass::precicorrclass(int& error, DiagnosticsLog& log, const ModelSettings& settings, meteointerpol**, int,
                               const std::vector<std::string>&, int, GridTable* table) try
    : modelobject(log, settings.controlFilePath, settings.writeAsciiGrids, settings.writeDoubleGrids,
                  settings.writeNetcdfGrids, settings.initialStateDirectory, settings.defaultOutputDirectory,
                  settings.processPartitions[0], settings.processPartitions[1], settings.processPartitions[2],
                  settings.spinUpSwitch, settings.hydrologicResponseUnits) {
    error = 0;
    gridTable = table;
    moduleName = "precipitation_correction";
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
    if (settings.routingOnly) correctionSwitch = 0;
    if (correctionSwitch != 0) fail(log, 17, moduleName, " is not built yet");
} catch (ErrorCode code) {
    error = code;
} catch (...) {
    error = 103;
    throw 103;
}

void precicorrclass::CorrectStations() {}
void precicorrclass::CorrectGrid() {}
void precicorrclass::SetMaxElevation(double elevation) { maxElevation = elevation; }
