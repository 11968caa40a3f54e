#pragma once
// The substances a run transports: their definitions as the tracer set-up
// reads them from "[substance_transport]", and the state each sub-model keeps
// per substance (teilmodellklasse::InitTracers, FreeTracers).
#include <memory>
#include <string>
#include <vector>

#include "core/model_types.h"
#include "gridio/zonalstatistic.h"

// Tables of count + 1 records; record 0 stays empty.
struct TracerDefinition {
    std::string name;      // 3 characters, lower case, padded with '_'
    int radioactive = 0;   // 1: "radioactive", 0: "non_radioactive"
    int evaporating = 0;   // 1: "evaporating", 0: "non_evaporating"
    double minConc = 0.0;  // "min_conc"
    double maxConc = 0.0;  // "max_conc" (its unit is checked, not kept)
    double halfLife = 0.0; // days, "half_time"; -9999 when not radioactive
    double gwini = 0.0;    // initial concentration in groundwater
    double soilini = 0.0;  // initial concentration in the soil
    // Not filled by the modules: the factor depends on the module's time step,
    // so each keeps its own in TracerState::decayFactor.
    double decayFactor = 0.0;
    std::string path;     // directory and file-name prefix of the outputs
    std::string statext;  // extension of the statistic files
    std::string gridext;  // extension of the grid files
    int statcode = 0;     // zone statistic code of the concentration
    int gridcode = 0;     // WriteCode of the storage grid
};

struct TracerState {
    std::vector<ZoneRecord> zones;  // the module's zones, sums zeroed: the statistic's accumulators
    std::unique_ptr<zonalstatistic> statistic;
    std::string statisticFileName;  // path + name + module + "." + statext, directory put in front
    std::string storageFileName;    // path + name + module + "." + gridext
    int storageIndex = 0;           // grid table entries; 0 when not registered
    int fluxIndex = 0;
    double** storage = nullptr;  // concentration in the module's storage, owned
    double** flux = nullptr;     // the module's tracer flux, owned
    // Decay per time step of this module, for radioactive tracers only (else 0).
    double decayFactor = 0.0;
};
