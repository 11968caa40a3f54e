// The set-up's side of the coupling with a partner program.
#include "setup/external_coupling.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <utility>

#include "core/file_open.h"
#include "core/parallel.h"
#include "core/signals.h"
#include "core/text_functions.h"
#include "gridio/netcdf_grid.h"
#include "gridio/output_files.h"
#include "setup/control_scan.h"
#include "setup/defaultini.h"

namespace {

// rfind from position 0 can only match at the very start, so no later occurrence counts.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A name tried with a counter suffix gives up after this many collisions.
constexpr int kRenameAttempts = 10000;

// Statistic names are shown cut to this many characters.
constexpr std::size_t kStatisticNameShown = 150;

void sleep_milliseconds(long milliseconds) {
    if (milliseconds <= 0) return;
    // 1500 ms splits into 1 s and 500000000 ns.
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    timespec rest{};
    while (nanosleep(&wait, &rest) != 0 && errno == EINTR) wait = rest;
}

// The partner's file is named once; reading, renaming and deleting use that one path.
std::string partner_path(const char* directory, const std::string& fileName) {
    std::string path = fileName;
    // The directory is put in front of a copy, so the caller's name stays as given.
    prepend_directory(directory, path);
    return path;
}

// Puts back the input directory when the read is over, whatever way it ends.
class DirectoryPause {
public:
    // Holds a reference to the caller's pointer, so that pointer itself is cleared now and put
    // back by the destructor, also when an exception leaves the scope.
    explicit DirectoryPause(const char*& directory) : directory_(directory), saved_(directory) { directory = nullptr; }
    ~DirectoryPause() { directory_ = saved_; }
    // Copying is refused, so the saved pointer is put back by one object only.
    DirectoryPause(const DirectoryPause&) = delete;
    DirectoryPause& operator=(const DirectoryPause&) = delete;

private:
    const char*& directory_;
    const char* saved_;
};

// The name of a file written at a period's end: `text` in front of the base name.
std::string in_front_of_base(const std::string& fileName, const std::string& text) {
    // "out/g.asc" with "X_" gives "out/X_g.asc"; a name without a slash gets the text in front of
    // the whole name.
    const std::size_t slash = fileName.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return fileName.substr(0, base) + text + fileName.substr(base);
}

// Whether a "SumTotal..." write code writes the file of the end of each day
// ('D'), month ('M') or year ('Y').
bool writes_end_of(const std::string& code, char period) {
    // "SumTotal_DM" writes the day and month files but not the year file; "SumTotal_MY" writes
    // month and year.
    if (period == 'D') return starts_with(code, "SumTotal_D");
    if (period == 'M') return starts_with(code, "SumTotal_M") || starts_with(code, "SumTotal_DM");
    return code == "SumTotal_Y" || code == "SumTotal_MY" || starts_with(code, "SumTotal_DMY");
}

std::string format_g(double value) {
    char buffer[64];
    // Longer text is cut to the buffer, which always ends in a terminator.
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}


// The cells an exchange grid covers: its rows within the domain and each row's
// valid columns. update(acc, grid, own) sets one accumulator cell; own tells
// whether the cell lies in the zone area of this process.
struct ExchangeCells {
    // With no zone grid, every cell passes the zone test.
    double** zone;
    // With no region grid, every cell belongs to this process; otherwise a cell's region value
    // must equal process.
    double** regions;
    const ValidColumnRange* ranges;
    double nodata;
    double process;
    long ncols;
    long nrows;

