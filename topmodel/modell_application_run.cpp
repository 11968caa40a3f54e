// The time loop of the TOPMODEL build with its Ctrl-C menu.
#include <cstdio>

#include "app/shell/shared_run.h"
#include "core/calendar.h"
#include "core/error.h"
#include "core/signals.h"
#include "framework/special_output.h"
#include "gridio/zonalstatistic.h"
#include "meteo/RegionalSuperposition.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "processes/data_assimilation.h"
#include "radiation_et/expokorrklasse.h"
#include "radiation_et/interzeptionsmodellklasse.h"
#include "radiation_et/verdunstungsmodellklasse.h"
#include "routing/abflussmodellklasse.h"
#include "setup/defaultini.h"
#include "snow/schneemodellklasse.h"
#include "topmodel/infiltrationsmodellklasse.h"
#include "topmodel/modell_application.h"

// Runs steps until one sets endFlag, then returns the command state left by the menu. On failure
// the finished zonal-statistic rows are written before rethrowing, except after the menu's
// stop-without-saving error.
int ModellApplication::run() {
    try {
        while (!endFlag) RunStep();
        return commandState;
    } catch (ErrorCode code) {
        log_entry(*log, "FATAL: Exception in Modellapplication::run() caught!");
        // Stopping without saving keeps its word.
        if (code != kExitStoppedWithoutSaving) zonalstatistic::WriteFinishedRows();
        throw;
    } catch (...) {
        zonalstatistic::WriteFinishedRows();
        throw;
    }
}

void ModellApplication::CheckWeatherStep(const StepDate& date) {
    // Checks at most once, and never without weather inputs. The first call only stores the date
    // (year -9999 means none is stored yet); the second call compares.
    if (weatherStepChecked || meteoInputCount <= 0) return;
    if (firstStepDate.year == -9999) {
        firstStepDate = date;
        return;
    }
    weatherStepChecked = true;
    // Without a model time step in the control file the weather sets it; the
    // soil model converts its parameters to its own interval, so the two
    // must agree, whether routing runs or not (inputs that end early are
    // the end test's to report).
    if (setupTimeStep > 0 || infiltrationModel->GetFlowControl() == 0) return;
    auto minutes = [](const StepDate& d) {
        return (days_from_civil(d.year, d.month, d.day) * 24 + d.hour) * 60 + d.minute;
    };
    // Example: records at 00:00 and 01:00 of one day give 60 minutes, so a soil interval of 1440
    // fails with code 17. A zero or negative difference is not checked.
    const long long weatherStep = minutes(date) - minutes(firstStepDate);
    const int soilStep = infiltrationModel->GetSectionTimeInterval("");
    if (weatherStep > 0 && weatherStep != soilStep)
        fail(*log, 17, "the time interval of the soil model (", soilStep,
             " minutes) differs from the model time step (", weatherStep,
             " minutes, the step of the weather records): the soil model and routing run once per model step");
}

