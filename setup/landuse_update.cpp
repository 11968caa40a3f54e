// The per-step land-use update: the day's temperature sum and the vegetation
// duration every step; at the last step of a day the parameter grids of every
// cell and layer, the phenology and the vegetation-period marks.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "core/file_open.h"
#include "core/parallel.h"
#include "setup/defaultini.h"

namespace {

// The first failing cell of a parallel pass in row-major order; its query is
// run again on the real log, so the entry is the same for any thread count.
struct FirstFailure {
    // Holds LONG_MAX until a failure is recorded, so any real position replaces it; code stays 0
    // while nothing has failed, and that is what the caller tests.
    long position = LONG_MAX;
    int row = 0;
    long column = 0;
    int code = 0;
    // Runs in a named critical section and keeps only the smallest position, so when several
    // threads fail the row-major first cell wins whatever order they arrive in.
    void record(long at, int r, long c, int thrown) {
#pragma omp critical(tarnu_landuse_failure)
        {
            if (at < position) {
                position = at;
                row = r;
                column = c;
                code = thrown;
            }
        }
    }
};

}  // namespace

// Called on the first update step while airTemperature is still null; the air temperature grid is
// required, the root-zone moisture grid is optional.
void defaultini::BindPhenologyInputs() {
    const int e = FindGrid("temperature", false);
    // An index outside 1..999 counts as not found and goes to fail with code 33.
    if (e < 1 || e > 999)
        fail(*log, 33, "could not find grid with label \"", "temperature",
             "\". \nThis grid must be present (either by interpolating ",
             "or by reading or as standard grid) for using dynamic phenology");
    airTemperature = (*gridTable)[e].grid;
    const int theta = FindGrid("MeanThetaInRootZone", false);
    // RequireGrid is only reached once FindGrid has seen the grid; without it the pointer stays
    // null.
    rootZoneMoisture = theta > 0 ? (*gridTable)[RequireGrid("MeanThetaInRootZone")].grid : nullptr;
}

// Adds the step's share of the air temperature to the day's sum: with a 60-minute land-use step
// the weight is 60/1440, so 24 hourly steps at 10 °C sum to 10, the daily mean. Topmodel picks
// cells by the zone grid, the other build by ownership.
void defaultini::AddStepTemperature(bool topmodel, int landuseStep) {
    const double weight = landuseStep / 1440.0;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (topmodel ? zoneGrid[r][c] > domain.nodata : IsOwnCell(r, c))
                temperatureAvg[r][c] += weight * airTemperature[r][c];
}

void defaultini::CloseDayTemperature() {
    // The count grows by one per closed day and stops at 7, so the seven-slot sum below is divided
    // by the days seen so far.
    historyCount = std::min(historyCount + 1, 7);
    const double count = historyCount;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!IsOwnCell(r, c)) continue;
            double* h = temperatureHistory[r][c];
            // Shifts the history one day older and drops slot 7; slot 0 is not touched because it
            // holds the leaf-fall count of cold days.
            for (int i = 7; i > 1; --i) h[i] = h[i - 1];
            // Must run before the callers reset temperatureAvg to 0 at the day's end, or the
            // history would get a zero day.
            h[1] = temperatureAvg[r][c];
            double sum = 0.0;
            for (int i = 1; i <= 7; ++i) sum += h[i];
            temperatureMovingMean[r][c] = sum / count;
        }
    }
    WriteGridOutput(temperatureMovingMeanEntry, 1, 0);
}

// Runs every step, so the duration counts steps, not days: it grows while the start day has been
// set (0 or above) and the stop day has not come or is undefined (0 or below).
void defaultini::CountVegetationDuration(bool topmodel, int) {
    const int layers = landuseLayerCount;
    const double nodata = domain.nodata;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols * layers;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const bool valid = topmodel ? zoneGrid[r][c] > nodata : IsOwnCell(r, c);
            for (int k = 1; k <= layers; ++k) {
                const size_t at = static_cast<size_t>(k);
                double& duration = landuseGrids[kVegetationDuration][at][r][c];
                if (valid) {
                    if (landuseGrids[kVegetationStart][at][r][c] >= 0.0 &&
                        landuseGrids[kVegetationStop][at][r][c] <= 0.0)
                        duration += 1.0;
                } else if (zoneGrid[r][c] == nodata) {
                    duration = nodata;
                }
            }
        }
    }
}

