#pragma once
// The substances of a run: reads [substance_transport] once while the
// application initialises and hands the count and the TracerDefinition table
// to it; every sub-model then builds its tracer states from them.
//
// control file: [substance_transport] (required): the count, then one line
//   per tracer with its name first and key items in any order.
// registers: nothing. state: nothing.
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/tracer_types.h"

class tracer_ini_class : public modelobject {
public:
    // error: 0, or the ErrorCode (any other exception 103); only on success
    // are tracerCount and table written. The table lives until Cleanup.
    tracer_ini_class(unsigned int& error, DiagnosticsLog& log, const std::string& controlFile, int& tracerCount,
                     TracerDefinition*& table, bool writeAscii, bool writeDouble, bool writeNetcdf,
                     const char* initialStateDirectory, const char* defaultOutputDirectory,
                     ProcessPartition* partition1, ProcessPartition* partition2, ProcessPartition* partition3,
                     int spinUpSwitch, const HydrologicResponseUnitList* hydrologicResponseUnits);
    // The same with the settings the application gives every module.
    tracer_ini_class(unsigned int& error, DiagnosticsLog& log, const ModelSettings& settings, int& tracerCount,
                     TracerDefinition*& table);

    void Cleanup() override;

    static constexpr int kMaxTracers = 9;

    int count = 0;
    std::vector<TracerDefinition> definitions;  // count + 1 records, record 0 empty

private:
    void ReadSection();
    // Fills record i from its line; throws 56 or 59 on a bad line.
    void ParseTracerLine(const std::string& line, int i);
};