    template <typename Update>
    void ForEach(const ExchangeGrid& w, Update update) const {
        // Rows are clamped to the domain, so a grid reaching past row nrows is only read to nrows.
        const long first = std::max(w.firstRow, 1L);
        const long last = std::min(w.lastRow, nrows);
        double** acc = w.accumulation;
        double** grid = w.grid;
#pragma omp parallel for schedule(static) if (worth_threads((last - first + 1) * ncols))
        for (long r = first; r <= last; ++r) {
            // Without column ranges each row runs over all columns 1..ncols.
            const long c0 = ranges ? std::max(ranges[r].first, 1L) : 1;
            const long c1 = ranges ? std::min(ranges[r].last, ncols) : ncols;
            for (long c = c0; c <= c1; ++c) {
                // Cells that are not own still reach update, with own false, so the caller decides
                // what they hold.
                const bool own = (!zone || zone[r][c] != nodata) && (!regions || regions[r][c] == process);
                // Each row runs on one thread, so update may change only the accumulator cell it
                // is given.
                update(acc[r][c], grid[r][c], own);
            }
        }
    }
};

ExchangeCells own_exchange_cells(const defaultini& d) {
    // The zone test uses the first grid of the grid table, or none when there is no table.
    return ExchangeCells{d.gridTable ? (*d.gridTable)[1].grid : nullptr, d.mpiRegions, d.validColumns,
                         d.domain.nodata, static_cast<double>(d.processNumber), static_cast<long>(d.domain.ncols),
                         static_cast<long>(d.domain.nrows)};
}

}  // namespace

// Only the exact codes "Mean" and "Sum" and codes starting with "SumTotal" are accumulated;
// anything else, empty included, is written as it stands.
ExchangeMode exchange_mode(const std::string& writeCode) {
    if (writeCode == "Mean") return ExchangeMode::Mean;
    if (writeCode == "Sum") return ExchangeMode::Sum;
    if (starts_with(writeCode, "SumTotal")) return ExchangeMode::SumTotal;
    return ExchangeMode::Current;
}

std::string end_of_period_name(const std::string& fileName, char period, int year, int month, int day) {
    char date[96];
    // The precision pads with zeros: month 3 and day 7 give "_03_07_" in the name.
    if (period == 'D')
        std::snprintf(date, sizeof date, "SumTotal_EndOf_Day_%.04d_%.02d_%.02d_", year, month, day);
    else if (period == 'M')
        std::snprintf(date, sizeof date, "SumTotal_EndOf_Month_%.04d_%.02d_", year, month);
    else
        std::snprintf(date, sizeof date, "SumTotal_EndOf_Year_%.04d_", year);
    return in_front_of_base(fileName, date);
}

// Tries to, then to_1, to_2 and so on; returns the name used, or an empty string when the move
// fails or every name is taken.
std::string rename_without_replacing(const std::string& from, const std::string& to) {
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        const std::string name = attempt == 0 ? to : to + "_" + std::to_string(attempt);
        // With the no-replace flag an existing target gives EEXIST instead of being overwritten.
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
        if (errno == EEXIST) continue;
        // EINVAL or ENOSYS mean the flag is not supported; any other error gives up.
        if (errno != EINVAL && errno != ENOSYS) return "";
        // A file system without the no-replace flag: a hard link refuses an existing name too.
        if (::link(from.c_str(), name.c_str()) == 0) {
            // The old name is removed only after the link exists; if that fails the new link goes
            // again, so the file never ends up under two names.
            if (::unlink(from.c_str()) == 0) return name;
            ::unlink(name.c_str());
            return "";
        }
        // A taken name moves on to the next suffix; other link errors give up.
        if (errno != EEXIST) return "";
    }
    return "";
}

// ------------------------------------------------------------ settings

bool defaultini::IsCouplingActive() { return couplingMode == 1; }
const std::string& defaultini::GetSemaphoreFileName() { return semaphoreFileName; }
const std::string& defaultini::GetInformSemaphoreFileName() { return informFileName; }
const std::string& defaultini::GetInformSemaphoreContent() { return informContent; }
long defaultini::GetWaitInterval() { return waitInterval; }
char defaultini::GetGridCouplingMode() { return couplingLetter; }
int defaultini::GetExternalTimeStep() { return externalTimeStep; }

