/*
 * Sets up a sub-model in two stages: the constructor copies the model-wide settings into members,
 * then reads the module's switch and time step through a ControlFileSession and leaves the control
 * file open only for a module that is on. ReportProgress keeps currentDate for each step and
 * writes a progress line on the hours its interval selects, using the timeStep and
 * minToIntEndHours fixed at construction. RankSoilModelZones turns the soil-model zone grid into a
 * ranked zone table and code index. MakeZonalStatistic and MakeZoneStatistic hand such a table to
 * a zonalstatistic that writes the module's output file.
 */
#include "framework/teilmodellklasse.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "framework/control_file_session.h"
#include "framework/solar_geometry.h"
#include "gridio/zonalstatistic.h"

namespace {

// Zone codes must round into 0..32767 (else 3) and at most 16000 distinct codes are ranked (else
// 4); more than 10000 ranked zones stop with 4 only after ranking and weighting.
constexpr int kLargestZoneCode = 32767;
constexpr int kMaxZones = 16000;
constexpr int kMaxSubbasins = 10000;
// Progress texts live in buffers of this many characters.
constexpr size_t kProgressTextLength = 199;

// Cuts a copy to at most `length` characters, e.g. a 250-character text keeps its first 199; a
// shorter one comes back whole.
std::string bounded(const char* text, size_t length) {
    std::string s(text);
    if (s.size() > length) s.resize(length);
    return s;
}

}  // namespace

// Without an error pointer a local slot takes the code, so construct_reporting is always given
// somewhere to store it.
teilmodellklasse::teilmodellklasse(DiagnosticsLog& log, const std::string& sectionName,
                                   const ModelSettings& settings, GridTable* table, bool sectionMandatory,
                                   ErrorCode* error)
    : modelobject(log, settings),
      routingOnly(settings.routingOnly),
      subStepCount(settings.subStepCount) {
    ErrorCode unreported = 0;
    construct_reporting(error ? *error : unreported, [&] { ReadSettingsAndSection(settings, sectionName, table,
                                                                                  sectionMandatory); });
}

void teilmodellklasse::ReadSettingsAndSection(const ModelSettings& settings, const std::string& sectionName,
                                              GridTable* table, bool sectionMandatory) {
    // Without zone tables the object is a bare placeholder: no name, no section, off.
    if (!settings.zoneIndex) return;

    SetOutputInterval(settings.progressInterval);
    outputListCount = settings.outputListCount;
    outputList = settings.outputList;
    // Entry 0 of the shared output list is set to the list's length.
    if (outputList) outputList[0] = outputListCount;
    minToIntEnd = settings.minToIntEnd;
    gridTable = table;
    // zoneGrid borrows the grid of entry 1 of the table; without a table it is null.
    zoneGrid = table ? (*table)[1].grid : nullptr;
    zoneIndex = settings.zoneIndex;
    zones = settings.zones;
    validColumns = settings.validColumns;
    zoneCount = settings.zoneCount;
    largestZoneCode = settings.largestZoneCode;
    domain = domain_of(settings);
    endDate = settings.endDate;
    endMinuteIndex = MinuteIndex(endDate);
    timeShift = settings.timeShift;
    landuseTable = settings.landuseTable;
    soilTable = settings.soilTable;
    multilayerLanduseTable = settings.multilayerLanduseTable;
    latitude = settings.latitude;
    longitude = settings.longitude;
    referenceMeridian = settings.referenceMeridian;

    // RelCellArea is optional: when FindGrid finds no such grid, relCellArea is left as it was and
    // RankSoilModelZones weighs each cell by 1.
    if (FindGrid("RelCellArea", false) > 0) relCellArea = (*gridTable)[RequireGrid("RelCellArea")].grid;

    pi = solar::kPi;
    radToDeg = 180.0 / pi;
    std::copy(std::begin(solar::kEquationOfTimeMinutes), std::end(solar::kEquationOfTimeMinutes),
              std::begin(equationOfTimeTable));
    moduleName = sectionName;
    log_entry(*log, "DEBUG: initializing module ", moduleName);

    ControlFileSession file(*this);
    headerBuffer = "[" + moduleName + "]";
    try {
        // With failIfMissing true an absent section throws; only a mandatory module passes that
        // code on.
        SeekSection(headerBuffer, true);
    } catch (ErrorCode) {
        if (sectionMandatory) throw;
        flowControl = 0;  // an optional module without its section stays off
        return;
    }

    // The switch and the step are the section's first two values and are read in that order; the
    // negated range test below also refuses a NaN step, since every comparison with NaN is false.
    ReadControlValue(controlFile, flowControl, "flow control parameter for ", &headerBuffer);
    ReadControlValue(controlFile, timeStep, "time interval for ", &headerBuffer);
    // Kept as whole minutes in an int as well; beyond that no calendar step makes sense.
    if (!(std::fabs(timeStep) <= static_cast<double>(INT_MAX)))
        fail(*log, 17, "error in control file, ", "time interval for [", sectionName, "]: ", timeStep,
             " minutes out of range!");
    // min_to_int_end in hours, e.g. 90 minutes gives 1.5; ReportProgress shifts the meteo hour by
    // it.
    minToIntEndHours = minToIntEnd / 60.0;
    timeStepMinutes = static_cast<int>(timeStep);
    // A shift longer than the step stops with 63 except in routing_model, with 1e-5 hours of
    // tolerance: a 60-minute step with min_to_int_end 1440 compares 24 > 1.00001 and fails, a
    // 1440-minute step with the same shift passes.
    if (minToIntEnd / 60.0 > timeStep / 60.0 + 1e-5 && moduleName != "routing_model")
        fail(*log, 63, "\n-------- error --------\n\nthe time step ", timeStep,
             " minutes as given in the section for the module ", sectionName,
             " \nis shorter than the parameter min_to_int_end with ", minToIntEnd,
             " minutes\nfrom the [program_output]-section which gives the shift from \n"
             "the hour entry of meteo-data to the time step end\n"
             "this parameter (the 4-th in the section [program_output])\n"
             "should be set to 0 if the hour markes the end of the time step\n"
             "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
             "and it should set to the variable $time, if the hour marks the time step start\n"
             "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n\n"
             "-------- error --------");
    // E.g. a 60-minute step gives 24, a 1440-minute step gives 1.
    stepsPerDay = 1440.0 / timeStep;

    // An active module reads on from here.
    if (flowControl == 0)
        file.Close();
    else
        file.Keep();
}

