// The interpolation step: one record of an input onto its result grid, the
// post-processing, scenarios, the HRU copy and the zone statistic; and the
// same at single points for the precipitation correction.
#include <omp.h>

#include <cmath>
#include <sstream>
#include <string>

#include "core/parallel.h"
#include "core/signals.h"
#include "gridio/zonalstatistic.h"
#include "meteo/meteo_geometry.h"
#include "meteo/meteointerpol.h"
#include "setup/spin_up.h"

namespace {

// The two flags are separate bits: a cell can carry both, and ReportFlaggedCells tests each bit on
// its own.
constexpr unsigned char kWarnCell = 1;     // no station within the radius, warned per cell
constexpr unsigned char kInvalidValue = 2;  // the kernel had no value; its post-processed stand-in was written

// All five fields must match; any other members of StepDate take no part in the comparison.
bool same_date(const StepDate& a, const StepDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

// Rule line that frames the date-mismatch error written by Interpolate.
const char* kRule = "-----------------------------------------------------------------------------";

}  // namespace

// ------------------------------------------------------------ neighbourhoods

long meteointerpol::LinearCell(int row, int col) const {
    // Index into the flat per-cell arrays (noStationCells, the weight cache). cellStart[row] is
    // the index of the row's first valid column. For example, if row 3 starts at 120 and its first
    // valid column is 5, column 7 maps to 122. The column must lie within validColumns[row].
    return cellStart[static_cast<size_t>(row)] + (col - validColumns[row].first);
}

// Numbers the valid cells row by row, so that one long index addresses each cell. cellStart has
// nrows + 2 entries, so row indexes up to nrows + 1 stay in range.
void meteointerpol::BuildNeighbourCaches() {
    cellStart.assign(static_cast<size_t>(domain.nrows) + 2, 0);
    long total = 0;
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
        cellStart[static_cast<size_t>(r)] = total;
        const long n = validColumns[r].last - validColumns[r].first + 1;
        // A row with last < first adds nothing, so its cellStart equals that of the next row.
        if (n > 0) total += n;
    }
    cellTotal = total;
    // Sized for every method, because InterpolateCells writes a flag for each valid cell whether
    // or not weights are cached.
    noStationCells.assign(static_cast<size_t>(total), 0);
    const bool idw = method == kIdw || method == kIdwRegression || method == kBilinear ||
                     method == kBilinearGradients || method == kIdwEdr;
    // Only the inverse-distance and bilinear families use the weight cache, and they need at least
    // one station in the first set.
    if (!idw || stationCount[0] == 0) return;
    // With anisotropy the stations are given in turned coordinates, and xScale shrinks their x
    // distances. This matches how inverse_distance scales dx. The cells always use the turned
    // coordinates, the same ones InterpolateCells hands to the direct kernels.
    const bool turned = anisotropyRatio < 1.0;
    CellLayout cells{domain.firstRow, domain.lastRow, validColumns, cellStart.data(), cellTotal, cellXRot, cellYRot};
    const StationLayout stations{stationCount[0], (turned ? stationXRot[0] : stationX[0]).data(),
                                 (turned ? stationYRot[0] : stationY[0]).data(), turned ? anisotropyRatio : 1.0};
    // A false return from Build is only logged here. InterpolateCells decides between the cached
    // and the direct path through idwWeights.built().
    if (!idwWeights.Build(cells, stations, IdwRuleOf(), weightCacheBudgetBytes))
        log_entry(*log, "INFO: ", name, ": the stations within the search radius of every cell exceed ",
                  static_cast<double>(weightCacheBudgetBytes) / 1048576.0,
                  " MiB; the weights are computed at every step");
}

// A ratio below 1 selects the turned kernel; a ratio of 1 or more selects the plain one.
double meteointerpol::Idw(int s, double* work, double x, double y) {
    return anisotropyRatio < 1.0 ? InverseDistanceAnisotropic(s, work, x, y) : InverseDistance(s, work, x, y);
}

