#include "setup/tracer_ini_class.h"

#include <cstdio>

tracer_ini_class::tracer_ini_class(unsigned int& error, DiagnosticsLog& log, const ModelSettings& settings, int& count,
                                   TracerDefinition*& definitions) try
    : modelobject(log, settings.controlFilePath, settings.writeAsciiGrids, settings.writeDoubleGrids,
                  settings.writeNetcdfGrids, settings.initialStateDirectory, settings.defaultOutputDirectory,
                  settings.processPartitions[0], settings.processPartitions[1], settings.processPartitions[2],
                  settings.spinUpSwitch, settings.hydrologicResponseUnits) {
    error = 0;
    moduleName = "tracer_ini";
    controlFile = std::fopen(controlFilePath.c_str(), "r");
    if (!controlFile) fail(log, 28, "error opening ", controlFilePath);
    int tracers = 0;
    try {
        SeekSection("[substance_transport]", true);
        ReadControlValue(controlFile, tracers, " number of tracers in ");
    } catch (...) {
        std::fclose(controlFile);
        controlFile = nullptr;
        throw;
    }
    const int rc = std::fclose(controlFile);
    controlFile = nullptr;
    if (rc != 0) fail(log, 11, "error closing ", controlFilePath);
    if (tracers > 9)
        fail(log, 58, "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)");
    if (tracers > 0) fail(log, 17, "substance_transport is not built yet");
    count = 0;
    definitions = nullptr;
} catch (ErrorCode code) {
    error = static_cast<unsigned int>(code);
    throw;
} catch (...) {
    error = 103;
    throw 103;
}
