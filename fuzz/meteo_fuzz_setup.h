/*
 * Lets meteorological reader fuzz targets run on a 4 x 4 model in a scratch folder. The write
 * overloads put bytes or text under a name there, and section builds an "[input]" block whose file
 * paths point into that folder. run_input rebuilds five grids and the settings on every call. It
 * then constructs meteointerpol from the control file run.ctl.intern, which the caller must
 * already have written into the folder. Stepping stops after the given number of steps, at end of
 * data or on a thrown int, and cleanup runs whenever construction succeeded.
 */
#pragma once
// A 4 x 4 model grid with the grids a meteorological input needs, in a
// scratch folder, for the fuzz targets of its readers. One input is built,
// stepped through a few records and cleaned up; a thrown int is a normal end.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "fuzz/fuzz_support.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "meteo/meteointerpol.h"

namespace meteofuzz {

constexpr int kSize = 4;

inline const std::string& folder() { return fuzzing::scratch_dir(); }

// An unopenable file is left unwritten without an error; a size of zero still creates an empty
// file.
inline void write(const std::string& name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen((folder() + "/" + name).c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

inline void write(const std::string& name, const std::string& text) {
    write(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A section of the given method whose files lie in the scratch folder.
inline std::string section(int method, const std::string& line4) {
    // Lines in order: the block tag, the method number, the stations file, the caller's fourth
    // line, the output grid, then fixed values.
    const std::string d = folder() + "/";
    return "[input]\n" + std::to_string(method) + "\n" + d + "stations.txt\n" + line4 + "\n" + d +
           "out.asc\n0\n1.0\nnone 0\n999\n2\n0.5\n250\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
}

// Builds the input from the control file in the folder and steps it.
inline void run_input(int steps) {
    // Log and stream are made once and shared by every input; emptying the stream each call keeps
    // its text from growing input after input.
    static std::ostringstream quiet;
    static DiagnosticsLog log(folder() + "/diag.xml", 0, quiet);
    quiet.str("");
    GridTable& table = fuzzing::fresh_grid_table();
    StatisticTableEntry* statistics = fuzzing::fresh_statistic_table();
    // Five grids of kSize rows, each with kSize + 1 cells because column 0 is unused: 5 x 4 x 5 =
    // 100 doubles. There are 5 x (kSize + 1) = 25 row pointers, with row 0 unused in each grid.
    std::vector<double> cells(static_cast<size_t>(5 * kSize * (kSize + 1)), 1.0);
    std::vector<double*> rows(static_cast<size_t>(5 * (kSize + 1)));
    const char* names[] = {"zones", "dem", "RelCellArea", "CoordX", "CoordY"};
    for (int g = 0; g < 5; ++g) {
        double** grid = rows.data() + g * (kSize + 1);
        for (int r = 1; r <= kSize; ++r) {
            // For example, grid 1 row 2 starts at cell (1 x 4 + 1) x 5 = 25.
            grid[r] = cells.data() + static_cast<size_t>((g * kSize + r - 1) * (kSize + 1));
            for (int c = 1; c <= kSize; ++c)
                grid[r][c] = g == 3 ? (c - 0.5) * 100 : g == 4 ? (kSize - r + 0.5) * 100 : g == 1 ? 100.0 * r : 1.0;
        }
        // Table entries 1 to 5 are used; entry 0 is not touched.
        table[g + 1].fileName = names[g];
        table[g + 1].gridName = names[g];
        table[g + 1].grid = grid;
    }
    std::vector<ValidColumnRange> columns(kSize + 1, ValidColumnRange{1, kSize});
    int zoneIndex[2] = {0, 1};
    ZoneRecord zones[2] = {};
    int outputList[2] = {0, 0};
    ModelSettings s;
    s.controlFilePath = folder() + "/run.ctl.intern";
    s.cellsize = 100.0;
    s.nrows = s.ncols = s.lastRow = kSize;
    s.firstRow = 1;
    s.zoneIndex = zoneIndex;
    s.zones = zones;
    s.zoneCount = 1;
    s.largestZoneCode = 1;
    s.validColumns = columns.data();
    s.endDate = StepDate{0, 23, 31, 12, 2000};
    s.outputList = outputList;
    // defaultOutputDirectory points into this local string, so it is valid only until run_input
    // returns; input is deleted before then.
    const std::string directory = folder() + "/";
    s.defaultOutputDirectory = directory.c_str();
    meteointerpol* input = nullptr;
    try {
        int error = 0;
        input = new meteointerpol(error, log, statistics, kStatisticTableUsable, "input", s, 60, &table, 6,
                                  nullptr, 0, 0, nullptr, StepDate{0, 0, 1, 1, 2000});
        for (int i = 0; i < steps && !input->IsEndOfData(); ++i) {
            StepDate d;
            input->GetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
            // Methods 10 and 11 need PrepareEdrStep before each Interpolate.
            if (input->method == 10 || input->method == 11) input->PrepareEdrStep(0);
            input->Interpolate(d);
            input->ReadNextRecord();
        }
    } catch (int) {
    }
    // This also runs when a thrown int ended the loop; if the constructor threw, input is still
    // null and nothing is freed.
    if (input) {
        input->Cleanup();
        delete input;
    }
}

}  // namespace meteofuzz
