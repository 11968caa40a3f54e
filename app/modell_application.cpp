// Start-up of a run: the shared tables, the set-up's load, the sub-models in
// their fixed order and the wiring between them.
#include "app/modell_application.h"

#include <cstring>
#include <new>

#include "app/shell/program_shell.h"
#include "app/shell/shared_run.h"
#include "core/diagnostics_log.h"
#include "core/error.h"
#include "framework/chain_windows.h"
#include "framework/grid_table.h"
#include "framework/running_state.h"
#include "framework/special_output.h"
#include "gridio/statistic_table.h"
#include "meteo/RegionalSuperposition.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "processes/data_assimilation.h"
#include "processes/gwflowclass.h"
#include "processes/irrigationclass.h"
#include "processes/siltingupclass.h"
#include "processes/surfaceroutingclass.h"
#include "radiation_et/expokorrklasse.h"
#include "radiation_et/interzeptionsmodellklasse.h"
#include "radiation_et/verdunstungsmodellklasse.h"
#include "routing/abflussmodellklasse.h"
#include "setup/defaultini.h"
#include "setup/tracer_ini_class.h"
#include "snow/schneemodellklasse.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kVarivazuModel = 2;

// Turns a nonzero status into a thrown ErrorCode, which init catches, logs and rethrows.
void check(int error) {
    if (error != 0) throw ErrorCode{error};
}

}  // namespace

ModellApplication::~ModellApplication() { ReleaseModules(); }

// The settings are returned by value, so a module cannot change modelSettings through them, but
// pointer fields inside still refer to the same tables.
ModelSettings ModellApplication::CommonSettings(int subStepCount) const {
    ModelSettings s = modelSettings;
    s.spinUpSwitch = spinUp.spinUpSwitch;
    s.routingOnly = routingOnly;
    s.hydrologicResponseUnits = hydrologicResponseUnits;
    s.subStepCount = subStepCount;
    return s;
}

// Callable only once unsatzonModel exists. For that reason irrigation and groundwater are built
// after the unsaturated zone, and routing-only runs use CommonSettings instead.
ModelSettings ModellApplication::SoilZoneSettings(int subStepCount) const {
    ModelSettings s = CommonSettings(subStepCount);
    s.zones = unsatzonModel->zones;
    s.zoneIndex = unsatzonModel->zoneIndex;
    s.zoneCount = unsatzonModel->zoneCount;
    s.largestZoneCode = unsatzonModel->largestZoneCode;
    return s;
}

void ModellApplication::init(DiagnosticsLog* logPtr, int argc, char** argv, int controlFileArgument) {
    log = logPtr;
    try {
        log_entry(*log, "file ", "modapuzr", ", compiled at ", __DATE__, ", ", __TIME__);
        // commandState is shared with the signal handler, so it is put into running state before
        // any long work starts.
        commandState = kRunOn;
        atEnd = false;

        controlFilePath = checked_control_file_path(*log, argv[controlFileArgument], "modell_0.log");
        // Any argument starting with "-mode:" selects routing-only, whatever follows the colon.
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], "-mode:", 6) == 0) routingOnly = true;

        try {
            gridTable = new GridTable();
            statisticTable = new std::vector<StatisticTableEntry>(make_statistic_table());
        } catch (const std::bad_alloc&) {
            // Only allocation failure is translated here, reported with code 1.
            fail(*log, 1, "no free memory for creating grids ");
        }

        LoadSetup();
        // A provisional first free grid number, two past the set-up's standard grid count;
        // CreateMeteoInputs replaces it with the table's own free entry.
        nextFreeGrid = gridCount + 2;
        if (!routingOnly) {
            hydrologicResponseUnits = &hydrologicResponseUnitList;
            defaults->ReadSpinUp(spinUp, hydrologicResponseUnitList);
            CreateMeteoInputs();
        } else {
            // Routing-only runs read no weather, and hydrologicResponseUnits keeps its null
            // default.
            meteoInputCount = 0;
        }

        CreateSubModels(argc, argv);

        if (unsatzonModel->GetFlowControl() > 0) {
            log_entry(*log, "initializing re-infiltration in-order-processing...");
            unsatzonModel->prepareMPIReinfiltration();
        }
        defaults->BindExchangeStatistics(statisticTable->data(), kStatisticTableUsable);
        shell::claim_grid_outputs(*this, unsatzonModel->GetStorageFileName());
        shell::read_open_windows(*this, unsatzonModel->GetStorageFileName(), unsatzonModel->readStorageGrids,
                                 modelTimeStep, endDate);
        log_entry(*log, "end of initialization reached...");
        // initialised is set only after every earlier step returned; an exception leaves it unset.
        initialised = 1;
        outputFiles.SetUpDone(*log);
    } catch (ErrorCode code) {
        log_entry(*log, "FATAL: exceptions in ModellApplication::init() caught!");
        refuse_other_programs_control_file(*log, controlFilePath, code, {"[unsatzon_model]", "tarnuvzo64"},
                                           {"[infiltration_model]", "tarnuvco64 (the TOPMODEL build)"});
        throw;
    }
}

