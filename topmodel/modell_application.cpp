// Start-up of a TOPMODEL run: the shared tables, the set-up's load, the
// modules in their fixed order and the wiring between them.
#include "topmodel/modell_application.h"

#include "app/shell/shared_run.h"

#include <new>

#include "app/shell/program_shell.h"
#include "core/diagnostics_log.h"
#include "core/error.h"
#include "framework/grid_table.h"
#include "framework/special_output.h"
#include "gridio/statistic_table.h"
#include "meteo/RegionalSuperposition.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "processes/data_assimilation.h"
#include "radiation_et/expokorrklasse.h"
#include "radiation_et/interzeptionsmodellklasse.h"
#include "radiation_et/verdunstungsmodellklasse.h"
#include "routing/abflussmodellklasse.h"
#include "setup/defaultini.h"
#include "setup/tracer_ini_class.h"
#include "snow/schneemodellklasse.h"
#include "topmodel/infiltrationsmodellklasse.h"

namespace {

// Selects this build's variant in the shared set-up loader.
constexpr int kTopmodelVariant = 1;

// Turns a module's error code into a thrown ErrorCode, so init's handler sees it.
void check(int error) {
    if (error != 0) throw ErrorCode{error};
}

}  // namespace

// Frees whatever ClearMemory left, as after a run that stopped with an error.
ModellApplication::~ModellApplication() { ReleaseModules(); }

// Every module gets this copy: no spin-up, no routing-only mode, an empty response-unit list and a
// single sub-step.
ModelSettings ModellApplication::CommonSettings() const {
    ModelSettings s = settings;
    s.spinUpSwitch = 0;
    s.routingOnly = false;
    s.hydrologicResponseUnits = &noResponseUnits;
    s.subStepCount = 1;
    return s;
}

void ModellApplication::init(DiagnosticsLog* logPtr, int argc, char** argv, int controlFileArgument) {
    log = logPtr;
    try {
        log_entry(*log, "file ", "modappli", ", compiled at ", __DATE__, ", ", __TIME__);
        commandState = kRunOn;
        endFlag = false;
        // Fewer than two arguments stop with code 2.
        if (argc < 2)
            fail(*log, 2,
                 "\nusage: tarnuvcz<32|64> <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]] "
                 "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n");
        controlFilePath = checked_control_file_path(*log, argv[controlFileArgument], "modell.log");
        try {
            gridTable = new GridTable();
            statisticTable = new std::vector<StatisticTableEntry>(make_statistic_table());
        } catch (const std::bad_alloc&) {
            fail(*log, 1, "no free grid found in memory(1) \n");
        }
        // Order matters: LoadSetup fills settings and the weather input count that
        // CreateMeteoInputs uses; modules then need both.
        LoadSetup();
        CreateMeteoInputs();
        CreateModules();
        // The infiltration model's state file name also serves the grid outputs and their open
        // windows.
        shell::claim_grid_outputs(*this, infiltrationModel->GetStorageFileName());
        shell::read_open_windows(*this, infiltrationModel->GetStorageFileName(), infiltrationModel->readStorageGrids,
                                 infiltrationModel->GetSectionTimeInterval(""), settings.endDate);
        initialised = 1;
        outputFiles.SetUpDone(*log);
    } catch (ErrorCode code) {
        log_entry(*log, "FATAL: exceptions in ModellApplication::init() caught!");
        // Before rethrowing, the code checks whether the control file belongs to the other build
        // and says so.
        refuse_other_programs_control_file(*log, controlFilePath, code, {"[infiltration_model]", "tarnuvco64"},
                                           {"[unsatzon_model]", "tarnuvzo64 (the Varivazu build)"});
        throw;
    }
}

void ModellApplication::LoadSetup() {
    SetupSettings s = shell::load_setup(*this, kTopmodelVariant);
    settings = s;
    shell::take_weather_settings(*this, s);
    setupTimeStep = s.modelTimeStep;
    outputListCodes = std::move(s.outputListCodes);
    // One more slot than the count keeps the list 1-based; the pointer is taken after resizing so
    // it points into the final buffer.
    outputListCodes.resize(static_cast<size_t>(settings.outputListCount) + 1);
    settings.outputList = outputListCodes.data();
    // The application takes ownership of the set-up's three process partitions.
    for (int i = 0; i < 3; ++i) partitionOwners[i].reset(settings.processPartitions[i]);
    defaults->SetInitialised(1);
}

void ModellApplication::CreateMeteoInputs() {
    // Entry 0 stays null; inputs are numbered 1..count.
    meteoInputs.assign(static_cast<size_t>(meteoInputCount) + 1, nullptr);
    const ModelSettings common = CommonSettings();
    for (int i = 1; i <= meteoInputCount; ++i) {
        nextGridIndex = gridTable->FreeEntry();
        // Each weather input places its grids from the first free entry; none free stops with code
        // 12.
        if (nextGridIndex == 0) fail(*log, 12, "no more free grids in memeory, (max. ", kGridTableLimit, ")!\n");
        int error = 0;
        meteoInputs[i] = new meteointerpol(error, *log, statisticTable->data(), kStatisticTableUsable,
                                           meteoInputNames[i], common, setupTimeStep, gridTable, nextGridIndex,
                                           regionIndex, regionCount, largestRegionCode, regions, startDate);
        check(error);
        meteoInputs[i]->SetWarnings(stationWarnings);
        // The same hours as the Varivazu build, so that both interpolate alike.
        meteoInputs[i]->SetTimeStepHours(settings.minToIntEnd / 60.0);
        meteoInputs[i]->SetInitialised(1);
    }
}

