/*
 * Sets up the routing submodel from the "[routing_model]" section of a control file that is still
 * open. The constructor runs Construct only when the routing switch is on. If that fails, it
 * releases the PrecOnLakes grid and the control file before the error travels on. Construct reads
 * the section in a fixed order: table limits, statistic and observed file names, column
 * descriptors and fit offset. It then counts the routing descriptions, builds the tracers, reads
 * the descriptions again and makes ordered passes over them. Flow arrays are flat vectors with
 * row-pointer vectors into them, so the pointers stay valid only until their cell vector is
 * reassigned.
 */
#include "routing/abflussmodellklasse.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/control_scan.h"
#include "core/error.h"
#include "core/table_rows.h"
#include "framework/control_file_session.h"
#include "framework/tracer_types.h"
#include "gridio/time_series_reader.h"
#include "routing/routing_text.h"

// Zeroes every cell and points row r at offset r*columns. For example, 3 rows of 4 columns give 12
// cells, with rows starting at 0, 4 and 8. A later assign invalidates the pointers handed out by
// get().
void FlowRows::assign(size_t rows, size_t columns) {
    columns_ = columns;
    cells_.assign(rows * columns, 0.0);
    rows_.assign(rows, nullptr);
    for (size_t r = 0; r < rows; ++r) rows_[r] = cells_.data() + r * columns;
}

// Failures go through construct_reporting into error. An ErrorCode is rethrown as it is. Any other
// exception becomes failure 103, after the grid and file held so far are released.
abflussmodellklasse::abflussmodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                                         const ModelSettings& settings, GridTable* gridTable,
                                         StatisticTableEntry* statisticTable, int statisticTableSize, StepDate start,
                                         double minToIntEndRouting, int tracerCount,
                                         TracerDefinition* tracerDefinitions, int readStorage, int modelTimeStep)
    : teilmodellklasse(log, section, settings, gridTable, false),
      modelTimeStep(modelTimeStep),
      readGridsFlag(readStorage),
      start(start),
      runStart(start),
      runEnd(settings.endDate),
      minToIntEndRouting(minToIntEndRouting),
      statisticTable(statisticTable),
      statisticTableSize(statisticTableSize) {
    descriptionContext.settings = settings;
    this->tracerCount = tracerCount;
    this->tracerDefinitions = tracerDefinitions;
    construct_reporting(error, [&] {
        // With the switch at 0 nothing is built, and the shown setters and getters return early or
        // hand back null.
        if (flowControl == 0) return;
        try {
            Construct();
        } catch (ErrorCode) {
            ReleaseAfterFailure();
            throw;
        } catch (...) {
            ReleaseAfterFailure();
            fail(log, 103, "unexpected failure while setting up ", moduleName);
        }
    });
}

// Releasing is idempotent, so it is harmless after ReleaseAfterFailure has already run.
abflussmodellklasse::~abflussmodellklasse() { ReleasePrecOnLakes(); }


