/*
 * Signal handlers that act on the application in currentApplication. Ctrl-C goes to ask_for_menu
 * with the run's command state. An arithmetic fault sets floatingPointError on each computing
 * module present, says so, and leaves the handler armed.
 */
#include "app/signal_handlers.h"

#include <csignal>

#include "app/modell_application.h"
#include "app/shell/signal_plumbing.h"
#include "processes/gwflowclass.h"
#include "processes/irrigationclass.h"
#include "radiation_et/expokorrklasse.h"
#include "radiation_et/interzeptionsmodellklasse.h"
#include "radiation_et/verdunstungsmodellklasse.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "unsatzon/unsatzonmodellklasse.h"

ModellApplication* volatile currentApplication = nullptr;

void sigint_handler(int) {
    // Read once into a local, because main clears the volatile global before it deletes the
    // application.
    ModellApplication* app = currentApplication;
    ask_for_menu(app ? &app->commandState : nullptr);
}

void sigfpe_handler(int) {
    ModellApplication* app = currentApplication;
    // A second fault before any module has seen the first cannot be resumed
    // (an integer division would return here for ever): let it take the
    // default action.
    if (!app || !app->unsatzonModel || app->unsatzonModel->floatingPointError != 0) {
        std::signal(SIGFPE, SIG_DFL);
        return;
    }
    // Re-armed at once, since std::signal may reset the handler to the default action when the
    // signal is delivered.
    std::signal(SIGFPE, sigfpe_handler);
    teilmodellklasse* modules[] = {
        app->radiationCorrection, app->evapotranspirationModel, app->snowModel,        app->interceptionModel,
        app->unsatzonModel,       app->irrigationModel,         app->groundwaterModel, app->routingModel};
    // A null module, one this run lacks, is skipped.
    for (teilmodellklasse* module : modules)
        if (module) module->floatingPointError = 1;
    static const char msg[] = "floating point error\n";
    write_signal_message(msg, sizeof msg - 1);
}
