// [variable_grids] and the periodic re-reading of standard grids.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <string>

#include "gridio/grid_buffer.h"
#include "gridio/netcdf_grid.h"
#include "gridio/output_files.h"
#include "setup/control_scan.h"
#include "setup/defaultini.h"

namespace {

// What a unit counts a read interval's positions by: "H" and "D" the hour,
// "M" the day, "Y" the month; a unit of none of these letters counts nothing.
enum class Counted { Hour, Day, Month, Nothing };
// Letters are tested in this order anywhere in the unit, so "MD" counts hours and "YM" counts
// days.
Counted counted_by(const std::string& unit) {
    if (unit.find('H') != std::string::npos || unit.find('D') != std::string::npos) return Counted::Hour;
    if (unit.find('M') != std::string::npos) return Counted::Day;
    if (unit.find('Y') != std::string::npos) return Counted::Month;
    return Counted::Nothing;
}

}  // namespace

// Reads the count, then places the variable grids in consecutive table entries starting at the
// first free one. Each grid either comes from its file or is built from its default value.
void defaultini::ReadVariableGrids() {
    ControlFileSession file(*this);
    SeekSection("[variable_grids]", true);
    int count = 0;
    ReadControlValue(controlFile, count, " number of variable grids ");
    variableGridCount = 0;
    firstVariableGrid = 0;
    if (count > 0) {
        const int first = FirstFreeEntry();
        // Only the first entry is checked for space. The file is closed before ErrorCode 12 is
        // thrown.
        if (first == 0) {
            log_entry(*log, "FATAL: no free grid found in memory (an Position ", kGridTableLimit, ")\n");
            file.Close();
            throw ErrorCode{12};
        }
        firstVariableGrid = first;
        // Sized count + 1 so that grid v keeps its flag at index v.
        variableReadFlags.assign(static_cast<size_t>(count) + 1, 0);
        for (int v = 1; v <= count; ++v) {
            // With the first free entry 40, grid 3 goes to entry 42.
            const int e = first + v - 1;
            std::string fileName, identifier;
            int fillcode = 0;
            double defaultValue = 0.0;
            // All four items must come from the same line: file name, identifier, fill code and
            // default value. Any unreadable item raises an error naming grid v.
            if (scan_word(controlFile, fileName, SIZE_MAX) != WordScan::Ok ||
                scan_word(controlFile, identifier, SIZE_MAX) != WordScan::Ok || !scan_int(controlFile, fillcode) ||
                !scan_double(controlFile, defaultValue))
                ControlFileError("\nfile for vargrid " + std::to_string(v) +
                                     " or the identifier or the fillcode or the defaultvalue (which is new in "
                                     "version 7.7) in ",
                                 moduleName);
            // Discards the rest of that line so that the two value reads that follow start on the
            // next line.
            skip_rest_of_line(controlFile);
            int writeCode = 0;
            // A reference into the vector, so the read below stores the flag directly in
            // variableReadFlags.
            int& readFlag = variableReadFlags[static_cast<size_t>(v)];
            ReadControlValue(controlFile, writeCode, "Writegrid for a variable grid ");
            ReadControlValue(controlFile, readFlag, "Readgrid for a variable grid ");

            writeCodes[static_cast<size_t>(e)] = writeCode;
            RegisterGrid(e, fileName, nullptr, nullptr, 0, identifier, writeCode, domain.firstRow, domain.lastRow);
            // Counted at once, so that the clean-up finds the entry even when the read fails.
            ++standardGridCount;
            ++variableGridCount;
            GridEntry& entry = (*gridTable)[e];
            // Only a flag of exactly 1 reads the file; any other value builds the grid from the
            // default.
            if (readFlag == 1) {
                ReadGrid(fileName, &entry.grid, fillcode, true, true, 0.0, true, false, 0, true, false);
            } else {
                double** rows = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
                const double nodata = domain.nodata;
                for (int r = 1; r <= domain.nrows; ++r)
                    for (int c = 1; c <= domain.ncols; ++c)
                        rows[r][c] = zoneGrid[r][c] > nodata ? defaultValue : nodata;
                entry.grid = rows;
            }
            // soilStorage shares the grid's memory rather than holding a copy.
            if (identifier == "soil_storage") soilStorage = entry.grid;
        }
    }
    file.Close();
}

void defaultini::WriteVariableGrids(StepDate date) {
    // The minute stays as the standard grids set it.
    currentDate.hour = date.hour;
    currentDate.day = date.day;
    currentDate.month = date.month;
    currentDate.year = date.year;
    // When no variable grids were registered, variableGridCount is 0 and nothing is written.
    for (int e = firstVariableGrid; e < firstVariableGrid + variableGridCount; ++e) WriteGridOutput(e, 1, 0);
}