int teilmodellklasse::GetFlowControl() { return flowControl; }
// Truncates toward zero: a step of 1.5 minutes gives 1.
int teilmodellklasse::GetTimeStep() { return static_cast<int>(timeStep); }
int teilmodellklasse::GetSubStepCount() { return subStepCount; }
void teilmodellklasse::SetSubStepCount(int count) { subStepCount = count; }

// Only the value 1 (a signal not yet reported) logs the cell's indices and values and sets 2; any
// other value, 2 after a report included, is set back to 0, so a later signal is reported again at
// its first check.
int teilmodellklasse::ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                               double a4, double a5) {
    if (floatingPointError != 1) {
        floatingPointError = 0;
        return 0;
    }
    log_entry(*log, "INFO: fpe in i1: ", i1, ", i2: ", i2, ", i3: ", i3, ", i4: ", i4, "\na1: ", a1, " a2: ", a2,
              " a3: ", a3, " a4: ", a4, " a5: ", a5, " ");
    floatingPointError = 2;
    return 2;
}

double teilmodellklasse::Multiply(double a, double b) { return a * b; }

// Zero total weight gives 0; e.g. a 2, b 4, wa 1, wb 3 gives (2 + 12) / 4 = 3.5.
double teilmodellklasse::WeightedMean(double a, double b, double wa, double wb) {
    if (wa + wb == 0.0) return 0.0;
    return (wa * a + wb * b) / (wa + wb);
}

// Equal y and z give 0; e.g. x 2, y 3, z 1 gives 6 / 2 = 3.
double teilmodellklasse::RatioScale(double x, double y, double z) {
    if (y == z) return 0.0;
    return y * x / (y - z);
}

void teilmodellklasse::ReportProgress(StepDate date, const char* text, const char* suffix) {
    if (flowControl == 0) return;
    // The date is stored for every active module before any other test, so DaylightFraction sees
    // the step's date even when no line is written.
    currentDate = date;
    const long minute = date.minute;
    const long hour = date.hour;
    // Inside a parallel loop every thread reports the same date; the log takes no lock.
    if (omp_in_parallel()) return;

    const long interval = std::max(1, outputInterval);  // an interval below 1 counts as every step
    // Steps under an hour are tested and printed by minute as well.
    const bool subHourly = timeStep > 0.0 && timeStep < 60.0;
    bool due;
    if (interval == 1) {
        due = true;
    } else if (subHourly) {
        // With interval 3, a 15-minute step and no shift, 3:00 gives t 180, a multiple of 180, so
        // it is due; hour 0 never is.
        const long t = hour * 60 + static_cast<long>(minute + 60.0 * minToIntEndHours);
        due = t % (60 * interval) == 0 && hour != 0;
    } else {
        // The shift is truncated to whole hours: with interval 24 and no shift, hour 24 is due and
        // hour 12 is not.
        due = (static_cast<long>(minToIntEndHours) + hour) % interval == 0;
    }
    if (!due) return;

    std::string name = text ? bounded(text, kProgressTextLength) : moduleName;
    // Right-aligns the name in 20 characters; a longer name is kept whole.
    if (name.size() < 20) name.insert(0, 20 - name.size(), ' ');
    std::string line = name + " " + std::to_string(date.day) + "." + std::to_string(date.month) + "." +
                       std::to_string(date.year) + " " + std::to_string(hour);
    // A daily line reads like "<16 blanks>snow 1.1.1984 24. h (time of meteo data)".
    line += subHourly ? ":" + std::to_string(minute) + " h " : ". h ";
    line += "(time of meteo data)";
    if (suffix) line += bounded(suffix, kProgressTextLength);
    log_entry(*log, line);
}

