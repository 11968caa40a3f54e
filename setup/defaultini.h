#pragma once
// The set-up object of a run: compiles the control file and loads, one step
// per LoadStep call, everything the whole model shares before any module
// exists; the application then takes the settings with HandOutSettings and
// hands them to every module. It lives to the end of the run and is cleaned
// up last.
//
// reads: the compiled control file only ("<control file>.intern"), and the
//   grid files it names.
// registers (entries 1 to standard-grid count + 2, in this order): the zone
//   grid "[zone_grid]" (1), the elevation model "[elevation_model]" (2), the
//   lines of [standard_grids] with their write codes, "MPIRegions",
//   "MPIHelper", "MPIHalo" (0), the variable grids with their write codes, the
//   derived "CellSizeX", "CellSizeY", "RelCellArea", "CoordX", "CoordY",
//   "slope_angle", "slope_aspect" and the region grids "regression_regions",
//   "regression_weights1..3", "regression_regions2..3" where not given (0).
// state: none; a zone statistic per standard grid that names a statfile.
// control file: [output_interval], [output_list], [coordinates],
//   [meteo_data_count], [meteo_names], [model_time], [zone_grid],
//   [elevation_model], [standard_grids], [variable_grids],
//   [region_transition_distance], [radiation_correction],
//   [multilayer_landuse], [landuse_table], [soil_table], [GlobalSoilParameters], [irrigation],
//   [irrigation_table], [ExternalCoupling]; after the load [SpinUp] and
//   [soil_surface_groundwater_substeps] (spin_up.h).
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/chain_windows.h"
#include "framework/control_file_session.h"
#include "framework/modelobject.h"
#include "framework/running_state.h"
#include "setup/control_compiler.h"
#include "setup/external_coupling.h"
#include "setup/output_settings.h"
#include "setup/regions.h"
#include "setup/river_links.h"
#include "tables/parameter_tables.h"

struct StatisticTableEntry;
struct SpinUpSettings;  // setup/spin_up.h

// The 55 model-wide settings of the hand-out. Those every module receives
// form the ModelSettings record it starts from (the compiled control file is
// its controlFilePath, the output-list codes are outputListCodes); the rest
// follow, numbered by their position in the hand-out. Names and output-list
// codes become the receiver's, and so do the process partitions; every other
// pointer stays owned by the set-up and is borrowed until its Cleanup.
struct SetupSettings : ModelSettings {
    int stationWarnings = 0;                 // 3  interpolation warnings 0/1
    int thirdOutputValue = 0;                // 4
    double minToIntEndRouting = 0.0;         // 6  minutes
    int modelTimeStep = 0;                   // 7  minutes, 0 when not given
    int meteoInputCount = 0;                 // 8
    std::vector<std::string> meteoInputNames;  // 13 names at 1..count
    std::vector<int> outputListCodes;        // 15 codes at 1..count, [0] the count
    int standardGridCount = 0;               // 16
    RegionRecord* regions = nullptr;         // 22
    int regionCount = 0;                     // 23
    int largestRegionCode = 0;               // 24
    int* regionIndex = nullptr;              // 25 region code -> index
    StepDate startDate;                      // 34-38 minute, hour, day, month, year
    IrrigationTable* irrigationTable = nullptr;  // 46 Varivazu build only
};

class defaultini : public modelobject {
public:
    // A failure is stored in status (an int thrown: that int; anything else: 103) and thrown.
    defaultini(int& status, DiagnosticsLog& log, const std::string& controlFile, StatisticTableEntry* statisticTable,
               int statisticTableSize, int modelVariant, GridTable* gridTable);

