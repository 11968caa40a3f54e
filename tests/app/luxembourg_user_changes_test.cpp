// The Luxembourg example as a user changes it next, on short cuts of its
// runs: a run whose output folder is moved ($out) writes every result there
// and nothing beside it; balance.py and figures.py read the run they check,
// not what other runs left in its folder, and read netCDF grids; and the
// README's words on the meteorological inputs, the method-6 velocity map and
// the scripts' usage hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/luxembourg_copy.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

// The model times of the cuts: three hours of the last day of November, that
// day whole (it ends a month), and the turn of the year (two days, two months).
const char* const kThreeHours = "1\n30\n11\n2022\n3\n30\n11\n2022\n";
const char* const kLastOfNovember = "1\n30\n11\n2022\n24\n30\n11\n2022\n";
const char* const kTurnOfTheYear = "1\n31\n12\n2022\n24\n1\n1\n2023\n";

// Every file under a folder by its path relative to it, with a digest of its bytes.
std::map<std::string, std::size_t> files_under(const std::string& folder) {
    std::map<std::string, std::size_t> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = std::hash<std::string>{}(read_file(e.path().string()));
    return files;
}

// The files of `after` that `before` lacks or held other bytes in.
std::vector<std::string> written_between(const std::map<std::string, std::size_t>& before,
                                         const std::map<std::string, std::size_t>& after) {
    std::vector<std::string> names;
    for (const auto& [name, digest] : after) {
        const auto was = before.find(name);
        if (was == before.end() || was->second != digest) names.push_back(name);
    }
    return names;
}

bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

