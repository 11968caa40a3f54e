/*
 * Forwards Ctrl-C to ask_for_menu with the current run's command state, or with null when there is
 * no run.
 */
#include "topmodel/sigint_handler.h"

#include "app/shell/signal_plumbing.h"
#include "topmodel/modell_application.h"

ModellApplication* volatile currentApplication = nullptr;

void sigint_handler(int) {
    ModellApplication* app = currentApplication;
    ask_for_menu(app ? &app->commandState : nullptr);
}
