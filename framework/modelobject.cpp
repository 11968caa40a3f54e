/*
 * Implements the shared base of the model modules: constructors that store the borrowed set-up
 * values, lookup and registration of grids in the shared grid table, error reports raised through
 * fail, readers that pull typed values from the control file, and a running weighted statistic.
 * SeekSection must place controlFile after a section header before the ReadControlValue overloads
 * run; it also sets lastSection, which their error messages quote. RegisterGrid sizes the
 * statistic buffers from domain.ncols, so the domain must be set before grids are registered.
 * ResetStatistics, AddToStatistics and GetStatistics are meant to be called in that order, and
 * they share the stat fields.
 */
#include "framework/modelobject.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "core/control_lines.h"
#include "core/control_scan.h"
#include "gridio/netcdf_grid.h"
#include "gridio/output_files.h"

namespace {

// The word shown after an unreadable value is cut to what its buffer holds.
constexpr size_t kNextWordLength = 999;
// Loops that call this stop on a read error as well as at the end, so a broken stream cannot make
// them spin.
bool at_end(FILE* file) { return std::feof(file) || std::ferror(file); }

}  // namespace

// Sets only the initialised flag; every pointer and name keeps its default.
modelobject::modelobject() { initialised = 0; }

// Passes only these settings fields, in the order the full constructor takes them; the rest of
// ModelSettings is not stored here.
modelobject::modelobject(DiagnosticsLog& log, const ModelSettings& s)
    : modelobject(log, s.controlFilePath, s.writeAsciiGrids, s.writeDoubleGrids, s.writeNetcdfGrids,
                  s.initialStateDirectory, s.defaultOutputDirectory, s.processPartitions[0], s.processPartitions[1],
                  s.processPartitions[2], s.spinUpSwitch, s.hydrologicResponseUnits) {}

// The directory strings, partitions and HRU list are stored as pointers, not copied; the output
// directory starts as the default one.
modelobject::modelobject(DiagnosticsLog& log, const std::string& controlFilePath, bool writeAscii, bool writeDouble,
                         bool writeNetcdf, const char* initialStateDirectory, const char* defaultOutputDirectory,
                         ProcessPartition* partition1, ProcessPartition* partition2, ProcessPartition* partition3,
                         int spinUpSwitch, const HydrologicResponseUnitList* hydrologicResponseUnits)
    : memory_handling(&log),
      controlFilePath(controlFilePath),
      writeAscii(writeAscii),
      writeDouble(writeDouble),
      writeNetcdf(writeNetcdf),
      outputDirectory(defaultOutputDirectory),
      initialStateDirectory(initialStateDirectory),
      processPartitions{partition1, partition2, partition3},
      spinUpSwitch(spinUpSwitch),
      hydrologicResponseUnits(hydrologicResponseUnits) {
    initialised = 0;
    CreateNetcdfHandlers();
}

// Only process 0 writes, so the file is always modell_0.log. ctime's text ends in a newline, so
// the stamp stands on its own line, and a "\n" takes its place if ctime fails. The int parameter
// is ignored.
void modelobject::AppendModelLog(int, const std::string& message) {
    if (processNumber != 0) return;
    char name[32];
    std::snprintf(name, sizeof name, "modell_%d.log", processNumber);
    std::time_t now = std::time(nullptr);
    const char* stamp = std::ctime(&now);
    append_model_log(*log, name, std::string(stamp ? stamp : "\n") + ": " + message + "\n");
}

// Caches the minute index of the new end date next to its fields, so the two always change
// together.
void modelobject::SetEndDate(long year, long month, long day, long hour, long minute) {
    endDate.year = year;
    endDate.month = month;
    endDate.day = day;
    endDate.hour = hour;
    endDate.minute = minute;
    endMinuteIndex = MinuteIndex(endDate);
}

void modelobject::SetOutputInterval(int hours) { outputInterval = hours; }
int modelobject::GetOutputInterval() { return outputInterval; }
double modelobject::GetMinToIntEndHours() { return minToIntEndHours; }

