#pragma once
// The TOPMODEL-type soil model. Per cell a saturation deficit from the
// subbasin's mean deficit and the cell's topographic term m(lambda - mean
// lambda), a root-zone store, a drainage store and an interflow store; per
// subbasin direct runoff through a flow-time queue and a linear store,
// interflow, base flow from the mean deficit and (method 2) a delayed base
// flow. Built only as the base of infiltrationsmodellklasse.
// reads: "zonegrid_soilmodel", "hydraulic_conductivity" and
//   "topographic_faktor" (both rewritten in place once), "soil_storage" (the
//   relative store, rewritten every step), "available_soil_moisture",
//   "root_depth1".."root_depthL", "soil_types", optional "flow_times"
//   (rewritten to steps), "snowstorage_solid", "ice_firn", "RelCellArea",
//   "lake_codes", "ponding_storage" (else "ponding_storage_top", which takes
//   the water input of the lake cells), "max_ponding_storage" (to mm) and
//   the seven slope-stability grids; the water input ("snowcover_outflow",
//   "throughfall0" or "precipitation").
// registers: "saturation_deficite", "unsaturated_zone_storage",
//   "interflow_storage", "inaktive_soil_moisture", "inaktive_field_capacity",
//   "saturated_soil_partition", "soil_storage_old", "directflow", "interflow",
//   "peakflow".
// state: block "[soil_model]" appended to the state file, the cell states in
//   the grid files of the first six grids; the block
//   "[topmodel_running_grids]" after it: per cell the soil store after the
//   water input, the usable field capacity and the peak flow so far; with
//   lakes, the block "[topmodel_lake_ponds]": the pond of every lake cell
//   (a lake without a reservoir has no volume that would give it back).
// control file: [soil_model], [lake_model].
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "framework/output_item.h"
#include "framework/owned_grids.h"
#include "framework/teilmodellklasse.h"
#include "topmodel/row_block_sums.h"

// One parameter column per subbasin, in model units.
struct SoilModelParameters {
    std::vector<double> m;           // mm
    std::vector<double> Tkorr;       // transmissivity T0 in 1000 m2/s (m2 per millisecond)
    std::vector<double> Kkorr;
    std::vector<double> k_ELS_QD;    // minutes
    std::vector<double> SHmax;       // mm
    std::vector<double> k_ELS_QI;    // held as exp(-dt / k)
    std::vector<double> k_ELS_QBB;   // minutes
    std::vector<double> alpha;       // mm per step
    std::vector<double> QBBini;
    std::vector<double> SUZini;
    std::vector<double> SDini;
    std::vector<double> Pgrenz;      // mm per step
    std::vector<double> Rrueck;
    std::vector<double> QDsnow;
};

// n, sx, zonenwert, rel, RelCellSum: one zone of a subbasin's flow-time queue.
struct FlowTimeZone {
    double n = 0.0;
    double sx = 0.0;
    double zonenwert = 0.0;
    double rel = 0.0;
    double RelCellSum = 0.0;
};

class StateBlockReader;

// Glacier cells ("ice_firn" above 0) and lake cells ("lake_codes" not
// nodata) are outside the soil model; `ice` and `lake` are their rows or null.
inline bool outside_soil(const double* ice, const double* lake, long c, double nodata) {
    return (ice && ice[c] > 0.0) || (lake && static_cast<long>(lake[c]) != static_cast<long>(nodata));
}

// The nine statistics, in the order of the section.
enum SoilStatistic { kStatQD, kStatQI, kStatQB, kStatQBB, kStatQg, kStatSB, kStatSUZ, kStatSIF, kStatSD };

class bodenmodellklasse : public teilmodellklasse {
public:
    bodenmodellklasse(int& error, DiagnosticsLog& log, StatisticTableEntry* statisticTable, int statisticTableSize,
                      const std::string& section, const ModelSettings& settings, GridTable* gridTable);
    ~bodenmodellklasse() override;

