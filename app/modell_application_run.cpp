// The time loop, the command state machine and the partner synchronisation.
#include <cstdio>
#include <ctime>
#include <iomanip>

#include "app/modell_application.h"
#include "app/shell/shared_run.h"
#include "core/error.h"
#include "core/signals.h"
#include "framework/special_output.h"
#include "gridio/output_files.h"
#include "gridio/zonalstatistic.h"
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
#include "snow/schneemodellklasse.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// Sleeps for the given milliseconds, and zero or less returns at once; example: 1500 becomes 1
// second and 500000000 nanoseconds.
void sleep_milliseconds(long milliseconds) {
    if (milliseconds <= 0) return;
    std::timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // A signal cuts the wait short; the caller looks again anyway.
    nanosleep(&wait, nullptr);
}

}  // namespace

// Runs an optional temperature pre-spin-up, then calls RunStep until atEnd, and spin_up_runs_again
// decides after each step whether the time range starts again. Exceptions leave after the finished
// zonal statistic rows are written, except a stop without saving, which writes nothing.
int ModellApplication::run() {
    try {
        if (!routingOnly && spinUp.spinUpSwitch > 0) {
            if (spinUp.doTemperaturePreSpinUp > 0) TemperaturePreSpinUp();
            // A switched-on spin-up with no repetitions ends the run after the pre-spin-up without
            // a single step.
            if (spinUp.repeatCnt <= 0) {
                atEnd = true;
                return commandState;
            }
        }
        if (atEnd) return commandState;
        int repetition = 1;
        for (;;) {
            RunStep();
            if (spin_up_runs_again(*log, spinUp, routingOnly, atEnd, repetition)) {
                atEnd = false;
                for (int i = 1; i <= meteoInputCount; ++i) {
                    // Inputs run from index 1; each one is rewound and reads its first record, so
                    // the repeated range starts where the first one did.
                    meteoInputs[i]->Rewind();
                    meteoInputs[i]->ReadNextRecord();
                }
            }
            if (atEnd) return commandState;
        }
    } catch (ErrorCode code) {
        log_entry(*log, "FATAL: Exception in Modellapplication::run() caught!");
        // Stopping without saving keeps its word.
        if (code != kExitStoppedWithoutSaving) zonalstatistic::WriteFinishedRows();
        throw;
    } catch (const StopWithoutSaving&) {
        throw;
    } catch (...) {
        zonalstatistic::WriteFinishedRows();
        throw;
    }
}