    // ---- virtual operations, in slot order after modelobject's ----
    virtual void CompileControlFile(const std::string& source, std::string& target);
    virtual void ReadOutputSettings(const std::string& compiledControlFile);
    virtual std::string& SubstituteSymbols(std::string& text, long lineNumber,
                                           const std::vector<ControlFileSymbol>& symbols, std::size_t count,
                                           SymbolText kind = SymbolText::Line);
    virtual void ReadMultiLayerLanduse(int modelVariant);
    virtual void ReadLanduseTable(int modelVariant);
    virtual void ReadSoilTable(int modelVariant);
    virtual void ReadRadiationCorrectionSwitch();
    virtual void ReadModelTime();
    virtual void ReadStandardGrids();
    virtual void ReadIrrigationTable(int modelVariant);
    // The help entry for a schedule text of row `entry` that cannot be understood; throws 29.
    [[noreturn]] virtual void PrintIrrigationHelp(int entry);
    virtual void ReadBasisGridHeader(int& ncols, int& nrows, double& xllcorner, double& yllcorner, double& cellsize,
                                     double& nodata);
    virtual void RankZones(GridTable* table, double** cellWeights, int ncols, int nrows, double nodata);
    virtual void UpdatePeriodicGrids(StepDate date);
    virtual void ReadVariableGrids();
    virtual void WriteStandardGrids(StepDate date);
    virtual void WriteVariableGrids(StepDate date);
    virtual void NeighbourMean(int row, int col, double** grid, double unused);
    virtual void make_Slope_and_Aspect();
    virtual void check_ice_firn_grid();
    virtual void MakeRegionWeightGrids();
    virtual void GenerateRegionWeights();
    virtual void RankRegions(int entry);
    virtual void MakeCellSizeGrids();
    virtual void MakeCoordinateGrids();
    virtual double GetMaxElevation();
    virtual double GridMaximum(int entry);

    // Code grids to table entry numbers (code_checks.cpp); index 0 does nothing.
    virtual void check_LANDUSE_Codes(int index);
    virtual void check_irrig_Codes(int index);
    virtual void check_SOIL_Codes(int index);
    // Land-use layer and parameter grids with their start values (landuse_layers.cpp,
    // landuse_parameter_grids.cpp).
    virtual void MakeLanduseLayerGrids();
    virtual void generateMultiLayerParameterGrids(int layerCount);
    // Every step; the parameter grids change at day ends only (landuse_update.cpp).
    virtual void UpdateLandUseParameters(int minute, int hour, int day, int month, int year, int landuseStep);
    // The step length (minutes) that decides which step closes a day; 0 for
    // the old rule (the step ending at 24:00).
    long DayEndStep(int hour, int landuseStep) const;
    virtual void UpdateLandUseParametersTopmodel(int minute, int hour, int day, int month, int year,
                                                 int landuseStep, double** soilStorageOld,
                                                 double** saturatedSoilPartition, double** inactiveFieldCapacity,
                                                 double** inactiveSoilMoisture);
    // Once per day, from the update (dynamic_phenology.cpp).
    virtual void UpdateDynamicPhenology(int dayOfYear, int layerCount);
    // The state file of the run (null: none). The land-use parameters in use
    // (those of the day before until a day ends), the vegetation period and
    // the phenology's running sums are read from it when readFlag asks for
    // states, and written to it at the end of the run (WriteRunningState: 0
    // or the code); landuse_state.cpp.
    // A state of another hour is not taken (continues_writer).
    void SetStateFile(const char* name, int readFlag, const RunClock& run);
    ErrorCode WriteRunningState();
    // TOPMODEL build: the soil-derived grids (topmodel_soil_grids.cpp).
    virtual void make_nFK_kWert_and_Na();

    // External coupling (external_coupling.cpp).
    virtual bool IsCouplingActive();
    virtual void GetCouplingParameters();
    virtual int ReadExternalGrids(long year, long month, long day, long hour);
    virtual const std::string& GetSemaphoreFileName();
    virtual const std::string& GetInformSemaphoreFileName();
    virtual const std::string& GetInformSemaphoreContent();
    virtual long GetWaitInterval();
    virtual char GetGridCouplingMode();
    virtual void BindExchangeStatistics(StatisticTableEntry* table, int usableCount);
    virtual void AccumulateExchangeGrids();
    // The first flag (hour changed) is not used.
    virtual void WriteExchangeGrids(int hour, int day, int month, int year, bool hourChanged, bool dayChanged,
                                    bool monthChanged, bool yearChanged);
    virtual bool HasExternalGroundwaterTable();
    virtual int GetExternalTimeStep();

    // Performs the current step and returns the next step number; after the
    // last step (23) it sets done and returns 23.
    int LoadStep(bool& done);
    // Once per run, after the load.
    void HandOutSettings(SetupSettings& out);
    // Last of all modules' clean-ups.
    void Cleanup() override;
    // A run that stopped before the clean-up: frees the same, writes nothing.
    // The grid table must still be there.
    ~defaultini() override;

