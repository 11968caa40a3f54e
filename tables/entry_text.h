#pragma once
// Strict pieces of the table readers: words of a row, numbers that must be
// whole numbers (a word with anything left over is no number), and the
// key = value items of a block, found as whole keys so that "ksat" never
// matches inside "ksat_topmodel".
#include <string>
#include <vector>

namespace entry_text {

// Words separated by blanks, tabs and line ends.
std::vector<std::string> words(const std::string& text);
// Non-empty pieces between any of the delimiter characters.
std::vector<std::string> split(const std::string& text, const char* delimiters);

// The whole word is a decimal integer within int range.
bool parse_int(const std::string& word, int& value);
// The whole word is a finite decimal number (no "nan", "inf" or hex).
bool parse_number(const std::string& word, double& value);
// A decimal number at text[at]: digits, optional fraction and exponent; moves
// `at` behind it. False (at unchanged) when no digit stands there.
bool scan_number(const std::string& text, std::size_t& at, double& value);
bool scan_int(const std::string& text, std::size_t& at, long& value);

// Offset of the first (or last) occurrence of key that is a whole key: no
// letter, digit or '_' right before or after it. npos when none.
std::size_t find_key(const std::string& text, const std::string& key, bool last);
// The value text of an item whose key ends at `from`: between the first "="
// and the first ";" (or "}") after it; false when no "=" comes before that.
bool item_value(const std::string& text, std::size_t from, std::string& value);

}  // namespace entry_text