// True when any grid read from the partner feeds the internal entity "GWTableExtern".
bool defaultini::HasExternalGroundwaterTable() {
    return std::any_of(externalReadGrids.begin(), externalReadGrids.end(),
                       [](const ExternalReadGrid& e) { return e.entity == "GWTableExtern"; });
}

void defaultini::GetCouplingParameters() {
    // Set first, so every early return below leaves coupling off.
    couplingMode = 0;
    // Open until load step 23 closes it.
    OpenControlFile("error opening ", 14);
    // Every reading error below reports code 10 with the module name and a hint on the parameter
    // block.
    auto coupling_error = [&](const char* text) {
        fail(*log, 10, "-----------------error------------\n", text, moduleName,
             "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block");
    };
    auto count_of = [&](const char* label, const char* entryText) {
        int n = 0;
        ReadControlValue(controlFile, n, label);
        // Zero entries reads nothing.
        if (n < 0) coupling_error(entryText);  // no list has fewer than no entries
        return n;
    };
    {
        // Without the section, or with coupling mode 0, no files are claimed.
        if (!SeekSection("[ExternalCoupling]", false)) return;
        ReadControlValue(controlFile, couplingMode, "Coupling mode ");
        if (couplingMode == 0) return;
        ReadControlValue(controlFile, semaphoreFileName, "name of the semaphore file ");
        ReadControlValue(controlFile, waitInterval, "wait interval for scanning for external grids ");

        // The letter is the line's first character, blank or not.
        const char* letterLabel = "Coupling mode for external grids (I, H, D, M or Y) ";
        const int letter = std::fgetc(controlFile);
        // An end of file here is reported as a control file error.
        if (letter == EOF) ControlFileError(letterLabel, moduleName);
        couplingLetter = static_cast<char>(letter);
        // A newline read as the letter already ended the line; it then fails the letter check
        // below.
        if (letter != '\n') skip_rest_of_line(controlFile);
        if (std::string("DHIMY").find(couplingLetter) == std::string::npos || couplingLetter == '\0')
            coupling_error("error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ");

        ReadControlValue(controlFile, externalTimeStep, "the external model's timestep in minutes ");

        const char* readText = "error reading external (read) grid name/entity/fill code/rename code ";
        int n = count_of("number external grids (to read)", readText);
        // Each entry gives file name, entity, fill code and rename code; any of them missing is an
        // error.
        for (int i = 0; i < n; ++i) {
            ExternalReadGrid e;
            if (scan_word(controlFile, e.fileName, kControlTextLength) != WordScan::Ok ||
                scan_word(controlFile, e.entity, kControlTextLength) != WordScan::Ok ||
                !scan_int(controlFile, e.fillCode) || !scan_int(controlFile, e.renameCode))
                coupling_error(readText);
            externalReadGrids.push_back(e);
        }
        // The read entries need not end their lines; the rest of the last line is skipped once.
        if (n > 0) skip_rest_of_line(controlFile);

        const char* writeText = "error reading external (write) grid name/entity/Writecode";
        n = count_of("number external grids (to write)", writeText);
        double** zone = gridTable ? (*gridTable)[1].grid : nullptr;
        for (int i = 0; i < n; ++i) {
            ExchangeGrid w;
            if (scan_word(controlFile, w.fileName, kControlTextLength) != WordScan::Ok ||
                scan_word(controlFile, w.entity, kControlTextLength) != WordScan::Ok ||
                scan_word(controlFile, w.writeCode, kControlTextLength) != WordScan::Ok)
                coupling_error(writeText);
            // Only accumulated modes get a matrix; a Current grid is written straight from the
            // internal grid.
            if (exchange_mode(w.writeCode) != ExchangeMode::Current) {
                w.accumulation = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
                const double nodata = domain.nodata;
                double** acc = w.accumulation;
                const long ncols = domain.ncols;
                const long first = std::max(domain.firstRow, 1);
                const long last = std::min(domain.lastRow, domain.nrows);
#pragma omp parallel for schedule(static) if (worth_threads((last - first + 1) * ncols))
                for (long r = first; r <= last; ++r)
                    for (long c = 1; c <= ncols; ++c) acc[r][c] = zone && zone[r][c] == nodata ? nodata : 0.0;
            }
            exchangeGrids.push_back(w);
            // One entry per line: anything behind it is a comment.
            skip_rest_of_line(controlFile);
        }

        const char* statText = "error reading external (write) Statfile name/entity/writecode";
        n = count_of("number external Stats (to write)", statText);
        for (int i = 0; i < n; ++i) {
            ExchangeStatistic s;
            if (scan_word(controlFile, s.fileName, kControlTextLength) != WordScan::Ok ||
                scan_word(controlFile, s.entity, kControlTextLength) != WordScan::Ok ||
                scan_word(controlFile, s.writeCode, kControlTextLength) != WordScan::Ok)
                coupling_error(statText);
            exchangeStatistics.push_back(s);
            skip_rest_of_line(controlFile);
        }

        ReadControlValue(controlFile, informFileName, "semaphore file name for informing the external model ");
        ReadControlValue(controlFile, informContent, "semaphore Content for informing the external model ");
    }
    // Claimed only after the whole section was read.
    ClaimCouplingFiles();
}

