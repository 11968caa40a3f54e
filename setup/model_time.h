#pragma once
// The model time of [model_time]: its key = value form and the rules that
// put read dates into range. defaultini::ReadModelTime reads the section with
// these.
#include <string>

#include "core/model_types.h"

class DiagnosticsLog;

// How a number was taken from the front of a text, as a stream extraction
// takes it: white space skipped, then sign and digits.
enum class LeadingNumber { Empty, NotNumber, Number };

// Empty text leaves value as it is; a text that does not begin with a number
// stores 0; digits beyond the range of long clamp to its limit.
LeadingNumber read_leading_long(const std::string& text, long& value);

bool is_leap_year(long year);

// The ten keys of the key = value form, in the order they are looked for.
constexpr int kModelTimeKeyCount = 10;
extern const char* const kModelTimeKeys[kModelTimeKeyCount];

// Collects the key = value form line by line.
class ModelTimeKeyScan {
public:
    ModelTimeKeyScan(StepDate& start, StepDate& end) : start_(start), end_(end) {}
    // One line (leading blanks and tabs already dropped). A value that is no
    // number is read as 0 and reported as a "WARNING: " entry. False when
    // the line holds none of the keys.
    bool ApplyLine(DiagnosticsLog& log, const std::string& line);
    bool AllFound() const;

private:
    long& field(int key);
    StepDate& start_;
    StepDate& end_;
    bool found_[kModelTimeKeyCount] = {};
};

// True for a line that ends the key = value form: empty, or nothing but
// blanks, tabs, carriage returns and line feeds.
bool is_blank_line(const std::string& line);

// Fields of either date beyond kModelTimeFieldLimit stop the run with 17:
// their minute index (MinuteIndex) would not fit in a long.
constexpr long kModelTimeFieldLimit = 1000000000000L;
void check_model_time_range(DiagnosticsLog& log, const StepDate& start, const StepDate& end);

// A month outside 1..12 or a day the month never has (32, 31 April) stops the run with 17.
void check_calendar_dates(DiagnosticsLog& log, const StepDate& start, const StepDate& end);

// Years of 999 and less get 1900 added, months and days are put into range,
// February of daysPerMonth (index 1 to 12) follows the end year.
void normalise_model_time(StepDate& start, StepDate& end, int daysPerMonth[13]);

// The "ERROR: " entry for a key missing from the key = value form; the caller throws 1301.
void log_missing_model_time_keys(DiagnosticsLog& log);
