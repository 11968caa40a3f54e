// Construction, control section, clean-up and the step cycle of a
// meteorological input.
#include "meteo/meteointerpol.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "core/control_scan.h"
#include "framework/control_file_session.h"
#include "gridio/zonalstatistic.h"
#include "setup/spin_up.h"

namespace {


// The whole next line without its line feed; false at the end of the file.
bool read_whole_line(FILE* file, std::string& line) {
    // Returns true once any character was read, so an empty line inside the file returns true with
    // line empty. A last line without a line feed still comes back, and a carriage return stays in
    // the line.
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    return any;
}

// Returns an empty string for a blank line.
std::string first_word_of_line(const std::string& line) {
    size_t b = 0;
    while (b < line.size() && std::isspace(static_cast<unsigned char>(line[b]))) ++b;
    size_t e = b;
    while (e < line.size() && !std::isspace(static_cast<unsigned char>(line[e]))) ++e;
    return line.substr(b, e - b);
}

// sscanf-like reading of numbers from a line: each read skips white space;
// the first failure ends the scan.
class LineScanner {
public:
    // text_ points into the buffer of line, so that string must outlive the scanner and stay
    // unchanged.
    explicit LineScanner(const std::string& line) : text_(line.c_str()) {}
    bool Double(double& v) {
        char* end = nullptr;
        // strtod skips leading white space itself; if nothing can be read, text_ stays where it
        // was.
        const double x = std::strtod(text_, &end);
        if (end == text_) return false;
        v = x;
        text_ = end;
        return true;
    }
    bool Int(int& v) {
        char* end = nullptr;
        errno = 0;
        const long x = std::strtol(text_, &end, 10);
        if (end == text_) return false;
        // Values outside int are clamped to INT_MAX or INT_MIN.
        v = x > INT_MAX ? INT_MAX : x < INT_MIN ? INT_MIN : static_cast<int>(x);
        text_ = end;
        return true;
    }
    // Words end only at white space, so a word may also hold digits and signs.
    bool Word(std::string& w) {
        while (*text_ && std::isspace(static_cast<unsigned char>(*text_))) ++text_;
        const char* b = text_;
        while (*text_ && !std::isspace(static_cast<unsigned char>(*text_))) ++text_;
        if (text_ == b) return false;
        w.assign(b, text_);
        return true;
    }

private:
    const char* text_;
};

// These are the methods that read station files: 1, 3 to 8 and 10 to 12.
bool is_station_method(int m) { return m == 1 || (m >= 3 && m <= 8) || (m >= 10 && m <= 12); }

}  // namespace

meteointerpol::meteointerpol(int& error, DiagnosticsLog& log, StatisticTableEntry* statTable, int statTableSize,
                             const std::string& inputName, const ModelSettings& settings, int modelTimeStep,
                             GridTable* table, int gridIndex, int*, int, int, RegionRecord*, StepDate start)
    : modelobject(log, settings), name(inputName) {
    // TakeSettings must run before SetUp, because the section is read and the grids are made
    // against the domain, grid table and zones taken there.
    construct_reporting(error, [&] {
        try {
            TakeSettings(settings, statTable, statTableSize, modelTimeStep, table, start);
            SetUp(gridIndex);
        } catch (...) {
            ReleaseGrids();  // nothing half-registered stays in the table
            throw;
        }
    });
}

