#pragma once
// The settings that every module of a run shares besides the model time:
// [output_interval] with its optional key = value items, [output_list],
// [coordinates], [meteo_data_count] and [meteo_names].
#include <optional>
#include <string>
#include <vector>

class DiagnosticsLog;

struct OutputSettings {
    int progressInterval = 0;     // hours
    int stationWarnings = 0;      // interpolation warnings of the meteorological inputs, 0 or 1
    int thirdOutputValue = 0;     // 0 or 1, kept for completeness
    double minToIntEnd = 0.0;     // minutes from a record's stamp to the end of its step
    double minToIntEndRouting = 0.0;
    int modelTimeStep = 0;        // minutes; not 0 asks for the key = value [model_time]
    unsigned char writeAsciiGrids = 0;
    unsigned char writeDoubleGrids = 0;
    unsigned char writeNetcdfGrids = 0;
    std::optional<std::string> initialStateDirectory;
    std::optional<std::string> defaultOutputDirectory;
    // A key of [output_interval] that was not read (misspelt, whatever its
    // spelling, empty for none) and where the results go then: not where
    // the user may have meant, so no state read may be replaced.
    std::string unreadOutputKey;
    std::string unreadOutputKeyConsequence;
    int outputListCount = 0;
    std::vector<int> outputList;  // codes at 1..count
    double latitude = 0.0;
    double longitude = 0.0;
    double referenceMeridian = 0.0;
    double timeShift = 0.0;       // data time to local time
    int meteoInputCount = 0;
    std::vector<std::string> meteoInputNames;  // names at 1..count
};

// Longest directory and meteorological input name that the settings take.
constexpr std::size_t kMaxDirectoryLength = 2400;
constexpr std::size_t kMaxMeteoNameLength = 200;

// The keys of the optional items of [output_interval].
inline constexpr const char* kOutputItemKeys[] = {"WriteAsciiGrids",       "WriteDoubleGrids",
                                                  "WriteNetcdfGrids",      "InitialStateDirectory",
                                                  "DefaultOutputDirectory", "MinutesToInvEndRouting",
                                                  "timestep"};

// One optional item line of [output_interval] (leading blanks and tabs
// dropped): the first key found anywhere in the line decides. False when the
// line holds no key. A directory longer than its limit fails with 17.
bool apply_output_item(DiagnosticsLog& log, const std::string& line, OutputSettings& settings);
// The index in kOutputItemKeys of the key a line gives, -1 for none.
int output_item_key(const std::string& line);

// Codes at 1..count must rise strictly; otherwise the entry and 97.
void check_output_list_order(DiagnosticsLog& log, const std::vector<int>& codes, int count);
