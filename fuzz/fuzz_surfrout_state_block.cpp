// The "[SurfaceRoutingModel]" block of the storage file read from arbitrary
// bytes into a 1 x 3 model of two subbasins (two flow-time zones in the
// first). A thrown int is a normal outcome; a crash, a hang or a read outside
// the zone records is not.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gridio/statistic_table.h"
#include "processes/surfaceroutingclass.h"

namespace {

// Built once and kept for every input: the module gets pointers to the log, table, zones, zone
// index, column ranges, statistics and settings, so all of them live here beside it. Members
// initialise in declaration order, so table exists before grids binds to it.
struct Model {
    DiagnosticsLog& log = fuzzing::process_log();
    std::string state = fuzzing::process_file("surfrout_state.txt");
    GridTable table;
    fuzzing::NamedGrids grids{table, 3, 1};
    // One range per model row, starting at row 0: entry 0 fills row 0, so row 1, the only row,
    // reads columns 1 to 3.
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 3}};
    int zoneIndex[3] = {0, 1, 2};
    // Entry 0 is left at its defaults; the constructor fills entries 1 and 2 as the two subbasins.
    ZoneRecord zones[3];
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    ModelSettings settings;
    std::unique_ptr<surfaceroutingclass> module;

    Model() {
        const std::string control = fuzzing::process_file("surfrout.ctl");
        const std::string text =
            "[SurfaceRoutingModel]\n1\n60\n2\nqd 0\nqi 0\nqb 0\nqg 0\nv\n0\nf\n0\n0.001\n10\n0.0001\n10\n60\n600\n"
            "0.01\n1\n1\nstorage 0\n";
        fuzzing::write_bytes(control, text.data(), text.size());
        // Each grid gets (1 + 1) x (3 + 1) = 8 values with row 0 and column 0 as padding, so row 1
        // reads zones 1, 1, 2 across columns 1 to 3.
        grids.Add("[zone_grid]", {0, 0, 0, 0, 0, 1, 1, 2});
        grids.Add("[elevation_model]", {0, 0, 0, 0, 0, 100, 99, 98});
        for (const char* name : {"landuse1", "vegetation_coverage_degree1", "soil_types", "SurfStorSiltingUp",
                                 "directflow", "interflow", "river_depth", "river_width", "river_links"})
            grids.Add(name, 0.0);
        // Row 1 reads flow times 1, 2, 1, so subbasin 1 (columns 1 and 2) spans two flow-time
        // zones and subbasin 2 has one.
        grids.Add("flow_times", {0, 0, 0, 0, 0, 1, 2, 1});
        // Codes match the zone grid's values 1 and 2; each subbasin takes half the area.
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
        // The chained assignment sets lastRow, nrows and firstRow all to 1.
        settings.nrows = settings.lastRow = settings.firstRow = 1;
        settings.cellsize = 100.0;
        settings.endDate = StepDate{0, 24, 1, 1, 2001};
        int error = 0;
        module = std::make_unique<surfaceroutingclass>(error, "SurfaceRoutingModel", log, settings, &table,
                                                       statistics.data(), kStatisticTableUsable, 1);
        unsigned int status = 0;
        // Runs once at set-up, with zero tracers and no tracer list, before any storage file is
        // read.
        module->InitTracers(status, 0, nullptr, statistics.data(), kStatisticTableUsable);
    }
};

}  // namespace

// Each input replaces the whole storage file and is read into the same module built on the first
// call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Model* model = fuzzing::built_once<Model>();
    // Without a model there is nothing to read into, so the input is skipped.
    if (!model) return 0;
    fuzzing::process_log();
    fuzzing::write_bytes(model->state, data, size);
    try {
        model->module->ReadStorageFile(model->state.c_str(), 1);
    } catch (int) {
    }
    return 0;
}
