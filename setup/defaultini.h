#pragma once
// The set-up object of a run: compiles the control file and loads, one step
// per LoadStep call, everything the whole model shares before any module
// exists; the application then takes the settings with HandOutSettings and
// hands them to every module. It lives to the end of the run and is cleaned
// up last.
//
// reads: the compiled control file only ("<control file>.intern").
// registers: the zone grid, the elevation model and the standard grids
//   (entries 1 to standard-grid count + 2; not yet in this build).
// control file: [output_interval], [output_list], [coordinates],
//   [meteo_data_count], [meteo_names], [model_time], [radiation_correction],
//   [multilayer_landuse], [landuse_table], [soil_table], [irrigation],
//   [irrigation_table], [ExternalCoupling]; after the load [SpinUp] and
//   [soil_surface_groundwater_substeps] (spin_up.h).
#include <memory>
#include <string>
#include <vector>

#include "framework/model/modelobject.h"
#include "setup/control_compiler.h"
#include "setup/external_coupling.h"
#include "setup/output_settings.h"
#include "tables/parameter_tables.h"

struct StatisticTableEntry;
struct RegionRecord;
struct SpinUpSettings;  // setup/spin_up.h

// The 55 model-wide settings, in the order of the hand-out; the numbers are
// the positions. Names and output-list codes become the receiver's; every
// pointer stays owned by the set-up and is borrowed until its Cleanup.
struct SetupSettings {
    std::string compiledControlFile;                            // 1
    int progressInterval = 0;                                   // 2  hours
    int stationWarnings = 0;                                    // 3  interpolation warnings 0/1
    int thirdOutputValue = 0;                                   // 4
    double minToIntEnd = 0.0;                                   // 5  minutes
    double minToIntEndRouting = 0.0;                            // 6  minutes
    int modelTimeStep = 0;                                      // 7  minutes, 0 when not given
    int meteoInputCount = 0;                                    // 8
    double latitude = 0.0;                                      // 9
    double longitude = 0.0;                                     // 10
    double referenceMeridian = 0.0;                             // 11
    double timeShift = 0.0;                                     // 12 data time to local time
    std::vector<std::string> meteoInputNames;                   // 13 names at 1..count
    int outputListCount = 0;                                    // 14
    std::vector<int> outputList;                                // 15 codes at 1..count, [0] the count
    int standardGridCount = 0;                                  // 16
    int* zoneIndex = nullptr;                                   // 17 zone code -> index
    ZoneRecord* zones = nullptr;                                // 18
    ValidColumnRange* validColumns = nullptr;                   // 19
    int zoneCount = 0;                                          // 20
    int largestZoneCode = 0;                                    // 21
    RegionRecord* regions = nullptr;                            // 22
    int regionCount = 0;                                        // 23
    int largestRegionCode = 0;                                  // 24
    int* regionIndex = nullptr;                                 // 25 region code -> index
    int ncols = 0;                                              // 26
    int nrows = 0;                                              // 27
    int firstRow = 0;                                           // 28
    int lastRow = 0;                                            // 29
    double xllcorner = 0.0;                                     // 30
    double yllcorner = 0.0;                                     // 31
    double cellsize = 0.0;                                      // 32
    double nodata = kNodata;                                    // 33
    StepDate startDate;                                         // 34-38 minute, hour, day, month, year
    StepDate endDate;                                           // 39-43
    LanduseTable* landuseTable = nullptr;                       // 44
    SoilTable* soilTable = nullptr;                             // 45
    IrrigationTable* irrigationTable = nullptr;                 // 46 Varivazu build only
    MultilayerLanduseTable* multilayerLanduseTable = nullptr;   // 47
    bool writeAsciiGrids = false;                               // 48
    bool writeDoubleGrids = false;                              // 49
    bool writeNetcdfGrids = false;                              // 50
    const char* initialStateDirectory = nullptr;                // 51 null when not given
    const char* defaultOutputDirectory = nullptr;               // 52 null when not given
    ProcessPartition* processPartitions[3] = {nullptr, nullptr, nullptr};  // 53-55
};

class defaultini : public modelobject {
public:
    // A failure is stored in status (an int thrown: that int; anything else: 103).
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

    // After the load, once per run (spin_up.cpp). The list gets entry 0 first
    // and stays the caller's even when the reading fails.
    void ReadSpinUp(SpinUpSettings& settings, HydrologicResponseUnitList& units);
    // Sub-steps per model step, 1 without the section; also kept in subStepCount.
    int ReadSubStepCount();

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
    RegionRecord* regions = nullptr;
    int* regionIndex = nullptr;
    int regionCount = 0;
    int largestRegionCode = 0;

    std::unique_ptr<MultilayerLanduseTable> multilayerLanduse;
    std::unique_ptr<LanduseTable> landuse;
    std::unique_ptr<SoilTable> soil;
    std::unique_ptr<IrrigationTable> irrigation;
    std::vector<double**> landuseLayers;  // [0] the land-use grid, [i] layer i
    int landuseLayerCount = 0;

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
    void OpenControlFile(const char* openingText);
    void CloseControlFile();
    void FreeCouplingSettings();
};
