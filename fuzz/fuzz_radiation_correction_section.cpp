// [radiation_correction] from arbitrary
// bytes over a small model with terrain and temperature; a module that comes
// up runs two steps. A thrown int is a normal outcome; a crash, a
// hang or a read outside a buffer is not.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "radiation_et/expokorrklasse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiagnosticsLog& log = fuzzing::process_log();
    const std::string path = fuzzing::process_file("radiation_correction.ctl");
    if (!fuzzing::write_control(path, "[radiation_correction]\n1\n1440\n", data, size)) return 0;

    fuzzing::SmallModel cell(1, path);
    for (const char* name : {"[zone_grid]", "[elevation_model]", "slope_angle", "slope_aspect", "temperature",
                             "sunshine_duration"})
        cell.Add(name, 1.0);
    cell.settings.endDate = StepDate{0, 24, 1, 1, 2001};

    int error = 0;
    try {
        expokorrklasse m(error, "radiation_correction", log, cell.settings, &cell.table, nullptr, 0);
        try {
            m.RunStep(StepDate{0, 24, 15, 6, 2000});
            m.RunStep(StepDate{0, 24, 16, 6, 2000});
        } catch (int) {
        }
        m.Cleanup();
    } catch (int) {
    }
    std::remove(path.c_str());
    return 0;
}
