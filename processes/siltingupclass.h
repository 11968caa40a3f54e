#pragma once
// Silting-up of river beds with user formulas.
// Stand-in until the module is built: it reads its switch and time step like
// the real one and refuses to run when "[SiltingUpModel]" switches it on.
// control file: [SiltingUpModel].
#include <string>

#include "framework/teilmodellklasse.h"

class siltingupclass final : public teilmodellklasse {
public:
    siltingupclass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                   GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize);

    virtual void SelectWaterInput(bool interceptionFirst);
    virtual void RunStep(StepDate date);
    virtual void FlushBuffers();
};
