#include "routing/abstraction_rule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/calendar.h"
#include "core/error.h"
#include "core/key_use.h"
#include "core/table_rows.h"
#include "routing/routing_text.h"

namespace abstraction_rules {

namespace {

constexpr const char* kDecimalCharacters = "0123456789.eE+-";
constexpr const char* kWeekDayCharacters = "1234567";
constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// A line of the section; false at the end of the file (a last line without
// line feed still counts).
bool next_line(std::FILE* file, std::string& line) {
    const routing_text::LineRead r = routing_text::read_line(file, line, kRuleLineLength);
    return r != routing_text::LineRead::End || !line.empty();
}

// The words of a line, separated by blanks and tabs.
std::vector<std::string> line_words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t p = 0;
    while (p < line.size()) {
        if (line[p] == ' ' || line[p] == '\t' || line[p] == '\r') {
            ++p;
            continue;
        }
        const std::size_t e = line.find_first_of(" \t\r", p);
        words.push_back(line.substr(p, e == std::string::npos ? std::string::npos : e - p));
        p = e == std::string::npos ? line.size() : e;
    }
    return words;
}

std::string after_equals(const std::string& line) {
    const std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// A table row starts with a number; a keyword line with its keyword.
bool starts_with_number(const std::string& line) {
    const std::vector<std::string> words = line_words(line);
    if (words.empty()) return false;
    const char c = words[0][0];
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
}

// The values after the "=", one per fixpoint: those left out read 0 (the
// caller's), those beyond the k are not read.
std::vector<std::string> keyword_values(const TableRows& rows, const std::string& line,
                                        const char* keyword, int k) {
    std::vector<std::string> words = line_words(after_equals(line));
    const std::size_t wanted = static_cast<std::size_t>(k);
    if (words.size() < wanted)
        rows.Warn(keyword, " gives ", words.size(), " values where ", k,
             " are wanted (one per fixpoint): the missing ones taken as 0");
    else if (words.size() > wanted)
        rows.Warn(keyword, " gives ", words.size(), " values where ", k,
             " are wanted (one per fixpoint): those after the first ", k, " not read");
    if (words.size() > wanted) words.resize(wanted);
    return words;
}

// The keywords of a rule's lines, matched as written, case too.
constexpr const char* kKeywords[] = {"TargetCap", "WeekDays", "start_hour", "stop_hour", "TableIndex"};

// The keywords a line of none may have meant by its word (before the "=",
// or its first): those spelt alike but for case, else the nearest within a
// slip of two letters (a third of a longer keyword).
std::vector<const char*> meant_keywords(const std::string& word) {
    std::vector<const char*> meant;
    for (const char* key : kKeywords)
        if (key_distance(word, key) == 0) meant.push_back(key);
    if (!meant.empty()) return meant;
    std::size_t nearest = std::string::npos;
    for (const char* key : kKeywords) {
        const std::size_t d = key_distance(word, key);
        if (d > std::max<std::size_t>(2, std::strlen(key) / 3)) continue;
        if (d < nearest) meant.clear();
        if (d <= nearest) {
            nearest = d;
            meant.push_back(key);
        }
    }
    return meant;
}

// The words a keyword would stand in: those before the "=", or the line's first.
std::string keyword_words(const std::string& line) {
    const std::size_t eq = line.find('=');
    std::vector<std::string> words = line_words(eq == std::string::npos ? line : line.substr(0, eq));
    if (eq == std::string::npos && words.size() > 1) words.resize(1);
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// A line of no keyword is passed over, as the rules have it; it may be a
// keyword misspelt, whose values would then be left at their defaults.
void warn_no_keyword(const TableRows& rows, const std::string& line) {
    if (TableRows::IsBlank(line)) return;
    const std::string word = keyword_words(line);
    const std::vector<const char*> meant = meant_keywords(word);
    if (meant.empty()) {
        rows.Warn("the line holds none of the keywords TargetCap, WeekDays, start_hour, stop_hour, TableIndex: "
                  "passed over");
        return;
    }
    std::string keywords;
    for (std::size_t i = 0; i < meant.size(); ++i)
        keywords += std::string(i == 0 ? "" : i + 1 == meant.size() ? " or " : ", ") + meant[i];
    rows.Warn("the line holds no keyword and is passed over: \"", word, "\" may be meant as ", keywords,
              " (keywords are matched as written, case too)");
}

void apply_keyword_line(TableRows& rows, const std::string& line, AbstractionRule& rule,
                        std::vector<std::string>& given) {
    const int k = rule.fixpointCount;
    const char* keyword = nullptr;
    for (const char* key : kKeywords)
        if (line.find(key) != std::string::npos) {
            keyword = key;
            break;
        }
    if (!keyword) {
        warn_no_keyword(rows, line);
        return;
    }
    // Each line sets its keyword's values: a later line of the same keyword wins.
    if (std::find(given.begin(), given.end(), keyword) != given.end())
        rows.Warn("the keyword ", keyword, " is given again: this line's values replace the earlier ones");
    given.emplace_back(keyword);
    if (std::strcmp(keyword, "TableIndex") == 0) {
        rule.flowIndexed = after_equals(line).find("Flow") != std::string::npos;
        return;
    }
    const std::vector<std::string> words = keyword_values(rows, line, keyword, k);
    for (int j = 1; j <= k; ++j) {
        if (j > static_cast<int>(words.size())) {
            if (std::strcmp(keyword, "TargetCap") == 0) rule.targetCap[j] = 0.0;
            if (std::strcmp(keyword, "WeekDays") == 0) rule.weekDays[j] = 0;
            if (std::strcmp(keyword, "start_hour") == 0) rule.startHour[j] = 0;
            if (std::strcmp(keyword, "stop_hour") == 0) rule.stopHour[j] = 0;
            continue;
        }
        const std::string& word = words[static_cast<size_t>(j - 1)];
        if (std::strcmp(keyword, "TargetCap") == 0) {
            // -1 stands for no capacity given; any value below 0 acts as it.
            rule.targetCap[j] = rows.Number(word, "TargetCap");
            rows.Within(rule.targetCap[j], -TableRows::kNoBound, kMostRuleValue, "TargetCap");
            if (rule.targetCap[j] < 0.0 && rule.targetCap[j] != -1.0)
                rows.Warn("TargetCap ", word, " of fixpoint ", j,
                     " is below 0: taken as no capacity given (as -1)");
        } else if (std::strcmp(keyword, "WeekDays") == 0) {
            // -1, as when not given: the window of a reservoir's rule is open
            // on every day, an abstraction's decimal text holds Monday's 1.
            if (word != "-1" && word.find_first_not_of(kWeekDayCharacters) != std::string::npos)
                rows.Fail("WeekDays \"", word, "\" is no list of the weekdays 1 (Monday) to 7 (Sunday), nor -1");
            rule.weekDays[j] = rows.Integer(word, "WeekDays");
        } else {
            // The clock runs from the step ending at hour 1 to that ending at
            // hour 24: a window may close with the day's last step.
            const bool start = std::strcmp(keyword, "start_hour") == 0;
            const long hour = rows.Integer(word, keyword);
            rows.Within(static_cast<double>(hour), 0.0, start ? 23.0 : 24.0, keyword);
            (start ? rule.startHour : rule.stopHour)[j] = static_cast<int>(hour);
        }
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

bool read_first_line(std::FILE* file, TableRows& rows, int& m, std::vector<int>& days) {
    std::string line;
    days.clear();
    const long at = std::ftell(file);
    if (!next_line(file, line)) return false;
    rows.AtPosition(file, at);
    // Any other character would keep the count of the numbers from moving on.
    std::vector<std::string> words = line_words(line);
    for (const std::string& token : words)
        if (token.find_first_not_of(kDecimalCharacters) != std::string::npos)
            rows.Fail("line 1 must hold only numbers (the count of table rows and the day-of-year fixpoints), not \"",
                      token, "\"");
    m = 0;
    if (words.empty()) return true;
    const long count = rows.Integer(words[0], "the count of table rows");
    m = count < 0 ? -1 : count > 2000000000L ? 2000000000 : static_cast<int>(count);
    if (words.size() >= 3) {
        for (size_t i = 1; i < words.size(); ++i) {
            const long day = rows.Integer(words[i], "the fixpoint day");
            rows.Within(static_cast<double>(day), 1.0, 366.0, "the fixpoint day");
            rows.Ascending("the fixpoint day", static_cast<double>(day), false);
            days.push_back(static_cast<int>(day));
        }
    } else {
        days.push_back(1);
    }
    return true;
}

void read_table(std::FILE* file, TableRows& rows, int m, const std::vector<int>& days,
                AbstractionRule& rule) {
    const int k = static_cast<int>(days.size());
    const std::size_t wanted = static_cast<std::size_t>(k) + 1;
    // Rows one by one: the size follows what the file holds, not the word on line 1.
    std::vector<std::vector<double>> values;
    std::string line;
    for (int i = 1; i <= m; ++i) {
        const long at = std::ftell(file);
        if (!next_line(file, line))
            rows.Fail(m, " table rows announced, the file ends after ", i - 1);
        rows.AtPosition(file, at);
        if (TableRows::IsBlank(line))
            rows.Blank(", where row " + std::to_string(i) + " of the " + std::to_string(m) + " announced belongs");
        if (!starts_with_number(line))
            rows.Fail(m, " table rows announced, but row ", i, " is no row of numbers: ", line);
        std::vector<std::string> words = line_words(line);
        // A value left out reads 0; words after the row's values are not read.
        if (words.size() < wanted)
            rows.Warn("row ", i, " holds ", words.size(), " numbers where ", wanted,
                 " are wanted (the index and one value per fixpoint): the missing ones taken as 0");
        else if (words.size() > wanted)
            rows.Warn("row ", i, " holds ", words.size(), " words where ", wanted,
                 " numbers are wanted (the index and one value per fixpoint): those after the first ", wanted,
                 " not read");
        words.resize(wanted, "0");
        std::vector<double> row;
        for (std::size_t w = 0; w < words.size(); ++w) {
            const char* what = w == 0 ? "the index" : "the value";
            row.push_back(rows.Number(words[w], what));
            rows.Within(row.back(), 0.0, kMostRuleValue, what);
        }
        rows.Ascending("the index", row[0], false);
        values.push_back(std::move(row));
    }
    rule.classCount = m;
    rule.fixpointCount = k;
    rule.fixpointDays.assign(1, 0);
    rule.fixpointDays.insert(rule.fixpointDays.end(), days.begin(), days.end());
    rule.indexColumn.assign(static_cast<size_t>(m) + 1, 0.0);
    rule.valueColumns.assign(static_cast<size_t>(k) + 1, std::vector<double>(static_cast<size_t>(m) + 1, 0.0));
    rule.slopes = rule.valueColumns;
    for (int i = 1; i <= m; ++i) {
        const std::vector<double>& row = values[static_cast<size_t>(i - 1)];
        rule.indexColumn[i] = row[0];
        for (int j = 1; j <= k; ++j) rule.valueColumns[j][i] = row[static_cast<size_t>(j)];
    }
    rule.largestIndex = rule.indexColumn[m];
    rule.targetCap.assign(static_cast<size_t>(k) + 1, -1.0);
    rule.weekDays.assign(static_cast<size_t>(k) + 1, -1);
    rule.startHour.assign(static_cast<size_t>(k) + 1, -1);
    rule.stopHour.assign(static_cast<size_t>(k) + 1, -1);
    rule.flowIndexed = false;

    // Lines up to a "[", an empty line or the end. A row of numbers among them
    // holds no keyword and is passed over: one more row than line 1 counts.
    std::vector<std::string> given;
    long at = std::ftell(file);
    long firstExtra = -1;
    int extra = 0;
    while (next_line(file, line) && !line.empty() && line.find('[') == std::string::npos) {
        rows.AtPosition(file, at);
        if (starts_with_number(line)) {
            if (extra++ == 0) firstExtra = at;
        } else {
            apply_keyword_line(rows, line, rule, given);
        }
        at = std::ftell(file);
    }
    if (extra > 0) {
        rows.AtPosition(file, firstExtra);
        rows.Warn(m, " table rows announced, but ", extra,
             extra == 1 ? " row of numbers follows them" : " rows of numbers follow them",
             " from this line: not read as rows (the count on line 1 may be too small)");
    }
    rule.weekdayMask.assign(static_cast<size_t>(k) + 1, 0);
    for (int j = 1; j <= k; ++j) rule.weekdayMask[j] = weekday_mask(rule.weekDays[j]);

    // Flow-indexed, a column is searched for the value it reaches: it must not fall.
    if (rule.flowIndexed)
        for (int j = 1; j <= k; ++j)
            for (int i = 1; i < m; ++i)
                if (rule.valueColumns[j][i + 1] < rule.valueColumns[j][i])
                    rows.Fail("the table is flow-indexed (TableIndex = Flow), but the values of fixpoint ", j,
                              " fall from ", rule.valueColumns[j][i], " in row ", i, " to ",
                              rule.valueColumns[j][i + 1], " in row ", i + 1, ": they must not fall");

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
