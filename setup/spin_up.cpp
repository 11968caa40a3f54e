// Spin-up settings, hydrologic response units and the sub-step count.
#include "setup/spin_up.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/parallel.h"
#include "core/text_functions.h"
#include "setup/control_scan.h"
#include "setup/defaultini.h"

namespace {

// Classes above this do not fit the four digits of a key piece.
constexpr double kMaxClass = 9999.0;

// Opens the compiled control file as the object's open file and closes it on
// every way out; Close() reports a failed close.

// The cells of the valid column ranges of rows first..last in row order;
// cell index = offset[row] + column - range.first.
struct CellIndex {
    long firstRow = 1;
    long lastRow = 0;
    std::vector<long> offset;  // by row
    long count = 0;
};

CellIndex index_cells(const ValidColumnRange* ranges, long firstRow, long lastRow, long ncols) {
    CellIndex cells;
    cells.firstRow = firstRow;
    cells.lastRow = lastRow;
    cells.offset.assign(static_cast<std::size_t>(std::max(lastRow, 0L)) + 1, 0);
    for (long r = firstRow; r <= lastRow; ++r) {
        cells.offset[static_cast<std::size_t>(r)] = cells.count;
        const long first = std::max(ranges[r].first, 1L);
        const long last = std::min(ranges[r].last, ncols);
        if (last >= first) cells.count += last - first + 1;
    }
    return cells;
}

long column_first(const ValidColumnRange* ranges, long r) { return std::max(ranges[r].first, 1L); }
long column_last(const ValidColumnRange* ranges, long r, long ncols) { return std::min(ranges[r].last, ncols); }

// Equal classes (NaN equal to NaN) form one HRU; the order only has to be strict.
bool classes_less(const double* a, const double* b, int width) {
    for (int g = 0; g < width; ++g) {
        const bool an = std::isnan(a[g]);
        const bool bn = std::isnan(b[g]);
        if (an || bn) {
            if (an && bn) continue;
            return an;
        }
        if (a[g] < b[g]) return true;
        if (a[g] > b[g]) return false;
    }
    return false;
}

// Numbers the included cells 1, 2, 3 ... by the first appearance of their
// classes (cell order is row order). numbers[cell] gets the HRU number (0 for
// a cell left out); leaders[k - 1] is the first cell of HRU k. Sorting instead
// of a lookup per cell keeps the cell loops free of map searches.
void number_by_first_appearance(const std::vector<double>& classes, int width, const std::vector<char>& included,
                                std::vector<long>& numbers, std::vector<long>& leaders) {
    std::vector<long> order;
    for (long i = 0; i < static_cast<long>(included.size()); ++i)
        if (included[static_cast<std::size_t>(i)]) order.push_back(i);
    const double* base = classes.data();
    std::stable_sort(order.begin(), order.end(), [&](long a, long b) {
        return classes_less(base + a * width, base + b * width, width);
    });
    // Groups of equal classes; the stable sort keeps each group's first cell in front.
    std::vector<std::pair<long, std::size_t>> groups;  // leader cell, start in order
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == 0 || classes_less(base + order[i - 1] * width, base + order[i] * width, width))
            groups.emplace_back(order[i], i);
    }
    std::vector<std::size_t> groupEnd(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
        groupEnd[g] = g + 1 < groups.size() ? groups[g + 1].second : order.size();
    std::vector<std::size_t> byLeader(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) byLeader[g] = g;
    std::sort(byLeader.begin(), byLeader.end(),
              [&](std::size_t a, std::size_t b) { return groups[a].first < groups[b].first; });

    numbers.assign(included.size(), 0);
    leaders.assign(groups.size(), 0);
    for (std::size_t k = 0; k < byLeader.size(); ++k) {
        const std::size_t g = byLeader[k];
        leaders[k] = groups[g].first;
        for (std::size_t i = groups[g].second; i < groupEnd[g]; ++i)
            numbers[static_cast<std::size_t>(order[i])] = static_cast<long>(k + 1);
    }
}

