#pragma once
// Fixtures of TOPMODEL runs: the basin case with weather of any length, and
// standard input fed from a text inside the test process (the Varivazu tests' own).
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "core/calendar.h"
#include "tests/app/app_test_support.h"

namespace topmodeltest {

// Hourly weather at the basin's three stations from 2000-01-01 00:00 for
// `hours` hours; dry from hour 18 to 29 unless `storm`, where it rains ten
// times as hard and without a break.
inline void write_weather(const testsupport::TempDir& dir, int hours, bool storm = false) {
    const char* names[4] = {"temperature", "precipitation", "wind_speed", "humidity"};
    for (int n = 0; n < 4; ++n) {
        const std::string path = dir.file(std::string("stations_") + names[n] + ".txt");
        std::istringstream old(testsupport::read_file(path));
        std::string text, line;
        // Stations beyond the three written get the file's missing value.
        int stations = 0;
        for (int i = 0; i < 5 && std::getline(old, line); ++i) {
            text += line + "\n";
            if (i == 1) {
                std::istringstream words(line);
                std::string word;
                while (words >> word) ++stations;
                stations -= 4;
            }
        }
        std::string missing;
        for (int s = 3; s < stations; ++s) missing += " -9999";
        for (int h = 0; h < hours; ++h) {
            double v[3];
            for (int s = 0; s < 3; ++s) {
                switch (n) {
                    case 0: v[s] = 5.0 + 3.0 * std::sin(h / 4.0 + s); break;
                    case 1:
                        v[s] = storm ? 20.0 * std::fabs(std::sin(h * 0.7 + s))
                                     : h >= 18 && h <= 29 ? 0.0 : 2.0 * std::fabs(std::sin(h * 0.7 + s));
                        break;
                    case 2: v[s] = 2.0 + std::sin(h + s); break;
                    default: v[s] = 0.7 + 0.2 * std::sin(h / 3.0 + s);
                }
            }
            const CivilDate d = civil_from_days(days_from_civil(2000, 1, 1) + h / 24);
            char row[160];
            std::snprintf(row, sizeof row, "%lld %lld %lld %d %.2f %.2f %.2f", static_cast<long long>(d.year),
                          static_cast<long long>(d.month), static_cast<long long>(d.day), h % 24, v[0], v[1], v[2]);
            text += row + missing + "\n";
        }
        testsupport::write_file(path, text);
    }
}

using apptest::StandardInput;

}  // namespace topmodeltest
