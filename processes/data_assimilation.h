#pragma once
// Data assimilation: observed grids into model grids (typically the snow
// storages) and observed water levels into lake reservoirs, at the dates of
// each rule's list file. Runs once per step after the land-use update, on the
// main thread.
// reads: the grid named by each grid rule's "grid-ID"; when splitting
//   "snowstorage_liquid", "snowstorage_solid"; when weighing also
//   "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier",
//   "LiquidSnowStorage_onGlacier", "GlacierizedCells"; "MPIRegions";
//   with a reservoir rule "ponding_storage" and "lake_codes"; the reservoirs
//   of channel routing through the application.
// registers: nothing. state: none (the assimilated values live on in the
//   grids and reservoirs of their owners, which store them).
// control file: [data_assimilation] (optional).
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "processes/data_assimilation_rules.h"

class SP_class;

class data_assimilation final : public teilmodellklasse {
public:
    // reservoirs and lakeCellBuffer (may be null) are borrowed from the application.
    data_assimilation(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                      GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize, StepDate start,
                      std::vector<SP_class*>* reservoirs, long* lakeCellBuffer, int subStepCount);

    void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                     StatisticTableEntry* statisticTable, int statisticTableSize) override;
    void FreeTracers() override;
    void Cleanup() override;

    // Grid rules in list order, then reservoir rules.
    virtual void RunStep(StepDate date);
    virtual void FlushBuffers();

    int ruleCount = 0;
    std::vector<std::unique_ptr<data_assimilation_entity>> rules;
    long* lakeCellBuffer = nullptr;  // borrowed; a single process gathers nothing into it
    int pondingStorageIndex = 0;
    int lakeCodesIndex = 0;

private:
    void ReadRules(const StepDate& start, const std::vector<SP_class*>& reservoirs);
};