// One model step, in this order: the Ctrl-C menu, the step's date, the termination check, the
// partner synchronisation and the pending command. Then come weather and land use, the modules in
// a fixed order, the routing sub-steps and the outputs. Last, the next input record is read, which
// decides atEnd, and the coupling output is written.
void ModellApplication::RunStep() {
    // The menu is due when Ctrl-C came since the last step.
    const bool ctrlC = commandState == kCtrlCPressed;
    // The state is reset before the menu, so the menu's answer, or a command read while waiting in
    // Synchronise, is what TakeCommand acts on.
    commandState = kRunOn;
    if (ctrlC) ShowTimeLoopMenu();

    if (routingOnly) {
        routingModel->GetRoutingOnlyDate(stepDate.minute, stepDate.hour, stepDate.day, stepDate.month, stepDate.year);
    } else if (meteoInputCount > 0) {
        meteoInputs[1]->GetCurrentDate(stepDate.minute, stepDate.hour, stepDate.day, stepDate.month, stepDate.year);
    } else {
        stepDate = StepDate{-9999, -9999, -9999, -9999, -9999};
    }

    stop_if_terminated(*log, stepDate);
    const bool coupled = !routingOnly && defaults->IsCouplingActive();
    if (coupled) Synchronise();
    TakeCommand();

    // The date is copied after TakeCommand, which moves stepDate to input 1's current date when it
    // cancels; every module below sees this copy.
    const StepDate date = stepDate;
    shell::interpolate_weather(*this, date);

    if (!routingOnly) {
        defaults->UpdatePeriodicGrids(date);
        // The land-use step: the evapotranspiration model's when it runs, else a day.
        const int landuseStep =
            evapotranspirationModel->GetFlowControl() != 0 ? evapotranspirationModel->GetTimeStep() : 1440;
        defaults->UpdateLandUseParameters(static_cast<int>(date.minute), static_cast<int>(date.hour),
                                          static_cast<int>(date.day), static_cast<int>(date.month),
                                          static_cast<int>(date.year), landuseStep);
    }
    shell::finish_weather(*this, date);
    irrigationModel->RunStep(date);
    if (interceptionBeforeSnow) {
        interceptionModel->RunStep(date);
        snowModel->RunStep(date);
    } else {
        snowModel->RunStep(date);
        interceptionModel->RunStep(date);
    }
    evapotranspirationModel->RunSnowEvaporation(date);
    siltingUpModel->RunStep(date);

    // Each sub-step runs the four modules in the same order as BeginStep; snow's EndStep and the
    // drainable pore volume come before the unsaturated zone's EndStep.
    unsatzonModel->BeginStep(date, 0);
    surfaceRoutingModel->BeginStep(date, 0);
    evapotranspirationModel->BeginStep(date, 0);
    groundwaterModel->BeginStep(date, 0);
    const int subSteps = unsatzonModel->GetSubStepCount();
    for (int j = 1; j <= subSteps; ++j) {
        unsatzonModel->RunSubStep(date, j);
        surfaceRoutingModel->RunSubStep(date, j);
        evapotranspirationModel->RunSubStep(date, j);
        groundwaterModel->RunSubStep(date, j);
        specialOutput->RecordStep(date, true, j);
    }
    snowModel->EndStep(date);
    unsatzonModel->ComputeDrainablePoreVolume();
    unsatzonModel->EndStep(date, 0);
    surfaceRoutingModel->EndStep(date, 0);
    evapotranspirationModel->EndStep(date, 0);
    groundwaterModel->EndStep(date, 0);

    // Example: model step 60, routing step 15, minToIntEnd 60 and minToIntEndRouting 0 at 5:00
    // give four sub-steps stamped 5:15, 5:30, 5:45 and 5:60, each with the step's day, month and
    // year. A routing step of 0, or one longer than the model step, gives none.
    const std::vector<RoutingSubStepTime> times = RoutingSubStepTimes(
        modelTimeStep, routingTimeStep, whole_minutes(minToIntEnd), whole_minutes(minToIntEndRouting), date.year,
        date.month, date.day, date.hour, date.minute);
    const int n = static_cast<int>(times.size());
    for (int k = 0; k < n; ++k)
        routingModel->RunSubStep(StepDate{times[k].minute, times[k].hour, date.day, date.month, date.year}, k, n);

    if (!routingOnly) shell::write_setup_outputs(*defaults, date);
    specialOutput->RecordStep(date, false, 0);

    if (routingOnly) {
        // A routing model that is off has no input to run through.
        atEnd = routingModel->GetFlowControl() == 0 || routingModel->IsRoutingOnlyInputAtEnd();
        // The next runoff is read even when the run is at its end.
        routingModel->ReadRoutingOnlyRunoff();
    } else if (meteoInputCount == 0) {
        atEnd = true;
    } else {
        // Every input reads its next record, and the run ends only when all of them are at their
        // end of data.
        bool all = true;
        for (int i = 1; i <= meteoInputCount; ++i) {
            meteoInputs[i]->ReadNextRecord();
            all = all && meteoInputs[i]->IsEndOfData();
        }
        atEnd = all;
    }
    // This comes after atEnd is known, so the last step tells the partner to finish.
    if (coupled) CouplingOutput();
    zonalstatistic::MarkFinishedSteps();
}

void ModellApplication::ShowTimeLoopMenu() {
    log_entry(*log, kVarivazuTimeLoopMenu);
    commandState = read_time_loop_answer(stdin);
}

// States at or below kRunOn do nothing, and states above kFlushAndGoOn drop back to kRunOn.
// kCtrlCPressed cancels at input 1's current date, kStopNow stops without saving, and any other
// state flushes every buffer. The handler is installed again after each command that continues the
// run.
void ModellApplication::TakeCommand() {
    const int state = commandState;
    if (state <= kRunOn) return;
    if (state > kFlushAndGoOn) {
        commandState = kRunOn;
        install_sigint_handler();
    } else if (state == kCtrlCPressed) {
        CancelWithNextInterval(true);
    } else if (state == kStopNow) {
        StopNow();
    } else {
        FlushAll(true);
        commandState = kRunOn;
        install_sigint_handler();
    }
}

