#pragma once
// The rule table of an abstraction or a reservoir: a piecewise linear function
// of one index (a discharge or a volume) with one value column per day-of-year
// fixpoint, interpolated between the fixpoints, with optional channel
// capacities and a weekday and hour window per fixpoint.
// control file: "[abstraction_rule_abstraction_%d]", "[abstraction_rule_reservoir_%d]".
#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;
class TableRows;

// Arrays are used from index 1.
struct AbstractionRule {
    int classCount = 0;     // m, table rows
    int fixpointCount = 0;  // k, at least 1 once read
    std::vector<long> weekDays;       // k+1, -1 when not given
    std::vector<int> fixpointDays;    // k+1
    std::vector<int> startHour;       // k+1, -1 when not given
    std::vector<int> stopHour;        // k+1, -1 when not given
    std::vector<double> indexColumn;  // m+1
    std::vector<std::vector<double>> valueColumns;  // [k+1][m+1]
    std::vector<std::vector<double>> slopes;        // [k+1][m+1], row m 0
    std::vector<double> targetCap;                  // k+1, -1 when not given
    bool flowIndexed = false;
    double largestIndex = 0.0;  // indexColumn[m]
    // Per fixpoint bit d (1..7) set when weekday d is listed in weekDays.
    std::vector<unsigned char> weekdayMask;
};

// Lines of rule sections are read up to this length.
constexpr std::size_t kRuleLineLength = 2400;

namespace abstraction_rules {

// Rewinds the file and stands after the line whose first word is `section`;
// none: "section ... not found in control file" (34).
void seek_section(std::FILE* file, const std::string& section, DiagnosticsLog& log);

// Line 1 of a section: m and the fixpoint days (whole days of the year 1 to
// 366, none before the one before it). Only numbers, blanks and tabs. False
// when the file had no line 1. Failures go through rows (its code, 29).
bool read_first_line(std::FILE* file, TableRows& rows, int& m, std::vector<int>& days);

// The table rows and keyword lines after line 1, then the slopes. m >= 1 and
// days non-empty. Each row holds its index and one value per fixpoint, every
// one a finite number from 0 to kMostRuleValue, the index never below the
// row's before; a blank line, a file that ends within the rows, a row of no
// numbers, or a flow-indexed column that falls stops the run. What is read
// as written but may hide a slip gets a WARNING naming the line and what was
// taken: a value left out of a row or a keyword line (0), words after them
// (not read), rows of numbers after the m (passed over as lines of no
// keyword), a keyword given again (the later line wins), a line of no
// keyword (passed over; named with the keywords it may have meant).
void read_table(std::FILE* file, TableRows& rows, int m, const std::vector<int>& days, AbstractionRule& rule);

// No reservoir holds more cubic metres, no river carries more: a larger
// value of a rule is a slip.
constexpr double kMostRuleValue = 1.0e14;

// Day of the year with February of 28 days.
int day_of_year(long month, long day);

// Fixpoint j and its weight w for day of year D: w mixes column j with j-1
// (w above 1 after the last fixpoint, 1 with j = 1).
void fixpoint_weight(const AbstractionRule& rule, int D, int& j, double& w);

// The table value for index x as abstractions evaluate it.
double table_value(const AbstractionRule& rule, int j, double w, double x);

// ISO weekday (1 Monday .. 7 Sunday) of a calendar time, normalised like timegm.
int weekday(long year, long month, long day, long hour, long minute);

// The decimal text of `weekday` occurs in the decimal text of `weekDays`.
bool weekday_listed(long weekDays, int weekday);

// weekday_listed for every weekday, as bits 1..7.
unsigned char weekday_mask(long weekDays);

}  // namespace abstraction_rules
