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
#include "tests/support/scratch.h"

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
    std::FILE* f = testsupport::scratch_file();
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

namespace {

// Terrains of 6 x 7 cells of 10 m (rows fall toward the last row).
enum class Terrain { kFlat, kTilted, kSteep, kPits, kTerraces };

double terrain_height(Terrain t, long r, long c) {
    switch (t) {
        case Terrain::kFlat: return 100.0;
        case Terrain::kTilted: return 100.0 - 0.2 * r - 0.03 * c;
        case Terrain::kSteep: return 100.0 - 3.0 * r + 0.5 * static_cast<double>(c % 3);
        case Terrain::kPits: {
            double z = 100.0 - 0.2 * r - 0.03 * c;
            if ((r == 3 && c == 3) || (r == 4 && c == 5)) z -= 0.6;
            if (r == 2 && c == 6) z += 0.3;
            return z;
        }
        case Terrain::kTerraces: return 100.0 - 0.8 * static_cast<double>((r - 1) / 2);
    }
    return 100.0;
}

// Subbasin layouts: one; two side by side (columns 1-3, 4-7); three one
// below the other (rows 1-2, 3-4, 5-6), so that water runs down across both divides.
int layout_zone(int subbasins, long r, long c) {
    if (subbasins == 2) return c <= 3 ? 1 : 2;
    if (subbasins == 3) return r <= 2 ? 1 : r <= 4 ? 2 : 3;
    return 1;
}

}  // namespace

