// [interception_model] and [ArcVegIntegration] from arbitrary bytes over a
// one-cell model that has every input grid, canopy and energy-balance inputs
// included; a module that comes up runs two steps. A thrown int is a normal
// outcome; a crash, a hang or a read outside a buffer is not.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "radiation_et/interzeptionsmodellklasse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiagnosticsLog& log = fuzzing::process_log();
    const std::string path = fuzzing::process_file("interception.ctl");
    if (!fuzzing::write_control(path, "[interception_model]\n1\n60\n", data, size)) return 0;

    fuzzing::SmallModel cell(1, path);
    cell.Add("[zone_grid]", 1.0);
    cell.Add("[elevation_model]", 400.0);
    for (const char* name : {"landuse1", "leaf_area_index1", "vegetation_coverage_degree1", "RoughnessLength1",
                             "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "pot_transpiration0",
                             "pot_transpiration1", "potential_InterceptionEvap0", "potential_InterceptionEvap1",
                             "real_transpiration0", "real_transpiration1", "precipitation", "ArcVeg_Fraction_1",
                             "wind_speed", "air_humidity", "cloudiness", "snow_storage_total", "GlacierizedCells"})
        cell.Add(name, 0.5);
    cell.Add("temperature", -1.0);
    cell.Add("AspectCorrectedGlobalRadiation", 200.0);
    cell.Add("albedo", 0.8);
    cell.Add("surftemp", 271.0);
    cell.settings.endDate = StepDate{0, 24, 1, 1, 2001};

    int error = 0;
    try {
        interzeptionsmodellklasse m(error, "interception_model", log, cell.settings, &cell.table, nullptr, 0);
        try {
            m.RunStep(StepDate{0, 1, 15, 1, 2000});
            m.RunStep(StepDate{0, 2, 15, 1, 2000});
            m.FlushBuffers();
        } catch (int) {
        }
        m.Cleanup();
    } catch (int) {
    }
    std::remove(path.c_str());
    return 0;
}
