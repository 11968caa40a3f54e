// The soil columns before the first step: computed from the soil types and the
// elevation model (hydrostatic above a groundwater table) or taken from state
// files, then the grids derived from them, ice wedges, glacier shares and the
// soil-water report at the start of the run.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/text_functions.h"
#include "gridio/output_files.h"
#include "gridio/zonalstatistic.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// A layer this close to its saturated water content counts as saturated.
constexpr double kSaturatedShare = 0.9995;

}  // namespace

// Truncates the cell's soil-type value to a table entry, so 3.7 gives entry 3; CheckSoilTypes
// keeps the value within the table.
const SoilType& unsatzonmodellklasse::SoilOf(long row, long col) const {
    return (*soilTable)[static_cast<int>(inputs.soilTypes[row][col])];
}

// Every valid cell must name a soil type of the table with the full layer
// count, so the per-cell loops can index its layers without checks.
void unsatzonmodellklasse::CheckSoilTypes() {
    const int count = soilTable->count();
    FirstError errors;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
    for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            const double v = inputs.soilTypes[r][c];
            // A value passes when it is finite and lies in [1, count + 1). With 5 types, 5.7
            // passes as type 5, while 0.5, 6.0 and NaN fail.
            const bool known = std::isfinite(v) && v >= 1.0 && v < count + 1.0;
            if (!known) {
                // The error is keyed by the cell's place in reading order, so the one reported
                // does not depend on which thread met it first.
                errors.record(unsatzon::cell_order(r, c, domain.ncols), 32,
                              "the soil type " + std::to_string(v) + " of the cell (row " + std::to_string(r) +
                                  ", column " + std::to_string(c) + ") is no entry of the soil table (1 to " +
                                  std::to_string(count) + ") in " + moduleName);
                // A cell with an unknown type gets no layer-count check.
                continue;
            }
            const SoilType& t = (*soilTable)[static_cast<int>(v)];
            if (t.LayerCount != config.maxLayerCount)
                errors.record(unsatzon::cell_order(r, c, domain.ncols), 32,
                              "soil type " + std::to_string(t.Code) + " of the cell (row " + std::to_string(r) +
                                  ", column " + std::to_string(c) + ") has " + std::to_string(t.LayerCount) +
                                  " layers, the soil stacks of " + moduleName + " have " +
                                  std::to_string(config.maxLayerCount));
        }
    });
    // The kept error, if any, is raised only after the whole domain has been walked.
    errors.raise(*log);
}

// A state file keeps the columns' levels, but layer 1 of the aquifer below
// and the fluxes between the two follow the soil table of this run: a column
// of another depth would hand over water it does not hold. The state file
// writes the levels to six digits, so 5 cm is above its rounding and below
// any soil layer. Surface movements and thawing ice change the depth in the
// run itself.
void unsatzonmodellklasse::CheckStateColumns() {
    // Runs only for columns read from state files (flags 1 and 3) and only while
    // config.arcVegSwitch is off.
    if ((readStorageGrids != 1 && readStorageGrids != 3) || config.arcVegSwitch) return;
    constexpr double kTolerance = 0.05;  // m
    const int m = config.maxLayerCount;
    // the stack as read: a chain reads it from the run before's folder
    std::string read = config.files.hgeo.name;
    // The name with the state folder prepended is used only in the message.
    prepend_directory(initialStateDirectory, read);
    FirstError errors;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
    for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            const SoilType& t = SoilOf(r, c);
            double depth = 0.0;
            for (int k = 1; k <= m; ++k) depth += t.thickness[static_cast<std::size_t>(k)];
            const double* geo = outputs.geodeticHeads[r][c];
            const double stored = geo[0] - geo[m];
            // With a 2.00 m profile, a stored depth of 2.04 m passes and one of 2.06 m fails with
            // error 71.
            if (std::fabs(stored - depth) <= kTolerance) continue;
            errors.record(unsatzon::cell_order(r, c, domain.ncols), 71,
                          "error in storage file content reading " + read +
                              ": the soil column of the cell (row " + std::to_string(r) + ", column " +
                              std::to_string(c) + ") is " + unsatzon::format_text("%.2f", stored) +
                              " m deep, the profile of its soil type " + std::to_string(t.Code) + " " +
                              unsatzon::format_text("%.2f", depth) +
                              " m; the state was written with another soil table or soil type grid"
                              " (start without it: read flag 0)");
        }
    });
    errors.raise(*log);
}