void ModellApplication::RunStep() {
    // The menu runs at the start of a step, before the step's date is read or any module runs.
    if (commandState == kCtrlCPressed) ShowMenu();

    // The step's date comes from the first weather input. Without inputs every field is -9999.
    if (meteoInputCount > 0)
        meteoInputs[1]->GetCurrentDate(stepDate.minute, stepDate.hour, stepDate.day, stepDate.month, stepDate.year);
    else
        stepDate = StepDate{-9999, -9999, -9999, -9999, -9999};
    stop_if_terminated(*log, stepDate);
    const StepDate date = stepDate;
    CheckWeatherStep(date);

    shell::interpolate_weather(*this, date);

    // The land-use step: the evapotranspiration model's when it runs, else a day.
    const int landuseStep =
        evapotranspirationModel->GetFlowControl() != 0 ? evapotranspirationModel->GetTimeStep() : 1440;
    // Periodic grids and land-use parameters are updated before the weather is finished and before
    // any water module runs in this step.
    defaults->UpdatePeriodicGrids(date);
    defaults->UpdateLandUseParametersTopmodel(static_cast<int>(date.minute), static_cast<int>(date.hour),
                                              static_cast<int>(date.day), static_cast<int>(date.month),
                                              static_cast<int>(date.year), landuseStep, soilGrids[0], soilGrids[1],
                                              soilGrids[2], soilGrids[3]);
    shell::finish_weather(*this, date);
    evapotranspirationModel->RunSnowEvaporation(date);
    // The flag only swaps the order of interception and snow. Snow's EndStep always follows its
    // RunStep directly.
    if (interceptionBeforeSnow) {
        interceptionModel->RunStep(date);
        snowModel->RunStep(date);
        snowModel->EndStep(date);
    } else {
        snowModel->RunStep(date);
        snowModel->EndStep(date);
        interceptionModel->RunStep(date);
    }
    // Infiltration, actual evapotranspiration and routing then run in this fixed order, each once
    // per step.
    infiltrationModel->RunStep(date);
    evapotranspirationModel->RunRealStep(date);
    // One pass per step: the first (0) of one sub-step.
    routingModel->RunSubStep(date, 0, 1);

    shell::write_setup_outputs(*defaults, date);
    specialOutput->RecordStep(date, false, 0);

    // Each input reads its next record after the step's outputs are written. The end test below
    // uses the records just read.
    for (int i = 1; i <= meteoInputCount; ++i) meteoInputs[i]->ReadNextRecord();
    // Every input is asked: the run goes on while any has data left.
    endFlag = true;
    for (int i = 1; i <= meteoInputCount; ++i)
        if (!meteoInputs[i]->IsEndOfData()) endFlag = false;
    zonalstatistic::MarkFinishedSteps();
}

void ModellApplication::ShowMenu() {
    commandState = kRunOn;
    log_entry(*log, kTopmodelTimeLoopMenu);
    const int answer = menuAnswer.Read(stdin);
    // The answer replaces commandState. Ctrl-C again cancels at the current date, stop throws
    // kExitStoppedWithoutSaving, flush-and-go-on flushes, and every other answer resumes.
    commandState = answer;
    switch (answer) {
        case kCtrlCPressed:
            CancelWithNextInterval();
            break;
        case kStopNow:
            log_entry(*log, "WARNING: program manually killed by pressing Ctrl-C and selecting 2!");
            // This error code makes run() skip writing the finished zonal rows.
            throw ErrorCode{kExitStoppedWithoutSaving};
        case kFlushAndGoOn:
            FlushForMenu();
            commandState = kRunOn;
            break;
        default:
            commandState = kRunOn;
            break;
    }
    // The handler is installed again after every answer that returns, so later Ctrl-C presses
    // reach the menu again.
    install_sigint_handler();
}

void ModellApplication::CancelWithNextInterval() {
    // Every weather input ends at its current date. That date is then reread and given to the
    // listed modules as their end date. Data assimilation is not in the list.
    for (int i = 1; i <= meteoInputCount; ++i) meteoInputs[i]->EndAtCurrentDate();
    if (meteoInputCount > 0)
        meteoInputs[1]->GetCurrentDate(stepDate.minute, stepDate.hour, stepDate.day, stepDate.month, stepDate.year);
    const StepDate& d = stepDate;
    modelobject* const modules[] = {radiationCorrection, regionalSuperposition, evapotranspirationModel,
                                    snowModel,           interceptionModel,     infiltrationModel,
                                    routingModel,        defaults,              specialOutput};
    for (modelobject* module : modules) module->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    commandState = kCancelled;
}

void ModellApplication::FlushForMenu() {
    // Flushes without null checks, unlike FinalFlush, so each module named here must exist when
    // the menu is shown. Data assimilation is not flushed.
    for (int i = 1; i <= meteoInputCount; ++i) meteoInputs[i]->FlushBuffers();
    regionalSuperposition->FlushBuffers();
    evapotranspirationModel->FlushBuffers();
    snowModel->FlushBuffers();
    interceptionModel->FlushBuffers();
    infiltrationModel->FlushBuffers();
    routingModel->FlushBuffers();
    specialOutput->FlushBuffers();
    defaults->FlushBuffers();
}
