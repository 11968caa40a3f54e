// [LayeredSnowModel] and [LayeredSnowProperties] from arbitrary bytes, behind a
// valid [unsatzon_model] and [heat_transfer], over a 2 x 2 model with a
// three-layer soil type. A thrown int is a normal outcome; a crash, a hang or
// a read outside a buffer is not.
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
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

std::string scratch(const char* name) {
    return "/tmp/tarnu_fuzz_" + std::to_string(static_cast<long>(getpid())) + "_" + name;
}

struct FourCells {
    std::deque<std::vector<double>> values;
    std::deque<std::vector<double*>> rows;
    GridTable table;
    void Add(const std::string& name, double value) {
        values.emplace_back(9, value);
        double* v = values.back().data();
        rows.emplace_back(std::vector<double*>{nullptr, v + 3 * 1, v + 3 * 2});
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
    static const std::string directory = scratch("out_");
    console.str("");
    const std::string path = scratch("unsatzon.ctl");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fputs("[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-8\n3\n", file);
    for (int i = 0; i < 16; ++i) std::fputs("s.stat 0\n", file);
    for (int i = 0; i < 24; ++i) std::fputs("g.asc\n0\n", file);
    std::fputs("0 0\nqb.txt\nth.txt\nhh.txt\not.txt\netr.txt\nif.txt\n1\n2\n3\n0.1\n4\n0.5\n0.2\n0\n"
               "storage.txt\n",
               file);
    std::fputs("[heat_transfer]\n1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n"
               "1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\nt.txt\nt.stat 0\nt.stk\n0\nthaw.asc\n"
               "0\nse.stk\n0\n",
               file);
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    SoilTable soil;
    soil.entries.resize(2);
    soil.entries[0].Code = 1;
    try {
        soil.entries[1].ReadMultipleHorizonsBlock(log, "1 loam MultipleHorizons { layers = 3; ksat = 1e-5; theta_sat "
                                                       "= 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; "
                                                       "thickness = 0.1; }");
    } catch (int) {
        return 0;
    }
    soil.entries[0].LayerCount = 3;
    IrrigationTable irrigation;
    irrigation.entries.resize(2);
    irrigation.entries[1].method = 3;

    FourCells cells;
    cells.Add("[zone_grid]", 1.0);
    cells.Add("[elevation_model]", 100.0);
    for (const char* name :
         {"zonegrid_soilmodel", "soil_types", "slope_angle", "landuse1", "root_depth1", "vegetation_coverage_degree1",
          "leaf_area_index1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
          "pot_transpiration0", "real_transpiration0", "pot_transpiration1", "real_transpiration1",
          "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation", "temperature",
          "clay_depth", "drainage_depth", "drainage_distance", "max_ponding_storage", "lake_codes",
          "irrigation_codes", "IceWedgeUpperDepth", "IceWedgeLowerDepth"})
        cells.Add(name, 1.0);
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 2}, {1, 2}};
    int zoneIndex[2] = {0, 1};
    ZoneRecord zones[2];
    zones[0].code = zones[1].code = 1.0;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    ModelSettings settings;
    settings.controlFilePath = path;
    settings.zoneIndex = zoneIndex;
    settings.zones = zones;
    settings.zoneCount = 1;
    settings.largestZoneCode = 1;
    settings.validColumns = columns.data();
    settings.ncols = settings.nrows = settings.lastRow = 2;
    settings.firstRow = 1;
    settings.cellsize = 100.0;
    settings.endDate = StepDate{0, 24, 1, 1, 2001};
    settings.soilTable = &soil;
    settings.defaultOutputDirectory = directory.c_str();
    settings.initialStateDirectory = directory.c_str();

    int error = 0;
    try {
        unsatzonmodellklasse m(error, "unsatzon_model", log, settings, &cells.table, statistics.data(),
                               kStatisticTableUsable, &irrigation, nullptr, nullptr, nullptr, 1);
        m.Cleanup();
    } catch (int) {
    }
    std::remove(path.c_str());
    return 0;
}
