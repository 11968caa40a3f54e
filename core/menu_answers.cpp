/*
 * Holds the texts of both Ctrl-C menus and reads the answers typed at them from a stream. Each
 * reader first skips blanks through skip_menu_blanks, then takes either one character or one word.
 * A word's leading integer, parsed by leading_long, becomes an answer only when it lies in 0..3,
 * and anything unusable gives 0.
 */
#include "core/menu_answers.h"

#include <cctype>
#include <charconv>
#include <string>

const char kVarivazuTimeLoopMenu[] =
    "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids and "
    "buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one of the above "
    "options: ";

const char kTopmodelTimeLoopMenu[] =
    "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids and "
    "buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on with simulation\n\nchoose one of "
    "the above options: ";

namespace {

bool is_menu_blank(int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Returns the first non-blank character, already consumed, or EOF when the input ends first.
int skip_menu_blanks(std::FILE* in) {
    int c;
    do {
        c = std::fgetc(in);
    } while (c != EOF && is_menu_blank(c));
    return c;
}

// Only the word's start must be a number, so "2abc" answers 2, while "7", "-1" and "abc" answer 0.
int answer_in_menu(const char* word) {
    long answer = 0;
    if (!leading_long(word, answer)) return 0;
    return answer >= 0 && answer <= 3 ? static_cast<int>(answer) : 0;
}

}  // namespace

bool leading_long(const char* text, long& value) {
    while (*text && is_menu_blank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    const char* end = text;
    while (*end >= '0' && *end <= '9') ++end;
    // A sign with no digit after it, as in "-x", is no number.
    if (end == text) return false;
    unsigned long magnitude = 0;
    auto [ptr, ec] = std::from_chars(text, end, magnitude);
    (void)ptr;
    if (ec != std::errc()) return false;
    // A negative magnitude may be one larger than a positive one, so the most negative 64-bit long
    // still parses; 0UL - magnitude then wraps to its bits.
    const unsigned long limit = negative ? 9223372036854775808UL : 9223372036854775807UL;
    if (magnitude > limit) return false;
    value = negative ? static_cast<long>(0UL - magnitude) : static_cast<long>(magnitude);
    return true;
}

int read_time_loop_answer(std::FILE* in) {
    const int c = skip_menu_blanks(in);
    if (c >= '0' && c <= '9') return c - '0';
    return 0;
}

int read_waiting_answer(std::FILE* in) {
    int c = skip_menu_blanks(in);
    // Only the start of the word can hold the number; the rest is consumed.
    std::string word;
    while (c != EOF && !is_menu_blank(c)) {
        // A word longer than 64 characters keeps only its first 64; 70 digits kept as 64 still
        // overflow in leading_long, which gives 0.
        if (word.size() < 64) word += static_cast<char>(c);
        c = std::fgetc(in);
    }
    return answer_in_menu(word.c_str());
}

int MenuWordReader::Read(std::FILE* in) {
    int c = skip_menu_blanks(in);
    if (c != EOF) {
        // A longer word is cut; its rest is consumed with it.
        size_t n = 0;
        while (c != EOF && !is_menu_blank(c)) {
            // Keeps one byte free for the terminator written after the loop.
            if (n < sizeof word_ - 1) word_[n++] = static_cast<char>(c);
            c = std::fgetc(in);
        }
        word_[n] = '\0';
    }
    return answer_in_menu(word_);
}