// ----------------------------------------------------------------- scenarios

void meteointerpol::StartScenarioMonth(long month) {
    // Folds any month number into 1..12. For example, 0 gives ((−1 % 12 + 12) % 12) + 1 = 12, and
    // 13 gives 1.
    const int m = static_cast<int>(((month - 1) % 12 + 12) % 12 + 1);
    // The grid is read again only when the month changes.
    if (scenarioGrid && m == scenarioMonth) return;
    const std::string& file = scenarioGridNames[m];
    // The first call creates the grid and remembers its table entry; later months reuse both.
    if (!scenarioGrid) {
        scenarioGrid = own.Grid(OwnedGrids::Rows{1, domain.nrows}, {file, "scenariogrid_" + name, 0, 0},
                                "no more free grids in memeory, (max. ", kGridTableLimit, ")!");
        scenarioGridEntry = own.LastIndex();
    }
    // Each month is read into the same rows and entry.
    for (int r = 1; r <= domain.nrows; ++r)
        for (int c = 1; c <= domain.ncols; ++c) scenarioGrid[r][c] = domain.nodata;
    // Every cell holds nodata before the month's file is read, so no value of the previous month
    // is left in a cell as it stands.
    ReadGrid(file, &scenarioGrid, 1, false, true, 0.0, true, false, 0, false, false);
    // Registers the entry again under this month's file name.
    RegisterGrid(scenarioGridEntry, file, scenarioGrid, nullptr, 0, "scenariogrid_" + name, 0, 1, domain.nrows);
    // Remembered for the check at the top of this method.
    scenarioMonth = m;
}

// Each table row has 16 doubles. S(k) = t[k+2] holds the value of month k (t[3]..t[14]), and t[15]
// receives the day's value. The blend runs between mid-month anchors, and its two weights sum to 1
// in both branches. For example, day 20 of a 30-day month gives 25/30·S(m) + 5/30·S(m+1).
void meteointerpol::UpdateScenarioDay(long month, long day) {
    const int m = static_cast<int>(((month - 1) % 12 + 12) % 12 + 1);
    const double d = static_cast<double>(day);
    // Row 0 of the table is never touched; the rows run from 1 to scenarioCount.
    for (int row = 1; row <= scenarioCount; ++row) {
        double* t = scenarioTable.data() + static_cast<size_t>(row) * 16;
        auto S = [t](int k) { return t[k + 2]; };
        if (day > 15) {
            // After day 15 the blend runs towards the next month; December wraps to January.
            const int n = m % 12 + 1;
            const double days = daysPerMonth[m];
            t[15] = ((days - d + 15) / days) * S(m) + ((d - 15) / days) * S(n);
        } else {
            // Up to day 15 the blend runs from the previous month, and the divisor is that month's
            // length. For example, day 15 after a 31-day month gives 1/31·S(p) + 30/31·S(m).
            const int p = m == 1 ? 12 : m - 1;
            const double days = daysPerMonth[p];
            t[15] = ((16 - d) / days) * S(p) + ((days - 16 + d) / days) * S(m);
        }
    }
}

double meteointerpol::ScenarioFactor(int row, int col, double x, double y) {
    // Methods 5 and 6 take the monthly grid cell; this gives 0 before any grid has been read.
    if (scenarioMethod == 5 || scenarioMethod == 6) return scenarioGrid ? scenarioGrid[row][col] : 0.0;
    // Nearest table row by squared distance to (t[1], t[2]). The test `<=` hands ties to the later
    // row. A point farther than about 3.2e7 from every row, or an empty table, yields factor 0.
    double best = 1e15;
    int found = 0;
    for (int r = 1; r <= scenarioCount; ++r) {
        const double* t = scenarioTable.data() + static_cast<size_t>(r) * 16;
        const double q = (t[1] - x) * (t[1] - x) + (t[2] - y) * (t[2] - y);
        if (q <= best) {
            best = q;
            found = r;
        }
    }
    return found == 0 ? 0.0 : scenarioTable[static_cast<size_t>(found) * 16 + 15];
}

