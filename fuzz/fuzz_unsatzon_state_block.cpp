// The "[unsatzon_model_v2]" block of the storage file read from arbitrary
// bytes into a 2 x 2 model of two subbasins (two flow-time zones in the first)
// with one tracer. The zones and storages are put back before every input. A
// thrown int is a normal outcome; a crash, a hang or a read outside the
// records is not.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gridio/statistic_table.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// Built once and reused for every input. qd and qi hold the module's flow-time-zone rows exactly
// as set-up left them, so each input starts from the same layout.
struct Model {
    DiagnosticsLog& log = fuzzing::process_log();
    std::string directory = fuzzing::process_file("state_");
    GridTable table;
    fuzzing::NamedGrids grids{table, 2, 2};
    SoilTable soil;
    // Entry 0 fills row 0; rows 1 and 2 both read columns 1 to 2.
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 2}, {1, 2}};
    int zoneIndex[3] = {0, 1, 1};
    ZoneRecord zones[2];
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    ModelSettings settings;
    std::unique_ptr<unsatzonmodellklasse> module;
    unsatzonmodellklasse::FlowTimeZoneRows qd, qi;

    Model() {
        const std::string control = fuzzing::process_file("state.ctl");
        // The fixed control block ends in the storage-file line whose name the fuzz target later
        // reads back as config.storageFileName.
        std::string text = "[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-8\n3\n";
        for (int i = 0; i < 16; ++i) text += "s.stat 0\n";
        for (int i = 0; i < 24; ++i) text += "g.asc\n0\n";
        text += "0 0\nqb\nth\nhh\not\net\nif\n1 2\n2 2\n3 3\n0.1 0.2\n4 4\n0.5 0.5\n0.2 0.2\n0\nstorage\n";
        fuzzing::write_bytes(control, text.data(), text.size());
        // Entry 1 has its layers parsed from a MultipleHorizons line; entry 0 is given code 1 and
        // a layer count of 3 directly.
        soil.entries.resize(2);
        soil.entries[0].Code = 1;
        soil.entries[1].ReadMultipleHorizonsBlock(log, "1 loam MultipleHorizons { layers = 3; ksat = 1e-5; "
                                                       "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = "
                                                       "1.56; thickness = 0.1; }");
        soil.entries[0].LayerCount = 3;
        grids.Add("[zone_grid]", 1.0);
        grids.Add("[elevation_model]", 100.0);
        // A 2 x 2 model gives (2 + 1) x (2 + 1) = 9 values with row 0 and column 0 as padding.
        // Rows 1 and 2 read soil-model zones 1, 1 and 1, 2.
        grids.Add("zonegrid_soilmodel", {0, 0, 0, 0, 1, 1, 0, 1, 2});
        // Cell flow times 60, 4000, 100 and 60, from which ComputeFlowTimeZones derives the zones
        // of the subbasin.
        grids.Add("flow_times", {0, 0, 0, 0, 60, 4000, 0, 100, 60});
        for (const char* name :
             {"soil_types", "slope_angle", "landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0",
              "real_transpiration0", "pot_transpiration1", "real_transpiration1", "SurfaceEvaporationResistance",
              "albedo", "potential_evaporation", "real_evaporation"})
            grids.Add(name, 1.0);
        // Both records carry code 1, matching the zone grid's single value 1.0.
        zones[0].code = zones[1].code = 1.0;
        settings.controlFilePath = control;
        settings.zoneIndex = zoneIndex;
        settings.zones = zones;
        settings.zoneCount = 1;
        settings.largestZoneCode = 1;
        settings.validColumns = columns.data();
        // The chained assignment sets lastRow, nrows and ncols all to 2.
        settings.ncols = settings.nrows = settings.lastRow = 2;
        settings.firstRow = 1;
        settings.cellsize = 100.0;
        settings.endDate = StepDate{0, 24, 1, 1, 2001};
        settings.soilTable = &soil;
        // Both pointers stay valid because directory belongs to this Model. The fuzz target writes
        // the storage file under the same prefix.
        settings.defaultOutputDirectory = directory.c_str();
        settings.initialStateDirectory = directory.c_str();
        int error = 0;
        module = std::make_unique<unsatzonmodellklasse>(error, "unsatzon_model", log, settings, &table,
                                                        statistics.data(), kStatisticTableUsable, nullptr, nullptr,
                                                        nullptr, nullptr, 1);
        // Set after construction and before the two calls below, which run in this order.
        module->tracerCount = 1;
        module->ComputeFlowTimeZones();
        module->MakeRunoffArrays();
        // Copies taken right after MakeRunoffArrays are what every input is reset to.
        qd = module->state.zoneFZT_QD;
        qi = module->state.zoneFZT_QI;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Model* model = fuzzing::built_once<Model>();
    if (!model) return 0;
    fuzzing::process_log();
    unsatzonmodellklasse& m = *model->module;
    // Both rows are put back before reading, so what one storage block changed cannot carry into
    // the next input.
    m.state.zoneFZT_QD = model->qd;
    m.state.zoneFZT_QI = model->qi;
    // The file name comes from the module's configuration, prefixed by the model's directory.
    fuzzing::write_bytes(model->directory + m.config.storageFileName, data, size);
    try {
        m.ReadStorageFile();
    } catch (int) {
    }
    return 0;
}
