// [evapotranspiration], [ArcVegIntegration] and [lake_model] from arbitrary
// bytes over a one-cell model that has every input grid; a module that comes
// up runs one potential step. A thrown int is a normal outcome; a crash, a
// hang or a read outside a buffer is not.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/diagnostics_log.h"
#include "framework/model/grid_table.h"
#include "framework/model/model_settings.h"
#include "radiation_et/verdunstungsmodellklasse.h"

namespace {

std::string scratch_file(const char* name) {
    return "/tmp/tarnu_fuzz_" + std::to_string(static_cast<long>(getpid())) + "_" + name;
}

struct OneCell {
    std::deque<std::vector<double>> values;
    std::deque<std::vector<double*>> rows;
    GridTable table;
    void Add(const std::string& name, double value) {
        values.emplace_back(2, value);
        rows.emplace_back(std::vector<double*>{nullptr, values.back().data()});
        int entry = 1;
        while (table[entry].HasGridName()) ++entry;
        table[entry].grid = rows.back().data();
        table[entry].fileName = name;
        table[entry].gridName = name;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::ostringstream console;
    static DiagnosticsLog log(scratch_file("diag.xml"), 0, console);
    console.str("");
    const std::string path = scratch_file("evapotranspiration.ctl");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fputs("[evapotranspiration]\n1\n1440\n", file);
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    OneCell cell;
    for (const char* name : {"[zone_grid]", "[elevation_model]", "temperature", "temperature_night", "landuse1",
                             "leaf_area_index1", "root_depth1", "vegetation_coverage_degree1",
                             "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                             "wind_speed", "SurfaceEvaporationResistance", "albedo", "global_radiation",
                             "sunshine_duration", "air_humidity", "temperature_14", "air_humidity_14", "lake_codes",
                             "ponding_storage", "ArcVeg_Fraction_1"})
        cell.Add(name, 1.0);
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 1}};
    int zoneIndex[2] = {0, 1};
    ZoneRecord zones[2];
    ModelSettings settings;
    settings.controlFilePath = path;
    settings.zoneIndex = zoneIndex;
    settings.zones = zones;
    settings.zoneCount = 1;
    settings.largestZoneCode = 1;
    settings.validColumns = columns.data();
    settings.ncols = settings.nrows = settings.firstRow = settings.lastRow = 1;
    settings.cellsize = 100.0;
    settings.endDate = StepDate{0, 24, 1, 1, 2001};

    int error = 0;
    try {
        verdunstungsmodellklasse m(error, "evapotranspiration", log, settings, &cell.table, nullptr, 0);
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
