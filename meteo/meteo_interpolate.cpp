// The interpolation step of a meteorological input.
#include "meteo/meteointerpol.h"

void meteointerpol::BuildNeighbourCaches() {
    cellStart.assign(static_cast<size_t>(domain.nrows) + 2, 0);
    long total = 0;
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
        cellStart[static_cast<size_t>(r)] = total;
        const long n = validColumns[r].last - validColumns[r].first + 1;
        if (n > 0) total += n;
    }
    cellTotal = total;
}

// The grid of a month, read into the same rows and entry each time.
void meteointerpol::StartScenarioMonth(long month) {
    const int m = static_cast<int>(((month - 1) % 12 + 12) % 12 + 1);
    if (scenarioGrid && m == scenarioMonth) return;
    const std::string& file = scenarioGridNames[m];
    if (!scenarioGrid) {
        scenarioGridEntry = FreeEntryFrom(1);
        if (scenarioGridEntry == 0) fail(*log, 12, "no more free grids in memeory, (max. ", kGridTableLimit, ")!");
        scenarioGrid = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
        RegisterGrid(scenarioGridEntry, file, scenarioGrid, nullptr, 0, "scenariogrid_" + name, 0, 1, domain.nrows);
    }
    // Each month is read into the same rows and entry.
    for (int r = 1; r <= domain.nrows; ++r)
        for (int c = 1; c <= domain.ncols; ++c) scenarioGrid[r][c] = domain.nodata;
    ReadGrid(file, &scenarioGrid, 1, false, true, 0.0, true, false, 0, false, false);
    RegisterGrid(scenarioGridEntry, file, scenarioGrid, nullptr, 0, "scenariogrid_" + name, 0, 1, domain.nrows);
    scenarioMonth = m;
}

double meteointerpol::ScenarioFactor(int, int, double, double) { return 0.0; }

// The records are read and stepped; turning them into grids comes next.
void meteointerpol::Interpolate(StepDate) { fail(*log, 17, "interpolation of ", name, " is not built yet"); }

void meteointerpol::PrepareEdrStep(int) {}