// The order is fixed: scale, then replace out-of-limit values, then apply the scenario, then the
// scaling grid.
double meteointerpol::PostProcess(int row, int col, double v, double x, double y, bool withScalingGrid) {
    v = v * scalingFactor;
    // Out-of-limit values are replaced by the configured replacements, not clamped to the limits.
    if (v < lowerLimit) {
        v = lowerReplacement;
    } else if (v > upperLimit) {
        v = upperReplacement;
    }
    if (scenarioUse == 1) {
        const double F = ScenarioFactor(row, col, x, y);
        // Methods 1 and 5 add the factor; every other method multiplies by it.
        v = (scenarioMethod == 1 || scenarioMethod == 5) ? v + F : v * F;
    }
    // Only the grid pass applies the scaling grid; the point path passes false.
    if (withScalingGrid && scalingGrid) v = v * scalingGrid[row][col];
    return v;
}

// ------------------------------------------------------------------ the step

void meteointerpol::LogProgress(const StepDate& date) {
    // No progress line is written from inside a parallel region.
    if (omp_in_parallel()) return;
    const long interval = outputInterval < 1 ? 1 : outputInterval;
    // t is the minute of day at the end of the step. For example, hour 5, minute 0 and a 1-hour
    // step give 360; with an interval of 3 hours, 360 % 180 == 0 and the line is written. Hour 0
    // is skipped unless the interval is 1.
    const long t = 60 * date.hour + static_cast<long>(date.minute + 60.0 * timeStepHours);
    if (!(interval == 1 || (t % (60 * interval) == 0 && date.hour != 0))) return;
    std::string line = name;
    // The name is right-aligned to 20 characters.
    if (line.size() < 20) line.insert(0, 20 - line.size(), ' ');
    line += " " + std::to_string(date.day) + "." + std::to_string(date.month) + "." + std::to_string(date.year) +
            " " + std::to_string(date.hour);
    // Minutes are shown only for sub-hourly model steps.
    line += (modelTimeStepMinutes >= 1 && modelTimeStepMinutes <= 59) ? ":" + std::to_string(date.minute) + " h "
                                                                      : ". h ";
    if (scenarioUse == 1) line += "using scenarios!";
    log_entry(*log, line);
}

void meteointerpol::ReadReadyMadeGrid() {
    // Default SIGINT handling is restored around the read; the handler is installed again
    // afterwards.
    restore_default_sigint();
    // "-9999" as the name means no new grid for this step. The last valid name, kept in
    // gridFileName[1], is read instead.
    if (gridFileName[0] != "-9999") {
        ReadGrid(gridFileName[0], &resultGrid, 1, false, false, 0.0, false, true, 0, false, true);
        gridFileName[1] = gridFileName[0];
    } else if (!gridFileName[1].empty()) {
        ReadGrid(gridFileName[1], &resultGrid, 1, false, false, 0.0, false, true, 0, false, true);
    } else {
        // Reached when the list has given no valid name yet.
        fail(*log, 1050,
             "interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and no last valid "
             "grid name present (i.e., simulation starts, when input list file contains -9999 only)");
    }
    install_sigint_handler();
}