bool replace_once(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

// The README of the example on one line, its line breaks blanks.
std::string readme_text() {
    std::string readme = read_file(data_dir() + "/../../examples/luxembourg/README.md");
    std::replace(readme.begin(), readme.end(), '\n', ' ');
    return readme;
}

// A control file of the example with its output folder moved. Each writes its
// results through $out: the lake's table too, and the earlier run's table in
// the folder the file names stays as it was. Besides the new folder a run
// writes only its own log, diagnostics and compiled control file where it runs.
struct MovedRun {
    const char* control;  // the control file run
    const char* program;
    const char* meteo;    // its station folder
    const char* folder;   // the output folder the file names
    const char* lake;     // its lake table
    const char* modelTime;
};

TEST(LuxembourgUserChanges, EveryResultFollowsTheOutputFolder) {
    if (apptest::kSanitized) GTEST_SKIP() << "the example's files are what is tried: the Release pass runs them";
    if (!python_has("numpy")) GTEST_SKIP() << "python3-numpy missing";
    const MovedRun runs[] = {
        {"run.ctl", "tarnuvzo64", "meteo", "out", "upper_sure_lake.txt", kThreeHours},
        {"run_summer.ctl", "tarnuvzo64", "meteo_summer", "out_summer", "upper_sure_lake.txt",
         "1\n5\n6\n2023\n3\n5\n6\n2023\n"},
        {"run_topmodel.ctl", "tarnuvco64", "meteo", "out_topmodel", "upper_sure_lake.txt", kThreeHours},
        // channel routing alone, on make_runoff.py's table in the new folder
        {"run_routing.ctl", "tarnuvzo64", "meteo", "out", "upper_sure_lake_routing_only.txt", kThreeHours},
        // make_method6.sh writes it from run.ctl
        {"run_method6.ctl", "tarnuvzo64", "meteo", "out_method6", "upper_sure_lake.txt", kThreeHours},
    };
    for (const MovedRun& r : runs) {
        SCOPED_TRACE(r.control);
        TempDir dir;
        const bool method6 = std::string(r.control) == "run_method6.ctl";
        const std::string base = method6 ? "run.ctl" : r.control;
        const std::string cut = luxtest::copy_example_with(dir, base, r.meteo, r.folder, r.modelTime);
        ASSERT_FALSE(cut.empty());
        write_file(dir.file(base), cut);
        if (method6) {
            const RunResult made = run_program({"bash", "make_method6.sh"}, dir.path());
            ASSERT_EQ(made.exitCode, 0) << made.output;
        }
        std::string text = read_file(dir.file(r.control));
        ASSERT_TRUE(replace_once(text, "\n$set $out = " + std::string(r.folder) + "/\n", "\n$set $out = out_b/\n"));
        write_file(dir.file(r.control), text);
        fs::create_directory(dir.file("out_b"));
        const std::string earlier = std::string(r.folder) + "/" + r.lake;
        write_file(dir.file(earlier), "the table of an earlier run\n");
        std::vector<std::string> argv = {program_path(r.program), r.control};
        if (std::string(r.control) == "run_routing.ctl") {
            const RunResult table =
                run_program({system_python(), "make_runoff.py", "subbasins.txt", "out_b/Qg_routing_only.stat"},
                            dir.path());
            ASSERT_EQ(table.exitCode, 0) << table.output;
            argv.insert(argv.begin() + 1, "-mode:routing");
        }

        const auto before = files_under(dir.path());
        const RunResult run = run_program(argv, dir.path(), "", 300);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        for (const std::string& name : written_between(before, files_under(dir.path())))
            EXPECT_TRUE(starts_with(name, "out_b/") || name == "Tarnu_Diag.xml" || name == "modell_0.log" ||
                        name == "modell.log" || name == std::string(r.control) + ".intern")
                << name << " written outside out_b/";
        EXPECT_EQ(read_file(dir.file(earlier)), "the table of an earlier run\n");
        EXPECT_TRUE(fs::exists(dir.file(std::string("out_b/") + r.lake))) << "the lake's table follows $out";
    }
}

// restart.sh writes the control files of its three runs, each with its own
// output folder under restart/; the second half reads its state from the
// first's. On a day split at 13:00 the halves give the whole day, each run's
// lake table lies in its folder, and besides restart/ only the model log and
// the whole run's set-up grids derived beside inputs named by an absolute path
// are written (the halves derive theirs beside their links in restart/inputs).
// Each run's diagnostics go to a file of their own under restart/, whole.
TEST(LuxembourgUserChanges, RestartScriptWritesOnlyIntoItsFolders) {
    if (apptest::kSanitized) GTEST_SKIP() << "the example's files are what is tried: the Release pass runs them";
    if (!python_has("numpy")) GTEST_SKIP() << "python3-numpy missing";
    TempDir dir;
    ASSERT_FALSE(luxtest::copy_example_with(dir, "run.ctl", "meteo", "out", kThreeHours).empty());
    write_file(dir.file("out/upper_sure_lake.txt"), "the table of an earlier run\n");
    const auto before = files_under(dir.path());
    const RunResult r = run_program({"/usr/bin/env", "START=2022-11-30", "SPLIT=2022-11-30 13", "END=2022-11-30",
                                     "bash", "restart.sh", program_path("tarnuvzo64")},
                                    dir.path(), "", 600);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("compared with the halves, largest relative difference 0.0e+00: all equal"),
              std::string::npos)
        << r.output;
    const std::regex derived("[a-z_]+\\.intern\\.[a-z0-9]+|flow_times\\.asc\\.filled");
    std::vector<std::string> setUpGrids;
    for (const std::string& name : written_between(before, files_under(dir.path()))) {
        if (std::regex_match(name, derived)) setUpGrids.push_back(name);
        EXPECT_TRUE(starts_with(name, "restart/") || name == "modell_0.log" || std::regex_match(name, derived))
            << name << " written outside restart/";
    }
    for (const char* run : {"whole", "first", "second"})
        EXPECT_TRUE(fs::exists(dir.file(std::string("restart/") + run + "/upper_sure_lake.txt"))) << run;
    // the halves make the same set-up grids as files of their own beside their links
    EXPECT_FALSE(setUpGrids.empty());
    for (const std::string& name : setUpGrids)
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("restart/inputs/" + name)))) << name;
    // each run's log whole, in a file of its own, though the whole run runs beside each half
    for (const char* run : {"whole", "first", "second"}) {
        const std::string name = dir.file(std::string("restart/") + run + ".xml");
        const std::string text = read_file(name);
        const RunResult parsed = run_program(
            {system_python(), "-c", "import sys, xml.etree.ElementTree as e; e.parse(sys.argv[1])", name}, dir.path());
        EXPECT_EQ(parsed.exitCode, 0) << name << ":\n" << parsed.output << text;
        EXPECT_TRUE(text.size() >= 8 && text.compare(text.size() - 8, 8, "</Diag>\n") == 0) << name << ":\n" << text;
    }
}

// The note balance.py and figures.py give of the grids they leave aside: the
// file names, empty when there is none.
std::vector<std::string> left_aside(const std::string& output) {
    std::smatch m;
    std::vector<std::string> names;
    if (!std::regex_search(output, m, std::regex("left aside, another run's grids of [0-9, ]+: ([^\\n]*)\\n")))
        return names;
    std::istringstream words(m[1].str());
    for (std::string name; words >> name;) names.push_back(name);
    return names;
}

