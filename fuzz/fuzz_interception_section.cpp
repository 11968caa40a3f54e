// [interception_model] and [ArcVegIntegration] from arbitrary bytes over a
// one-cell model that has every input grid, canopy and energy-balance inputs
// included; a module that comes up runs two steps. A thrown int is a normal
// outcome; a crash, a hang or a read outside a buffer is not.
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
#include "radiation_et/interzeptionsmodellklasse.h"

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
        table[entry].firstRow = table[entry].lastRow = 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::ostringstream console;
    static DiagnosticsLog log(scratch_file("diag.xml"), 0, console);
    console.str("");
    const std::string path = scratch_file("interception.ctl");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fputs("[interception_model]\n1\n60\n", file);
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    OneCell cell;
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
        interzeptionsmodellklasse m(error, "interception_model", log, settings, &cell.table, nullptr, 0);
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
