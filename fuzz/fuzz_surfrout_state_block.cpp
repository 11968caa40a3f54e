// The "[SurfaceRoutingModel]" block of the storage file read from arbitrary
// bytes into a 1 x 3 model of two subbasins (two flow-time zones in the
// first). A thrown int is a normal outcome; a crash, a hang or a read outside
// the zone records is not.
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
#include "processes/surfaceroutingclass.h"

namespace {

std::string scratch(const char* name) {
    return "/tmp/tarnu_fuzz_" + std::to_string(static_cast<long>(getpid())) + "_" + name;
}

struct Model {
    std::ostringstream console;
    DiagnosticsLog log{scratch("diag.xml"), 0, console};
    std::string state = scratch("surfrout_state.txt");
    std::deque<std::vector<double>> values;
    std::deque<std::vector<double*>> rows;
    GridTable table;
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 3}};
    int zoneIndex[3] = {0, 1, 2};
    ZoneRecord zones[3];
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    ModelSettings settings;
    std::unique_ptr<surfaceroutingclass> module;

    double** Add(const std::string& name, std::vector<double> cells) {
        values.emplace_back(std::move(cells));
        rows.emplace_back(std::vector<double*>{nullptr, values.back().data()});
        int entry = 1;
        while (table[entry].HasGridName()) ++entry;
        table[entry].grid = rows.back().data();
        table[entry].fileName = name;
        table[entry].gridName = name;
        table[entry].firstRow = 1;
        table[entry].lastRow = 1;
        return rows.back().data();
    }

    Model() {
        const std::string control = scratch("surfrout.ctl");
        if (std::FILE* f = std::fopen(control.c_str(), "wb")) {
            std::fputs("[SurfaceRoutingModel]\n1\n60\n2\nqd 0\nqi 0\nqb 0\nqg 0\nv\n0\nf\n0\n0.001\n10\n0.0001\n10\n"
                       "60\n600\n0.01\n1\n1\nstorage 0\n",
                       f);
            std::fclose(f);
        }
        Add("[zone_grid]", {0, 1, 1, 2});
        Add("[elevation_model]", {0, 100, 99, 98});
        for (const char* name : {"landuse1", "vegetation_coverage_degree1", "soil_types", "SurfStorSiltingUp",
                                 "directflow", "interflow", "river_depth", "river_width", "river_links"})
            Add(name, std::vector<double>(4, 0.0));
        Add("flow_times", {0, 1, 2, 1});
        for (int i = 1; i <= 2; ++i) {
            zones[i].code = i;
            zones[i].relativeArea = 0.5;
        }
        settings.controlFilePath = control;
        settings.zoneIndex = zoneIndex;
        settings.zones = zones;
        settings.zoneCount = 2;
        settings.largestZoneCode = 2;
        settings.validColumns = columns.data();
        settings.ncols = 3;
        settings.nrows = settings.lastRow = settings.firstRow = 1;
        settings.cellsize = 100.0;
        settings.endDate = StepDate{0, 24, 1, 1, 2001};
        int error = 0;
        module = std::make_unique<surfaceroutingclass>(error, "SurfaceRoutingModel", log, settings, &table,
                                                       statistics.data(), kStatisticTableUsable, 1);
        unsigned int status = 0;
        module->InitTracers(status, 0, nullptr, statistics.data(), kStatisticTableUsable);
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
    if (std::FILE* file = std::fopen(model->state.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    try {
        model->module->ReadStorageFile(model->state.c_str(), 1);
    } catch (int) {
    }
    return 0;
}
