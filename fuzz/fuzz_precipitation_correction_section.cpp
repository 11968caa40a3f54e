// [precipitation_correction] from arbitrary bytes (everything after its
// header) over a 2 x 2 model whose precipitation, temperature and wind speed
// are plain grids; a correction that comes up runs both passes. A thrown int
// is a normal outcome; a crash, a hang or a read outside a buffer is not.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "fuzz/fuzz_support.h"
#include "framework/model_settings.h"
#include "meteo/precicorrclass.h"

namespace {

std::string scratch_file(const char* name) {
    return "/tmp/tarnu_fuzz_" + std::to_string(static_cast<long>(getpid())) + "_" + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::ostringstream console;
    static DiagnosticsLog log(scratch_file("diag.xml"), 0, console);
    console.str("");
    const std::string path = scratch_file("precipitation_correction.ctl");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fputs("[precipitation_correction]\n", file);
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);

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
