// The body of "[routing_model]" after its two switch lines: limits, names,
// column descriptors and routing descriptions, read by the routing set-up.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "fuzz/fuzz_support.h"
#include "gridio/grid_buffer.h"
#include "gridio/statistic_table.h"
#include "routing/abflussmodellklasse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::FiveSubbasins catchment;
    DiagnosticsLog& log = fuzzing::quiet_log();
    {
        std::ofstream out(catchment.settings.controlFilePath, std::ios::binary | std::ios::trunc);
        out << "[output_interval]\n24\n0\n1\n0\n[routing_model]\n1\n60\n";
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out << "\n[special_output]\n0\n60\n";
    }
    GridTable& table = fuzzing::fresh_grid_table();
    table[1].gridName = "zonegrid_soilmodel";
    table[1].fileName = "zones";
    table[1].grid = catchment.zoneGrid.rows();
    StatisticTableEntry* statistics = fuzzing::fresh_statistic_table();
    int error = 0;
    try {
        abflussmodellklasse model(error, "routing_model", log, catchment.settings, &table, statistics, 200,
                                  catchment.start, 0.0, 0, nullptr, 0, 60);
        model.Cleanup();
    } catch (int) {
        // a refused section is a normal outcome
    }
    return 0;
}