void ModellApplication::CreateModules() {
    StatisticTableEntry* stats = statisticTable->data();
    const int statsSize = kStatisticTableUsable;
    const ModelSettings common = CommonSettings();
    int error = 0;

    unsigned int tracerError = 0;
    substanceTransport = new tracer_ini_class(tracerError, *log, common, tracerCount, tracerDefinitions);
    check(static_cast<int>(tracerError));
    // Tracers are read but this build carries none.
    tracerCount = 0;
    substanceTransport->SetInitialised(1);

    // The soil storage the evapotranspiration reads is the set-up's own here.
    shell::create_weather_modules(*this, common, stats, statsSize, true);
    // Snow evaporation runs here before the snow step (see run()).
    evapotranspirationModel->SetSublimationBeforeSnow(true);

    // Created after the weather modules; its water input comes from interception, before or after
    // snow as selected.
    infiltrationModel = new infiltrationsmodellklasse(error, *log, stats, statsSize, "infiltration_model", common,
                                                      gridTable);
    check(error);
    infiltrationModel->SelectWaterInput(interceptionBeforeSnow);

    unsigned int tracerStatus = 0;
    auto initTracers = [&](teilmodellklasse* module) {
        module->InitTracers(tracerStatus, tracerCount, tracerDefinitions, stats, statsSize);
        check(static_cast<int>(tracerStatus));
    };
    initTracers(snowModel);
    initTracers(interceptionModel);
    interceptionModel->SetInitialised(1);
    initTracers(infiltrationModel);
    infiltrationModel->SetInitialised(1);

    evapotranspirationModel->ReadLakeSection("[lake_model]");
    snowModel->ReadLakeSection("[lake_model]");

    static const char* const kLanduseSoilGrids[4] = {"soil_storage_old", "saturated_soil_partition",
                                                     "inaktive_field_capacity", "inaktive_soil_moisture"};
    for (int g = 0; g < 4; ++g) {
        const int e = defaults->FindGrid(kLanduseSoilGrids[g], false);
        // Grids the set-up does not hold stay null.
        soilGrids[g] = e > 0 ? (*gridTable)[e].grid : nullptr;
    }

    // Routing is created after the infiltration model because it takes that model's zones, step
    // and state file name.
    CreateRoutingModel();
    // Snow gets its soil link and its state only when it runs.
    if (snowModel->GetFlowControl() > 0) {
        snowModel->SetQg(infiltrationModel->GetQg());
        snowModel->ReadStorageFile(infiltrationModel->GetStorageFileName(), infiltrationModel->readStorageGrids);
        snowModel->SetInitialised(1);
    }
    shell::read_running_values(*this, infiltrationModel->GetStorageFileName(), infiltrationModel->readStorageGrids,
                              infiltrationModel->GetSectionTimeInterval(""));

    specialOutput = new SpecialOutputClass(error, "special_output", *log, common, gridTable, stats, statsSize, 1);
    check(error);
    // Reservoirs are collected only from running routing, before data assimilation gets the list.
    if (routingModel->GetFlowControl() != 0) routingModel->CollectReservoirs(reservoirs);

    dataAssimilation = new data_assimilation(error, "data_assimilation", *log, common, gridTable, stats, statsSize,
                                             startDate, &reservoirs, nullptr, 1);
    check(error);
}

void ModellApplication::CreateRoutingModel() {
    // Routing runs once per model step in the soil model's own step.
    const int routingStep = infiltrationModel->GetSectionTimeInterval("");
    ModelSettings routingSettings = CommonSettings();
    // Zone data comes from the soil model only when it runs; otherwise routing keeps the common
    // settings.
    if (infiltrationModel->GetFlowControl() != 0) {
        routingSettings.zones = infiltrationModel->zones;
        routingSettings.zoneIndex = infiltrationModel->zoneIndex;
        routingSettings.zoneCount = infiltrationModel->zoneCount;
        routingSettings.largestZoneCode = infiltrationModel->largestZoneCode;
    }
    int error = 0;
    routingModel = new abflussmodellklasse(error, "routing_model", *log, routingSettings, gridTable,
                                           statisticTable->data(), kStatisticTableUsable, startDate,
                                           minToIntEndRouting, tracerCount, tracerDefinitions,
                                           infiltrationModel->readStorageGrids, routingStep);
    check(error);
    routingModel->runStart = startDate;
    routingModel->runEnd = settings.endDate;
    routingModel->SetupLakes(interceptionBeforeSnow);
    // The soil model, and routing with it, steps once per model step: any
    // other interval would turn a step's weather into another span of runoff.
    if (infiltrationModel->GetFlowControl() != 0 && setupTimeStep > 0 && setupTimeStep != routingStep)
        fail(*log, 17, "the time interval of the soil model (", routingStep,
             " minutes) differs from the model time step (", setupTimeStep,
             " minutes): the soil model and routing run once per model step");
    // With routing off, nothing below is wired or read.
    if (routingModel->GetFlowControl() <= 0) return;
    routingModel->SetQg(infiltrationModel->GetQg());
    routingModel->ConnectInflowsAndAbstractions();
    routingModel->SetRiverExchange(nullptr);
    // The state is read before the state file is claimed and routing is marked initialised.
    routingModel->ReadStorageFile(infiltrationModel->GetStorageFileName(), infiltrationModel->readStorageGrids);
    routingModel->ClaimStateFile();
    routingModel->SetInitialised(1);
}