void defaultini::ClaimCouplingFiles() {
    const std::string section = " of [ExternalCoupling]";
    // Read and written at the steps, where the partner may not have written them yet.
    note_input_file(semaphoreFileName, "the semaphore file " + semaphoreFileName + section);
    for (const ExternalReadGrid& e : externalReadGrids) {
        const std::string path = partner_path(initialStateDirectory, e.fileName);
        const std::string what = "the external grid " + path + section;
        note_input_file(path, what);
        // Read from its netCDF file where one lies beside it and the run writes netCDF grids.
        if (writeNetcdf) note_input_file(netcdf_file_name(path), what);
    }
    for (const ExchangeGrid& w : exchangeGrids) {
        const std::string entry = "the exchange grid " + w.fileName + section;
        claim_own_file(*log, ResultGridPath(w.fileName), entry);
        // SumTotal codes also claim the end-of-period names, with placeholders for the dates.
        if (exchange_mode(w.writeCode) != ExchangeMode::SumTotal) continue;
        const std::pair<char, const char*> ends[] = {{'D', "SumTotal_EndOf_Day_<year>_<month>_<day>_"},
                                                     {'M', "SumTotal_EndOf_Month_<year>_<month>_"},
                                                     {'Y', "SumTotal_EndOf_Year_<year>_"}};
        for (const auto& [period, text] : ends)
            if (writes_end_of(w.writeCode, period))
                claim_own_file(*log, ResultGridPath(in_front_of_base(w.fileName, text)), entry);
    }
    // Statistics and the files informing the partner are claimed by process 0 only, the one that
    // writes them.
    if (processNumber != 0) return;
    for (const ExchangeStatistic& s : exchangeStatistics)
        claim_own_file(*log, s.fileName, "the exchange statistics file " + s.fileName + section);
    // The application writes them (the second at the end of the run).
    for (const std::string& name : {informFileName, informFileName + "_Done"})
        claim_own_file(*log, name, "the semaphore file " + name + " for the external model" + section);
}

void defaultini::FreeCouplingSettings() {
    for (ExchangeGrid& w : exchangeGrids)
        if (w.accumulation) free_matrix(w.accumulation, 1, domain.nrows, 1, domain.ncols);
    exchangeGrids.clear();
    externalReadGrids.clear();
    exchangeStatistics.clear();
    // The statistic table is only let go here, not freed.
    exchangeStatisticTable = nullptr;
    exchangeStatisticTableSize = 0;
    semaphoreFileName.clear();
    informFileName.clear();
    informContent.clear();
}

// ------------------------------------------------------------ binding

