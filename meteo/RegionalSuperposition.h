#pragma once
// Regional superposition of grids.
// Stand-in until the module is built: it reads its switch and time step like
// the real one and refuses to run when "[RegionalSuperposition]" switches it on.
// control file: [RegionalSuperposition].
#include <string>

#include "framework/model/teilmodellklasse.h"

class RegionalSuperposition final : public teilmodellklasse {
public:
    // Has no error out-parameter: a failure is thrown as its code, as by every module.
    RegionalSuperposition(const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                          GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                          int* regionIndex, int regionCount, int largestRegionCode);

    virtual void RunStep(StepDate date);
    virtual void WriteOutputs();
    virtual void FlushBuffers();
};