// Ends every input, then every module, at input 1's date and leaves the state kCancelled; the
// pre-spin-up passes false, so data assimilation keeps its end date.
void ModellApplication::CancelWithNextInterval(bool withDataAssimilation) {
    for (int i = 1; i <= meteoInputCount; ++i) meteoInputs[i]->EndAtCurrentDate();
    // Without an input the run ends at the date it has.
    if (meteoInputCount > 0)
        meteoInputs[1]->GetCurrentDate(stepDate.minute, stepDate.hour, stepDate.day, stepDate.month, stepDate.year);
    const StepDate& d = stepDate;
    radiationCorrection->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    regionalSuperposition->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    evapotranspirationModel->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    snowModel->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    interceptionModel->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    siltingUpModel->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    irrigationModel->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    unsatzonModel->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    surfaceRoutingModel->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    groundwaterModel->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    routingModel->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    defaults->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    specialOutput->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    if (withDataAssimilation) dataAssimilation->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
    commandState = kCancelled;
    install_sigint_handler();
}

void ModellApplication::FlushAll(bool withDataAssimilation) {
    for (int i = 1; i <= meteoInputCount; ++i) meteoInputs[i]->FlushBuffers();
    regionalSuperposition->FlushBuffers();
    evapotranspirationModel->FlushBuffers();
    snowModel->FlushBuffers();
    interceptionModel->FlushBuffers();
    siltingUpModel->FlushBuffers();
    irrigationModel->FlushBuffers();
    unsatzonModel->FlushBuffers();
    surfaceRoutingModel->FlushBuffers();
    groundwaterModel->FlushBuffers();
    routingModel->FlushBuffers();
    defaults->FlushBuffers();
    specialOutput->FlushBuffers();
    if (withDataAssimilation) dataAssimilation->FlushBuffers();
}

// The exception passes run's handlers untouched, so no finished zonal rows are written.
void ModellApplication::StopNow() {
    log_entry(*log, "WARNING: program manually killed by pressing Ctrl-C and selecting 2!");
    // main ends the program with 98; nothing is flushed or cleaned up.
    throw StopWithoutSaving{};
}

// When synchronisation_due allows it for the coupling letter and the last sync, this waits for the
// partner's semaphore file. It then records the step's hour, day, month and year as the last sync
// and reads the partner's grids. It runs before TakeCommand, so a command answered while waiting
// is acted on in the same step.
void ModellApplication::Synchronise() {
    couplingLetter = defaults->GetGridCouplingMode();
    if (!synchronisation_due(couplingLetter, stepDate, lastSync)) return;
    WaitForFile(defaults->GetSemaphoreFileName(), defaults->GetWaitInterval());
    lastSync = SyncDate{stepDate.hour, stepDate.day, stepDate.month, stepDate.year};
    defaults->ReadExternalGrids(stepDate.year, stepDate.month, stepDate.day, stepDate.hour);
    if (defaults->HasExternalGroundwaterTable())
        unsatzonModel->InitProfileFromGroundwater(defaults->GetExternalTimeStep());
}

// This runs after the next record is read, so input 1's date is that of the following step. When
// no exchange is due, the grids are only accumulated; otherwise they are written and the partner
// is informed, and at the end Finish goes to both the inform file and its _Done companion.
void ModellApplication::CouplingOutput() {
    if (meteoInputCount > 0)
        meteoInputs[1]->GetCurrentDate(stepDate.minute, stepDate.hour, stepDate.day, stepDate.month, stepDate.year);
    couplingLetter = defaults->GetGridCouplingMode();
    if (!exchange_due(couplingLetter, stepDate, lastSync, atEnd)) {
        defaults->AccumulateExchangeGrids();
        return;
    }
    // Each flag marks a period that changed since the last sync, and all four are set at the end;
    // example: last sync at 5 h on day 3 and a step at 6 h on day 3 set only the hour flag.
    defaults->WriteExchangeGrids(
        static_cast<int>(stepDate.hour), static_cast<int>(stepDate.day), static_cast<int>(stepDate.month),
        static_cast<int>(stepDate.year), stepDate.hour != lastSync.hour || atEnd, stepDate.day != lastSync.day || atEnd,
        stepDate.month != lastSync.month || atEnd, stepDate.year != lastSync.year || atEnd);
    const std::string inform = defaults->GetInformSemaphoreFileName();
    if (!atEnd) {
        WriteSemaphoreFile(inform, defaults->GetInformSemaphoreContent().c_str());
    } else {
        WriteSemaphoreFile(inform, "Command=Finish;");
        WriteSemaphoreFile(inform + "_Done", "Command=Finish;");
    }
}

