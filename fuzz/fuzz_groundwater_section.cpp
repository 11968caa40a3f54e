// [groundwater_flow] from its method line on, with [groundwater_tuning] and
// [lake_model] after it, from arbitrary bytes, over 3 x 3 cells of two
// layers; a model that comes up runs two sub-steps and flushes its control
// point. A thrown int is a normal outcome; a crash, a hang or a read outside
// a buffer is not.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "processes/gwflowclass.h"
#include "tables/soil_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiagnosticsLog& log = fuzzing::process_log();
    const std::string path = fuzzing::process_file("groundwater.ctl");
    if (!fuzzing::write_control(path, "[groundwater_flow]\n1\n60\n", data, size)) return 0;

    fuzzing::SmallModel cells(3, path);
    cells.Add("[zone_grid]", 1.0);
    cells.Add("[elevation_model]", 300.0);
    cells.Add("groundwater_recharge", 0.0);
    cells.Add("groundwater_distance", -1.0);
    cells.Add("soil_types", 1.0);
    cells.Add("baseflow", 0.0);
    cells.Add("ponding_storage", 5.0);
    cells.Add("lake_codes", 1.0);
    for (const char* n : {"1", "2"}) {
        cells.Add(std::string("aquifer_thickness_") + n, 10.0);
        cells.Add(std::string("gw_k_x_") + n, 1e-4);
        cells.Add(std::string("gw_k_y_") + n, 1e-4);
        cells.Add(std::string("gw_storage_coeff_") + n, 0.1);
        cells.Add(std::string("gw_boundary_fix_h_") + n, -9999.0);
        cells.Add(std::string("gw_boundary_fix_q_") + n, -1e-6);
    }
    cells.Add("gw_kolmation_1", 1e-6);
    cells.zones[0].code = cells.zones[1].code = 1.0;
    SoilTable soil;
    soil.entries.resize(2);
    soil.entries[1].TotalDepth = 2.0;
    cells.settings.soilTable = &soil;
    const std::string out = fuzzing::scratch_prefix();
    cells.settings.defaultOutputDirectory = out.c_str();

    int error = 0;
    try {
        gwflowclass m(error, "groundwater_flow", log, cells.settings, &cells.table, nullptr, 0, 2);
        try {
            // Many passes of a few cells are a long run, not a hang.
            m.maxIterations = std::min(m.maxIterations, 2000);
            m.SetInitialised(1);
            m.BeginStep(StepDate{0, 1, 1, 1, 2000}, 0);
            m.RunSubStep(StepDate{0, 1, 1, 1, 2000}, 1);
            m.RunSubStep(StepDate{0, 1, 1, 1, 2000}, 2);
            m.EndStep(StepDate{0, 1, 1, 1, 2000}, 0);
            m.FlushBuffers();
        } catch (int) {
        }
        try {
            m.Cleanup();
        } catch (int) {
        }
    } catch (int) {
    }
    std::remove(path.c_str());
    return 0;
}
