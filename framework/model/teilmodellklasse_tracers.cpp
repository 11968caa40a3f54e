// Tracer states of a sub-model. This build carries no substances: a module
// asked for tracers reports that it cannot (103), one asked for none is done.
#include "framework/model/teilmodellklasse.h"

void teilmodellklasse::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                   StatisticTableEntry*, int) {
    error = 0;
    tracerCount = count;
    tracerDefinitions = definitions;
    if (count <= 0) return;
    log_entry(*log, "FATAL: substance transport is not available in this build (", moduleName, ")");
    error = 103;
}

void teilmodellklasse::FreeTracers() {}
