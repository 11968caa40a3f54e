#pragma once
// Text functions shared by the control-file readers. Keys of a key = value
// block are found as whole keys ("Level" never inside "MaxLevel"): the first
// occurrence for single values, the last for lists. A missing single key
// throws std::out_of_range.
#include <string>
#include <vector>

std::string& take_brace_block(std::string& block, std::string& text);
void read_key_int(const std::string& text, const std::string& key, int& value);
void read_key_double(const std::string& text, const std::string& key, double& value);
void read_key_string(const std::string& text, const std::string& key, std::string& value);
int read_key_doubles(const std::string& text, const std::string& key, std::vector<double>& values);
int read_key_ints(const std::string& text, const std::string& key, std::vector<int>& values);
int split_string(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                 bool keep_empty);
// Offset of the first occurrence, 0 when there is none (a match at 0 also gives 0).
int substring_index(const char* text, const char* pattern);
// Keeps characters start .. start + length (length + 1 of them); negative
// arguments leave the text unchanged.
std::string& cut_substring(std::string& buffer, int start, int length);
// Puts the directory in front of a relative path (no separator added); paths
// beginning with '/' or '~' and a null directory leave it unchanged.
void prepend_directory(const char* directory, std::string& path);
// Letters a to z to upper case, nothing else.
std::string upper_case_copy(const std::string& text);
