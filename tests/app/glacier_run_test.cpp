// The fixture tests/data/glacier_chain run whole: the dynamic glacier through
// its yearly update (2 January, 23:00), which gives subbasins 3 and 4 their
// first glacier cells, with energy-balance snow, the canopy energy balance,
// layered snow and heat transfer. Its chains are in chain_run_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/chain_support.h"

using namespace testsupport;

namespace {

constexpr int kSubbasins = 4;

// The rows of a statistic, one value per subbasin each.
std::vector<std::array<double, kSubbasins>> statistic_rows(const std::string& path) {
    std::istringstream lines(apptest::rows_after_header(read_file(path), 3));
    std::vector<std::array<double, kSubbasins>> rows;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string date;
        for (int i = 0; i < 4; ++i) words >> date;
        std::array<double, kSubbasins> row{};
        for (double& v : row) words >> v;
        if (words) rows.push_back(row);
    }
    return rows;
}

std::array<double, kSubbasins> sum_of(const std::string& path) {
    std::array<double, kSubbasins> sum{};
    for (const auto& row : statistic_rows(path))
        for (int s = 0; s < kSubbasins; ++s) sum[s] += row[s];
    return sum;
}

// The cells of an ASCII grid after its six header lines.
std::vector<double> ascii_cells(const std::string& path) {
    std::istringstream in(read_file(path));
    std::string word;
    for (int i = 0; i < 12; ++i) in >> word;
    std::vector<double> cells;
    for (double v; in >> v;) cells.push_back(v);
    return cells;
}

bool has_nul(const std::string& bytes) { return bytes.find('\0') != std::string::npos; }

}  // namespace