void ModellApplication::WriteSemaphoreFile(const std::string& name, const char* text) {
    write_semaphore_file(*log, name, text);
}

// Polls for the file, sleeping waitMilliseconds between looks and checking for termination each
// time. A Ctrl-C while waiting asks whether to go on, and the stop answer throws
// kExitStoppedWithoutSaving. Once the file opens, its first line may set the command state; the
// return value is always 1.
int ModellApplication::WaitForFile(const std::string& name, long waitMilliseconds) {
    try {
        *log << "waiting for external synchronisation file " << name << "...";
        bool entryOpen = true;
        std::FILE* file;
        while (!(file = open_input_file(*log, name, "the semaphore file " + name, "r"))) {
            if (commandState != kRunOn) {
                commandState = kRunOn;
                if (entryOpen) *log << "[end-entry]";
                entryOpen = false;
                log_entry(*log, "SKIP: \n\nCtrl-C pressed while waiting for ", name,
                          "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose "
                          "one of the above options: ");
                const int answer = read_waiting_answer(stdin);
                // Any other answer stays as the command state for TakeCommand.
                commandState = answer;
                if (answer == kStopNow) throw ErrorCode{kExitStoppedWithoutSaving};
                install_sigint_handler();
            }
            sleep_milliseconds(waitMilliseconds);
            install_sigint_handler();
            stop_if_terminated(*log, stepDate);
        }
        *log << "found it! "
             << "[end-entry]";
        const std::string line = read_first_line(file);
        commandState = command_from_semaphore_line(line, commandState);
        std::fclose(file);
        return 1;
    } catch (ErrorCode) {
        log_entry(*log, "FATAL: Exception in Modellapplication::WaitForFile() caught!");
        throw;
    }
}

// Spins until ticks clock() ticks of processor time have passed and returns the clock value at
// exit; zero or fewer ticks return at once.
long ModellApplication::BusyWait(long ticks) {
    const std::clock_t start = std::clock();
    std::clock_t now = start;
    while (now - start < ticks) now = std::clock();
    return static_cast<long>(now);
}

// Runs only the temperature input, which must be input 1, through its whole range so the
// unsaturated zone can set soil temperatures. It then rewinds that input and clears atEnd for the
// main run. Ctrl-C is handled as in TakeCommand, except that only kFlushAndGoOn flushes and data
// assimilation is left out.
void ModellApplication::TemperaturePreSpinUp() {
    if (meteoInputCount < 1 || meteoInputNames[1] != "temperature")
        fail(*log, 1035,
             "temperature interpolation not found. This is required for pre-SpinUp! (no regions should be used "
             "for pre-SpinUp)");
    meteointerpol* input = meteoInputs[1];
    while (!atEnd) {
        const bool ctrlC = commandState == kCtrlCPressed;
        commandState = kRunOn;
        if (ctrlC) {
            ShowTimeLoopMenu();
            const int state = commandState;
            if (state > kFlushAndGoOn) {
                commandState = kRunOn;
                install_sigint_handler();
            } else if (state == kCtrlCPressed) {
                CancelWithNextInterval(false);
            } else if (state == kStopNow) {
                StopNow();
            } else if (state == kFlushAndGoOn) {
                FlushAll(false);
                commandState = kRunOn;
                install_sigint_handler();
            }
        }
        input->GetCurrentDate(stepDate.minute, stepDate.hour, stepDate.day, stepDate.month, stepDate.year);
        stop_if_terminated(*log, stepDate);
        if (input->method == 10 || input->method == 11) input->PrepareEdrStep(0);
        // Logs once a day; example: minToIntEnd 60 at 23:00 gives 1 + 23 = 24, while at 22:00 it
        // gives 23 and nothing is logged.
        if ((stepDate.minute + minToIntEnd) / 60 + stepDate.hour == 24)
            log_entry(*log, std::setw(20), "temperature pre-SpinUp ", stepDate.day, ".", stepDate.month, ".",
                      stepDate.year, " ", stepDate.hour, ":", stepDate.minute, " h ");
        input->Interpolate(stepDate);
        input->WriteResult(stepDate);
        unsatzonModel->PreSpinUpStep(stepDate);
        input->ReadNextRecord();
        if (input->IsEndOfData()) atEnd = true;
    }
    log_entry(*log, "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now.");
    unsatzonModel->PreSpinUpFinish();
    atEnd = false;
    input->Rewind();
    input->ReadNextRecord();
}
