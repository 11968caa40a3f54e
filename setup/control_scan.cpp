/*
 * Bounded readers for control-file values, read straight from a C stream: each skips leading
 * whitespace, gathers at most a fixed number of characters of one token, pushes back the character
 * that ends it and converts with strtol or strtod. The line readers stop at a line feed or after
 * one line piece.
 */
#include "setup/control_scan.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "setup/control_compiler.h"

namespace {

// Digits beyond this cannot make a sensible control value.
constexpr std::size_t kNumberTextLength = 400;

// Consumes whitespace and leaves the next character unread, returning it, or EOF at the end of the
// file.
int skip_space(std::FILE* file) {
    int c;
    while ((c = std::getc(file)) != EOF && std::isspace(c)) {
    }
    if (c != EOF) std::ungetc(c, file);
    return c;
}

}  // namespace

bool scan_long(std::FILE* file, long& value) {
    skip_space(file);
    std::string text;
    int c = std::getc(file);
    if (c == '+' || c == '-') {
        text.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    bool digits = false;
    // Digits past the 400-character cap, which counts the sign too, stay in the stream for the
    // next read; strtol saturates a value outside the range of long.
    while (c != EOF && std::isdigit(c) && text.size() < kNumberTextLength) {
        text.push_back(static_cast<char>(c));
        digits = true;
        c = std::getc(file);
    }
    if (c != EOF) std::ungetc(c, file);
    // With no digit, as for a lone sign or a letter, value is left unchanged.
    if (!digits) return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

bool scan_int(std::FILE* file, int& value) {
    long v = 0;
    if (!scan_long(file, v)) return false;
    // Clamps to the range of int: where long is wider, 3000000000 becomes INT_MAX.
    value = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
    return true;
}

bool scan_double(std::FILE* file, double& value) {
    skip_space(file);
    std::string text;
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
    // A fraction may stand alone: ".5" reads as 0.5, while "." has no digit and fails.
    if (c == '.') {
        take();
        while (c != EOF && std::isdigit(c) && text.size() < kNumberTextLength) {
            take();
            digits = true;
        }
    }
    // An exponent is taken only after a digit, so "e5" is not read as a number.
    if (digits && (c == 'e' || c == 'E')) {
        take();
        if (c == '+' || c == '-') take();
        while (c != EOF && std::isdigit(c) && text.size() < kNumberTextLength) take();
    }
    if (c != EOF) std::ungetc(c, file);
    if (!digits) return false;
    value = std::strtod(text.c_str(), nullptr);
    return true;
}

WordScan scan_word(std::FILE* file, std::string& word, std::size_t maxLength) {
    word.clear();
    if (skip_space(file) == EOF) return WordScan::None;
    int c;
    while ((c = std::getc(file)) != EOF && !std::isspace(c)) {
        // TooLong keeps the first maxLength characters in word and leaves the next character, and
        // the rest of the word, unread.
        if (word.size() == maxLength) {
            std::ungetc(c, file);
            return WordScan::TooLong;
        }
        word.push_back(static_cast<char>(c));
    }
    if (c != EOF) std::ungetc(c, file);
    return WordScan::Ok;
}

void skip_rest_of_line(std::FILE* file) {
    int c;
    std::size_t n = 0;
    // A piece of the line at most, as the rest of a line is read everywhere.
    while (n < control_compiler::kMaxLinePiece && (c = std::getc(file)) != EOF) {
        if (c == '\n') break;
        ++n;
    }
}

bool read_control_line(std::FILE* file, std::string& line, bool& atEnd) {
    line.clear();
    atEnd = false;
    int c = 0;
    while (line.size() < control_compiler::kMaxLinePiece) {
        c = std::getc(file);
        // atEnd reports that this call reached the end of the file, even when it also returned
        // text.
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