    // After the load, once per run (spin_up.cpp). The list gets entry 0 first
    // and stays the caller's even when the reading fails.
    void ReadSpinUp(SpinUpSettings& settings, HydrologicResponseUnitList& units);
    // Its steps, on the state of one reading (spin_up.cpp): the definitions of
    // the classes or the ready grid, the class of every cell, the numbers of the
    // units and their records, the grids written.
    struct HruBuild;
    void ReadHruDefinitions(HruBuild& build, int numGrids);
    void TakeReadyHruGrid(HruBuild& build);
    int RegisterNodataGrid(int from, const char* what, const char* fileName, const char* gridName, double**& rows);
    void ClassifyHruCells(HruBuild& build);
    void NumberHydrologicResponseUnits(HruBuild& build, HydrologicResponseUnitList& units);
    void WriteHruGrids(const HruBuild& build);
    // Sub-steps per model step, 1 without the section; also kept in subStepCount.
    int ReadSubStepCount();

    // Domain regions and river links, at the end of load step 6.
    void CreateMPIRegions(ProcessPartition*& cellCounts, ProcessPartition*& list2, ProcessPartition*& list3,
                          int& firstRow, int& lastRow);
    // Its steps: the region, helper and halo grids; the river links, largest
    // first; the links the one process takes; the region of every cell and
    // link cell; the runs of each row in the helper; the halo; the partitions.
    void RegisterRegionGrids();
    void CollectRiverLinks();
    void AssignRiverLinks();
    void MarkOwnRegion();
    void DescribeRegionRuns();
    void MarkHalo();
    void MakePartitions(ProcessPartition*& cellCounts, ProcessPartition*& list2, ProcessPartition*& list3);

    // A zone statistic per standard grid with a statfile: made once after the
    // load, reset, filled and stored every step, flushed on request and at the end.
    void CreateGridStatistics();
    void StartGridStatistics();
    void AddGridStatistics();
    void WriteGridStatistics(StepDate date);
    void FlushBuffers();
    void DeleteGridStatistics();

    // ---- data ----
    StatisticTableEntry* statisticTable = nullptr;  // borrowed
    int statisticTableSize = 0;
    int modelVariant = 0;  // 2 Varivazu build, 1 TOPMODEL build
    int loadStep = 0;
    std::string compiledControlFile;  // kept until the hand-out

    OutputSettings output;
    int modelTimeStep = 0;  // minutes, from "timestep"; the application may set it again

    int standardGridCount = 0;
    double** zoneGrid = nullptr;       // borrowed from entry 1
    double** elevationModel = nullptr;  // borrowed from entry 2
    double maxElevation = 0.0;
    // Write code of every set-up entry as given (the table keeps only its digits).
    std::vector<int> writeCodes = std::vector<int>(kGridTableEntries, 0);

    // Zone tables (owned; zones, zoneIndex and validColumns of the base point here).
    std::vector<ZoneRecord> zoneTable;
    std::vector<int> zoneCodeIndex;
    std::vector<ValidColumnRange> columnRanges;

    // Variable grids: entries firstVariableGrid .. + variableGridCount - 1.
    int variableGridCount = 0;
    int firstVariableGrid = 0;
    std::vector<int> variableReadFlags;  // 1..count
    double** soilStorage = nullptr;      // borrowed, the variable grid "soil_storage"

    // Domain regions and river links.
    int mpiRegionsEntry = 0;
    int mpiHelperEntry = 0;
    long mpiHelperWidth = 0;  // columns of a MPIHelper row
    double** mpiHalo = nullptr;
    std::vector<std::unique_ptr<RiverLink>> riverLinks;  // largest first
    // What processPartitions point to, until HandOutSettings passes it on.
    std::unique_ptr<ProcessPartition> partitionOwners[3];
    std::vector<std::vector<RiverLinkCell>> ownRegionLinkCells;  // [process] cells of the own region
    std::vector<std::vector<RiverLinkCell>> exchangeCells;       // [region] cells of own links
    long regularCellCount = 0;
    long riverCellCount = 0;

    // Derived grids.
    double** cellSizeX = nullptr;
    double** cellSizeY = nullptr;
    int cellSizeXEntry = 0, cellSizeYEntry = 0, relCellAreaEntry = 0;
    bool cellSizeXGiven = false, cellSizeYGiven = false, relCellAreaGiven = false;
    double** coordX = nullptr;
    double** coordY = nullptr;
    int coordXEntry = 0, coordYEntry = 0;
    double** slopeAngle = nullptr;
    double** slopeAspect = nullptr;
    int slopeAngleEntry = 0, slopeAspectEntry = 0;

