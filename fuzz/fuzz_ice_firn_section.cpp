// "[ice_firn]" from arbitrary bytes after a sound "[snow_model]": the snow
// model is set up on a 2 x 2 grid with static glaciers ("ice_firn", first
// byte even) or dynamic ones ("GlacierizedCells" and "GlacierCodes"), one step
// on the last step of 1 February runs with its end (the evaluation date when
// the section names it), and it is cleaned up. A thrown int is a normal
// outcome; a crash, a hang or a read outside a buffer is not.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/snow_step_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiagnosticsLog& log = fuzzing::process_log();
    const std::string path = fuzzing::process_file("snow.ctl");
    const bool staticGlaciers = size > 0 && data[0] % 2 == 0;
    const char* const head =
        "[snow_model]\n1\n60\n1\n1\n1\n0\n0.1\n0.5\n3\n1\n0.5\n0.01\n1\n3\n0.5\n0.9\n"
            "rain.asc\n0\nrain.sta 0\nsnow.asc\n0\nsnow.sta 0\ndays.asc\n0\ndays.sta 0\nage.asc\n0\nage.sta 0\n"
            "albedo.sta 0\noutflow.asc\n0\noutflow.sta 0\nmelt.asc\n0\nmelt.sta 0\nsolid.asc\n0\nliquid.asc\n0\n"
            "total.sta 0\ntotal.asc\n0\n0\n[ice_firn]\n";
    if (!fuzzing::write_control(path, head, size > 1 ? data + 1 : data, size > 1 ? size - 1 : 0)) return 0;

    fuzzing::SmallModel grids(2, path);
    for (const char* name : {"[zone_grid]", "[elevation_model]", "zonegrid_soilmodel", "albedo", "landuse1",
                             "precipitation", "temperature", "wind_speed", "air_humidity", "cloudiness",
                             "AspectCorrectedGlobalRadiation", "snow_evaporation", "temperature_night",
                             "vapor_pressure", "deposition_index", "global_radiation", "debris_on_glaciers"})
        grids.Add(name, 1.0);
    if (staticGlaciers) {
        grids.Add("ice_firn", 1.0);
    } else {
        grids.Add("GlacierizedCells", 0.5);
        grids.Add("GlacierCodes", 1.0);
    }
    fuzzing::run_snow_step(grids, log, StepDate{0, 24, 1, 2, 2001});
    return 0;
}
