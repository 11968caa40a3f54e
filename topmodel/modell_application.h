#pragma once
// One run of the TOPMODEL build. init loads the control file through the
// set-up, creates this build's modules in their fixed order (no spin-up, dump,
// coupling, silting-up, unsaturated zone, surface routing, irrigation or
// groundwater; the soil side is one infiltrationsmodellklasse) and wires them;
// run is the time loop with the Ctrl-C menu and one routing pass per step;
// ClearMemory flushes, lets routing, soil and snow write their state blocks in
// this order and frees everything. Modules only borrow from one another. A run
// that stops with an error is freed when the application goes, writing nothing more.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "core/memory_handling.h"
#include "core/menu_answers.h"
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
class defaultini;
class meteointerpol;
class tracer_ini_class;
class RegionalSuperposition;
class precicorrclass;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class infiltrationsmodellklasse;
class abflussmodellklasse;
class SpecialOutputClass;
class data_assimilation;
class SP_class;

class ModellApplication : public memory_handling {
public:
    ModellApplication() = default;
    virtual ~ModellApplication();  // frees what ClearMemory has not (a run that stopped)
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // The run's result files keep working names until ClearMemory has ended
    // the run normally.
    OutputFileSession outputFiles;

    // argv[controlFileArgument] is the control file; a failure is thrown as its code.
    void init(DiagnosticsLog* log, int argc, char** argv, int controlFileArgument);
    // The command state at the end: 0, or 99 after "cancel with next interval".
    virtual int run();
    virtual void ClearMemory();
    // One model step of the loop (run repeats it until every input ends).
    void RunStep();

    // ---- data ----
    // Shared with sigint_handler, which sets 1 only while it is 0.
    volatile std::sig_atomic_t commandState = kRunOn;
    bool endFlag = false;
    StepDate stepDate;
    // The statistics' open rows and the grid outputs' periods, handed on in the state file.
    std::unique_ptr<ChainWindows> chainWindows;
    std::string chainStateFile;
    std::string controlFilePath;
    ModelSettings settings;
    std::unique_ptr<ProcessPartition> partitionOwners[3];  // the partitions the set-up hands over
    std::vector<std::string> meteoInputNames;  // 1..n, entry 0 unused
    std::vector<int> outputListCodes;          // what settings.outputList points into
    int meteoInputCount = 0;
    int stationWarnings = 0;
    int setupTimeStep = 0;  // minutes; 0 when the control file gives none
    // The first step's date, until the second step compares the soil
    // model's interval with the weather's step.
    StepDate firstStepDate{-9999, -9999, -9999, -9999, -9999};
    bool weatherStepChecked = false;
    void CheckWeatherStep(const StepDate& date);
    int nextGridIndex = 0;
    StepDate startDate;
    double minToIntEndRouting = 0.0;
    RegionRecord* regions = nullptr;
    int* regionIndex = nullptr;
    int regionCount = 0;
    int largestRegionCode = 0;
    HydrologicResponseUnitList noResponseUnits;  // this build has no spin-up

    GridTable* gridTable = nullptr;
    std::vector<StatisticTableEntry>* statisticTable = nullptr;
    std::vector<meteointerpol*> meteoInputs;  // 1..n, entry 0 unused

    defaultini* defaults = nullptr;
    tracer_ini_class* substanceTransport = nullptr;
    RegionalSuperposition* regionalSuperposition = nullptr;
    precicorrclass* precipitationCorrection = nullptr;
    expokorrklasse* radiationCorrection = nullptr;
    verdunstungsmodellklasse* evapotranspirationModel = nullptr;
    schneemodellklasse* snowModel = nullptr;
    interzeptionsmodellklasse* interceptionModel = nullptr;
    infiltrationsmodellklasse* infiltrationModel = nullptr;
    abflussmodellklasse* routingModel = nullptr;
    SpecialOutputClass* specialOutput = nullptr;
    data_assimilation* dataAssimilation = nullptr;

    int tracerCount = 0;
    TracerDefinition* tracerDefinitions = nullptr;
    int interceptionMethod = 0;
    bool interceptionBeforeSnow = false;
    std::vector<SP_class*> reservoirs;
    // The soil grids the land-use update rewrites; null while the soil model is off.
    double** soilGrids[4] = {nullptr, nullptr, nullptr, nullptr};

private:
    ModelSettings CommonSettings() const;
    void LoadSetup();
    void CreateMeteoInputs();
    void CreateModules();
    void CreateRoutingModel();

    void ShowMenu();
    void CancelWithNextInterval();
    void FlushForMenu();
    void FinalFlush();
    // Deletes every object init made, the grid table last: what a module did
    // not free in its clean-up, its destructor frees without writing.
    void ReleaseModules();

    MenuWordReader menuAnswer;
};