// Flags 1 and 3 keep the columns read from state. Every other flag computes them, and flag 2 does
// so from the groundwater-distance grid. The derived grids are built in every case.
void unsatzonmodellklasse::SetInitialState() {
    if (readStorageGrids != 1 && readStorageGrids != 3) ComputeInitialColumns();
    DerivedGrids();
}

// Builds each valid column from the surface elevation down by its soil type's thicknesses. The
// layers above the groundwater table are made hydrostatic and those below it saturated. The
// table's layer, depth and water content are then read back from the result.
void unsatzonmodellklasse::ComputeInitialColumns() {
    const int m = config.maxLayerCount;
    const double nodata = domain.nodata;
    const bool fromDistance = readStorageGrids == 2;
    int fixedLevel = 0;
    if (!fromDistance) {
        // Because the test is negated, a value of 0, a negative value or NaN all fail with error
        // 17.
        if (!(config.ini_gw_level > 0.0))
            fail(*log, 17, "error in control file,  ini_gw_level  ; ", moduleName, ": must be greater than 0 (is ",
                 config.ini_gw_level, ") to compute the initial soil columns");
        // Layers 1..j lie above the table. E.g. m = 10 with ini_gw_level 3 gives floor(9 / 3) + 1
        // = 4, so layers 1..4 are unsaturated and 5..10 saturated. ini_gw_level 0.5 gives 19,
        // which becomes m - 1 = 9 with a warning.
        const double j = std::floor((m - 1) / config.ini_gw_level) + 1.0;
        if (j >= m) {
            log_entry(*log, "WARNING:  ini_gw_level  ", config.ini_gw_level, " in ", moduleName,
                      " puts the groundwater table below the profile of ", m,
                      " layers; the lowest layer starts the saturated zone");
            fixedLevel = m - 1;
        } else {
            fixedLevel = static_cast<int>(j);
        }
    }

    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
#pragma omp parallel for schedule(dynamic, 4) if (worth_threads(cells))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        for (long c = 1; c <= domain.ncols; ++c) {
            double* geo = outputs.geodeticHeads[r][c];
            double* th = outputs.theta[r][c];
            double* hh = outputs.hydraulicHeads[r][c];
            // Cells outside the valid columns get nodata in layers 1..m and in the three
            // groundwater grids; index 0 is left untouched.
            if (c < validColumns[r].first || c > validColumns[r].last || !ValidCell(r, c)) {
                std::fill(geo + 1, geo + m + 1, nodata);
                std::fill(th + 1, th + m + 1, nodata);
                std::fill(hh + 1, hh + m + 1, nodata);
                outputs.groundwaterDistance[r][c] = outputs.groundwaterLevel[r][c] =
                    outputs.thetaInGroundwaterLevel[r][c] = nodata;
                continue;
            }
            const SoilType& t = SoilOf(r, c);
            const double* thick = t.thickness.data();
            const double* sat = t.theta_sat.data();
            geo[0] = inputs.elevation[r][c];
            // geo[k] is the bottom of layer k, so geo[0] - geo[k] is the depth of that bottom.
            for (int k = 1; k <= m; ++k) geo[k] = geo[k - 1] - thick[k];

            int j = fixedLevel;
            if (fromDistance) {
                // A table below the profile: the lowest layer starts the saturated zone.
                const double depth = -outputs.groundwaterDistance[r][c];
                j = m - 1;
                for (int i = 0; i < m; ++i)
                    if (geo[0] - geo[i + 1] >= depth) {
                        j = i;
                        break;
                    }
            }
            // Node 0 takes the saturated content of layer 1.
            th[0] = sat[1];
            const double tableMiddle = geo[j + 1] + 0.5 * thick[j + 1];
            // Each layer above the table takes the content that matches the height of its middle
            // above the middle of layer j + 1. With 0.5 m layers and j = 2, layer 1's middle lies
            // 1.0 m above that of layer 3, so 1.0 is the value passed.
            for (int k = 1; k <= j; ++k) th[k] = t.ThetaFromSuction(k, geo[k] + 0.5 * thick[k] - tableMiddle, -1, -1);
            for (int k = j + 1; k <= m; ++k) th[k] = sat[k];

            hh[0] = geo[0];
            // Each layer's hydraulic head is the height of its middle minus the suction of its
            // content; node 0 is the surface.
            for (int k = 1; k <= m; ++k) hh[k] = 0.5 * (geo[k - 1] + geo[k]) - t.SuctionFromTheta(k, th[k], -1, -1);

            // From the bottom up: the uppermost layer of the lowest saturated stretch.
            outputs.thetaInGroundwaterLevel[r][c] = th[1];
            // Until a saturated layer is found, the distance is the full column depth as a
            // negative value.
            if (!fromDistance) outputs.groundwaterDistance[r][c] = geo[m] - geo[0];
            outputs.groundwaterLevel[r][c] = 0.0;
            int stretch = 0;
            // stretch is 0 before a saturated layer, 1 inside the stretch and 2 once it has ended.
            // E.g. with m = 5 and layers 3 to 5 saturated, k = 4 and then k = 3 set the level, and
            // k = 2 ends the stretch. The level is then 3, its content th[2] and its distance
            // geo[2] - geo[0], the top of layer 3.
            for (int k = m - 1; k >= 1; --k) {
                const bool saturated = th[k] > kSaturatedShare * sat[k];
                if (saturated && stretch != 2) {
                    outputs.groundwaterLevel[r][c] = k;
                    outputs.thetaInGroundwaterLevel[r][c] = th[k - 1];
                    if (!fromDistance) outputs.groundwaterDistance[r][c] = geo[k - 1] - geo[0];
                    stretch = 1;
                } else if (!saturated && stretch == 1) {
                    stretch = 2;
                } else if (sat[k] != th[m]) {
                    stretch = 2;
                }
            }
            // Only the lowest layer saturated: the table lies in it.
            if (outputs.groundwaterLevel[r][c] == 0.0) {
                outputs.groundwaterLevel[r][c] = m;
                outputs.thetaInGroundwaterLevel[r][c] = th[m - 1];
                if (!fromDistance) outputs.groundwaterDistance[r][c] = geo[m - 1] - geo[0];
            }
        }
    }
}