void defaultini::BindExchangeStatistics(StatisticTableEntry* table, int usableCount) {
    exchangeStatisticTable = table;
    exchangeStatisticTableSize = usableCount;
    const long nrows = domain.nrows;

    for (ExternalReadGrid& e : externalReadGrids) {
        // A return of 0 means no grid with that entity name.
        const int index = FindGrid(e.entity, true);
        if (index == 0)
            fail(*log, 1003, "-----------------error------------\nerror looking for internal grid to read from ",
                 e.fileName, ", with internal name \"", e.entity,
                 "\"\npossible reason: internal name of the grid is wrong (case sensitive!)");
        const GridEntry& entry = (*gridTable)[index];
        e.gridIndex = index;
        e.grid = entry.grid;
        e.firstRow = entry.firstRow;
        e.lastRow = entry.lastRow;
    }
    for (ExchangeGrid& w : exchangeGrids) {
        const int index = FindGrid(w.entity, true);
        if (index == 0)
            fail(*log, 1004, "-----------------error------------\nerror looking for internal grid to write to ",
                 w.fileName, " with internal name \"", w.entity,
                 "\"\npossible reason: internal name of the grid is wrong (case sensitive!)");
        const GridEntry& entry = (*gridTable)[index];
        // The writers take rows 1 to nrows of the grid they are given.
        if (!entry.grid || entry.firstRow > 1 || entry.lastRow < nrows)
            fail(*log, 1004, "-----------------error------------\nerror looking for internal grid to write to ",
                 w.fileName, " with internal name \"", w.entity, "\"\npossible reason: the grid holds rows ",
                 entry.grid ? entry.firstRow : 0L, " to ", entry.grid ? entry.lastRow : -1L,
                 " only, the exchange needs rows 1 to ", nrows);
        w.gridIndex = index;
        w.grid = entry.grid;
        w.firstRow = entry.firstRow;
        w.lastRow = entry.lastRow;
    }

    // Statistics are bound on process 0 only, the one that writes them.
    if (processNumber != 0) return;
    for (ExchangeStatistic& s : exchangeStatistics) {
        bool found = false;
        // The search ends at the usable count or at the first entry without values.
        for (int i = 0; table && i < usableCount && table[i].values; ++i) {
            if (!table[i].name) continue;
            std::string name = table[i].name;
            // Spaces become underscores before the substring test, so "Soil moisture mean" matches
            // the entity "moisture_mean"; the first such entry wins.
            std::replace(name.begin(), name.end(), ' ', '_');
            if (name.find(s.entity) == std::string::npos) continue;
            s.bound = table[i];
            found = true;
            break;
        }
        if (!found)
            fail(*log, 1005,
                 "-----------------error------------\nerror looking for zonal statistic with internal name \"",
                 s.entity, "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)");
    }
}

// ------------------------------------------------------------ reading

