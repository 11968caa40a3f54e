#pragma once
// Time series of single cells of registered grids.
// Stand-in until the special output is built: it reads its switch and time
// step like the real one and refuses to run when "[special_output]" switches it on.
// control file: [special_output].
#include <string>

#include "framework/model/teilmodellklasse.h"

class SpecialOutputClass final : public teilmodellklasse {
public:
    SpecialOutputClass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                       GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                       int subStepCount);

    // After every sub-step (subStepCall true, its number) and after the step.
    void RecordStep(long minute, long hour, long day, long month, long year, bool subStepCall, int subStep);
    void FlushBuffers();
};
