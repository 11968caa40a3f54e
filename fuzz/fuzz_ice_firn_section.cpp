// "[ice_firn]" from arbitrary bytes after a sound "[snow_model]": the snow
// model is set up on a 2 x 2 grid with static glaciers ("ice_firn", first
// byte even) or dynamic ones ("GlacierizedCells" and "GlacierCodes"), one step
// on the last step of 1 February runs with its end (the evaluation date when
// the section names it), and it is cleaned up. A thrown int is a normal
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
    std::fputs("[snow_model]\n1\n60\n1\n1\n1\n0\n0.1\n0.5\n3\n1\n0.5\n0.01\n1\n3\n0.5\n0.9\n"
               "rain.asc\n0\nrain.sta 0\nsnow.asc\n0\nsnow.sta 0\ndays.asc\n0\ndays.sta 0\nage.asc\n0\nage.sta 0\n"
               "albedo.sta 0\noutflow.asc\n0\noutflow.sta 0\nmelt.asc\n0\nmelt.sta 0\nsolid.asc\n0\nliquid.asc\n0\n"
               "total.sta 0\ntotal.asc\n0\n0\n[ice_firn]\n",
               file);
    const bool staticGlaciers = size > 0 && data[0] % 2 == 0;
    if (size > 1) std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    GridTable table;
    Grids grids;
    for (const char* name : {"[zone_grid]", "[elevation_model]", "zonegrid_soilmodel", "albedo", "landuse1",
                             "precipitation", "temperature", "wind_speed", "air_humidity", "cloudiness",
                             "AspectCorrectedGlobalRadiation", "snow_evaporation", "temperature_night",
                             "vapor_pressure", "deposition_index", "global_radiation", "debris_on_glaciers"})
        grids.Add(table, name, 1.0);
    if (staticGlaciers) {
        grids.Add(table, "ice_firn", 1.0);
    } else {
        grids.Add(table, "GlacierizedCells", 0.5);
        grids.Add(table, "GlacierCodes", 1.0);
    }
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
        snow->RunStep(StepDate{0, 24, 1, 2, 2001});
        snow->EndStep(StepDate{0, 24, 1, 2, 2001});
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
