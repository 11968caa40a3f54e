#pragma once
// What the two programs' start-up and time step do alike: the set-up's load
// and its hand-out of inputs and regions, and the weather side (regional
// superposition, precipitation and radiation correction, evapotranspiration,
// snow and interception) ahead of each program's own soil side. Written over
// the application type, whose members (public in both) they fill and call;
// each program keeps its module lists and whatever it does in between.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/model_types.h"
#include "framework/chain_windows.h"
#include "framework/model_settings.h"
#include "gridio/grid_buffer.h"
#include "gridio/output_files.h"
#include "gridio/statistic_table.h"
#include "meteo/RegionalSuperposition.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "processes/data_assimilation.h"
#include "radiation_et/expokorrklasse.h"
#include "radiation_et/interzeptionsmodellklasse.h"
#include "radiation_et/verdunstungsmodellklasse.h"
#include "setup/defaultini.h"
#include "snow/schneemodellklasse.h"

namespace shell {

// The set-up loaded step by step and its grid statistics made; returns what
// it hands out.
template <typename App>
SetupSettings load_setup(App& app, int variant) {
    int status = 0;
    app.defaults = new defaultini(status, *app.log, app.controlFilePath, app.statisticTable->data(),
                                  kStatisticTableUsable, variant, app.gridTable);
    bool done = false;
    while (!done) app.defaults->LoadStep(done);
    app.defaults->CreateGridStatistics();
    SetupSettings s;
    app.defaults->HandOutSettings(s);
    return s;
}

// What both programs take alike from the hand-out: the meteorological
// inputs, the regions and the dates. The names move out of `s`.
template <typename App>
void take_weather_settings(App& app, SetupSettings& s) {
    app.stationWarnings = s.stationWarnings;
    app.meteoInputCount = s.meteoInputCount;
    app.meteoInputNames = std::move(s.meteoInputNames);
    app.meteoInputNames.resize(static_cast<size_t>(app.meteoInputCount) + 1);
    app.regions = s.regions;
    app.regionCount = s.regionCount;
    app.largestRegionCode = s.largestRegionCode;
    app.regionIndex = s.regionIndex;
    app.startDate = s.startDate;
    app.minToIntEndRouting = s.minToIntEndRouting;
}

// Created in this order, each handed what the ones before it provide. The
// TOPMODEL build links the evapotranspiration to the soil storage right
// after its construction (linkSoilStorage). A failing constructor throws its
// code; what was made so far is the application's to clean up.
template <typename App>
void create_weather_modules(App& app, const ModelSettings& common, StatisticTableEntry* stats, int statsSize,
                            bool linkSoilStorage) {
    DiagnosticsLog& log = *app.log;
    GridTable* table = app.gridTable;
    int error = 0;
    app.regionalSuperposition = new RegionalSuperposition("RegionalSuperposition", log, common, table, stats,
                                                          statsSize, app.regionIndex, app.regionCount,
                                                          app.largestRegionCode);

    app.precipitationCorrection =
        new precicorrclass(error, log, common, app.meteoInputs.empty() ? nullptr : app.meteoInputs.data(),
                           app.meteoInputCount, app.meteoInputNames, app.regionCount, table);
    app.precipitationCorrection->SetMaxElevation(app.defaults->GetMaxElevation());
    app.precipitationCorrection->SetInitialised(1);

    app.radiationCorrection = new expokorrklasse(error, "radiation_correction", log, common, table, stats, statsSize);
    app.radiationCorrection->SetInitialised(1);

    verdunstungsmodellklasse*& et = app.evapotranspirationModel;
    et = new verdunstungsmodellklasse(error, "evapotranspiration", log, common, table, stats, statsSize);
    if (linkSoilStorage) et->LinkSoilStorage();
    et->SetCorrectedRadiation(app.radiationCorrection->GetCorrectedRadiation());

    schneemodellklasse*& snow = app.snowModel;
    snow = new schneemodellklasse(error, "snow_model", log, common, table, stats, statsSize);
    snow->SetCorrectedRadiation(app.radiationCorrection->GetCorrectedRadiation());
    et->SetSolidSnowStorage(snow->GetSolidSnowStorage());
    et->SetSnowMethod(snow->GetSnowMethod());
    et->SetInitialised(1);

    interzeptionsmodellklasse*& interception = app.interceptionModel;
    interception = new interzeptionsmodellklasse(error, "interception_model", log, common, table, stats, statsSize);
    const bool interceptionActive = interception->GetFlowControl() > 0;
    app.interceptionMethod = interceptionActive ? interception->method : 0;
    // The canopy methods from 11 on take their snow parameters from the snow model.
    app.interceptionBeforeSnow = interceptionActive && interception->method >= 11;
    if (app.interceptionBeforeSnow) {
        interception->transzone = snow->transzone;
        interception->T0R = snow->T0R;
    }
    snow->SetInterceptionFirst(app.interceptionBeforeSnow);
}

// The step's weather up to the land-use update: the inputs interpolated and
// corrected, with the regional superposition between.
template <typename App>
void interpolate_weather(App& app, StepDate date) {
    for (int i = 1; i <= app.meteoInputCount; ++i)
        if (app.meteoInputs[i]->method == 10 || app.meteoInputs[i]->method == 11)
            app.meteoInputs[i]->PrepareEdrStep(0);
    const bool superposition = app.regionalSuperposition->GetFlowControl() != 0;
    if (!superposition) app.precipitationCorrection->CorrectStations();
    for (int i = 1; i <= app.meteoInputCount; ++i) app.meteoInputs[i]->Interpolate(date);
    app.regionalSuperposition->RunStep(date);
    if (superposition || app.precipitationCorrection->gridMode != 0) app.precipitationCorrection->CorrectGrid();
}

// After the land-use update: assimilation, the inputs' results written, the
// radiation correction and the potential evapotranspiration.
template <typename App>
void finish_weather(App& app, StepDate date) {
    app.dataAssimilation->RunStep(date);
    for (int i = 1; i <= app.meteoInputCount; ++i) app.meteoInputs[i]->WriteResult(date);
    app.regionalSuperposition->WriteOutputs();
    app.radiationCorrection->RunStep(date);
    app.evapotranspirationModel->RunPotentialStep(date);
}

// The set-up's grids and grid statistics of the step.
inline void write_setup_outputs(defaultini& defaults, StepDate date) {
    defaults.WriteStandardGrids(date);
    defaults.WriteVariableGrids(date);
    defaults.StartGridStatistics();
    defaults.AddGridStatistics();
    defaults.WriteGridStatistics(date);
}

// Once every module is set up, before the first step: the file of every
// output the grids' write codes ask for is claimed, and the state file the
// modules write at the end (`stateFile` in the output folder; the routing
// claims it only when it runs), and no output may replace a file the run
// read, but the state a chain hands on in one folder (a state grid written
// from the model grid it was read into, the state file where it was read);
// with a key of [output_interval] not read, that too, since the folder the
// results go to may not be the one meant for them.
template <typename App>
void claim_grid_outputs(App& app, const char* stateFile) {
    if (stateFile && *stateFile)
        claim_output_file(*app.log,
                          path_with_directory(app.defaults->outputDirectory ? app.defaults->outputDirectory : "",
                                              stateFile),
                          "the state file (StorageFile)", state_file_model());
    app.defaults->ClaimGridOutputs();
    const OutputSettings& o = app.defaults->output;
    check_results_against_inputs(*app.log, o.unreadOutputKey.empty(),
                                 "the key \"" + o.unreadOutputKey + "\" of [output_interval] is not read. " +
                                     o.unreadOutputKeyConsequence);
}

// The running values of the weather side and the land use travel in the
// run's state file beside the soil side's blocks: read once the modules are
// wired (taken only by the run that continues the one that wrote them),
// written at the end of a run that finished its steps.
template <typename App>
void read_running_values(App& app, const char* stateFile, int readFlag, long stepMinutes) {
    const RunClock run = {app.startDate, stepMinutes};
    app.defaults->SetStateFile(stateFile, readFlag, run);
    app.evapotranspirationModel->SetStateFile(stateFile, readFlag, run);
    app.interceptionModel->SetStateFile(stateFile, readFlag, run);
    app.radiationCorrection->SetStateFile(stateFile, readFlag, run);
}

// The first failure's code, 0 when every block was written.
template <typename App>
int write_running_values(App& app) {
    int code = 0;
    const auto keep = [&](int e) {
        if (code == 0) code = e;
    };
    if (app.defaults) keep(app.defaults->WriteRunningState());
    if (app.evapotranspirationModel) keep(app.evapotranspirationModel->WriteRunningState());
    if (app.interceptionModel) keep(app.interceptionModel->WriteRunningState());
    if (app.chainWindows && app.defaults)
        keep(app.chainWindows->Write(app.defaults->outputDirectory, app.chainStateFile, "statistics and grid output",
                                     app.stepDate));
    if (app.radiationCorrection) keep(app.radiationCorrection->WriteRunningState());
    return code;
}

// The statistics' open rows and the grid outputs' periods travel in the
// state file too: read once every statistic and grid output exists, before
// the first step; taken after the last step's flush, before the modules'
// clean-ups release them, and written with the running values.
template <typename App>
void read_open_windows(App& app, const char* stateFile, int readFlag, long stepMinutes, const StepDate& end) {
    app.chainStateFile = stateFile ? stateFile : "";
    app.chainWindows =
        std::make_unique<ChainWindows>(*app.log, app.startDate, end, stepMinutes, app.defaults->minToIntEndHours);
    app.chainWindows->Read(app.defaults->initialStateDirectory, app.chainStateFile, readFlag, app.gridTable);
}

template <typename App>
void capture_open_windows(App& app) {
    if (app.chainWindows) app.chainWindows->Capture(app.gridTable);
}

}  // namespace shell
