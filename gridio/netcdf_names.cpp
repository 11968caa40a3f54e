/*
 * Derives the netCDF file name and the reader's candidate variable names from a model path, and
 * the minute count a dated layer carries on its record axis.
 */
#include <string>

#include "core/calendar.h"
#include "gridio/netcdf_grid.h"

namespace {

std::string base_name(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string netcdf_file_name(const std::string& path) {
    // Any ".nc" in the path, even in the middle of a name, counts as already present.
    return path.find(".nc") == std::string::npos ? path + ".nc" : path;
}

// Example: "out/soil_moisture_timeseries.nc" becomes "soil_moisture_timeseries", then
// "soil_moisture", then "soilmoisture".
std::string netcdf_variable_name(const std::string& path) {
    std::string name = base_name(path);
    std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    std::size_t series = name.find("_timeseries");
    if (series != std::string::npos) name.erase(series);
    std::string result;
    result.reserve(name.size());
    for (char c : name)
        if (c != '_' && c != '-') result += c;
    return result;
}

// The reader's second guess: "data/tair.nc" gives "tairnc".
std::string netcdf_dotless_name(const std::string& path) {
    std::string result;
    for (char c : base_name(path))
        if (c != '.') result += c;
    return result;
}

// The -1 defaults fail this, so they mark an undated layer.
bool netcdf_dated(int year, int month, int day, int hour, int minute) {
    return year >= 1 && month >= 1 && day >= 1 && hour >= 0 && minute >= 0;
}

double netcdf_time_value(int year, int month, int day, int hour, int minute) {
    long long seconds = days_from_civil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL;
    return static_cast<double>(seconds) / 60.0;
}
