// Routing alone ("-mode:routing"): the runoff of every subbasin comes from the
// total-runoff statistics file of a former run, and its rows drive the time loop.
#include <cstdio>

#include "core/calendar.h"
#include "core/control_scan.h"
#include "core/error.h"
#include "core/file_open.h"
#include "core/text_functions.h"
#include "framework/control_file_session.h"
#include "gridio/output_files.h"
#include "gridio/time_series_reader.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routing_common.h"

using routing_common::full_year;
using routing_common::has_row;

namespace {

// The name of the former run's total runoff stands on line 21 of [unsatzon_model].
constexpr int kLinesBeforeRunoffName = 20;

std::string date_text(const StepDate& date) {
    char text[80];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld %02ld:%02ld", date.year, date.month, date.day, date.hour,
                  date.minute);
    return text;
}

// The date of the table's current row, the year as the run counts it.
StepDate row_date(const TimeSeriesReader& input) {
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    input.GetDate(y, m, d, h, mi);
    return StepDate{mi, h, d, m, full_year(y)};
}

// Minutes since 1970 (an hour of 24 is the next day's midnight).
long long minute_count(const StepDate& date) {
    return days_from_civil(date.year, date.month, date.day) * 1440LL + date.hour * 60LL + date.minute;
}

}  // namespace

[[noreturn]] void abflussmodellklasse::RoutingOnlyError(int code, const std::string& text) {
    log_entry(*log, "ERROR: ", text);
    throw ErrorCode{code};
}

void abflussmodellklasse::OpenRoutingOnlyInput() {
    routingOnlyQg.assign(static_cast<size_t>(tracerCount) + 1, static_cast<size_t>(zoneCount) + 1);

    std::string name;
    {
        // Opened here for the failure's own text; the session closes it on every way out.
        std::FILE* handle = open_input_file(*log, controlFilePath, "the control file " + controlFilePath, "r",
                                            compiled_control_file_model());
        if (!handle)
            fail(*log, 28, "error opening ", controlFilePath, " (in initialize routingmode): ", open_failure_reason());
        ControlFileSession file(*this, handle);
        SeekSection("[unsatzon_model]", true);
        for (int i = 0; i < kLinesBeforeRunoffName; ++i) skip_rest_of_line(file.file());
        int code = 0;
        ReadControlPair(file.file(), name, code, "name of the Qgstatfiles in ", &headerBuffer);
        file.Close("control file \"", controlFilePath, "\" cannot be closed (in initialize routingmode)");
    }
    prepend_directory(outputDirectory, name);
    routingOnlyFileName = name;

    routingOnlyInput = std::make_unique<TimeSeriesReader>();
    TimeSeriesReader& input = *routingOnlyInput;
    try {
        input.ReadHeader(name, routing_common::kSeriesBufferBytes, log);
    } catch (ErrorCode) {
        // the state tells; a file another run writes (17) is none of its states
        if (input.state() == TimeSeriesReader::kEmpty) throw;
    }
    if (input.state() == TimeSeriesReader::kCannotOpen ||
        (input.state() == TimeSeriesReader::kReadError && !has_row(input)))
        RoutingOnlyError(1400, "error opening " + name + ": " +
                                   (input.state() == TimeSeriesReader::kCannotOpen ? input.openFailure()
                                                                                   : input.message()) +
                                   "\nseparate routing with -mode:routing can only be done with valid input data as "
                                   "result of a former model run (total runoff for each subbasin)!");
    log_entry(*log, "INFO: looking for starting date in ", name);
    if (input.columnCount() != zoneCount + 1)
        RoutingOnlyError(1410, "error: number of expected columns in " + name +
                                   " doesn't match the number of subbasins defined in the control file!");

    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    input.GetDate(y, m, d, h, mi);
    int lastDay = d;
    bool found = false;
    for (;;) {
        input.GetDate(y, m, d, h, mi);
        if (full_year(y) == runStart.year && m == runStart.month && d == runStart.day && h == runStart.hour &&
            mi == runStart.minute) {
            found = true;
            break;
        }
        if (d < lastDay) *log << ".";
        lastDay = d;
        input.NextRow();
        if (!has_row(input)) {
            if (input.state() == TimeSeriesReader::kReadError) {
                *log << "[end-entry]";
                RoutingOnlyError(1400, "error reading " + name + ": " + input.message());
            }
            break;
        }
    }
    *log << "[end-entry]";
    if (!found)
        RoutingOnlyError(1420, "error looking for start date " +
                                   date_text(runStart) + " (run into error at actual position: " +
                                   date_text(StepDate{mi, h, d, m, y}) + ") in " +
                                   name);
    LoadRoutingOnlyRow();
}

void abflussmodellklasse::LoadRoutingOnlyRow() {
    double** runoff = routingOnlyQg.get();
    for (int j = 1; j <= zoneCount; ++j) runoff[0][j] = routingOnlyInput->GetValue(j - 1);
}

void abflussmodellklasse::GetRoutingOnlyDate(long& minute, long& hour, long& day, long& month, long& year) {
    if (!routingOnlyInput || !has_row(*routingOnlyInput)) {
        minute = hour = day = month = year = -9999;
        return;
    }
    int y, m, d, h, mi;
    routingOnlyInput->GetDate(y, m, d, h, mi);
    minute = mi;
    hour = h;
    day = d;
    month = m;
    year = y;
}

bool abflussmodellklasse::IsRoutingOnlyInputAtEnd() {
    if (flowControl == 0 || !routingOnlyInput || !has_row(*routingOnlyInput)) return true;
    const TimeSeriesReader& input = *routingOnlyInput;
    const bool more = input.state() == TimeSeriesReader::kMoreInFile || input.currentRow() < input.rowCount() - 1;
    if (!more) return true;
    int y, m, d, h, mi;
    input.GetDate(y, m, d, h, mi);
    return full_year(y) == runEnd.year && m == runEnd.month && d == runEnd.day && h == runEnd.hour &&
           mi == runEnd.minute;
}

void abflussmodellklasse::ReadRoutingOnlyRunoff() {
    if (flowControl == 0 || !routingOnlyInput) return;
    TimeSeriesReader& input = *routingOnlyInput;
    const StepDate before = row_date(input);
    input.NextRow();
    if (has_row(input)) {
        // Each row is one model step of runoff: rows of another spacing would
        // be routed as steps of the wrong length.
        const StepDate after = row_date(input);
        const long long spacing = minute_count(after) - minute_count(before);
        if (spacing != modelTimeStep)
            fail(*log, 1420, "the rows ", date_text(before), " and ", date_text(after), " of ", routingOnlyFileName,
                 " lie ", spacing, " minutes apart, but the model time step is ", modelTimeStep,
                 " minutes: routing alone needs the total runoff of a former run with the same time step");
        LoadRoutingOnlyRow();
        return;
    }
    // Past the last row the time loop has already ended; a read error must not pass for that end.
    if (input.state() == TimeSeriesReader::kReadError)
        RoutingOnlyError(1400, "error reading " + routingOnlyFileName + ": " + input.message());
}
