#pragma once
// Interception: per land-use layer a storage of water on the vegetation that
// fills with the water reaching it, overflows as throughfall and evaporates
// within the potential transpiration (odd methods) or the potential
// interception evaporation (even methods). Methods 21-32 first pass the
// precipitation through the snow held in the canopy and derive the climate
// below it; 31/32 add an energy balance of the canopy.
//
// reads: per layer k "landuse<k>", "leaf_area_index<k>",
//   "vegetation_coverage_degree<k>", "RoughnessLength<k>",
//   "SurfaceCanopyResistance<k>", "SurfaceIntercepResistance<k>",
//   "pot_transpiration<k>" (reduced in place), "potential_InterceptionEvap<k>",
//   "real_transpiration<k>"; "snowcover_outflow" else "precipitation"
//   (methods 1, 2), "precipitation" (others); "[elevation_model]";
//   "GlacierizedCells" else "ice_firn" (optional); "ArcVeg_Fraction_<k>" with
//   [ArcVegIntegration]; canopy snow: "corr_temperature" else "temperature"
//   else "temperature_14", "AspectCorrectedGlobalRadiation", "wind_speed",
//   "air_humidity", "cloudiness"; energy balance: "albedo",
//   "snow_storage_total", "surftemp". T0R and transzone through the app.
// registers: "interception_storage<k>", "interception_evaporation<k>",
//   "throughfall<k>" (k = 0..n, 0 the cell total); canopy snow: the
//   "Snow_canopy_*" grids, "Snow_canopy_IR_radiation" (code 0) and with the
//   energy balance "Canopy_Energy_balance", "CEB_Canopy_Temperature",
//   "CEB_Canopy_Temperature_Old", "CEB_DUMMY".
// state: item 14 ("readgrid") = 1 reads the storages, canopy load, albedo, age and
//   the previous canopy temperature from the grid files of the section.
// control file: [interception_model], [ArcVegIntegration].
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "framework/chain_windows.h"
#include "framework/output_item.h"
#include "framework/owned_grids.h"
#include "framework/teilmodellklasse.h"
#include "framework/zone_statistic.h"

class GridStack;
class zonalstatistic;

class interzeptionsmodellklasse final : public teilmodellklasse {
public:
    interzeptionsmodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                              const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry* statisticTable,
                              int statisticTableSize);
    ~interzeptionsmodellklasse();

    void Cleanup() override;
    void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                     StatisticTableEntry* statisticTable, int statisticTableSize) override;
    void FreeTracers() override;

    // ---- in slot order ----
    virtual void FlushBuffers();
    virtual void RunStep(StepDate date);
    virtual int GetInterceptionMethod();

    // The state file of the run (null: none): the air temperatures of the
    // last hours that canopy snow averages are read from it when readFlag
    // asks for states, and written to it at the end of the run
    // (WriteRunningState: 0 or the code).
    // A state of another hour is not taken (continues_writer).
    void SetStateFile(const char* name, int readFlag, const RunClock& run);
    ErrorCode WriteRunningState();

    // Set by the application from the snow model for methods 11 and higher.
    double transzone = 0.0;
    double T0R = 0.0;

    int layerCount = 1;
    double maxWaterLayerThickness = 0.0;
    int arcVegActive = 0;
    bool canopySnowActive = false;
    bool canopyEnergyBalanceActive = false;
    double minLAICanopySnow = 0.0;
    double minZ0CanopySnow = 0.0;
    double laiScalingFactor = 1.0;
    StepDate lastStepDate{-1, -1, -1, -1, -1};

    // Canopy grids in their grid-table order (entry j + index).
    enum CanopyGrid {
        kLoad, kAlbedo, kAge, kSublimation, kUnloadSolid, kUnloadLiquid, kTemperature, kHumidity, kRadiation,
        kWind, kLongwave, kEnergyBalance, kCanopyTemperature, kCanopyTemperatureOld, kDummy, kCanopyGridCount
    };

    // ---- owned grids, index = layer 0..n ----
    std::vector<double**> interceptionStorage, interceptionEvaporation, throughfall;
    std::array<double**, kCanopyGridCount> canopyGrids{};

private:
    using Statistic = ZoneStatistic;
    std::string stateFileName;
    struct SectionItems;
    struct CellInputs;

    void ReadSection(SectionItems& items);
    void ReadArcVegSwitch();
    void BindInputs();
    void GatherCapacities();
    void RegisterLayerGrids(const SectionItems& items, StatisticTableEntry* table, int tableSize);
    void RegisterCanopyGrids(const SectionItems& items, StatisticTableEntry* table, int tableSize);
    void SetUp(StatisticTableEntry* statisticTable, int statisticTableSize);
    ZoneStatistic* MakeStatistic(const OutputItem& file, const std::string& quantity, StatisticTableEntry* table,
                                 int tableSize);
    double** Own(int index, const OwnedGrids::Listing& listing, bool fromFile, double initial, bool regionOnly);
    void ReleaseAll();

    bool ValidCell(long row, long col) const;
    double GlacierShare(long row, long col) const;
    void PushTemperatureSnapshot(const StepDate& date);
    void VegetatedCell(long row, long col, FirstError& errors);
    // The canopy snow of a cell; returns the water that reaches the liquid storage.
    double CanopyCell(long row, long col, double water);
    void SingleLayerBalance(long row, long col, double water, double capacity);
    void LayeredBalance(long row, long col, double water, FirstError& errors);
    bool Capacity(long row, long col, int layer, double& capacity, FirstError& errors) const;
    void StatisticsAndGlacierPass();
    void InvalidCell(long row, long col);

    double** waterInput = nullptr;
    double** elevation = nullptr;
    double** glacierFraction = nullptr;
    std::vector<double**> landuseGrid, laiGrid, coverageGrid, roughnessGrid, canopyResistanceGrid,
        intercepResistanceGrid, arcVegFractions;                          // 1..n
    std::vector<double**> potTranspirationGrid, potInterceptionEvapGrid, realTranspirationGrid;  // 0..n
    std::vector<double> intercepCap;  // by land-use entry; -1 where the table gives none
    double** airTemperature = nullptr;
    double** globalRadiation = nullptr;
    double** windSpeed = nullptr;
    double** airHumidity = nullptr;
    double** cloudiness = nullptr;
    double** groundAlbedo = nullptr;
    double** snowStorageTotal = nullptr;
    double** surfaceTemperature = nullptr;
    std::vector<double**> tracerInput;  // 1..count: concentration of the water reaching the vegetation

    std::unique_ptr<GridStack> temperatureStack;
    OwnedGrids own{*this};
    std::vector<std::unique_ptr<ZoneStatistic>> statistics;  // owns all below
    std::vector<Statistic*> evaporationStatistics, storageStatistics, throughfallStatistics;
    std::array<Statistic*, kCanopyGridCount> canopyStatistics{};
    bool odd = true;  // odd methods use up the potential transpiration
};