void abflussmodellklasse::Construct() {
    // The base constructor left the file open after switch and time step.
    ControlFileSession file(*this, ControlFileSession::kKeptOpen);
    // The negated test also rejects NaN, not only zero and negative intervals.
    if (!(timeStep > 0.0))
        fail(*log, 17, "error in control file, time interval for [routing_model]: ", timeStep,
             " minutes do not divide the model time step of ", modelTimeStep, " minutes");
    // For example, a 60-minute model step with a 15-minute routing step gives 4 sub-steps per
    // step.
    subStepsPerStep = modelTimeStep / timeStep;
    // Switch value 1 selects method 0, 2 selects method 1, and so on.
    routingMethod = flowControl - 1;
    const int S = zoneCount;
    // Per-subbasin vectors take S+1 entries so that index 1..S matches zones; downstream and
    // description take 2S+1.
    abfrel.relativeArea.assign(static_cast<size_t>(S) + 1, 0.0);
    abfrel.weight.assign(static_cast<size_t>(S) + 1, 1.0);
    for (int i = 0; i <= S; ++i) abfrel.relativeArea[i] = zones[i].relativeArea;
    routingTarget.order.assign(static_cast<size_t>(S) + 1, 0);
    routingTarget.downstream.assign(2 * static_cast<size_t>(S) + 1, 0);
    routingTarget.description.assign(2 * static_cast<size_t>(S) + 1, 0);
    columnMap.assign(static_cast<size_t>(S) + 1, 0);

    ReadTableLimits();
    ReadControlPair(controlFile, statisticsFileName, statisticsCode, "name of the Qstatfiles for ", &headerBuffer);
    ReadControlValue(controlFile, observedFileName, "name of spec.discharge files for ", &headerBuffer);
    ReadColumnDescriptors();
    ReadControlValue(controlFile, fitStartOffset, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ",
                     &headerBuffer);
    // ReadDescriptions seeks back here after CountDescriptions has read past the descriptions.
    sectionBodyPosition = std::ftell(controlFile);
    CountDescriptions();

    unsigned int tracerError = 0;
    InitTracers(tracerError, tracerCount, tracerDefinitions, statisticTable, statisticTableSize);
    // The tracer error is rethrown so that construct_reporting treats it like any other failure.
    if (tracerError != 0) throw static_cast<ErrorCode>(tracerError);
    // Each table has one row per tracer plus row 0, and one column per subbasin plus column 0.
    maxirrig.assign(static_cast<size_t>(tracerCount) + 1, static_cast<size_t>(S) + 1);
    maxirrigFromReservoirs.assign(static_cast<size_t>(tracerCount) + 1, static_cast<size_t>(S) + 1);
    // Entry 0 stays empty, so description number n lives at index n.
    routingDescriptions.resize(static_cast<size_t>(totals.descriptions) + 1);

    ReadLakeSection("[lake_model]");
    RegisterPrecOnLakes();
    // Each routingclass receives this context when it is constructed, so it must be complete
    // before ReadDescriptions.
    DescriptionContext& c = descriptionContext;
    c.gridTable = gridTable;
    c.abfrel = &abfrel;
    c.tracerCount = tracerCount;
    c.tracerDefinitions = tracerDefinitions;
    c.readGridsFlag = readGridsFlag;
    c.lakesOn = lakesOn;
    c.routingStepMinutes = timeStep;
    c.subStepsPerStep = subStepsPerStep;
    c.start = start;
    c.minToIntEndHours = minToIntEndRouting / 60.0;
    c.subint = subint;
    linearFit.assign(kFitShiftCount, std::vector<ComparisonSums>(static_cast<size_t>(S) + 1));
    logarithmicFit.assign(kFitShiftCount, std::vector<ComparisonSums>(static_cast<size_t>(S) + 1));
    ReadDescriptions();

    // Upstream descriptions first: a later one sees the areas routed into its tributaries.
    for (size_t d = 1; d < routingDescriptions.size(); ++d) {
        routingDescriptions[d]->ReadReservoirRules(controlFile);
        routingDescriptions[d]->RegisterReservoirLevels(reservoirLevels);
        routingDescriptions[d]->RegisterLakeBypass(lakeBypass);
    }
    for (size_t d = 1; d < routingDescriptions.size(); ++d) {
        routingDescriptions[d]->InitReservoirOutflow();
        routingDescriptions[d]->ReadAbstractionRules(controlFile);
    }
    // Areas are adjusted in section order, which is why upstream descriptions must come first.
    for (size_t d = 1; d < routingDescriptions.size(); ++d) {
        routingDescriptions[d]->AdjustAreas();
        routingDescriptions[d]->WriteTableFiles();
        routingDescriptions[d]->SetIrrigationAvailability(maxirrig.get(), maxirrigFromReservoirs.get());
    }
    // Each description keeps a pointer into this vector, so it must not be reassigned or resized
    // afterwards.
    unpaidIrrigation.assign(static_cast<size_t>(S) + 1, 0.0);
    for (size_t d = 1; d < routingDescriptions.size(); ++d)
        routingDescriptions[d]->SetUnpaidIrrigation(unpaidIrrigation.data());

    CreateRoutedStatistic();
    // The flow arrays are sized from totals.elements.ZL and subint, so they are allocated only
    // after the descriptions are read.
    AllocateFlowArrays();
    OpenObservedTable();

    stepCounter = 0;
    file.Close();
}