// ---------------------------------------------------------------- grid table

void modelobject::BindProcessGrids() {
    // Each pointer is bound only while it is still null. The lookup includes entries without a
    // grid, so an entry whose grid is null leaves the pointer null, and a name that is not found,
    // returned as index 0, does the same.
    if (!mpiRegions)
        if (const int i = FindGrid("MPIRegions", true)) mpiRegions = (*gridTable)[i].grid;
    if (!mpiHelper)
        if (const int i = FindGrid("MPIHelper", true)) mpiHelper = (*gridTable)[i].grid;
}

// Index 0 means not found. Entry 1 is tested on its own, before any gap check, so a match there is
// found even when entry 1 has no file name.
int modelobject::FindGrid(const std::string& name, bool includeEmpty) {
    if (!gridTable) return 0;
    const GridTable& table = *gridTable;
    if (table[1].GridNameIs(name)) return 1;
    // Producers fill the table from the front, so the first gap ends the scan.
    for (int i = 2; i < kGridTableLimit; ++i) {
        const GridEntry& entry = table[i];
        // With includeEmpty false, the scan stops at the first entry whose grid is null. For
        // example, if entries 2 and 3 are filled and entry 4 has no grid, a name in entry 5 is not
        // found.
        if (!includeEmpty && !entry.grid) return 0;
        if (!entry.HasFileName()) return 0;
        if (entry.GridNameIs(name)) return i;
    }
    return 0;
}

// Unlike FindGrid, this ignores the grid pointers and file names: it stops at the first entry from
// 2 on that has no grid name.
int modelobject::ScanGridNames(const std::string& name) {
    if (!gridTable) return 0;
    const GridTable& table = *gridTable;
    for (int i = 1; i < kGridTableLimit; ++i) {
        if (i >= 2 && !table[i].HasGridName()) return 0;
        if (table[i].GridNameIs(name)) return i;
    }
    return 0;
}

// Returns the index of the named grid, or reports error 33 naming the grid and this module.
int modelobject::RequireGrid(const std::string& name) {
    int index = ScanGridNames(name);
    if (index > 0) return index;
    fail(*log, 33, "\n---------------- !!! ERROR !!!  --------------------------\n", name,
         " not found in memory,\nThese data are needed within ", moduleName,
         " \nif they are interpolated data, please specify an interpolator for\n", name,
         " in the control file or read it in as a standardfile,\n"
         "-----------------------------------------------------------\n");
}