// Sets the lower-boundary temperature when this module owns it and writes that grid, then fills
// the frozen-soil grid with each valid column's depth.
void unsatzonmodellklasse::FinishLowerBoundary() {
    const double nodata = domain.nodata;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
    const int m = config.maxLayerCount;
    if (ownLowerBoundary) {
        // The temperature is the base plus the lapse rate times the surface elevation; e.g. a base
        // of 5, a rate of -0.006 and 1000 m give -1. Cells outside the valid columns get nodata.
        for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
            for (long c = 1; c <= domain.ncols; ++c)
                outputs.lowerBoundaryTemperature[r][c] =
                    c >= validColumns[r].first && c <= validColumns[r].last && ValidCell(r, c)
                        ? config.dTModLowBoundBase + config.dTModLapseRate * outputs.geodeticHeads[r][c][0]
                        : nodata;
        });
        // The process number is padded to three digits, so process 7 gives
        // T_Lower_Boundary_Condition_007.
        const std::string fileName =
            unsatzon::format_text("%s_%.03d", "T_Lower_Boundary_Condition", processNumber);
        // The result path is claimed before the working grid is written.
        claim_result_grid(*log, ResultGridPath(fileName),
                          "the grid \"T_Lower_Boundary_Condition\" of [" + moduleName + "]");
        WriteGrid(WorkingGridName(fileName), outputs.lowerBoundaryTemperature, writeAscii, writeDouble, writeNetcdf,
                  0.0, 0, 0, 0, 0, 0);
    }
    if (outputs.frozenSoilInGroundwater) {
        // The grid gets the depth from the surface to the bottom of layer m.
        for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                if (ValidCell(r, c))
                    outputs.frozenSoilInGroundwater[r][c] =
                        outputs.geodeticHeads[r][c][0] - outputs.geodeticHeads[r][c][m];
        });
    }
}