void teilmodellklasse::SwitchOffForRoutingOnly() {
    // Only an active module of a routing-only run is affected: the session takes over the handle
    // the constructor kept open and closes it, leaving the rest of the section unread.
    if (flowControl == 0 || !routingOnly) return;
    ControlFileSession(*this, ControlFileSession::kKeptOpen).Close();
    flowControl = 0;
}

int teilmodellklasse::GetSectionTimeInterval(const std::string& sectionName) {
    // An empty name or the module's own answers from timeStep, truncated, without touching the
    // file.
    if (sectionName.empty() || sectionName == moduleName) return static_cast<int>(timeStep);

    // A handle of its own for the look-up; the object's own one comes back after it.
    ControlFileSession file(*this);
    SeekSection("[" + sectionName + "]", true);
    int flow = 0;
    int interval = 0;
    // The switch is read only to pass it, the interval being the section's second value; unlike
    // the constructor's, these messages name no header.
    ReadControlValue(file.file(), flow, "flow control parameter for ");
    ReadControlValue(file.file(), interval, "time interval for ");
    return interval;
}

void teilmodellklasse::RankSoilModelZones(double**& zoneRows, std::vector<ZoneRecord>& zoneTable,
                                          std::vector<int>& codeIndex, int& zoneCount, int& largestCode) {
    // Outputs are reset first; zoneRows is set as soon as the grid is found, before any check.
    zoneRows = nullptr;
    zoneTable.clear();
    codeIndex.clear();
    zoneCount = 0;
    largestCode = 0;

    const GridEntry& entry = (*gridTable)[RequireGrid("zonegrid_soilmodel")];
    double** rows = entry.grid;
    zoneRows = rows;
    const std::string fileName = entry.fileName.value_or("");
    log_entry(*log, "ranking zones from ", fileName, " for ", moduleName);

    const double nodata = domain.nodata;
    // Columns of row r that can hold a zone (none without a column table).
    auto first_column = [&](int r) { return validColumns ? validColumns[r].first : 0L; };
    // Without a column table first 0 and last -1 leave every row empty, so no zone is found and
    // the run stops with 7.
    auto last_column = [&](int r) { return validColumns ? validColumns[r].last : -1L; };
    // Slot 0 is kept for the catchment, so zones start at 1.
    std::vector<ZoneRecord> work(1);
    std::vector<int> index;  // by code, as far as the largest code met
    int n = 0;
    for (int r = 1; r <= domain.nrows; ++r) {
        for (long c = first_column(r); c <= last_column(r); ++c) {
            const double v = rows[r][c];
            if (v == nodata) continue;
            // Rounds half up: 2.4 gives 2, 2.5 gives 3, -0.4 gives 0 and is accepted, -0.6 gives
            // -1 and stops with 3.
            const double code = std::floor(v + 0.5);
            if (!(code >= 0.0 && code <= kLargestZoneCode))
                fail(*log, 3, "wrong zone index in ", fileName, "!\n Zones have to range from 0 to ",
                     kLargestZoneCode, "!");
            const int k = static_cast<int>(code);
            if (static_cast<std::size_t>(k) >= index.size()) index.resize(static_cast<std::size_t>(k) + 1, 0);
            // Only a code's first cell creates its record, with a provisional rank in order of
            // discovery; its other cells count in the second pass.
            if (index[k] != 0) continue;
            if (++n > kMaxZones) fail(*log, 4, "too much zones in ", fileName, ", (max. ", kMaxZones, "!)");
            index[k] = n;
            ZoneRecord zone;
            zone.code = v;  // the first cell's value, as met in the scan
            work.push_back(zone);
            largestCode = std::max(largestCode, k);
        }
    }

    // Ascending codes; a code rounds the same way as the first value stored for it.
    std::stable_sort(work.begin() + 1, work.end(),
                     [](const ZoneRecord& a, const ZoneRecord& b) { return a.code < b.code; });
    // After the sort each rank is written back at its code: codes met as 7, 3, 5 got 1, 2, 3 in
    // the scan and end as 3 at 1, 5 at 2, 7 at 3; codes absent from the grid keep 0.
    index.resize(static_cast<std::size_t>(largestCode) + 1, 0);
    for (int k = 1; k <= n; ++k) index[static_cast<int>(std::floor(work[k].code + 0.5))] = k;

    zoneTable = work;
    // codeIndex holds exactly largestCode + 1 entries.
    codeIndex.assign(index.begin(), index.begin() + largestCode + 1);
    zoneCount = n;

    for (int r = 1; r <= domain.nrows; ++r) {
        for (long c = first_column(r); c <= last_column(r); ++c) {
            const double v = rows[r][c];
            if (v == nodata) continue;
            ZoneRecord& zone = zoneTable[codeIndex[static_cast<int>(v)]];
            // Without RelCellArea every cell weighs 1, so weightSum and areaSum equal the zone's
            // cell count.
            const double weight = relCellArea ? relCellArea[r][c] : 1.0;
            zone.valueSum += 1.0;
            zone.weightSum += weight;
            zone.areaSum += weight;
        }
    }

    double total = 0.0;
    for (int k = 1; k <= n; ++k) total += zoneTable[k].weightSum;
    // The total's whole part is tested, so only a total of at least 1 goes on.
    if (static_cast<long long>(total) == 0) fail(*log, 7, "all cells in ", fileName, " are NODATA!");
    // Each zone's share of the total weight, e.g. weights 30 and 10 give 0.75 and 0.25.
    for (int k = 1; k <= n; ++k) zoneTable[k].relativeArea = zoneTable[k].weightSum / total;
    zoneTable[0].code = 1.0;
    // Entry 0 stands for the catchment: its area is cellsize squared times the total weight over
    // 1e6, e.g. cellsize 100 and total 5000 give 50 (square kilometres when cellsize is in
    // metres).
    zoneTable[0].relativeArea = domain.cellsize * total * domain.cellsize / 1000000.0;

    if (n > kMaxSubbasins)
        fail(*log, 4, "too much subbasins (", n, ") in ", moduleName, " (max. ", kMaxSubbasins, "). Ende!");
}