std::string without_note(const std::string& output) {
    return std::regex_replace(output, std::regex("[^\\n]*left aside, another run's grids of [^\\n]*\\n"), "");
}

// A run of two days over the turn of the year, then the last day of November
// alone, into the same out/: December's grids of the first stay there. Both
// scripts read the November run: from the days of its statistics, or from the
// model time of its control file; they name December's grids as left aside,
// and their books are those of the folder without them: every subbasin closes.
// A control file of other days than the statistics' stops the books; a figure
// left out says why.
TEST(LuxembourgUserChanges, BooksAndFiguresReadTheMonthsOfTheLastRun) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    TempDir dir;
    const std::string turn = luxtest::copy_example_with(dir, "run.ctl", "meteo", "out", kTurnOfTheYear);
    ASSERT_FALSE(turn.empty());
    write_file(dir.file("run.ctl"), turn);
    const RunResult first = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 600);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    std::string november = turn;
    ASSERT_TRUE(replace_once(november, std::string("[model_time]\n") + kTurnOfTheYear,
                             std::string("[model_time]\n") + kLastOfNovember));
    write_file(dir.file("run_nov.ctl"), november);
    const RunResult second = run_program({program_path("tarnuvzo64"), "run_nov.ctl"}, dir.path(), "", 600);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    ASSERT_TRUE(fs::exists(dir.file("out/directflow_202212.sum"))) << "the first run's December";

    const std::string python = system_python();
    const RunResult days = run_program({python, "balance.py", "out"}, dir.path());
    ASSERT_EQ(days.exitCode, 0) << days.output;
    const std::vector<std::string> aside = left_aside(days.output);
    for (const char* name : {"directflow_202212.sum", "precipitation_202212.sum", "gw_balance_2_202212.sum"})
        EXPECT_NE(std::find(aside.begin(), aside.end(), name), aside.end()) << name << "\n" << days.output;
    const luxtest::BalanceTable table = luxtest::land_table(days.output);
    ASSERT_EQ(table.rows.count("country"), 1u) << days.output;
    EXPECT_LT(table.largest("resid"), 0.01) << days.output;
    EXPECT_GT(table.rows.at("country").at("P"), 5.0) << "mm of the day's rain";

    const RunResult control =
        run_program({python, "balance.py", "out", "--control", "run_nov.ctl", "--check", "0.01", "0.1"}, dir.path());
    EXPECT_EQ(control.exitCode, 0) << control.output;
    EXPECT_NE(control.output.find("check passed"), std::string::npos) << control.output;
    // the same books, then the check's verdict
    EXPECT_TRUE(starts_with(without_note(control.output), without_note(days.output))) << control.output;
    // the two days' control file against November's statistics
    const RunResult other = run_program({python, "balance.py", "out", "--control", "run.ctl"}, dir.path());
    EXPECT_EQ(other.exitCode, 1) << other.output;
    EXPECT_NE(other.output.find("another run wrote them"), std::string::npos) << other.output;

    const RunResult figures = run_program({python, "figures.py", "out"}, dir.path());
    ASSERT_EQ(figures.exitCode, 0) << figures.output;
    const std::vector<std::string> asideOfFigures = left_aside(figures.output);
    EXPECT_NE(std::find(asideOfFigures.begin(), asideOfFigures.end(), "pet_202212.sum"), asideOfFigures.end())
        << figures.output;
    EXPECT_NE(figures.output.find("\ncountry, 30 November 2022: P "), std::string::npos) << figures.output;
    EXPECT_EQ(figures.output.find("half-year"), std::string::npos) << figures.output;
    std::smatch worst;
    ASSERT_TRUE(std::regex_search(figures.output, worst, std::regex("books: every subbasin within ([0-9.]+) mm")))
        << figures.output;
    EXPECT_LT(std::stod(worst[1]), 0.01) << figures.output;
    EXPECT_NE(figures.output.find("transpiration in April: not shown, the run has no day of April"),
              std::string::npos)
        << figures.output;
    const RunResult figuresOfControl =
        run_program({python, "figures.py", "out", "--control", "run_nov.ctl"}, dir.path());
    EXPECT_EQ(figuresOfControl.exitCode, 0) << figuresOfControl.output;
    EXPECT_EQ(without_note(figuresOfControl.output), without_note(figures.output));

    // the grids left aside changed nothing
    for (const std::string& name : aside) fs::remove(dir.file("out/" + name));
    for (const std::string& name : asideOfFigures) fs::remove(dir.file("out/" + name));
    const RunResult alone = run_program({python, "balance.py", "out"}, dir.path());
    EXPECT_EQ(alone.output, without_note(days.output));
    const RunResult figuresAlone = run_program({python, "figures.py", "out"}, dir.path());
    EXPECT_EQ(figuresAlone.output, without_note(figures.output));

    // without its lake table balance.py stops, and figures.py says so
    fs::rename(dir.file("out/upper_sure_lake.txt"), dir.file("upper_sure_lake.txt"));
    const RunResult noLake = run_program({python, "figures.py", "out"}, dir.path());
    EXPECT_EQ(noLake.exitCode, 0) << noLake.output;
    EXPECT_TRUE(std::regex_search(noLake.output, std::regex("the country's books[^\\n]*: not shown, balance.py "
                                                            "failed: out: no upper_sure_lake.txt")))
        << noLake.output;
}