// For each grid in entries 3 to standardGridCount + 2 with a positive periodicity, tracks the
// position within the current interval and the number of finished intervals from changes of the
// date. When both reach their targets, the grid is read from a dated file. A grid that is not
// persistent is restored from its backup a set number of calls later.
void defaultini::UpdatePeriodicGrids(StepDate date) {
    const long hour = date.hour, day = date.day, month = date.month, year = date.year;
    GridTable& table = *gridTable;
    for (int e = 3; e <= standardGridCount + 2; ++e) {
        GridEntry& entry = table[e];
        if (entry.periodicity <= 0) continue;

        const Counted by = counted_by(entry.periodicityUnit);
        const long dateValue = by == Counted::Hour ? hour : by == Counted::Day ? day : month;
        if (by != Counted::Nothing) {
            // A rise in the counted value advances the position, and a fall starts a new interval
            // at position 1. With unit "D" and hours 22, 23, 0, the position rises twice, then
            // resets to 1 while the interval count rises. An equal value changes nothing.
            if (entry.lastDateValue < dateValue) {
                ++entry.positionCounter;
            } else if (entry.lastDateValue > dateValue) {
                entry.positionCounter = 1;
                ++entry.intervalCounter;
            }
            entry.lastDateValue = static_cast<int>(dateValue);
        }

        // The read happens only when the interval count equals periodicity and the position equals
        // periodicityM, both exactly.
        if (entry.intervalCounter == entry.periodicity && entry.positionCounter == entry.periodicityM) {
            const std::string& fileName = entry.fileName.value_or("");
            // The first call only measures the length; the buffer is then sized to hold it plus
            // the terminating null. The name is the file name, "_", a four-digit year, and then
            // month, day and hour with two digits each.
            const int size = std::snprintf(nullptr, 0, "%s_%04ld%02ld%02ld%02ld", fileName.c_str(), year, month, day,
                                           hour);
            entry.periodicityBuffer.assign(static_cast<size_t>(size) + 1, '\0');
            std::snprintf(&entry.periodicityBuffer[0], entry.periodicityBuffer.size(), "%s_%04ld%02ld%02ld%02ld",
                          fileName.c_str(), year, month, day, hour);
            // Drops the terminating null so that the string holds only the name.
            entry.periodicityBuffer.resize(static_cast<size_t>(size));
            ReadGrid(entry.periodicityBuffer, &entry.grid, entry.fillcode, false, true, entry.defaultValue, true,
                     false, 0, true, false);
            if (e == landuseEntry) RenewLanduseLayers(e);
            MpiShareGrid(e, nullptr);
            // Both counters restart at 0, so the next rise of the date sets the position to 1.
            entry.intervalCounter = 0;
            entry.positionCounter = 0;
            if (!entry.persistent) {
                entry.persistenceCounter = 0;
                entry.replaced = true;
            }
        } else if (entry.replaced) {
            // persistenceCounter counts calls after the read. When it reaches persistentDuration,
            // the backup values are copied back over the valid columns of this process's rows, if
            // a backup exists, and the grid is shared again either way.
            if (++entry.persistenceCounter == entry.persistentDuration) {
                if (entry.backup) {
                    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
                        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                            entry.grid[r][c] = entry.backup[r][c];
                }
                MpiShareGrid(e, nullptr);
                entry.replaced = false;
            }
        }
    }
}

// Records the dated file names that UpdatePeriodicGrids may read, for each periodic grid whose
// unit counts something.
void defaultini::NotePeriodicGrids() {
    const std::string directory = initialStateDirectory ? initialStateDirectory : "";
    for (int e = 3; e <= standardGridCount + 2; ++e) {
        const GridEntry& entry = (*gridTable)[e];
        if (entry.periodicity <= 0 || counted_by(entry.periodicityUnit) == Counted::Nothing) continue;
        // A netCDF layer address re-reads the file it was read from at the set-up.
        const std::string fileName = entry.fileName.value_or("");
        // A name containing '<' or '>' is skipped, so no pattern is recorded for it.
        if (fileName.find_first_of("<>") != std::string::npos) continue;
        // Read as UpdatePeriodicGrids names it, a netCDF file in its place where the run writes them.
        const std::string dated = fileName + "_<date>";
        const std::string what = "the grid \"" + entry.gridName.value_or("") + "\" re-read from " + dated;
        note_input_pattern(path_with_directory(directory, dated), what);
        if (writeNetcdf) note_input_pattern(path_with_directory(directory, netcdf_file_name(dated)), what);
    }
}