std::unique_ptr<zonalstatistic> teilmodellklasse::MakeZonalStatistic(
    std::vector<ZoneRecord>& zonesCopy, std::string& fileNameCopy, const ZoneRecord* zoneTable, std::size_t entries,
    int zoneCount, const std::string& fileName, int code, int precision, const std::string& quantity,
    StatisticTableEntry* table, int tableSize) {
    // zoneCount + 1 records, at least one; only records 0..min(zoneCount, entries - 1) copy code
    // and relative area, e.g. zoneCount 5 with 3 entries leaves records 3..5 default.
    zonesCopy.assign(static_cast<std::size_t>(std::max(zoneCount, 0)) + 1, ZoneRecord{});
    for (int k = 0; zoneTable && k <= zoneCount && static_cast<std::size_t>(k) < entries; ++k) {
        zonesCopy[static_cast<std::size_t>(k)].code = zoneTable[k].code;
        zonesCopy[static_cast<std::size_t>(k)].relativeArea = zoneTable[k].relativeArea;
    }
    fileNameCopy = fileName;
    int error = 0;
    auto statistic = std::make_unique<zonalstatistic>(error, *log, table, tableSize, relCellArea, domain.nrows,
                                                      domain.ncols, zonesCopy.data(), zoneCount, code, precision,
                                                      fileNameCopy, outputDirectory, outputListCount, outputList,
                                                      timeStep < 60.0);
    // The statistic reports a failure through `error`, which is thrown as the run's code.
    if (error != 0) throw ErrorCode{error};
    // The header is written before the statistic is returned, so callers only add values.
    statistic->WriteHeader(quantity, moduleName, table, tableSize);
    return statistic;
}

std::unique_ptr<ZoneStatistic> teilmodellklasse::MakeZoneStatistic(const OutputItem& file, int precision,
                                                                   const std::string& quantity,
                                                                   const ZoneRecord* zoneTable, std::size_t entries,
                                                                   int zoneCount, StatisticTableEntry* table,
                                                                   int tableSize) {
    // The record's own zones and fileName take the copies, keeping them together with the
    // statistic that points at them.
    auto s = std::make_unique<ZoneStatistic>();
    s->statistic = MakeZonalStatistic(s->zones, s->fileName, zoneTable, entries, zoneCount, file.name, file.code,
                                      precision, quantity, table, tableSize);
    return s;
}
