#pragma once
// Lenient readers for the control-file values that a failed read leaves at
// their default (scanf-like: white space and line ends before a value are
// skipped), and the line reader of the key = value parts of the set-up.
#include <cstdio>
#include <string>

// Sign and digits; false when no digit came (what was read stays read).
bool scan_long(std::FILE* file, long& value);
bool scan_int(std::FILE* file, int& value);
// Decimal number with optional fraction and exponent.
bool scan_double(std::FILE* file, double& value);
enum class WordScan { Ok, None, TooLong };
// A white-space-delimited word of at most maxLength characters.
WordScan scan_word(std::FILE* file, std::string& word, std::size_t maxLength);
// Skips what is left of the current line, line feed included.
void skip_rest_of_line(std::FILE* file);

// As fgets with a buffer of 2400: through the line feed, at most 2399
// characters. False when nothing was read; atEnd tells whether the end of the
// file was met while reading.
bool read_control_line(std::FILE* file, std::string& line, bool& atEnd);

// Without the blanks and tabs in front.
std::string drop_leading_blanks(const std::string& line);
