#pragma once
// A few subbasins for the runoff concentration: zone codes, travel times,
// cell weights, regions and glacier fractions per cell, the flow-time zones
// built, and a step driven the way the step operations drive it.
#include <functional>
#include <string>
#include <vector>

#include "tests/unsatzon/unsatzon_test_support.h"

namespace unsattest {

using CellGrid = std::vector<std::vector<double>>;

struct RunoffFixture {
    RunoffFixture(int nrows, int ncols, const std::string& codes, CellGrid zones)
        : u(nrows, ncols), here(u.c.dir.path()), zones(std::move(zones)), codeCount(1) {
        u.section.codes = codes;
        for (char ch : codes) codeCount += ch == ' ';
    }

    static void Fill(double** grid, const CellGrid& values) {
        for (size_t r = 0; r < values.size(); ++r)
            for (size_t c = 0; c < values[r].size(); ++c) grid[r + 1][c + 1] = values[r][c];
    }

    // The code thrown by the construction or the zone set-up, 0 when all came up.
    int Make() {
        Fill(u.Grid("zonegrid_soilmodel"), zones);
        for (std::string& p : u.section.parameters) {
            const std::string one = p;
            for (int i = 1; i < codeCount; ++i) p += " " + one;
        }
        if (!flowTimes.empty()) Fill(u.c.Add("flow_times", 0.0), flowTimes);
        if (!weights.empty()) Fill(u.c.Add("RelCellArea", 1.0), weights);
        if (!regions.empty()) Fill(u.c.Add("MPIRegions", 0.0), regions);
        if (!glacier.empty() && dynamicGlacier) {
            Fill(u.c.Add("GlacierizedCells", 0.0), glacier);
            u.c.Add("GlacierizedCellsOld", 0.0);
            u.c.Add("GlacierMassBalance", 0.0);
        } else if (!glacier.empty()) {
            Fill(u.c.Add("ice_firn", 0.0), glacier);
        }
        if (const int e = u.Make()) return e;
        unsatzonmodellklasse& m = *u.module;
        m.tracerCount = tracers;
        try {
            m.ComputeFlowTimeZones();
            m.MakeRunoffArrays();
        } catch (int code) {
            return code;
        }
        return 0;
    }
    double** Grid(const std::string& name) { return u.Grid(name); }

    // Advance, K sub-steps of add cell with the runoff of (row, column, sub-step), draw.
    void Step(const std::function<double(long, long, int)>& direct,
              const std::function<double(long, long, int)>& inter) {
        unsatzonmodellklasse& m = *u.module;
        m.AdvanceFlowTimeZones();
        for (int j = 1; j <= m.subStepCount; ++j)
            for (long r = 1; r <= m.domain.nrows; ++r)
                for (long c = m.validColumns[r].first; c <= m.validColumns[r].last; ++c) {
                    if (!m.ValidCell(r, c)) continue;
                    m.outputs.directflow[r][c] = direct(r, c, j);
                    m.outputs.interflow[r][c] = inter(r, c, j);
                    m.AddCellToFlowTimeZones(r, c);
                }
        m.DrawRunoffConcentration(StepDate{0, 1, 1, 1, 2000});
    }

    UnsatCatchment u;
    InFolder here;
    CellGrid zones, flowTimes, weights, regions, glacier;
    int tracers = 0;
    bool dynamicGlacier = false;  // the glacier as the snow model's yearly changed grids
    int codeCount;
};

}  // namespace unsattest
