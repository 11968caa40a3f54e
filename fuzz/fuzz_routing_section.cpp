// The body of "[routing_model]" after its two switch lines: limits, names,
// column descriptors and routing descriptions, read by the routing set-up.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/diagnostics_log.h"
#include "gridio/grid_buffer.h"
#include "gridio/statistic_table.h"
#include "routing/abflussmodellklasse.h"

namespace {

const std::string& scratch_dir() {
    static const std::string dir = [] {
        char name[] = "/tmp/tarnu_fuzz_XXXXXX";
        if (!mkdtemp(name)) abort();
        return std::string(name) + "/";
    }();
    return dir;
}

// Five subbasins with codes 1..5, the catchment 50 km2.
struct Catchment {
    Catchment() : zoneGrid(2, 2, 1.0), zones(6), codeIndex(6, 0) {
        zones[0].relativeArea = 50.0;
        for (int i = 1; i <= 5; ++i) {
            zones[i].code = i;
            zones[i].relativeArea = 0.2;
            codeIndex[i] = i;
        }
        settings.controlFilePath = scratch_dir() + "run.ctl.intern";
        settings.zones = zones.data();
        settings.zoneIndex = codeIndex.data();
        settings.zoneCount = 5;
        settings.largestZoneCode = 5;
        settings.ncols = settings.nrows = settings.lastRow = 2;
        settings.firstRow = 1;
        settings.defaultOutputDirectory = scratch_dir().c_str();
        start.year = 2000;
        start.month = 1;
        start.day = 1;
        start.hour = 1;
    }
    GridBuffer zoneGrid;
    std::vector<ZoneRecord> zones;
    std::vector<int> codeIndex;
    ModelSettings settings;
    StepDate start;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Catchment catchment;
    static std::ostringstream console;
    static DiagnosticsLog log("/dev/null", 4, console);
    console.str("");
    {
        std::ofstream out(catchment.settings.controlFilePath, std::ios::binary | std::ios::trunc);
        out << "[output_interval]\n24\n0\n1\n0\n[routing_model]\n1\n60\n";
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out << "\n[special_output]\n0\n60\n";
    }
    GridTable table;
    table[1].gridName = "zonegrid_soilmodel";
    table[1].fileName = "zones";
    table[1].grid = catchment.zoneGrid.rows();
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    int error = 0;
    try {
        abflussmodellklasse model(error, "routing_model", log, catchment.settings, &table, statistics.data(), 200,
                                  catchment.start, 0.0, 0, nullptr, 0, 60);
        model.Cleanup();
    } catch (int) {
        // a refused section is a normal outcome
    }
    return 0;
}