// The run of the last day of November with netCDF grids (WriteNetcdfGrids = 1,
// every grid as <name>.nc) beside the same run with ASCII grids: balance.py
// reads them and closes the books as on the ASCII grids, figures.py gives the
// books and the water standing on the ground, and gw_depth.py the depth to the
// table from the netCDF heads. The heads' six ASCII digits leave a few
// hundredths of a mm between the two in the aquifer's change, which the
// water crossing the divides carries.
TEST(LuxembourgUserChanges, BooksAndFiguresReadTheNetcdfGridsOfARun) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    TempDir dir;
    const std::string text = luxtest::copy_example_with(dir, "run.ctl", "meteo", "out", kLastOfNovember);
    ASSERT_FALSE(text.empty());
    write_file(dir.file("run.ctl"), text);
    std::string netcdf = text;
    ASSERT_TRUE(replace_once(netcdf, "\n$set $out = out/\n", "\n$set $out = out_nc/\n"));
    ASSERT_TRUE(replace_once(netcdf, "\nWriteAsciiGrids = 1\n", "\nWriteAsciiGrids = 1\nWriteNetcdfGrids = 1\n"));
    write_file(dir.file("run_nc.ctl"), netcdf);
    fs::create_directory(dir.file("out_nc"));
    for (const char* control : {"run.ctl", "run_nc.ctl"}) {
        const RunResult r = run_program({program_path("tarnuvzo64"), control}, dir.path(), "", 600);
        ASSERT_EQ(r.exitCode, 0) << control << "\n" << r.output;
    }
    ASSERT_TRUE(fs::exists(dir.file("out_nc/surface_storage.asc.nc")));
    ASSERT_FALSE(fs::exists(dir.file("out_nc/surface_storage.asc")));

    const std::string python = system_python();
    const RunResult ascii = run_program({python, "balance.py", "out"}, dir.path());
    ASSERT_EQ(ascii.exitCode, 0) << ascii.output;
    const RunResult nc = run_program({python, "balance.py", "out_nc", "--check", "0.01", "0.1"}, dir.path());
    ASSERT_EQ(nc.exitCode, 0) << nc.output;
    const luxtest::BalanceTable a = luxtest::land_table(ascii.output), n = luxtest::land_table(nc.output);
    ASSERT_EQ(a.columns, n.columns) << nc.output;
    ASSERT_EQ(a.rows.size(), n.rows.size()) << nc.output;
    for (const auto& [code, row] : a.rows)
        for (const auto& [term, value] : row)
            EXPECT_NEAR(n.rows.at(code).at(term), value, term == "GWin" || term == "dAquif" ? 0.05 : 0.011)
                << term << " of " << code;

    for (const char* out : {"out", "out_nc"}) {
        const RunResult depth = run_program({python, "gw_depth.py", out}, dir.path());
        ASSERT_EQ(depth.exitCode, 0) << depth.output;
        const RunResult figures = run_program({python, "figures.py", out}, dir.path());
        ASSERT_EQ(figures.exitCode, 0) << figures.output;
        for (const char* line : {"\nbooks: every subbasin within 0.000", "\nwater standing on the surface at the end: ",
                                 "\ndepth to the table 202211, "})
            EXPECT_NE(figures.output.find(line), std::string::npos) << out << ": " << line << "\n" << figures.output;
    }
}

