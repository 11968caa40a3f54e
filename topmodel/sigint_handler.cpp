#include "topmodel/sigint_handler.h"

#include <unistd.h>

#include <csignal>

#include "topmodel/modell_application.h"

ModellApplication* volatile currentApplication = nullptr;

void sigint_handler(int) {
    std::signal(SIGINT, SIG_IGN);
    ModellApplication* app = currentApplication;
    if (!app || app->commandState != kRunOn) return;
    app->commandState = kCtrlCPressed;
    static const char message[] = "\nCntr-C pressed! please wait...\n\n";
    ssize_t written = ::write(STDOUT_FILENO, message, sizeof message - 1);
    (void)written;
}