    std::vector<int> statisticOutputList;  // the output-list codes the statistics hold on to

    // Regions.
    std::vector<RegionRecord> regionTable;
    std::vector<int> regionCodeIndex;
    RegionRecord* regions = nullptr;
    int* regionIndex = nullptr;
    int regionCount = 0;
    int largestRegionCode = 0;
    static constexpr int kMaxRegions = 30;
    double transitionDistance = 0.0;
    double** regionGrid = nullptr;
    double** regionWeights[4] = {nullptr, nullptr, nullptr, nullptr};  // [1..3]
    double** regionCodes[4] = {nullptr, nullptr, nullptr, nullptr};    // [2..3]

    std::unique_ptr<MultilayerLanduseTable> multilayerLanduse;
    std::unique_ptr<LanduseTable> landuse;
    std::unique_ptr<SoilTable> soil;
    std::unique_ptr<IrrigationTable> irrigation;
    std::vector<double**> landuseLayers;  // [0] the land-use grid, [i] layer i
    int landuseLayerCount = 0;
    int landuseEntry = 0;  // the land-use grid's entry ("landuse", or "landuse1" without a multilayer table)

    // Per-layer land-use parameter grids, [kind][layer 1..n]; kinds in the
    // order they are made for a layer.
    enum LanduseGridKind {
        kRootDepth, kCoverage, kLeafAreaIndex, kCanopyResistance, kInterceptionResistance, kRoughness,
        kVegetationStart, kVegetationStop, kVegetationDuration, kLanduseGridKinds
    };
    static const char* const kLanduseGridNames[kLanduseGridKinds];
    std::vector<double**> landuseGrids[kLanduseGridKinds];
    std::vector<int> landuseGridEntries[kLanduseGridKinds];
    double** albedoGrid = nullptr;  // borrowed from "albedo"
    int albedoEntry = 0;
    double** evaporationResistance = nullptr;
    int evaporationResistanceEntry = 0;
    bool landuseParameterGridsMade = false;
    // ArcVeg start grids per layer, empty when the multilayer types carry none.
    std::vector<double**> arcVegFractions, arcVegBiomass, arcVegRetrans;

    // Dynamic phenology: per-layer lists [layer 1..n] that the land-use types borrow.
    bool dynamicPhenologyInUse = false;
    bool multipleStartTimesInUse = false;
    int maxFixpointCount = 0;
    double** temperatureAvg = nullptr;
    double** leafFallStart = nullptr;       // "StartDayOfLeaveFall"
    double** temperatureMovingMean = nullptr;  // "TemperatureMOVAVG7"
    double*** temperatureHistory = nullptr;    // its stack: level 0 cold days, 1..7 daily means
    int temperatureMovingMeanEntry = 0;
    std::vector<double**> forcingSums, phenoStarts, chillingSums, forcingThresholds;
    std::vector<double***> multipleStartTimes;
    std::vector<int> multipleStartTimesEntries;
    double** airTemperature = nullptr;   // borrowed "temperature", bound at the first update
    double** rootZoneMoisture = nullptr;  // borrowed "MeanThetaInRootZone", null when absent
    int historyCount = 0;
    // Where the parallel day-end pass sends a failing query's entry; the first
    // failing cell is then queried again on the real log.
    std::ostringstream quietSink;
    std::unique_ptr<DiagnosticsLog> quietLog;

    // TOPMODEL build: the soil-derived grids and "soil_types".
    int soilTypesEntry = 0;
    int availableSoilMoistureEntry = 0, hydraulicConductivityEntry = 0, fillablePorosityEntry = 0;
    double** availableSoilMoisture = nullptr;
    double** hydraulicConductivity = nullptr;
    double** fillablePorosity = nullptr;

    int radiationCorrectionSwitch = 0;
    int irrigationSwitch = 0;
    int subStepCount = 1;