void fill(double** grid, long nrows, long ncols, double value) {
#pragma omp parallel for schedule(static) if (worth_threads(nrows * ncols))
    for (long r = 1; r <= nrows; ++r)
        for (long c = 1; c <= ncols; ++c) grid[r][c] = value;
}

std::string format_number(const char* format, double value) {
    char buffer[512];  // "%.0f" of the largest double needs 309 digits
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

void release_hydrologic_response_units(HydrologicResponseUnitList& units) { units.clear(); }

bool spin_up_runs_again(DiagnosticsLog& log, const SpinUpSettings& spinUp, bool routingOnly, bool atEnd,
                        int& repetition) {
    if (spinUp.spinUpSwitch != 1 || !atEnd || routingOnly || repetition >= spinUp.repeatCnt) return false;
    log_entry(log, "INFO: SpinUp reached end of defined time range for run #", repetition,
              ", resetting inputs and starting again now (repetition ", repetition + 1, " of ", spinUp.repeatCnt,
              ")");
    ++repetition;
    return true;
}

// The state of one reading of [SpinUp], passed from step to step.
struct defaultini::HruBuild {
    // The grids the classes come from (first form).
    struct Definition {
        std::string identifier;
        double width = 0.0;
        bool squareRoot = false;
        double** rows = nullptr;
    };
    bool firstForm = true;
    std::vector<Definition> definitions;
    double** hruGrid = nullptr;
    double** masterGrid = nullptr;
    int hruIndex = 0;
    int masterIndex = 0;
    long firstRow = 1;
    long lastRow = 0;
    // The classes of every included cell, width per cell, by cell index.
    std::vector<ValidColumnRange> wholeRows;
    const ValidColumnRange* ranges = nullptr;
    CellIndex cells;
    int width = 1;
    std::vector<double> classes;
    std::vector<char> included;
};

void defaultini::ReadSpinUp(SpinUpSettings& settings, HydrologicResponseUnitList& units) {
    log_entry(*log, "DEBUG: Creating HRUs");
    release_hydrologic_response_units(units);
    units.push_back(std::make_unique<HydrologicResponseUnit>());
    processNumber = 0;
    processCount = 1;
    settings = SpinUpSettings{};

    ControlFileSession file(*this, "Error opening ");
    if (!SeekSection("[SpinUp]", false)) return;
    ReadControlValue(controlFile, settings.spinUpSwitch, "SpinUp-switch not found");
    if (settings.spinUpSwitch == 0) return;
    ReadControlValue(controlFile, settings.doTemperaturePreSpinUp, "doTemperaturePreSpinUp not found");
    ReadControlValue(controlFile, settings.repeatCnt, "repeatCnt not found");
    int numGrids = 0;
    ReadControlValue(controlFile, numGrids, "numGrids not found");
    // A count below zero is no count of definition lines.
    if (numGrids < 0) ControlFileError("numGrids not found", moduleName);

    HruBuild build;
    build.firstForm = numGrids != 0;
    build.lastRow = domain.nrows;
    build.width = build.firstForm ? numGrids : 1;
    if (build.firstForm) {
        ReadHruDefinitions(build, numGrids);
    } else {
        file.Close();
        TakeReadyHruGrid(build);
    }
    ClassifyHruCells(build);
    NumberHydrologicResponseUnits(build, units);
    if (build.firstForm) file.Close();
    if (processNumber != 0) return;
    WriteHruGrids(build);
}

// A nodata grid of the domain in the first free entry from `from` on.
int defaultini::RegisterNodataGrid(int from, const char* what, const char* fileName, const char* gridName,
                                   double**& rows) {
    const long nrows = domain.nrows;
    // Free: without a file name. An empty name is a name: the domain-region grids carry one.
    const int index = gridTable->FreeEntry(from, GridTable::Free::kNoFileName);
    if (index == 0)
        fail(*log, 12, "when trying to create ", what, " grid: no free grid found in memory (max position ",
             kGridTableLimit, ")");
    rows = matrix(1, nrows, 1, domain.ncols, nrows);
    fill(rows, nrows, domain.ncols, domain.nodata);
    RegisterGrid(index, fileName, rows, nullptr, 0, gridName, 0, 1, static_cast<int>(nrows));
    return index;
}

// First form: a line per grid (identifier, class width, spacing); the HRU
// grid and its master grid are made.
void defaultini::ReadHruDefinitions(HruBuild& build, int numGrids) {
    GridTable& table = *gridTable;
    for (int g = 0; g < numGrids; ++g) {
        HruBuild::Definition d;
        std::string spacing;
        if (scan_word(controlFile, d.identifier, kControlTextLength) != WordScan::Ok ||
            !scan_double(controlFile, d.width) ||
            scan_word(controlFile, spacing, kControlTextLength) != WordScan::Ok)
            ControlFileError(" error reading HRU defintions ", moduleName);
        skip_rest_of_line(controlFile);
        d.squareRoot = spacing.find("sqrt") != std::string::npos;
        build.definitions.push_back(d);
    }
    for (HruBuild::Definition& d : build.definitions) {
        const int index = RequireOneOfThreeGrids(d.identifier, "[" + d.identifier + "]", d.identifier);
        d.rows = table[index].grid;
        if (!d.rows)  // a name without grid rows (a stack) has no cell values to classify
            fail(*log, 33, "grid ", d.identifier, " holds no grid rows, needed within ", moduleName,
                 " for the hydrologic response units");
    }

    build.hruIndex =
        RegisterNodataGrid(1, "HRU", "All_HydrologicResponseUnits", "HydrologicResponseUnits", build.hruGrid);
    build.masterIndex = RegisterNodataGrid(build.hruIndex + 1, "HRUMaster", "Master_HydrologicResponseUnits",
                                           "MasterHydrologicResponseUnits", build.masterGrid);
    standardGridCount += 2;
}

// Second form: the standard grid "HydrologicResponseUnits" holds the units.
void defaultini::TakeReadyHruGrid(HruBuild& build) {
    GridTable& table = *gridTable;
    const int found = FindGrid("HydrologicResponseUnits", true);
    if (found == 0 || !table[found].grid)
        fail(*log, 1030, "standard grid with identifier ", "HydrologicResponseUnits",
             " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)");
    build.hruIndex = found;
    build.hruGrid = table[found].grid;
    // Only the rows the ready grid holds are classified.
    build.firstRow = std::max<long>(domain.firstRow, std::max<long>(table[found].firstRow, 1));
    build.lastRow = std::min<long>(domain.lastRow, std::min<long>(table[found].lastRow, domain.nrows));

    build.masterIndex = RegisterNodataGrid(1, "HRUMaster", "MasterHydrologicResponseUnits",
                                           "MasterHydrologicResponseUnits", build.masterGrid);
    standardGridCount += 1;
}

// Classes per cell, computed row by row; a class beyond the largest stops
// the run at the first such cell in row order.
void defaultini::ClassifyHruCells(HruBuild& build) {
    const long ncols = domain.ncols;
    const long firstRow = build.firstRow;
    const long lastRow = build.lastRow;
    const bool firstForm = build.firstForm;
    const int width = build.width;
    double** zone = (*gridTable)[1].grid;
    double** hruGrid = build.hruGrid;
    const std::vector<HruBuild::Definition>& definitions = build.definitions;
    build.ranges = validColumns;
    if (!build.ranges) {  // no zone ranking yet: every column counts
        build.wholeRows.assign(static_cast<std::size_t>(domain.nrows) + 1, ValidColumnRange{1, ncols});
        build.ranges = build.wholeRows.data();
    }
    const ValidColumnRange* ranges = build.ranges;
    build.cells = index_cells(ranges, firstRow, lastRow, ncols);
    const CellIndex& cells = build.cells;
    build.classes.assign(static_cast<std::size_t>(cells.count) * static_cast<std::size_t>(width), 0.0);
    build.included.assign(static_cast<std::size_t>(cells.count), 0);
    std::vector<double>& classes = build.classes;
    std::vector<char>& included = build.included;
    // First cell of each row whose class is too large: column and grid, 0 for none.
    std::vector<long> badColumn(static_cast<std::size_t>(lastRow) + 1, 0);
    std::vector<int> badGrid(static_cast<std::size_t>(lastRow) + 1, 0);
    std::vector<double> badClass(static_cast<std::size_t>(lastRow) + 1, 0.0);
    const double nodata = domain.nodata;
    double** regions = mpiRegions;
    const double process = processNumber;
    std::vector<double**> listed;
    std::vector<double> widths;
    std::vector<char> squareRoots;
    for (const HruBuild::Definition& d : definitions) {
        listed.push_back(d.rows);
        widths.push_back(d.width);
        squareRoots.push_back(d.squareRoot ? 1 : 0);
    }

#pragma omp parallel for schedule(dynamic) if (worth_threads(cells.count * width))
    for (long r = firstRow; r <= lastRow; ++r) {
        const long first = column_first(ranges, r);
        const long last = column_last(ranges, r, ncols);
        for (long c = first; c <= last; ++c) {
            const long cell = cells.offset[static_cast<std::size_t>(r)] + c - first;
            double* cls = classes.data() + cell * width;
            if (!firstForm) {
                // nearbyint rounds as "%.0f" prints; +0.0 makes -0 the same class as 0.
                cls[0] = std::nearbyint(hruGrid[r][c]) + 0.0;
                included[static_cast<std::size_t>(cell)] = 1;
                continue;
            }
            bool in = true;
            for (int g = 0; g < width && in; ++g) {
                const double value = listed[static_cast<std::size_t>(g)][r][c];
                if (value == nodata || (zone && zone[r][c] == nodata) || (regions && regions[r][c] != process)) {
                    in = false;
                    break;
                }
                const double w = squareRoots[static_cast<std::size_t>(g)] ? std::sqrt(std::fabs(value)) : value;
                const double cl = std::floor(w / widths[static_cast<std::size_t>(g)]) + 0.0;
                if (cl > kMaxClass) {
                    badColumn[static_cast<std::size_t>(r)] = c;
                    badGrid[static_cast<std::size_t>(r)] = g;
                    badClass[static_cast<std::size_t>(r)] = cl;
                    in = false;
                    c = last;  // the first bad cell of the row is the one reported
                    break;
                }
                cls[g] = cl;
            }
            included[static_cast<std::size_t>(cell)] = in ? 1 : 0;
        }
    }
    for (long r = firstRow; r <= lastRow; ++r) {
        if (badColumn[static_cast<std::size_t>(r)] == 0) continue;
        fail(*log, 1031, "Creating HRUs resulted in a re-classify result of ",
             badClass[static_cast<std::size_t>(r)], " for grid ",
             definitions[static_cast<std::size_t>(badGrid[static_cast<std::size_t>(r)])].identifier,
             " at row=", r, " and col=", badColumn[static_cast<std::size_t>(r)],
             ". Only 10'000 Classes are allowed for each grid. Choose a larger class width or use lg2 spacing to "
             "reduce the amount of HRUs.");
    }
}

// Units numbered by the first appearance of their class in row order; each
// record names its master cell, the first cell of the unit.
void defaultini::NumberHydrologicResponseUnits(HruBuild& build, HydrologicResponseUnitList& units) {
    const long ncols = domain.ncols;
    const long firstRow = build.firstRow;
    const long lastRow = build.lastRow;
    const bool firstForm = build.firstForm;
    const int width = build.width;
    const ValidColumnRange* ranges = build.ranges;
    const CellIndex& cells = build.cells;
    const std::vector<double>& classes = build.classes;
    double** hruGrid = build.hruGrid;
    double** masterGrid = build.masterGrid;
    std::vector<long> numbers;
    std::vector<long> leaders;
    number_by_first_appearance(classes, width, build.included, numbers, leaders);

#pragma omp parallel for schedule(static) if (worth_threads(cells.count))
    for (long r = firstRow; r <= lastRow; ++r) {
        const long first = column_first(ranges, r);
        const long last = column_last(ranges, r, ncols);
        for (long c = first; c <= last; ++c) {
            const long n = numbers[static_cast<std::size_t>(cells.offset[static_cast<std::size_t>(r)] + c - first)];
            if (n > 0) hruGrid[r][c] = static_cast<double>(n);
        }
    }

    // The records, with the master cell of each HRU; rows of a cell index are found by search.
    for (std::size_t k = 0; k < leaders.size(); ++k) {
        const long cell = leaders[k];
        const auto row = std::upper_bound(cells.offset.begin() + firstRow, cells.offset.begin() + lastRow + 1, cell);
        const long r = static_cast<long>(row - cells.offset.begin()) - 1;
        const long c = column_first(ranges, r) + cell - cells.offset[static_cast<std::size_t>(r)];
        auto unit = std::make_unique<HydrologicResponseUnit>();
        unit->number = static_cast<long>(k + 1);
        unit->masterRow = static_cast<int>(r);
        unit->masterColumn = static_cast<int>(c);
        const double* cls = classes.data() + cell * width;
        if (firstForm) {
            for (int g = 0; g < width; ++g) unit->classKey += format_number("%04.0f'", cls[g]);
        } else {
            unit->classKey = format_number("%.0f", cls[0]);
        }
        masterGrid[r][c] = static_cast<double>(unit->number);
        units.push_back(std::move(unit));
    }
}

void defaultini::WriteHruGrids(const HruBuild& build) {
    GridTable& table = *gridTable;
    double** hruGrid = build.hruGrid;
    const int hruIndex = build.hruIndex;
    if (build.firstForm) {
        WriteGrid(*table[hruIndex].fileName, hruGrid, writeAscii, writeDouble, writeNetcdf, 0.0, -1, -1, -1, -1, -1);
    } else {
        // The renumbered grid goes to the output folder under its grid name,
        // never over the file it was read from.
        std::string target = "HydrologicResponseUnits";
        std::string output = target;
        prepend_directory(outputDirectory, output);
        std::string input = table[hruIndex].fileName.value_or("");
        prepend_directory(initialStateDirectory, input);
        if (same_file(output, input)) target += "_renumbered";
        WriteGrid(target, hruGrid, writeAscii, writeDouble, writeNetcdf, 0.0, -1, -1, -1, -1, -1);
    }
    WriteGrid(*table[build.masterIndex].fileName, build.masterGrid, writeAscii, writeDouble, writeNetcdf, 0.0, -1, -1,
              -1, -1, -1);
}

int defaultini::ReadSubStepCount() {
    ControlFileSession file(*this, "Error opening ");
    int count = 1;
    if (SeekSection("[soil_surface_groundwater_substeps]", false)) {
        ReadControlValue(controlFile, count, "sub step counter from [soil_surface_groundwater_substeps] not found");
        // Without a sub-step the soil, surface and groundwater models would never run.
        if (count < 1)
            fail(*log, 17, "error in control file, sub step counter from [soil_surface_groundwater_substeps] "
                           "must be at least 1 (read ", count, ")");
    }
    file.Close();
    subStepCount = count;
    return count;
}

void check_hydrologic_response_units(DiagnosticsLog& log, int code, const std::string& moduleName,
                                     const ModelDomain& domain, const ValidColumnRange* validColumns,
                                     double** zoneGrid, double** mpiRegions, int processNumber, double** hruMaster,
                                     double** hruGrid, const HydrologicResponseUnitList* units) {
    const long count = units ? static_cast<long>(units->size()) : 0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneGrid[r][c] == domain.nodata || (mpiRegions && mpiRegions[r][c] != processNumber)) continue;
            if (hruMaster[r][c] != domain.nodata) continue;
            const double u = hruGrid[r][c];
            const long unit = std::isfinite(u) ? static_cast<long>(u) : -1;
            bool ok = unit >= 1 && unit < count && (*units)[static_cast<size_t>(unit)];
            if (ok) {
                const HydrologicResponseUnit& h = *(*units)[static_cast<size_t>(unit)];
                ok = h.masterRow >= domain.firstRow && h.masterRow <= domain.lastRow && h.masterColumn >= 1 &&
                     h.masterColumn <= domain.ncols;
            }
            if (!ok)
                fail(log, code, "the cell in row ", r, ", column ", c, " of ", moduleName,
                     " names the hydrologic response unit ", u, ", which has no master cell in the unit list");
        }
}
