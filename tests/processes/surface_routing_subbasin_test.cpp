// The surface water balance of each subbasin on the Luxembourg example's
// grids. Its subbasins follow the river-burnt elevation model, the routing
// the plain one, so some land cells drain across their subbasin's divide. A
// subbasin therefore closes only with the water its cells pass across the
// divide, which the test sums itself from the module's fluxes toward each
// neighbour, inner step by inner step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tables/landuse_table.h"
#include "tests/processes/surface_routing_fixture.h"

using namespace surfrout_test;

namespace {

using surfrout::kDirCol;
using surfrout::kDirRow;
using testsupport::AsciiGrid;
using testsupport::read_ascii_grid;

const std::string kExample = testsupport::data_dir() + "/../../examples/luxembourg/";

// The example's land-use table, read from its control file as the run reads it.
std::unique_ptr<LanduseTable> example_landuse(DiagnosticsLog& log) {
    const std::string text = testsupport::read_file(kExample + "run.ctl");
    const std::size_t start = text.find("[landuse_table]\n");
    if (start == std::string::npos) return nullptr;
    const std::size_t body = start + 16;
    const std::string section = text.substr(body, text.find("\n[", body) - body) + "\n";
    std::FILE* f = std::tmpfile();
    std::fputs(section.c_str(), f);
    std::rewind(f);
    std::unique_ptr<LanduseTable> table = read_landuse_section(f, log, 2);
    std::fclose(f);
    return table;
}

}  // namespace

