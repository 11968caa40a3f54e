#pragma once
// Reading the text of routing descriptions: element keywords, and numbers
// and words taken from a position on, as a scanf conversion would take them.
//
// A keyword counts only as a word of its own: at the start or after a blank,
// tab, "(", ")", "," or ";", and followed by a blank, tab or digit. So a file
// name like "ALZETTE_SPILL_OLD.txt" adds no abstraction, reservoir or tributary.
#include <cstddef>
#include <cstdio>
#include <string>

namespace routing_text {

constexpr std::size_t npos = std::string::npos;

bool keyword_at(const std::string& text, std::size_t pos, const std::string& keyword);
// Position of the first keyword occurrence at or after `from`, npos when none.
std::size_t find_keyword(const std::string& text, const std::string& keyword, std::size_t from = 0);
int count_keyword(const std::string& text, const std::string& keyword);
bool has_keyword(const std::string& text, const std::string& keyword);

// True when the line holds any element keyword but "TG".
bool has_element_keyword(const std::string& text);
// Where the element that starts at `from` ends: at the next element keyword.
std::size_t element_end(const std::string& text, std::size_t from);

// From pos on: white space skipped, then the number; pos ends behind it.
// False (pos unchanged) when no number starts there.
bool read_long(const std::string& text, std::size_t& pos, long& value);
bool read_double(const std::string& text, std::size_t& pos, double& value);
// A word up to the next white space; false when none. The word may be longer
// than the caller allows: it checks.
bool read_word(const std::string& text, std::size_t& pos, std::string& word);
// The number after the next "=" from pos on; false (and pos at the end) when
// there is no "=" any more or no number follows it.
bool read_after_equals(const std::string& text, std::size_t& pos, double& value);

enum class LineRead { Line, TooLong, End };
// One line of at most maxLength characters before its line feed, without the
// line feed (and a carriage return in front of it). TooLong: the rest of the
// line is skipped, `line` holds its first maxLength characters. End: the file
// ended before a line feed (`line` holds what came).
LineRead read_line(std::FILE* file, std::string& line, std::size_t maxLength);

}  // namespace routing_text