void meteointerpol::TakeSettings(const ModelSettings& settings, StatisticTableEntry* statTable, int statTableSize,
                                 int modelTimeStep, GridTable* table, StepDate start) {
    // Example for the window: xllcorner 0 with 100 columns of 50 gives windowXMax 5050, one cell
    // past the domain. ReadStationFileLine may overwrite these bounds.
    domain = domain_of(settings);
    xllcorner = settings.xllcorner;
    yllcorner = settings.yllcorner;
    cellsize = settings.cellsize;
    windowXMin = xllcorner;
    windowXMax = xllcorner + (domain.ncols + 1) * cellsize;
    windowYMin = yllcorner;
    windowYMax = yllcorner + (domain.nrows + 1) * cellsize;

    log_entry(*log, "file ", "meteoint", ", compiled at ", __DATE__, ", ", __TIME__);
    log_entry(*log, "DEBUG: initializing interpolator for ", name);
    moduleName = name;

    statisticTable = statTable;
    statisticTableSize = statTableSize;
    SetOutputInterval(settings.progressInterval);
    modelTimeStepMinutes = modelTimeStep;
    minToIntEnd = modelTimeStep;
    outputListCount = settings.outputListCount;
    outputList = settings.outputList;
    gridTable = table;
    zones = settings.zones;
    zoneIndex = settings.zoneIndex;
    zoneIndexTable = settings.zoneIndex;
    validColumns = settings.validColumns;
    zoneCount = settings.zoneCount;
    largestZoneCode = settings.largestZoneCode;
    startDate = start;
    endDate = settings.endDate;
    endMinuteIndex = MinuteIndex(endDate);
    // The MPI grids are optional and are taken only when the table holds them.
    if (int e = FindGrid("MPIRegions", true); e > 0) mpiRegions = (*gridTable)[e].grid;
    if (int e = FindGrid("MPIHelper", true); e > 0) mpiHelper = (*gridTable)[e].grid;
    // Units are counted from index 1, so more than one entry means at least one unit.
    hruOn = hydrologicResponseUnits && hydrologicResponseUnits->size() > 1;
    if (hruOn) {
        hruGrid = (*gridTable)[RequireGrid("HydrologicResponseUnits")].grid;
        hruMasterGrid = (*gridTable)[RequireGrid("MasterHydrologicResponseUnits")].grid;
    }

    if (FindGrid("RelCellArea", false) == 0)
        fail(*log, 74,
             "\n-----------------------------------------------------------\nTarnu-Obl no longer works without a "
             "RelCellArea-Grid.\nIf this message appears, then something is wrong with the code,\nso please "
             "contact the author.\n-----------------------------------------------------------\n\n");
    // relCellArea goes to the zonal statistic made in OpenStatistic.
    relCellArea = (*gridTable)[RequireGrid("RelCellArea")].grid;
    cellX = (*gridTable)[RequireGrid("CoordX")].grid;
    cellY = (*gridTable)[RequireGrid("CoordY")].grid;
    // Until MakeRotatedCoordinateGrids runs, the rotated pointers are the plain coordinates, so
    // the kernels can always read through them.
    cellXRot = cellX;
    cellYRot = cellY;
    // Entries 1 and 2 of the table are used as zone and elevation grids;
    // CheckHydrologicResponseUnits below needs the zone grid.
    zoneGrid = (*gridTable)[1].grid;
    elevationGrid = (*gridTable)[2].grid;
    if (hruOn) CheckHydrologicResponseUnits();
}

// The section, the result grid, the sources and the statistic.
void meteointerpol::SetUp(int gridIndex) {
    // textBuffer holds the description and the statistic header.
    textBuffer.reserve(8192);
    // Everything below depends on the method, names and values read here.
    ReadControlSection();
    // No regression before the first fit of the station values.
    if (method == kEdr || method == kIdwEdr)
        for (int k = 1; k <= kRegressionValues; ++k) regressionParameters[1][k] = -nodataValue - 1.0;

    // Read grids cover all rows; the other methods cover only the domain rows.
    resultFirstRow = domain.firstRow;
    resultLastRow = domain.lastRow;
    if (method == kReadGrid) {
        resultFirstRow = 1;
        resultLastRow = domain.nrows;
    }
    resultGrid = matrix(resultFirstRow, resultLastRow, 1, domain.ncols, domain.nrows);
    resultGridEntry = gridIndex;
    // The grid is registered before it is filled. A failure after this point reaches ReleaseGrids
    // in the constructor, which unregisters it.
    RegisterGrid(resultGridEntry, resultGridName, resultGrid, nullptr, 0, name, resultWriteCode, resultFirstRow,
                 resultLastRow);
    for (int r = resultFirstRow; r <= resultLastRow; ++r)
        for (int c = 1; c <= domain.ncols; ++c) resultGrid[r][c] = domain.nodata;

    if (scenarioUse == 1 && (scenarioMethod == 5 || scenarioMethod == 6)) {
        StartScenarioMonth(startDate.month);
        // The grids of the run's later months, read as each begins.
        const long months = (endDate.year - startDate.year) * 12 + endDate.month - startDate.month;
        for (long m = 1; m <= std::min(months, 11L); ++m)
            NoteLaterGrid(scenarioGridNames[((startDate.month - 1 + m) % 12 + 12) % 12 + 1]);
    }

    // The date fields start one below -nodataInt, a value no record date matches.
    // ReadControlSection clamps nodataInt so this stays inside int.
    const long invalidDate = -nodataInt - 1;
    currentDate.hour = currentDate.day = currentDate.month = currentDate.year = invalidDate;
    for (StepDate& d : recordDate) d = StepDate{invalidDate, invalidDate, invalidDate, invalidDate, invalidDate};

    // The method range is checked here, after the whole section has been read.
    if (method < 1 || method > 12)
        fail(*log, 53, "error! interpolation method has to range from 1..12 (here: ", method, ")\n");

    if (is_station_method(method)) OpenStationFiles();
    if (method == kRegression || method == kIdwRegression) OpenRegressionFiles();
    if (method == kReadGrid) {
        gridFileName[0].clear();
        gridFileName[1].clear();
        // In read-grid mode station file 0 is analysed too, and its first entry's x, y and
        // altitude set the source grid geometry.
        AnalyseStationFile(0);
        SeekGridListStart();
        if (stationCount[0] >= 1)
            SetSourceGridGeometry(zoneGrid, stationX[0][1], stationY[0][1], stationAltitude[0][1]);
        uniformRecord[0] = 0;
        currentDate = recordDate[0];
    }

    BuildNeighbourCaches();
    // The description must come before OpenStatistic, which writes it as the header and then
    // clears textBuffer.
    BuildDescription();
    OpenStatistic();
    if (int e = FindGrid("ScalingGrid_" + name, false); e > 0) scalingGrid = (*gridTable)[e].grid;
}