void meteointerpol::Interpolate(StepDate date) {
    const StepDate& own = currentDate;
    // A record whose date differs from the step is fatal (code 52). The message quotes both dates
    // and where each came from.
    if (!same_date(date, own))
        fail(*log, 52, kRule, "\nerror in date columns of ", name,
             "\n\nfirst Meteo data set (this is the set from which data is get:\n", date.day, ".", date.month, ".",
             date.year, " ", date.hour, ":", date.minute, " h\n\nbut in ", name, ":\n", own.day, ".", own.month, ".",
             own.year, " ", own.hour, ":", own.minute, " h\n\n", kRule, "\n",
             // Which file and line broke the sequence: the step's or this input's.
             stepSource && stepSource != this ? "the step's date is that of " + stepSource->name + ", " +
                                                    stepSource->RecordOrigin() + ";\n"
                                              : std::string(),
             "the date of ", name, " is that of ", RecordOrigin());
    // The grids are looked up each step until found (entry > 0), then kept.
    if (!mpiRegions)
        if (int e = FindGrid("MPIRegions", true); e > 0) mpiRegions = (*gridTable)[e].grid;
    if (!mpiHelper)
        if (int e = FindGrid("MPIHelper", true); e > 0) mpiHelper = (*gridTable)[e].grid;
    LogProgress(date);
    if (scenarioUse == 1) {
        if (scenarioMethod == 5 || scenarioMethod == 6) {
            StartScenarioMonth(date.month);
        } else {
            UpdateScenarioDay(date.month, date.day);
        }
    }
    // A uniform record gives every cell its value: the splines are not needed.
    if ((method == kBicubicSpline || method == kSplineGradients) && !uniformRecord[0]) RunSplinePass();
    if (method == kReadGrid) ReadReadyMadeGrid();
    // The sums are cleared before the cells are filled and the serial pass adds to them; StoreStep
    // closes the step.
    statistic->ResetSums();
    InterpolateCells();

    const double D = domain.nodata;
    // The HRU copy reads another cell's result, so it runs only after InterpolateCells has written
    // every cell. The statistic sums are filled in the same single-threaded pass.
    const bool serialPass = hruOn || statistic->isOn();
    for (int r = domain.firstRow; serialPass && r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const double zone = zoneGrid[r][c];
            // The same cells that InterpolateCells skips are skipped here.
            if (zone == D || (mpiRegions && mpiRegions[r][c] != processNumber)) continue;
            // InterpolateCells wrote nodata for these cells. They now take the value of their
            // unit's master cell, and hruGrid holds the unit index.
            if (hruOn && hruMasterGrid[r][c] == D) {
                const HydrologicResponseUnit* u = (*hydrologicResponseUnits)[static_cast<size_t>(hruGrid[r][c])].get();
                resultGrid[r][c] = resultGrid[u->masterRow][u->masterColumn];
            }
            // Zone codes outside 0..largestZoneCode are not counted. zoneIndexTable maps a code to
            // its statistic slot, with weight 1.
            if (zone >= 0 && zone <= largestZoneCode)
                statistic->AddValue(r, static_cast<int>(c), zoneIndexTable[static_cast<int>(zone)], resultGrid[r][c],
                                    1.0);
        }
    // Stamped with this input's own date, which has already been checked against the step.
    statistic->StoreStep(own.year, own.month, own.day, own.hour, own.minute);
}

