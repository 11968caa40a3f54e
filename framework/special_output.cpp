/*
 * Writes time series of grid values at chosen points to text files, as set in the [special_output]
 * section of the control file. ReadSection reads numfiles, then one brace block per file, each
 * with a header, a file name and entity blocks. Each entity names a grid of the shared grid table,
 * its points as x and y coordinates, and optionally one level per point. Construction maps points
 * to cells and writes the header lines, emptying the file. RecordStep then samples every entity
 * into one buffered row per step. Rows are appended when the buffer fills, on FlushBuffers and on
 * Cleanup.
 */
#include "framework/special_output.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <type_traits>

#include "core/error.h"
#include "core/file_open.h"
#include "core/key_use.h"
#include "core/signals.h"
#include "gridio/output_files.h"
#include "core/text_functions.h"
#include "framework/control_file_session.h"
#include "gridio/output_files.h"

namespace {

const char* const kSection = "Error in section [special_output]: ";

// The reason is the system's for the open, or for the write or close that failed.
[[noreturn]] void header_error(DiagnosticsLog& log, const std::string& fileName) {
    const std::string reason = open_failure_reason();
    fail(log, 1007, "error opening file for special output of file\n", fileName,
         "\n-> check file name, disk space or user rights: ", reason);
}

[[noreturn]] void rows_error(DiagnosticsLog& log, const std::string& fileName) {
    const std::string reason = open_failure_reason();
    fail(log, 65, "\nerror opening file ", fileName, ": ", reason);
}

// Grids of fluxes: a point series of them holds the sum over the sub-steps.
const char* const kSummedGrids[] = {
    "baseflow",          "irrigation_amounts", "macropore_infiltration", "groundwater_recharge",
    "Capillar_Uprise",   "Percolation",        "DirectRunoffSiltingUp",  "directflow",
    "interflow",         "infiltration_excess", "total_infiltration",    "drainage_flow",
    "river_infiltration", "river_exfiltration", "q_down",                "SurfaceRoutingFluxes",
    "SurfaceRoutingHead", "SurfaceRoutingQIn",  "SurfaceRoutingQOut",    "gw_flow_x_",
    "gw_flow_y_",        "gw_leakage_"};

// A control-file line as fgets reads it into its 2400-byte buffer: at most
// kControlLineLength characters, the line feed included when it fits.
bool read_piece(FILE* file, std::string& piece) {
    // Reads one character at a time up to a line feed, the length limit or the end of the file, so
    // a longer line comes back in several pieces. It returns false only when nothing was read, at
    // the end of the file.
    piece.clear();
    int c;
    while (piece.size() < static_cast<size_t>(kControlLineLength) && (c = std::getc(file)) != EOF) {
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !piece.empty();
}

void append_long(std::string& out, long value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The text "%g" gives, without a format string per value.
void append_g(std::string& out, double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, result.ptr);
}

void append_lg(std::string& out, double value) {
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%lg", value);
    // snprintf returns the length it would have written, so the append is capped at the buffer and
    // a negative return adds nothing.
    if (n > 0) out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

// The key readers raise std::out_of_range for a missing key; here it becomes
// 104 with an entry that names the item.
template <typename T>
void read_required(DiagnosticsLog& log, const std::string& text, const char* key, T& value,
                   const std::string& where) {
    // The type of value picks the int or the string reader at compile time.
    try {
        if constexpr (std::is_same_v<T, int>)
            read_key_int(text, key, value);
        else
            read_key_string(text, key, value);
    } catch (const std::out_of_range&) {
        fail(log, 104, kSection, "no item \"", key, "\" in ", where);
    }
}

}  // namespace

// ------------------------------------------------------------------ entity

SpecialOutputEntity::SpecialOutputEntity(const std::string& text, SpecialOutputFile* owningFile, GridTable* table,
                                         int gridCols, double gridXll, double gridYll, double gridCellSize,
                                         int gridRows, int subSteps)
    : log(owningFile->log),
      xll(gridXll),
      yll(gridYll),
      cellSize(gridCellSize),
      ncols(gridCols),
      nrows(gridRows),
      gridTable(table),
      file(owningFile),
      subStepCount(subSteps) {
    const std::string where = "an entity of " + file->fileName;
    read_required(*log, text, "ID", id, where);
    read_required(*log, text, "Symbol", symbol, where);
    read_key_doubles(text, "Xcoords", xcoords);
    read_key_doubles(text, "Ycoords", ycoords);
    read_key_ints(text, "Level", levels);

    if (xcoords.size() != ycoords.size())
        fail(*log, 1006, kSection, "count of X coordinates dos not match the number of Y coordinates for entity ",
             id);
    if (!levels.empty() && levels.size() != xcoords.size())
        fail(*log, 1007, kSection, "number of levels dos not match the number of X and Y coordinates for entity ", id,
             ". EIther each point has a level or none has.");

    // Checked as doubles: a huge or undefined quotient has no int to become.
    // A point on a cell's east or south border belongs to that cell.
    columns.resize(xcoords.size());
    rows.resize(ycoords.size());
    for (size_t i = 0; i < xcoords.size(); ++i) {
        // Columns count from 1 at xll. With xll 0 and cell size 100, x = 250 gives ceil(2.5) = 3
        // and x = 200 gives 2. So a border belongs to the cell west of it, and x = xll gives 0 and
        // is refused.
        const double column = std::ceil((xcoords[i] - xll) / cellSize);
        if (!(column >= 1.0 && column <= ncols))
            fail(*log, 1008, kSection, "x-coordinate ", xcoords[i], ", defined as point ", static_cast<long>(i),
                 " for entity ", id, ", is located outside the actual grid.");
        columns[i] = static_cast<int>(column);
    }
    for (size_t i = 0; i < ycoords.size(); ++i) {
        // Rows count from 1 at the top. With nrows 10, yll 0 and cell size 100, y = 250 and y =
        // 200 give row 8 and y = 300 gives 7. The top edge, y = 1000, gives row 0 and is refused,
        // while y = yll gives row 10.
        const double row = nrows - std::floor((ycoords[i] - yll) / cellSize);
        if (!(row >= 1.0 && row <= nrows))
            fail(*log, 1008, kSection, "y-coordinate ", ycoords[i], ", defined as point ", static_cast<long>(i),
                 " for entity ", id, ", is located outside the actual grid.");
        rows[i] = static_cast<int>(row);
    }
    pointCount = static_cast<int>(xcoords.size());
    // The index is 0 when the table lacks the named grid, and Sample then writes nodata for every
    // point.
    gridIndex = FindGridIndex();

    if (subStepCount > 1)
        for (const char* flux : kSummedGrids)
            if (id.find(flux) != std::string::npos) summed = true;
}

int SpecialOutputEntity::FindGridIndex() const {
    if (!gridTable) return 0;
    const GridTable& table = *gridTable;
    // Producers fill the table from the front: an entry without data ends it.
    for (int i = 1; i < kGridTableLimit; ++i) {
        // Index 0 is never tried. The search stops at the first entry after i with neither grid
        // nor stack, so an entry past such a gap is not found.
        if (table[i].GridNameIs(id)) return i;
        const GridEntry& next = table[i + 1];
        if (!next.grid && !next.stack) return 0;
    }
    return 0;
}

int SpecialOutputEntity::Sample(SpecialOutputRows& buffer, long rowIndex, int firstColumn, bool subStepCall,
                                int subStep) {
    // A sub-step call leaves non-summed points alone, since their value comes from the step's
    // closing call. The column still advances, so the following entities keep their own columns.
    if (subStepCall && !summed) return firstColumn + pointCount;
    double* row = buffer.Values(rowIndex) + firstColumn;
    const SpecialOutputClass& owner = *file->owner;
    const GridEntry* entry = gridIndex > 0 ? &(*gridTable)[gridIndex] : nullptr;
    double** grid = entry ? entry->grid : nullptr;
    // The level stack is read only when the entity gives levels; otherwise the flat grid is read.
    double*** stack = entry && !levels.empty() ? entry->stack : nullptr;
    const int levelCount = entry ? entry->levelCount : 0;
    const double ownRegion = owner.processNumber;

    for (int i = 0; i < pointCount; ++i) {
        const int r = rows[i];
        const int k = columns[i];
        // A point counts only within the domain's rows, and only where the MPIRegions cell equals
        // processNumber. Without that grid the region is -1.
        bool valid = entry && r >= owner.domain.firstRow && r <= owner.domain.lastRow && k >= 1 && k <= ncols;
        if (valid) {
            const double region = owner.mpiRegions && owner.mpiRegions[r] ? owner.mpiRegions[r][k] : -1.0;
            valid = region == ownRegion;
        }
        double value = kNodata;
        if (valid) {
            if (stack) {
                // Levels 0..n live in a cell; the points may ask for 1..n.
                const int level = levels[i];
                valid = level >= 1 && level <= levelCount && stack[r];
                if (valid) value = stack[r][k][level];
            } else {
                // A stack entry without a grid of its own has nothing to give.
                valid = grid && grid[r];
                if (valid) value = grid[r][k];
            }
        }
        // An invalid point writes kNodata on every call, also over a running sum.
        if (!valid) {
            row[i] = kNodata;
        } else if (!summed) {
            row[i] = value;
        } else if (subStepCall) {
            if (subStep == 1)
                row[i] = value;
            else if (subStep > 1)
                row[i] += value;
        }
    }
    return firstColumn + pointCount;
}

// -------------------------------------------------------------------- file

SpecialOutputFile::SpecialOutputFile(const std::string& blockText, GridTable* table, const ModelDomain& grid,
                                     const char* outputDirectory, int subSteps, SpecialOutputClass* owningClass,
                                     DiagnosticsLog& diagnostics)
    : log(&diagnostics), gridTable(table), owner(owningClass), subStepCount(subSteps) {
    read_required(*log, blockText, "header", header, "a file block");
    read_required(*log, blockText, "filename", fileName, "a file block");
    prepend_directory(outputDirectory, fileName);
    claim_output_file(*log, fileName, "the special output \"" + header + "\" of [" + owner->moduleName + "]");

    // The first block taken starts at the file block's own brace, so the first
    // entity's text also holds "header" and "filename"; its keys differ.
    std::string rest = blockText;
    // Each pass cuts the next brace block from rest while "entity" still occurs in it. A block
    // left in rest would keep the loop going forever, hence the size check.
    while (rest.find("entity") != std::string::npos) {
        std::string entityText;
        const size_t before = rest.size();
        try {
            take_brace_block(entityText, rest);
        } catch (const std::out_of_range&) {
            fail(*log, 104, kSection, "no brace block for an entity of ", fileName);
        }
        if (rest.size() == before) fail(*log, 104, kSection, "an entity of ", fileName, " is not closed");
        entities.push_back(std::make_unique<SpecialOutputEntity>(entityText, this, gridTable, grid.ncols,
                                                                 grid.xllcorner, grid.yllcorner, grid.cellsize,
                                                                 grid.nrows, subStepCount));
    }

    long m = 0;
    for (const auto& entity : entities) m += entity->pointCount;
    pointCount = static_cast<int>(m);
    // Each buffered row is reckoned at 8 bytes per point plus 40, so 12 points give 136 bytes;
    // capacity is at least 1 row. Index 0 of dates and values is unused, hence capacity + 1 rows
    // of width m + 1.
    capacity = kBufferBytes / (8 * m + 40);
    if (capacity < 1) capacity = 1;
    rows.width = m + 1;
    rows.dates.assign(static_cast<size_t>(capacity) + 1, SpecialOutputRows::Date{0, 0, 0, 0, 0});
    rows.values.assign(static_cast<size_t>((capacity + 1) * rows.width), 0.0);
    rowCount = 0;
    newRow = true;

    WriteHeader();
}

void SpecialOutputFile::WriteHeader() {
    // Two column-title lines surround the header text: symbol/column/row first, then symbol/x/y,
    // each with /level when the entity has levels.
    std::string text = "YY\tMM\tDD\tHH";
    for (const auto& entity : entities)
        for (int i = 0; i < entity->pointCount; ++i) {
            text += '\t';
            text += entity->symbol;
            text += '/';
            append_long(text, entity->columns[i]);
            text += '/';
            append_long(text, entity->rows[i]);
            if (!entity->levels.empty()) {
                text += '/';
                append_long(text, entity->levels[i]);
            }
        }
    text += '\n';
    text += header;
    text += "\nYY\tMM\tDD\tHH";
    for (const auto& entity : entities)
        for (int i = 0; i < entity->pointCount; ++i) {
            text += '\t';
            text += entity->symbol;
            text += '/';
            append_lg(text, entity->xcoords[i]);
            text += '/';
            append_lg(text, entity->ycoords[i]);
            if (!entity->levels.empty()) {
                text += '/';
                append_long(text, entity->levels[i]);
            }
        }
    text += '\n';

    // Mode "w" empties any earlier file. The header is written and closed at once, and rows are
    // appended later.
    file = open_output_file(*log, fileName, "w");
    if (!file) header_error(*log, fileName);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (!written || !closed) header_error(*log, fileName);
}

void SpecialOutputFile::WriteRows() {
    SigintPause pause(SigintPause::After::Rearm);
    log_entry(*log, "write ", fileName);

    text_.clear();
    // Writes rows 1..rowCount. The minute kept in each date is not written.
    for (long r = 1; r <= rowCount; ++r) {
        const SpecialOutputRows::Date& d = rows.dates[static_cast<size_t>(r)];
        append_long(text_, d.year);
        text_ += '\t';
        append_long(text_, d.month);
        text_ += '\t';
        append_long(text_, d.day);
        text_ += '\t';
        append_long(text_, d.hour);
        const double* values = rows.Values(r);
        for (int c = 1; c <= pointCount; ++c) {
            text_ += '\t';
            append_g(text_, values[c]);
        }
        text_ += '\n';
    }

    // The file is opened and closed for each flush, so no rows stay in an open stream between
    // flushes.
    file = open_output_file(*log, fileName, "a+");
    if (!file) rows_error(*log, fileName);
    const bool written = std::fwrite(text_.data(), 1, text_.size(), file) == text_.size();
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    // A full disk must not lose rows silently.
    if (!written || !closed) rows_error(*log, fileName);
    // The logged size counts 8 bytes per value and per date field.
    log_entry(*log, "(", (static_cast<long>(pointCount) + 4) * rowCount * 8, " of ", kBufferBytes, " buffer-bytes)");
    // Resets the count so the next RecordStep starts again at row 1.
    rowCount = 0;
}

// ------------------------------------------------------------------- class

SpecialOutputClass::SpecialOutputClass(int& error, const std::string& section, DiagnosticsLog& log,
                                       const ModelSettings& settings, GridTable* table, StatisticTableEntry*, int,
                                       int subSteps)
    : teilmodellklasse(log, section, settings, table, false, &error) {
    construct_reporting(
        error,
        [&] {
            subStepCount = subSteps;
            // With flowControl 0, no section is read and files stays empty, so RecordStep and the
            // flushes do nothing.
            if (flowControl == 0) return;
            ControlFileSession file(*this, ControlFileSession::kKeptOpen);
            // Any exception from reading, such as one from a key reader, is logged as FATAL and
            // becomes error 104.
            try {
                ReadSection();
            } catch (const std::exception& e) {
                log_entry(log, "FATAL: ", kSection, e.what());
                throw ErrorCode{104};
            }
        },
        104);
}

void SpecialOutputClass::ReadSection() {
    // The region grids are looked up once. A lookup result of 0 leaves the pointer null.
    if (!mpiRegions && !mpiHelper) {
        const int regions = FindGrid("MPIRegions", false);
        const int helper = FindGrid("MPIHelper", false);
        mpiRegions = regions > 0 ? (*gridTable)[regions].grid : nullptr;
        mpiHelper = helper > 0 ? (*gridTable)[helper].grid : nullptr;
    }
    log_entry(*log, "file ", "teilmod", ", compiled at ", __DATE__, ", ", __TIME__);

    const std::string section = "[" + moduleName + "]";
    std::string line;
    const long countAt = std::ftell(controlFile);
    read_piece(controlFile, line);
    {
        const KeyUse keys;
        read_required(*log, line, "numfiles", fileCount, controlFilePath);
        warn_unasked_keys(*log, keys, line, {controlFilePath, section, 0, controlFile, countAt});
    }

    // File blocks are read one after another from the control file's current position.
    for (int n = 1; n <= fileCount; ++n) {
        const long start = std::ftell(controlFile);
        const std::string block = ReadFileBlock(n);
        KeyUse keys;
        keys.Accept("entity");
        files.push_back(std::make_unique<SpecialOutputFile>(block, gridTable, domain, outputDirectory, subStepCount,
                                                            this, *log));
        warn_unasked_keys(*log, keys, block, {controlFilePath, section, 0, controlFile, start});
    }
}

std::string SpecialOutputClass::ReadFileBlock(int number) {
    std::string block;
    std::string line;
    // The opening line is taken as it is, braces or not.
    bool more = read_piece(controlFile, block);
    // The opening line counts as one open brace whatever it holds. Each later line moves depth at
    // most one step each way, because only the presence of a '{' and of a '}' is tested, so a line
    // holding both leaves depth unchanged. Example: a line with '{', then two with '}', close the
    // block.
    int depth = 1;
    while (more) {
        more = read_piece(controlFile, line);
        block += line;
        if (line.find('{') != std::string::npos) ++depth;
        if (line.find('}') != std::string::npos) --depth;
        if (depth <= 0 && block.find('}') != std::string::npos) return block;
    }
    // Reaching the end of the file inside a block means the file holds fewer blocks than numfiles.
    fail(*log, 104, kSection, "\"numfiles\" is ", fileCount, ", but ", controlFilePath, " ends in file block ",
         number);
}

void SpecialOutputClass::RecordStep(StepDate date, bool subStepCall, int subStep) {
    for (const auto& f : files) {
        // A row is opened on the first call of a step and stamped with that call's date.
        if (f->newRow) {
            ++f->rowCount;
            f->rows.dates[static_cast<size_t>(f->rowCount)] =
                SpecialOutputRows::Date{date.year, date.month, date.day, date.hour, date.minute};
            f->newRow = false;
        }
        int column = 1;
        for (const auto& entity : f->entities)
            column = entity->Sample(f->rows, f->rowCount, column, subStepCall, subStep);
        // subStep 0 closes the step: the buffer is written when full and the next call opens a new
        // row. Sub-step calls before it fill the same row.
        if (subStep == 0) {
            if (f->rowCount >= f->capacity) f->WriteRows();
            f->newRow = true;
        }
    }
}

void SpecialOutputClass::FlushBuffers() {
    // Writes out the buffered rows, and the files stay in place for later steps.
    for (const auto& f : files)
        if (f->rowCount > 0) f->WriteRows();
}

void SpecialOutputClass::Cleanup() {
    for (const auto& f : files)
        if (f->rowCount > 0) f->WriteRows();
    // Pending rows are written before the files are dropped, then the base class's Cleanup runs.
    files.clear();
    modelobject::Cleanup();
}
