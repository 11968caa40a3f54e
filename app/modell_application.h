#pragma once
// The object of one model run. init compiles and loads the control file through
// the set-up, creates the sub-models in their fixed order and wires getters of
// one to setters of another; run drives the time loop with the Ctrl-C menu and
// the partner synchronisation; ClearMemory flushes, lets the modules write
// their state blocks, and frees everything. The application owns every object
// it creates; the sub-models only borrow from one another. A run that stops
// with an error is freed when the application goes, writing nothing more.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/external_control.h"
#include "core/memory_handling.h"
#include "core/model_types.h"
#include "framework/chain_windows.h"
#include "framework/model_settings.h"
#include "gridio/output_files.h"
#include "setup/river_links.h"
#include "setup/spin_up.h"

class GridTable;
struct StatisticTableEntry;
struct TracerDefinition;
struct RegionRecord;
class IrrigationTable;
class defaultini;
class meteointerpol;
class tracer_ini_class;
class RegionalSuperposition;
class precicorrclass;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class SpecialOutputClass;
class data_assimilation;
class SP_class;

// Time stamp of one routing sub-step; not normalised (hour 24, minute 60 occur).
struct RoutingSubStepTime {
    int minute = 0;
    int hour = 0;
};

// Active routing runs in whole sub-steps of the model step: a routing time
// step of 0 or one that does not divide the model time step stops with 17.
// A double of minutes cut to whole minutes, bounded to half the int range.
int whole_minutes(double minutes);
void check_routing_time_step(DiagnosticsLog& log, bool routingActive, int modelTimeStep, int routingTimeStep);

class ModellApplication : public memory_handling {
public:
    ModellApplication() = default;
    virtual ~ModellApplication();  // frees what ClearMemory has not (a run that stopped)
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // The run's result files keep working names until ClearMemory has ended
    // the run normally.
    OutputFileSession outputFiles;

    // Construction and initialisation in one; a failure is thrown as its ErrorCode.
    void init(DiagnosticsLog* log, int argc, char** argv, int controlFileArgument);

    // The command state at the end: 0, 99 (cancelled with the next interval) or
    // 1 (Ctrl-C during the last step). A stop without saving throws StopWithoutSaving.
    virtual int run();
    virtual void ClearMemory();
    // Spins on the processor clock for the given ticks; returns the last reading.
    virtual long BusyWait(long ticks);
    // Waits for the partner's semaphore file and takes its command; returns 1.
    virtual int WaitForFile(const std::string& name, long waitMilliseconds);

    void WriteSemaphoreFile(const std::string& name, const char* text);
    static std::vector<RoutingSubStepTime> RoutingSubStepTimes(int modelStep, int routingStep, int minToIntEnd,
                                                               int minToIntEndRouting, long year, long month, long day,
                                                               long hour, long minute);
    void TemperaturePreSpinUp();

    // ---- data ----
    SyncDate lastSync;
    char couplingLetter = 'I';
    bool routingOnly = false;
    // Shared with sigint_handler: see CommandState.
    volatile std::sig_atomic_t commandState = kRunOn;

    // The model-wide settings handed out by the set-up, kept once; every
    // module starts from a copy (CommonSettings). The names below are views of it.
    ModelSettings modelSettings;

    std::vector<std::string> meteoInputNames;  // 1..n, entry 0 unused
    int& progressInterval = modelSettings.progressInterval;  // hours
    int stationWarnings = 0;
    double& minToIntEnd = modelSettings.minToIntEnd;  // minutes
    double minToIntEndRouting = 0.0;
    int modelTimeStep = 0;  // minutes: the output settings' until the unsaturated zone exists
    int routingTimeStep = 0;
    int routingSubStepCount = 0;
    int& outputListCount = modelSettings.outputListCount;
    int*& outputList = modelSettings.outputList;  // 0..n, element 0 receives the count
    std::vector<int> outputListCodes;  // what outputList points into
    int meteoInputCount = 0;
    double& latitude = modelSettings.latitude;
    double& longitude = modelSettings.longitude;
    double& referenceMeridian = modelSettings.referenceMeridian;
    bool atEnd = false;
    int interceptionMethod = 0;
    bool interceptionBeforeSnow = false;
    std::string controlFilePath;
    std::string& compiledControlFilePath = modelSettings.controlFilePath;
    StepDate stepDate;
    // The statistics' open rows and the grid outputs' periods, handed on in the state file.
    std::unique_ptr<ChainWindows> chainWindows;
    std::string chainStateFile;
    StepDate startDate;
    StepDate& endDate = modelSettings.endDate;
    std::vector<StatisticTableEntry>* statisticTable = nullptr;