void meteointerpol::InterpolateCells() {
    const double N = nodataValue;
    // Lies just below −N, so each `v < -N` test catches it. For example, N = 9999 gives −10000.
    const double invalid = -N - 1.0;
    const double D = domain.nodata;
    const bool regression = method == kRegression || method == kEdr;
    // Set 1's first intercept tells whether the regression of this step is usable.
    const bool regressionValid = regressionParameters[1][1] >= -N;

    bool uniform = false;
    double u = invalid;
    // For a uniform record the first valid station value is used for every cell. If no station is
    // valid, u keeps v[1], which stays below −N.
    if (!regression && method != kReadGrid && uniformRecord[0]) {
        uniform = true;
        double* v = stationValues[0].data();
        u = v[1];
        for (int i = 1; i <= stationCount[0]; ++i)
            if (v[i] >= -N) {
                u = v[i];
                break;
            }
        v[1] = u;  // once, before the cells read it
    }
    // True means this step has no usable value at all. Such cells `continue` below without
    // writing, so they keep their earlier value.
    NoteOutage(regression ? !regressionValid : uniform && u < -N);
    const bool thiessen = method == kThiessen || method == kThiessenLapseRate;
    // The nearest-station cache is refreshed from this step's values before any thread reads
    // Nearest.
    if (thiessen) {
        CellLayout cells{domain.firstRow, domain.lastRow, validColumns, cellStart.data(), cellTotal, cellX, cellY};
        const StationLayout stations{stationCount[0], stationX[0].data(), stationY[0].data(), 1.0};
        nearestCache.Update(cells, stations, stationValues[0].data(), -N, method == kThiessen);
    }
    const bool useCache = idwWeights.built();
    const double* values1 = stationValues[0].data();
    // A missing second station set falls back to the first.
    const double* values2 = stationCount[1] > 0 ? stationValues[1].data() : values1;
    const double f = idwFraction;
    // With no fixed upper lapse rate (below −9998), both are passed as −9999.
    const double h = fixedUpperLapseRate > -9998.0 ? upperInversion : -9999.0;
    const double U = fixedUpperLapseRate > -9998.0 ? fixedUpperLapseRate : -9999.0;
    // Per-cell warnings apply only to the inverse-distance methods.
    const bool warnable = warningsOn && (method == kIdw || method == kIdwRegression || method == kIdwEdr);
    // Stations are indexed from 1, so count + 1 slots are needed; the extra slot is spare.
    const size_t workSize = static_cast<size_t>(std::max(stationCount[0], stationCount[1])) + 2;

    long flagged = 0;
    // A row of cells; `work` is the thread's scratch for the station weights.
    auto row = [&](int r, double* work, long& flaggedHere) {
        const long first = validColumns[r].first;
        double* out = resultGrid[r];
        for (long c = first; c <= validColumns[r].last; ++c) {
            // The same index as LinearCell, computed inline.
            const long cell = cellStart[static_cast<size_t>(r)] + (c - first);
            const double X = cellX[r][c], Y = cellY[r][c];
            // Cleared first, so a skipped or unchanged cell carries no flag from an earlier step.
            noStationCells[static_cast<size_t>(cell)] = 0;
            // Cells outside the window, in the nodata zone, of another process or HRU followers
            // get nodata.
            if (X < windowXMin || X > windowXMax || Y < windowYMin || Y > windowYMax || zoneGrid[r][c] == D ||
                (mpiRegions && mpiRegions[r][c] != processNumber) || (hruOn && hruMasterGrid[r][c] == D)) {
                out[c] = D;
                continue;
            }
            const double Xr = cellXRot[r][c], Yr = cellYRot[r][c];
            const double z = elevationGrid[r][c];
            auto idw = [&](int s) {
                // The cached weights select the set through the value pointer; the direct kernels
                // take s and the thread's work array.
                if (useCache) return idwWeights.Evaluate(cell, s == 1 ? values1 : values2, -N, invalid);
                return anisotropyRatio < 1.0 ? InverseDistanceAnisotropic(s, work, Xr, Yr)
                                             : InverseDistance(s, work, Xr, Yr);
            };
            auto bilinear = [&](int s) {
                return BilinearWith(s, r, static_cast<int>(c), Xr, Yr, [&] {
                    if (useCache) return idwWeights.Evaluate(cell, s == 1 ? values1 : values2, -N, invalid);
                    return InverseDistanceAnisotropic(s, work, Xr, Yr);
                });
            };
            double v;
            unsigned char flag = 0;
            if (regression) {
                // With no valid regression the cell keeps its previous value.
                if (!regressionValid) continue;
                v = AltitudeRegression(r, static_cast<int>(c), X, Y, z);
            } else if (uniform) {
                // The same applies when the uniform record holds no valid value.
                if (u < -N) continue;
                v = method == kThiessenLapseRate
                        ? LapseRateValue(nearestCache.Nearest(cell), z, lapseRate, h, U)
                        : u;
            } else {
                switch (method) {
                case kIdw:
                    v = idw(1);
                    if (v < -N && warnable) flag = kWarnCell;
                    break;
                case kIdwRegression:
                case kIdwEdr:
                    if (regressionValid) {
                        const double reg = AltitudeRegression(r, static_cast<int>(c), X, Y, z);
                        const double i = idw(1);
                        if (i < -N && warnable) flag = kWarnCell;
                        // If inverse distance has no value, the regression alone is used.
                        // Otherwise they are blended: with f = 0.7, i = 10 and reg = 14, the
                        // result is 0.7·10 + 0.3·14 = 11.2.
                        v = i < -N ? reg : f * i + (1 - f) * reg;
                    } else {
                        v = idw(1);
                        if (v < -N && warnable) flag = kWarnCell;
                    }
                    break;
                case kThiessen: {
                    const int k = nearestCache.Nearest(cell);
                    // Index 0 means no nearest station was found.
                    v = k == 0 ? invalid : values1[k];
                    break;
                }
                case kBilinear:
                    v = bilinear(1);
                    break;
                case kBilinearGradients: {
                    const double P = bilinear(1), Q = bilinear(2);
                    // an invalid part makes no sum with the elevation
                    v = (P < -N || Q < -N) ? invalid : P + Q * z;
                    break;
                }
                case kBicubicSpline:
                    // the spline value of the cell, or inverse distance weighting where it has none
                    v = out[c] > D + 0.01 ? out[c] : idw(1);
                    break;
                case kSplineGradients: {
                    const double g = mesh.method8Grid[r][c];
                    v = out[c] > D + 0.01 && g > D + 0.01 ? out[c] + g * z : idw(1);
                    break;
                }
                case kReadGrid:
                    // The grid read in ReadReadyMadeGrid is post-processed in place.
                    v = out[c];
                    break;
                case kThiessenLapseRate:
                    v = LapseRateValue(nearestCache.Nearest(cell), z, lapseRate, h, U);
                    break;
                default:
                    v = invalid;
                    break;
                }
            }
            // The read-grid method is never flagged as invalid.
            if (v < -N && method != kReadGrid) flag |= kInvalidValue;
            noStationCells[static_cast<size_t>(cell)] = flag;
            if (flag) ++flaggedHere;
            out[c] = PostProcess(r, static_cast<int>(c), v, X, Y, true);
        }
    };
    // Each thread gets its own work array. The flag counts are summed through the reduction, and
    // the schedule is taken at run time.
    if (worth_threads(cellTotal)) {
#pragma omp parallel
        {
            std::vector<double> workArray(workSize, 0.0);
#pragma omp for schedule(runtime) reduction(+ : flagged)
            for (int r = domain.firstRow; r <= domain.lastRow; ++r) row(r, workArray.data(), flagged);
        }
    } else {
        std::vector<double> workArray(workSize, 0.0);
        for (int r = domain.firstRow; r <= domain.lastRow; ++r) row(r, workArray.data(), flagged);
    }

    if (flagged > 0) ReportFlaggedCells();
}