// Six hours of 8 mm of direct runoff per hour, then six dry hours, routed
// with the example's settings (method 2, hourly, inner steps of 60-600 s).
// The surface water left at the end of a step comes back as input of the
// next, as the soil columns hand it back. Per subbasin and step:
//   change of storage + delivery to river cells - direct runoff
//     = what the neighbours pass in across the divide - what its cells pass out
// to 1e-9 of the water the routing took in. A subbasin's own cell that
// drains to a lower neighbour across its divide moves water across it, and
// leaving that out breaks the balance of every such subbasin.
TEST(SurfaceRoutingSubbasins, EachSubbasinClosesWithTheWaterItsCellsPassAcrossItsDivide) {
    const AsciiGrid zones = read_ascii_grid(kExample + "zones.asc"), dem = read_ascii_grid(kExample + "dem.asc"),
                    depth = read_ascii_grid(kExample + "river_depth.asc"),
                    width = read_ascii_grid(kExample + "river_width.asc"),
                    landuse = read_ascii_grid(kExample + "landuse_arable.asc");
    const long nrows = zones.nrows, ncols = zones.ncols;
    const std::size_t cellCount = static_cast<std::size_t>(nrows * ncols);
    ASSERT_GT(nrows, 2);
    for (const AsciiGrid* g : {&zones, &dem, &depth, &width, &landuse}) {
        ASSERT_EQ(g->nrows, nrows);
        ASSERT_EQ(g->ncols, ncols);
        ASSERT_EQ(g->cells.size(), cellCount);
    }
    const double nodata = -9999.0, cs = 1000.0;
    int subbasins = 0;
    for (double z : zones.cells) subbasins = std::max(subbasins, static_cast<int>(z));
    ASSERT_GT(subbasins, 1);

    Basin b(static_cast<int>(nrows), static_cast<int>(ncols), cs);
    std::vector<int> codes;
    for (int s = 1; s <= subbasins; ++s) codes.push_back(s);
    b.Subbasins(codes);
    for (long r = 1; r <= nrows; ++r)
        for (long c = 1; c <= ncols; ++c) {
            b.zone[r][c] = zones.at(r, c);
            b.dem[r][c] = dem.at(r, c);
            b.depth[r][c] = depth.at(r, c);
            b.width[r][c] = width.at(r, c);
            b.landuse[r][c] = landuse.at(r, c);
        }
    const std::unique_ptr<LanduseTable> table = example_landuse(b.c.log);
    ASSERT_TRUE(table);
    b.c.settings.landuseTable = table.get();
    auto inside = [&](long r, long c) {
        return r >= 1 && r <= nrows && c >= 1 && c <= ncols && zones.at(r, c) != nodata;
    };
    auto river = [&](long r, long c) { return depth.at(r, c) > 0.0 && width.at(r, c) > 0.0; };

    // Land cells whose steepest lower neighbour lies in another subbasin, from the grids alone.
    std::vector<int> crossCells(static_cast<std::size_t>(subbasins) + 1, 0);
    int crossTotal = 0;
    for (long r = 1; r <= nrows; ++r)
        for (long c = 1; c <= ncols; ++c) {
            if (!inside(r, c) || river(r, c)) continue;
            double steepest = 0.0;
            int to = -1;
            for (int k = 0; k < 8; ++k) {
                const long nr = r + kDirRow[k], nc = c + kDirCol[k];
                if (!inside(nr, nc)) continue;
                const double drop = (dem.at(r, c) - dem.at(nr, nc)) / (k % 2 ? 1.414 * cs : cs);
                if (drop > steepest) {
                    steepest = drop;
                    to = k;
                }
            }
            if (to >= 0 && zones.at(r + kDirRow[to], c + kDirCol[to]) != zones.at(r, c)) {
                ++crossCells[static_cast<std::size_t>(zones.at(r, c))];
                ++crossTotal;
            }
        }
    ASSERT_GT(crossTotal, 0) << "no land cell drains across a divide: the test shows nothing";

    Section s;
    s.minSub = 60.0;
    s.maxSub = 600.0;
    s.maxIterVelocity = 10;
    s.maxErrorVelocity = 1e-4;
    ASSERT_EQ(b.Make(s), 0);

    // Net inflow across each subbasin's divide in the step, in mm summed over its cells.
    const std::size_t n = static_cast<std::size_t>(subbasins) + 1;
    std::vector<double> acrossNet(n), passedOut(n, 0.0);
    const double toMm = 1000.0 / (cs * cs);
    int innerSteps = 0;
    b.model->SetInnerStepObserver([&](int) {
        ++innerSteps;
        const double dt = b.model->InnerTimeStep();
        for (long r = 1; r <= nrows; ++r)
            for (long c = 1; c <= ncols; ++c) {
                if (!inside(r, c)) continue;
                const std::size_t from = static_cast<std::size_t>(zones.at(r, c));
                const double* flux = b.model->CellFluxes(r, c);
                const double share = b.model->OutflowShare(r, c);
                for (int k = 0; k < 8; ++k) {
                    const double f = flux[k + 1] * share * dt * toMm;
                    const long nr = r + kDirRow[k], nc = c + kDirCol[k];
                    const bool into = inside(nr, nc);
                    const std::size_t to = into ? static_cast<std::size_t>(zones.at(nr, nc)) : 0;
                    if (into && to == from) continue;
                    // A cell gives its positive fluxes; a neighbour takes whatever it is given.
                    if (f > 0.0) {
                        acrossNet[from] -= f;
                        passedOut[from] += f;
                    }
                    if (into) acrossNet[to] += f;
                }
            }
    });

    std::vector<double> storage(n, 0.0), runoffGrid(cellCount, 0.0);
    std::vector<double> largestAcross(n, 0.0), toleranceThere(n, 0.0);
    double delivered = 0.0;
    const int steps = 12;
    for (int t = 1; t <= steps; ++t) {
        std::fill(acrossNet.begin(), acrossNet.end(), 0.0);
        std::vector<double> runoff(n, 0.0), input(n, 0.0);
        for (long r = 1; r <= nrows; ++r)
            for (long c = 1; c <= ncols; ++c) {
                if (!inside(r, c)) continue;
                const std::size_t z = static_cast<std::size_t>(zones.at(r, c));
                const double mm = t <= 6 ? 8.0 : 0.0;
                runoff[z] += mm;
                b.direct[r][c] = b.storage[r][c] + mm;
                input[z] += b.direct[r][c];
            }
        b.Step(hour(t));
        std::vector<double> after(n, 0.0), delivery(n, 0.0);
        for (long r = 1; r <= nrows; ++r)
            for (long c = 1; c <= ncols; ++c) {
                if (!inside(r, c)) continue;
                const std::size_t z = static_cast<std::size_t>(zones.at(r, c));
                ASSERT_GE(b.storage[r][c], 0.0) << "row " << r << ", column " << c << ", step " << t;
                if (!river(r, c)) {
                    ASSERT_EQ(b.direct[r][c], 0.0) << "land cell delivers: row " << r << ", column " << c;
                }
                after[z] += b.storage[r][c];
                delivery[z] += b.direct[r][c];
            }
        for (std::size_t z = 1; z < n; ++z) {
            const double tolerance = 1e-9 * input[z];
            EXPECT_NEAR(after[z] - storage[z] + delivery[z] - runoff[z], acrossNet[z], tolerance)
                << "subbasin " << z << ", step " << t << ": storage " << storage[z] << " -> " << after[z]
                << ", delivered " << delivery[z] << ", runoff " << runoff[z] << ", across the divide " << acrossNet[z];
            if (std::fabs(acrossNet[z]) > largestAcross[z]) {
                largestAcross[z] = std::fabs(acrossNet[z]);
                toleranceThere[z] = tolerance;
            }
            delivered += delivery[z];
        }
        storage = after;
        if (HasFailure()) return;
    }
    EXPECT_GE(innerSteps, 6 * steps);
    EXPECT_GT(delivered, 0.0);
    for (std::size_t z = 1; z < n; ++z) {
        if (crossCells[z] == 0) continue;
        EXPECT_GT(passedOut[z], 0.0) << "subbasin " << z << " has " << crossCells[z] << " cells draining out";
        EXPECT_GT(largestAcross[z], 1e3 * toleranceThere[z]) << "subbasin " << z;
    }
}