// Reads qMin, qMax, the number of discharge intervals and the time splitting from one line, for
// example "0.01 100 50 4".
void abflussmodellklasse::ReadTableLimits() {
    double qMin = 0.0, qMax = 0.0, intervals = 0.0;
    int split = 0;
    if (!scan_double(controlFile, qMin) || !scan_double(controlFile, qMax) || !scan_double(controlFile, intervals) ||
        !scan_int(controlFile, split))
        fail(*log, 17,
             "values for min/max specific discharge and/or discharge and time interval splitting   \n"
             "not found in control file");
    // Discards the rest of that line so that the next control value starts on a fresh line.
    skip_rest_of_line(controlFile);
    // Sizes of every table and delay line come from here: keep them to what a
    // channel can use, and the logarithmic steps defined.
    constexpr double kMostIntervals = 10000.0;
    constexpr int kMostSubIntervals = 1000;
    // The negated comparisons also reject NaN. The discharge intervals must lie in 1..10000 and
    // the splitting in 1..1000.
    if (!(qMin > 0.0) || !(qMax > 0.0) || !(intervals >= 1.0 && intervals <= kMostIntervals) || split < 1 ||
        split > kMostSubIntervals)
        fail(*log, 17, "values for min/max specific discharge (", qMin, ", ", qMax, ") and/or discharge (", intervals,
             ") and time interval splitting (", split, ") out of range in [routing_model]: the discharges must be ",
             "above 0, the discharge splitting within 1..", kMostIntervals, ", the time interval splitting within 1..",
             kMostSubIntervals);
    limits.qMin = qMin;
    limits.qMax = qMax;
    limits.intervals = intervals;
    subint = split;
}

// Returns 0 for any code with no subbasin: a code outside 0..largestZoneCode, or a table entry
// outside 1..zoneCount.
int abflussmodellklasse::SubbasinIndexOf(long code) const {
    if (code < 0 || code > largestZoneCode) return 0;
    const int index = zoneIndex[code];
    return (index >= 1 && index <= zoneCount) ? index : 0;
}

