#include "meteo/precicorrclass.h"

#include <cstdio>

#include "framework/model/control_file_session.h"

precicorrclass::precicorrclass(int& error, DiagnosticsLog& log, const ModelSettings& settings, meteointerpol**, int,
                               const std::vector<std::string>&, int, GridTable* table)
    : modelobject(log, settings) {
    construct_reporting(error, [&] {
        gridTable = table;
        moduleName = "precipitation_correction";
        correctionSwitch = 1;
        ControlFileSession file(*this);
        SeekSection("[precipitation_correction]", true);
        ReadControlValue(controlFile, correctionSwitch, "do_it fuer ");
        ReadControlValue(controlFile, parameters[0], "Grenztemperatur fuer ");
        ReadControlValue(controlFile, parameters[3], "Konstante Regen fuer ");
        ReadControlValue(controlFile, parameters[1], "Anstieg Regen fuer ");
        ReadControlValue(controlFile, parameters[4], "Konstante Schnee fuer ");
        ReadControlValue(controlFile, parameters[2], "Anstieg Schnee fuer ");
        file.Close();
        if (settings.routingOnly) correctionSwitch = 0;
        if (correctionSwitch != 0) fail(log, 17, moduleName, " is not built yet");
    });
}

void precicorrclass::CorrectStations() {}
void precicorrclass::CorrectGrid() {}
void precicorrclass::SetMaxElevation(double elevation) { maxElevation = elevation; }