// Analyses each station file. A second file must match the first in station count, altitudes and
// coordinates, or the call fails with code 73. Each file is then placed at its first record and
// gets its buffer. PrepareGeometry waits until every file is known, since it walks them all.
void meteointerpol::OpenStationFiles() {
    for (int f = 0; f < stationFileCount; ++f) {
        AnalyseStationFile(f);
        if (f == 1) {
            if (stationCount[1] != stationCount[0])
                fail(*log, 73, "\n------- Error 73 in Interpolation input data ---------\n",
                     "meteorological station files ", stationFileNames[1], " \nand ", stationFileNames[0],
                     " contain a different number of stations \n(", stationCount[1], " and ",
                     stationCount[0], ", resp.)\n",
                     "these data has to be identical in both files for interpolation method 6\n",
                     "------- Program terminated due to input data error ---------\n\n");
            for (int i = 1; i <= stationCount[0]; ++i)
                if (stationAltitude[1][i] != stationAltitude[0][i] || stationX[1][i] != stationX[0][i] ||
                    stationY[1][i] != stationY[0][i])
                    fail(*log, 73, "\n------- Error 73 in Interpolation input data ---------\n",
                         "Altitude and/or coordinates of station ", i,
                         " are different in\nmeteorological station files ", stationFileNames[1],
                         "\nH: ", stationAltitude[1][i], ",\tX: ", stationX[1][i], "\tY: ", stationY[1][i],
                         "\nand\n", stationFileNames[0], "\nH: ", stationAltitude[0][i],
                         ",\tX: ", stationX[0][i], "\tY: ", stationY[0][i], "\n",
                         "These data has to be identical in both files for interpolation method 6\n",
                         "------- Program terminated due to input data error ---------\n\n");
        }
        SeekStationStart(f);
        AllocateStationBuffer(f);
    }
    PrepareGeometry();
    // The first date comes from file 0.
    currentDate = recordDate[0];
}

void meteointerpol::OpenRegressionFiles() {
    // Regression files are numbered from 1.
    for (int r = 1; r <= regressionFileCount; ++r) {
        // 0: the application does not know the step yet
        if (modelTimeStepMinutes > 0 && modelTimeStepMinutes < 60)
            fail(*log, 1302,
                 "interpolation method 2 or 3 with externally prepared regression files does not work for "
                 "time steps less than one hour - please use interpolation methods 10 or 11 instead");
        SeekRegressionStart(r);
        // The buffer starts with one placeholder record; an index one past a full count makes it
        // read as spent, so the first read fills it.
        regressionBuffer[r].assign(1, RegressionRecord{});
        regressionBufferCount[r] = kRegressionBlockRecords;
        regressionBufferIndex[r] = kRegressionBlockRecords + 1;
    }
}

// Copies zone entries 0..zoneCount and output list entries 0..outputListCount into storage this
// input owns. It then makes the zonal statistic and writes its header from textBuffer.
void meteointerpol::OpenStatistic() {
    statisticZones.assign(static_cast<size_t>(zoneCount) + 1, ZoneRecord{});
    // Without zones, the zone records stay default.
    for (int k = 0; k <= zoneCount && zones; ++k) {
        statisticZones[static_cast<size_t>(k)].code = zones[k].code;
        statisticZones[static_cast<size_t>(k)].relativeArea = zones[k].relativeArea;
        statisticZones[static_cast<size_t>(k)].areaSum = zones[k].areaSum;
    }
    if (outputList) {
        outputListCopy.assign(outputList, outputList + outputListCount + 1);
    } else {
        // Without an output list, a single 0 entry is passed.
        outputListCopy.assign(1, 0);
    }
    int statError = 0;
    statistic = std::make_unique<zonalstatistic>(
        statError, *log, statisticTable, statisticTableSize, relCellArea, domain.nrows, domain.ncols,
        statisticZones.data(), zoneCount, statisticCode, 3, statisticFileName, outputDirectory, outputListCount,
        outputListCopy.data(), minuteColumn[0]);
    // A statistic that fails to construct ends setup with its own error code.
    if (statError != 0) throw ErrorCode{statError};
    statistic->WriteHeader(textBuffer, "", statisticTable, statisticTableSize);
    textBuffer.clear();
}