    void Cleanup() override;
    void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                     StatisticTableEntry* statisticTable, int statisticTableSize) override;
    void FreeTracers() override;

    // ---- own operations, in slot order ----
    virtual void CheckStorageValue(StateBlockReader& in, double control, const char* what);
    [[noreturn]] virtual void StorageValueMismatch(const char* what, double control, double stored);
    // Appends the block; 0, or 64 after its ERROR entry.
    virtual int WriteStorageFile();
    virtual void ReadStorageFile();
    // Null while the model is off.
    virtual const char* GetStorageFileName();
    // Null unless the switch is exactly 1.
    virtual double** GetQg();
    virtual void RunStep(StepDate date);
    virtual void FlushBuffers();
    virtual void ReadLakeSection(const std::string& header);
    virtual void SelectWaterInput(bool interceptionFirst);

    // ---- data ----
    int soilMethod = 0;  // 2: with delayed base flow
    std::string storageFileName;
    int stateWriteError = 0;  // 64 when the block could not be appended
    int layerCount = 1;

    double** zoneRows = nullptr;  // "zonegrid_soilmodel", borrowed
    // The subbasins of "zonegrid_soilmodel"; the base's zones, zoneIndex,
    // zoneCount and largestZoneCode point to and describe them.
    std::vector<ZoneRecord> zoneTable;  // 0..n, sorted by code; the drainage accumulator
    std::vector<int> codeIndex;         // code -> 1..n
    std::vector<ZoneRecord> deficitSums, interflowSums, qbbSums;

    std::vector<double> codes;
    SoilModelParameters p;
    std::vector<double> meanTopIndex, baseflowScale, meanDeficit, QD, QI, QB, QBB, directInflow, drainageMean,
        qbbRecharge, maxzeit;
    std::vector<int> glacierizedSubbasin;  // empty without "ice_firn"
    // Of glacierized subbasins: the glacier model's last share of Qg, and Qg
    // as the last step left it.
    std::vector<double> glacierRunoff, lastQg;
    std::vector<double> qgCells;
    double* qgRows[2] = {nullptr, nullptr};
    std::vector<std::vector<FlowTimeZone>> zoneFZT;  // [subbasin][0..maxzeit]

    // Owned grids.
    double** SD = nullptr;
    double** SUZ = nullptr;
    double** SIF = nullptr;
    double** SBia = nullptr;
    double** nFKia = nullptr;
    double** SSP = nullptr;
    double** soilStorageOld = nullptr;
    double** directRunoff = nullptr;
    double** interflowGrid = nullptr;
    double** peakflow = nullptr;

    // Borrowed grids.
    double** conductivity = nullptr;
    double** topographicTerm = nullptr;
    double** SB = nullptr;
    double** nFK = nullptr;
    std::vector<double**> rootDepth;  // 1..L
    double** soilTypes = nullptr;
    double** solidSnow = nullptr;
    double** flowTimes = nullptr;
    double** iceFirn = nullptr;
    double** lakeCodes = nullptr;
    double** pondingTop = nullptr;  // the lakes' water: "ponding_storage", else "ponding_storage_top"
    double** maxPonding = nullptr;
    double** waterInput = nullptr;
    double** infiltrationExcessGrid = nullptr;  // set by the infiltration model
    double** stability[7] = {};  // root and soil cohesion, density, friction, depth, index, slope
    bool stabilityOn = false;
    int lakeSwitch = 0;
    int lakeMethod = 0;

protected:
    OwnedGrids own{*this};

private:
    void ReadSection();
    void ReadParameterTable(std::FILE* file);
    void BindGrids();
    void BuildFlowTimeZones();
    void LogFlowTimeDistribution();
    void CreateStatistics(StatisticTableEntry* table, int tableSize);
    void CreateStateGrids();
    void DeriveTopmodelConstants();
    // Every soil cell of a subbasin needs a finite index.
    void CheckTopographicIndex();
    [[noreturn]] void NoAreaError(std::size_t k, double weights);
    // The cell's lake and glacier rows as the step reads them.
    const double* LakeRow(long r) const { return lakeSwitch != 0 && lakeCodes ? lakeCodes[r] : nullptr; }
    const double* IceRow(long r) const { return iceFirn ? iceFirn[r] : nullptr; }
    void StepCells();
    void StepSubbasins();
    void StoreStatistics(const StepDate& d);
    void AllocateBlockSums();
    // The block "[topmodel_running_grids]" of the state file.
    std::string RunningGridsBlock() const;
    void ReadRunningGrids();
    // The block "[topmodel_lake_ponds]": the pond of every lake cell, with
    // lakes on and lake cells only.
    std::string LakePondsBlock() const;
    void ReadLakePonds(StateBlockReader& in);
    // The cell where the saturated part cannot grow (SSP = 1), with its values.
    struct KapillarflowFault {
        long row = 0;
        long col = 0;
        double SSPneu = 0.0, N = 0.0, SSP = 0.0, nFK = 0.0, SB = 0.0, SD = 0.0;
    };
    [[noreturn]] void KapillarflowError(const KapillarflowFault& f);
    // One block of rows; false at a kapillarflow fault (recorded in `fault`).
    bool StepBlock(long block, KapillarflowFault& fault);

    // Per block and subbasin: seven sums of three (weight, value, area) -
    // drainage, deficit, interflow, delayed base-flow recharge and the cell
    // statistics SUZ, SIF, SB - then the queue zones (n, sx, RelCellSum).
    static constexpr std::size_t kSumsPerZone = 21;
    RowBlockSums blockSums;
    std::vector<std::size_t> queueOffset;  // [subbasin]: slice offset of queue zone 0
    std::vector<KapillarflowFault> blockFaults;
    std::vector<char> blockFailed;

    OutputItem gridItems[10];  // SD, SUZ, SIF, SBia, nFKia, SSP, QD, QI (peakflow: name only)
    OutputItem statItems[9];   // QD, QI, QB, QBB, Qg, SB, SUZ, SIF, SD
    std::unique_ptr<ZoneStatistic> stats[9];
    std::string flowTimesFileName;
    StatisticTableEntry* statisticTable_ = nullptr;
    int statisticTableSize_ = 0;
};
