/*
 * Formulas and readers of the silting-up model that need no model object. tillage_time and
 * has_tillage work on a land-use day list whose slot 0 holds the last day shifted back one year.
 * rain_energy_per_mm gives the energy of rain by intensity, and grain_diameter gives a soil's mean
 * diameter. read_expression_block scans the control file for the "SiltingUpExpressions" keyword
 * and gathers lines until its "{" and "}". It then cuts the body into statements with
 * split_statements and records the line each statement starts on. assigns_to lets callers find
 * which statement sets a given letter.
 */
#include "processes/siltingup_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/control_scan.h"
#include "tables/soil_table.h"

namespace siltingup {

// A list with real days has days[count] >= 1, so days[0] = days[count] - 366 is at least -365. The
// single stored -9999 gives days[0] = -10365, which is below -9997, so the land use counts as
// untilled.
bool has_tillage(int count, const int* days) { return count >= 1 && days && days[0] >= -9997; }

// Example with count 2 and days {-166, 100, 200}: day 150 gives 50, day 50 gives 216 (counted from
// last year's day 200), day 200 gives 0.3 and day 250 gives 50.
double tillage_time(int day, int count, const int* days) {
    if (!has_tillage(count, days)) return 0.0;
    const int last = days[count];
    // On or after the last tillage day no search is needed: the last day itself gives 0.3, and
    // later days count from it.
    if (day >= last) return day == last ? 0.3 : static_cast<double>(day - last);
    int i = 1;
    while (i < count && day >= days[i]) ++i;
    // days[i - 1] is the latest tillage day not after `day`. When i stays 1, it is days[0], the
    // previous year's last tillage. A result below 1 only happens on a tillage day.
    const double t = static_cast<double>(day - days[i - 1]);
    return t < 1.0 ? 0.3 : t;
}

// Intensities of 76.2 mm/h and more take the constant 28.33, and at most 0.05 mm/h give no energy.
// For example, p = 10 gives 11.89 + 8.73 = 20.62.
double rain_energy_per_mm(double p) {
    if (p >= 76.2) return 28.33;
    if (p > 0.05) return 11.89 + 8.73 * std::log10(p);
    return 0.0;
}

double grain_diameter(const SoilType& s) {
    // log10 of the products of the class limits in micrometres.
    return std::pow(10.0, 0.5 * (5.100385157531412 * s.sand + 2.1003620619491743 * s.silt -
                                 1.0969100130080562 * s.clay + 7.100370545117563 * s.stones1 +
                                 8.100370545117563 * s.stones2 + 9.100370545117563 * s.stones3 +
                                 10.100370545117563 * s.stones4));
}

namespace {

constexpr char kKeyword[] = "SiltingUpExpressions";
// The length without the terminating '\0' that sizeof counts.
constexpr std::size_t kKeywordLength = sizeof kKeyword - 1;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool blank(std::string_view text) {
    for (char c : text)
        if (!is_space(c)) return false;
    return true;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// strchr would find the string's own terminator for '\0', so '\0' is ruled out first.
bool is_operator_char(char c) { return c != '\0' && std::strchr("&|<>=+/*%^!", c) != nullptr; }

// A result with only a code and a position; its statement list stays empty.
ExpressionBlock ended(int code, long keywordAt = -1) {
    ExpressionBlock block;
    block.code = code;
    block.keywordAt = keywordAt;
    return block;
}

}  // namespace

// Text after the last ";" is dropped, and blanks inside a statement are removed, so "X = 1; Y=2
// ;Z" gives {"X=1", "Y=2"}.
std::vector<std::string> split_statements(std::string_view body) {
    std::vector<std::string> statements;
    std::size_t from = 0;
    for (std::size_t semicolon = body.find(';'); semicolon != std::string_view::npos;
         from = semicolon + 1, semicolon = body.find(';', from)) {
        std::string s;
        for (std::size_t i = from; i < semicolon; ++i)
            if (!is_space(body[i])) s.push_back(body[i]);
        // ";;" is kept as an empty statement: it fails when it runs, and
        // the user learns of the stray ";".
        statements.push_back(std::move(s));
    }
    return statements;
}

// Each line before the keyword is skipped. The search ends with 402 at the end of the file, at a
// line that is only a line end, or at a line too long to read whole.
ExpressionBlock read_expression_block(std::FILE* file) {
    std::string line;
    bool atEnd = false;
    for (;;) {
        // Taken before the read, so it is the start of the keyword's line.
        const long keywordAt = std::ftell(file);
        if (!read_control_line(file, line, atEnd)) return ended(402);
        if (line == "\n" || line == "\r\n") return ended(402);
        if (line.size() >= kControlLinePiece && line.back() != '\n') return ended(402);
        // The keyword must start in the first column of the line.
        if (line.compare(0, kKeywordLength, kKeyword) != 0) continue;

        std::string text = line.substr(kKeywordLength);
        std::size_t open = text.find('{');
        // Only blanks may follow the keyword on its own line. Lines are then added until one is
        // not blank, and that text must contain the "{".
        if (open == std::string::npos) {
            if (!blank(text)) return ended(400);
            do {
                if (!read_control_line(file, line, atEnd)) return ended(400);
                text += line;
            } while (blank(line));
            open = text.find('{');
            if (open == std::string::npos) return ended(400);
        }
        // Each added line is searched from where it starts: the text before it held no "}" after
        // the "{".
        std::size_t close = text.find('}', open);
        while (close == std::string::npos) {
            const long lineAt = std::ftell(file);
            if (!read_control_line(file, line, atEnd)) return ended(401, keywordAt);
            const std::string first = drop_leading_blanks(line);
            if (first[0] == '[') {
                ExpressionBlock unclosed = ended(401, keywordAt);
                unclosed.sectionAt = lineAt;
                unclosed.section = first.substr(0, first.find_first_of(" \t\r\n"));
                return unclosed;
            }
            const std::size_t from = text.size();
            text += line;
            close = text.find('}', from);
        }
        const std::string_view body = std::string_view(text).substr(open + 1, close - open - 1);
        std::vector<std::string> statements = split_statements(body);
        // A body without any ";" yields no statements, and the search goes on for a later keyword.
        if (!statements.empty()) {
            ExpressionBlock block = ended(0, keywordAt);
            block.statements = std::move(statements);
            // The same cut as split_statements, for the line each statement begins on.
            std::size_t from = 0;
            for (std::size_t semicolon = body.find(';'); semicolon != std::string_view::npos;
                 from = semicolon + 1, semicolon = body.find(';', from)) {
                while (from < semicolon && is_space(body[from])) ++from;
                const auto end = text.begin() + static_cast<std::ptrdiff_t>(open + 1 + from);
                block.statementLines.push_back(static_cast<long>(std::count(text.begin(), end, '\n')));
            }
            return block;
        }
    }
}

// Comparison is case-insensitive and only one letter is checked. "v=2*a" is true, while "V==1",
// "V<=1" and "Vx=1" are false: the operator run must be exactly one "=" and the name must end
// after one character.
bool assigns_to(std::string_view statement, char name) {
    std::size_t i = 0;
    while (i < statement.size() && is_space(statement[i])) ++i;
    if (i >= statement.size()) return false;
    const char upper = name >= 'a' && name <= 'z' ? static_cast<char>(name - 'a' + 'A') : name;
    const char c = statement[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != upper) return false;
    ++i;
    if (i < statement.size() && is_name_char(statement[i])) return false;
    while (i < statement.size() && is_space(statement[i])) ++i;
    std::size_t end = i;
    while (end < statement.size() && is_operator_char(statement[end])) ++end;
    return end == i + 1 && statement[i] == '=';
}

}  // namespace siltingup
