// The zone grid, the elevation model and the lines of [standard_grids]: their
// reading from the control file, the load of their grids and their output.
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "core/key_use.h"
#include "core/table_rows.h"
#include "core/parallel.h"
#include "gridio/setup_grids.h"
#include "setup/control_scan.h"
#include "setup/defaultini.h"
#include "setup/standard_grid_keys.h"

namespace {

// No limit on names: file names, identifiers and units may be of any length.
constexpr std::size_t kAnyLength = SIZE_MAX;
// The int counterpart of kAnyLength, the largest value an int holds, used as the length limit of
// ReadControlValue.
constexpr int kAnyLengthInt = 0x7fffffff;

// The value text of a key: after the first '=' at or after it, else from the key on.
std::optional<std::string> key_value(const std::string& rest, const char* key) {
    const std::size_t at = rest.find(key);
    // Each lookup is reported with the position of the key's text, or with a null pointer when the
    // key is absent.
    note_key_lookup(key, at == std::string::npos ? nullptr : rest.data() + at);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t equals = rest.find('=', at);
    // The '=' taken may belong to a later key: for "readcode 1 writecode=2" the value text of
    // readcode is "2". With no '=' at all, the text starts at the key itself, so a number read
    // from it fails and gives 0.
    return equals == std::string::npos ? rest.substr(at) : rest.substr(equals + 1);
}

// Formatted reads from a text, advancing pos; false when nothing could be read.
void skip_blanks(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
}

// Needs at least one digit after an optional sign. For "  -12abc" it gives -12 and leaves pos at
// 'a'. Blanks skipped before a failure stay skipped.
bool take_int(const std::string& text, std::size_t& pos, int& value) {
    skip_blanks(text, pos);
    std::size_t p = pos;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    const std::size_t digits = p;
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) ++p;
    if (p == digits) return false;
    const long v = std::strtol(text.c_str() + pos, nullptr, 10);
    // strtol yields a long, which may be wider than int; values outside the int range are clamped
    // to its ends.
    value = v < -0x7fffffffL - 1 ? -0x7fffffff - 1 : v > 0x7fffffffL ? 0x7fffffff : static_cast<int>(v);
    pos = p;
    return true;
}

// strtod accepts every form it knows (exponents and the like); pos moves to where it stopped, and
// on failure stays after the skipped blanks.
bool take_double(const std::string& text, std::size_t& pos, double& value) {
    skip_blanks(text, pos);
    char* end = nullptr;
    const double v = std::strtod(text.c_str() + pos, &end);
    if (end == text.c_str() + pos) return false;
    value = v;
    pos = static_cast<std::size_t>(end - text.c_str());
    return true;
}

// For "  out.asc statcode=1" the word is "out.asc" and pos stops at the blank after it.
bool take_word(const std::string& text, std::size_t& pos, std::string& word) {
    skip_blanks(text, pos);
    const std::size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos == start) return false;
    word = text.substr(start, pos - start);
    return true;
}

// These three give 0, 0.0 or an empty string when the text holds nothing readable of their kind.
int int_of(const std::string& text) {
    std::size_t pos = 0;
    int v = 0;
    return take_int(text, pos, v) ? v : 0;
}

double double_of(const std::string& text) {
    std::size_t pos = 0;
    double v = 0.0;
    return take_double(text, pos, v) ? v : 0.0;
}

std::string word_of(const std::string& text) {
    std::size_t pos = 0;
    std::string w;
    take_word(text, pos, w);
    return w;
}

