// "[snow_model]" (and, when the bytes hold it, "[permafrost]") from arbitrary
// bytes: the snow model is set up on a 2 x 2 grid with every input it may ask
// for, slides and permafrost included; its inputs are bound, one step and
// its end run, and it is cleaned up. A thrown int is a normal outcome; a
// crash, a hang or a read outside a buffer is not.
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
#include "gridio/statistic_table.h"
#include "snow/schneemodellklasse.h"

namespace {

std::string scratch(const char* name) {
    return "/tmp/tarnu_fuzz_" + std::to_string(static_cast<long>(getpid())) + "_" + name;
}

struct Grids {
    std::deque<std::vector<double>> cells;
    std::deque<std::vector<double*>> rows;
    void Add(GridTable& table, const char* name, double value) {
        cells.emplace_back(9, value);
        rows.emplace_back(3, nullptr);
        for (int r = 1; r <= 2; ++r) rows.back()[static_cast<size_t>(r)] = cells.back().data() + r * 3;
        int entry = 1;
        while (table[entry].HasGridName()) ++entry;
        table[entry].grid = rows.back().data();
        table[entry].fileName = name;
        table[entry].gridName = name;
        table[entry].firstRow = 1;
        table[entry].lastRow = 2;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::ostringstream console;
    static DiagnosticsLog log(scratch("diag.xml"), 0, console);
    console.str("");
    const std::string path = scratch("snow.ctl");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fputs("[snow_model]\n1\n60\n", file);
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);

    GridTable table;
    Grids grids;
    for (const char* name : {"[zone_grid]", "[elevation_model]", "zonegrid_soilmodel", "albedo", "landuse1",
                             "precipitation", "temperature", "wind_speed", "air_humidity", "cloudiness",
                             "AspectCorrectedGlobalRadiation", "snow_evaporation", "temperature_night",
                             "vapor_pressure", "deposition_index", "slidefraction1", "slidefraction2",
                             "slidefraction3", "slidefraction4", "slope_angle", "ThawCoeffPermaFrost",
                             "PermafrostThawDepth", "root_depth1"})
        grids.Add(table, name, 1.0);
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 2}, {1, 2}};
    std::vector<int> zoneIndex = {0, 1};
    std::vector<ZoneRecord> zones(2);
    zones[0].code = zones[1].code = 1.0;
    zones[1].relativeArea = 1.0;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    const std::string directory = scratch("out_");
    ModelSettings s;
    s.controlFilePath = path;
    s.zoneIndex = zoneIndex.data();
    s.zones = zones.data();
    s.zoneCount = s.largestZoneCode = 1;
    s.validColumns = columns.data();
    s.ncols = s.nrows = s.lastRow = 2;
    s.firstRow = 1;
    s.cellsize = 100.0;
    s.defaultOutputDirectory = directory.c_str();
    int error = 0;
    schneemodellklasse* snow = nullptr;
    try {
        snow = new schneemodellklasse(error, "snow_model", log, s, &table, statistics.data(), kStatisticTableUsable);
        snow->SetInterceptionFirst(false);
        snow->RunStep(StepDate{0, 12, 1, 2, 2001});
        snow->EndStep(StepDate{0, 12, 1, 2, 2001});
    } catch (int) {
    }
    if (snow) {
        try {
            snow->Cleanup();
        } catch (int) {
        }
        delete snow;
    }
    return 0;
}
