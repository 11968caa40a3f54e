#pragma once
// The cells of a response unit that take their state from its master cell.
#include <cstddef>

#include "core/parallel.h"
#include "unsatzon/unsatzonmodellklasse.h"

// body(r, c, mr, mc) for each own cell (r, c) that follows the master cell
// (mr, mc) of its unit; `grids` (nullptr entries skipped) are copied first.
// Followers only read masters, so rows run in parallel.
template <std::size_t N, typename Body>
void CopyFromUnitMasters(const unsatzonmodellklasse& m, double** const (&grids)[N], Body body) {
    const auto& units = *m.hydrologicResponseUnits;
    const double nodata = m.domain.nodata;
    const long cells = static_cast<long>(m.domain.lastRow - m.domain.firstRow + 1) * m.domain.ncols;
#pragma omp parallel for schedule(dynamic, 4) if (worth_threads(cells))
    for (long r = m.domain.firstRow; r <= m.domain.lastRow; ++r)
        for (long c = m.validColumns[r].first; c <= m.validColumns[r].last; ++c) {
            if (!m.ValidCell(r, c) || m.inputs.hruMaster[r][c] != nodata) continue;
            const HydrologicResponseUnit& u = *units[static_cast<std::size_t>(m.inputs.hruGrid[r][c])];
            const long mr = u.masterRow, mc = u.masterColumn;
            for (double** g : grids)
                if (g) g[r][c] = g[mr][mc];
            body(r, c, mr, mc);
        }
}