void ModellApplication::LoadSetup() {
    SetupSettings s = shell::load_setup(*this, kVarivazuModel);
    // s is copied before outputListCodes is moved out of it. Because outputList is a reference
    // into modelSettings, repointing it at the vector's data leaves the record pointing at storage
    // the application owns.
    modelSettings = s;  // the model-wide record, copied once
    domain = domain_of(modelSettings);
    shell::take_weather_settings(*this, s);
    modelTimeStep = s.modelTimeStep;
    outputListCodes = std::move(s.outputListCodes);
    // One extra element because element 0 receives the count, so an outputListCount of 4 gives
    // five entries.
    outputListCodes.resize(static_cast<size_t>(outputListCount) + 1);
    outputList = outputListCodes.data();
    gridCount = s.standardGridCount;
    irrigationTable = s.irrigationTable;
    // The application takes ownership of the three partition descriptors; the unique_ptrs free
    // them when it goes.
    for (int i = 0; i < 3; ++i) partitionOwners[i].reset(processPartitions[i]);
    // These point into defaults and are valid only while defaults lives.
    riverLinks = &defaults->riverLinks;
    ownRegionLinkCells = &defaults->ownRegionLinkCells;
    exchangeCells = &defaults->exchangeCells;
    defaults->SetInitialised(1);
}

void ModellApplication::CreateMeteoInputs() {
    // Entry 0 stays null so inputs are numbered from 1 like meteoInputNames; a meteoInputCount of
    // 3 gives four entries, filled at 1 to 3.
    meteoInputs.assign(static_cast<size_t>(meteoInputCount) + 1, nullptr);
    const ModelSettings settings = CommonSettings(1);
    for (int i = 1; i <= meteoInputCount; ++i) {
        // Each input takes its own grid-table slot. FreeEntry returning 0 means the table is full
        // and stops the run with code 12.
        nextFreeGrid = gridTable->FreeEntry();
        if (nextFreeGrid == 0) fail(*log, 12, "no more free grids in memeory, (max. ", kGridTableLimit, ")!");
        int error = 0;
        meteoInputs[i] = new meteointerpol(error, *log, statisticTable->data(), kStatisticTableUsable,
                                           meteoInputNames[i], settings, modelTimeStep, gridTable, nextFreeGrid,
                                           regionIndex, regionCount, largestRegionCode, regions, startDate);
        meteoInputs[i]->SetWarnings(stationWarnings);
        meteoInputs[i]->SetTimeStepHours(minToIntEnd / 60.0);
        // For inputs whose name contains "irrigation_amounts", this overrides the warning level
        // set just above.
        if (meteoInputNames[i].find("irrigation_amounts") != std::string::npos) meteoInputs[i]->SetWarnings(0);
        meteoInputs[i]->SetInitialised(1);
        // Input 1 is passed as the step source of every input, itself included.
        meteoInputs[i]->SetStepSource(meteoInputs[1]);
    }
}