// Finds each cell's drainage layer. With an irrigation table, it also sets the irrigation content
// thresholds and the root zone's mean content and suction.
void unsatzonmodellklasse::DerivedGrids() {
    const int m = config.maxLayerCount;
    const double nodata = domain.nodata;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
    const long ncols = domain.ncols;

    if (outputs.drainageLevel) {
        // A drain below the profile has no layer: -1, no drain.
        std::vector<long> belowProfile(static_cast<size_t>(domain.lastRow) + 1, 0);
        for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ValidCell(r, c)) continue;
                const double* geo = outputs.geodeticHeads[r][c];
                // The drain is raised by 1 cm before the layers are searched. With 0.5 m layers, a
                // drain at 1.005 m becomes 0.995 and falls in layer 2, whose bottom is at 1.0 m. A
                // depth of 0.01 or less gives level 0.
                const double depth = inputs.drainageDepth[r][c] - 0.01;
                int level = -1;
                for (int d = 0; d <= m; ++d)
                    if (geo[0] - geo[d] >= depth) {
                        level = d;
                        break;
                    }
                if (level < 0) ++belowProfile[r];
                outputs.drainageLevel[r][c] = level;
            }
        });
        long count = 0;
        for (long n : belowProfile) count += n;
        if (count > 0)
            log_entry(*log, "WARNING: in ", moduleName, ": \"drainage_depth\" lies below the soil profile in ", count,
                      " cells; they get \"drainage_level\" -1 (no drainage)");
    }

    // Without an irrigation table, the root-zone grids are not filled either.
    if (!inputs.irrigationTable) return;
    const int irrigationCount = inputs.irrigationTable->count();
    const int landuseCount = landuseTable ? landuseTable->count() : 0;
    // The thresholds use layer 2, or layer 1 in a one-layer profile.
    const int thresholdLayer = std::min(2, m);
    FirstError errors;
    for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            const SoilType& t = SoilOf(r, c);
            const double* th = outputs.theta[r][c];
            // A code of 0 or below, or nodata, sets no thresholds, but the root-zone mean is still
            // computed.
            const double code = inputs.irrigationCodes[r][c];
            // 0 or below: no irrigation, as the code check has it.
            if (code != nodata && code > 0.0) {
                if (!(code >= 1.0 && code < irrigationCount + 1.0)) {
                    errors.record(unsatzon::cell_order(r, c, ncols), 32,
                                  "the irrigation code " + std::to_string(code) + " of the cell (row " +
                                      std::to_string(r) + ", column " + std::to_string(c) +
                                      ") is no entry of the irrigation table");
                    // A bad code, or a bad land use below, skips the rest of the cell, including
                    // its root-zone mean.
                    continue;
                }
                const IrrigationType& type = (*inputs.irrigationTable)[static_cast<int>(code)];
                outputs.sbLow[r][c] = t.ThetaFromSuction(thresholdLayer, type.psi_dry, -1, -1);
                double wet = type.psi_wet;
                // Method 4 takes the wet suction from the land use in the cell's first land-use
                // grid instead of from the irrigation type.
                if (type.method == 4) {
                    const double landuse = inputs.landuseGrid[1][r][c];
                    if (!(landuse >= 1.0 && landuse < landuseCount + 1.0)) {
                        errors.record(unsatzon::cell_order(r, c, ncols), 32,
                                      "the land use " + std::to_string(landuse) + " of the cell (row " +
                                          std::to_string(r) + ", column " + std::to_string(c) +
                                          ") is no entry of the land-use table");
                        continue;
                    }
                    wet = (*landuseTable)[static_cast<int>(landuse)].GetHReduDry();
                }
                outputs.sbHigh[r][c] = t.ThetaFromSuction(thresholdLayer, wet, -1, -1);
            }
            const double root = inputs.rootDepth[1][r][c];
            // A root depth of 0 or below uses layer 1's content; otherwise the depth integral of
            // the contents is divided by the root depth.
            const double mean =
                root <= 0.0 ? th[1] : unsatzon::depth_integral(t.thickness.data(), th, m, root, nodata) / root;
            outputs.sb1Grid[r][c] = mean;
            // The value stored is the layer-1 suction of that mean content.
            outputs.meanThetaInRootZone[r][c] = t.SuctionFromTheta(1, mean, -1, -1);
        }
    });
    errors.raise(*log);
}