// Every flowpath method on closed and open basins: per inner step and
// subbasin, change of storage + what its river cells took - its input equals
// the net water its cells and their neighbours pass across its divide, which
// the test sums from the cells' own fluxes (levels 1..8 toward each
// neighbour under methods 1..5; the signed east and south face fluxes,
// levels 3 and 5, under method 6), each times the share of its giver. Under
// method 6 with flow control 3 no water crosses a divide at all.
TEST(SurfaceRoutingSubbasins, EveryMethodKeepsTheBooksOfEverySubbasinInEveryInnerStep) {
    const Terrain terrains[] = {Terrain::kFlat, Terrain::kTilted, Terrain::kSteep, Terrain::kPits, Terrain::kTerraces};
    const char* const terrainNames[] = {"flat", "tilted", "steep", "pits", "terraces"};
    const struct {
        int subbasins, flowControl;
        bool river;
    } layouts[] = {{1, 1, true}, {1, 1, false}, {2, 1, true}, {2, 1, false}, {2, 3, true},
                   {2, 3, false}, {3, 1, true}, {3, 1, false}, {3, 3, true}, {3, 3, false}};
    const long nrows = 6, ncols = 7;
    const double cs = 10.0, toMm = 1000.0 / (cs * cs);
    for (int method = 1; method <= 6; ++method)
        for (std::size_t t = 0; t < std::size(terrains); ++t)
            for (const auto& layout : layouts) {
                SCOPED_TRACE(std::string("method ") + std::to_string(method) + ", " + terrainNames[t] + ", " +
                             std::to_string(layout.subbasins) + " subbasins, flow control " +
                             std::to_string(layout.flowControl) + (layout.river ? ", river row" : ", no river"));
                Basin b(static_cast<int>(nrows), static_cast<int>(ncols), cs);
                testsupport::WorkingFolder here(b.c.dir.path());
                std::vector<int> codes;
                for (int s = 1; s <= layout.subbasins; ++s) codes.push_back(s);
                b.Subbasins(codes);
                const bool hole = terrains[t] == Terrain::kPits;  // a cell outside every zone
                for (long r = 1; r <= nrows; ++r)
                    for (long c = 1; c <= ncols; ++c) {
                        b.dem[r][c] = terrain_height(terrains[t], r, c);
                        b.zone[r][c] = layout_zone(layout.subbasins, r, c);
                        if (layout.river && r == nrows) b.River(r, c);
                    }
                if (hole) b.zone[3][6] = -9999.0;
                auto inside = [&](long r, long c) {
                    return r >= 1 && r <= nrows && c >= 1 && c <= ncols && b.zone[r][c] != -9999.0;
                };
                Section s;
                s.method = method;
                s.flowControl = layout.flowControl;
                s.minSub = 10.0;
                s.maxSub = 300.0;
                ASSERT_EQ(b.Make(s, 2), 0) << b.c.Console();

                const std::size_t n = static_cast<std::size_t>(layout.subbasins) + 1;
                std::vector<double> stored(n), delivered(n), across(n), acrossStep(n);
                double inPlay = 0.0, crossed = 0.0;
                int observed = 0;
                auto sums = [&](std::vector<double>& storage, std::vector<double>& river) {
                    std::fill(storage.begin(), storage.end(), 0.0);
                    std::fill(river.begin(), river.end(), 0.0);
                    for (long r = 1; r <= nrows; ++r)
                        for (long c = 1; c <= ncols; ++c) {
                            if (!inside(r, c)) continue;
                            const std::size_t z = static_cast<std::size_t>(b.zone[r][c]);
                            storage[z] += b.storage[r][c];
                            river[z] += b.direct[r][c];
                        }
                };
                // Water passed from (r, c) to (qr, qc) in mm of a cell; the giver's share applies.
                auto pass = [&](long r, long c, long qr, long qc, double mm) {
                    if (!inside(qr, qc)) return;
                    const bool out = mm > 0.0;
                    const double booked = mm * (out ? b.model->OutflowShare(r, c) : b.model->OutflowShare(qr, qc));
                    const std::size_t from = static_cast<std::size_t>(b.zone[r][c]);
                    const std::size_t to = static_cast<std::size_t>(b.zone[qr][qc]);
                    if (from == to) return;
                    acrossStep[from] -= booked;
                    acrossStep[to] += booked;
                    crossed += std::fabs(booked);
                };
                b.model->SetInnerStepObserver([&](int) {
                    ++observed;
                    const double dt = b.model->InnerTimeStep();
                    std::fill(acrossStep.begin(), acrossStep.end(), 0.0);
                    for (long r = 1; r <= nrows; ++r)
                        for (long c = 1; c <= ncols; ++c) {
                            if (!inside(r, c)) continue;
                            const double* flux = b.model->CellFluxes(r, c);
                            if (method == 6) {
                                pass(r, c, r, c + 1, flux[3] * dt * toMm);
                                pass(r, c, r + 1, c, flux[5] * dt * toMm);
                            } else {
                                for (int k = 0; k < 8; ++k)
                                    if (flux[k + 1] > 0.0)
                                        pass(r, c, r + kDirRow[k], c + kDirCol[k], flux[k + 1] * dt * toMm);
                            }
                        }
                    std::vector<double> nowStored(n), nowDelivered(n);
                    sums(nowStored, nowDelivered);
                    for (std::size_t z = 1; z < n; ++z) {
                        EXPECT_NEAR(nowStored[z] - stored[z] + nowDelivered[z] - delivered[z], acrossStep[z],
                                    1e-12 * inPlay)
                            << "subbasin " << z << ", inner step " << observed << ": storage " << stored[z] << " -> "
                            << nowStored[z] << ", delivered " << nowDelivered[z] - delivered[z] << ", across "
                            << acrossStep[z];
                        across[z] += acrossStep[z];
                    }
                    stored = nowStored;
                    delivered = nowDelivered;
                });

                b.model->BeginStep(hour(0), 0);
                for (int k = 1; k <= 2; ++k) {
                    std::vector<double> input(n, 0.0);
                    for (long r = 1; r <= nrows; ++r)
                        for (long c = 1; c <= ncols; ++c) {
                            if (!inside(r, c)) continue;
                            b.direct[r][c] = b.storage[r][c] + 20.0 + std::fmod(7.3 * r + 3.1 * c + 11.0 * k, 45.0);
                            input[static_cast<std::size_t>(b.zone[r][c])] += b.direct[r][c];
                            inPlay += b.direct[r][c];
                        }
                    stored = input;
                    std::fill(delivered.begin(), delivered.end(), 0.0);
                    std::fill(across.begin(), across.end(), 0.0);
                    const int before = observed;
                    b.model->RunSubStep(hour(0), k);
                    EXPECT_EQ(observed - before, b.model->InnerStepCount()) << "every inner step is shown";
                    std::vector<double> endStored(n), endDelivered(n);
                    sums(endStored, endDelivered);
                    for (std::size_t z = 1; z < n; ++z) {
                        EXPECT_NEAR(endStored[z] + endDelivered[z] - input[z], across[z], 1e-12 * inPlay)
                            << "subbasin " << z << ", sub-step " << k << ": input " << input[z] << ", stored "
                            << endStored[z] << ", delivered " << endDelivered[z] << ", across " << across[z];
                        if (!layout.river) {
                            EXPECT_EQ(endDelivered[z], 0.0) << "no river, no delivery";
                        }
                    }
                    for (long r = 1; r <= nrows; ++r)
                        for (long c = 1; c <= ncols; ++c)
                            if (inside(r, c)) {
                                ASSERT_GE(b.storage[r][c], 0.0) << "row " << r << ", column " << c;
                            }
                }
                b.model->EndStep(hour(0), 0);
                if (method == 6 && layout.flowControl == 3) {
                    EXPECT_EQ(crossed, 0.0) << "water crossed a divide under flow control 3";
                }
                if (HasFailure()) return;
            }
}