// The rest of the current line, line feed dropped, whatever its length.
std::string read_whole_line(std::FILE* file) {
    // Reads to the line feed or to end of file; a carriage return before the line feed stays in
    // the text.
    std::string line;
    int c;
    while ((c = std::getc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    return line;
}

}  // namespace

// Keys are looked up independently; an absent key keeps the default of StandardGridKeys.
StandardGridKeys parse_standard_grid_keys(const std::string& rest) {
    StandardGridKeys k;
    // fillcode stays optional so that the caller can tell an absent key from a written 0.
    if (auto v = key_value(rest, "fillcode")) k.fillcode = int_of(*v);
    if (auto v = key_value(rest, "readcode")) k.readcode = int_of(*v);
    if (auto v = key_value(rest, "defaultValue")) k.defaultValue = double_of(*v);
    if (auto v = key_value(rest, "writecode")) k.writecode = int_of(*v);
    if (auto v = key_value(rest, "outname")) k.outname = word_of(*v);
    if (auto v = key_value(rest, "statfile")) k.statfile = word_of(*v);
    if (auto v = key_value(rest, "statcode")) k.statcode = int_of(*v);
    // persistent is only looked at when periodicity is present; without it the grid stays
    // persistent.
    if (auto v = key_value(rest, "periodicity")) {
        k.periodic = true;
        // A found key moves both counts from -1 to 0, even if nothing after it can be read.
        k.periodicityN = k.periodicityM = 0;
        std::size_t pos = 0;
        // Number, unit word and second number are read in turn, each only if the previous one was
        // read. For "periodicity=4 persistent=0" the unit becomes "persistent=0" because a word
        // ends only at white space, and M stays 0.
        if (take_int(*v, pos, k.periodicityN) && take_word(*v, pos, k.periodicityUnit)) take_int(*v, pos, k.periodicityM);
        if (auto p = key_value(rest, "persistent")) {
            std::size_t q = 0;
            int flag = 1;
            // "persistent = 0 5" gives persistent false and duration 5; a readable flag with no
            // second number keeps the duration at 0.
            if (take_int(*p, q, flag)) {
                k.persistent = flag != 0;
                take_int(*p, q, k.persistentDuration);
            } else {
                k.persistent = false;  // a bool that cannot be read is 0
            }
        }
    }
    return k;
}

void defaultini::ReadStandardGrids() {
    GridTable& table = *gridTable;
    const struct {
        const char* section;
        int entry;
    } fixed[] = {{"[zone_grid]", 1}, {"[elevation_model]", 2}};
    for (const auto& f : fixed) {
        SeekSection(f.section, true);
        std::string name;
        // Entries 1 and 2 hold the zone grid and the elevation model, and their grid name is the
        // section header itself.
        ReadControlValue(controlFile, name, " Name for ", nullptr, kAnyLengthInt);
        table[f.entry].fileName = name;
        table[f.entry].gridName = f.section;
    }

    SeekSection("[standard_grids]", true);
    int count = 0;
    ReadControlValue(controlFile, count, "counter/number of grids ");
    // The set-up's later grids and every module's follow in the same table.
    if (count > kGridTableLimit - 3)
        fail(*log, 12, "no free grid in memory,(max. ", kGridTableLimit, ")! [standard_grids] lists ", count,
             " grids");
    // A negative count is stored as 0, and the loop below then reads no line.
    standardGridCount = count > 0 ? count : 0;

    TableRows rows(*log, 17, controlFilePath, "[standard_grids]");
    for (int p = 1; p <= count; ++p) {
        // Standard grid p goes to table entry p + 2, after the two fixed entries.
        const int e = p + 2;
        GridEntry& entry = table[e];
        std::string fileName, identifier;
        int fillcode = 0;
        skip_space(controlFile);  // so that start is on the grid's own line
        const long start = std::ftell(controlFile);
        rows.AtPosition(controlFile, start);
        // A '[' where a grid line should start means the next section has begun before count lines
        // were read.
        const int c = std::fgetc(controlFile);
        if (c == '[')
            rows.Fail("the list ends after ", p - 1, " of the ", count, " grids announced (the count is too large)");
        if (c != EOF) std::ungetc(c, controlFile);
        // The old form has the fill code as a third item after file name and identifier. If it
        // cannot be read, the line is scanned again from its start for just the two words, and the
        // fill code must then come from a fillcode key.
        const bool oldForm = scan_word(controlFile, fileName, kAnyLength) == WordScan::Ok &&
                             scan_word(controlFile, identifier, kAnyLength) == WordScan::Ok &&
                             scan_int(controlFile, fillcode);
        if (!oldForm) {
            // A failed scan may have set the stream's end or error flags, so these are cleared
            // before the rewind.
            std::clearerr(controlFile);
            std::fseek(controlFile, start, SEEK_SET);
            if (scan_word(controlFile, fileName, kAnyLength) != WordScan::Ok ||
                scan_word(controlFile, identifier, kAnyLength) != WordScan::Ok)
                ControlFileError("\nerror reading a grid name or identifier " + std::to_string(p) + " in\n",
                                 moduleName);
        }
        // Holds everything after the fill code in the old form, or after the identifier in the new
        // one; a fillcode key there takes precedence over the old-form value.
        const std::string rest = read_whole_line(controlFile);
        const KeyUse asked;
        const StandardGridKeys keys = parse_standard_grid_keys(rest);
        warn_unasked_keys(*log, asked, rest, {controlFilePath, "[standard_grids]", 0, controlFile, start});
        if (keys.fillcode) {
            fillcode = *keys.fillcode;
        } else if (!oldForm) {
            ControlFileError("\nerror reading the fillcode for standard grid " + std::to_string(p) +
                                 " (found neither in old nor in new style standard grid definition) in\n",
                             moduleName);
        }

        rows.Once("the grid identifier", identifier);
        entry.fileName = fileName;
        entry.gridName = identifier;
        entry.fillcode = fillcode;
        entry.readcode = keys.readcode;
        entry.defaultValue = keys.defaultValue;
        // writeCodes is indexed by table entry, like the table.
        writeCodes[static_cast<size_t>(e)] = keys.writecode;
        // Without an outname key, output is named after the input file.
        entry.outname = keys.outname ? *keys.outname : fileName;
        entry.outnameOwned = 0;
        entry.statfile = keys.statfile;
        entry.statcode = keys.statcode;
        entry.periodicity = keys.periodicityN;
        entry.periodicityUnit = keys.periodicityUnit;
        entry.periodicityM = keys.periodicityM;
        entry.periodicityBuffer.clear();
        entry.persistent = keys.persistent;
        entry.persistentDuration = keys.persistentDuration;
        entry.replaced = false;
        entry.intervalCounter = 0;
        entry.positionCounter = 0;
        entry.lastDateValue = 9999;
        entry.persistenceCounter = 0;

        // The table index of the latitude or longitude grid is kept on entry 1; if the identifier
        // occurs twice, the last line wins.
        if (identifier == "latitude") {
            log_entry(*log, "found latitude grid on position: ", p);
            table[1].hasLatitudeGrid = true;
            table[1].latitudeGridIndex = e;
        }
        if (identifier == "longitude") {
            log_entry(*log, "found longitude grid on position: ", p);
            table[1].hasLongitudeGrid = true;
            table[1].longitudeGridIndex = e;
        }
    }
    // The lines after the count are not read: a lowered count switches them off.
    long first = -1;
    // Counts the further lines of the section and where the first of them starts, for the report
    // of unread grids.
    const int more = TableRows::FurtherRows(controlFile, first);
    if (more > 0) {
        rows.AtPosition(controlFile, first);
        rows.NotRead("grids", count, more, "a model that needs one of them stops the run");
    }
}

void defaultini::ReadAndRegister(int e, int fillMode) {
    GridEntry& entry = (*gridTable)[e];
    const std::string fileName = entry.fileName.value_or("");
    const std::string gridName = entry.gridName.value_or("");
    double** rows = nullptr;
    // Missing names are read as empty strings. This registers all rows 1 to nrows, while
    // MakeSetupGrid and constant grids register firstRow to lastRow.
    ReadGrid(fileName, &rows, fillMode, true, true, entry.defaultValue, true, false, 0, true, false);
    RegisterGrid(e, fileName, rows, nullptr, 0, gridName, writeCodes[static_cast<size_t>(e)], 1, domain.nrows);
}

// Needs zoneGrid loaded: cells with zone data get value, all others nodata. The loop runs on
// threads only when worth_threads judges the cell count large enough.
double** defaultini::MakeZoneMaskedGrid(double value) {
    double** rows = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
    const double nodata = domain.nodata;
#pragma omp parallel for schedule(static) if (worth_threads(static_cast<long>(domain.nrows) * domain.ncols))
    for (int r = 1; r <= domain.nrows; ++r)
        for (int c = 1; c <= domain.ncols; ++c) rows[r][c] = zoneGrid[r][c] != nodata ? value : nodata;
    return rows;
}

int defaultini::FirstFreeEntry() const { return gridTable->FreeEntry(1, GridTable::Free::kNoFileName); }

double** defaultini::MakeSetupGrid(int e, const std::string& fileName, const std::string& gridName) {
    double** rows = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
    // The grid enters the table with write code 0. The raised standardGridCount widens the entry
    // ranges of ReadRemainingStandardGrids and WriteStandardGrids.
    writeCodes[static_cast<size_t>(e)] = 0;
    RegisterGrid(e, fileName, rows, nullptr, 0, gridName, 0, domain.firstRow, domain.lastRow);
    ++standardGridCount;
    return rows;
}

void defaultini::WriteOnce(int e) {
    GridEntry& entry = (*gridTable)[e];
    // units is 1 only for this one write and is reset to 0 afterwards.
    entry.units = 1;
    {
        // Beside inputs named by an absolute path, the runs reading them share it.
        const WrittenOnceScope once;
        WriteGridOutput(e, 1, 0);
    }
    entry.units = 0;
}

void defaultini::ReadBaseGrids() {
    // Header first: it sets the domain size the grid reads rely on, and rows 1 to nrows before the
    // regions are made.
    zoneGrid = elevationModel = nullptr;
    cellSizeX = cellSizeY = coordX = coordY = slopeAngle = slopeAspect = nullptr;
    relCellArea = nullptr;
    ReadBasisGridHeader(domain.ncols, domain.nrows, domain.xllcorner, domain.yllcorner, domain.cellsize,
                        domain.nodata);
    domain.firstRow = 1;
    domain.lastRow = domain.nrows;

    ReadAndRegister(1, 0);
    zoneGrid = (*gridTable)[1].grid;
    ReadAndRegister(2, 0);
    elevationModel = (*gridTable)[2].grid;
    const int links = FindGrid("river_links", true);
    // A river_links grid past the fixed entries is loaded here with the base grids;
    // ReadRemainingStandardGrids skips it.
    if (links > 2) ReadAndRegister(links, 0);

    CreateMPIRegions(processPartitions[0], processPartitions[1], processPartitions[2], domain.firstRow,
                     domain.lastRow);
}

void defaultini::ReadRemainingStandardGrids() {
    GridTable& table = *gridTable;
    const int links = FindGrid("river_links", true);
    for (int e = 3; e <= standardGridCount + 2; ++e) {
        GridEntry& entry = table[e];
        // Entries that already hold a grid, such as ones registered by MakeSetupGrid, are left as
        // they are.
        if (entry.grid || e == links) continue;
        // readcode > 0 reads the file with the entry's fill code; otherwise the grid is the
        // constant defaultValue inside the zone grid, shared through MpiShareGrid.
        if (entry.readcode > 0) {
            ReadAndRegister(e, entry.fillcode);
        } else {
            double** rows = MakeZoneMaskedGrid(entry.defaultValue);
            RegisterGrid(e, entry.fileName.value_or(""), rows, nullptr, 0, entry.gridName.value_or(""),
                         writeCodes[static_cast<size_t>(e)], domain.firstRow, domain.lastRow);
            MpiShareGrid(e, nullptr);
        }
        // A non-persistent grid gets one backup copy of its loaded values, made only if none
        // exists yet.
        if (!entry.persistent && !entry.backup) {
            entry.backup = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
            for (int r = 1; r <= domain.nrows; ++r)
                for (int c = 1; c <= domain.ncols; ++c) entry.backup[r][c] = entry.grid[r][c];
        }
    }
}

void defaultini::WriteStandardGrids(StepDate date) {
    currentDate = date;
    // The range ends before the first variable grid when there are any, else at the last standard
    // grid; entry 1, the zone grid, is not written here.
    const int last = variableGridCount > 0 ? firstVariableGrid - 1 : standardGridCount + 2;
    // The seven-day mean is written by the land-use update at its day ends;
    // the fixpoint lists are stacks, written as stacks.
    const auto is_start_list = [&](int e) {
        for (int s : multipleStartTimesEntries)
            if (s == e) return true;
        return false;
    };
    for (int e = 2; e <= last; ++e)
        if (e != temperatureMovingMeanEntry && !is_start_list(e)) WriteGridOutput(e, 1, 0);
    // Index 0 of the start-time list is passed over, and only entries inside the standard range
    // that hold a stack are written.
    for (size_t l = 1; l < multipleStartTimesEntries.size(); ++l) {
        const int e = multipleStartTimesEntries[l];
        if (e > 0 && e <= standardGridCount + 2 && (*gridTable)[e].stack) WriteStackOutput(e);
    }
}