// Takes the tracer number from a name of the form "concflux_tracer_<t>_input", with at least one
// character for <t>; "concflux_tracer_2_input" gives "2". Any other name returns an empty string,
// so the caller's message leaves out the cause. If the control file cannot be opened or has no
// substance section, only the section name is given as the place.
std::string modelobject::TracerInputCause(const std::string& lastChoice) const {
    // The input of tracer t, "concflux_tracer_<t>_input", is the grid the user gives.
    const std::string stem = "concflux_tracer_";
    const std::string suffix = "_input";
    if (lastChoice.compare(0, stem.size(), stem) != 0 || lastChoice.size() <= stem.size() + suffix.size() ||
        lastChoice.compare(lastChoice.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const std::string tracer = lastChoice.substr(stem.size(), lastChoice.size() - stem.size() - suffix.size());
    std::string where = "[substance_transport]";
    if (FILE* file = open_input_file(*log, controlFilePath, "the control file " + controlFilePath, "rt")) {
        // The tracer lines follow the count line, one per tracer.
        std::string line;
        bool atEnd = false;
        long number = 0;
        long countLine = 0;
        while (countLine == 0 && read_control_line(file, line, atEnd)) {
            ++number;
            const std::string text = drop_leading_blanks(line);
            // 21 is the length of the header text. Leading blanks are dropped first, so an
            // indented header also matches, as does text following it on the same line.
            if (text.compare(0, 21, "[substance_transport]") == 0) {
                // Blank lines after the header are skipped and counted, so countLine ends on the
                // first non-blank line after it.
                while (read_control_line(file, line, atEnd) && ++number &&
                       line.find_first_not_of(" \t\r\n") == std::string::npos) {
                }
                countLine = number;
            }
        }
        std::fclose(file);
        if (countLine > 0) {
            const UserLine at = user_line(controlFilePath, countLine + std::atol(tracer.c_str()));
            where += " of " + at.file + ", line " + std::to_string(at.line);
        }
    }
    return "tracer " + tracer + " of " + where + " needs its concentration in the water input: the grid " +
           lastChoice + " (a line of [standard_grids] or [variable_grids], or a meteorological input of that "
           "name), or irrigation switched on\n";
}

// The first name found, in argument order, wins; if name2 and name3 are both present, name2's
// index is returned. The tracer hint is built from name2.
int modelobject::RequireOneOfThreeGrids(const std::string& name1, const std::string& name2,
                                        const std::string& name3) {
    for (const std::string* name : {&name1, &name2, &name3}) {
        int index = ScanGridNames(*name);
        if (index > 0) return index;
    }
    fail(*log, 33, "\n---------------- !!! ERROR !!!  ------------------------------------\n", "Wether ", name1,
         ", ", name2, " or ", name3, " \nwhere found in memory,\n", TracerInputCause(name2), "One of these data sets has to be present within ",
         moduleName, " \n", "If the data are to be interpolated, please specify an interpolatior for\n", name1, ", ",
         name2, " or ", name3, " in the control file,\n", "or read it as a standard grid \n",
         "-----------------------------------------------------------------------\n");
}

// Same as the three-name form; here name4 is the candidate for the tracer hint.
int modelobject::RequireOneOfFourGrids(const std::string& name1, const std::string& name2, const std::string& name3,
                                       const std::string& name4) {
    for (const std::string* name : {&name1, &name2, &name3, &name4}) {
        int index = ScanGridNames(*name);
        if (index > 0) return index;
    }
    fail(*log, 33, "\n---------------- !!! ERROR !!!  ------------------------------------\n", "Wether ", name1,
         ", ", name2, ", ", name3, " or ", name4, " \nwhere found in memory,\n", TracerInputCause(name4),
         "One of these data sets has to be present within ", moduleName, " \n",
         "If the data are to be interpolated, please specify an interpolatior for\n", name1, ", ", name2, ", ", name3,
         " or ", name4, " in the control file,\n", "or read it as a standard grid \n",
         "-----------------------------------------------------------------------\n");
}

// The table keeps the grid and stack pointers as given. The write code is split into decimal
// digits: 1312 gives units 2, tens 1, hundreds 3 (both minimum and maximum) and thousands 1, and
// each non-zero digit asks for its own buffers.
void modelobject::RegisterGrid(int index, const std::string& fileName, double** grid, double*** stack, int levels,
                               const std::string& gridName, int writeCode, int firstRow, int lastRow) {
    // The index is checked before the table is touched; valid indices run from 1 to
    // kGridTableLimit − 1.
    if (index >= kGridTableLimit) fail(*log, 12, "no free grid in memory,(max. ", kGridTableLimit, ")!");
    if (index < 1) fail(*log, 12, "invalid grid index ", index, " for ", gridName, "!");
    if (!gridTable) fail(*log, 12, "no grid table for ", moduleName, "!");
    GridEntry& entry = (*gridTable)[index];

    entry.fileName = fileName;
    // When the file name becomes the outname, the entry marks it as owned, so UnregisterGrid
    // resets it; an outname set elsewhere is kept.
    if (!entry.outname) {  // an outname the set-up gave stays
        entry.outname = fileName;
        entry.outnameOwned = 1;
    }
    entry.gridName = gridName;
    entry.owner = moduleName;

    // Grids a former registration asked for are not needed by the new code.
    if (entry.accumulator) free_matrix(entry.accumulator, entry.firstRow, entry.lastRow, 1, domain.ncols);
    if (entry.validSteps) free_matrix(entry.validSteps, entry.firstRow, entry.lastRow, 1, domain.ncols);
    if (entry.minimum) free_matrix(entry.minimum, entry.firstRow, entry.lastRow, 1, domain.ncols);
    if (entry.maximum) free_matrix(entry.maximum, entry.firstRow, entry.lastRow, 1, domain.ncols);
    if (entry.vegetationGrid) free_matrix(entry.vegetationGrid, entry.firstRow, entry.lastRow, 1, domain.ncols);
    if (entry.vegetationHeld) free_matrix(entry.vegetationHeld, entry.firstRow, entry.lastRow, 1, domain.ncols);
    if (entry.vegetationGaps) free_matrix(entry.vegetationGaps, entry.firstRow, entry.lastRow, 1, domain.ncols);
    entry.accumulator = entry.validSteps = entry.minimum = entry.maximum = entry.vegetationGrid = nullptr;
    entry.vegetationHeld = entry.vegetationGaps = nullptr;

    entry.grid = grid;
    entry.stack = stack;
    entry.levelCount = levels;
    entry.firstRow = firstRow;
    entry.lastRow = lastRow;
    entry.columns = domain.ncols;
    entry.units = writeCode % 10;
    entry.tens = (writeCode % 100) / 10;
    const int hundreds = (writeCode % 1000) / 100;
    entry.minimumFlag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
    entry.maximumFlag = (hundreds == 2 || hundreds == 3) ? 1 : 0;
    entry.thousands = (writeCode % 10000) / 1000;
    // Step count, extreme state and run-total flag start over, so a re-registered grid does not
    // carry statistics from its former use.
    entry.stepCount = 0.0;
    entry.extremesStarted = 0;
    entry.runTotalWritten = false;

    if (entry.tens != 0) {
        // Buffers span the grid's own rows firstRow..lastRow and columns 1..ncols; a tens digit of
        // 0 leaves them null.
        entry.accumulator = matrix(firstRow, lastRow, 1, domain.ncols, domain.nrows);
        entry.validSteps = matrix(firstRow, lastRow, 1, domain.ncols, domain.nrows);
        entry.accumulatorFileName = fileName;
    }
    if (entry.minimumFlag) {
        entry.minimum = matrix(firstRow, lastRow, 1, domain.ncols, domain.nrows);
        entry.minimumFileName = fileName;
    }
    if (entry.maximumFlag) {
        entry.maximum = matrix(firstRow, lastRow, 1, domain.ncols, domain.nrows);
        entry.maximumFileName = fileName;
    }
    if (entry.thousands != 0) {
        entry.vegetationGrid = matrix(firstRow, lastRow, 1, domain.ncols, domain.nrows);
        entry.vegetationHeld = matrix(firstRow, lastRow, 1, domain.ncols, domain.nrows);
        entry.vegetationGaps = matrix(firstRow, lastRow, 1, domain.ncols, domain.nrows);
        entry.vegetationFileName = fileName;
    }
}

void modelobject::UnregisterGrid(int index) {
    // Invalid indices or a missing table return silently here, unlike RegisterGrid, which fails.
    if (!gridTable || index < 1 || index > kGridTableLimit) return;
    GridEntry& entry = (*gridTable)[index];
    entry.fileName.reset();
    entry.gridName.reset();
    entry.units = 0;
    entry.levelCount = 0;
    entry.grid = nullptr;
    entry.stack = nullptr;
    entry.stepCount = 0.0;
    // The digits stay; the null pointers make a second call free nothing.
    if (entry.tens != 0) {
        free_matrix(entry.accumulator, entry.firstRow, entry.lastRow, 1, domain.ncols);
        free_matrix(entry.validSteps, entry.firstRow, entry.lastRow, 1, domain.ncols);
        entry.accumulator = entry.validSteps = nullptr;
        entry.accumulatorFileName.clear();
    }
    if (entry.minimumFlag) {
        free_matrix(entry.minimum, entry.firstRow, entry.lastRow, 1, domain.ncols);
        entry.minimum = nullptr;
        entry.minimumFileName.clear();
    }
    if (entry.maximumFlag) {
        free_matrix(entry.maximum, entry.firstRow, entry.lastRow, 1, domain.ncols);
        entry.maximum = nullptr;
        entry.maximumFileName.clear();
    }
    if (entry.thousands != 0) {
        free_matrix(entry.vegetationGrid, entry.firstRow, entry.lastRow, 1, domain.ncols);
        free_matrix(entry.vegetationHeld, entry.firstRow, entry.lastRow, 1, domain.ncols);
        free_matrix(entry.vegetationGaps, entry.firstRow, entry.lastRow, 1, domain.ncols);
        entry.vegetationGrid = entry.vegetationHeld = entry.vegetationGaps = nullptr;
        entry.vegetationFileName.clear();
    }
    // An outname given by the set-up is left alone; only one set by RegisterGrid is reset.
    if (entry.outnameOwned) {
        entry.outname.reset();
        entry.outnameOwned = 0;
    }
}

// ---------------------------------------------------------- error reports

void modelobject::ControlFileError(const std::string& item, const std::string& where) {
    // Error code 17 covers the control-file errors in this file.
    fail(*log, 17, "error in control file, ", item, "; ", where, "not found!");
}

// Write errors use code 18 and read errors use code 19.
void modelobject::WriteError(const std::string& file, int number) {
    fail(*log, 18, "write error ", file, " ! (", number, ")");
}

void modelobject::ReadError(const std::string& file, int number) {
    fail(*log, 19, "read error ", file, " ! (", number, ")");
}

// ------------------------------------------------------ control-file readers

std::string modelobject::SectionEndAhead(FILE* file) const {
    // Looks ahead without moving: the file position is saved, the next word is scanned, and the
    // position is restored. It returns the place only when that word is a bracketed header with at
    // least one character inside, such as "[soil]".
    const long here = std::ftell(file);
    if (here < 0) return {};
    skip_space(file);
    const long at = std::ftell(file);
    std::string word;
    const bool header = scan_word(file, word, kNextWordLength) == WordScan::Ok && word.size() > 2 &&
                        word.front() == '[' && word.back() == ']';
    // Clears an end or error flag the peek may have set, so the next read starts normally.
    std::clearerr(file);
    std::fseek(file, here, SEEK_SET);
    if (!header) return {};
    const UserLine line = user_line(controlFilePath, line_at(file, at));
    return line.file + ", line " + std::to_string(line.line) + " begins the section " + word;
}

void modelobject::ControlValueError(FILE* file, const std::string& label) {
    // Runs before the offending word is scanned below, because that scan consumes the word.
    const std::string sectionEnd = SectionEndAhead(file);
    log_entry(*log, "--> In .", "\n", "  Next line in Tarnu control file: ");
    std::string word;
    scan_word(file, word, kNextWordLength);
    log_entry(*log, word);
    // When the next word starts a section, the message says that the current section ended before
    // the expected item, instead of giving the plain not-found error.
    if (!sectionEnd.empty())
        fail(*log, 17, "error in control file, ", label, "; ", moduleName, "not found! The section ",
             lastSection.empty() ? std::string("?") : lastSection, " ends before this item: ", sectionEnd);
    ControlFileError(label, moduleName);
    throw ErrorCode{17};  // only if an override came back
}

// A number must be followed by white space or the end of the file. Otherwise the rest of the word,
// up to 80 characters, is added for the message, with NUL bytes shown as \0; "12abc" is reported
// whole.
void modelobject::CheckNumberEnd(FILE* file, const std::string& number, const std::string& label) {
    const int next = std::getc(file);
    if (next != EOF) std::ungetc(next, file);
    if (next == EOF || std::isspace(next)) return;
    std::string word = number;
    for (int c = std::getc(file); c != EOF && !std::isspace(c) && word.size() < 80; c = std::getc(file)) {
        if (c == '\0')
            word += "\\0";
        else
            word.push_back(static_cast<char>(c));
    }
    fail(*log, 17, "error in control file, ", label, "; ", moduleName, ": in section ",
         lastSection.empty() ? std::string("?") : lastSection, " the word \"", word, "\" is not a number");
}

void modelobject::ReadRestOfLine(FILE* file, std::string* line) {
    // With no line requested, the rest of the line goes into lineBuffer.
    read_line_rest(file, line ? *line : lineBuffer);
}

// Reads through the long overload, then rejects values outside the int range, such as 3000000000
// where long is 64 bits. The return value 1 is the count of values read.
int modelobject::ReadControlValue(FILE* file, int& target, const std::string& label, std::string* line) {
    long value = 0;
    ReadControlValue(file, value, label, line);
    if (value < INT_MIN || value > INT_MAX) ControlFileError(label, moduleName);
    target = static_cast<int>(value);
    return 1;
}

// errno is cleared first so that ERANGE can only come from this strtol; the rest of the line is
// consumed after the value.
int modelobject::ReadControlValue(FILE* file, long& target, const std::string& label, std::string* line) {
    std::string text;
    if (!scan_integer_text(file, text)) ControlValueError(file, label);
    CheckNumberEnd(file, text, label);
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE) ControlFileError(label, moduleName);
    target = value;
    ReadRestOfLine(file, line);
    return 1;
}

// The text's form is checked by scan_real_text and CheckNumberEnd before strtod, so only its range
// can still fail.
int modelobject::ReadControlValue(FILE* file, double& target, const std::string& label, std::string* line) {
    std::string text;
    if (!scan_real_text(file, text)) ControlValueError(file, label);
    CheckNumberEnd(file, text, label);
    target = std::strtod(text.c_str(), nullptr);
    // 1e400 would be read as infinity.
    if (!std::isfinite(target))
        fail(*log, 17, "error in control file, ", label, "; ", moduleName, ": ", text, " is beyond the range of numbers");
    ReadRestOfLine(file, line);
    return 1;
}

int modelobject::ReadControlValue(FILE* file, std::string& target, const std::string& label, std::string* line,
                                  int maxLength) {
    std::string word;
    // A missing word goes through ControlValueError, with its section-end hint; a word longer than
    // maxLength is refused rather than cut.
    switch (scan_word(file, word, static_cast<size_t>(maxLength))) {
    case WordScan::None:
        ControlValueError(file, label);
    case WordScan::TooLong:
        fail(*log, 17, "error in control file, ", label, "; ", moduleName, ": text longer than ", maxLength,
             " characters!");
    case WordScan::Ok:
        break;
    }
    target = word;
    ReadRestOfLine(file, line);
    return 1;
}

// Returns 2, the number of values read. Unlike the single-value readers, a missing word or number
// here gets the plain error, without the section-end hint.
int modelobject::ReadControlPair(FILE* file, std::string& first, int& second, const std::string& label,
                                 std::string* line, int maxLength) {
    std::string word;
    WordScan result = scan_word(file, word, static_cast<size_t>(maxLength));
    if (result == WordScan::TooLong)
        fail(*log, 17, "error in control file, ", label, "; ", moduleName, ": text longer than ", maxLength,
             " characters!");
    if (result == WordScan::None) ControlFileError(label, moduleName);
    first = word;
    std::string text;
    if (!scan_integer_text(file, text)) ControlFileError(label, moduleName);
    CheckNumberEnd(file, text, label);
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) ControlFileError(label, moduleName);
    second = static_cast<int>(value);
    ReadRestOfLine(file, line);
    return 2;
}