// Takes the reset and write days from land-use entry 0 for the whole table. On either day every
// grid-table entry from index 1 gets its flag, up to the first entry without a name.
void defaultini::MarkVegetationPeriod() {
    if (!landuse || landuse->entries.empty()) return;
    const LanduseType& first = (*landuse)[0];
    const int d0 = LanduseType::DayOfYear(static_cast<int>(currentDate.day), static_cast<int>(currentDate.month),
                                          static_cast<int>(currentDate.year));
    const bool reset = d0 == first.GetJDVegetationResetForBalance();
    const bool write = d0 == first.GetJDVegetationWriteForBalance();
    if (!reset && !write) return;
    GridTable& table = *gridTable;
    for (int i = 1; i < kGridTableLimit && table[i].HasGridName(); ++i) {
        if (reset) table[i].vegetationReset = 1;
        if (write) table[i].vegetationWrite = 1;
    }
}

// Recomputes every layer of each masked cell from its land-use type for the day, then bounds the
// values. With a quiet log the pass is parallel: queries write there, a throwing cell is recorded,
// and afterwards the first failing cell is run again on the real log before its code is rethrown.
void defaultini::UpdateLanduseCells(int day, int month, int year, bool topmodel, double** const* soilGrids) {
    LanduseTable& table = *landuse;
    const int m = table.count();
    const int layers = landuseLayerCount;
    const int d = LanduseType::DayOfYear(day, month, year);
    const double nodata = domain.nodata;
    // A log that may never fall back to the run's own file name: one whose
    // file cannot be opened writes Tarnu_Diag.xml, so /dev/null is tried first.
    if (!quietLog) {
        // If /dev/null cannot be opened, quietLog stays null and the serial pass below runs on the
        // real log.
        if (std::FILE* probe = open_for_writing("/dev/null", "w").file) {
            std::fclose(probe);
            quietLog = std::make_unique<DiagnosticsLog>("/dev/null", 0, quietSink);
        }
    }
    double** rsEvap = evaporationResistance;
    double** albedo = albedoGrid;

    // One cell, all layers; topmodel: no mask, every row, and the soil storages follow the root depth.
    const auto update_cell = [&](DiagnosticsLog& out, int r, long cl) {
        const int c = static_cast<int>(cl);
        const double z = elevationModel[r][c];
        double oldDepth = nodata;
        int deepest = 1;
        for (int k = 1; k <= layers; ++k) {
            const size_t at = static_cast<size_t>(k);
            double& rootDepth = landuseGrids[kRootDepth][at][r][c];
            double& lai = landuseGrids[kLeafAreaIndex][at][r][c];
            double& coverage = landuseGrids[kCoverage][at][r][c];
            double& rsc = landuseGrids[kCanopyResistance][at][r][c];
            double& rsi = landuseGrids[kInterceptionResistance][at][r][c];
            double& z0 = landuseGrids[kRoughness][at][r][c];
            double& vegStart = landuseGrids[kVegetationStart][at][r][c];
            double& vegStop = landuseGrids[kVegetationStop][at][r][c];
            double& vegDuration = landuseGrids[kVegetationDuration][at][r][c];
            const double v = landuseLayers[at][r][c];
            // e is the type index, or 0 without a valid land use: with m = 3, v = 2.7 gives 2 and
            // v = 4.0 gives 0.
            const int e = v >= 1.0 && v < m + 1.0 ? static_cast<int>(v) : 0;
            // The deepest root zone before this update, first layer holding it.
            if (topmodel && (k == 1 || e > 0) && (k == 1 || rootDepth > oldDepth)) {
                oldDepth = rootDepth;
                deepest = k;
            }
            if (e == 0) {
                if (k == 1) {
                    albedo[r][c] = nodata;
                    rsEvap[r][c] = nodata;
                }
                rootDepth = lai = coverage = rsi = z0 = vegStart = vegStop = nodata;
                // In topmodel rsc keeps its value on a layer without land use.
                if (!topmodel) rsc = nodata;
                continue;
            }
            const LanduseType& type = table[e];
            // In topmodel every bit is set, so the table gives all eight parameters; otherwise
            // only those the type marks internal, and the rest keep what other sources wrote.
            const int mask = topmodel ? 255 : type.GetInternalParameterMask();
            if (k == 1) {
                if (mask & 1) albedo[r][c] = type.AlbedoAtDay(out, d, 1, r, c, z);
                if (mask & 2) rsEvap[r][c] = type.RsEvaporationAtDate(out, day, month, year, 1, z, r, c);
            }
            if (mask & 64) rootDepth = type.RootDepthAtDay(out, d, k, r, c, z);
            if (mask & 16) lai = type.LAIAtDay(out, d, k, r, c, z);
            if (mask & 32) coverage = type.VCFAtDay(out, d, k, r, c, z);
            if (mask & 4) rsc = type.RscAtDate(out, day, month, year, k, z, r, c);
            if (mask & 8) rsi = type.RsInterceptionAtDate(out, day, month, year, k, z, r, c);
            if (mask & 128) z0 = type.Z0AtDay(out, d, k, r, c, z);
            // On the type's reset day both marks go back to -1 (not yet come) and the duration to
            // 0, so the queries below set the marks afresh.
            if (d == type.GetJDVegetationResetForBalance()) {
                vegStart = -1.0;
                vegStop = -1.0;
                vegDuration = 0.0;
            }
            // The other build asks again for a start of 0 as well; topmodel keeps a 0.
            if (topmodel ? vegStart < 0.0 : vegStart <= 0.0)
                vegStart = type.VegetationStartDayAtDay(out, d, k, r, c, z);
            if (vegStop < 0.0) vegStop = type.VegetationStopDayAtDay(out, d, k, r, c, z);
            // These bounds are the ones the state check in landuse_state expects of a stored
            // value.
            if (rootDepth < 0.01) rootDepth = 0.01;
            coverage = std::min(1.0, std::max(0.0, coverage));
            if (lai < 0.0) lai = 0.0;
            if (rsi < 0.0) rsi = 0.0;
            if (topmodel) {
                if (rsc < 0.0) rsc = 0.0;
                if (z0 < 0.01) z0 = 0.01;
            } else if (z0 <= 0.0) {
                z0 = 0.01;
            }
        }
        if (!topmodel || !availableSoilMoisture || !soilGrids[4]) return;
        // The root zone grows or shrinks: its storage is rescaled by the old depth over the new.
        const double n0 = availableSoilMoisture[r][c];
        const double newDepth = landuseGrids[kRootDepth][static_cast<size_t>(deepest)][r][c];
        // Zero, negative or NaN moisture or depths leave the storages as they are, which also
        // keeps the division below away from zero.
        if (!(n0 > 0.0) || !(oldDepth > 0.0) || !(newDepth > 0.0)) return;
        // E.g. n0 = 100, old depth 0.5, new depth 1.0 gives n1 = 50.
        const double n1 = n0 * oldDepth / newDepth;
        availableSoilMoisture[r][c] = n1;
        double& s = soilGrids[4][r][c];
        double& p = soilGrids[1][r][c];
        double& f = soilGrids[2][r][c];
        double& mo = soilGrids[3][r][c];
        // Growth the inactive capacity can cover: n1 - n0 is taken from it with its moisture mo
        // and mixed into s by volume. E.g. n0 = 50, n1 = 80, f = 40, s = 0.5, mo = 0.2 gives s =
        // (25 + 6) / 80 = 0.3875 and f = 10.
        if (n1 > n0 && f + n0 >= n1) {
            s = (s * n0 + (n1 - n0) * mo) / n1;
            f = f - (n1 - n0);
        } else if (n1 > n0) {
            // The whole inactive part joins with its water; the capacity
            // beyond it starts empty, as no store pays for filling it.
            s = (s * n0 + mo * f) / n1;
            f = 0.0;
            mo = 1.0;
        } else if (n1 < n0) {
            // Shrinking moves n0 - n1 at moisture s into the inactive part, whose moisture becomes
            // the volume-weighted mean of both.
            mo = ((n0 - n1) * s + f * mo) / (f + n0 - n1);
            f = f + (n0 - n1);
        }
        // Rescales p about 1 by n0 / n1: p = 0.8 with n0 = 50 and n1 = 80 gives 1 - 0.2 × 0.625 =
        // 0.875.
        p = (p - 1.0) * n0 / n1 + 1.0;
        // Slot 0 is set to the new s as well, so the old storage matches the rescaled one.
        soilGrids[0][r][c] = s;
    };

    if (!quietLog) {
        // Without it the pass runs in row order and stops at the first failing cell.
        for (int r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                if (topmodel ? zoneGrid[r][c] > nodata : IsOwnCell(r, c)) update_cell(*log, r, c);
        return;
    }
    FirstFailure failure;
    DiagnosticsLog& quiet = *quietLog;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols * layers;
#pragma omp parallel for schedule(dynamic, 4) if (worth_threads(cells))
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (topmodel ? !(zoneGrid[r][c] > nodata) : !IsOwnCell(r, c)) continue;
            try {
                update_cell(quiet, r, c);
            } catch (int code) {
                // Rows are spaced ncols + 1 apart, so the position keeps row-major order: with
                // ncols = 100, row 2 column 5 is 207 and row 3 column 1 is 304.
                failure.record(static_cast<long>(r) * (domain.ncols + 1) + c, r, c, code);
            }
        }
    }
    if (failure.code != 0) {
        // Cells updated before the failure keep their new values; if the rerun throws again, that
        // exception leaves here instead.
        update_cell(*log, failure.row, failure.column);
        throw failure.code;
    }
}

