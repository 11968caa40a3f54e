#pragma once
// The key = value items that follow the file name and identifier of a line of
// [standard_grids]. A key counts where its text stands anywhere in the rest of
// the line; its value is read after the first "=" at or after it, as a
// formatted read would take it (a number that cannot be read gives 0, a word
// ends at white space).
#include <optional>
#include <string>

struct StandardGridKeys {
    std::optional<int> fillcode;
    int readcode = 1;
    double defaultValue = 0.0;
    int writecode = 0;
    std::optional<std::string> outname;
    std::optional<std::string> statfile;
    int statcode = 0;
    bool periodic = false;  // "periodicity" found
    int periodicityN = -1;
    std::string periodicityUnit;
    int periodicityM = -1;
    bool persistent = true;
    int persistentDuration = 0;
};

StandardGridKeys parse_standard_grid_keys(const std::string& rest);
