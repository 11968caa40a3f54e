#pragma once
// Surface routing with flow-time zones and two-dimensional surface flow.
// Stand-in until the module is built: it reads its switch and time step like
// the real one and refuses to run when "[SurfaceRoutingModel]" switches it on.
// Inactive, its getters give null and its setters store nothing.
// state: block "[SurfaceRoutingModel]" of the storage file.
// control file: [SurfaceRoutingModel].
#include <string>

#include "framework/teilmodellklasse.h"

class surfaceroutingclass final : public teilmodellklasse {
public:
    surfaceroutingclass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                        GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                        int subStepCount);

    void SetSubStepCount(int count) override;

    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
    virtual void SetQBb(double** qbb);
    virtual void SetKelsqd(double* kelsqd);
    virtual void SetKelsqi(double* kelsqi);
    virtual void ReadStorageFile(const char* storageFile, int readStorage);
    // Per-subbasin runoff (row 0 water, rows 1.. tracers); null when inactive.
    virtual double** GetQg();
    virtual void BeginStep(StepDate date, int unused);
    virtual void RunSubStep(StepDate date, int subStep);
    virtual void EndStep(StepDate date, int unused);
    virtual void FlushBuffers();
    // Final outputs and the state block; in place of Cleanup.
    virtual void EndOfRun(bool append);
};
