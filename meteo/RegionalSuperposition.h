#pragma once
// Regional superposition: each entity's output cell is the sum over its input
// grids of the input times the input's weight for the cell's region, blended
// over up to three region sets by the transition weights of the set-up:
//   out = sum_k w_k * sum_e x_e * W_e[rank(r_k)], k = 1..min(m, 3).
// reads: the entities' input grids by name (an entity may read an earlier
//   entity's output), "regression_regions", "regression_regions2/3",
//   "regression_weights1/2/3", "MPIRegions", the zone grid, "RelCellArea".
// registers: one output grid per entity under the entity's name, with its
//   "writecode" and "outputgrid" file.
// state: none.
// control file: [RegionalSuperposition] (required): switch, time step,
//   "NumberOfEntities = n;", then n blocks "name { entityinputgrid = ...;
//   regions = ...; weights = ...; ... outputgrid = ...; writecode = ...;
//   outputtable = ...; statcode = ...; }".
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"

class zonalstatistic;
class RegionalSuperposition;

// One input of an entity; weights 1..m by region rank (entry 0 unused).
struct SuperpositionInput {
    std::string gridName;
    std::vector<int> regionCodes;
    std::vector<double> weights;
    double** grid = nullptr;  // borrowed
    int gridIndex = 0;
};

class cSuperposition {
public:
    // Reads the entity from its block text; a failure is thrown.
    cSuperposition(const std::string& blockText, RegionalSuperposition& owner);
    virtual ~cSuperposition();
    cSuperposition(const cSuperposition&) = delete;
    cSuperposition& operator=(const cSuperposition&) = delete;

    virtual void WriteOutputs();
    virtual void FlushBuffers();
    virtual void RunStep(StepDate date);
    virtual void Cleanup();

    StepDate stepDate;
    ModelDomain domain;
    const int* zoneIndex = nullptr;   // borrowed
    const int* regionIndex = nullptr;  // borrowed: code -> rank, codes 0..largest
    int largestRegionCode = 0;
    const ValidColumnRange* validColumns = nullptr;
    int regionCount = 0;
    double** regionGrids[4] = {};  // sets 1..3
    double** transitionWeights[4] = {};
    double** zoneGrid = nullptr;
    std::string name;
    std::vector<SuperpositionInput> inputs;
    RegionalSuperposition* owner = nullptr;
    double** outputGrid = nullptr;  // owned
    int writeCode = 0;
    int gridIndex = 0;
    std::string outputFileName;
    std::vector<ZoneRecord> zoneTable;
    std::unique_ptr<zonalstatistic> statistic;
    int statcode = 0;
    std::string statisticFileName;
    double** processGrid = nullptr;
    int processNumber = 0;

private:
    // Input weights by rank, rank-major: rankWeights[q * inputs + e].
    std::vector<double> rankWeights;
    std::vector<double**> inputGrids;
    int setCount = 0;  // K
    bool regionWarningDone = false;
    bool gapWarningDone = false;  // an input with nodata inside the catchment

    void ReadInputs(std::string& rest);
    void ReadOutputKeys(const std::string& rest);
    void CheckRegions(const SuperpositionInput& input);
    void MakeOutput();
    void MakeStatistic();
};

class RegionalSuperposition final : public teilmodellklasse {
public:
    // Has no error out-parameter: a failure is thrown as its code, as by every module.
    RegionalSuperposition(const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                          GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                          int* regionIndex, int regionCount, int largestRegionCode);
    ~RegionalSuperposition();

    void Cleanup() override;
    virtual void WriteOutputs();
    virtual void FlushBuffers();
    virtual void RunStep(StepDate date);

    std::vector<std::unique_ptr<cSuperposition>> entities;
    int entityCount = 0;
    StatisticTableEntry* statisticTable = nullptr;  // borrowed
    int statisticTableSize = 0;
    int regionCount = 0;
    int largestRegionCode = 0;
    int* regionIndex = nullptr;  // borrowed; null without a region grid

private:
    void ReadEntities();
};
