#include <string>

#include "gridio/netcdf_grid.h"

namespace {

std::string base_name(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Days from 1970-01-01 of a proleptic Gregorian date; a day past the month's
// end runs on into the next month, as timegm has it.
long long days_from_civil(long long y, long long m, long long d) {
    if (m > 12) {
        y += (m - 1) / 12;
        m = (m - 1) % 12 + 1;
    }
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

std::string netcdf_file_name(const std::string& path) {
    return path.find(".nc") == std::string::npos ? path + ".nc" : path;
}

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

std::string netcdf_dotless_name(const std::string& path) {
    std::string result;
    for (char c : base_name(path))
        if (c != '.') result += c;
    return result;
}

bool netcdf_dated(int year, int month, int day, int hour, int minute) {
    return year >= 1 && month >= 1 && day >= 1 && hour >= 0 && minute >= 0;
}

double netcdf_time_value(int year, int month, int day, int hour, int minute) {
    long long seconds = days_from_civil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL;
    return static_cast<double>(seconds) / 60.0;
}