// Without the clean-up (a run that stopped) the grids go here, the grid
// table left alone and nothing written.
meteointerpol::~meteointerpol() {
    ReleaseMesh();
    // ReleaseGrids sets resultGrid to null, so after Cleanup nothing is freed here a second time.
    if (resultGrid) free_matrix(resultGrid, resultFirstRow, resultLastRow, 1, domain.ncols);
    if (gridListFile) std::fclose(gridListFile);
}

// A cell that copies its value from a master cell must name a unit of the list.
void meteointerpol::CheckHydrologicResponseUnits() {
    // Entry 0 of the list is not a unit, so units counts from 1.
    const long units = static_cast<long>(hydrologicResponseUnits->size()) - 1;
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Only zone cells whose master grid holds nodata are checked.
            if (zoneGrid[r][c] == domain.nodata || hruMasterGrid[r][c] != domain.nodata) continue;
            const double unit = hruGrid[r][c];
            // A unit number is cut to its integer part, so 3.7 names unit 3. Numbers outside
            // 1..units give no unit and fail.
            const HydrologicResponseUnit* u =
                unit >= 1.0 && unit <= static_cast<double>(units)
                    ? (*hydrologicResponseUnits)[static_cast<size_t>(unit)].get()
                    : nullptr;
            // The unit's master cell must also lie inside the domain.
            if (!u || u->masterRow < domain.firstRow || u->masterRow > domain.lastRow || u->masterColumn < 1 ||
                u->masterColumn > domain.ncols)
                fail(*log, 1030, "hydrologic response unit ", unit, " of the cell in row ", r, ", column ", c,
                     " is not in the list of units (1..", units, "); ", name, " cannot copy its value");
        }
}

// ------------------------------------------------------------ control section

void meteointerpol::ReadStationFileLine(int f) {
    // The first word is the file name; the rest may carry AdditionalColumns= and the bounds xmin,
    // xmax, ymin, ymax. Example: 'st.txt AdditionalColumns=2 xmin=1000' gives name st.txt, 2 extra
    // columns and windowXMin 1000.
    std::string line;
    if (!read_whole_line(controlFile, line) || first_word_of_line(line).empty())
        fail(*log, 49, "error reading station data file name nr. ", f, " for interpolation of ", name);
    stationFileNames[f] = first_word_of_line(line);
    stationFileLines[f] = line;
    if (size_t p = line.find("AdditionalColumns="); p != std::string::npos) {
        // 18 is the length of the key with its equals sign; a negative count reads as 0.
        const long k = std::strtol(line.c_str() + p + 18, nullptr, 10);
        additionalColumns[f] = k < 0 ? 0 : k > INT_MAX ? INT_MAX : static_cast<int>(k);
    }
    const char* keys[4] = {"xmin", "xmax", "ymin", "ymax"};
    double* targets[4] = {&windowXMin, &windowXMax, &windowYMin, &windowYMax};
    for (int k = 0; k < 4; ++k) {
        // Each bound is read from the first equals sign after its key; a key without one is
        // skipped.
        const size_t p = line.find(keys[k]);
        if (p == std::string::npos) continue;
        const size_t eq = line.find('=', p);
        if (eq == std::string::npos) continue;
        *targets[k] = std::strtod(line.c_str() + eq + 1, nullptr);
    }
}

