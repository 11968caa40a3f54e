#pragma once
// Bounded scanf-like readers of control-file values: white space and line
// ends before a value are skipped, what a failed read consumed stays consumed.
// Every control-file reader of the model objects and the set-up uses them.
#include <cstddef>
#include <cstdio>
#include <string>

// A control-file line is read in pieces of at most this many characters.
constexpr std::size_t kControlLinePiece = 2399;

// Skips blanks, tabs and line ends; returns the next character (left in the
// stream) or EOF.
int skip_space(std::FILE* file);

enum class WordScan { Ok, None, TooLong };
// A white-space-delimited word of at most maxLength characters; a longer word
// is left half-read and reported, never cut silently.
WordScan scan_word(std::FILE* file, std::string& word, std::size_t maxLength);

// The characters an integer conversion takes (sign and digits), or a decimal
// number with optional fraction and exponent; false when no digit came.
bool scan_integer_text(std::FILE* file, std::string& text);
bool scan_real_text(std::FILE* file, std::string& text);

// Lenient numbers: false when no digit came; out-of-range ints are clamped.
bool scan_long(std::FILE* file, long& value);
bool scan_int(std::FILE* file, int& value);
bool scan_double(std::FILE* file, double& value);

// The rest of the current line without its line feed (which is consumed), at
// most one line piece.
void read_line_rest(std::FILE* file, std::string& out);
// Skips what is left of the current line, line feed included.
void skip_rest_of_line(std::FILE* file);

// As fgets with a buffer of 2400: through the line feed, at most one line
// piece. False when nothing was read; atEnd tells whether the end of the file
// was met while reading.
bool read_control_line(std::FILE* file, std::string& line, bool& atEnd);

// Without the blanks and tabs in front.
std::string drop_leading_blanks(const std::string& line);