// Four days of hourly steps: a clean run, nothing written is NaN or infinite,
// two threads and eight write the same files, and per subbasin the glacier's melt water is what its runoff carried off
// plus what its three linear storages hold at the end, across the update that
// changed every subbasin's glacier part.
TEST(GlacierRun, TheYearlyUpdateKeepsTheGlacierBooksAndRoutesTheNewGlaciers) {
    TempDir dir;
    const std::string control = apptest::copy_test_case(dir, "glacier_chain");
    const std::set<std::string> inputs = apptest::files_in(dir.path());
    apptest::replace_text(control, "23     # end hour\n1      # end day\n", "23     # end hour\n4      # end day\n");
    apptest::replace_text(control, "[routing_model]\n1 ", "[routing_model]\n0 ");
    const std::vector<double> start = ascii_cells(dir.file("glacier_fraction.asc"));
    const RunResult run =
        run_program({"/usr/bin/env", "OMP_NUM_THREADS=2", program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 300);
    ASSERT_EQ(run.exitCode & 255, 0) << run.output;

    int binaries = 0, texts = 0;
    for (const std::string& name : apptest::files_in(dir.path())) {
        if (name == "Tarnu_Diag.xml" || name.rfind("stations_", 0) == 0 || name.find(".intern") != std::string::npos)
            continue;
        const std::string bytes = read_file(dir.file(name));
        if (has_nul(bytes) && bytes.size() % sizeof(double) == 0) {
            ++binaries;
            for (size_t at = 0; at < bytes.size(); at += sizeof(double)) {
                double v;
                std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + sizeof v),
                          reinterpret_cast<char*>(&v));
                ASSERT_TRUE(std::isfinite(v)) << name << " at byte " << at;
            }
        } else if (!inputs.count(name)) {
            ++texts;
            std::istringstream words(bytes);
            for (std::string w; words >> w;) {
                std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
                const size_t sign = w[0] == '-' || w[0] == '+' ? 1 : 0;
                ASSERT_FALSE(w.compare(sign, 3, "nan") == 0 || w.compare(sign, 3, "inf") == 0) << name << ": " << w;
            }
        }
    }
    EXPECT_GT(binaries, 500);
    EXPECT_GT(texts, 30);

    // The glacier part of each subbasin, before and after the update.
    const std::vector<double> zones = ascii_cells(dir.file("zones.asc"));
    const std::vector<double> end = apptest::binary_grid_cells(dir.file("glacier_fraction.asc"));
    ASSERT_EQ(end.size(), zones.size());
    ASSERT_EQ(start.size(), zones.size());
    std::array<double, kSubbasins> shareBefore{}, share{}, cells{};
    for (size_t i = 0; i < zones.size(); ++i) {
        if (zones[i] < 1) continue;
        const size_t s = static_cast<size_t>(zones[i]) - 1;
        cells[s] += 1.0;
        shareBefore[s] += std::clamp(start[i], 0.0, 1.0);
        share[s] += std::clamp(end[i], 0.0, 1.0);
    }
    const auto melt = sum_of(dir.file("qice.stat")), firn = sum_of(dir.file("qfirn.stat")),
               snow = sum_of(dir.file("qsnowglac.stat")), runoff = sum_of(dir.file("qglac.stat"));
    const auto storages = chaintest::glacier_runoff_storages(read_file(dir.file("storage.txt_0")), kSubbasins);
    const double k[3] = {24.0, 48.0, 12.0};  // hours, the steps' length 1 h
    for (int s = 0; s < kSubbasins; ++s) {
        SCOPED_TRACE("subbasin " + std::to_string(s + 1));
        share[s] /= cells[s];
        shareBefore[s] /= cells[s];
        EXPECT_GT(share[s], shareBefore[s] + 0.1) << "the update made new glacier cells";
        // A linear storage of outflow Q holds x / (1 - x) Q, x = exp(-step / k).
        double stored = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double x = std::exp(-1.0 / k[j]);
            stored += x / (1.0 - x) * storages[static_cast<size_t>(s)][j] * share[s];
        }
        const double in = melt[s] + firn[s] + snow[s];
        EXPECT_GT(in, 5.0);
        EXPECT_GT(runoff[s], 2.0) << "the glacier's water reaches the runoff";
        // 96 rows of four statistics written with 5 decimals.
        EXPECT_NEAR(in, runoff[s] + stored, 2e-3);
    }
    EXPECT_EQ(shareBefore[2] + shareBefore[3], 0.0) << "subbasins 3 and 4 had no glacier";

    // Eight threads write the same files.
    TempDir eight;
    write_file(apptest::copy_test_case(eight, "glacier_chain"), read_file(control));
    const RunResult again =
        run_program({"/usr/bin/env", "OMP_NUM_THREADS=8", program_path("tarnuvzo64"), "run.ctl"}, eight.path(), "", 300);
    ASSERT_EQ(again.exitCode & 255, 0) << again.output;
    for (const std::string& name : apptest::files_in(dir.path())) {
        if (name == "Tarnu_Diag.xml" || name.rfind("modell", 0) == 0) continue;
        EXPECT_TRUE(read_file(dir.file(name)) == read_file(eight.file(name))) << name << " differs with eight threads";
    }
}

// The glacier's fraction and code grids are state: a dynamic glacier whose
// grids are not written at the end of the run is warned about, one by one.
TEST(GlacierRun, GlacierGridsNotWrittenAtTheEndAreWarnedAbout) {
    TempDir dir;
    const std::string control = apptest::copy_test_case(dir, "glacier_chain");
    apptest::replace_text(control, "23     # end hour\n", "1      # end hour\n");
    apptest::replace_text(control, "[routing_model]\n1 ", "[routing_model]\n0 ");
    apptest::replace_text(control, "GlacierCodes 0 writecode = 3", "GlacierCodes 0");
    const RunResult run = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
    ASSERT_EQ(run.exitCode & 255, 0) << run.output;
    const std::string diagnostics = read_file(dir.file("Tarnu_Diag.xml"));
    EXPECT_TRUE(apptest::contains(diagnostics,
                                  "snow_model: the yearly glacier update changes the grid &quot;GlacierCodes&quot; "
                                  "(./glacier_codes.asc), which is not written at the end of the run (write code 3)"))
        << diagnostics;
    EXPECT_FALSE(apptest::contains(diagnostics, "&quot;GlacierizedCells&quot; (")) << "written with code 3";
}