int defaultini::ReadExternalGrids(long year, long month, long day, long hour) {
    const long nrows = domain.nrows;
    for (const ExternalReadGrid& e : externalReadGrids) {
        const std::string path = partner_path(initialStateDirectory, e.fileName);
        // The reader fills rows 1 to nrows; a grid with fewer rows is refused, never overrun.
        if (!e.grid || e.firstRow > 1 || e.lastRow < nrows)
            fail(*log, 1001, "error reading external grid ", path, ": the internal grid \"", e.entity,
                 "\" holds rows ", e.grid ? e.firstRow : 0L, " to ", e.grid ? e.lastRow : -1L,
                 ", the model grid has rows 1 to ", nrows);
        {
            // The path already holds the directory, so the input directory is set aside while the
            // grid is read and put back at the block's end.
            DirectoryPause resolved(initialStateDirectory);
            double** target = e.grid;
            try {
                // The grid is filled in place through the pointer to the internal grid.
                ReadGrid(path, &target, e.fillCode, false, true, 0.0, true, false, 0, false, false);
            } catch (const std::exception&) {
                // The handler is installed again before failing, and after every read below.
                install_sigint_handler();
                fail(*log, 1001, "error reading external grid ", path);
            }
        }
        install_sigint_handler();

        // Only process 0 renames or deletes the partner's file.
        if (processNumber != 0) continue;
        if (e.renameCode == 1) {
            char suffix[128];
            // The suffix adds date, hour and the processor clock, giving each read a distinct
            // name.
            std::snprintf(suffix, sizeof suffix, "_%.4ld_%.2ld_%.2ld_%.2ld_%ld", year, month, day, hour,
                          static_cast<long>(std::clock()));
            const std::string wanted = path + suffix;
            // An empty name means the move failed.
            if (rename_without_replacing(path, wanted).empty())
                fail(*log, 1002, "error renaming external grid ", path, " nach ", wanted);
        } else if (e.renameCode == 0) {
            if (std::remove(path.c_str()) != 0) fail(*log, 1002, "error deleting external grid ", path);
        }
    }
    if (processNumber == 0 && std::remove(semaphoreFileName.c_str()) != 0) {
        // The partner may still hold the file; one more try after a pause.
        sleep_milliseconds(std::clamp(waitInterval, 1L, 60000L));
        if (std::remove(semaphoreFileName.c_str()) != 0)
            fail(*log, 1001, "error deleting semaphore file ", semaphoreFileName);
    }
    // Errors end in fail, so the result is always 0.
    return 0;
}

// ------------------------------------------------------------ exchange output

void defaultini::AccumulateExchangeGrids() {
    const ExchangeCells cells = own_exchange_cells(*this);
    const double nodata = domain.nodata;
    for (ExchangeGrid& w : exchangeGrids) {
        const ExchangeMode mode = exchange_mode(w.writeCode);
        if ((mode != ExchangeMode::Mean && mode != ExchangeMode::Sum) || !w.accumulation || !w.grid) continue;
        // Own cells add the current value; other cells are set to nodata.
        cells.ForEach(w, [nodata](double& acc, double value, bool own) { acc = own ? acc + value : nodata; });
    }
    for (ExchangeStatistic& s : exchangeStatistics) {
        if (exchange_mode(s.writeCode) == ExchangeMode::Current) continue;
        const StatisticTableEntry& b = s.bound;
        if (b.columnEnd < 2 || !b.accumulated || !b.values) continue;
        // Each non-Current statistic adds columns 1 to columnEnd - 1.
        for (long k = 1; k < b.columnEnd; ++k) b.accumulated[k] += b.values[k];
    }
    // Counts the steps since the last write.
    ++exchangeStepCount;
}