void meteointerpol::ReadMethodLine() {
    // Reads five GIF mapping values for read-grid, a lapse rate with an optional inversion height
    // and upper lapse rate for Thiessen with lapse rate, and five or six regression values
    // otherwise.
    std::string line;
    read_whole_line(controlFile, line);  // a missing line reads like one without values
    LineScanner scan(line);
    if (method == kReadGrid) {
        double f1, x1, f2, x2;
        int threshold;
        if (!(scan.Double(f1) && scan.Double(x1) && scan.Int(threshold) && scan.Double(f2) && scan.Double(x2)))
            fail(*log, 49,
                 "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 (0.0767528404), "
                 "threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation of ",
                 name);
        // Index 1 takes the factor and index 0 the offset of each mapping.
        gifMappingFirst[1] = f1;
        gifMappingFirst[0] = x1;
        gifThreshold = threshold;
        gifMappingSecond[1] = f2;
        gifMappingSecond[0] = x2;
    } else if (method == kThiessenLapseRate) {
        double values[3] = {-9999.0, -9999.0, -9999.0};
        int n = 0;
        while (n < 3 && scan.Double(values[n])) ++n;
        // One value or three are accepted, and two fail. Example: '-0.0065' gives lapse -0.0065
        // with no inversion (-9999); '-0.0065 1200 0.003 P-type' also sets pType.
        if (n == 0 || n == 2)
            fail(*log, 49,
                 "error reading the required parameter \"lapse rate\" and/or optional parameters inversion_hight and "
                 "fix upper lapse rate for interpolation of ",
                 name);
        lapseRate = values[0];
        upperInversion = n == 3 ? values[1] : -9999.0;
        fixedUpperLapseRate = n == 3 ? values[2] : -9999.0;
        std::string word;
        // P-type is looked for only after all three numbers.
        pType = (n == 3 && scan.Word(word) && word.find("P-type") != std::string::npos) ? 1 : 0;
    } else {  // methods 10 and 11
        double v[5] = {};
        int overlap = 0;
        // Each value is read only if all values before it were read, so a gap ends the count. The
        // fourth value is read as an integer.
        int n = 0;
        if (scan.Double(v[0])) ++n;
        if (n == 1 && scan.Double(v[1])) ++n;
        if (n == 2 && scan.Double(v[2])) ++n;
        if (n == 3 && scan.Int(overlap)) ++n;
        if (n == 4 && scan.Double(v[3])) ++n;
        if (n == 5 && scan.Double(v[4])) ++n;
        if (n < 5)
            fail(*log, 49,
                 "error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> "
                 "<tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation of ",
                 name);
        lowerInversion = v[0];
        upperInversion = v[1];
        inversionTolerance = v[2];
        clusterOverlap = overlap;
        clusterRange = v[3];
        // -9999 marks that there is no lapse rate above the upper inversion.
        lapseRate = n == 6 ? v[4] : -9999.0;
    }
}

// Reads nothing more when SzenUse is not 1. Methods 5 and 6 read twelve monthly grid names, one
// per line; other methods read a count and then that many rows of 14 numbers.
void meteointerpol::ReadScenarios() {
    ReadControlValue(controlFile, scenarioUse, "SzenUse in ");
    if (scenarioUse != 1) return;
    ReadControlValue(controlFile, scenarioMethod, "SzenMeth in ");
    if (scenarioMethod == 5 || scenarioMethod == 6) {
        for (int m = 1; m <= 12; ++m) {
            std::string word;
            if (scan_word(controlFile, word, kControlLinePiece) != WordScan::Ok)
                fail(*log, 17, "error in control file: scenario grid for month ", m, " in ", name,
                     " not found!\nThere have to be exactly 12 filenames after the sceario application mode\n"
                     "referring to each of the 12 months if using scenario method 5 or 6.\nHowever, if methods "
                     "0..4 are used, NO FILENAMES are allowed there\n (for backwards compatibility reasons)");
            skip_rest_of_line(controlFile);
            scenarioGridNames[m] = word;
        }
        return;
    }
    ReadControlValue(controlFile, scenarioCount, "SzenNum in ");
    // A negative count reads as no rows.
    if (scenarioCount < 0) scenarioCount = 0;
    // Grown row by row: a count the file cannot back fails before it costs memory.
    scenarioTable.assign(16, 0.0);
    for (int row = 1; row <= scenarioCount; ++row) {
        // Rows use a stride of 16 with 1-based columns, so row 2, column 3 sits at index 35.
        scenarioTable.resize(static_cast<size_t>(row + 1) * 16, 0.0);
        for (int col = 1; col <= 14; ++col) {
            double v;
            if (!scan_double(controlFile, v))
                fail(*log, 48, "error! scenario-data row ", row, ", column ", col, " in ", name, ": read error!");
            // Method 3 gives columns 3 onward as percentages and stores them as factors: 10
            // becomes 1.1.
            if (scenarioMethod == 3 && col >= 3) v = 1.0 + v / 100.0;
            scenarioTable[static_cast<size_t>(row) * 16 + static_cast<size_t>(col)] = v;
        }
        skip_rest_of_line(controlFile);
    }
}