// In reading order: a lake cell clears its own wedge before later cells look
// at it as a neighbour, so the walk stays serial.
void unsatzonmodellklasse::IceWedges() {
    const int m = config.maxLayerCount;
    const double nodata = domain.nodata;
    double** U = inputs.iceWedgeUpperDepth;
    double** L = inputs.iceWedgeLowerDepth;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long q = 1; q <= domain.ncols; ++q) {
            // With lake flow control, a lake cell clears its wedge depths to nodata and gets no
            // ice.
            if (config.lakeFlowControl && inputs.lakeCodes && inputs.lakeCodes[r][q] != nodata) {
                U[r][q] = L[r][q] = nodata;
                continue;
            }
            if (q < validColumns[r].first || q > validColumns[r].last || !ValidCell(r, q)) continue;
            double upper = 0.0, lower = 0.0, limit = 0.0;
            // A cell with both depths of its own grows ice down to its lower depth.
            if (U[r][q] != nodata && L[r][q] != nodata) {
                upper = U[r][q];
                lower = L[r][q];
                limit = lower;
            } else {
                // Otherwise the depths come from the first neighbour in reading order that has a
                // soil zone and both depths. The ice then reaches only half that lower depth, so a
                // neighbour's 3 m stops it at 1.5 m.
                static const int offsets[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                                  {0, 1},   {1, -1}, {1, 0},  {1, 1}};
                bool found = false;
                for (const auto& o : offsets) {
                    const long i = r + o[0], j = q + o[1];
                    if (i < 1 || i > domain.nrows || j < 1 || j > domain.ncols) continue;
                    if (inputs.soilZoneGrid[i][j] == nodata || U[i][j] == nodata || L[i][j] == nodata) continue;
                    upper = U[i][j];
                    lower = L[i][j];
                    limit = 0.5 * lower;
                    found = true;
                    break;
                }
                // A cell with no such neighbour keeps its column unchanged.
                if (!found) continue;
            }
            const SoilType& t = SoilOf(r, q);
            double* geo = outputs.geodeticHeads[r][q];
            double* th = outputs.theta[r][q];
            double* ice = outputs.excessIceFactor[r][q];
            double depth = 0.0;
            for (int k = 1; k <= m; ++k) {
                const double thick = t.thickness[k];
                depth += thick;
                // depth is the bottom of layer k in the stretched column. A layer whose bottom is
                // at or above the wedge top keeps its head, and since depth only grows, all such
                // layers come before any stretched one.
                if (upper >= depth) {
                    ice[k] = nodata;
                } else if (depth < limit) {
                    // Ice at 918 kg/m3 doubles the layer: its own soil and as much again of ice.
                    ice[k] = thick * 0.918 * 1000.0;
                    geo[k] = geo[k - 1] - 2.0 * thick;
                    // E.g. a 0.5 m layer with theta_sat 0.4 gets ice 459 and a content of (0.2 +
                    // 0.459) / 1.0 = 0.659 over its doubled thickness.
                    th[k] = (thick * t.theta_sat[k] + ice[k] / 1000.0) / (2.0 * thick);
                    // Adding the thickness a second time keeps the layers below measured in the
                    // stretched column.
                    depth += thick;
                } else {
                    ice[k] = nodata;
                    // Layers beyond the limit are chained to the head above, so they move down
                    // with any stretched layer.
                    geo[k] = geo[k - 1] - thick;
                }
            }
        }
}

// Uses the glacierized cells as the glacier grid when they and a mass balance both exist, and adds
// a zone statistic for them. Otherwise it takes the ice-firn grid when that grid or a mass balance
// exists. Shares are counted only when a grid was chosen.
void unsatzonmodellklasse::GlacierShares(StatisticTableEntry* table, int tableSize) {
    if (inputs.glacierizedCells && inputs.glacierMassBalance) {
        inputs.glacierGrid = inputs.glacierizedCells;
        const std::string& sb2 = config.files.sb2Stat.name;
        const std::size_t dot = sb2.rfind('.');
        // The file name is the sb2 name with _immo put before its last dot, or at its end:
        // sb2.stat gives sb2_immo.stat, and sb2 gives sb2_immo.
        OutputItem immo{dot == std::string::npos ? sb2 + "_immo" : sb2.substr(0, dot) + "_immo" + sb2.substr(dot),
                        config.files.sb2Stat.code};
        outputs.glacierStatistic =
            MakeStatistic(immo, 5, "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ",
                          table, tableSize);
    } else if (inputs.iceFirn || inputs.glacierMassBalance) {
        // With only a mass balance, this takes the ice-firn pointer as it stands; if that pointer
        // is null, the return below skips the count.
        inputs.glacierGrid = inputs.iceFirn;
    }
    if (!inputs.glacierGrid) return;
    CountGlacierShares();
}

