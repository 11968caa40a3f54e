/*
 * Formats the step's date and stops the run with error code 199, reporting which module computed
 * which non-finite value, where and when.
 */
#include "gridio/non_finite.h"

#include <cstdio>

#include "core/error.h"

void fail_non_finite(DiagnosticsLog& log, const std::string& module, const std::string& quantity, double value,
                     const std::string& place, const StepDate& d, const std::string& file) {
    char date[64];
    // Hour and minute are zero-padded to two digits, the rest are not: day 5, month 3, year 12,
    // hour 7, minute 4 gives "5.3.12 07:04".
    std::snprintf(date, sizeof date, "%ld.%ld.%ld %02ld:%02ld", d.day, d.month, d.year, d.hour, d.minute);
    // An empty file name leaves out the parenthesis entirely.
    const std::string source = file.empty() ? std::string() : " (" + file + ")";
    fail(log, 199, "the module ", module, " computed a non-finite value (", value, ") of \"", quantity, "\" in ", place,
         " on ", date, source, "; the run stops before it writes it");
}
