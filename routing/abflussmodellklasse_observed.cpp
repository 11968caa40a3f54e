// The routed-discharge statistic and the observed-discharge table with the
// window of 21 rows around the current routing step (row 10 is dated like it).
#include "core/control_scan.h"
#include "core/error.h"
#include "gridio/time_series_reader.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routing_common.h"

using routing_common::full_year;
using routing_common::has_row;

namespace {

constexpr long kObservedBufferBytes = 1000000;
// Window rows 0..9 lie before the current step and rows 11 and up are read ahead.
constexpr int kWindowCurrent = 10;

}  // namespace

void abflussmodellklasse::CreateRoutedStatistic() {
    const int S = zoneCount;
    // The copy takes zones[0..S], which is S+1 records, so index s still matches subbasin s,
    // counted from 1. The three sums are zeroed so the statistic starts empty.
    statisticZones.assign(zones, zones + S + 1);
    for (ZoneRecord& z : statisticZones) z.weightSum = z.valueSum = z.areaSum = 0.0;
    int statisticError = 0;
    std::string path = statisticsFileName;
    routedStatistic = std::make_unique<routstatistic>(
        statisticError, *log, statisticTable, statisticTableSize, nullptr, domain.nrows, domain.ncols,
        statisticZones.data(), abfrel.relativeArea.data(), S, statisticsCode, 5, path, outputDirectory,
        outputListCount, outputList, timeStep < 60.0);

    SeekSection("[output_interval]", true);
    skip_rest_of_line(controlFile);
    skip_rest_of_line(controlFile);
    ReadControlValue(controlFile, dischargeUnit, "discharge unit (third line of [output_interval]) for ",
                     &headerBuffer);
    // An error code set by the routstatistic constructor is thrown as an int, but only after the
    // unit line has been read.
    if (statisticError != 0) throw statisticError;
    // A unit other than 0 or 1 is still accepted and only labelled as unknown.
    const char* quantity = dischargeUnit == 0   ? "routed discharge [mm per subbasin] "
                           : dischargeUnit == 1 ? "routed discharge [ m3 per sec ] "
                                                : "routed discharge (unknown measure)";
    routedStatisticIndex = routedStatistic->WriteHeader(quantity, moduleName, statisticTable, statisticTableSize);
}

void abflussmodellklasse::OpenObservedTable() {
    observedTable = std::make_unique<TimeSeriesReader>();
    TimeSeriesReader& table = *observedTable;
    // A header error is swallowed unless the table ends up empty; the state checks below decide
    // what follows.
    try {
        table.ReadHeader(observedFileName, kObservedBufferBytes, log);
    } catch (ErrorCode) {
        // the state tells; a file another run writes (17) is none of its states
        if (table.state() == TimeSeriesReader::kEmpty) throw;
    }
    // A file that cannot be opened is not fatal: the table is dropped and routing runs without
    // observed data.
    if (table.state() == TimeSeriesReader::kCannotOpen) {
        log_entry(*log, "INFO: error opening ", observedFileName, ": ", table.openFailure(),
                  "\nRouting will be done without comparison to observed discharge data!");
        observedTable.reset();
        return;
    }
    long row = 1;
    auto analysis_failed = [&]() {
        fail(*log, 203, "error analysing or reading ", observedFileName, " at row ", row,
             " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)\n",
             table.message());
    };
    if (table.state() == TimeSeriesReader::kReadError && !has_row(table)) analysis_failed();

    log_entry(*log, "INFO: looking for starting date in ", observedFileName);
    const int M = table.columnCount();
    // Column mappings beyond the table's M columns become 0.
    for (int& column : columnMap)
        if (column > M) column = 0;
    // Each row has M+1 entries, so column c is stored at index c starting from 1, and index 0
    // stays unused.
    observedWindow.assign(routing_common::kObservedWindowRows, static_cast<size_t>(M) + 1);

    int y, m, d, h, mi;
    table.GetDate(y, m, d, h, mi);
    // Seeded with the first row's day, so a dot appears only when the day number falls, for
    // example from 31 to 1.
    int lastDay = d;
    for (;;) {
        table.GetDate(y, m, d, h, mi);
        // Minutes are ignored in the match, and the table's year passes through full_year first.
        if (full_year(y) == start.year && m == start.month && d == start.day && h == start.hour) break;
        if (d < lastDay) *log << ".";  // once a month: the search is alive
        lastDay = d;
        table.NextRow();
        ++row;
        // Running out of rows ends the search and counts an end in observedEnds, rather than
        // failing, unless the table reports a read error.
        if (!has_row(table)) {
            if (table.state() == TimeSeriesReader::kReadError) analysis_failed();
            ++observedEnds;
            break;
        }
    }
    *log << "[end-entry]";

    // Advanced after each row: at every sub-step the table stands on the row
    // that enters the window next.
    double** window = observedWindow.get();
    // Row 10 gets the matched start row and rows 11..20 the rows after it. Past the table's end,
    // rows hold nodata: with 4 rows left, rows 10..13 get values and 14..20 get nodata.
    for (int w = kWindowCurrent; w < routing_common::kObservedWindowRows; ++w) {
        const bool present = has_row(table);
        for (int c = 1; c <= M; ++c) window[w][c] = present ? table.GetValue(c - 1) : domain.nodata;
        table.NextRow();
        ++row;
        if (!has_row(table)) {
            if (table.state() == TimeSeriesReader::kReadError) analysis_failed();
            ++observedEnds;
        }
    }
    // No observations exist before the start, so rows 0..9 repeat row 10.
    for (int w = 0; w < kWindowCurrent; ++w)
        for (int c = 1; c <= M; ++c) window[w][c] = window[kWindowCurrent][c];
    // observedDate becomes the date of the row that enters the window next, 11 rows after the
    // start row. It is left unchanged once the table has ended.
    if (has_row(table)) {
        table.GetDate(y, m, d, h, mi);
        observedDate = StepDate{mi, h, d, m, full_year(y)};
    }
}
