/*
 * Reads control-file values with getc and pushes back the one character that ends a token, so the
 * next reader sees it. The number readers first collect the text a conversion would accept, capped
 * at 400 characters, and then pass it to strtol or strtod. The line readers stop after
 * kControlLinePiece characters.
 */
#include "core/control_scan.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace {
// Digits beyond this cannot make a sensible control value.
constexpr std::size_t kNumberTextLength = 400;
}  // namespace

int skip_space(std::FILE* file) {
    int c;
    while ((c = std::getc(file)) != EOF && std::isspace(c)) {
    }
    if (c != EOF) std::ungetc(c, file);
    return c;
}

WordScan scan_word(std::FILE* file, std::string& word, std::size_t maxLength) {
    word.clear();
    if (skip_space(file) == EOF) return WordScan::None;
    int c;
    while ((c = std::getc(file)) != EOF && !std::isspace(c)) {
        // The check precedes appending, so a word of exactly maxLength characters succeeds. The
        // first extra character is pushed back, and word then holds maxLength characters.
        if (word.size() == maxLength) {
            std::ungetc(c, file);
            return WordScan::TooLong;
        }
        word.push_back(static_cast<char>(c));
    }
    if (c != EOF) std::ungetc(c, file);
    return WordScan::Ok;
}

bool scan_integer_text(std::FILE* file, std::string& text) {
    text.clear();
    skip_space(file);
    int c = std::getc(file);
    if (c == '+' || c == '-') {
        text.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    bool digits = false;
    while (c != EOF && std::isdigit(c) && text.size() < kNumberTextLength) {
        text.push_back(static_cast<char>(c));
        digits = true;
        c = std::getc(file);
    }
    if (c != EOF) std::ungetc(c, file);
    return digits;
}

bool scan_real_text(std::FILE* file, std::string& text) {
    text.clear();
    skip_space(file);
    int c = std::getc(file);
    auto take = [&]() {
        text.push_back(static_cast<char>(c));
        c = std::getc(file);
    };
    if (c == '+' || c == '-') take();
    bool digits = false;
    while (c != EOF && std::isdigit(c) && text.size() < kNumberTextLength) {
        take();
        digits = true;
    }
    if (c == '.') {
        take();
        while (c != EOF && std::isdigit(c) && text.size() < kNumberTextLength) {
            take();
            digits = true;
        }
    }
    // An exponent is taken only after a digit, so "1e5" reads whole while ".e5" gives false.
    // Digits after the e do not count, so "1e" returns true with text "1e".
    if (digits && (c == 'e' || c == 'E')) {
        take();
        if (c == '+' || c == '-') take();
        while (c != EOF && std::isdigit(c) && text.size() < kNumberTextLength) take();
    }
    if (c != EOF) std::ungetc(c, file);
    return digits;
}

bool scan_long(std::FILE* file, long& value) {
    std::string text;
    if (!scan_integer_text(file, text)) return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

bool scan_int(std::FILE* file, int& value) {
    long v = 0;
    if (!scan_long(file, v)) return false;
    // Values beyond int are clamped; 3000000000 becomes INT_MAX, while strtol itself saturates at
    // LONG_MAX for longer digit strings.
    value = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
    return true;
}

bool scan_double(std::FILE* file, double& value) {
    std::string text;
    if (!scan_real_text(file, text)) return false;
    value = std::strtod(text.c_str(), nullptr);
    return true;
}

void read_line_rest(std::FILE* file, std::string& out) {
    out.clear();
    int c;
    // At the piece limit the loop stops before the line feed, so the rest of an overlong line
    // stays in the stream.
    while (out.size() < kControlLinePiece && (c = std::getc(file)) != EOF) {
        if (c == '\n') break;
        out.push_back(static_cast<char>(c));
    }
}

void skip_rest_of_line(std::FILE* file) {
    int c;
    std::size_t n = 0;
    while (n < kControlLinePiece && (c = std::getc(file)) != EOF) {
        if (c == '\n') break;
        ++n;
    }
}

bool read_control_line(std::FILE* file, std::string& line, bool& atEnd) {
    line.clear();
    atEnd = false;
    // Unlike read_line_rest, this keeps the line feed in line. A line of 2399 characters without a
    // line feed returns with atEnd false and its remainder unread.
    while (line.size() < kControlLinePiece) {
        int c = std::getc(file);
        if (c == EOF) {
            atEnd = true;
            break;
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

std::string drop_leading_blanks(const std::string& line) {
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return line.substr(at);
}
