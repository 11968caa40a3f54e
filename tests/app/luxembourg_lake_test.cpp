// A lake of cells on the Luxembourg example: the Upper Sure reservoir (SP 1,
// at the outlet of subbasin 11, with its rule and its drinking-water
// abstraction) made a lake on the three lowest river cells of subbasin 11,
// their bottoms 11 m apart and their tops level (elevation + max_ponding_storage
// the same). Two days in January from the example's start state, whose
// reservoir holds more than the lake's cells do up to their tops. The lake
// keeps its own books every hour (its table's Err at the rounding of its
// six digits), the land and the routing keep theirs with the lake's water
// counted in the ponds of its cells (balance.py), and a chain split at 13:00
// gives what the unbroken day gives. The same cells under the initialisation
// that takes the elevation model as the lake's surface are refused: that
// surface is not level. In the TOPMODEL build, a lake code that no SP element
// carries keeps its water in its cells' ponds over a chain's seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/luxembourg_chain.h"
#include "tests/app/luxembourg_copy.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// 30 January 2023 1:00 to 31 January 24:00, the end of a month (balance.py).
const char* const kTwoDays = "1\n30\n1\n2023\n24\n31\n1\n2023\n";

// The first six lines of an ASCII grid.
std::string grid_header(const std::string& text) {
    size_t at = 0;
    for (int i = 0; i < 6; ++i) at = text.find('\n', at) + 1;
    return text.substr(0, at);
}

std::string grid_text(const std::string& header, const AsciiGrid& shape, const std::vector<double>& cells) {
    std::ostringstream out;
    out.precision(17);
    out << header;
    for (size_t k = 0; k < cells.size(); ++k)
        out << cells[k] << ((k + 1) % static_cast<size_t>(shape.ncols) == 0 ? "\n" : " ");
    return out.str();
}

bool replace_once(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

// Which of the example's control files, and its lakes.
struct LakeSetUp {
    const char* control = "run.ctl";
    const char* out = "out";
    size_t cells = 3;               // lake 1 on the lowest river cells of subbasin 11
    bool withoutReservoir = false;  // lake code 2 on the two lowest river cells of subbasin 5
};

// The indices of the `count` lowest river cells of subbasin `zone`, lowest
// first (fewer where it has fewer).
std::vector<size_t> lowest_river_cells(const AsciiGrid& zones, const AsciiGrid& links, const AsciiGrid& dem,
                                       double zone, size_t count) {
    std::vector<std::pair<double, size_t>> river;
    for (size_t k = 0; k < zones.cells.size(); ++k)
        if (zones.cells[k] == zone && links.cells[k] > 0) river.emplace_back(dem.cells[k], k);
    std::sort(river.begin(), river.end());
    std::vector<size_t> lowest;
    for (size_t i = 0; i < std::min(count, river.size()); ++i) lowest.push_back(river[i].second);
    return lowest;
}

// The example in dir with lake 1 on river cells of subbasin 11 under
// initialisation `init`: the lake's grids written, the reservoir starting
// from 1e7 m3 where no state is read, and the level assimilation of the
// Upper Sure lake left out (it sets a reservoir's volume, not a lake's
// books). Lake code 2, where asked for, has no SP element: no reservoir
// gathers its cells' ponds. Returns the control file's text, empty when an
// edit found no place.
std::string lake_example(const TempDir& dir, int init, const LakeSetUp& lakes = {}) {
    std::string text = luxtest::copy_example_with(dir, lakes.control, "meteo", lakes.out, kTwoDays);
    const AsciiGrid zones = read_ascii_grid(dir.file("zones.asc"));
    const AsciiGrid links = read_ascii_grid(dir.file("river_links.asc"));
    const AsciiGrid dem = read_ascii_grid(dir.file("dem.asc"));
    const std::vector<size_t> lake = lowest_river_cells(zones, links, dem, 11, lakes.cells);
    const std::vector<size_t> second = lowest_river_cells(zones, links, dem, 5, lakes.withoutReservoir ? 2 : 0);
    if (text.empty() || lake.size() < lakes.cells || second.size() < (lakes.withoutReservoir ? 2u : 0u)) return "";
    const double top = dem.cells[lake.back()] + 0.005;  // m
    std::vector<double> codes(zones.cells.size(), -9999.0), ponds(zones.cells.size(), 0.005);
    for (size_t k = 0; k < zones.cells.size(); ++k)
        if (zones.cells[k] == zones.nodata) ponds[k] = -9999.0;
    for (size_t k : lake) {
        codes[k] = 1.0;
        ponds[k] = top - dem.cells[k];
    }
    for (size_t k : second) codes[k] = 2.0;
    const std::string header = grid_header(read_file(dir.file("zones.asc")));
    write_file(dir.file("lake_codes.asc"), grid_text(header, zones, codes));
    write_file(dir.file("max_ponding_storage.asc"), grid_text(header, zones, ponds));
    const bool edited =
        replace_once(text, "max_ponding_storage.asc max_ponding_storage 0 readcode = 0 defaultValue = 0.005",
                     "$in//max_ponding_storage.asc max_ponding_storage 0") &&
        replace_once(text, "lake_codes.asc lake_codes 0 readcode = 0 defaultValue = -9999",
                     "$in//lake_codes.asc lake_codes 0") &&
        replace_once(text, "V0 = 50000000", "V0 = 10000000") &&
        replace_once(text, "[lake_model]\n0      # flow control parameter\n",
                     "[lake_model]\n1\n" + std::to_string(init) + "\n0.08\n0.001\n0\n") &&
        replace_once(text, "60     # time interval in minutes\n2      # number of data-assimilation rules",
                     "60     # time interval in minutes\n1      # number of data-assimilation rules");
    const size_t rule = text.find("reservoir {\n  lake-ID = 1;");
    const size_t end = rule == std::string::npos ? rule : text.find("}\n}\n", rule);
    if (!edited || end == std::string::npos) return "";
    text.erase(rule, end + 4 - rule);
    return text;
}

// Half a unit of the last of the six digits a table writes x with.
double rounding(double x) { return x == 0.0 ? 0.0 : 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(x))) - 5.0); }