// kept == true means no valid value this step. The warning is written once, when an outage starts;
// a valid step ends the outage and records the date.
void meteointerpol::NoteOutage(bool kept) {
    if (!kept) {
        inOutage = false;
        validStepSeen = true;
        lastValidDate = currentDate;
        return;
    }
    if (inOutage) return;
    inOutage = true;
    auto date = [](const StepDate& d) {
        return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
               std::to_string(d.hour) + ":" + (d.minute < 10 ? "0" : "") + std::to_string(d.minute);
    };
    // Lower and upper inversion at one height leave no line to join the two
    // groups of the elevation regression whenever their lines cross outside
    // the tolerance: a set-up that fails with any station data.
    std::string cause;
    // These are the two regression methods that join two elevation groups, per the message below.
    if ((method == 10 || method == 11) && lowerInversion > 0.0 && lowerInversion == upperInversion) {
        std::ostringstream text;
        text << "; the elevation regression's lower and upper inversion are both " << lowerInversion
             << " m, so no line joins its two groups (stations up to " << lowerInversion
             << " m and above) when their lines cross outside the tolerance of " << inversionTolerance
             << " m: give an upper inversion above the lower one";
        cause = text.str();
    }
    log_entry(*log, "WARNING: ", name, ": no valid value from ", date(currentDate), " on; every cell keeps ",
              validStepSeen ? "its value of " + date(lastValidDate) : std::string("the value it had before"),
              " until a record holds one again (reported once per outage)", cause);
}