void ModellApplication::CreateSubModels(int argc, char** argv) {
    // Construction order matters. The weather modules must exist before their lake sections are
    // read, and the unsaturated zone before snow settings, irrigation and groundwater.
    // modelTimeStep is read back from the unsaturated zone before routing is built.
    StatisticTableEntry* stats = statisticTable->data();
    const int statsSize = kStatisticTableUsable;
    const ModelSettings common = CommonSettings(1);
    int error = 0;

    unsigned int tracerError = 0;
    substanceTransport = new tracer_ini_class(tracerError, *log, common, tracerCount, tracerDefinitions);
    substanceTransport->SetInitialised(1);

    shell::create_weather_modules(*this, common, stats, statsSize, false);

    siltingUpModel = new siltingupclass(error, "SiltingUpModel", *log, common, gridTable, stats, statsSize);
    siltingUpModel->SelectWaterInput(interceptionBeforeSnow);

    // The same sub-step count goes to the unsaturated zone, surface routing, groundwater,
    // evapotranspiration, special output and data assimilation.
    const int subStepCount = defaults->ReadSubStepCount();
    unsatzonModel = new unsatzonmodellklasse(error, "unsatzon_model", *log, CommonSettings(subStepCount), gridTable,
                                             stats, statsSize, irrigationTable, riverLinks, ownRegionLinkCells,
                                             exchangeCells, subStepCount);
    unsatzonModel->ComputeDrainablePoreVolume();
    unsatzonModel->SelectWaterInput(interceptionBeforeSnow);

    // The same dump switches go to the unsaturated zone, snow and surface routing, and each claims
    // its dump files right after receiving them.
    const DumpOptions dump = read_dump_options(*log, argc, argv);

    unsatzonModel->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);
    unsatzonModel->ClaimDumpFiles();
    // evapotranspirationModel and snowModel were created by shell::create_weather_modules above.
    evapotranspirationModel->ReadLakeSection("[lake_model]");
    snowModel->ReadLakeSection("[lake_model]");
    snowModel->SetHeatTransfer(unsatzonModel->HeatTransferActive());
    snowModel->SetLayeredSnow(unsatzonModel->LayeredSnowActive(), unsatzonModel->GetSnowLayerProperties(),
                              unsatzonModel->GetTOffsetFreshSnow());
    snowModel->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);
    snowModel->ClaimDumpFiles();

    surfaceRoutingModel = new surfaceroutingclass(error, "SurfaceRoutingModel", *log, CommonSettings(subStepCount),
                                                  gridTable, stats, statsSize, subStepCount);
    surfaceRoutingModel->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);
    surfaceRoutingModel->ClaimDumpFiles();

    irrigationModel = new irrigationclass(error, "irrigation", *log, SoilZoneSettings(1), gridTable, stats, statsSize,
                                          irrigationTable);

    groundwaterModel = new gwflowclass(error, "groundwater_flow", *log, SoilZoneSettings(subStepCount), gridTable,
                                       stats, statsSize, subStepCount);

    evapotranspirationModel->SetSubStepCount(subStepCount);
    // Stored as 0 or 1 in the unsaturated zone's configuration.
    unsatzonModel->config.groundwaterModelActive = groundwaterModel->GetFlowControl() != 0 ? 1 : 0;
    unsigned int tracerStatus = 0;
    // tracerStatus is shared across calls, and check throws at the first nonzero status, so later
    // modules get no tracers. Each module is marked initialised only after its tracers are set up.
    auto initTracers = [&](teilmodellklasse* module) {
        module->InitTracers(tracerStatus, tracerCount, tracerDefinitions, stats, statsSize);
        check(static_cast<int>(tracerStatus));
    };
    initTracers(irrigationModel);
    initTracers(snowModel);
    initTracers(interceptionModel);
    interceptionModel->SetInitialised(1);
    initTracers(siltingUpModel);
    siltingUpModel->SetInitialised(1);
    initTracers(groundwaterModel);
    initTracers(unsatzonModel);
    unsatzonModel->SetInitialised(1);
    initTracers(surfaceRoutingModel);
    surfaceRoutingModel->SetInitialised(1);

    // Replaces the set-up's step with the unsaturated zone's interval; the groundwater check, the
    // routing step and defaults all use this value.
    modelTimeStep = unsatzonModel->GetSectionTimeInterval("");
    // The groundwater's sub-steps fill one model step: any other interval
    // counts time that did not pass, or leaves some out.
    if (groundwaterModel->GetFlowControl() != 0 && groundwaterModel->GetTimeStep() != modelTimeStep)
        fail(*log, 17, "[groundwater_flow] time interval = ", groundwaterModel->GetTimeStep(),
             " minutes: the groundwater runs once per model step and needs its interval, ", modelTimeStep,
             " minutes ([unsatzon_model])");
    routingTimeStep = unsatzonModel->GetSectionTimeInterval("routing_model");
    defaults->modelTimeStep = modelTimeStep;

    CreateRoutingModel();
    WireRouting();
    shell::read_running_values(*this, unsatzonModel->GetStorageFileName(), unsatzonModel->readStorageGrids,
                              modelTimeStep);
    irrigationModel->SetStateFile(unsatzonModel->GetStorageFileName(), unsatzonModel->readStorageGrids);

    specialOutput =
        new SpecialOutputClass(error, "special_output", *log, common, gridTable, stats, statsSize, subStepCount);
    // Reservoirs are collected only with active routing. lakeCellCounts stays null without a lake
    // model and goes, with the reservoir list, to data assimilation.
    if (routingModel->GetFlowControl() != 0) routingModel->CollectReservoirs(reservoirs);
    lakeCellCounts = routingModel->lakeModel != 0 ? routingModel->lakeCellCounts : nullptr;

    dataAssimilation = new data_assimilation(error, "data_assimilation", *log, common, gridTable, stats, statsSize,
                                             startDate, &reservoirs, lakeCellCounts, subStepCount);
}