namespace {

// Skips a leading '+' only when more digits follow, and lets from_chars take a '-'. "12" and "+7"
// pass, while "+", "3a" and "" fail.
bool whole_word(const std::string& word) {
    long value = 0;
    const char* begin = word.data() + (word.size() > 1 && word[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, word.data() + word.size(), value);
    return !word.empty() && error == std::errc() && end == word.data() + word.size();
}

}  // namespace

// One descriptor a line: a subbasin code and the observed table's column that
// belongs to it, then free text.
void abflussmodellklasse::ReadColumnDescriptors() {
    int n = 0;
    skip_space(controlFile);
    // The count's position is taken after blanks are skipped, so messages about the count point at
    // its own line.
    const long countAt = std::ftell(controlFile);
    ReadControlValue(controlFile, n, "number column descriptors for", &headerBuffer);
    TableRows rows(*log, 17, controlFilePath, "[" + moduleName + "]");
    rows.AtPosition(controlFile, countAt);
    if (n < 0) rows.Fail("the number of column descriptors ", n, " must be 0 or more");
    std::string line;
    bool atEnd = false;
    const std::string codeItem = "error reading a subbasin index for column indexing in routing model: the code";
    const std::string columnItem = "error reading a column number for column indexing in routing model";
    for (int j = 1; j <= n; ++j) {
        // Fails as soon as the descriptors outnumber the subbasins, before the surplus row is
        // read.
        if (j > zoneCount)
            fail(*log, 17, "too much column descriptors (", n, ") in routing model (more than sub basins: ", zoneCount,
                 ")");
        long start = 0;
        const bool read = TableRows::NextRow(controlFile, line, atEnd, start);
        rows.AtPosition(controlFile, start);
        rows.Naming("column descriptor " + std::to_string(j) + " of " + std::to_string(n));
        // A failed read yields no words, which reports the section as ending before the
        // descriptor.
        const std::vector<std::string> words = read ? TableRows::Words(line) : std::vector<std::string>();
        if (words.empty()) rows.Fail(codeItem, ": the section ends before the descriptor");
        const long code = rows.Integer(words[0], codeItem);
        if (words.size() < 2)
            rows.Fail(columnItem, ": the row holds 1 numbers where 2 are wanted (one or more is missing)");
        const long column = rows.Integer(words[1], columnItem + ": the column");
        if (column < 0) rows.Fail(columnItem, ": the column ", column, " must be 0 or more");
        // Only a third word that is a number goes to Fields; free text after the two numbers
        // passes unchecked.
        if (words.size() > 2 && TableRows::NumberWord(words[2])) rows.Fields(3, 2);
        const int index = SubbasinIndexOf(code);
        if (index == 0)
            fail(*log, 41, rows.Place(), "there is no subbasin with code ", code, " (column descriptor ", j,
                 " in routing model)");
        rows.Once("the subbasin code", std::to_string(code));
        // Columns above 1000000 are capped before narrowing to int, so 5000000 is stored as
        // 1000000.
        columnMap[index] = column > 1000000 ? 1000000 : static_cast<int>(column);
    }
    // Descriptors beyond the count would be read as the offset and the
    // routing descriptions: the line after them holds one number.
    const long after = std::ftell(controlFile);
    long first = -1;
    int more = 0;
    // Blank lines are skipped, and the scan stops at the first row that does not start with two
    // whole integers. For example, with n = 3, two further rows "12 4" and "13 5" give more = 2,
    // and the count is reported as 3 where 5 are given.
    for (long start = after; read_control_line(controlFile, line, atEnd); start = std::ftell(controlFile)) {
        if (TableRows::IsBlank(line)) continue;
        const std::vector<std::string> words = TableRows::Words(line);
        if (words.size() < 2 || !whole_word(words[0]) || !whole_word(words[1])) break;
        if (more++ == 0) first = start;
    }
    if (more > 0) {
        rows.AtPosition(controlFile, first);
        rows.Naming("");
        rows.Count("column descriptors", n, static_cast<long>(n) + more);
    }
    // Returns to the line after the counted descriptors, so the fit offset is read from there.
    if (std::fseek(controlFile, after, SEEK_SET) != 0) ControlFileError("number column descriptors for", moduleName);
}

void abflussmodellklasse::RegisterPrecOnLakes() {
    // FreeEntry returns 0 when the grid table is full.
    const int index = gridTable->FreeEntry();
    if (index == 0) fail(*log, 12, "no more free grids in memory, (max. ", kGridTableLimit, ")!");
    precOnLakes = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
    RegisterGrid(index, "PrecOnLakes", precOnLakes, nullptr, 0, "PrecOnLakes", 0, 1, domain.nrows);
    // The index is stored only after registering succeeds, so ReleasePrecOnLakes unregisters only
    // a grid that was really registered.
    precOnLakesIndex = index;
}

void abflussmodellklasse::ReleasePrecOnLakes() {
    if (precOnLakesIndex > 0) UnregisterGrid(precOnLakesIndex);
    precOnLakesIndex = 0;
    if (precOnLakes) free_matrix(precOnLakes, 1, domain.nrows, 1, domain.ncols);
    precOnLakes = nullptr;
}

void abflussmodellklasse::ReleaseAfterFailure() {
    // The grid table must not keep a grid that goes with this object.
    ReleasePrecOnLakes();
    // Nulls the handle after closing so that it is never closed a second time.
    if (controlFile) std::fclose(controlFile);
    controlFile = nullptr;
}

void abflussmodellklasse::AllocateFlowArrays() {
    const size_t rows = static_cast<size_t>(tracerCount) + 1;
    // One flow slot for each subbasin and each inflow, plus slot 0.
    const size_t flows = static_cast<size_t>(zoneCount) + static_cast<size_t>(totals.elements.ZL) + 1;
    const size_t intervals = static_cast<size_t>(subint) + 1;
    // For example, 1 tracer, 10 subbasins, 2 inflows and subint 4 give 2 rows, 13 flows and 5
    // intervals. That makes 26 null buffer pointers and 130 split cells.
    bufferCells.assign(rows * flows, nullptr);
    channelBuffer.assign(rows, nullptr);
    // channelBuffer rows point into bufferCells, whose null entries receive the delay lines that
    // the descriptions own.
    for (size_t r = 0; r < rows; ++r) channelBuffer[r] = bufferCells.data() + r * flows;
    splitCells.assign(rows * intervals * flows, 0.0);
    splitRows.assign(rows * intervals, nullptr);
    splitInput.assign(rows, nullptr);
    for (size_t r = 0; r < rows; ++r) {
        // splitInput[r][s] starts at splitCells offset (r*intervals + s)*flows.
        for (size_t s = 0; s < intervals; ++s) splitRows[r * intervals + s] = splitCells.data() + (r * intervals + s) * flows;
        splitInput[r] = splitRows.data() + r * intervals;
    }
}

int abflussmodellklasse::CountSubstrings(const std::string& text, const std::string& pattern) {
    return routing_text::count_keyword(text, pattern);
}

// Per tracer a zone statistic of the routed concentrations; radioactive
// tracers decay per routing step (and per sub-interval in the channels, where
// the delay of each sub-channel sets the factor).
void abflussmodellklasse::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                      StatisticTableEntry* table, int tableSize) {
    // The error is cleared first. With routing off or no tracers, the call returns with
    // tracerStates left as it was.
    error = 0;
    if (flowControl == 0) return;
    tracerCount = count;
    tracerDefinitions = definitions;
    if (count <= 0) return;
    report_into(error, [&] {
        // Rows 1..9 of the flow arrays and of the river records carry tracers.
        if (count > 9) fail(*log, 17, "at most 9 tracers can be routed in ", moduleName, ", not ", count);
        if (!definitions) fail(*log, 103, "no tracer definitions handed to ", moduleName);
        // Any earlier set of states is deleted, so a repeated call replaces it.
        delete[] tracerStates;
        tracerStates = new TracerState[static_cast<size_t>(count) + 1];
        for (int i = 1; i <= count; ++i) {
            TracerDefinition& t = definitions[i];
            TracerState& s = tracerStates[i];
            // timeStep minutes are turned into days; for example, a 1440-minute step gives
            // exp(-1/(halfLife*1.442695041111)). A half-life of 0 or less gives factor 0.
            if (t.radioactive == 1)
                s.decayFactor = t.halfLife > 0.0 ? std::exp(-(timeStep / 60.0 / 24.0) / (t.halfLife * 1.442695041111))
                                                 : 0.0;
            s.zones.assign(static_cast<size_t>(zoneCount) + 1, ZoneRecord{});
            for (int k = 0; k <= zoneCount; ++k) {
                s.zones[k].code = zones[k].code;
                s.zones[k].relativeArea = zones[k].relativeArea;
            }
            // For example, name "tritium", module "routing" and statext "stat" give path +
            // "trirouti.sta".
            s.statisticFileName = t.path + t.name.substr(0, 3) + moduleName.substr(0, 5) + "." + t.statext.substr(0, 3);
            int statError = 0;
            s.statistic = std::make_unique<zonalstatistic>(statError, *log, table, tableSize, nullptr, domain.nrows,
                                                           domain.ncols, s.zones.data(), zoneCount, t.statcode, 99,
                                                           s.statisticFileName, outputDirectory, outputListCount,
                                                           outputList, timeStep < 60.0);
            // A failing statistic constructor stops the loop; tracers set up before it keep their
            // states.
            if (statError != 0) throw ErrorCode{statError};
            s.statistic->WriteHeader("tracer concentration for tracer " + std::to_string(i) + " (" + t.name + ") ",
                                     moduleName, table, tableSize);
        }
    });
}




