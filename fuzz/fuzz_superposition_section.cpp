// [RegionalSuperposition] from arbitrary bytes (everything after its switch
// and time step) over a 2 x 2 model with two regions and two input grids; a
// module that comes up runs a step, writes and flushes. A thrown int is a
// normal outcome; a crash, a hang or a read outside a buffer is not.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "fuzz/fuzz_support.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "meteo/RegionalSuperposition.h"

namespace {

const std::string& scratch_folder() { return fuzzing::scratch_dir(); }

struct Model {
    std::deque<std::vector<double>> cells;
    std::deque<std::vector<double*>> rows;
    GridTable& table = fuzzing::fresh_grid_table();
    void Add(const std::string& name, std::vector<double> values) {  // rows 1 and 2 of two cells
        cells.emplace_back(std::vector<double>{0, values[0], values[1], 0, values[2], values[3]});
        rows.emplace_back(std::vector<double*>{nullptr, cells.back().data(), cells.back().data() + 3});
        int entry = table.FreeEntry();
        if (entry == 0) std::abort();  // the harness filled the table
        table[entry].grid = rows.back().data();
        table[entry].fileName = name;
        table[entry].gridName = name;
        table[entry].firstRow = 1;
        table[entry].lastRow = 2;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Names of output files come from the bytes: keep them inside the scratch folder.
    if (std::find(data, data + size, '/') != data + size || std::find(data, data + size, '~') != data + size)
        return 0;
    static std::ostringstream console;
    static DiagnosticsLog log(scratch_folder() + "/diag.xml", 0, console);
    console.str("");
    if (chdir(scratch_folder().c_str()) != 0) return 0;
    const std::string path = scratch_folder() + "/run.ctl.intern";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fputs("[RegionalSuperposition]\n1\n60\n", file);
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);

    Model model;
    model.Add("zones", {1, 1, -9999, 1});
    model.Add("RelCellArea", {1, 1, 1, 1});
    model.Add("regression_regions", {1, 2, -9999, 7});
    model.Add("regression_weights1", {0.8, 1, -9999, 1});
    model.Add("regression_regions2", {2, 0, -9999, -3});
    model.Add("regression_weights2", {0.2, 0, -9999, 0});
    model.Add("precipitation", {1.5, 2, -9999, 0});
    model.Add("temperature", {-3, 4, -9999, 12});
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 2}, {2, 2}};
    StatisticTableEntry* statistics = fuzzing::fresh_statistic_table();
    int zoneIndex[2] = {0, 1};
    ZoneRecord zones[2] = {};
    int outputList[2] = {0, 0};
    int regionIndex[3] = {0, 1, 2};
    ModelSettings settings;
    settings.controlFilePath = path;
    settings.zoneIndex = zoneIndex;
    settings.zones = zones;
    settings.zoneCount = 1;
    settings.largestZoneCode = 1;
    settings.validColumns = columns.data();
    settings.outputList = outputList;
    settings.ncols = settings.nrows = settings.lastRow = 2;
    settings.firstRow = 1;
    settings.cellsize = 100.0;
    settings.endDate = StepDate{0, 24, 1, 1, 2001};
    const std::string output = scratch_folder() + "/";
    settings.defaultOutputDirectory = output.c_str();

    try {
        RegionalSuperposition m("RegionalSuperposition", log, settings, &model.table, statistics,
                                kStatisticTableUsable, regionIndex, 2, 2);
        try {
            m.RunStep(StepDate{0, 1, 1, 1, 2000});
            m.WriteOutputs();
            m.FlushBuffers();
        } catch (int) {
        }
        m.Cleanup();
    } catch (int) {
    }
    return 0;
}
