// End of a TOPMODEL run: flush, state blocks (routing creates the file, the
// soil model, the weather side and snow append), clean-ups, deletion.
#include "app/shell/shared_run.h"
#include "app/shell/teardown.h"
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
#include "topmodel/modell_application.h"

using shell::cleanup;
using shell::destroy;

// Flushes the buffers of every module that exists and skips null pointers. The weather inputs are
// indexed from 1 to meteoInputCount, so slot 0 is never read.
void ModellApplication::FinalFlush() {
    for (int i = 1; i <= meteoInputCount; ++i)
        if (meteoInputs[i]) meteoInputs[i]->FlushBuffers();
    if (evapotranspirationModel) evapotranspirationModel->FlushBuffers();
    if (snowModel) snowModel->FlushBuffers();
    if (interceptionModel) interceptionModel->FlushBuffers();
    if (infiltrationModel) infiltrationModel->FlushBuffers();
    if (routingModel) routingModel->FlushBuffers();
    if (regionalSuperposition) regionalSuperposition->FlushBuffers();
    if (specialOutput) specialOutput->FlushBuffers();
    if (dataAssimilation) dataAssimilation->FlushBuffers();
    if (defaults) defaults->FlushBuffers();
}

void ModellApplication::ClearMemory() {
    int deferredExit = 0;  // a state block that could not be written ends the run after the clean-up
    try {
        log_entry(*log, "end of simulation reached successfully!");
        log_entry(*log, "free memory ...");
        // Only an initialised run flushes and captures its open windows. The other branch marks
        // the weather inputs and every module as not initialised before any clean-up runs.
        if (initialised) {
            FinalFlush();
            shell::capture_open_windows(*this);
        } else {
            // Not initialised: no module writes final output or state.
            for (int i = 1; i <= meteoInputCount; ++i)
                if (meteoInputs[i]) meteoInputs[i]->SetInitialised(0);
            modelobject* const modules[] = {evapotranspirationModel, snowModel,         interceptionModel,
                                            infiltrationModel,       routingModel,      radiationCorrection,
                                            regionalSuperposition,   precipitationCorrection, specialOutput,
                                            dataAssimilation,        defaults};
            for (modelobject* module : modules)
                if (module) module->SetInitialised(0);
        }

        cleanup_meteo_inputs(meteoInputs, meteoInputNames, meteoInputCount);
        log_entry(*log, "meteointerpolators are freed...");

        // The tracers of snow, interception and infiltration are freed before any of these three
        // modules is cleaned up.
        teilmodellklasse* const withTracers[] = {snowModel, interceptionModel, infiltrationModel};
        for (teilmodellklasse* module : withTracers)
            if (module) module->FreeTracers();

        // The clean-ups run in the order of the state file's blocks, so routing must stay first.
        // Each module's stateWriteError is read right after its own clean-up.
        cleanup(routingModel);
        if (routingModel) deferredExit = routingModel->stateWriteError;
        cleanup(infiltrationModel);
        // deferredExit keeps only the first nonzero error, in this order: routing, infiltration,
        // the running values, then snow. A later error never replaces an earlier one.
        if (infiltrationModel && deferredExit == 0) deferredExit = infiltrationModel->stateWriteError;
        if (initialised) {
            // Running values are written only for an initialised run, after the soil model's block
            // and before snow's.
            const int e = shell::write_running_values(*this);
            if (deferredExit == 0) deferredExit = e;
        }
        cleanup(interceptionModel);
        cleanup(snowModel);
        if (snowModel && deferredExit == 0) deferredExit = snowModel->stateWriteError;
        cleanup(evapotranspirationModel);
        cleanup(radiationCorrection);
        cleanup(regionalSuperposition);
        cleanup(precipitationCorrection);
        cleanup(substanceTransport);
        cleanup(specialOutput);
        cleanup(dataAssimilation);
        cleanup(defaults);

        destroy(gridTable);
        controlFilePath.clear();
        settings.controlFilePath.clear();
        outputListCodes.clear();
        settings.outputList = nullptr;
        settings.outputListCount = 0;

        log_entry(*log, "o.k.");
        *log << "now removing modules...";
    } catch (ErrorCode) {
        log_entry(*log, "FATAL: Exception in Modellapplication::ClearMemory() caught!");
        throw;
    }

    // The flag is read before initialised is cleared, because publishing the output files depends
    // on it.
    const bool ended = initialised != 0;
    ReleaseModules();
    initialised = 0;
    *log << "o.k.\n\nthe end." << "[end-entry]";
    // A failed state block is thrown only after the modules are released, and the output files are
    // then not published.
    if (deferredExit != 0) {
        log_entry(*log, "ERROR: a block of the state file could not be written");
        throw deferredExit;
    }
    if (ended) outputFiles.Publish(*log);
}

// Deletes the weather inputs and destroys each module pointer. ClearMemory calls it only after its
// clean-ups have finished without an ErrorCode.
void ModellApplication::ReleaseModules() {
    delete_meteo_inputs(meteoInputs, meteoInputCount);
    destroy(substanceTransport);
    destroy(routingModel);
    destroy(infiltrationModel);
    destroy(interceptionModel);
    destroy(snowModel);
    destroy(evapotranspirationModel);
    destroy(radiationCorrection);
    destroy(regionalSuperposition);
    destroy(precipitationCorrection);
    destroy(specialOutput);
    destroy(dataAssimilation);
    destroy(defaults);
    destroy(statisticTable);
    destroy(gridTable);
}