void abflussmodellklasse::SetIrrigationDemand(IrrigationDemand* demand) {
    if (flowControl == 0) return;
    irrigationDemand = demand;
    // Descriptions are numbered from 1, matching routingDescriptions.
    for (size_t d = 1; d < routingDescriptions.size(); ++d) routingDescriptions[d]->SetIrrigationDemand(demand);
}

void abflussmodellklasse::SetRiverExchange(RiverExchange* exchange) {
    if (flowControl == 0) return;
    riverExchange = exchange;
    for (size_t d = 1; d < routingDescriptions.size(); ++d)
        routingDescriptions[d]->SetRiverExchange(exchange, static_cast<int>(d));
}


// With routing off the caller gets null, not an empty table.
double** abflussmodellklasse::GetMaxIrrigation() { return flowControl != 0 ? maxirrig.get() : nullptr; }

double** abflussmodellklasse::GetMaxIrrigationFromReservoirs() {
    return flowControl != 0 ? maxirrigFromReservoirs.get() : nullptr;
}

RoutingTarget* abflussmodellklasse::GetRoutingTargets() { return flowControl != 0 ? &routingTarget : nullptr; }
SubbasinAreas* abflussmodellklasse::GetAbfrel() { return flowControl != 0 ? &abfrel : nullptr; }

void abflussmodellklasse::CollectReservoirs(ReservoirList& reservoirs) {
    if (flowControl == 0) return;
    for (size_t d = 1; d < routingDescriptions.size(); ++d) routingDescriptions[d]->CollectReservoirs(reservoirs);
}


// Writes the routed statistic, each tracer statistic and then each description's outputs, skipping
// any statistic that was never made.
void abflussmodellklasse::FlushBuffers() {
    if (flowControl == 0) return;
    if (routedStatistic) routedStatistic->WriteBuffer();
    for (int r = 1; r <= tracerCount && tracerStates; ++r)
        if (tracerStates[r].statistic) tracerStates[r].statistic->WriteBuffer();
    for (size_t d = 1; d < routingDescriptions.size(); ++d) routingDescriptions[d]->FlushOutputs();
}


