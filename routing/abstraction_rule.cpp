#include "routing/abstraction_rule.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/calendar.h"
#include "core/error.h"
#include "routing/routing_text.h"

namespace abstraction_rules {

namespace {

constexpr const char* kDecimalCharacters = "0123456789.eE+-";
constexpr const char* kHourCharacters = "1234567890";
constexpr const char* kWeekDayCharacters = "1234567";
constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

enum class Kind { Decimal, Hour, WeekDays };

// A line of the section; false at the end of the file (a last line without
// line feed still counts).
bool next_line(std::FILE* file, std::string& line) {
    const routing_text::LineRead r = routing_text::read_line(file, line, kRuleLineLength);
    return r != routing_text::LineRead::End || !line.empty();
}

// `count` numbers from the front of `text`: each is read, then the blanks and
// tabs and the characters that can belong to such a number are taken away. A
// number that is not there reads as 0.
std::vector<double> take_numbers(const std::string& text, int count, Kind kind) {
    const char* characters =
        kind == Kind::Decimal ? kDecimalCharacters : (kind == Kind::Hour ? kHourCharacters : kWeekDayCharacters);
    std::vector<double> values(static_cast<size_t>(count), 0.0);
    const char* p = text.c_str();
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        double value = 0.0;
        if (kind == Kind::Decimal) {
            value = std::strtod(p, &end);
        } else {
            errno = 0;
            const long v = std::strtol(p, &end, 10);
            value = errno == ERANGE ? 0.0 : static_cast<double>(v);
        }
        if (end == p || !std::isfinite(value)) value = 0.0;
        values[static_cast<size_t>(i)] = value;
        while (*p == ' ' || *p == '\t') ++p;
        while (*p != '\0' && std::strchr(characters, *p) != nullptr) ++p;
    }
    return values;
}

std::string after_equals(const std::string& line) {
    const std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int to_int(double value) {
    if (!(value > -2.0e9 && value < 2.0e9)) return 0;
    return static_cast<int>(value);
}

void apply_keyword_line(const std::string& line, AbstractionRule& rule) {
    const int k = rule.fixpointCount;
    const std::string values = after_equals(line);
    if (line.find("TargetCap") != std::string::npos) {
        const std::vector<double> v = take_numbers(values, k, Kind::Decimal);
        for (int j = 1; j <= k; ++j) rule.targetCap[j] = v[static_cast<size_t>(j - 1)];
    } else if (line.find("WeekDays") != std::string::npos) {
        const std::vector<double> v = take_numbers(values, k, Kind::WeekDays);
        for (int j = 1; j <= k; ++j) rule.weekDays[j] = static_cast<long>(v[static_cast<size_t>(j - 1)]);
    } else if (line.find("start_hour") != std::string::npos) {
        const std::vector<double> v = take_numbers(values, k, Kind::Hour);
        for (int j = 1; j <= k; ++j) rule.startHour[j] = to_int(v[static_cast<size_t>(j - 1)]);
    } else if (line.find("stop_hour") != std::string::npos) {
        const std::vector<double> v = take_numbers(values, k, Kind::Hour);
        for (int j = 1; j <= k; ++j) rule.stopHour[j] = to_int(v[static_cast<size_t>(j - 1)]);
    } else if (line.find("TableIndex") != std::string::npos) {
        rule.flowIndexed = values.find("Flow") != std::string::npos;
    }
}

long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

void seek_section(std::FILE* file, const std::string& section, DiagnosticsLog& log) {
    std::rewind(file);
    std::string line;
    while (next_line(file, line)) {
        std::size_t b = line.find_first_not_of(" \t\r\f\v");
        if (b == std::string::npos) continue;
        std::size_t e = line.find_first_of(" \t\r\f\v", b);
        if (line.compare(b, e == std::string::npos ? std::string::npos : e - b, section) == 0) return;
    }
    fail(log, 34, "section ", section, " not found in control file");
}

bool read_first_line(std::FILE* file, const std::string& section, DiagnosticsLog& log, int& m,
                     std::vector<int>& days) {
    std::string line;
    days.clear();
    if (!next_line(file, line)) return false;
    // Any other character would keep the count of the numbers from moving on.
    std::vector<double> numbers;
    std::size_t p = 0;
    while (p < line.size()) {
        if (line[p] == ' ' || line[p] == '\t') {
            ++p;
            continue;
        }
        const std::size_t e = line.find_first_of(" \t", p);
        const std::string token = line.substr(p, e == std::string::npos ? std::string::npos : e - p);
        char* end = nullptr;
        const double value = std::strtod(token.c_str(), &end);
        if (token.find_first_not_of(kDecimalCharacters) != std::string::npos || end != token.c_str() + token.size() ||
            !std::isfinite(value))
            fail(log, 29, "error in control file, section ", section, ": line 1 must hold only numbers (the count of ",
                 "table rows and the day-of-year fixpoints), not \"", token, "\"");
        numbers.push_back(value);
        p = e == std::string::npos ? line.size() : e;
    }
    m = numbers.empty() ? 0 : to_int(numbers[0]);
    if (numbers.size() >= 3)
        for (size_t i = 1; i < numbers.size(); ++i) days.push_back(to_int(numbers[i]));
    else if (numbers.size() >= 1)
        days.push_back(1);
    return true;
}

void read_table(std::FILE* file, const std::string& section, DiagnosticsLog& log, int m, const std::vector<int>& days,
                AbstractionRule& rule) {
    const int k = static_cast<int>(days.size());
    // Rows one by one: the size follows what the file holds, not the word on line 1.
    std::vector<std::vector<double>> rows;
    std::string line;
    for (int i = 1; i <= m; ++i) {
        if (!next_line(file, line))
            fail(log, 29, "error in control file, section ", section, ": ", m, " table rows announced, the file ends ",
                 "after ", i - 1);
        rows.push_back(take_numbers(line, k + 1, Kind::Decimal));
    }
    rule.classCount = m;
    rule.fixpointCount = k;
    rule.fixpointDays.assign(1, 0);
    rule.fixpointDays.insert(rule.fixpointDays.end(), days.begin(), days.end());
    rule.indexColumn.assign(static_cast<size_t>(m) + 1, 0.0);
    rule.valueColumns.assign(static_cast<size_t>(k) + 1, std::vector<double>(static_cast<size_t>(m) + 1, 0.0));
    rule.slopes = rule.valueColumns;
    for (int i = 1; i <= m; ++i) {
        const std::vector<double>& row = rows[static_cast<size_t>(i - 1)];
        rule.indexColumn[i] = row[0];
        for (int j = 1; j <= k; ++j) rule.valueColumns[j][i] = row[static_cast<size_t>(j)];
    }
    rule.largestIndex = rule.indexColumn[m];
    rule.targetCap.assign(static_cast<size_t>(k) + 1, -1.0);
    rule.weekDays.assign(static_cast<size_t>(k) + 1, -1);
    rule.startHour.assign(static_cast<size_t>(k) + 1, -1);
    rule.stopHour.assign(static_cast<size_t>(k) + 1, -1);
    rule.flowIndexed = false;

    while (next_line(file, line) && !line.empty() && line.find('[') == std::string::npos)
        apply_keyword_line(line, rule);
    rule.weekdayMask.assign(static_cast<size_t>(k) + 1, 0);
    for (int j = 1; j <= k; ++j) rule.weekdayMask[j] = weekday_mask(rule.weekDays[j]);

    for (int j = 1; j <= k; ++j) {
        const std::vector<double>& v = rule.valueColumns[j];
        for (int i = 1; i < m; ++i) {
            const double dIndex = rule.indexColumn[i + 1] - rule.indexColumn[i];
            const double dValue = v[i + 1] - v[i];
            if (rule.flowIndexed)
                rule.slopes[j][i] = dValue == 0.0 ? 0.0 : dIndex / dValue;
            else
                rule.slopes[j][i] = dIndex == 0.0 ? 0.0 : dValue / dIndex;
        }
        rule.slopes[j][m] = 0.0;
    }
}

int day_of_year(long month, long day) {
    const long m = month < 1 ? 1 : (month > 12 ? 12 : month);
    return static_cast<int>(day + kDaysBeforeMonth[m]);
}

void fixpoint_weight(const AbstractionRule& rule, int D, int& j, double& w) {
    const int k = rule.fixpointCount;
    const std::vector<int>& d = rule.fixpointDays;
    j = 1;
    w = 1.0;
    if (k < 1 || d[1] >= D) return;
    int t = 0;
    for (int i = 2; i <= k; ++i)
        if (d[i] >= D) {
            t = i;
            break;
        }
    if (t == 0) {
        if (k == 1) return;
        t = k;
    }
    j = t;
    const double span = d[t] - d[t - 1];
    // Two fixpoints on one day: the later one alone.
    w = span != 0.0 ? (D - d[t - 1]) / span : 1.0;
}

double table_value(const AbstractionRule& rule, int j, double w, double x) {
    const int m = rule.classCount;
    const std::vector<double>& index = rule.indexColumn;
    auto mixed = [&](const std::vector<std::vector<double>>& columns, int i) {
        return j > 1 ? w * columns[j][i] + (1.0 - w) * columns[j - 1][i] : columns[j][i];
    };
    if (m < 1) return 0.0;
    if (!rule.flowIndexed) {
        if (x > index[m]) return rule.valueColumns[j][m];
        if (m <= 1) return 0.0;
        for (int i = m - 1; i >= 1; --i) {
            if (!(index[i] < x)) continue;
            const double now = rule.valueColumns[j][i] + (x - index[i]) * rule.slopes[j][i];
            if (j <= 1) return now;
            const double before = rule.valueColumns[j - 1][i] + (x - index[i]) * rule.slopes[j - 1][i];
            return w * now + (1.0 - w) * before;
        }
        return 0.0;
    }
    if (m <= 1) return 0.0;
    for (int i = m - 1; i >= 1; --i) {
        const double V = mixed(rule.valueColumns, i);
        if (V < x) return index[i] + (x - V) * mixed(rule.slopes, i);
    }
    return 0.0;
}

int weekday(long year, long month, long day, long hour, long minute) {
    // Month first into the year, then everything below it as minutes.
    long long y = year + floor_div(month - 1, 12);
    long long mo = month - 1 - 12 * floor_div(month - 1, 12) + 1;
    const long long minutes =
        (days_from_civil(y, mo, 1) + (day - 1)) * 1440LL + static_cast<long long>(hour) * 60LL + minute;
    const long long days = floor_div(minutes, 1440);
    // 1 January 1970 was a Thursday.
    return static_cast<int>(((days + 3) % 7 + 7) % 7) + 1;
}

bool weekday_listed(long weekDays, int weekday) {
    return std::to_string(weekDays).find(std::to_string(weekday)) != std::string::npos;
}

unsigned char weekday_mask(long weekDays) {
    unsigned char mask = 0;
    for (int d = 1; d <= 7; ++d)
        if (weekday_listed(weekDays, d)) mask = static_cast<unsigned char>(mask | (1u << d));
    return mask;
}

}  // namespace abstraction_rules
