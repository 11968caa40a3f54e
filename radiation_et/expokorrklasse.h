#pragma once
// Radiation and temperature correction by slope, aspect and shading.
// Stand-in until the module is built: it reads its switch and time step like
// the real one and refuses to run when "[radiation_correction]" switches it on.
// reads: nothing yet. registers: nothing yet.
// control file: [radiation_correction].
#include <string>

#include "framework/model/teilmodellklasse.h"

class expokorrklasse final : public teilmodellklasse {
public:
    expokorrklasse(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                   GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize);

    virtual void RunStep(StepDate date);
    // The corrected-radiation grid when the flow control is 1, else null.
    virtual double** GetCorrectedRadiation();
};