void meteointerpol::ReadControlSection() {
    // The session serves the reads below; Close ends it once the section is read.
    ControlFileSession file(*this);

    SeekSection("[" + name + "]", true);
    ReadControlValue(controlFile, method,
                     "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] "
                     "8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 "
                     "[Thiessen combines with elevation gradient] for ");
    // The gradient methods read two station file lines.
    stationFileCount = (method == kBilinearGradients || method == kSplineGradients) ? 2 : 1;
    ReadStationFileLine(0);
    if (stationFileCount == 2) ReadStationFileLine(1);
    // Methods 9 to 12 take a method line in place of a regression file name.
    if (method >= 9 && method <= 12) {
        ReadMethodLine();
    } else {
        regressionFileCount = 1;
        ReadControlValue(controlFile, regressionFileNames[1], "name of the regression file in ");
    }
    ReadControlValue(controlFile, resultGridName, "name of the result grid in ");
    ReadControlValue(controlFile, resultWriteCode, "grid write code for result grid in ");
    ReadControlValue(controlFile, scalingFactor, "scaling factor for ");
    ReadControlPair(controlFile, statisticFileName, statisticCode, "name of the statistic result file in ");
    ReadControlValue(controlFile, nodataValue, "nodata value in ");
    // Clamped one step inside the int range, so -nodataInt - 1 in SetUp stays representable.
    nodataInt = nodataValue >= INT_MAX ? INT_MAX - 1 : nodataValue <= INT_MIN ? INT_MIN + 1
                                                                                : static_cast<int>(nodataValue);
    ReadControlValue(controlFile, idwWeight, "idw-weight in ");
    ReadControlValue(controlFile, idwFraction, "fraction of idw on weighted interpolation (method 3)");
    ReadControlValue(controlFile, maxDistance, "maximum distance in ");
    ReadControlValue(controlFile, anisotropySlope, "slope of the main axis of the anisotropy ellipse in ");
    ReadControlValue(controlFile, anisotropyRatio, "anisotropy b/a in ");
    // The labels of the middle two stay as the users know them from the messages.
    ReadControlValue(controlFile, lowerLimit, "lower limit of results in ");
    ReadControlValue(controlFile, lowerReplacement, "upper limit of results in ");
    ReadControlValue(controlFile, upperLimit, "lower replacement for limit-exceeding results in ");
    ReadControlValue(controlFile, upperReplacement, "upper replacement for limit-exceeding results in ");
    ReadScenarios();

    // This runs after both values are read. With weight 2 the distance is kept squared, and
    // IdwRuleOf and BuildDescription take the root back.
    if (idwWeight == 2.0) maxDistance = maxDistance * maxDistance;
    file.Close();
}

