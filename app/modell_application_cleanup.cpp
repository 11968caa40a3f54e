// End of a run: flush, state blocks in their order, clean-ups, deletion.
#include "app/modell_application.h"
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

using shell::cleanup;
using shell::destroy;

// Ends a run inside one try block. An initialised run flushes every input and module, and an
// uninitialised one marks each module uninitialised instead. Then the tracers are freed, the state
// blocks are written and every module is cleaned up. Modules are deleted by ReleaseModules only
// after the try. A state-write code held in deferredExit is thrown as an int after that deletion,
// so a failed state block still lets every module be freed.
void ModellApplication::ClearMemory() {
    int deferredExit = 0;  // a state block that could not be written ends the run after the clean-up
    // Later state errors are taken only while deferredExit is still 0, so the first failure in the
    // order below is the one thrown: with 5 from the unsaturated zone and 7 from snow, 5 ends the
    // run.
    try {
        log_entry(*log, "reached end of simulation sucessfully");
        if (initialised) {
            // The end of the run flushes in an order of its own.
            for (int i = 1; i <= meteoInputCount; ++i)
                if (meteoInputs[i]) meteoInputs[i]->FlushBuffers();
            if (regionalSuperposition) regionalSuperposition->FlushBuffers();
            if (evapotranspirationModel) evapotranspirationModel->FlushBuffers();
            if (snowModel) snowModel->FlushBuffers();
            if (interceptionModel) interceptionModel->FlushBuffers();
            if (irrigationModel) irrigationModel->FlushBuffers();
            if (siltingUpModel) siltingUpModel->FlushBuffers();
            if (unsatzonModel) unsatzonModel->FlushBuffers();
            if (surfaceRoutingModel) surfaceRoutingModel->FlushBuffers();
            if (groundwaterModel) groundwaterModel->FlushBuffers();
            if (routingModel) routingModel->FlushBuffers();
            if (specialOutput) specialOutput->FlushBuffers();
            if (dataAssimilation) dataAssimilation->FlushBuffers();
            if (defaults) defaults->FlushBuffers();
            shell::capture_open_windows(*this);
        } else {
            // Not initialised: no module writes final output.
            for (int i = 1; i <= meteoInputCount; ++i)
                if (meteoInputs[i]) meteoInputs[i]->SetInitialised(0);
            // Null entries are skipped below; besides the flushed modules, this list also reaches
            // the radiation and precipitation corrections and substance transport.
            modelobject* order[] = {regionalSuperposition, evapotranspirationModel, snowModel,
                                    interceptionModel,     irrigationModel,         surfaceRoutingModel,
                                    unsatzonModel,         siltingUpModel,          groundwaterModel,
                                    routingModel,          radiationCorrection,     precipitationCorrection,
                                    substanceTransport,    specialOutput,           dataAssimilation,
                                    defaults};
            for (modelobject* object : order)
                if (object) object->SetInitialised(0);
        }

        // The meteo inputs are cleaned up here but deleted only in ReleaseModules, after every
        // state block has been written.
        cleanup_meteo_inputs(meteoInputs, meteoInputNames, meteoInputCount);

        // Only these seven modules hold tracers; they are freed before any clean-up or state
        // block, and null pointers are skipped.
        teilmodellklasse* withTracers[] = {snowModel,        interceptionModel,     siltingUpModel,  irrigationModel,
                                           groundwaterModel, regionalSuperposition, dataAssimilation};
        for (teilmodellklasse* module : withTracers)
            if (module) module->FreeTracers();

        // The state file: its first block begins it, the others append.
        bool append = routingModel && routingModel->GetFlowControl() != 0;
        // Routing's block comes first and begins the state file when routing runs. Example:
        // routing off and unsaturated zone on gives EndOfRun(false), which begins the file; append
        // then turns true, so surface routing appends.
        cleanup(routingModel);
        if (routingModel) deferredExit = routingModel->stateWriteError;
        // Irrigation needs routing, so the file is begun; the amounts are the unsaturated zone's grid, freed at its end.
        if (initialised && irrigationModel) {
            const int e = irrigationModel->WriteRunningState();
            if (deferredExit == 0) deferredExit = e;
        }
        if (unsatzonModel) {
            unsatzonModel->EndOfRun(append);
            if (deferredExit == 0) deferredExit = unsatzonModel->state.stateWriteError;
            if (unsatzonModel->GetFlowControl() != 0) append = true;
        }
        cleanup(siltingUpModel);
        if (surfaceRoutingModel) {
            surfaceRoutingModel->EndOfRun(append);
            if (deferredExit == 0) deferredExit = surfaceRoutingModel->stateWriteError;
        }
        // Running values are written only after an initialised run; their error counts only if no
        // earlier block failed.
        if (initialised) {
            const int e = shell::write_running_values(*this);
            if (deferredExit == 0) deferredExit = e;
        }
        cleanup(interceptionModel);
        cleanup(irrigationModel);
        cleanup(snowModel);
        if (snowModel && deferredExit == 0) deferredExit = snowModel->stateWriteError;
        cleanup(evapotranspirationModel);
        cleanup(radiationCorrection);
        cleanup(regionalSuperposition);
        cleanup(precipitationCorrection);
        cleanup(groundwaterModel);
        cleanup(substanceTransport);
        cleanup(specialOutput);
        cleanup(dataAssimilation);
        cleanup(defaults);

        destroy(gridTable);
        controlFilePath.clear();
        compiledControlFilePath.clear();
        // The codes are cleared and the list pointer dropped only when a list was read; the count
        // is reset to 0 either way.
        if (outputListCount > 0) {
            outputListCodes.clear();
            outputList = nullptr;
        }
        outputListCount = 0;

        log_entry(*log, "o.k.\n");
        log_entry(*log, "deleting modules...");
    } catch (ErrorCode) {
        log_entry(*log, "FATAL: Exception in Modellapplication::ClearMemory() caught!");
        throw;
    }

    const bool ended = initialised != 0;
    ReleaseModules();
    // A failed state block ends the run with its code after deletion, and the output files are
    // then not published.
    if (deferredExit != 0) throw deferredExit;
    if (ended) outputFiles.Publish(*log);
}

// Deletes the meteo inputs and every module, then the statistic table, the set-up's hand-outs and
// the grid table.
void ModellApplication::ReleaseModules() {
    delete_meteo_inputs(meteoInputs, meteoInputCount);
    destroy(substanceTransport);
    destroy(routingModel);
    destroy(groundwaterModel);
    destroy(irrigationModel);
    destroy(siltingUpModel);
    destroy(surfaceRoutingModel);
    destroy(unsatzonModel);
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
    ReleaseSetupHandOuts();
    destroy(gridTable);
}

// After each owner lets go, its raw pointer is set to null, so no pointer to freed memory stays in
// the application.
void ModellApplication::ReleaseSetupHandOuts() {
    // The partition descriptors and the response units are handed to us to free.
    for (int i = 0; i < 3; ++i) {
        partitionOwners[i].reset();
        processPartitions[i] = nullptr;
    }
    release_hydrologic_response_units(hydrologicResponseUnitList);
    hydrologicResponseUnits = nullptr;
}