// Warns at most once per header for each object. The rest of the file, from just after the current
// header, is searched for a line whose first word repeats it, and the position is restored
// afterwards.
void modelobject::WarnRepeatedSection(FILE* file, const std::string& header) {
    if (std::find(warnedSections.begin(), warnedSections.end(), header) != warnedSections.end()) return;
    const long position = std::ftell(file);
    if (position < 0) return;
    std::string rest;
    bool repeated = false;
    while (!repeated && !at_end(file)) {
        std::string word;
        if (scan_word(file, word, static_cast<size_t>(kControlLineLength)) == WordScan::Ok) repeated = word == header;
        read_line_rest(file, rest);
    }
    std::clearerr(file);
    std::fseek(file, position, SEEK_SET);
    if (!repeated) return;
    warnedSections.push_back(header);
    // The user wrote the control file the compiled one comes from.
    const std::string suffix = ".intern";
    std::string user = controlFilePath;
    // Strips the suffix so that the message names the user's file; "basin.ctl.intern" becomes
    // "basin.ctl".
    if (user.size() > suffix.size() && user.compare(user.size() - suffix.size(), suffix.size(), suffix) == 0)
        user.resize(user.size() - suffix.size());
    log_entry(*log, "WARNING: the section ", header, " stands more than once in the control file ", user,
              ": ", moduleName, " reads the first and ignores the others");
}

