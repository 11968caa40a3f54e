// The "[unsatzon_model_v2]" block of the storage file read from arbitrary
// bytes into a 2 x 2 model of two subbasins (two flow-time zones in the first)
// with one tracer. The zones and storages are put back before every input. A
// thrown int is a normal outcome; a crash, a hang or a read outside the
// records is not.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

std::string scratch(const char* name) {
    return "/tmp/tarnu_fuzz_" + std::to_string(static_cast<long>(getpid())) + "_" + name;
}

struct Model {
    std::ostringstream console;
    DiagnosticsLog log{scratch("diag.xml"), 0, console};
    std::string directory = scratch("state_");
    std::deque<std::vector<double>> values;
    std::deque<std::vector<double*>> rows;
    GridTable table;
    SoilTable soil;
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 2}, {1, 2}};
    int zoneIndex[3] = {0, 1, 1};
    ZoneRecord zones[2];
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    ModelSettings settings;
    std::unique_ptr<unsatzonmodellklasse> module;
    unsatzonmodellklasse::FlowTimeZoneRows qd, qi;

    double** Add(const std::string& name, std::vector<double> cells) {
        values.emplace_back(std::move(cells));
        double* v = values.back().data();
        rows.emplace_back(std::vector<double*>{nullptr, v + 3 * 1, v + 3 * 2});
        int entry = 1;
        while (table[entry].HasGridName()) ++entry;
        table[entry].grid = rows.back().data();
        table[entry].fileName = name;
        table[entry].gridName = name;
        table[entry].firstRow = 1;
        table[entry].lastRow = 2;
        return rows.back().data();
    }

    Model() {
        const std::string control = scratch("state.ctl");
        std::string text = "[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-8\n3\n";
        for (int i = 0; i < 16; ++i) text += "s.stat 0\n";
        for (int i = 0; i < 24; ++i) text += "g.asc\n0\n";
        text += "0 0\nqb\nth\nhh\not\net\nif\n1 2\n2 2\n3 3\n0.1 0.2\n4 4\n0.5 0.5\n0.2 0.2\n0\nstorage\n";
        if (std::FILE* f = std::fopen(control.c_str(), "wb")) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        soil.entries.resize(2);
        soil.entries[0].Code = 1;
        soil.entries[1].ReadMultipleHorizonsBlock(log, "1 loam MultipleHorizons { layers = 3; ksat = 1e-5; "
                                                       "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = "
                                                       "1.56; thickness = 0.1; }");
        soil.entries[0].LayerCount = 3;
        Add("[zone_grid]", std::vector<double>(9, 1.0));
        Add("[elevation_model]", std::vector<double>(9, 100.0));
        Add("zonegrid_soilmodel", {0, 0, 0, 0, 1, 1, 0, 1, 2});
        Add("flow_times", {0, 0, 0, 0, 60, 4000, 0, 100, 60});
        for (const char* name :
             {"soil_types", "slope_angle", "landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0",
              "real_transpiration0", "pot_transpiration1", "real_transpiration1", "SurfaceEvaporationResistance",
              "albedo", "potential_evaporation", "real_evaporation"})
            Add(name, std::vector<double>(9, 1.0));
        zones[0].code = zones[1].code = 1.0;
        settings.controlFilePath = control;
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
        module = std::make_unique<unsatzonmodellklasse>(error, "unsatzon_model", log, settings, &table,
                                                        statistics.data(), kStatisticTableUsable, nullptr, nullptr,
                                                        nullptr, nullptr, 1);
        module->tracerCount = 1;
        module->ComputeFlowTimeZones();
        module->MakeRunoffArrays();
        qd = module->zoneFZT_QD;
        qi = module->zoneFZT_QI;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Model* model = [] {
        try {
            return new Model();
        } catch (int) {
            return static_cast<Model*>(nullptr);
        }
    }();
    if (!model) return 0;
    model->console.str("");
    unsatzonmodellklasse& m = *model->module;
    m.zoneFZT_QD = model->qd;
    m.zoneFZT_QI = model->qi;
    const std::string path = model->directory + m.storageFileName;
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    try {
        m.ReadStorageFile();
    } catch (int) {
    }
    return 0;
}