// --help prints the usage (exit 0); an option the script does not know is
// named, with the usage (exit 2); neither ends in a traceback.
TEST(LuxembourgUserChanges, BooksAndFiguresScriptsPrintTheirUsage) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    TempDir dir;
    ASSERT_FALSE(luxtest::copy_example_with(dir, "run.ctl", "meteo", "out", kThreeHours).empty());
    struct Call {
        const char* script;
        const char* option;
        int exitCode;
        const char* said;
    };
    for (const Call& c : {Call{"balance.py", "--help", 0, "balance.py [OUT] [--control FILE] [--check MM [PERCENT]]"},
                          Call{"balance.py", "--checks", 2, "balance.py: unknown option --checks"},
                          Call{"figures.py", "--help", 0, "figures.py [OUT] [--control FILE]"},
                          Call{"figures.py", "-o", 2, "figures.py: unknown option -o"}}) {
        const RunResult r = run_program({system_python(), c.script, c.option}, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << c.script << " " << c.option << "\n" << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << c.script << " " << c.option << "\n" << r.output;
        EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << r.output;
    }
}

// What the README says a count of $meteo_inputs other than the six names does,
// each tried: below them the run reads the first names (5 leaves out the
// sunshine and runs, with a WARNING; 4 the global radiation too, which the
// evapotranspiration stops at); above them the set-up stops.
TEST(LuxembourgUserChanges, MeteoInputCountsDoWhatTheReadmeSays) {
    if (apptest::kSanitized) GTEST_SKIP() << "the README's words are what is tried: the Release pass runs them";
    const std::string readme = readme_text();
    struct Count {
        int inputs;
        const char* claim;  // the README's words: the exit code where it stops, and the console's text it quotes
    };
    const Count counts[] = {
        {5, "with 5 the run goes on without the relative sunshine \\(a WARNING says \"([^\"]+)\""},
        {4, "with 4, without the global radiation too, the set-up stops with code ([0-9]+) \\(\"([^\"]+)\"\\)"},
        {7, "A count above the names listed stops the run with code ([0-9]+) \\(\"([^\"]+)\"\\)"},
    };
    for (const Count& c : counts) {
        SCOPED_TRACE(c.inputs);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(readme, m, std::regex(c.claim))) << "README.md no longer says it";
        TempDir dir;
        std::string text = luxtest::copy_example_with(dir, "run.ctl", "meteo", "out", kThreeHours);
        ASSERT_TRUE(replace_once(text, "$set $meteo_inputs = 6\n",
                                 "$set $meteo_inputs = " + std::to_string(c.inputs) + "\n"));
        write_file(dir.file("run.ctl"), text);
        const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 300);
        const std::string said = m[m.size() - 1];
        EXPECT_EQ(r.exitCode, m.size() > 2 ? std::stoi(m[1]) : 0) << r.output;
        std::string console = r.output;
        std::replace(console.begin(), console.end(), '\n', ' ');
        EXPECT_NE(console.find(said), std::string::npos) << said << "\n" << r.output;
    }
}

// The README's map of the method-6 run's largest velocity across the northern
// face: make_method6.sh, three hours of its run, then show.sh on the grid.
TEST(LuxembourgUserChanges, ShowScriptMapsTheLargestVelocityOfTheMethod6Run) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy, matplotlib; from osgeo import gdal"))
        GTEST_SKIP() << "python3-numpy, -matplotlib or -gdal missing";
    TempDir dir;
    const std::string text = luxtest::copy_example_with(dir, "run.ctl", "meteo", "out_method6", kThreeHours);
    ASSERT_FALSE(text.empty());
    write_file(dir.file("run.ctl"), text);
    const RunResult made = run_program({"bash", "make_method6.sh"}, dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const RunResult run = run_program({program_path("tarnuvzo64"), "run_method6.ctl"}, dir.path(), "", 300);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(fs::exists(dir.file("out_method6/sr_velocity.max")));
    const std::string readme = readme_text();
    std::smatch command;
    ASSERT_TRUE(std::regex_search(readme, command, std::regex("`bash show\\.sh (out_method6/sr_velocity\\.max)`")))
        << "README.md no longer names the map";
    const RunResult show = run_program({"bash", "show.sh", command[1]}, dir.path(), "", 300);
    ASSERT_EQ(show.exitCode, 0) << show.output;
    const auto texts = luxtest::png_texts(dir.file("out_method6/sr_velocity.max.png"));
    ASSERT_TRUE(texts.count("Title") && texts.count("Colour bar")) << show.output;
    EXPECT_NE(texts.at("Title").find("Velocity across the northern face, southward positive (m/s), whole run, maximum"),
              std::string::npos)
        << texts.at("Title");
    EXPECT_NE(texts.at("Colour bar").find("(m/s): "), std::string::npos) << texts.at("Colour bar");
}

}  // namespace
