// The key = value readers: the text functions on the bytes as a block, then
// the bytes as the body of a special output section on a grid of 4 x 3 cells.
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/memory_handling.h"
#include "core/text_functions.h"
#include "framework/grid_table.h"
#include "fuzz/fuzz_support.h"
#include "framework/special_output.h"

namespace {

// A missing brace or single key throws std::out_of_range: the callers'
// catch-all turns it into their code.
void read_keys(std::string text) {
    std::string block;
    // At most eight passes, so text that keeps yielding blocks still ends the loop.
    for (int n = 0; n < 8 && !text.empty(); ++n) {
        try {
            take_brace_block(block, text);
        } catch (const std::out_of_range&) {
            return;
        }
        std::vector<double> doubles;
        std::vector<int> ints;
        read_key_doubles(block, "Xcoords", doubles);
        read_key_ints(block, "Level", ints);
        int i = 0;
        double d = 0.0;
        std::string s;
        // Each single-key reader has its own try, so a missing key does not stop the later readers
        // on the same block.
        try {
            read_key_int(block, "numfiles", i);
        } catch (const std::out_of_range&) {
        }
        try {
            read_key_double(block, "value", d);
        } catch (const std::out_of_range&) {
        }
        try {
            read_key_string(block, "ID", s);
        } catch (const std::out_of_range&) {
        }
        // An empty block ends the passes early.
        if (block.empty()) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    // The text readers get every input, including inputs the filter below rejects.
    read_keys(body);
    // Output file names are the input's: keep every file in the scratch folder.
    if (body.find_first_of("/~") != std::string::npos) return 0;

    DiagnosticsLog& log = fuzzing::quiet_log();
    const std::string controlFile = fuzzing::scratch_file("special.intern");
    // A following section header ends the body, so the reader of the special section stops there.
    const std::string text = "[special_output]\n1\n60\n" + body + "\n[routing_model]\n1\n60\n";
    fuzzing::write_input("special.intern", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

    constexpr int kRows = 3, kCols = 4;
    memory_handling memory(&log);
    // Rows and columns are indexed from 1, as the filling loop below shows.
    double** zones = memory.matrix(1, kRows, 1, kCols, kRows);
    // Two levels per cell, matching levelCount on the layer entry.
    double*** layers = memory.matrix_3d(1, kRows, 1, kCols, 2, kRows);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) zones[r][c] = 1.0;
    auto table = make_grid_table();
    // Entries 1 and 2 point at these grids with no file name, so they stand as grids already held
    // in memory.
    GridEntry& zoneEntry = (*table)[1];
    zoneEntry.fileName = "";
    zoneEntry.gridName = "[zone_grid]";
    zoneEntry.grid = zones;
    zoneEntry.firstRow = 1;
    zoneEntry.lastRow = kRows;
    GridEntry& layerEntry = (*table)[2];
    layerEntry.fileName = "";
    layerEntry.gridName = "soil_layers";
    layerEntry.stack = layers;
    layerEntry.levelCount = 2;
    layerEntry.firstRow = 1;
    layerEntry.lastRow = kRows;

    // Two entries, both 0.
    std::vector<int> zoneIndex(2, 0);
    // The vector holds kRows + 1 entries, so rows 1 to kRows can be indexed directly; each row's
    // valid columns run from 1 to kCols.
    std::vector<ValidColumnRange> validColumns(kRows + 1, ValidColumnRange{1, kCols});
    // The trailing slash lets file names be appended directly.
    const std::string outputDirectory = fuzzing::scratch_dir() + "/";
    ModelSettings settings;
    settings.zoneIndex = zoneIndex.data();
    settings.validColumns = validColumns.data();
    settings.ncols = kCols;
    settings.nrows = kRows;
    settings.firstRow = 1;
    settings.lastRow = kRows;
    settings.xllcorner = 1000.0;
    settings.yllcorner = 2000.0;
    settings.cellsize = 100.0;
    settings.defaultOutputDirectory = outputDirectory.c_str();
    settings.controlFilePath = controlFile;
    int error = 0;
    try {
        SpecialOutputClass output(error, "special_output", log, settings, table.get(), nullptr, 200, 2);
        // A step and a flush run only if construction left error at 0.
        if (error == 0) {
            output.RecordStep(StepDate{0, 1, 1, 1, 2000}, false, 0);
            output.FlushBuffers();
        }
        // Cleanup runs even when error is not 0.
        output.Cleanup();
    } catch (int) {
    }
    // Freed with the same bounds used to allocate them.
    memory.free_matrix(zones, 1, kRows, 1, kCols);
    memory.free_matrix_3d(layers, 1, kRows);
    return 0;
}
