// The routing block of a state file, read into a routing model with a
// tributary, a summed channel and an inflow (the layout the bytes must match).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/tracer_types.h"
#include "fuzz/fuzz_support.h"
#include "gridio/grid_buffer.h"
#include "gridio/statistic_table.h"
#include "routing/abflussmodellklasse.h"

namespace {

// Five subbasins with codes 1..5, one routing model wired once.
struct Model : fuzzing::FiveSubbasins {
    Model() : runoff(2, std::vector<double>(6, 0.3)) {
        settings.initialStateDirectory = fuzzing::scratch_prefix().c_str();
        const char* channel = "(kh=2 kv=5 bh=5 bv=20 th=1 mh=30 mv=15 I=0.001 L=4000 AE=10)";
        std::ofstream(settings.controlFilePath)
            << "[output_interval]\n24\n0\n1\n0\n[routing_model]\n1\n60\n1.0 1000.0 10 4\nQ.stat 0\nabsent.txt\n0\n0\n"
            << "TG 2 (AE=20, AF=1)\nOL 1 " << channel << "\nTG 5 (AE=50, AF=1)\nSUMTRIB 3&4 " << channel
            << "\nZL 1 = constant 0.5 " << channel << "\nend\n";
        table[1].gridName = "zonegrid_soilmodel";
        table[1].fileName = "zones";
        table[1].grid = zoneGrid.rows();
        for (auto& r : runoff) qg.push_back(r.data());
        tracers[1].name = "abc";
        tracers[1].statext = "txt";
        int error = 0;
        model = std::make_unique<abflussmodellklasse>(error, "routing_model", log, settings, &table,
                                                      statistics.data(), 200, start, 0.0, 1, tracers, 1, 60);
        model->SetQg(qg.data());
        model->ConnectInflowsAndAbstractions();
    }
    DiagnosticsLog& log = fuzzing::quiet_log();
    GridTable table;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    std::vector<std::vector<double>> runoff;
    std::vector<double*> qg;
    TracerDefinition tracers[2];
    std::unique_ptr<abflussmodellklasse> model;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Model m;
    fuzzing::quiet_log();
    fuzzing::write_bytes(fuzzing::scratch_prefix() + "state.txt", data, size);
    try {
        m.model->ReadStorageFile("state.txt", 1);
    } catch (int) {
        // a refused block is a normal outcome
    }
    return 0;
}
