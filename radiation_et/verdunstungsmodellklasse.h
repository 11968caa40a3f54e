#pragma once
// Potential and real evapotranspiration.
// Stand-in until the module is built: it reads its switch and time step like
// the real one and refuses to run when "[evapotranspiration]" switches it on.
// reads: the corrected radiation and the solid snow storage through setters.
// control file: [evapotranspiration], [lake_model].
#include <string>

#include "framework/model/teilmodellklasse.h"

class verdunstungsmodellklasse final : public teilmodellklasse {
public:
    verdunstungsmodellklasse(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                             GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize);

    void SetSubStepCount(int count) override;

    virtual void SetCorrectedRadiation(double** grid);
    virtual void SetSolidSnowStorage(double** grid);
    virtual void SetSnowMethod(int snowMethod);
    virtual void ReadLakeSection(const std::string& header);
    virtual void RunPotentialStep(StepDate date);
    virtual void RunSnowEvaporation(StepDate date);
    virtual void BeginStep(StepDate date, int unused);
    virtual void RunSubStep(StepDate date, int subStep);
    virtual void EndStep(StepDate date, int unused);
    virtual void FlushBuffers();

    int snowMethod = 0;
};
