#include "setup/output_settings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "framework/core/error.h"
#include "setup/model_time.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string first_word(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_space(text[end])) ++end;
    return text.substr(at, end - at);
}

// As a stream reads a bool: a number, 0 off and every other number on; no number off.
unsigned char read_switch(const std::string& text) {
    long value = 0;
    return read_leading_long(text, value) == LeadingNumber::Number && value != 0 ? 1 : 0;
}

double read_double_or_zero(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) ++at;
    if (at == text.size()) return 0.0;
    const char c = text[at];
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    const bool startsNumber = (c >= '0' && c <= '9') || ((c == '+' || c == '-' || c == '.') &&
                                                          ((next >= '0' && next <= '9') || next == '.'));
    if (!startsNumber) return 0.0;
    return std::strtod(text.c_str() + at, nullptr);
}

void read_directory(DiagnosticsLog& log, const char* key, const std::string& text, std::optional<std::string>& dir) {
    std::string word = first_word(text);
    if (word.size() > kMaxDirectoryLength)
        fail(log, 17, "error in control file, [output_interval]: ", key, " is longer than ",
             static_cast<long>(kMaxDirectoryLength), " characters");
    dir = std::move(word);
}

}  // namespace

bool apply_output_item(DiagnosticsLog& log, const std::string& line, OutputSettings& s) {
    static const char* const keys[] = {"WriteAsciiGrids",        "WriteDoubleGrids",       "WriteNetcdfGrids",
                                       "InitialStateDirectory",  "DefaultOutputDirectory", "MinutesToInvEndRouting",
                                       "timestep"};
    int key = 0;
    while (key < 7 && line.find(keys[key]) == std::string::npos) ++key;
    if (key == 7) return false;
    const std::size_t equals = line.find('=');
    const std::string value = equals == std::string::npos ? line : line.substr(equals + 1);
    switch (key) {
        case 0: s.writeAsciiGrids = read_switch(value); break;
        case 1: s.writeDoubleGrids = read_switch(value); break;
        case 2: s.writeNetcdfGrids = read_switch(value); break;
        case 3: read_directory(log, keys[key], value, s.initialStateDirectory); break;
        case 4: read_directory(log, keys[key], value, s.defaultOutputDirectory); break;
        case 5: s.minToIntEndRouting = read_double_or_zero(value); break;
        default: {
            long step = 0;
            if (read_leading_long(value, step) != LeadingNumber::Number) step = 0;
            s.modelTimeStep = static_cast<int>(std::clamp<long>(step, INT_MIN, INT_MAX));
        }
    }
    return true;
}

void check_output_list_order(DiagnosticsLog& log, const std::vector<int>& codes, int count) {
    for (int i = 2; i <= count; ++i) {
        if (codes[static_cast<std::size_t>(i)] > codes[static_cast<std::size_t>(i - 1)]) continue;
        fail(log, 97,
             "\nError in control file: order of subbasin codes in output_list!\nif output should be written "
             "for a specified set of subbasins,\n(specified by a statcode of 5 for averaging in time or 6 for "
             "summing in time)\nthan the codes has to be arranged in ascendend order\n.look in [output_list]\n");
    }
}