    // Borrowed from the set-up.
    LanduseTable*& landuseTable = modelSettings.landuseTable;
    SoilTable*& soilTable = modelSettings.soilTable;
    IrrigationTable* irrigationTable = nullptr;
    MultilayerLanduseTable*& multilayerLanduseTable = modelSettings.multilayerLanduseTable;
    ZoneRecord*& zones = modelSettings.zones;
    int*& zoneIndex = modelSettings.zoneIndex;
    int& zoneCount = modelSettings.zoneCount;
    int& largestZoneCode = modelSettings.largestZoneCode;
    ModelDomain domain;  // the record's grid fields as one value
    int* regionIndex = nullptr;
    int regionCount = 0;
    int largestRegionCode = 0;
    RegionRecord* regions = nullptr;
    ValidColumnRange*& validColumns = modelSettings.validColumns;

    GridTable* gridTable = nullptr;
    int gridCount = 0;
    int nextFreeGrid = 0;
    double& timeShift = modelSettings.timeShift;
    int tracerCount = 0;
    TracerDefinition* tracerDefinitions = nullptr;
    bool& writeAsciiGrids = modelSettings.writeAsciiGrids;
    bool& writeDoubleGrids = modelSettings.writeDoubleGrids;
    bool& writeNetcdfGrids = modelSettings.writeNetcdfGrids;
    const char*& initialStateDirectory = modelSettings.initialStateDirectory;
    const char*& defaultOutputDirectory = modelSettings.defaultOutputDirectory;
    ProcessPartition* (&processPartitions)[3] = modelSettings.processPartitions;  // handed over by the set-up
    std::unique_ptr<ProcessPartition> partitionOwners[3];                   // what they point to
    SpinUpSettings spinUp;
    HydrologicResponseUnitList hydrologicResponseUnitList;            // owned with its records
    HydrologicResponseUnitList* hydrologicResponseUnits = nullptr;  // null in routing-only mode
    // The set-up's river links, borrowed for the unsaturated zone.
    std::vector<std::unique_ptr<RiverLink>>* riverLinks = nullptr;
    std::vector<std::vector<RiverLinkCell>>* ownRegionLinkCells = nullptr;  // [process]
    std::vector<std::vector<RiverLinkCell>>* exchangeCells = nullptr;       // [region]

    defaultini* defaults = nullptr;
    std::vector<SP_class*> reservoirs;
    long* lakeCellCounts = nullptr;
    std::vector<meteointerpol*> meteoInputs;  // 1..n, entry 0 unused

    precicorrclass* precipitationCorrection = nullptr;
    data_assimilation* dataAssimilation = nullptr;
    RegionalSuperposition* regionalSuperposition = nullptr;
    schneemodellklasse* snowModel = nullptr;
    interzeptionsmodellklasse* interceptionModel = nullptr;
    siltingupclass* siltingUpModel = nullptr;
    surfaceroutingclass* surfaceRoutingModel = nullptr;
    unsatzonmodellklasse* unsatzonModel = nullptr;
    irrigationclass* irrigationModel = nullptr;
    abflussmodellklasse* routingModel = nullptr;
    verdunstungsmodellklasse* evapotranspirationModel = nullptr;
    expokorrklasse* radiationCorrection = nullptr;
    gwflowclass* groundwaterModel = nullptr;
    SpecialOutputClass* specialOutput = nullptr;
    tracer_ini_class* substanceTransport = nullptr;

private:
    // The settings every sub-model constructor receives.
    ModelSettings CommonSettings(int subStepCount) const;
    // The same with the unsaturated zone's zone data in place of the set-up's.
    ModelSettings SoilZoneSettings(int subStepCount) const;
    void LoadSetup();
    void CreateMeteoInputs();
    void CreateSubModels(int argc, char** argv);
    void CreateRoutingModel();
    void WireRouting();
    // The partition descriptors and the hydrologic response units handed over by the set-up.
    void ReleaseSetupHandOuts();
    // Deletes every object init made, the grid table last: what a module did
    // not free in its clean-up, its destructor frees without writing.
    void ReleaseModules();

    void TakeCommand();  // the command state of the step
    void CancelWithNextInterval(bool withDataAssimilation);
    void FlushAll(bool withDataAssimilation);
    void Synchronise();
    void CouplingOutput();
    [[noreturn]] void StopNow();
    void ShowTimeLoopMenu();
    void RunStep();
};
