/*
 * Scans routing description text for element keywords that stand as words of their own, reads
 * numbers and words from a position on, and reads lines of bounded length from a file. keyword_at
 * is the single test behind find_keyword, count_keyword and has_keyword, and element_end takes the
 * nearest element keyword. The number and word readers move pos only on success, so a caller can
 * try another reading from the same place.
 */
#include "routing/routing_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace routing_text {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool opens_keyword(char c) { return c == ' ' || c == '\t' || c == '(' || c == ')' || c == ',' || c == ';'; }
// A digit may close a keyword, so "AL3" counts as AL.
bool closes_keyword(char c) { return c == ' ' || c == '\t' || is_digit(c); }

void skip_space(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
}

}  // namespace

bool keyword_at(const std::string& text, std::size_t pos, const std::string& keyword) {
    if (text.compare(pos, keyword.size(), keyword) != 0) return false;
    if (pos > 0 && !opens_keyword(text[pos - 1])) return false;
    const std::size_t after = pos + keyword.size();
    // A keyword that ends the text has no closing character and so does not count.
    return after < text.size() && closes_keyword(text[after]);
}

std::size_t find_keyword(const std::string& text, const std::string& keyword, std::size_t from) {
    // Searching again from p + 1 lets a rejected match be passed over: in "xAL AL 3" the AL at 1
    // fails its opening test, and the one at 4 is returned.
    for (std::size_t p = text.find(keyword, from); p != npos; p = text.find(keyword, p + 1))
        if (keyword_at(text, p, keyword)) return p;
    return npos;
}

int count_keyword(const std::string& text, const std::string& keyword) {
    int n = 0;
    for (std::size_t p = find_keyword(text, keyword); p != npos; p = find_keyword(text, keyword, p + 1)) ++n;
    return n;
}

bool has_keyword(const std::string& text, const std::string& keyword) { return find_keyword(text, keyword) != npos; }

bool has_element_keyword(const std::string& text) {
    for (const char* k : {"OL", "SUMTRIB", "ZL", "AL", "SP"})
        if (has_keyword(text, k)) return true;
    return false;
}

std::size_t element_end(const std::string& text, std::size_t from) {
    std::size_t end = text.size();
    for (const char* keyword : {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"})
        end = std::min(end, std::min(text.size(), find_keyword(text, keyword, from)));
    return end;
}

bool read_long(const std::string& text, std::size_t& pos, long& value) {
    std::size_t p = pos;
    skip_space(text, p);
    if (p >= text.size()) return false;
    const char* begin = text.c_str() + p;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // ERANGE rejects a value beyond long, and pos stays where it was.
    if (end == begin || errno == ERANGE) return false;
    value = v;
    pos = p + static_cast<std::size_t>(end - begin);
    return true;
}

bool read_double(const std::string& text, std::size_t& pos, double& value) {
    std::size_t p = pos;
    skip_space(text, p);
    if (p >= text.size()) return false;
    // Plain decimal numbers only: "nan" or "inf" would poison the tables.
    std::size_t q = p;
    if (text[q] == '+' || text[q] == '-') ++q;
    // The sign and first-character test admits "-.5" or "+3" but turns away "inf" and "nan" before
    // strtod could read them.
    if (q >= text.size() || !(is_digit(text[q]) || text[q] == '.')) return false;
    const char* begin = text.c_str() + p;
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    // isfinite also rejects an overflow such as "1e999", which strtod returns as infinity.
    if (end == begin || !std::isfinite(v)) return false;
    value = v;
    pos = p + static_cast<std::size_t>(end - begin);
    return true;
}

bool read_word(const std::string& text, std::size_t& pos, std::string& word) {
    std::size_t p = pos;
    skip_space(text, p);
    if (p >= text.size()) return false;
    std::size_t end = p;
    while (end < text.size() && !is_space(text[end])) ++end;
    word.assign(text, p, end - p);
    pos = end;
    return true;
}

bool read_after_equals(const std::string& text, std::size_t& pos, double& value) {
    const std::size_t eq = text.find('=', pos);
    if (eq == npos) {
        // Setting pos to the end lets a loop of calls stop once no "=" is left.
        pos = text.size();
        return false;
    }
    pos = eq + 1;
    return read_double(text, pos, value);
}

LineRead read_line(std::FILE* file, std::string& line, std::size_t maxLength) {
    line.clear();
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF) return LineRead::End;
        if (c == '\n') break;
        // The test comes before the push, so exactly maxLength characters are kept and the
        // overlong character is skipped with the rest.
        if (line.size() >= maxLength) {
            for (int d = std::fgetc(file); d != EOF && d != '\n'; d = std::fgetc(file)) {
            }
            return LineRead::TooLong;
        }
        line.push_back(static_cast<char>(c));
    }
    // Only a TooLong or End return skips this step, so a carriage return stays in those lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return LineRead::Line;
}

}  // namespace routing_text