namespace {

// Whether the step whose end lies `end` minutes after the start of its stamp's
// day is the last of its day: the next step ends in a later day. An end at
// midnight closes the day before, so records stamped 0..23 and 1..24 both
// close every day.
bool last_step_of_day(long end, long step) {
    // Without a step length, only an end at exactly minute 1440 closes a day.
    if (step <= 0) return end == 1440;
    // Minutes 1..1440 fall in day 1 and 1441..2880 in day 2: with step 60, end 1440 lies in day 1
    // and 1500 in day 2, so that step closes its day, while end 1380 does not.
    auto day_of = [](long e) { return e > 0 ? (e + 1439) / 1440 : -(-e / 1440); };
    return day_of(end) != day_of(end + step);
}

}  // namespace

long defaultini::DayEndStep(int hour, int landuseStep) const {
    // A step without a clock (a run without weather records) closes no day.
    if (hour < 0 || hour > 24) return 0;
    // Otherwise the model step, or the land-use step where no positive model step is set.
    return modelTimeStep > 0 ? modelTimeStep : landuseStep;
}

// Every step adds the temperature and counts the vegetation duration. At a day's end the order is
// fixed: close the day's mean, set currentDate, run the phenology from its sums, update the cells,
// clear the day's sum, set the period marks.
void defaultini::UpdateLandUseParameters(int minute, int hour, int day, int month, int year, int landuseStep) {
    const bool made = landuseParameterGridsMade && landuseLayerCount > 0;
    if (dynamicPhenologyInUse && made) {
        if (!airTemperature) BindPhenologyInputs();
        AddStepTemperature(false, landuseStep);
    }
    // The end is shifted by GetMinToIntEndHours, truncated to whole minutes: minute 30 with a
    // shift of 0.5 h gives 60.
    const long shifted = static_cast<long>(std::trunc(minute + 60.0 * GetMinToIntEndHours()));
    if (last_step_of_day(hour * 60L + shifted, DayEndStep(hour, landuseStep))) {
        const int interval = GetOutputInterval();
        // Logged only when the output interval divides a day evenly and the hour is not 0.
        if (interval > 0 && 1440 % (60 * interval) == 0 && hour != 0) {
            *log << "INFO: " << std::setw(20) << "actual parameters" << " " << day << "." << month << "." << year
                 << " " << hour;
            if (landuseStep < 60)
                *log << ":" << minute << " h ";
            else
                *log << ". h ";
            *log << "(time of meteo data)" << "[end-entry]";
        }
        if (dynamicPhenologyInUse && made) CloseDayTemperature();
        currentDate.hour = hour;
        currentDate.day = day;
        currentDate.month = month;
        currentDate.year = year;
        if (made) {
            if (dynamicPhenologyInUse) {
                int dayOfYear = day;
                // Adds the daysPerMonth entries of the months before: 5 March is 5 +
                // daysPerMonth[1] + daysPerMonth[2].
                for (int i = 1; i < month && i <= 12; ++i) dayOfYear += daysPerMonth[i];
                UpdateDynamicPhenology(dayOfYear, landuseLayerCount);
            }
            UpdateLanduseCells(day, month, year, false, nullptr);
            if (dynamicPhenologyInUse) {
                for (int r = domain.firstRow; r <= domain.lastRow; ++r)
                    for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                        if (IsOwnCell(r, c)) temperatureAvg[r][c] = 0.0;
            }
        }
        MarkVegetationPeriod();
    }
    // Runs after any day-end update, so on a reset day the zeroed duration starts counting in the
    // same step.
    if (made) CountVegetationDuration(false, landuseStep);
}