void defaultini::WriteExchangeGrids(int hour, int day, int month, int year, bool, bool dayChanged,
                                    bool monthChanged, bool yearChanged) {
    // The write step counts too; its values are added below instead of accumulated, so three
    // accumulations and a write give n = 4.
    ++exchangeStepCount;
    const double n = exchangeStepCount;
    const ExchangeCells cells = own_exchange_cells(*this);
    const double nodata = domain.nodata;

    for (ExchangeGrid& w : exchangeGrids) {
        const ExchangeMode mode = exchange_mode(w.writeCode);
        // Current codes, or grids without an accumulation matrix, write the internal grid as it
        // is.
        if (mode == ExchangeMode::Current || !w.accumulation) {
            WriteGrid(w.fileName, w.grid, writeAscii, writeDouble, writeNetcdf, 0.0, -1, -1, -1, -1, -1);
            continue;
        }
        double** acc = w.accumulation;
        // Sum and SumTotal keep the plain sum; Mean divides by the step count.
        const double divisor = mode == ExchangeMode::Mean ? n : 1.0;
        cells.ForEach(w, [nodata, divisor](double& a, double value, bool own) {
            a = own ? (value + a) / divisor : nodata;
        });
        WriteGrid(w.fileName, acc, writeAscii, writeDouble, writeNetcdf, 0.0, -1, -1, -1, -1, -1);
        // SumTotal keeps its sum across writes and also writes a dated file for each period that
        // has just ended and that its code names.
        if (mode == ExchangeMode::SumTotal) {
            const std::string& code = w.writeCode;
            if (dayChanged && writes_end_of(code, 'D'))
                WriteGrid(end_of_period_name(w.fileName, 'D', year, month, day), acc, writeAscii, writeDouble,
                          writeNetcdf, 0.0, -1, -1, -1, -1, -1);
            if (monthChanged && writes_end_of(code, 'M'))
                WriteGrid(end_of_period_name(w.fileName, 'M', year, month, day), acc, writeAscii, writeDouble,
                          writeNetcdf, 0.0, -1, -1, -1, -1, -1);
            if (yearChanged && writes_end_of(code, 'Y'))
                WriteGrid(end_of_period_name(w.fileName, 'Y', year, month, day), acc, writeAscii, writeDouble,
                          writeNetcdf, 0.0, -1, -1, -1, -1, -1);
            continue;
        }
        // A new interval starts from 0 in the cells the exchange covers.
        cells.ForEach(w, [nodata](double& a, double, bool own) { a = own ? 0.0 : nodata; });
    }

    // Statistics files are written by process 0 only.
    if (processNumber == 0) {
        for (ExchangeStatistic& s : exchangeStatistics) {
            const StatisticTableEntry& b = s.bound;
            const ExchangeMode mode = exchange_mode(s.writeCode);
            char line[160];
            std::string text;
            std::snprintf(line, sizeof line, "date: %04d-%02d-%02d\nhour: %02dh\n", year, month, day, hour);
            text += line;
            std::string name = b.name ? b.name : "";
            if (name.size() > kStatisticNameShown) name = name.substr(0, kStatisticNameShown) + "...";
            // Each zone line below shows its code and value after a header with date, hour, name
            // and zone count.
            text += name + "; " + std::to_string(zoneCount) + " zones\n";
            double total = 0.0;
            for (long k = 1; b.values && k < b.columnEnd; ++k) {
                const double value = b.values[k];
                const double accumulated = b.accumulated ? b.accumulated[k] : 0.0;
                double shown = value;
                double weighted = value;
                switch (mode) {
                case ExchangeMode::Sum:
                    shown = weighted = accumulated + value;
                    // Sum restarts at 0 after each write.
                    if (b.accumulated) b.accumulated[k] = 0.0;
                    break;
                case ExchangeMode::Mean:
                    weighted = accumulated + value;
                    // Mean shows the sum divided by the step count; the area average uses the sum
                    // and is divided at the end.
                    shown = weighted / n;
                    if (b.accumulated) b.accumulated[k] = 0.0;
                    break;
                case ExchangeMode::SumTotal:
                    shown = weighted = accumulated + value;
                    // SumTotal keeps the running sum for the next write.
                    if (b.accumulated) b.accumulated[k] = shown;
                    break;
                case ExchangeMode::Current:
                    break;
                }
                // Zones without area fractions add nothing to the average.
                total += (b.areaFractions ? b.areaFractions[k] : 0.0) * weighted;
                text += std::to_string(b.codes ? static_cast<unsigned long long>(b.codes[k]) : 0ULL) + "\t" +
                        format_g(shown) + "\n";
            }
            if (mode == ExchangeMode::Mean) total /= n;
            text += "average\t" + format_g(total) + "\n";

            // Each write rewrites the whole file.
            FILE* file = open_file_to_write(*log, s.fileName, "w");
            if (!file) {
                log_entry(*log, "WARNING: exchange statistics file ", s.fileName, " cannot be opened (",
                          open_failure_reason(), "); its values of this interval are lost");
                continue;
            }
            // A short write or a failed close only logs a warning; the run goes on.
            const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
            if (std::fclose(file) != 0 || !written)
                log_entry(*log, "WARNING: exchange statistics file ", s.fileName,
                          " could not be written completely; its values of this interval are lost");
        }
    }
    // The next interval counts its steps from 0.
    exchangeStepCount = 0;
}