namespace {

// The rest of a line read in one piece left more of it in the file.
bool line_goes_on(FILE* file, const std::string& rest) {
    // A rest shorter than one piece means the whole line was read. A full piece not followed by a
    // newline means the line was cut and more of it remains.
    if (rest.size() < kControlLinePiece) return false;
    const int next = std::getc(file);
    if (next == EOF) return false;
    std::ungetc(next, file);
    return next != '\n';
}

// Where a control-file line stands, for a message: the user's file and line and the section around it.
std::string line_place(FILE* file, long at, const std::string& compiledPath, const std::string& section) {
    const UserLine line = user_line(compiledPath, line_at(file, at));
    return line.file + ", line " + std::to_string(line.line) +
           (section.empty() ? std::string(" (before the first section)") : " (in " + section + ")");
}

// A carriage return inside the read text suggests lines ending in a lone CR, which read as one
// long line.
const char* line_end_hint(const std::string& rest) {
    return rest.find('\r') != std::string::npos ? " (do its lines end in a carriage return alone?)" : "";
}

}  // namespace

// Rewinds controlFile and compares the first word of each line with the header. On a match the
// file stands at the start of the next line, where the section's values begin. Without a file, or
// when the header is missing and failIfMissing is false, it returns false.
bool modelobject::SeekSection(const std::string& header, bool failIfMissing) {
    FILE* file = controlFile;
    std::string longLine;  // the place of the first line longer than a piece, for a missing section
    const char* longLineHint = "";
    if (file) {
        std::rewind(file);
        std::string token;
        std::string rest;
        std::string inSection;
        long wordAt = 0;
        bool goesOn = false;
        // Only the first word of each line is compared; the first match wins.
        while (token != header && !at_end(file)) {
            std::string word;
            skip_space(file);
            wordAt = std::ftell(file);
            WordScan result = scan_word(file, word, static_cast<size_t>(kControlLineLength));
            if (result == WordScan::TooLong)
                fail(*log, 17, "error in control file ", line_place(file, wordAt, controlFilePath, inSection),
                     ": a word longer than ", kControlLineLength, " characters; a control-file line may hold at most ",
                     kControlLineLength, " (looking for ", header, ")");
            if (result == WordScan::Ok) {
                token = word;
                // Remembers the latest section header seen, for the place given in messages.
                if (word[0] == '[') inSection = word;
            }
            read_line_rest(file, rest);
            goesOn = line_goes_on(file, rest);
            // Only the first over-long line is kept, because a missing header may be the result of
            // a cut line.
            if (goesOn && longLine.empty()) {
                longLine = line_place(file, wordAt, controlFilePath, inSection);
                longLineHint = line_end_hint(rest);
            }
        }
        if (!at_end(file)) {
            // The values would be read from the middle of the header's line.
            if (goesOn)
                fail(*log, 17, "error in control file ", line_place(file, wordAt, controlFilePath, header),
                     ": the line of the section header is longer than ", kControlLineLength, " characters",
                     line_end_hint(rest));
            // Later error messages from the value readers quote lastSection.
            lastSection = header;
            WarnRepeatedSection(file, header);
            return true;
        }
    }
    if (failIfMissing && !longLine.empty())
        fail(*log, 17, "error in control file, ", header, "; ", "(EOF)", "not found! ", longLine, " is longer than ",
             kControlLineLength, " characters, the longest a control-file line may be", longLineHint);
    if (failIfMissing) ControlFileError(header, "(EOF)");
    return false;
}

