// [evapotranspiration], [ArcVegIntegration] and [lake_model] from arbitrary
// bytes over a one-cell model that has every input grid; a module that comes
// up runs one potential step. A thrown int is a normal outcome; a crash, a
// hang or a read outside a buffer is not.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "radiation_et/verdunstungsmodellklasse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiagnosticsLog& log = fuzzing::process_log();
    const std::string path = fuzzing::process_file("evapotranspiration.ctl");
    if (!fuzzing::write_control(path, "[evapotranspiration]\n1\n1440\n", data, size)) return 0;

    fuzzing::SmallModel cell(1, path);
    for (const char* name : {"[zone_grid]", "[elevation_model]", "temperature", "temperature_night", "landuse1",
                             "leaf_area_index1", "root_depth1", "vegetation_coverage_degree1",
                             "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                             "wind_speed", "SurfaceEvaporationResistance", "albedo", "global_radiation",
                             "sunshine_duration", "air_humidity", "temperature_14", "air_humidity_14", "lake_codes",
                             "ponding_storage", "ArcVeg_Fraction_1"})
        cell.Add(name, 1.0);
    cell.settings.endDate = StepDate{0, 24, 1, 1, 2001};

    int error = 0;
    try {
        verdunstungsmodellklasse m(error, "evapotranspiration", log, cell.settings, &cell.table, nullptr, 0);
        try {
            m.ReadLakeSection("[lake_model]");
            m.RunPotentialStep(StepDate{0, 24, 15, 6, 2000});
        } catch (int) {
        }
        m.Cleanup();
    } catch (int) {
    }
    std::remove(path.c_str());
    return 0;
}
