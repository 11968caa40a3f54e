// The bundled example over three hourly days: the land-use and soil-type
// codes become entry numbers at the load, and the root depth of every cell is
// rewritten at each day end (23:00 with a one-hour shift) and written there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/test_support.h"

using namespace testsupport;
using namespace apptest;

namespace {

std::vector<double> ascii_values(const std::string& path) {
    std::ifstream in(path);
    std::string key;
    double v = 0;
    for (int i = 0; i < 6; ++i) in >> key >> v;
    std::vector<double> values;
    while (in >> v) values.push_back(v);
    return values;
}

void replace_line(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

TEST(LanduseDaysRun, RootDepthOfEachDayEnd) {
    TempDir dir;
    const std::string example = data_dir() + "/../../examples/minimal";
    for (const auto& e : std::filesystem::directory_iterator(example))
        if (e.is_regular_file()) std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
    // Three days of hourly records, each station keeping its first value; the
    // step ends an hour after its time stamp.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("stations_", 0) != 0) continue;
        std::string text = read_file(e.path().string());
        const size_t first = text.find("\n2000 ") + 1;
        const std::string row = text.substr(first, text.find('\n', first) - first);
        std::string values = row;
        for (int field = 0; field < 4; ++field) values = values.substr(values.find_first_of(" \t") + 1);
        text = text.substr(0, first);
        for (int day = 1; day <= 3; ++day)
            for (int hour = 0; hour <= 23; ++hour)
                text += "2000 1 " + std::to_string(day) + " " + std::to_string(hour) + " " + values + "\n";
        write_file(e.path().string(), text);
    }
    std::string control = read_file(dir.file("run.ctl"));
    replace_line(control, "0      # minutes from a record's time stamp to the end of its step",
                 "60     # minutes from a record's time stamp to the end of its step");
    replace_line(control, "5      # end hour\n1      # end day", "23     # end hour\n3      # end day");
    replace_line(control, "4      # written at each day end", "5      # written dated at each day end");
    write_file(dir.file("run.ctl"), control);

    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 120);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("21 replaced by 1 ..."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("5 replaced by 1 ..."), std::string::npos);

    const std::vector<double> dem = ascii_values(dir.file("dem.asc"));
    const std::vector<double> codes = ascii_values(dir.file("landuse.asc"));
    for (int day = 1; day <= 3; ++day) {
        SCOPED_TRACE(day);
        char name[64];
        std::snprintf(name, sizeof name, "root_depth1_200001%02d.2300", day);
        ASSERT_TRUE(file_exists(dir.file(name))) << name;
        const std::vector<double> values = ascii_values(dir.file(name));
        ASSERT_EQ(values.size(), 9u);
        for (size_t i = 0; i < 9; ++i) {
            if (codes[i] == -9999) {
                EXPECT_EQ(values[i], -9999) << i;
                continue;
            }
            // Grassland keeps 0.1 from its last fixpoint to its first; forest rises from 1.0 on day 1
            // toward 1.2 on day 110, shifted 0.025 days per metre above 400 m (truncated).
            const double second = 110 + std::trunc((dem[i] - 400) * 0.025);
            const double expected = codes[i] == 21 ? 0.1 : 1.0 + 0.2 * (day - 1) / (second - 1);
            EXPECT_NEAR(values[i], expected, 5e-6 * expected) << i;
        }
    }
    EXPECT_FALSE(file_exists(dir.file("root_depth1_20000101.2200"))) << "only day ends";
}

}  // namespace
