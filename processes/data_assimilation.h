#pragma once
// Assimilation of observed snow grids and reservoir levels.
// Stand-in until the module is built: it reads its switch and time step like
// the real one and refuses to run when "[data_assimilation]" switches it on.
// control file: [data_assimilation].
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"

class SP_class;

class data_assimilation final : public teilmodellklasse {
public:
    // reservoirs and lakeCellCounts (may be null) are borrowed from the application.
    data_assimilation(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                      GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize, StepDate start,
                      std::vector<SP_class*>* reservoirs, long* lakeCellCounts, int subStepCount);

    virtual void RunStep(StepDate date);
    virtual void FlushBuffers();
};