void ModellApplication::CreateRoutingModel() {
    // Sub-step times are computed for the run's first and last model step. Only their hour and
    // minute move the routing start and end; the date parts stay those of the run.
    const int P = whole_minutes(minToIntEnd);
    const int R = whole_minutes(minToIntEndRouting);
    const std::vector<RoutingSubStepTime> first =
        RoutingSubStepTimes(modelTimeStep, routingTimeStep, P, R, startDate.year, startDate.month, startDate.day,
                            startDate.hour, startDate.minute);
    const std::vector<RoutingSubStepTime> last = RoutingSubStepTimes(
        modelTimeStep, routingTimeStep, P, R, endDate.year, endDate.month, endDate.day, endDate.hour, endDate.minute);
    // Without sub-steps routing never runs; the dates then keep their own time.
    StepDate start = startDate;
    if (!first.empty()) {
        start.minute = first.front().minute;
        start.hour = first.front().hour;
    }
    // Routing-only runs have no unsaturated zone to take zone data from.
    ModelSettings settings = routingOnly ? CommonSettings(1) : SoilZoneSettings(1);
    if (!last.empty()) {
        settings.endDate.minute = last.back().minute;
        settings.endDate.hour = last.back().hour;
    }
    int error = 0;
    routingModel = new abflussmodellklasse(error, "routing_model", *log, settings, gridTable, statisticTable->data(),
                                           kStatisticTableUsable, start, minToIntEndRouting, tracerCount,
                                           tracerDefinitions, routingOnly ? 0 : unsatzonModel->readStorageGrids,
                                           modelTimeStep);
    // runStart and runEnd keep the unshifted run dates, while the constructor received the shifted
    // start.
    routingModel->runStart = startDate;
    routingModel->runEnd = endDate;

    // Checked after construction because the flow control comes from the routing model itself.
    // With a model step of 60 and a routing step of 15, this gives 4 sub-steps; a routing step of
    // 0 gives 0 instead of dividing by zero.
    check_routing_time_step(*log, routingModel->GetFlowControl() != 0, modelTimeStep, routingTimeStep);
    routingSubStepCount = routingTimeStep > 0 ? modelTimeStep / routingTimeStep : 0;
}

