// One snow step on a small fuzzing model, shared by the snow and ice/firn
// targets: set up from the control file, one step and its end, clean up. A
// thrown int is a normal outcome.
#pragma once

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gridio/statistic_table.h"
#include "snow/schneemodellklasse.h"

namespace fuzzing {

inline void run_snow_step(SmallModel& grids, DiagnosticsLog& log, const StepDate& date) {
    grids.zones[0].code = grids.zones[1].code = 1.0;
    grids.zones[1].relativeArea = 1.0;
    StatisticTableEntry* statistics = fresh_statistic_table();
    const std::string directory = process_file("out_");
    grids.settings.defaultOutputDirectory = directory.c_str();
    int error = 0;
    schneemodellklasse* snow = nullptr;
    try {
        snow = new schneemodellklasse(error, "snow_model", log, grids.settings, &grids.table, statistics,
                                      kStatisticTableUsable);
        snow->SetInterceptionFirst(false);
        snow->RunStep(date);
        snow->EndStep(date);
    } catch (int) {
    }
    if (snow) {
        try {
            snow->Cleanup();
        } catch (int) {
        }
        delete snow;
    }
}

}  // namespace fuzzing
