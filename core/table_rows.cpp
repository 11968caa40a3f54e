/*
 * Reads and checks the rows of tables in control files and words every failure with its place in
 * the file. A TableRows reports either to a DiagnosticsLog or into a string, whichever constructor
 * built it. The current place is set by AtLine or AtPosition, then prefixed to every message by
 * Place. Ascending and Once keep state per kind of value across the rows of one table, so one
 * object should serve one table. NextRow, Words and FurtherRows read the file itself.
 */
#include "core/table_rows.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/control_lines.h"
#include "core/control_scan.h"

namespace {

// Ten significant digits: 0.1 shows as 0.1, and 1e15 as 1e+15.
std::string shown(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The same characters as isspace in the C locale, whatever locale is set.
bool is_table_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

}  // namespace

// Messages go to the log; message_ stays unset.
TableRows::TableRows(DiagnosticsLog& log, ErrorCode code, std::string path, std::string section)
    : log_(&log), code_(code), path_(std::move(path)), section_(std::move(section)) {}

// Messages go into the caller's string, which must outlive this object.
TableRows::TableRows(std::string& message, ErrorCode code, std::string path, std::string section)
    : message_(&message), code_(code), path_(std::move(path)), section_(std::move(section)) {}

void TableRows::AtLine(long line) {
    line_ = line;
    // Clearing the file makes Line() return the stored number.
    file_ = nullptr;
    position_ = -1;
}

// Only the offset is stored; line_at counts the line when a message or record asks for it, so rows
// that pass cost no counting.
void TableRows::AtPosition(std::FILE* file, long position) {
    file_ = file;
    position_ = position;
    line_ = 0;
}

long TableRows::Line() const {
    // A file position, when one is set, takes priority over a stored line; -1 marks none.
    if (file_ && position_ >= 0) return line_at(file_, position_);
    return line_;
}

std::string TableRows::LineName(long line) const {
    // The number shown to the user comes from user_line and may differ from the line counted in
    // path_.
    const UserLine user = user_line(path_, line);
    return std::to_string(user.line);
}

std::string TableRows::Place() const {
    const long line = Line();
    const UserLine user = user_line(path_, line);
    std::string text = user.file;
    if (line > 0) text += ", line " + std::to_string(user.line);
    if (!section_.empty()) text += ", " + section_;
    if (!row_.empty()) text += ", " + row_;
    return text + ": ";
}

void TableRows::Blank(std::string_view consequence) const {
    Fail("a blank line inside the table", std::string(consequence));
}

void TableRows::Fields(std::size_t given, std::size_t wanted, std::string_view what) const {
    if (given == wanted) return;
    // Given 3 and wanted 5 this reads "the row holds 3 values where 5 are wanted (one or more is
    // missing)".
    Fail("the row holds ", static_cast<unsigned long>(given), " ", std::string(what), " where ",
         static_cast<unsigned long>(wanted), given < wanted ? " are wanted (one or more is missing)"
                                                            : " are wanted (one or more is too many)");
}

bool TableRows::ParseNumber(std::string_view word, double& value) {
    std::string_view text = word;
    // One '+' is dropped only when no sign follows it, so "++1" and "+-1" stay invalid.
    if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    // Requiring a digit or '.' after the sign refuses "inf", "nan" and leading blanks, which
    // from_chars would otherwise take or skip.
    const bool startsNumber =
        first < text.size() && ((text[first] >= '0' && text[first] <= '9') || text[first] == '.');
    if (!startsNumber) return false;
    double v = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole word must be used and the result finite, so "1.5x" and "1e999" fail; "+.5" gives
    // 0.5 and "-.5e2" gives -50.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool TableRows::NumberWord(std::string_view word) {
    if (word.empty()) return false;
    // The copy gives strtod the terminating null that a string_view lacks.
    const std::string text(word);
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    // Looser than ParseNumber: strtod also takes leading blanks, "inf", "nan", hexadecimal and
    // overflowing words, with a decimal point that depends on the locale.
    return end == text.c_str() + text.size();
}

double TableRows::Number(std::string_view word, std::string_view what) const {
    double value = 0.0;
    if (ParseNumber(word, value)) return value;
    std::string_view text = word;
    if (text.size() > 1 && text[0] == '+') text.remove_prefix(1);
    // Tells an overflowing word from a malformed one: "1e999" is used whole but out of range, so
    // it is named beyond the range; "abc" is named no finite number.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!text.empty() && error == std::errc::result_out_of_range && end == text.data() + text.size())
        Fail(std::string(what), " ", quoted(word), " is beyond the range of numbers");
    Fail(std::string(what), " ", quoted(word), " is no finite number");
}

long TableRows::Integer(std::string_view word, std::string_view what) const {
    std::string_view text = word;
    if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
    long value = 0;
    // Base 10 only; "1.0" stops at the point and "99999999999999999999" overflows, and both are
    // named no whole number.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        Fail(std::string(what), " ", quoted(word), " is no whole number");
    return value;
}

void TableRows::Finite(double value, std::string_view what) const {
    if (!std::isfinite(value)) Fail(std::string(what), " = ", shown(value), " is no finite number");
}

void TableRows::Within(double value, double low, double high, std::string_view what) const {
    // Checking finiteness first catches NaN, which would fail both comparisons and get a
    // misleading range message.
    Finite(value, what);
    if (value >= low && value <= high) return;
    // An infinite bound makes the message one-sided: with low 0 and an infinite high, -2 gives
    // "must be 0 or more".
    if (std::isinf(high)) Fail(std::string(what), " = ", shown(value), " must be ", shown(low), " or more");
    if (std::isinf(low)) Fail(std::string(what), " = ", shown(value), " must be ", shown(high), " or less");
    Fail(std::string(what), " = ", shown(value), " must lie between ", shown(low), " and ", shown(high));
}

void TableRows::Above(double value, double low, std::string_view what, double high) const {
    Finite(value, what);
    // The low bound is excluded and the high one included, so with low 0 a value of 0 fails.
    if (value > low && value <= high) return;
    if (std::isinf(high)) Fail(std::string(what), " = ", shown(value), " must be above ", shown(low));
    Fail(std::string(what), " = ", shown(value), " must lie above ", shown(low), " and be at most ", shown(high));
}

void TableRows::Ascending(std::string_view what, double value, bool strictly, std::string_view shownValue) {
    const std::string text = shownValue.empty() ? shown(value) : std::string(shownValue);
    const long line = Line();
    // Each kind keeps the last value that passed, found by a linear search through previous_.
    for (Previous& p : previous_) {
        if (p.what != what) continue;
        const bool after = strictly ? value > p.value : value >= p.value;
        if (!after)
            Fail(std::string(what), " ", text, strictly ? " does not come after " : " comes before ", p.shown,
                 p.line > 0 ? " of line " + LineName(p.line) : std::string(),
                 strictly ? ": the rows must ascend" : ": the rows must not descend");
        // The passing value replaces the old one, so each row is compared with the row just before
        // it: 1, 3, 2 fails at 2 against 3.
        p.value = value;
        p.shown = text;
        p.line = line;
        return;
    }
    // The first value of a kind has nothing to compare with and is only recorded.
    previous_.push_back({std::string(what), value, text, line});
}

void TableRows::Follows(std::string_view what, double previous, std::string_view previousShown, long previousLine,
                        double value, std::string_view shownValue) const {
    // The caller keeps the previous value here, and the order is always strict: an equal value
    // fails.
    if (value > previous) return;
    Fail(std::string(what), " ", std::string(shownValue), " does not come after ", std::string(previousShown),
         previousLine > 0 ? " of line " + LineName(previousLine) : std::string(), ": the rows must ascend");
}

void TableRows::Once(std::string_view what, std::string_view key) {
    auto kind = given_.find(what);
    // Each kind gets its own map from key to the line where it was first given.
    if (kind == given_.end()) kind = given_.emplace(std::string(what), std::map<std::string, long>()).first;
    const long line = Line();
    // emplace keeps the first line, so a repeat names both the first and the current line; a line
    // of 0 or less leaves the lines out.
    const auto [at, added] = kind->second.emplace(std::string(key), line);
    if (added) return;
    Fail(std::string(what), " ", std::string(key), " is given twice",
         at->second > 0 ? ", on line " + LineName(at->second) + " and on line " + LineName(line) : std::string());
}

void TableRows::Count(std::string_view what, long announced, long given) const {
    if (announced == given) return;
    // Announcing 4 while the table gives 6 reads "(the count is too small)".
    Fail(announced, " ", std::string(what), " announced, but the table gives ", given,
         given > announced ? " (the count is too small)" : " (the count is too large)");
}

void TableRows::NotRead(std::string_view what, long announced, long further, std::string_view consequence) const {
    // Surplus rows only warn; the table read so far stays in use.
    if (further <= 0) return;
    Warn(announced, " ", std::string(what), " announced, and ", further, further == 1 ? " row follows" : " rows follow",
         " up to the next section: ", further == 1 ? "it is" : "they are", " not read",
         consequence.empty() ? std::string() : " (" + std::string(consequence) + ")");
}

bool TableRows::IsBlank(std::string_view line) {
    for (char c : line)
        if (!is_table_blank(c)) return false;
    return true;
}

bool TableRows::NextRow(std::FILE* file, std::string& line, bool& atEnd, long& start) {
    do {
        // start receives the offset of the row returned, since the blank lines before it are
        // passed over, and suits AtPosition.
        start = std::ftell(file);
        if (!read_control_line(file, line, atEnd)) return false;
    } while (IsBlank(line));
    return true;
}

std::vector<std::string> TableRows::Words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    // Splits on runs of blanks only; no quoting, so a word can never hold a blank.
    while (at < line.size()) {
        while (at < line.size() && is_table_blank(line[at])) ++at;
        std::size_t end = at;
        while (end < line.size() && !is_table_blank(line[end])) ++end;
        if (end > at) words.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

int TableRows::FurtherRows(std::FILE* file, long& first) {
    std::string line;
    bool atEnd = false;
    bool inBlock = false;
    int rows = 0;
    first = -1;
    for (;;) {
        // The offset is taken before each read, so first can point to the start of the first
        // counted row.
        const long at = std::ftell(file);
        if (!read_control_line(file, line, atEnd)) break;
        const std::string text = drop_leading_blanks(line);
        // A line opening a section ends the count only outside a block, and that line is consumed
        // with the rest.
        if (!inBlock && !text.empty() && text[0] == '[') break;
        if (IsBlank(line) || text[0] == '#') continue;
        if (inBlock) {
            inBlock = line.find('}') == std::string::npos;
            continue;
        }
        // A row with '{' and no '}' opens a block; its following lines up to one holding '}'
        // belong to that row and are not counted.
        inBlock = line.find('{') != std::string::npos && line.find('}') == std::string::npos;
        // "a {", "b", "c }", "d" and then "[next]" give 2 rows, with first at the offset of "a {";
        // no row leaves first at -1.
        if (rows++ == 0) first = at;
    }
    return rows;
}