void ModellApplication::WireRouting() {
    // Hands pointers from producers' getters to consumers' setters; each consumer is marked
    // initialised only after its inputs are set.
    const bool surfaceRouting = surfaceRoutingModel->GetFlowControl() > 0;
    const bool routing = routingModel->GetFlowControl() > 0;
    if (surfaceRouting) {
        surfaceRoutingModel->SetQBb(unsatzonModel->GetQBb());
        surfaceRoutingModel->SetKelsqd(unsatzonModel->GetKelsqd());
        surfaceRoutingModel->SetKelsqi(unsatzonModel->GetKelsqi());
        // Its flow-time zones are counted in steps: a state of other steps holds other zones.
        if (unsatzonModel->GetStorageFileName() && reads_state_file(unsatzonModel->readStorageGrids))
            refuse_state_of_another_step(*log, defaults->initialStateDirectory, unsatzonModel->GetStorageFileName(),
                                         modelTimeStep, "surface routing ([SurfaceRoutingModel])");
        surfaceRoutingModel->ReadStorageFile(unsatzonModel->GetStorageFileName(), unsatzonModel->readStorageGrids);
    }
    unsatzonModel->SetSurfaceRoutingActive(surfaceRouting);
    // Routing takes its inflow from surface routing when that is active, otherwise straight from
    // the unsaturated zone.
    if (routing) routingModel->SetQg(surfaceRouting ? surfaceRoutingModel->GetQg() : unsatzonModel->GetQg());
    // Lakes are set up even when routing is inactive.
    routingModel->SetupLakes(interceptionBeforeSnow);
    if (routing) {
        routingModel->ConnectInflowsAndAbstractions();
        routingModel->SetIrrigationDemand(irrigationModel->GetSurfaceWaterDemand());
        // Groundwater and routing receive the same river exchange from the unsaturated zone.
        groundwaterModel->SetRiverExchange(unsatzonModel->GetRiverExchange());
        routingModel->SetRiverExchange(unsatzonModel->GetRiverExchange());
        routingModel->ReadStorageFile(unsatzonModel->GetStorageFileName(), unsatzonModel->readStorageGrids);
        routingModel->ClaimStateFile();
        routingModel->SetInitialised(1);
    }
    irrigationModel->SetRiverExchange(unsatzonModel->GetRiverExchange());
    irrigationModel->SetQg(unsatzonModel->GetQg());
    irrigationModel->LinkSoilTracerGrids();
    // Irrigation takes its limits and targets from the routing model whether or not routing is
    // active.
    irrigationModel->SetMaxIrrigation(routingModel->GetMaxIrrigation(), routingModel->GetMaxIrrigationFromReservoirs());
    irrigationModel->SetRoutingTargets(routingModel->GetRoutingTargets());
    irrigationModel->SetAbfrel(routingModel->GetAbfrel());
    irrigationModel->SetInitialised(1);
    groundwaterModel->SetQg(unsatzonModel->GetQg());
    groundwaterModel->SetInitialised(1);
    // Snow is linked, loaded and marked initialised here only when its own flow control is
    // positive.
    if (snowModel->GetFlowControl() > 0) {
        snowModel->SetQg(unsatzonModel->GetQg());
        snowModel->ReadStorageFile(unsatzonModel->GetStorageFileName(), unsatzonModel->readStorageGrids);
        snowModel->SetInitialised(1);
    }
}