// Writes a one-line text for the method into textBuffer; OpenStatistic uses it as the statistic
// header.
void meteointerpol::BuildDescription() {
    const std::string zoneFile = (*gridTable)[1].fileName.value_or("");
    // The text shows the distance as it was read.
    const double radius = idwWeight == 2.0 ? std::sqrt(maxDistance) : maxDistance;
    const char* cf = controlFilePath.c_str();
    const char* n = name.c_str();
    const char* s0 = stationFileNames[0].c_str();
    const char* s1 = stationFileNames[1].c_str();
    const char* z = zoneFile.c_str();
    std::string& t = textBuffer;
    t.clear();
    switch (method) {
    case 1:
        append_format(t,
                      "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, control "
                      "file %s, additional columns: %d",
                      n, s0, z, idwWeight, radius, cf, additionalColumns[0]);
        break;
    case 2: {
        append_format(t, "%s interpolated with regression from ", n);
        for (int r = 1; r <= regressionFileCount; ++r) {
            // t is copied before it is cleared, because it is then rebuilt from that copy with
            // each regression file name and a comma.
            const std::string so_far = t;
            t.clear();
            append_format(t, "%s %s,", so_far.c_str(), regressionFileNames[r].c_str());
        }
        const std::string so_far = t;
        t.clear();
        append_format(t, "%s zones from %s, control file: %s", so_far.c_str(), z, cf);
        break;
    }
    case 3:
        append_format(t,
                      "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, fraction "
                      "distance: = %4.1f max distance = %8.0f, control file %s, additional columns: %d",
                      n, s0, z, idwWeight, idwFraction, radius, cf, additionalColumns[0]);
        break;
    case 4:
        append_format(t,
                      "%s interpolated with Thiessen from %s, zones from %s, control file %s, additional columns: %d",
                      n, s0, z, cf, additionalColumns[0]);
        break;
    case 5:
        append_format(t,
                      "%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
                      "additional columns: %d",
                      n, s0, z, cf, additionalColumns[0]);
        break;
    case 6:
        append_format(t,
                      "%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and residuals "
                      "(%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                      n, s0, additionalColumns[0], s1, additionalColumns[1], z, cf);
        break;
    case 7:
        append_format(t,
                      "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, control "
                      "file %s",
                      n, s0, additionalColumns[0], z, cf);
        break;
    case 8:
        append_format(t,
                      "%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) and "
                      "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                      n, s0, additionalColumns[0], s1, additionalColumns[1], z, cf);
        break;
    case 9:
        append_format(t,
                      "%s read in from grids containing already interpolated data (%s, add. col.: %d) zones from "
                      "%s, control file %s",
                      n, s0, additionalColumns[0], z, cf);
        break;
    case 10:
        append_format(t,
                      "%s interpolated with elevation dependent regression for values taken from %s, control file "
                      "%s",
                      n, s0, cf);
        break;
    case 11:
        append_format(t,
                      "%s interpolated with elevation dependent regression + idw, all values taken from %s, control "
                      "file %s",
                      n, s0, cf);
        break;
    case 12:
        append_format(t, "%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, control "
                         "file %s",
                      n, s0, cf);
        break;
    default:
        break;
    }
}

// Counts each record as 8 bytes per station plus 48, e.g. 128 for 10 stations. The block holds as
// many records as fit in kStationBlockBytes, and at least one.
void meteointerpol::AllocateStationBuffer(int f) {
    const long n = stationCount[f];
    const long per = 8 * n + 48;
    SetStationBlockCapacity(f, per > kStationBlockBytes ? 1 : kStationBlockBytes / per);
}

// Returns false and changes nothing while records are still buffered.
bool meteointerpol::SetStationBlockCapacity(int f, long capacity) {
    // Records still buffered would be lost: the next fill starts after them.
    if (bufferIndex[f] >= 1 && bufferIndex[f] <= bufferCount[f]) return false;
    if (capacity < 1) capacity = 1;
    bufferCapacity[f] = capacity;
    // The records are made as a fill needs them (GrowStationBuffer), so a short
    // file does not pay for the whole block.
    recordBuffer[f].assign(1, StationRecord{});
    recordValues[f].assign(1, 0.0);
    bufferCount[f] = 0;
    // Count 0 with index 1 leaves the buffer empty, ready for the next fill.
    bufferIndex[f] = 1;
    return true;
}

// Makes sure record index exists. The buffer grows to at least index or double its size, but never
// past the capacity. Each record holds n+1 values indexed from 1. Example: with only the
// placeholder, index 1 grows it to 2 records when capacity allows.
void meteointerpol::GrowStationBuffer(int f, long index) {
    if (static_cast<size_t>(index) < recordBuffer[f].size()) return;
    const size_t n = static_cast<size_t>(stationCount[f]);
    const size_t records = std::min<size_t>(static_cast<size_t>(bufferCapacity[f]),
                                            std::max<size_t>(static_cast<size_t>(index), 2 * recordBuffer[f].size()));
    recordBuffer[f].resize(records + 1, StationRecord{});
    recordValues[f].resize(records * (n + 1) + 1, 0.0);
    // The values moved with the vector: every record points anew.
    for (size_t k = 1; k <= records; ++k) recordBuffer[f][k].values = recordValues[f].data() + (k - 1) * (n + 1);
}

// ------------------------------------------------------------------ clean-up

void meteointerpol::Cleanup() {
    log_entry(*log, "DEBUG: deleting interpolator for ", name);
    // Afterwards the destructor finds resultGrid null and the grid list closed.
    ReleaseGrids();
    if (statistic) {
        statistic->Release();
        statistic.reset();
    }
    if (gridListFile) std::fclose(gridListFile);
    // Set to null so that the destructor and Rewind do not close it again.
    gridListFile = nullptr;
    lookupStations = {};
    idwWeights.Clear();
    nearestCache.Clear();
    for (int f = 0; f < 2; ++f) {
        recordBuffer[f] = {};
        recordValues[f] = {};
        stationAltitude[f] = stationX[f] = stationY[f] = stationDistance[f] = stationValues[f] = {};
        stationXRot[f] = stationYRot[f] = {};
        regressionBuffer[f] = {};
    }
    noStationCells = {};
    textBuffer.clear();
    modelobject::Cleanup();
}

// The grids this input made leave the table with their rows.
void meteointerpol::ReleaseGrids() {
    ReleaseMesh();
    // own drops every grid it made, the rotated coordinate grids among them.
    own.ReleaseAll(true);
    scenarioGrid = nullptr;
    scenarioTable = {};
    // Only a result grid still held is freed and unregistered.
    if (resultGrid) {
        free_matrix(resultGrid, resultFirstRow, resultLastRow, 1, domain.ncols);
        resultGrid = nullptr;
        UnregisterGrid(resultGridEntry);
    }
    // -1 marks that there are no rotated grids; the rotated pointers fall back to the plain
    // coordinates.
    rotatedCoordEntries[0] = rotatedCoordEntries[1] = -1;
    cellXRot = cellX;
    cellYRot = cellY;
}

// ---------------------------------------------------------------- step cycle

std::string meteointerpol::RecordOrigin() const {
    std::string text = "file " + stationFileNames[0];
    if (!is_station_method(method) || recordLine[0] == 0) return text;
    if (recordPastEnd[0]) return text + " ends after line " + std::to_string(recordLine[0]) + ": it holds no later date";
    text += ", line " + std::to_string(recordLine[0]);
    if (recordGap[0] != kNoGap) text += " (" + std::to_string(recordGap[0]) + " minutes after the row before it)";
    return text;
}

void meteointerpol::SetWarnings(int on) { warningsOn = on; }
void meteointerpol::SetTimeStepHours(double hours) { timeStepHours = hours; }

void meteointerpol::GetCurrentDate(long& minute, long& hour, long& day, long& month, long& year) {
    minute = currentDate.minute;
    hour = currentDate.hour;
    day = currentDate.day;
    month = currentDate.month;
    year = currentDate.year;
}

bool meteointerpol::IsEndOfData() { return endOfData != 0; }

void meteointerpol::EndAtCurrentDate() {
    // The run then ends at the date of the record now held.
    endDate = currentDate;
    endMinuteIndex = MinuteIndex(endDate);
}

void meteointerpol::FlushBuffers() {
    if (statistic) statistic->WriteBuffer();
}

// Writes the result grid entry; the date is not used.
void meteointerpol::WriteResult(StepDate) { WriteGridOutput(resultGridEntry, 1, 0); }

// All five fields must match, minutes included.
static bool same_record_date(const StepDate& a, const StepDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

// Logs the current date of each station file, then ends with code 73.
void meteointerpol::FailStationDates() {
    log_entry(*log, "FATAL: error reading date from stationfiles:");
    for (int f = 0; f < stationFileCount; ++f)
        log_entry(*log, "file ", stationFileNames[f], ": YYYY=", recordDate[f].year, ", MM=", recordDate[f].month,
                  ", DD=", recordDate[f].day, ", HH=", recordDate[f].hour, " mm=", recordDate[f].minute);
    log_entry(*log, "");
    throw ErrorCode{73};
}

// Advances each source of the method by one record. Station file 0 sets currentDate, and a second
// file must match it to the minute. For IDW with regression, each regression date must match the
// station date to the hour. Read-grid takes the date of the next grid.
void meteointerpol::ReadNextRecord() {
    // Nothing is read after the end of data or for a method outside 1..12.
    if (method < 1 || method > 12 || endOfData) return;
    if (is_station_method(method)) {
        NextStationRecord(0);
        currentDate = recordDate[0];
        for (int f = 1; f < stationFileCount; ++f) NextStationRecord(f);
        for (int f = 1; f < stationFileCount; ++f)
            if (!same_record_date(recordDate[f], currentDate)) FailStationDates();
    }
    if (method == kRegression || method == kIdwRegression) {
        // The station date is kept aside to compare with currentDate after each regression read.
        const StepDate station = currentDate;
        for (int r = 1; r <= regressionFileCount; ++r) {
            NextRegressionRecord(r);
            if (method == kIdwRegression &&
                (currentDate.year != station.year || currentDate.month != station.month ||
                 currentDate.day != station.day || currentDate.hour != station.hour))
                fail(*log, 52,
                     "-----------------------------------------------------------------------------\nerror in date "
                     "column of ",
                     name, " for IDW*Regress \n\nDate from station/regress file ", stationFileNames[0], ":\n",
                     station.day, ".", station.month, ".", station.year, " ", station.hour,
                     " h\n\nbut date from regres file ", regressionFileNames[r], ":\n", currentDate.day, ".",
                     currentDate.month, ".", currentDate.year, " ", currentDate.hour,
                     " h\n\n-----------------------------------------------------------------------------\n");
        }
    }
    if (method == kReadGrid) {
        NextGridListRecord();
        currentDate = recordDate[0];
    }
}

// Sets every source back to its first record: read positions return to the saved start, buffers
// are emptied and record dates are set to startDate.
void meteointerpol::Rewind() {
    endOfData = 0;
    if (method < 1 || method > 12) return;
    if (is_station_method(method)) {
        for (int f = 0; f < stationFileCount; ++f) {
            nextReadOffset[f] = startRowOffset[f];
            nextReadLine[f] = startRowLine[f];
            bufferCount[f] = 0;
            bufferIndex[f] = 1;
            recordDate[f] = startDate;
            // rewound marks the file for its next read.
            rewound[f] = true;
        }
    }
    if (method == kRegression || method == kIdwRegression) {
        for (int r = 1; r <= regressionFileCount; ++r) {
            regressionNextOffset[r] = regressionStartOffset[r];
            regressionBufferCount[r] = 0;
            regressionBufferIndex[r] = 1;
            regressionPreviousLine[r] = 0;  // the start record comes again
        }
        // Only the pure regression method sets currentDate here; the other methods take it from
        // the next read.
        if (method == kRegression) currentDate = startDate;
    }
    if (method == kReadGrid) {
        // The grid list file is closed and set to null, and the read position goes back to its
        // start.
        if (gridListFile) std::fclose(gridListFile);
        gridListFile = nullptr;
        nextReadOffset[0] = startRowOffset[0];
        recordDate[0] = startDate;
    }
}