void unsatzonmodellklasse::CountGlacierShares() {
    // Every process gets zeroed entries, one per zone plus slot 0, but only process 0 fills them.
    outputs.glacierShares.assign(static_cast<size_t>(zoneCount) + 1, GlacierShare{});
    if (processNumber != 0) return;
    const double nodata = domain.nodata;
    // The walk covers rows 1..nrows, not only this process's rows.
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const double zone = inputs.soilZoneGrid[r][c];
            if (zone == nodata) continue;
            GlacierShare& s =
                outputs.glacierShares[static_cast<size_t>(inputs.soilZoneIndex[static_cast<size_t>(zone)])];
            const double g = inputs.glacierGrid[r][c];
            // A share of 0.3 adds 0.3 to glacierSum and 0.7 to iceFreeSum and flags the zone; a
            // share of 0 or below adds 1 to iceFreeSum.
            if (g > 0.0) {
                s.flag = 1;
                s.glacierSum += g;
                s.iceFreeSum += 1.0 - g;
            } else {
                s.iceFreeSum += 1.0;
            }
        }
}

void unsatzonmodellklasse::StartOfRunReport() {
    const int m = config.maxLayerCount;
    if (state.controlPointOwned && ValidCell(config.controlRow, config.controlColumn)) {
        const SoilType& t = SoilOf(config.controlRow, config.controlColumn);
        const double* th = outputs.theta[config.controlRow][config.controlColumn];
        double water = 0.0;
        // A content times a thickness in m, times 1000, gives mm: two 0.5 m layers at 0.3 hold 300
        // mm.
        for (int k = 1; k <= m; ++k) water += 1000.0 * th[k] * t.thickness[k];
        unsatzon::append_model_log(*log, processNumber,
                                   unsatzon::format_text("soil water content (for control point r=%d c=%d) at "
                                                         "model-start: %lf mm\n",
                                                         config.controlRow, config.controlColumn, water));
    }
    if (processNumber != 0) return;

    // Per-row sums added in row order: the same figures for every thread count.
    struct Sums {
        double soil = 0.0, glacier = 0.0, weight = 0.0;
    };
    std::vector<Sums> rows(static_cast<size_t>(domain.lastRow) + 1);
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
    for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
        Sums& s = rows[static_cast<size_t>(r)];
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Only cells with a soil zone above 0 enter the means.
            if (!ValidCell(r, c) || !(inputs.soilZoneGrid[r][c] > 0.0)) continue;
            const SoilType& t = SoilOf(r, c);
            const double* th = outputs.theta[r][c];
            // The glacier share is clamped to 0..1 before it splits the cell.
            const double g = inputs.glacierGrid ? std::clamp(inputs.glacierGrid[r][c], 0.0, 1.0) : 0.0;
            const double w = relCellArea && relCellArea[r][c] > domain.nodata ? relCellArea[r][c] : 1.0;
            double soil = 0.0, full = 0.0;
            for (int k = 1; k <= m; ++k) {
                soil += t.thickness[k] * th[k];
                full += t.thickness[k] * t.theta_sat[k];
            }
            // The ice-free part counts the water the column holds, and the glaciated part its full
            // saturated content. E.g. w = 1, g = 0.25, 0.6 m held and 0.8 m saturated give 0.45
            // and 0.2.
            s.soil += w * (1.0 - g) * soil;
            s.glacier += w * g * full;
            s.weight += w;
        }
    });
    Sums total;
    for (const Sums& s : rows) {
        total.soil += s.soil;
        total.glacier += s.glacier;
        total.weight += s.weight;
    }
    // Over no cell the means are 0, not a division by 0.
    const double unglacierized = total.weight != 0.0 ? total.soil / total.weight : 0.0;
    const double glacierized = total.weight != 0.0 ? total.glacier / total.weight : 0.0;
    // The figure for all cells is the sum of the two means.
    unsatzon::append_model_log(
        *log, 0, unsatzon::format_text("mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                                 unglacierized + glacierized) +
               unsatzon::format_text("mean soil water content for unglacierized or only partly unglacierized cells "
                                     "at model-start: %lf m^3/m^2\n",
                                     unglacierized) +
               unsatzon::format_text("mean soil water content for partly or completely glacierized cells at "
                                     "model-start: %lf m^3/m^2\n",
                                     glacierized));
}