// ------------------------------------------------------------- statistics

void modelobject::ResetStatistics(double nodataThreshold) {
    // Zeroes every sum and marks the extremes as unset; call this before each new series.
    statWeightSum = statMinimum = statMaximum = statSum = statSumOfSquares = 0.0;
    statThreshold = nodataThreshold;
    statStarted = false;
}

void modelobject::AddToStatistics(double value, double weight) {
    // Values up to one above the threshold count as no data; with a threshold of −9999, −9998.5 is
    // skipped. Sums are weighted, so the count is the weight sum.
    if (value <= statThreshold + 1.0) return;
    statWeightSum += weight;
    statSum += value * weight;
    statSumOfSquares += value * value * weight;
    if (!statStarted) {
        statMinimum = statMaximum = value;
        statStarted = true;
    } else if (value < statMinimum) {
        statMinimum = value;
    } else if (value > statMaximum) {
        statMaximum = value;
    }
}

void modelobject::GetStatistics(double& count, double& minimum, double& maximum, double& sum, double& mean,
                                double& standardDeviation) {
    count = statWeightSum;
    minimum = statMinimum;
    maximum = statMaximum;
    sum = statSum;
    // With a weight sum of 0, the mean is kNodata instead of a division by zero.
    mean = count > 0.0 ? sum / count : kNodata;
    // The deviation needs a weight sum above 2. For values 1, 2 and 3 with weight 1: v = (14 −
    // 36/3)/2 = 1, so the deviation is 1. A non-positive v is returned as it is, without a square
    // root.
    if (count > 2.0) {
        double v = (statSumOfSquares - sum * sum / count) / (count - 1.0);
        standardDeviation = v > 0.0 ? std::sqrt(v) : v;
    } else {
        standardDeviation = kNodata;
    }
}