// Messages in row order, whatever the threads did.
void meteointerpol::ReportFlaggedCells() {
    // Walks the flags in row order, so the log order does not depend on the threads.
    long invalidCells = 0;
    double firstStandIn = 0.0;
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const unsigned char flag = noStationCells[static_cast<size_t>(LinearCell(r, static_cast<int>(c)))];
            if (flag & kWarnCell)
                log_entry(*log, method == kIdw ? "WARNING:  at x=" : "WARNING: at x=", cellXRot[r][c], ", y=",
                          cellYRot[r][c], " ", "no station within the specified search radius!");
            // Cells of the inverse-distance-with-regression methods are not counted here.
            if ((flag & kInvalidValue) && method != kIdwRegression && method != kIdwEdr) {
                if (invalidCells == 0) firstStandIn = resultGrid[r][c];
                ++invalidCells;
            }
        }
    // The summary is written once for the life of this input.
    if (invalidCells > 0 && !summaryWarningDone) {
        summaryWarningDone = true;
        log_entry(*log, "WARNING: ", name, ": ", invalidCells, " cells had no valid station to interpolate from at ",
                  currentDate.day, ".", currentDate.month, ".", currentDate.year, " ", currentDate.hour,
                  " h and got the value for missing data after scaling and limits (", firstStandIn,
                  "); reported once per input");
    }
}

// ------------------------------------------------------------------- points

