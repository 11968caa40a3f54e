#pragma once
// Number and item scanning shared by the land-use table readers. Entries are
// short texts of the control file; every scan stays inside its view.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace landuse_text {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && is_blank(text[at])) ++at;
    return at;
}

// Length of the decimal number (sign, digits, fraction, exponent) at the front
// of the text; 0 when no digit comes.
inline std::size_t decimal_length(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    bool digits = false;
    while (at < text.size() && is_digit(text[at])) ++at, digits = true;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && is_digit(text[at])) ++at, digits = true;
    }
    if (!digits) return 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t e = at + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && is_digit(text[e])) {
            while (e < text.size() && is_digit(text[e])) ++e;
            at = e;
        }
    }
    return at;
}

inline std::size_t integer_length(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t digitsFrom = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    return at == digitsFrom ? 0 : at;
}

// Converts the first `length` characters (a match of decimal_length).
inline double decimal_value(std::string_view text, std::size_t length) {
    char buffer[96];
    if (length >= sizeof buffer) {
        std::string copy(text.substr(0, length));
        return std::strtod(copy.c_str(), nullptr);
    }
    text.copy(buffer, length);
    buffer[length] = '\0';
    return std::strtod(buffer, nullptr);
}

// Out-of-range integers are held at the int limits, as a stream does.
inline int integer_value(std::string_view text, std::size_t length) {
    std::size_t at = 0;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
    long long value = 0;
    for (; at < length; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value < INT_MIN) return INT_MIN;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}

// Reads numbers one after the other as a stream extracts them: blanks before a
// number are skipped, a number ends where its characters end.
class NumberCursor {
public:
    explicit NumberCursor(std::string_view text) : text_(text) {}
    bool next(double& value) {
        const std::size_t from = skip_blanks(text_, at_);
        const std::size_t length = decimal_length(text_.substr(from));
        if (length == 0) return false;
        value = decimal_value(text_.substr(from), length);
        at_ = from + length;
        return true;
    }
    bool next(int& value) {
        const std::size_t from = skip_blanks(text_, at_);
        const std::size_t length = integer_length(text_.substr(from));
        if (length == 0) return false;
        value = integer_value(text_.substr(from), length);
        at_ = from + length;
        return true;
    }
    // The next white-space-delimited word; false at the end.
    bool word(std::string_view& value) {
        std::size_t from = skip_blanks(text_, at_);
        if (from == text_.size()) return false;
        std::size_t to = from;
        while (to < text_.size() && !is_blank(text_[to])) ++to;
        value = text_.substr(from, to - from);
        at_ = to;
        return true;
    }
    // True when the last value ended at a blank or at the end of the text.
    bool at_separator() const { return at_ == text_.size() || is_blank(text_[at_]); }
    std::size_t position() const { return at_; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The leading number of a text as the C conversions take it; none gives 0.
inline double leading_number(std::string_view text) {
    NumberCursor cursor(text);
    double value = 0.0;
    return cursor.next(value) ? value : 0.0;
}
inline int leading_integer(std::string_view text) {
    NumberCursor cursor(text);
    int value = 0;
    return cursor.next(value) ? value : 0;
}

// One number extracted as a stream would: a blank text leaves the target
// alone, a text that does not begin with a number stores 0.
template <typename T>
void extract_one(std::string_view text, T& target) {
    if (skip_blanks(text, 0) == text.size()) return;
    NumberCursor cursor(text);
    T value{};
    target = cursor.next(value) ? value : T{};
}

}  // namespace landuse_text
