#include "app/modell_application.h"

#include <cstdio>

#include "framework/core/diagnostics_log.h"
#include "framework/core/error.h"

void ModellApplication::init(DiagnosticsLog* logPtr, int /*argc*/, char** argv, int controlFileArgument) {
    log = logPtr;
    try {
        log_entry(*log, "file ", "modapuzr", ", compiled at ", __DATE__, ", ", __TIME__);
        commandState = 0;
        controlFilePath = argv[controlFileArgument];
        std::FILE* f = std::fopen(controlFilePath.c_str(), "rt");
        if (!f) fail(*log, 28, "error opening ", controlFilePath);
        std::fclose(f);
        initialised = 1;
    } catch (int) {
        *log << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
        throw;
    }
}

int ModellApplication::run() { return 0; }

void ModellApplication::ClearMemory() {}
