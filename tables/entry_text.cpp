/*
 * Splits table text into words and reads numbers only when they are whole: scan_int and
 * scan_number read a number at a position and move it behind, while parse_int and parse_number
 * accept a word only when that scan ends at the word's end. find_key passes the search to
 * find_whole_key, and item_value takes the text after an item's "=".
 */
#include "tables/entry_text.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/key_use.h"

namespace entry_text {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::vector<std::string> split(const std::string& text, const char* delimiters) {
    std::vector<std::string> out;
    std::size_t at = text.find_first_not_of(delimiters);
    while (at != std::string::npos) {
        const std::size_t end = text.find_first_of(delimiters, at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // Runs of delimiters are skipped together, so split(";a;;b", ";") gives "a" and "b" with
        // no empty piece; a last piece without a delimiter after it ends the loop with npos.
        at = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return out;
}

std::vector<std::string> words(const std::string& text) { return split(text, " \t\r\n\v\f"); }

bool scan_int(const std::string& text, std::size_t& at, long& value) {
    std::size_t p = at;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    const std::size_t digits = p;
    while (p < text.size() && is_digit(text[p])) ++p;
    // A sign with no digits, such as "+", fails here, as does any number longer than 30
    // characters.
    if (p == digits || p - at > 30) return false;
    errno = 0;
    const long v = std::strtol(text.substr(at, p - at).c_str(), nullptr, 10);
    // strtol sets ERANGE when the digits overflow a long.
    if (errno == ERANGE) return false;
    value = v;
    at = p;
    return true;
}

bool scan_number(const std::string& text, std::size_t& at, double& value) {
    std::size_t p = at;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    std::size_t digits = 0;
    while (p < text.size() && is_digit(text[p])) ++p, ++digits;
    if (p < text.size() && text[p] == '.') {
        ++p;
        while (p < text.size() && is_digit(text[p])) ++p, ++digits;
    }
    // A lone "." or sign is refused; ".5" and "5." both count as numbers.
    if (digits == 0) return false;
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        std::size_t q = p + 1;
        if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
        const std::size_t exponent = q;
        while (q < text.size() && is_digit(text[q])) ++q;
        // The exponent is taken only with digits behind it: in "2e" the scan stops after "2", and
        // parse_number then refuses the word.
        if (q > exponent) p = q;
    }
    const double v = std::strtod(text.substr(at, p - at).c_str(), nullptr);
    // An exponent such as "1e999" gives infinity and is refused.
    if (!std::isfinite(v)) return false;
    value = v;
    at = p;
    return true;
}

bool parse_int(const std::string& word, int& value) {
    std::size_t at = 0;
    long v = 0;
    // long may be wider than int, so the range is checked before the cast.
    if (!scan_int(word, at, v) || at != word.size() || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool parse_number(const std::string& word, double& value) {
    std::size_t at = 0;
    double v = 0.0;
    if (!scan_number(word, at, v) || at != word.size()) return false;
    value = v;
    return true;
}

std::size_t find_key(const std::string& text, const std::string& key, bool last) {
    return find_whole_key(text, key, last ? KeyTake::Last : KeyTake::First);
}

bool item_value(const std::string& text, std::size_t from, std::string& value) {
    const std::size_t stop = text.find_first_of(";}", from);
    const std::size_t eq = text.find('=', from);
    // A ";" or "}" before the "=" ends the item without a value, as in "ksat; b=2" read from the
    // ";".
    if (eq == std::string::npos || (stop != std::string::npos && stop < eq)) return false;
    const std::size_t end = text.find_first_of(";}", eq + 1);
    value = text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    return true;
}

}  // namespace entry_text
