// [precipitation_correction] from arbitrary bytes (everything after its
// header) over a 2 x 2 model whose precipitation, temperature and wind speed
// are plain grids; a correction that comes up runs both passes. A thrown int
// is a normal outcome; a crash, a hang or a read outside a buffer is not.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "fuzz/fuzz_support.h"
#include "framework/model_settings.h"
#include "meteo/precicorrclass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiagnosticsLog& log = fuzzing::process_log();
    const std::string path = fuzzing::process_file("precipitation_correction.ctl");
    if (!fuzzing::write_control(path, "[precipitation_correction]\n", data, size)) return 0;

    // zones, precipitation, temperature (one missing cell), wind speed
    std::vector<double> cells = {0, 1, 1, 0, -9999, 1, 0, 2, 0.5, 0, 3, -9999,
                                 0, 0.5, -2, 0, -9999, 4, 0, 3, -9999, 0, 1, 0};
    std::vector<double*> rows(12, nullptr);
    GridTable& table = fuzzing::fresh_grid_table();
    const char* names[] = {"zones", "precipitation", "temperature", "wind_speed"};
    for (int g = 0; g < 4; ++g) {
        rows[static_cast<size_t>(g * 3 + 1)] = cells.data() + g * 6;
        rows[static_cast<size_t>(g * 3 + 2)] = cells.data() + g * 6 + 3;
        table[g + 1].grid = rows.data() + g * 3;
        table[g + 1].fileName = names[g];
        table[g + 1].gridName = names[g];
    }
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 2}, {2, 2}};
    int zoneIndex[2] = {0, 1};
    ModelSettings settings;
    settings.controlFilePath = path;
    settings.zoneIndex = zoneIndex;
    settings.validColumns = columns.data();
    settings.ncols = settings.nrows = settings.lastRow = 2;
    settings.firstRow = 1;
    std::vector<std::string> inputNames(1);
    int error = 0;
    try {
        precicorrclass p(error, log, settings, nullptr, 0, inputNames, 1, &table);
        p.CorrectStations();
        p.CorrectGrid();
        p.Cleanup();
    } catch (int) {
    }
    std::remove(path.c_str());
    return 0;
}
