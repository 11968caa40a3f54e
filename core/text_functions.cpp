/*
 * Reads values out of key = value text and splits text into tokens for the control-file readers.
 * Single values find the key's first whole occurrence through find_whole_key and throw
 * std::out_of_range when it is missing. Lists take the last occurrence and return 0 when there is
 * none. Both cut the value out with value_text and convert it by stream extraction, so a value
 * that does not convert gives the stream's result rather than an error. Lists are split with
 * split_string on tabs, blanks, semicolons and commas.
 */
#include "core/text_functions.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "core/key_use.h"

namespace {

const char* const kListDelimiters = "\t ;,";

// The value text of the item at keyPos: between its first "=" and first ";".
// No ";" (or one before the "=") runs to the end; no "=" starts at the key.
std::string value_text(const std::string& text, std::size_t keyPos) {
    const std::size_t eq = text.find('=', keyPos);
    const std::size_t semi = text.find(';', keyPos);
    const std::size_t begin = eq == std::string::npos ? keyPos : eq + 1;
    // Example: in "k = 5; m = 6" with keyPos 0, eq is 2 and semi is 5, so the value is " 5", which
    // extraction reads as 5.
    const std::size_t end = (semi == std::string::npos || semi < begin) ? text.size() : semi;
    return text.substr(begin, end - begin);
}

std::size_t first_key(const std::string& text, const std::string& key) {
    const std::size_t pos = find_whole_key(text, key, KeyTake::First);
    if (pos == std::string::npos) throw std::out_of_range("key not found: " + key);
    return pos;
}

// Stream extraction keeps its own rules: white space only leaves the target
// alone, a non-number stores 0, out of range stores the limit.
template <typename T> void extract(const std::string& valueText, T& value) {
    std::istringstream in(valueText);
    in >> value;
}

bool only_white_space(const std::string& token) {
    return token.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

template <typename T> int read_key_list(const std::string& text, const std::string& key, std::vector<T>& values) {
    const std::size_t pos = find_whole_key(text, key, KeyTake::Last);
    if (pos == std::string::npos) return 0;
    std::vector<std::string> tokens;
    split_string(value_text(text, pos), kListDelimiters, tokens, false);
    for (const std::string& token : tokens) {
        // A line end left over in a value without ";" is no number at all.
        if (only_white_space(token)) continue;
        T value = 0;
        extract(token, value);
        values.push_back(value);
    }
    // Values are appended, and the count returned is the vector's whole size, including any
    // entries it held before the call.
    return static_cast<int>(values.size());
}

}  // namespace

std::string& take_brace_block(std::string& block, std::string& text) {
    const std::size_t open = text.find('{');
    if (open == std::string::npos) throw std::out_of_range("no '{' in text");
    const std::size_t close = text.find('}', open);
    // The length close - open keeps the closing brace: for "x{ab}y" the block becomes "ab}".
    // Without a "}" the block runs to the end of the text.
    block = close == std::string::npos ? text.substr(open + 1) : text.substr(open + 1, close - open);
    const std::size_t firstClose = text.find('}');
    // The text loses everything up to and including its first "}", wherever that stands, leaving
    // "y" in the example; without any "}" it stays whole.
    if (firstClose != std::string::npos) text.erase(0, firstClose + 1);
    return block;
}

void read_key_int(const std::string& text, const std::string& key, int& value) {
    extract(value_text(text, first_key(text, key)), value);
}

void read_key_double(const std::string& text, const std::string& key, double& value) {
    extract(value_text(text, first_key(text, key)), value);
}

// Stream extraction into a string stops at white space, so only the first word of the value is
// read.
void read_key_string(const std::string& text, const std::string& key, std::string& value) {
    extract(value_text(text, first_key(text, key)), value);
}

int read_key_doubles(const std::string& text, const std::string& key, std::vector<double>& values) {
    return read_key_list(text, key, values);
}

int read_key_ints(const std::string& text, const std::string& key, std::vector<int>& values) {
    return read_key_list(text, key, values);
}

int split_string(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                 bool keep_empty) {
    const std::size_t npos = std::string::npos;
    std::size_t pos = text.find_first_not_of(delimiters);
    // Text made only of delimiters gives no token unless keep_empty is set; the returned count
    // includes tokens already in the vector.
    if (pos == npos) {
        if (!keep_empty) return static_cast<int>(tokens.size());
        pos = text.find_first_of(delimiters);
    }
    const bool quotesAreDelimiters = delimiters.find('"') != npos;
    while (pos != npos) {
        std::size_t end;  // one past the token
        // A token starting with a quote runs to its closing quote, which ends the token even when
        // no delimiter follows: "\"a b\"c" gives "\"a b\"" and "c". A quote after one backslash is
        // escaped, after two it closes, and an unclosed quote runs to the end.
        if (text[pos] == '"' && !quotesAreDelimiters) {
            std::size_t q = pos + 1;
            for (; q < text.size(); ++q) {
                if (text[q] != '"') continue;
                const bool escaped = text[q - 1] == '\\' && !(q >= 2 && text[q - 2] == '\\');
                if (!escaped) break;
            }
            end = q < text.size() ? q + 1 : text.size();
        } else {
            end = text.find_first_of(delimiters, pos);
            if (end == npos) end = text.size();
        }
        tokens.push_back(text.substr(pos, end - pos));
        // Runs of delimiters are skipped as a whole, so keep_empty adds no token between them:
        // "a,,b" gives "a" and "b".
        pos = end < text.size() ? text.find_first_not_of(delimiters, end) : npos;
    }
    // With keep_empty, an empty text or one ending in a delimiter gets a trailing empty token:
    // "a," gives "a" and "", while "," gives two empty tokens, the first from the loop starting on
    // the delimiter.
    if (keep_empty && (text.empty() || delimiters.find(text.back()) != npos)) tokens.emplace_back();
    return static_cast<int>(tokens.size());
}

int substring_index(const char* text, const char* pattern) {
    if (!text || !pattern) return 0;
    const char* hit = std::strstr(text, pattern);
    return hit ? static_cast<int>(hit - text) : 0;
}

std::string& cut_substring(std::string& buffer, int start, int length) {
    if (start < 0 || length < 0) return buffer;
    const std::size_t from = std::min(static_cast<std::size_t>(start), buffer.size());
    // A start past the end is clamped to the size, so the result is empty rather than an
    // exception.
    buffer = buffer.substr(from, static_cast<std::size_t>(length) + 1);
    return buffer;
}

void prepend_directory(const char* directory, std::string& path) {
    if (!directory) return;
    if (!path.empty() && (path[0] == '/' || path[0] == '~')) return;
    path.insert(0, directory);
}

std::string upper_case_copy(const std::string& text) {
    std::string result = text;
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}
