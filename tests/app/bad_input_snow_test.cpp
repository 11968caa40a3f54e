// An observed snow grid that cannot be snow, through the real program: the
// Luxembourg example over the hours around its assimilation of 6 January
// 2023 noon, with one value of the observed grid changed inside the zones.
// The run must stop at that step with the data assimilation's code and a
// FATAL entry naming the grid file and the cell, never carry the value on.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace testsupport;

// A named namespace: the test folder is a unity build.
namespace bad_snow {

namespace fs = std::filesystem;

// The example with its model time cut to 6 January 2023, 11 to 13 h.
void copy_example(const std::string& to) {
    const std::string from = data_dir() + "/../../examples/luxembourg";
    for (const auto& e : fs::directory_iterator(from)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".asc" || ext == ".txt" || e.path().filename() == "run.ctl"))
            fs::copy_file(e.path(), to + "/" + e.path().filename().string());
    }
    fs::copy(from + "/meteo", to + "/meteo", fs::copy_options::recursive);
    fs::create_directory(to + "/out");
    std::string text = read_file(to + "/run.ctl");
    const std::string time = "[model_time]\n";
    const std::size_t at = text.find(time);
    std::size_t end = at + time.size();
    for (int i = 0; i < 8; ++i) end = text.find('\n', end) + 1;
    text.replace(at, end - at, time + "11\n6\n1\n2023\n13\n6\n1\n2023\n");
    write_file(to + "/run.ctl", text);
}

// The lines of an ASCII grid: six head lines, then one line per row.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(BadObservedSnow, ImpossibleValuesStopAtTheirCell) {
    // The first cell in row order inside the zones.
    const std::string example = data_dir() + "/../../examples/luxembourg";
    const std::vector<std::string> zones = lines_of(read_file(example + "/zones.asc"));
    int row = 0, column = 0;
    for (size_t r = 6; r < zones.size() && row == 0; ++r) {
        const std::vector<std::string> w = words_of(zones[r]);
        for (size_t c = 0; c < w.size(); ++c)
            if (w[c] != "-9999") {
                row = static_cast<int>(r) - 5;
                column = static_cast<int>(c) + 1;
                break;
            }
    }
    ASSERT_GT(row, 0);
    for (const char* value : {"nan", "-48.6", "1e9"}) {
        SCOPED_TRACE(value);
        TempDir dir;
        copy_example(dir.path());
        std::vector<std::string> grid = lines_of(read_file(dir.file("observed_snow_20230106.asc")));
        std::vector<std::string> w = words_of(grid[static_cast<size_t>(row) + 5]);
        w[static_cast<size_t>(column) - 1] = value;
        std::string line;
        for (const std::string& word : w) line += word + " ";
        grid[static_cast<size_t>(row) + 5] = line;
        std::string text;
        for (const std::string& l : grid) text += l + "\n";
        write_file(dir.file("observed_snow_20230106.asc"), text);

        const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 300);
        EXPECT_EQ(r.exitCode, 1200 % 256) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        const std::string xml = read_file(dir.file("Tarnu_Diag.xml"));
        // Level 0: the FATAL entry.
        const std::size_t fatal = xml.find("<line level=\"0\" description= \"data assimilation: the grid ");
        ASSERT_NE(fatal, std::string::npos) << xml.substr(xml.size() > 3000 ? xml.size() - 3000 : 0);
        const std::string entry = xml.substr(fatal, xml.find("/>", fatal) - fatal);
        EXPECT_NE(entry.find("observed_snow_20230106.asc"), std::string::npos) << entry;
        EXPECT_NE(entry.find(" in row " + std::to_string(row) + ", column " + std::to_string(column) +
                             " for snow_storage_total"),
                  std::string::npos)
            << entry;
    }
}

}  // namespace bad_snow