// The reservoir's table: its rows by column name (the numbers of every row
// that has as many as the header has names).
std::vector<std::map<std::string, double>> reservoir_rows(const std::string& path) {
    std::istringstream in(read_file(path));
    std::string line;
    std::getline(in, line);
    std::istringstream head(line);
    std::vector<std::string> names;
    for (std::string w; head >> w;) names.push_back(w);
    std::vector<std::map<std::string, double>> rows;
    while (std::getline(in, line)) {
        std::istringstream values(line);
        std::vector<double> v;
        for (double x; values >> x;) v.push_back(x);
        if (v.size() != names.size()) continue;
        std::map<std::string, double> row;
        for (size_t i = 0; i < v.size(); ++i) row[names[i]] = v[i];
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

// The lake's start volume, the reservoir's of the example's start state: above
// the lake's top (its cells would spill what they cannot hold into the
// subbasin's runoff, which runs back into the lake), or cut below the top
// (the lake's books then show how it counts the soil's exchange with its
// ponds: the columns under it saturated, their table at the surface, the
// groundwater handing them water back, one or two inner steps an hour).
struct StartVolume {
    const char* name;
    const char* volume;  // m3 in the state file, empty: the state's own
    bool chain;          // also split the second day at 13:00
};

TEST(LuxembourgLake, ALakeOnRiverCellsOfARoutedSubbasinKeepsItsBooksTheLandsAndAChainsSplit) {
    if (apptest::kSanitized) GTEST_SKIP() << "five runs of the example and its scripts: the Release pass runs them";
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    for (const StartVolume& start : {StartVolume{"above its top", "", true}, StartVolume{"below its top", "1e7", false}}) {
        SCOPED_TRACE(start.name);
        TempDir dir;
        const std::string text = lake_example(dir, 1);
        ASSERT_FALSE(text.empty());
        write_file(dir.file("run.ctl"), text);
        if (*start.volume) {
            std::string state = read_file(dir.file("unsatzon_state.txt_0"));
            const std::regex stored("\n[0-9.eE+-]+  \\(reservoir 1\\)\n");
            ASSERT_TRUE(std::regex_search(state, stored));
            write_file(dir.file("unsatzon_state.txt_0"),
                       std::regex_replace(state, stored, std::string("\n") + start.volume + "  (reservoir 1)\n"));
        }
        const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 900);
        ASSERT_EQ(r.exitCode, 0) << r.output;

        // Every hour the lake's change is its terms, to the rounding of the
        // table's six digits; nothing else moves its water.
        const std::vector<std::map<std::string, double>> rows = reservoir_rows(dir.file("out/upper_sure_lake.txt"));
        ASSERT_EQ(rows.size(), 48u);
        const char* const terms[] = {"Qin[m3]", "Qout[m3]", "Irrig[m3]", "Abstr[m3]",
                                     "QGW[m3]", "PREC[m3]", "ETR[m3]"};
        double seeped = 0.0;
        for (size_t k = 0; k < rows.size(); ++k) {
            std::map<std::string, double> row = rows[k];
            SCOPED_TRACE("hour " + std::to_string(k + 1));
            double slack = rounding(row["V[m3]"]) + rounding(row["dV[m3]"]) + rounding(row["Err[m3]"]);
            for (const char* t : terms) slack += rounding(row[t]);
            EXPECT_LE(std::fabs(row["Err[m3]"]), slack);
            EXPECT_NEAR(row["dV[m3]"],
                        row["Qin[m3]"] - row["Qout[m3]"] - row["Irrig[m3]"] - row["Abstr[m3]"] + row["QGW[m3]"] +
                            row["PREC[m3]"] - row["ETR[m3]"],
                        slack);
            if (k > 0) {
                std::map<std::string, double> before = rows[k - 1];
                EXPECT_NEAR(row["V[m3]"] - before["V[m3]"], row["dV[m3]"] + row["Err[m3]"],
                            slack + rounding(before["V[m3]"]));
            }
            // the lake floods its cells, takes in its subbasin's runoff and gives drinking water
            EXPECT_GT(row["A[m2]"], 0.0);
            EXPECT_GT(row["Qin[m3]"], 0.0);
            EXPECT_GT(row["Abstr[m3]"], 0.0);
            seeped += row["QGW[m3]"];
        }
        // its cells' soils take its water: a term well above the rounding
        EXPECT_LT(seeped, -1.0e4) << "m3 the lake gave its soils in two days";

        // The land closes in every subbasin with the lake's water in its
        // cells' ponds (what the routing put in and the start volume), the
        // routing with what it gave the lake.
        const RunResult b =
            run_program({system_python(), "balance.py", "out", "--check", "0.001", "0.1"}, dir.path());
        EXPECT_EQ(b.exitCode, 0) << b.output;
        EXPECT_NE(b.output.find("check passed: largest land residual"), std::string::npos) << b.output;
        const auto land = luxtest::land_table(b.output).rows;
        ASSERT_EQ(land.count("11"), 1u) << b.output;
        ASSERT_EQ(land.at("11").count("Lake"), 1u) << b.output;
        EXPECT_GT(land.at("11").at("Lake"), 10.0) << "mm the lake's cells got";
        EXPECT_EQ(land.at("12").at("Lake"), 0.0);
        const std::vector<double> routing = luxtest::routing_balance_row(b.output);
        ASSERT_EQ(routing.size(), 10u) << b.output;
        EXPECT_GT(routing[4], 10.0) << "1000 m3 the routing gave the lake";
        if (!start.chain) continue;

        // The second day as a chain of two runs split at 13:00: the second run
        // takes the lake's volume and its cells' ponds from the first's state,
        // and every file agrees with the unbroken day's to the bit.
        const RunResult chain =
            run_program({"/usr/bin/env", "START=2023-01-31", "SPLIT=2023-01-31 13", "END=2023-01-31", "bash",
                         "restart.sh", program_path("tarnuvzo64")},
                        dir.path(), "", 1800);
        ASSERT_EQ(chain.exitCode, 0) << chain.output;
        EXPECT_NE(chain.output.find("compared with the halves, largest relative difference 0.0e+00: all equal"),
                  std::string::npos)
            << chain.output;
        for (const char* file : {"upper_sure_lake\\.txt", "ponding\\.asc", "Q_routed\\.stat"})
            EXPECT_TRUE(
                std::regex_search(chain.output, std::regex(std::string("\n") + file + ": [0-9]+ values, 0 differ")))
                << file << "\n"
                << chain.output;
    }
}

// The initialisation that takes the elevation model as the lake's surface
// and digs the lake below it: the three cells' elevations differ by 11 m, so
// the set-up stops with the lake's number and the first cell that differs.
TEST(LuxembourgLake, TheSameCellsAsASurfaceThatIsNotLevelAreRefused) {
    TempDir dir;
    const std::string text = lake_example(dir, 2);
    ASSERT_FALSE(text.empty());
    write_file(dir.file("run.ctl"), text);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 300);
    EXPECT_EQ(r.exitCode, 213) << r.output;
    EXPECT_NE(r.output.find("Error in initialization for lake 1."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("All Cells for a lake must have the same Altitude value for DEM + MAXPOND"),
              std::string::npos)
        << r.output;
}

// The TOPMODEL build with lake 1 on the four lowest river cells of subbasin
// 11 (SP 1) and lake code 2 on the two lowest of subbasin 5, which no SP
// element carries: what reaches those two cells, less what they evaporate,
// stays in their ponds, and only the state file takes it over a seam. The
// two days once unbroken and as a chain of two runs split at 31 January
// 13:00 write the same files, and lake 2 still holds water at the end.
TEST(LuxembourgLake, TopmodelLakeWithoutAReservoirKeepsItsPondsOverAChainsSeam) {
    if (apptest::kSanitized) GTEST_SKIP() << "three runs of the example: the Release pass runs them";
    const luxtest::ExampleSetUp s = luxtest::topmodel_set_up("TopmodelLakes", 2023, 1, 30);
    constexpr int kSteps = 48, kSeam = 37;  // the first run's last step ends at 13:00 of the second day
    TempDir whole, chain;
    std::string base = lake_example(whole, 1, LakeSetUp{s.control, s.out, 4, true});
    ASSERT_FALSE(base.empty());
    // the chain, which runs beside the unbroken run, reads a copy of its own
    ASSERT_TRUE(lake_example(chain, 1, LakeSetUp{s.control, s.out, 4, true}) == base);
    // the ponds at the end of each run
    ASSERT_TRUE(replace_once(base, "\nponding_storage.asc ponding_storage 0 readcode",
                             "\nponding_storage.asc ponding_storage 0 writecode = 3 readcode"));
    std::string problem;
    write_file(whole.file(s.control),
               luxtest::chain_control(s, base, whole.path(), whole.path(), "whole", "", 1, kSteps, problem));
    const std::string controls[2] = {
        luxtest::chain_control(s, base, chain.path(), chain.path(), "run1", "", 1, kSeam, problem),
        luxtest::chain_control(s, base, chain.path(), chain.path(), "run2", "run1", kSeam + 1, kSteps, problem)};
    ASSERT_TRUE(problem.empty()) << problem;
    std::filesystem::create_directory(whole.file("whole"));
    for (const char* folder : {"run1", "run2"}) std::filesystem::create_directory(chain.file(folder));

    RunResult unbroken, links[2];
    {
        std::thread side([&] { unbroken = luxtest::run_example(s, whole.path()); });
        for (int run = 0; run < 2 && (run == 0 || links[0].exitCode == 0); ++run) {
            write_file(chain.file(s.control), controls[run]);
            links[run] = luxtest::run_example(s, chain.path());
        }
        side.join();
    }
    ASSERT_EQ(unbroken.exitCode, 0) << unbroken.output;
    ASSERT_EQ(links[0].exitCode, 0) << links[0].output;
    ASSERT_EQ(links[1].exitCode, 0) << links[1].output;

    const std::vector<std::string> differing =
        luxtest::chain_differences(whole.file("whole"), {chain.file("run1"), chain.file("run2")}, whole.path(),
                                   chain.path());
    std::string report;
    for (const std::string& d : differing) report += d + "\n";
    EXPECT_TRUE(differing.empty()) << differing.size() << " of " << apptest::files_in(whole.file("whole")).size()
                                   << " files differ:\n"
                                   << report;

    const AsciiGrid codes = read_ascii_grid(whole.file("lake_codes.asc"));
    const std::vector<double> ponds = apptest::binary_grid_cells(chain.file("run2/ponding_storage.asc"));
    ASSERT_EQ(ponds.size(), codes.cells.size());
    size_t cells = 0;
    for (size_t k = 0; k < codes.cells.size(); ++k)
        if (codes.cells[k] == 2.0) {
            ++cells;
            EXPECT_GT(ponds[k], 0.0) << "mm in the pond of lake 2's cell " << k << " at the end of the chain";
        }
    EXPECT_EQ(cells, 2u);
}