// ------------------------------------------------------------------ misc

double modelobject::LinearInterpolate(double x1, double y1, double x2, double y2, double x) {
    // Equal x values would divide by zero, so y1 is returned. For (0,10) and (4,20) at x = 1 the
    // result is 0.75·10 + 0.25·20 = 12.5; x outside the range extrapolates.
    if (x2 == x1) return y1;
    return ((x2 - x) / (x2 - x1)) * y1 + ((x - x1) / (x2 - x1)) * y2;
}

void modelobject::SetInitialised(int flag) { initialised = flag; }

void modelobject::Cleanup() {
    // Logs only when a log is attached, then clears the strings and drops the NetCDF pointers.
    if (log) log_entry(*log, "DEBUG: deleting module ", moduleName);
    moduleName.clear();
    controlFilePath.clear();
    lineBuffer.clear();
    headerBuffer.clear();
    DeleteNetcdfHandlers();
}

void modelobject::SetSourceGridGeometry(double** mask, double xll, double yll, double cellsize) {
    // The mask pointer is stored as given; read_context hands it to the grid reader.
    sourceMask = mask;
    sourceXllcorner = xll;
    sourceYllcorner = yll;
    sourceCellsize = cellsize;
}

void modelobject::CopyMaskedCells(int source, int mask, double** target) {
    // Returns without change when the target, table or column ranges are missing, or when either
    // grid is not set.
    if (!target || !gridTable || !validColumns) return;
    double** from = (*gridTable)[source].grid;
    double** where = (*gridTable)[mask].grid;
    if (!from || !where) return;
    // Only cells inside each row's valid column range whose mask value is above domain nodata are
    // copied; all other target cells keep their values.
    for (int r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (where[r][c] > domain.nodata) target[r][c] = from[r][c];
}
