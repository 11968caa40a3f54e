/*
 * Reads the numbers of a text state file one blank-separated word at a time from an open stdio
 * stream, counting line feeds so that a failure can name file and line. Int and Double accept a
 * word only when it parses completely and otherwise stop through fail with code 71; TryInt peeks
 * at the next non-blank character before committing to Int. Position and Restore let a caller
 * return to an earlier point together with its line count.
 */
#include "routing/state_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/error.h"

namespace {

constexpr size_t kLongestNumber = 64;

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool StateText::Word(std::string& word) {
    word.clear();
    int c = std::fgetc(file_);
    while (c != EOF && is_space(c)) {
        if (c == '\n') ++line_;
        c = std::fgetc(file_);
    }
    // A word ends after 65 characters; the rest is read as the next word.
    while (c != EOF && !is_space(c) && word.size() <= kLongestNumber) {
        word.push_back(static_cast<char>(c));
        c = std::fgetc(file_);
    }
    // The ending character goes back so that the next call counts its line feed.
    if (c != EOF) std::ungetc(c, file_);
    return !word.empty();
}

long StateText::Int(const char* what) {
    std::string word;
    if (Word(word)) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(word.c_str(), &end, 10);
        // The whole word must parse and fit a long: "12x" or an overflow fails.
        if (*end == '\0' && errno == 0) return value;
    }
    fail(log_, 71, "error reading ", what, " in file ", name_, " (line ", line_, "): \"", word, "\" is no whole number");
}

double StateText::Double(const char* what) {
    std::string word;
    if (Word(word)) {
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        if (*end == '\0' && std::isfinite(value)) return value;
    }
    fail(log_, 71, "error reading ", what, " in file ", name_, " (line ", line_, "): \"", word, "\" is no number");
}

bool StateText::TryInt(long& value) {
    int c = std::fgetc(file_);
    while (c != EOF && is_space(c)) {
        if (c == '\n') ++line_;
        c = std::fgetc(file_);
    }
    if (c == EOF) return false;
    std::ungetc(c, file_);
    if (!(c == '-' || c == '+' || (c >= '0' && c <= '9'))) return false;
    value = Int("a number");
    return true;
}

void StateText::SkipLine() {
    int c = std::fgetc(file_);
    while (c != EOF && c != '\n') c = std::fgetc(file_);
    if (c == '\n') ++line_;
}

std::string StateText::RestOfLine() {
    std::string text;
    int c = std::fgetc(file_);
    while (c != EOF && c != '\n') {
        text.push_back(static_cast<char>(c));
        c = std::fgetc(file_);
    }
    if (c == '\n') ++line_;
    return text;
}

void StateText::Restore(long position, long line) {
    // A failed ftell (-1) or seek keeps both the position and the line count.
    if (position >= 0 && std::fseek(file_, position, SEEK_SET) == 0) line_ = line;
}