double meteointerpol::InterpolateAtPoint(double* work, double x, double y, double z) {
    // Points refresh the day's scenario blend on each call.
    if (scenarioUse == 1) UpdateScenarioDay(currentDate.month, currentDate.day);
    const double D = domain.nodata;
    double xr = x, yr = y;
    // Turned only when both coordinates are present.
    if (anisotropyRatio < 1.0 && x != D && y != D) {
        double radius;
        turn_point(xllcorner, yllcorner, anisotropySlope, x, y, xr, yr, radius);
    }
    // Bounded before the integer part is taken: a point far outside is a border cell.
    auto cells_from = [](double d) { return static_cast<long>(std::fmax(-1e9, std::fmin(1e9, d))); };
    // Row 1 is the top. For example, with nrows 100 and a point 250 above yllcorner with cellsize
    // 100, the result is 100 − 2 = 98. Truncation goes toward zero, so a point just below
    // yllcorner also lands in row 100.
    long row = domain.nrows - cells_from((y - yllcorner) / cellsize);
    long col = cells_from((x - xllcorner) / cellsize) + 1;
    row = std::min<long>(std::max<long>(row, 1), domain.nrows);
    col = std::min<long>(std::max<long>(col, 1), domain.ncols);
    // The grids hold the own rows only.
    row = std::min<long>(std::max<long>(row, domain.firstRow), domain.lastRow);
    const int r = static_cast<int>(row), c = static_cast<int>(col);
    const double N = nodataValue;
    const double ix = anisotropyRatio < 1.0 ? xr : x;
    const double iy = anisotropyRatio < 1.0 ? yr : y;
    const double f = idwFraction;
    double v;
    switch (method) {
    // Method 0 and the read-grid method take the grid cell's value.
    case 0:
    case kReadGrid:
        v = resultGrid[r][c];
        break;
    case kIdw:
        v = Idw(1, work, ix, iy);
        break;
    case kRegression:
    case kEdr:
        v = AltitudeRegression(r, c, x, y, z);
        break;
    case kIdwRegression:
    case kIdwEdr: {
        const double i = Idw(1, work, ix, iy);
        const double reg = AltitudeRegression(r, c, x, y, z);
        // Each part stands in for the other when invalid. If both are invalid, the invalid
        // regression value is returned.
        v = i < -N ? reg : reg < -N ? i : f * i + (1 - f) * reg;
        break;
    }
    case kThiessen:
        v = NearestStation(1, work, x, y);
        break;
    case kBilinear:
        // Bilinear works in turned coordinates.
        v = Bilinear(1, r, c, work, xr, yr);
        break;
    case kBilinearGradients: {
        const double P = Bilinear(1, r, c, work, xr, yr), Q = Bilinear(2, r, c, work, xr, yr);
        v = (P < -N || Q < -N) ? -N - 1.0 : P + Q * elevationGrid[r][c];
        break;
    }
    case kBicubicSpline:
    case kSplineGradients:
        // At points, the spline methods use the station nearest the cell centre.
        v = NearestStation(1, work, cellX[r][c], cellY[r][c]);
        break;
    case kThiessenLapseRate: {
        const double h = fixedUpperLapseRate > -9998.0 ? upperInversion : -9999.0;
        const double U = fixedUpperLapseRate > -9998.0 ? fixedUpperLapseRate : -9999.0;
        v = NearestStationWithLapseRate(x, y, z, lapseRate, h, U);
        break;
    }
    default:
        v = -N - 1.0;
        break;
    }
    // An invalid value is returned raw, without post-processing. The warning comes once per input.
    if (v < -N) {
        if (!pointWarningDone) {
            pointWarningDone = true;
            log_entry(*log, "WARNING: ", name, ": no value at the point x=", x, ", y=", y, ", z=", z,
                      " (no valid station within the search radius); reported once per input");
        }
        return v;
    }
    return PostProcess(r, c, v, x, y, false);
}

// regressionParameters[set] holds the intercept/gradient pairs (1, 2), (4, 5), (7, 8) and the
// heights h1 = p[3] and h2 = p[6]. The first pair is stored apart. Both output arrays need 4
// entries.
void meteointerpol::GetRegressionParameters(int set, double& h1, double& h2, double* intercepts, double* gradients) {
    const bool has = (method == kRegression || method == kIdwRegression || method == kEdr || method == kIdwEdr) &&
                     set >= 1 && set <= regressionFileCount;
    // Non-regression methods and out-of-range sets get the invalid value everywhere.
    if (!has) {
        const double invalid = -nodataValue - 1.0;
        h1 = h2 = invalid;
        for (int i = 0; i <= 3; ++i) intercepts[i] = gradients[i] = invalid;
        return;
    }
    const double* p = regressionParameters[set];
    h1 = p[3];
    h2 = p[6];
    intercepts[0] = regressionIntercept0[set];
    gradients[0] = regressionGradient0[set];
    intercepts[1] = p[1];
    gradients[1] = p[2];
    intercepts[2] = p[4];
    gradients[2] = p[5];
    intercepts[3] = p[7];
    gradients[3] = p[8];
}

// Mirrors GetRegressionParameters, except that h1 (p[3]) is not written. An out-of-range set is
// ignored.
void meteointerpol::SetRegressionParameters(int set, const double* intercepts, const double* gradients, double h2) {
    if (set < 1 || set > regressionFileCount) return;
    double* p = regressionParameters[set];
    regressionIntercept0[set] = intercepts[0];
    regressionGradient0[set] = gradients[0];
    p[1] = intercepts[1];
    p[2] = gradients[1];
    p[4] = intercepts[2];
    p[5] = gradients[2];
    p[7] = intercepts[3];
    p[8] = gradients[3];
    p[6] = h2;
}