// Like UpdateLandUseParameters, but the shift is in whole hours, masks follow the zone grid and
// the soil storages are rescaled. The cells are updated only when all four soil grids are given;
// currentDate moves on either way.
void defaultini::UpdateLandUseParametersTopmodel(int, int hour, int day, int month, int year, int landuseStep,
                                                 double** soilStorageOld, double** saturatedSoilPartition,
                                                 double** inactiveFieldCapacity, double** inactiveSoilMoisture) {
    const bool made = landuseParameterGridsMade && landuseLayerCount > 0;
    if (dynamicPhenologyInUse && made) {
        if (!airTemperature) BindPhenologyInputs();
        AddStepTemperature(true, landuseStep);
    }
    const long shiftHours = static_cast<long>(std::trunc(GetMinToIntEndHours()));
    if (last_step_of_day((hour + shiftHours) * 60L, DayEndStep(hour, landuseStep))) {
        const int interval = GetOutputInterval();
        // Other intervals log currentDate, which still holds the last closed day because it is set
        // only below.
        if (interval == 1) {
            *log << "INFO: " << std::setw(20) << "actual parameters" << " " << day << "." << month << "." << year
                 << " " << hour << ". h" << "[end-entry]";
        } else if (interval > 0 && (shiftHours + currentDate.hour) % interval == 0) {
            *log << "INFO: " << std::setw(20) << "actual parameters" << " " << currentDate.day << "."
                 << currentDate.month << "." << currentDate.year << " " << currentDate.hour << ". h "
                 << "(time of meteo data)" << "[end-entry]";
        }
        if (dynamicPhenologyInUse && made) CloseDayTemperature();
        const bool soilGiven = soilStorageOld && saturatedSoilPartition && inactiveFieldCapacity && inactiveSoilMoisture;
        if (made && soilGiven) {
            currentDate.hour = hour;
            currentDate.day = day;
            currentDate.month = month;
            currentDate.year = year;
            if (dynamicPhenologyInUse) {
                int dayOfYear = day;
                for (int i = 1; i < month && i <= 12; ++i) dayOfYear += daysPerMonth[i];
                UpdateDynamicPhenology(dayOfYear, landuseLayerCount);
            }
            double** soilStorageNow = soilStorage;
            // Looked up by name only when no pointer is held and available soil moisture exists.
            if (availableSoilMoisture && !soilStorageNow) soilStorageNow = (*gridTable)[RequireGrid("soil_storage")].grid;
            // The order is the one update_cell reads: 0 old storage, 1 saturated partition, 2
            // inactive capacity, 3 inactive moisture, 4 current storage.
            double** const soilGrids[5] = {soilStorageOld, saturatedSoilPartition, inactiveFieldCapacity,
                                           inactiveSoilMoisture, soilStorageNow};
            UpdateLanduseCells(day, month, year, true, soilGrids);
        } else {
            currentDate.hour = hour;
            currentDate.day = day;
            currentDate.month = month;
            currentDate.year = year;
        }
        if (dynamicPhenologyInUse && made) {
            // Cleared over the same zone-grid cells that AddStepTemperature(true) adds to.
            for (int r = domain.firstRow; r <= domain.lastRow; ++r)
                for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                    if (zoneGrid[r][c] > domain.nodata) temperatureAvg[r][c] = 0.0;
        }
        MarkVegetationPeriod();
    }
    if (made) CountVegetationDuration(true, landuseStep);
}
