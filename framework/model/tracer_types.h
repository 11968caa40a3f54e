#pragma once
// One substance of the run as the tracer set-up reads it from
// [substance_transport]; the table holds count + 1 records, record 0 empty.
// The set-up owns the table, every sub-model borrows it for its tracer states.
#include <string>

struct TracerDefinition {
    std::string name;           // 3 characters, lower case, padded with '_'
    int radioactive = 0;        // 1 "radioactive", 0 "non_radioactive"
    int evaporating = 0;        // 1 "evaporating", 0 "non_evaporating"
    double minConc = 0.0;
    double maxConc = 0.0;       // its unit is checked, not stored
    double halfLife = -9999.0;  // days; -9999 for a stable substance
    double gwini = 0.0;         // initial concentration in groundwater
    double soilini = 0.0;       // initial concentration in the soil
    double decayFactor = 0.0;   // per module time step, set by the modules' tracer states
    std::string path;           // directory and file-name prefix of the outputs
    std::string statext;        // extension of the statistic files
    std::string gridext;        // extension of the grid files
    int statcode = 0;           // code of its zone statistics
    int gridcode = 0;           // write code of its storage grids
};
