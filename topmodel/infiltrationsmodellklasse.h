#pragma once
// The soil side of the TOPMODEL build: the soil model with a Green-Ampt type
// infiltration step in front. Per cell the fillable pore fraction, the
// saturation time of the step and the infiltration capacity; the excess
// becomes direct runoff of the soil step (less what macropores still take),
// and the water input is lowered by it.
// reads: "fillable_porosity" (rewritten every step), the soil model's grids,
//   the soil table's drainable pore fraction and suction, optional "ice_firn".
// registers: "infiltration_excess", "infiltration_saturation" (the memory of
//   saturation from one step to the next).
// state: per cell the water taken in since the input rose above the
//   conductivity and the saturation, in the block "[infiltration_model]"
//   after the soil model's (cells that hold neither are left out).
// control file: [infiltration_model] (its interval becomes the soil model's step).
#include <memory>
#include <string>
#include <vector>

#include "topmodel/bodenmodellklasse.h"

class infiltrationsmodellklasse : public bodenmodellklasse {
public:
    infiltrationsmodellklasse(int& error, DiagnosticsLog& log, StatisticTableEntry* statisticTable,
                              int statisticTableSize, const std::string& section, const ModelSettings& settings,
                              GridTable* gridTable);

    void Cleanup() override;
    void RunStep(StepDate date) override;
    void FlushBuffers() override;
    int WriteStorageFile() override;

    int switchValue = 0;  // 1: infiltration runs; above 0: grids, statistic, flush
    double macroporeFraction = 0.0;
    double** fillablePorosityGrid = nullptr;  // borrowed
    double** saturationGrid = nullptr;        // owned
    // Per cell (row-major, ncols + 1 a row) the water taken in since the
    // input rose above the conductivity (mm): Green-Ampt's F.
    std::vector<double> taken;
    // Reads the block "[infiltration_model]" of the state file into taken and
    // the saturation grid (set-up, with the state read).
    void ReadPondingState();

private:
    void ReadOwnSection(StatisticTableEntry* table, int tableSize);
    void InfiltrationStep();
    void InfiltrationBlock(long block);
    std::string PondingBlock() const;

    std::string infiltrationName;
    OutputItem excessItem, saturationItem, excessStatItem;
    std::unique_ptr<ZoneStatistic> excessStatistic;
    RowBlockSums excessBlockSums;  // per subbasin: weight, value, area
    std::string pondingBlock;      // made before the grids go at the clean-up
};