    // External coupling.
    int exchangeStepCount = 0;  // steps accumulated since the last write
    int couplingMode = 0;       // 1 on
    std::string semaphoreFileName;
    long waitInterval = 100;  // milliseconds
    char couplingLetter = 'I';
    int externalTimeStep = 0;  // minutes
    std::vector<ExternalReadGrid> externalReadGrids;
    std::vector<ExchangeGrid> exchangeGrids;
    std::vector<ExchangeStatistic> exchangeStatistics;
    StatisticTableEntry* exchangeStatisticTable = nullptr;  // borrowed
    int exchangeStatisticTableSize = 0;
    std::string informFileName;
    std::string informContent;

private:
    // The running grids of the state file, and the range of each where it is used.
    struct RunningRange {
        double low, high;
    };
    struct RunningCheck {
        double low, high;
        RunningStateReader::CellTest used;
    };
    std::vector<RunningGrid> RunningLanduseGrids(std::vector<RunningCheck>* checks = nullptr) const;
    RunningRange ParameterRange(LanduseType::Parameter p) const;
    RunningRange ForcingSumRange() const;
    RunningRange PhenologyStartRange() const;
    RunningRange ChillingSumRange() const;
    // Where the land-use parameters of the day in `stored` (read for `grids`,
    // in their order) differ from what this run's table gives on the day of
    // `date`; empty where they do not.
    std::string StoredLanduseDifference(const std::vector<RunningGrid>& grids,
                                        const std::vector<const RunningGrid*>& stored, const StepDate& date) const;
    std::string stateFileName;
    // What Cleanup frees; the statistics write their last rows only when asked.
    void ReleaseSetup(bool writeStatistics);
    bool released_ = false;

    // The file read across load steps 1 to 5 and 22 to 23.
    void OpenControlFile(const char* openingText, ErrorCode openError = 28);
    void CloseControlFile();
    std::unique_ptr<ControlFileSession> loadFile;
    void FreeCouplingSettings();
    // The files of the coupling, read and written at the steps, claimed at the set-up.
    void ClaimCouplingFiles();

    // Load steps 6 and 8: the grids of the zone grid, elevation model and
    // river links, then the other standard grids.
    void ReadBaseGrids();
    void ReadRemainingStandardGrids();
    // The dated files the steps re-read standard grids from (their
    // periodicity), claimed as files the run reads.
    void NotePeriodicGrids();
    // Reads entry e's file with its fill code and default value into new rows
    // and registers them under its name and write code.
    void ReadAndRegister(int e, int fillMode);
    // A grid of the model size: value where the zone grid is valid, nodata elsewhere.
    double** MakeZoneMaskedGrid(double value);
    // The first entry from 1 on without a file name; 0 when none below the limit.
    int FirstFreeEntry() const;
    // Makes a zero grid of the own rows at entry e and registers it (write code 0),
    // counting it as a set-up entry.
    double** MakeSetupGrid(int e, const std::string& fileName, const std::string& gridName);
    // Writes entry e once under its output name.
    void WriteOnce(int e);
    // Load step 13: the layer array of a one-layer land use, or none.
    void ArrangeLanduseLayers();
    // Re-maps the codes of a re-read "landuse" and renews the land-use layer grids.
    void RenewLanduseLayers(int e);
    // Fills layer grid l from the land-use grid through the multilayer table.
    void FillLanduseLayer(int layer);
    // The checks' common walk: codes to entry numbers of a table of `count` codes.
    struct CodeCheck;
    void CheckAndRewriteCodes(int index, const CodeCheck& check);
    void CheckMultilayerLayerCodes();
    // A set-up entry at the first free place, failing with 12 when there is none.
    int FreeEntryOrFail();
    // The grid of that name when registered, else a new zero set-up grid under it.
    double** TakeOrMakeGrid(const std::string& name, int& entry);
    double*** MakeSetupStack(const std::string& name, int levels, int writeCode, int& entry, double**& grid);
    void FillNewStartTimes(int layer, double*** stack);
    void SetStartValues(int layer);
    // The day-end pass over cells and layers; topmodel: every row, no mask.
    // soilGrids: soil_storage_old, saturated_soil_partition, inaktive_field_capacity,
    // inaktive_soil_moisture, soil_storage.
    void UpdateLanduseCells(int day, int month, int year, bool topmodel, double** const* soilGrids);
    void MarkVegetationPeriod();
    void CountVegetationDuration(bool topmodel, int landuseStep);
    void AddStepTemperature(bool topmodel, int landuseStep);
    void CloseDayTemperature();
    void BindPhenologyInputs();
    bool IsOwnCell(int row, long column) const {
        return zoneGrid[row][column] > domain.nodata && (!mpiRegions || mpiRegions[row][column] == processNumber);
    }
    void FreeRiverLinks();
    void ReleaseZoneTables();
};
