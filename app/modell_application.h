#pragma once
// The object of one model run: init (compile and load, create and wire the
// sub-models), the time loop, and the clean-up. Stand-in until the run is
// built: it checks the control file can be opened and runs no step.
#include <csignal>
#include <string>

#include "framework/core/memory_handling.h"

class ModellApplication : public memory_handling {
public:
    ModellApplication() = default;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    void init(DiagnosticsLog* log, int argc, char** argv, int controlFileArgument);
    virtual int run();
    virtual void ClearMemory();

    // Shared with the signal handlers: 0 run on, 1 Ctrl-C pressed, 2 stop now,
    // 3 flush and go on, 99 cancelled with the next interval.
    volatile std::sig_atomic_t commandState = 0;
    volatile std::sig_atomic_t floatingPointError = 0;

    std::string controlFilePath;
};
