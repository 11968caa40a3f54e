#pragma once
// Interception storage, interception evaporation and throughfall.
// Stand-in until the module is built: it reads its switch and time step like
// the real one and refuses to run when "[interception_model]" switches it on.
// control file: [interception_model].
#include <string>

#include "framework/model/teilmodellklasse.h"

class interzeptionsmodellklasse final : public teilmodellklasse {
public:
    interzeptionsmodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                              const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry* statisticTable,
                              int statisticTableSize);

    virtual void RunStep(StepDate date);
    virtual void FlushBuffers();

    // Set by the application from the snow model for methods 11 and higher.
    double transzone = 0.0;
    double T0R = 0.0;
};
