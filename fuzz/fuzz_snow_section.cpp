// "[snow_model]" (and, when the bytes hold it, "[permafrost]") from arbitrary
// bytes: the snow model is set up on a 2 x 2 grid with every input it may ask
// for, slides and permafrost included; its inputs are bound, one step and
// its end run, and it is cleaned up. A thrown int is a normal outcome; a
// crash, a hang or a read outside a buffer is not.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/snow_step_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiagnosticsLog& log = fuzzing::process_log();
    const std::string path = fuzzing::process_file("snow.ctl");
    if (!fuzzing::write_control(path, "[snow_model]\n1\n60\n", data, size)) return 0;

    fuzzing::SmallModel grids(2, path);
    for (const char* name : {"[zone_grid]", "[elevation_model]", "zonegrid_soilmodel", "albedo", "landuse1",
                             "precipitation", "temperature", "wind_speed", "air_humidity", "cloudiness",
                             "AspectCorrectedGlobalRadiation", "snow_evaporation", "temperature_night",
                             "vapor_pressure", "deposition_index", "slidefraction1", "slidefraction2",
                             "slidefraction3", "slidefraction4", "slope_angle", "ThawCoeffPermaFrost",
                             "PermafrostThawDepth", "root_depth1"})
        grids.Add(name, 1.0);
    fuzzing::run_snow_step(grids, log, StepDate{0, 12, 1, 2, 2001});
    return 0;
}
