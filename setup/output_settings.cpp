#include "setup/output_settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/control_lines.h"
#include "core/error.h"
#include "core/key_use.h"
#include "core/table_rows.h"
#include "gridio/rename_record.h"
#include "setup/control_scan.h"
#include "setup/defaultini.h"
#include "setup/model_time.h"

namespace {

bool is_setting_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string first_word(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && is_setting_space(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_setting_space(text[end])) ++end;
    return text.substr(at, end - at);
}

// As a stream reads a bool: a number, 0 off and every other number on; no number off.
unsigned char read_switch(const std::string& text) {
    long value = 0;
    return read_leading_long(text, value) == LeadingNumber::Number && value != 0 ? 1 : 0;
}

double read_double_or_zero(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && is_setting_space(text[at])) ++at;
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

std::string current_folder() {
    std::error_code failed;
    const std::filesystem::path here = std::filesystem::current_path(failed);
    return failed ? std::string(".") : here.string();
}

}  // namespace

int output_item_key(const std::string& line) {
    int key = 0;
    while (key < 7 && line.find(kOutputItemKeys[key]) == std::string::npos) ++key;
    return key == 7 ? -1 : key;
}

bool apply_output_item(DiagnosticsLog& log, const std::string& line, OutputSettings& s) {
    const char* const* keys = kOutputItemKeys;
    const int key = output_item_key(line);
    if (key < 0) return false;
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

// ---------------------------------------------------------------- defaultini

void defaultini::ReadOutputSettings(const std::string& compiledControlFile) {
    controlFilePath = compiledControlFile;  // the load passes its own: every later reader uses it
    ControlFileSession file(*this, "Error opening ");
    OutputSettings s;

    SeekSection("[output_interval]", true);
    if (!scan_int(controlFile, s.progressInterval)) ControlFileError("output control", "");
    skip_rest_of_line(controlFile);
    scan_int(controlFile, s.stationWarnings);
    skip_rest_of_line(controlFile);
    if (s.stationWarnings != 0) s.stationWarnings = 1;
    scan_int(controlFile, s.thirdOutputValue);
    skip_rest_of_line(controlFile);
    if (s.thirdOutputValue != 0 && s.thirdOutputValue != 1) s.thirdOutputValue = 0;
    scan_double(controlFile, s.minToIntEnd);
    skip_rest_of_line(controlFile);
    if (s.minToIntEnd < 0.0) s.minToIntEnd = 0.0;
    s.minToIntEndRouting = s.minToIntEnd;

    // Optional items up to an empty line; a section header does not end them.
    std::string line;
    bool atEnd = false;
    bool inSection = true;  // items of other sections are theirs to judge
    long start = std::ftell(controlFile);
    long givenAt[7] = {-1, -1, -1, -1, -1, -1, -1};  // where each key was last given
    std::vector<std::pair<std::string, long>> unread;  // lines without a key, and where they start
    while (read_control_line(controlFile, line, atEnd) && !atEnd) {
        line = drop_leading_blanks(line);
        if (line.find_first_not_of(" \t\n") == std::string::npos) break;
        inSection = inSection && line[0] != '[';
        // A key given again: its later line gives the value.
        if (const int key = output_item_key(line); key >= 0) {
            if (givenAt[key] >= 0) {
                const UserLine read = user_line(controlFilePath, line_at(controlFile, start));
                const UserLine ignored = user_line(controlFilePath, line_at(controlFile, givenAt[key]));
                warn_repeated_key(*log, read.file, read.line, ignored.line, "[output_interval]", kOutputItemKeys[key],
                                  false);
            }
            givenAt[key] = start;
        }
        if (!apply_output_item(*log, line, s) && inSection) unread.push_back({line, start});
        start = std::ftell(controlFile);
    }
    // Warned once the items are read: any key not read may be the output
    // folder's, misspelt beyond recognition, so each says where the results
    // go instead, which a later line may decide.
    const std::string resultsGo = s.defaultOutputDirectory
                                      ? "The results go to " + *s.defaultOutputDirectory +
                                            ", the DefaultOutputDirectory given."
                                      : "The results go to the folder the run is started in, " + current_folder() +
                                            ".";
    for (const auto& [text, at] : unread) {
        KeyUse keys;
        for (const char* key : kOutputItemKeys) keys.Accept(key);
        std::string consequence;
        for (const KeyUse::Unasked& item : keys.UnaskedItems(text)) {
            if (s.unreadOutputKey.empty()) {
                s.unreadOutputKey = item.key;
                s.unreadOutputKeyConsequence = resultsGo;
            }
            consequence = " " + resultsGo;
        }
        warn_unasked_keys(*log, keys, text, {controlFilePath, "[output_interval]", 0, controlFile, at}, {},
                          consequence);
    }

    SeekSection("[output_list]", true);
    ReadControlValue(controlFile, s.outputListCount, "number of subbasins in output list");
    if (s.outputListCount < 0)
        fail(*log, 17, "error in control file, [output_list]: number of subbasins in output list ",
             s.outputListCount, " is negative");
    s.outputList.assign(1, 0);
    // Grown code by code: a wrong count runs out of codes, not of memory.
    for (int i = 1; i <= s.outputListCount; ++i) {
        int code = 0;
        ReadControlValue(controlFile, code, "codes in output-list");
        s.outputList.push_back(code);
    }
    if (s.outputListCount > 1) check_output_list_order(*log, s.outputList, s.outputListCount);
    {
        long first = -1;
        const int more = TableRows::FurtherRows(controlFile, first);
        TableRows rows(*log, 17, controlFilePath, "[output_list]");
        rows.AtPosition(controlFile, first);
        // The codes after the count are not read: a lowered count switches them off.
        rows.NotRead("subbasins (the count of the list)", s.outputListCount, more,
                     "their subbasins get no columns of their own in the statistics");
    }

    SeekSection("[coordinates]", true);
    ReadControlValue(controlFile, s.latitude, "geographic latitude");
    ReadControlValue(controlFile, s.longitude, "geographic longitude");
    ReadControlValue(controlFile, s.referenceMeridian, "reference meridian");
    ReadControlValue(controlFile, s.timeShift, "time shift of data time to lokal time");
    if (!(s.latitude >= -90.0 && s.latitude <= 90.0))
        fail(*log, 17, "error in control file, [coordinates]: geographic latitude ", s.latitude,
             " outside -90 ... 90");
    if (!(s.longitude >= -180.0 && s.longitude <= 360.0))
        fail(*log, 17, "error in control file, [coordinates]: geographic longitude ", s.longitude,
             " outside -180 ... 360");

    SeekSection("[meteo_data_count]", true);
    ReadControlValue(controlFile, s.meteoInputCount, "number of meteorological variables");
    if (s.meteoInputCount < 0)
        fail(*log, 17, "error in control file, [meteo_data_count]: number of meteorological variables ",
             s.meteoInputCount, " is negative");
    // Every input takes a grid-table entry of its own, so more cannot run.
    if (s.meteoInputCount > kGridTableLimit - 1)
        fail(*log, 17, "error in control file, [meteo_data_count]: ", s.meteoInputCount,
             " meteorological inputs, more than the ", kGridTableLimit - 1, " grids a run can hold");

    SeekSection("[meteo_names]", true);
    s.meteoInputNames.assign(static_cast<std::size_t>(std::max(s.meteoInputCount, 0)) + 1, std::string());
    TableRows names(*log, 17, controlFilePath, "[meteo_names]");
    for (int i = 1; i <= s.meteoInputCount; ++i) {
        std::string& name = s.meteoInputNames[static_cast<std::size_t>(i)];
        skip_space(controlFile);
        names.AtPosition(controlFile, std::ftell(controlFile));
        const WordScan got = scan_word(controlFile, name, kMaxMeteoNameLength);
        if (got == WordScan::TooLong)
            fail(*log, 17, "error in control file, [meteo_names]: name ", i, " is longer than ",
                 static_cast<long>(kMaxMeteoNameLength), " characters");
        // The next section's header is no input name: the count asks for more names than the list holds.
        if (got == WordScan::None || name.empty() || name[0] == '[')
            fail(*log, 17, "error in control file, [meteo_names]: [meteo_data_count] asks for ", s.meteoInputCount,
                 " meteorological inputs, but [meteo_names] holds only ", i - 1, " names");
        names.Once("the meteorological input", name);
        skip_rest_of_line(controlFile);
    }
    {
        long first = -1;
        const int more = TableRows::FurtherRows(controlFile, first);
        names.AtPosition(controlFile, first);
        // The names after the count are not read: a lowered count switches them off.
        names.NotRead("meteorological inputs ([meteo_data_count])", s.meteoInputCount, more,
                      "no grid of theirs is made, and a model that needs one stops the run");
    }

    file.Close();

    output = std::move(s);
    modelTimeStep = output.modelTimeStep;
    writeAscii = output.writeAsciiGrids != 0;
    writeDouble = output.writeDoubleGrids != 0;
    writeNetcdf = output.writeNetcdfGrids != 0;
    initialStateDirectory = output.initialStateDirectory ? output.initialStateDirectory->c_str() : nullptr;
    outputDirectory = output.defaultOutputDirectory ? output.defaultOutputDirectory->c_str() : nullptr;
    // Before the modules look for a state there (whether a grid's netCDF file
    // lies beside it) or make a working file: a run cut short while its
    // results took their names is acted on first. A directory is prefixed to
    // a file's name as written, so the folder is that of such a name.
    for (const char* directory : {initialStateDirectory, outputDirectory})
        check_folder_of(*log, std::string(directory ? directory : "") + "name");
}
