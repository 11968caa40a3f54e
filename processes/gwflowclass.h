#pragma once
// Multi-layer groundwater flow by finite differences.
// Stand-in until the module is built: it reads its switch and time step like
// the real one and refuses to run when "[groundwater_flow]" switches it on.
// control file: [groundwater_flow].
#include <string>

#include "framework/teilmodellklasse.h"

struct RiverExchange;

class gwflowclass final : public teilmodellklasse {
public:
    // The zone data in settings are those of the unsaturated zone.
    gwflowclass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize, int subStepCount);

    void SetSubStepCount(int count) override;

    virtual void SetRiverExchange(RiverExchange* exchange);
    virtual void SetQg(double** qg);
    virtual void BeginStep(StepDate date, int unused);
    virtual void RunSubStep(StepDate date, int subStep);
    virtual void EndStep(StepDate date, int unused);
    virtual void FlushBuffers();

    // Kept for the run, never read here; null while switched off.
    RiverExchange* borrowedRiverExchange = nullptr;
};
