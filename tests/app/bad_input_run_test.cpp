// Broken inputs through the real program: the Luxembourg example over its
// first three hours, with one change to the control file or an input file per
// case. Each must stop with its code and a FATAL entry (or a WARNING) in the
// diagnostics file that names what is wrong, and none may run on.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/modell_application.h"
#include "core/diagnostics_log.h"
#include "gridio/output_files.h"
#include "tests/app/app_test_support.h"
#include "tests/app/chain_support.h"
#include "tests/support/test_support.h"

using namespace testsupport;

// A named namespace: the test folder is a unity build.
namespace bad_input {

namespace fs = std::filesystem;

// Replaces the first occurrence of `from` in `file`; with kDropLine the line
// that begins with `from` goes, with kCutRest the file ends before it.
constexpr const char* kDropLine = "\x01drop";
constexpr const char* kCutRest = "\x01cut";
// With kCrLf every line of the file ends in CR LF (`from` must be "\n").
constexpr const char* kCrLf = "\x01crlf";
// With kLink as `from`, `file` becomes a symbolic link to the folder `to`.
constexpr const char* kLink = "\x01link";
struct Edit {
    std::string file;
    std::string from;
    std::string to;
};

struct BadInput {
    const char* name;
    std::vector<Edit> edits;
    int code;                         // 0: the run ends normally
    int level;                        // diagnostics level of the entry that must hold every word
    std::vector<std::string> words;
    std::vector<std::string> fatal = {};  // words of a FATAL entry besides
    // With every statistic written per step: the rows each .stat file must
    // keep (the steps the run finished); -1 leaves the example's statistics.
    int finishedRows = -1;
    // Every file of the run's folder from before the run is as it was.
    bool keepsFiles = false;
    // The diagnostics file is refused: no file is written, the words are on the console.
    bool consoleOnly = false;
};

std::ostream& operator<<(std::ostream& out, const BadInput& c) { return out << c.name; }

void cut_to_three_hours(const std::string& controlFile);

// Station files keep their five head lines and the first 30 hours.
void copy_cut_example(const std::string& to) {
    const std::string from = data_dir() + "/../../examples/luxembourg";
    for (const auto& e : fs::directory_iterator(from)) {
        const std::string ext = e.path().extension().string();
        // the grids, lists and control file, and the start state's stacks and state block
        if (e.is_regular_file() && (ext == ".asc" || ext == ".txt" || ext == ".txt_0" || ext.empty() ||
                                    e.path().filename() == "run.ctl"))
            fs::copy_file(e.path(), to + "/" + e.path().filename().string());
    }
    fs::create_directory(to + "/meteo");
    fs::create_directory(to + "/out");
    for (const auto& e : fs::directory_iterator(from + "/meteo")) {
        std::ifstream in(e.path());
        std::ofstream out(to + "/meteo/" + e.path().filename().string());
        std::string line;
        for (int i = 0; i < 35 && std::getline(in, line); ++i) out << line << '\n';
    }
    cut_to_three_hours(to + "/run.ctl");
}

// Cut to 1 November 2022, 1:00 to 3:00.
void cut_to_three_hours(const std::string& controlFile) {
    std::string text = read_file(controlFile);
    const std::string time = "[model_time]\n";
    const std::size_t at = text.find(time);
    std::size_t end = at + time.size();
    for (int i = 0; i < 8; ++i) end = text.find('\n', end) + 1;
    text.replace(at, end - at, time + "1\n1\n11\n2022\n3\n1\n11\n2022\n");
    write_file(controlFile, text);
}

// Every statistic with a row per step, so that rows wait in the buffers.
void statistics_per_step(const std::string& controlFile) {
    std::string control = read_file(controlFile);
    for (const char* code : {".stat 2024", ".stat 4024"})
        for (std::size_t at = control.find(code); at != std::string::npos; at = control.find(code, at))
            control.replace(at + 7, 3, "001");
    write_file(controlFile, control);
}

// The first word "nan" or "inf" (either sign, any case) in a text file that
// the run wrote (changed since `since`) in dir or its out folder; empty when
// there is none. Binary files are passed over; the inputs are not read.
std::string non_finite_word(const std::string& dir, fs::file_time_type since) {
    auto letter = [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) || ch == '_'; };
    for (const std::string& folder : {dir, dir + "/out"}) {
        if (!fs::is_directory(folder)) continue;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (!e.is_regular_file() || e.path().filename() == "Tarnu_Diag.xml") continue;
            if (e.path().extension() == ".ctl" || e.path().extension() == ".intern") continue;
            if (e.last_write_time() < since) continue;
            const std::string text = read_file(e.path().string());
            if (text.find('\0') != std::string::npos) continue;
            for (std::size_t i = 0; i < text.size();) {
                if (!letter(text[i])) {
                    ++i;
                    continue;
                }
                std::size_t end = i;
                while (end < text.size() && letter(text[end])) ++end;
                std::string w = text.substr(i, end - i);
                for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (w == "nan" || w == "inf" || w == "infinity")
                    return e.path().filename().string() + ": " + (i > 0 && text[i - 1] == '-' ? "-" : "") +
                           text.substr(i, end - i);
                i = end;
            }
        }
    }
    return {};
}

// False with the reason when the text to change is not there.
bool apply(const std::string& dir, const Edit& e, std::string& why) {
    const std::string path = dir + "/" + e.file;
    if (e.from == kLink) {
        std::error_code failed;
        fs::create_directory_symlink(e.to, path, failed);
        why = failed.message();
        return !failed;
    }
    std::string text = read_file(path);
    std::size_t at = text.find(e.from);
    if (at == std::string::npos) {
        why = e.file + " does not hold: " + e.from;
        return false;
    }
    if (e.to == kCrLf) {
        std::string crlf;
        for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        text = crlf;
    } else if (e.to == kCutRest) {
        text.erase(at);
    } else if (e.to == kDropLine) {
        const std::size_t end = text.find('\n', at);
        text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    } else {
        text.replace(at, e.from.size(), e.to);
    }
    write_file(path, text);
    return true;
}

std::string unescape(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
            s.replace(at, std::strlen(from), to);
    return s;
}

// The descriptions of the diagnostics file's entries of one level, in order.
std::vector<std::string> entries_of_level(const std::string& xml, int level) {
    std::vector<std::string> out;
    const std::string head = "<line level=\"" + std::to_string(level) + "\" description= \"";
    for (std::size_t at = xml.find(head); at != std::string::npos; at = xml.find(head, at + 1)) {
        const std::size_t start = at + head.size();
        const std::size_t end = xml.find("\"/>", start);
        out.push_back(unescape(xml.substr(start, end - start)));
    }
    return out;
}

bool holds_all(const std::string& text, const std::vector<std::string>& words) {
    for (const std::string& w : words)
        if (text.find(w) == std::string::npos) return false;
    return true;
}

// A working name, of a run that did not end.
bool unfinished(const std::string& name) {
    const std::string mark = kUnfinishedSuffix;
    return name.size() > mark.size() && name.compare(name.size() - mark.size(), mark.size(), mark) == 0;
}

class BadInputRun : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputRun, StopsWithItsCodeAndNamesTheCause) {
    const BadInput& c = GetParam();
    TempDir dir;
    copy_cut_example(dir.path());
    if (c.finishedRows >= 0) statistics_per_step(dir.file("run.ctl"));
    for (const Edit& e : c.edits) {
        std::string why;
        ASSERT_TRUE(apply(dir.path(), e, why)) << why;
    }
    // A hang would show as a kill (-1); the sanitizer build on a loaded machine needs the margin.
    std::map<std::string, std::string> before;
    if (c.keepsFiles) before = apptest::files_below(dir.path());
    const fs::file_time_type runStart = fs::file_time_type::clock::now();
    RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 60);
    for (const auto& [name, text] : before) EXPECT_TRUE(read_file(dir.file(name)) == text) << name << " changed";
    EXPECT_EQ(r.exitCode, c.code & 255) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    if (c.consoleOnly) {
        EXPECT_FALSE(file_exists(dir.file("Tarnu_Diag.xml")));
        EXPECT_TRUE(holds_all(r.output, c.words))
            << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        return;
    }
    const std::string xml = read_file(dir.file("Tarnu_Diag.xml"));
    auto expect_entry = [&](int level, const std::vector<std::string>& words) {
        const std::vector<std::string> entries = entries_of_level(xml, level);
        bool found = false;
        for (const std::string& e : entries) found = found || holds_all(e, words);
        std::string all;
        for (const std::string& e : entries) all += e + "\n---\n";
        EXPECT_TRUE(found) << "no level-" << level << " entry holds every word; the entries:\n" << all;
    };
    expect_entry(c.level, c.words);
    if (!c.fatal.empty()) expect_entry(0, c.fatal);
    EXPECT_EQ(non_finite_word(dir.path(), runStart), "") << "no output may hold NaN or infinity";
    if (c.finishedRows < 0) return;
    const std::vector<std::string> files = statistics_files(dir.file("out"), c.code == 0);
    for (const std::string& f : files) {
        const std::string text = read_file(f);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + c.finishedRows) << f;
    }
    EXPECT_GT(files.size(), 20u);
}

const std::string kCtl = "run.ctl";
const std::string kTemperature = "meteo/temperature.dat";
const std::string kPrecipitation = "meteo/precipitation.dat";
const std::string kOl12 =
    "  OL 12 (kh=1 kv=6 bh=29.2 bv=292.0 th=1.48 mh=30 mv=15 I=0.0075 L=4000 AE=379.0)\n";

// The example's land uses are all blocks: these cases put the grassland back as
// a one-line entry carrying `values`, its block kept as an unused entry 99.
std::vector<Edit> one_line_grassland(const std::string& values) {
    return {{kCtl, "[landuse_table]\n3\n", "[landuse_table]\n4\n"},
            {kCtl, "2 grassland method VariableDayCount {",
             "2 grassland " + values + "\n99 grassland_block method VariableDayCount {"}};
}
const std::string kGrassRsc = "90 90 75 60 55 50 50 55 65 75 90 90";
const std::string kGrassDays = " 100 150 250 300 ";
const std::string kGrassRest = " 0.02 0.04 0.05 0.02 0.6 0.9 0.9 0.6 0.2 0.3 0.3 0.2 1.0 3.45";

const BadInput kCases[] = {
    // A heat step limit of 0 s made every cell take 3600 heat steps an hour.
    {"HeatLongestStepZero", {{kCtl, "1800     # longest heat step", "0        # longest heat step"}}, 17, 0,
     {"dTModLongestStep", "heat_transfer"}},
    {"HeatShortestStepNegative", {{kCtl, "60       # shortest heat step", "-60      # shortest heat step"}}, 17, 0,
     {"dTModShortestStep", "heat_transfer"}},
    {"HeatShortestAboveLongest", {{kCtl, "60       # shortest heat step", "3600     # shortest heat step"}}, 17, 0,
     {"dTModShortestStep", "dTModLongestStep", "3600", "1800", "heat_transfer"}},
    // Every flow time was divided by 0, and flow_times.asc got the blame.
    {"UnsatzonTimeIntervalZero",
     {{kCtl, "[unsatzon_model]\n1      # flow control parameter\n60     # time interval",
       "[unsatzon_model]\n1      # flow control parameter\n0      # time interval"}},
     17, 0, {"time interval", "[unsatzon_model]"}},
    // Soil parameters no soil can have.
    {"SoilThetaSatNegative", {{kCtl, "theta_sat = 0.43 0.41", "theta_sat = -0.43 0.41"}}, 29, 0,
     {"[soil_table]", "soil type 1", "theta_sat", "-0.43"}},
    {"SoilThetaSatAboveOne", {{kCtl, "theta_sat = 0.36 0.27", "theta_sat = 1.36 0.27"}}, 29, 0,
     {"[soil_table]", "soil type 2", "theta_sat", "1.36"}},
    {"SoilThetaResAboveThetaSat", {{kCtl, "theta_res = 0.078 0.095", "theta_res = 0.5 0.095"}}, 29, 0,
     {"[soil_table]", "soil type 1", "theta_res", "0.5"}},
    {"SoilThetaResNegative", {{kCtl, "theta_res = 0.054 0.040 0.026", "theta_res = 0.054 0.040 -0.026"}}, 29, 0,
     {"[soil_table]", "soil type 2", "theta_res", "-0.026"}},
    {"SoilParNOne", {{kCtl, "Par_n = 1.56 1.31", "Par_n = 1.0 1.31"}}, 29, 0,
     {"[soil_table]", "soil type 1", "Par_n", "1"}},
    {"SoilThicknessZero", {{kCtl, "thickness = 0.05 0.07 0.1;", "thickness = 0.05 0 0.1;"}}, 29, 0,
     {"[soil_table]", "soil type 2", "thickness", "0"}},
    // Land use and canopy.
    {"LanduseRscNegative", {{kCtl, "rsc = 110 110 65", "rsc = -110 110 65"}}, 29, 0,
     {"[landuse_table]", "land use 1", "rsc", "-110"}},
    {"LanduseLaiNegative", {{kCtl, "LAI = 3.0 3.0 7.0", "LAI = 3.0 -3.0 7.0"}}, 29, 0,
     {"[landuse_table]", "land use 1", "LAI", "-3"}},
    {"LanduseOneLineLaiNegative",
     one_line_grassland("0.22 " + kGrassRsc + kGrassDays + "1.0 -3.0 3.5 1.0" + kGrassRest), 29, 0,
     {"[landuse_table]", "land use 2", "LAI", "-3"}},
    {"LanduseOneLineRscNegative",
     one_line_grassland("0.22 90 -90 75 60 55 50 50 55 65 75 90 90" + kGrassDays + "1.0 3.0 3.5 1.0" + kGrassRest),
     29, 0, {"[landuse_table]", "land use 2", "rsc", "-90"}},
    {"LanduseAlbedoAboveOne", {{kCtl, "Albedo = 0.14 0.14 0.12", "Albedo = 0.14 1.4 0.12"}}, 29, 0,
     {"[landuse_table]", "land use 1", "Albedo", "1.4", "must be 1 or less"}},
    {"LanduseLaiKeyMissing", {{kCtl, "  LAI = 3.0 3.0 7.0 6.0 3.0 3.0;\n", ""}}, 29, 0,
     {"\"LAI\"", "land use 1"}},
    {"InterceptionCapacityNegative", {{kCtl, "0.3    # mm per unit of LAI", "-0.9   # mm per unit of LAI"}}, 17,
     0, {"interception_model", "-0.9"}},
    // A volume below 0 emptied the lake into the river at -13,900 m3/s.
    {"ReservoirStartVolumeNegative", {{kCtl, "V0 = 50000000", "V0 = -50000000"}}, 35, 0,
     {"reservoir 1", "V0", "-5e+07"}},
    {"EvapotranspirationMethodUnknown", {{kCtl, "1      # method: Penman-Monteith", "9      # method"}}, 17, 0,
     {"evapotranspiration", "9"}},
    // 6 -> 12 -> 6: subbasin 17 lost its tributary without a word.
    {"RoutingCycle", {{kCtl, kOl12, ""}, {kCtl, "TG 6 (AE=104.0, AF=1)\n", "TG 6 (AE=104.0, AF=1)\n" + kOl12}}, 41, 0,
     {"cycle", "6", "12"}},
    // A short monthly list took its last number from the next list, and the
    // coast factor got the blame.
    {"EvapotranspirationShortMonthlyList",
     {{kCtl, "1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2\n", "1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2\n"}},
     45, 0, {"12 (monthly) values", "PEC-parameter"}},
    {"MeteoCountAboveNames", {{kCtl, "[meteo_data_count]\n$meteo_inputs", "[meteo_data_count]\n7"}}, 17, 0,
     {"[meteo_names]", "7 meteorological inputs", "only 6 names"}},
    // The first input gives every step its date: when its file breaks the
    // sequence, the second input was blamed and no file or line named.
    {"FirstStationFileRowDoubled", {{kTemperature, "2022\t11\t1\t2\t6.1", "2022\t11\t1\t3\t6.1"}}, 52, 0,
     {"error in date columns of precipitation", "meteo/temperature.dat, line 7 (120 minutes after",
      "meteo/precipitation.dat, line 7 (60 minutes after"}},
    // Now the file's own rows are checked where a step takes them.
    {"FirstStationFileYearZero", {{kTemperature, "2022\t11\t1\t2\t6.1", "0\t11\t1\t2\t6.1"}}, 51, 0,
     {"meteo/temperature.dat, line 7: the date 1.11.1900 2:00 does not come after 1.11.2022 1:00 of line 6: the "
      "rows must ascend"}},
    // The words after a row's last value are skipped (and named in a WARNING):
    // the row they held is gone, and the step after it is an hour late.
    {"FirstStationFileRowCut", {{kTemperature, "\t7.6\n2022\t11\t1\t3\t", "\t2022\t11\t1\t3\t"}}, 52, 0,
     {"error in date columns of precipitation", "meteo/temperature.dat, line 8 (120 minutes after"}},
    {"FirstStationFileEndsEarly", {{kTemperature, "2022\t11\t1\t2\t", kCutRest}}, 52, 0,
     {"error in date columns of precipitation", "meteo/temperature.dat ends after line 6"}},
    {"SecondStationFileEndsEarly", {{kPrecipitation, "2022\t11\t1\t2\t", kCutRest}}, 52, 0,
     {"error in date columns of precipitation", "meteo/precipitation.dat ends after line 6"}},
    // The cause was logged below the FATAL level, so the user saw only the code.
    {"StationFileStartsLate", {{kPrecipitation, "2022\t11\t1\t1\t", kDropLine}}, 51, 0,
     {"meteo/precipitation.dat", "dosnt contain date", "1.11.2022"}},
    // A grid of another size was resampled without a word.
    {"SoilTypesGridOfAnotherSize", {{"soil_types.asc", "ncols        58", "ncols        57"}}, 32, 2,
     {"soil_types.asc", "ncols 57", "ncols 58", "resampled"}},
    // Model time: dates no calendar has, and an end before the start, which
    // left every output with its head lines alone and exit 0.
    {"ModelTimeStartDay32", {{kCtl, "[model_time]\n1\n1\n11", "[model_time]\n1\n32\n11"}}, 17, 0,
     {"[model_time]", "start day of 32.11.2022", "not a date"}},
    {"ModelTime31April", {{kCtl, "[model_time]\n1\n1\n11\n2022", "[model_time]\n1\n31\n4\n2022"}}, 17, 0,
     {"[model_time]", "start day of 31.4.2022", "not a date"}},
    {"ModelTimeEndBeforeStart", {{kCtl, "3\n1\n11\n2022\n", "3\n1\n10\n2022\n"}}, 17, 0,
     {"run.ctl", "[model_time]", "start date (1.11.2022 01:00)", "end date (1.10.2022 03:00)"}},
    // Numbers with trailing characters were read by their leading part: a
    // start day "5abc" made a 3-day run one of 27 days.
    {"StartDayWithLetters", {{kCtl, "[model_time]\n1\n1\n11", "[model_time]\n1\n1abc\n11"}}, 17, 0,
     {"[model_time]", "starting day", "\"1abc\"", "is not a number"}},
    {"StartDayCutByNul", {{kCtl, "[model_time]\n1\n1\n11", std::string("[model_time]\n1\n1\0 00\n11", 23)}}, 17,
     0, {"[model_time]", "starting day", "\"1\\0\"", "is not a number"}},
    {"TimeIntervalWithLetters",
     {{kCtl, "[unsatzon_model]\n1      # flow control parameter\n60     # time interval",
       "[unsatzon_model]\n1      # flow control parameter\n60abc  # time interval"}},
     17, 0, {"[unsatzon_model]", "time interval", "\"60abc\"", "is not a number"}},
    {"DecimalWithLetters", {{kCtl, "0.3    # mm per unit of LAI", "0.3x   # mm per unit of LAI"}}, 17, 0,
     {"[interception_model]", "\"0.3x\"", "is not a number"}},
    // A failure during the steps left every statistic with its head lines alone.
    {"StepFailureKeepsFinishedRows", {{kTemperature, "\t7.6\n2022\t11\t1\t3\t", "\t7.6\n2022\t11\t1\t2\t"}}, 51,
     0, {"meteo/temperature.dat, line 8: the date 1.11.2022 2:00 does not come after 1.11.2022 2:00 of line 7"}, {}, 1},
    // Silting-up: a negative capacity made more runoff than the water that
    // reached the cell; a stray ";" was dropped where it fails.
    {"SiltingUpCapacityNegative", {{kCtl, "  V = (Y + (X-Y) * EXP(-Z*Q)) * R/60;", "  V = -5;"}}, 403, 0,
     {"SiltingUpModel", "expression V=-5 gives V = -5", "in row ", "V must not be negative"}},
    {"SiltingUpEmptyStatement", {{kCtl, "  X = 65;", "  X = 65;;"}}, 403, 0,
     {"SiltingUpModel", "Error: Empty expression (col 1)"}},
    // Data assimilation: dates no calendar has were carried into the next
    // year; a level of 1e300 m made a lake of 3.8e306 m3.
    {"LakeLevelMonth13", {{"upper_sure_levels.txt", "2022 11 1 12 314.363", "2022 13 1 12 314.406"}}, 1205, 0,
     {"upper_sure_levels.txt", "line 6", "01.13.2022 hour 12", "no date of the calendar"}},
    {"LakeLevelAbsurd",
     {{kCtl, "3\n1\n11\n2022\n", "13\n1\n11\n2022\n"},
      {"upper_sure_levels.txt", "2022 11 1 12 314.363", "2022 11 1 12 1e300"}},
     1299, 0, {"upper_sure_levels.txt", "line 6", "reservoir 1", "water level 1e+300 m", "that no lake has"}},
    // CR LF line ends: a symbol's name took the CR ("undefined symbol ... $out").
    {"ControlFileWithCrLf", {{kCtl, "\n", kCrLf}}, 0, 4, {"reached end of simulation sucessfully"}},
    // A section given twice: the first won without a word.
    {"SectionGivenTwice", {{kCtl, "[model_time]\n", "[model_time]\n1\n1\n11\n2022\n3\n1\n11\n2022\n\n[model_time]\n"}},
     0, 2, {"[model_time]", "more than once in the control file", "run.ctl", "reads the first"}},
    {"LakeListAfterTheRun", {}, 0, 2, {"upper_sure_levels.txt", "lies after the end of the run", "assimilates nothing"}},
    // The start state: a million sub-steps of an hour were taken.
    {"StateSubStepsAMillion", {{"unsatzon_state.txt_0", "1 (sub-steps per step)", "1000000 (sub-steps per step)"}},
     71, 0, {"[unsatzon_model_v2]", "unsatzon_state.txt_0 (line 1241): sub-steps per step of 1000000 lies outside"}},
    // A second reservoir beside the one the start state holds was refused
    // as "error reading reservoir code", naming neither the reservoir nor the
    // description.
    {"StateWithoutASecondReservoir",
     {{kCtl, "UseRunningAvg = 24)\n",
       "UseRunningAvg = 24)\n  SP 2 (file = out/second_reservoir.txt V0 = 1000 C0 = 0 0 0 0 0 0 0 0 0)\n"},
      {kCtl, "[abstraction_rule_reservoir_1]\n",
       "[abstraction_rule_reservoir_2]\n2\n0 0\n1000 0.01\n\n[abstraction_rule_reservoir_1]\n"}},
     71, 0, {"unsatzon_state.txt_0 (line 612", "routing description TG 11", "2 reservoirs (SP 1, SP 2)",
             "no state of SP 2"}},
    {"ElevationModelOfAnotherSize", {{"dem.asc", "ncols        58", "ncols        57"}}, 152, 2,
     {"dem.asc", "ncols 57", "ncols 58", "resampled"}, {"Altitude=-9999m (nodata in the elevation model)"}},
    // Two outputs with one file name wrote one mixed file.
    {"StatisticNamedLikeAnother", {{kCtl, "snowfall.stat 4024", "rain.stat 4024"}}, 17, 0,
     {"error in control file", "out/rain.stat", "[snow_model]", "each output needs a file name of its own"}},
    {"StatisticNamedLikeTheStateFile", {{kCtl, "melt.stat 4024", "unsatzon_state.txt_0 4024"}}, 17, 0,
     {"error in control file", "out/unsatzon_state.txt_0", "[snow_model]", "the state file (StorageFile)"}},
    // Tables, control points and result grids claimed no file: the files
    // were mixed, one of two grids was lost, a table was written nowhere.
    {"ReservoirTableNamedLikeAStatistic", {{kCtl, "file = $out//upper_sure_lake.txt", "file = out/QD.stat"}}, 17, 0,
     {"error in control file", "out/QD.stat", "[unsatzon_model]", "the table of reservoir 1", "of its own"}},
    {"ReservoirTableNamedLikeTheStateFile",
     {{kCtl, "file = $out//upper_sure_lake.txt", "file = out/unsatzon_state.txt_0"}}, 17, 0,
     {"error in control file", "out/unsatzon_state.txt_0", "the table of reservoir 1", "the state file (StorageFile)"}},
    {"ReservoirTableNamedLikeAWaterlevelDischargeTable",
     {{kCtl, "file = $out//upper_sure_lake.txt", "file = out/wq_table.001"}}, 17, 0,
     {"error in control file", "out/wq_table.001", "the table of reservoir 1", "the waterlevel-discharge table of"}},
    {"StatisticNamedLikeAWaterlevelDischargeTable", {{kCtl, "QI.stat 4024", "wq_table.001 4024"}}, 17, 0,
     {"error in control file", "out/wq_table.001", "[unsatzon_model]", "the waterlevel-discharge table of"}},
    {"StatisticNamedLikeTheGroundwaterControlPoint", {{kCtl, "QB.stat 4024", "gw_point.txt 4024"}}, 17, 0,
     {"error in control file", "out/gw_point.txt", "[unsatzon_model]", "the control point file of [groundwater_flow]"}},
    {"AbstractionTableNamedLikeAStatistic",
     {{kCtl, "modus = extern upper_sure_drinking_water.txt", "modus = extern Qg.stat"}}, 17, 0,
     {"error in control file", "out/Qg.stat", "[unsatzon_model]", "the table of abstraction 1"}},
    {"TwoResultGridsWithOneName",
     {{kCtl, "soil_moisture_rel.asc  # SB_1: relative soil moisture of the root zone\n0",
       "soil_water.asc  # SB_1: relative soil moisture of the root zone\n3"}},
     17, 0, {"error in control file", "out/soil_water.asc", "[unsatzon_model]", "each output needs a file name"}},
    {"UpriseGridNamedLikeThePond", {{kCtl, "uprise.asc\n0", "ponding.asc\n1"}}, 17, 0,
     {"error in control file", "out/ponding.asc", "[unsatzon_model]", "each output needs a file name"}},
    {"MonthlySumsOfTwoGridsWithOneName", {{kCtl, "melt.asc\n30", "snowfall.asc\n30"}}, 17, 0,
     {"error in control file", "out/snowfall_<year><month>.sum", "[snow_model]", "each output needs a file name"}},
    {"DatedStacksOfTwoStacksWithOneName", {{kCtl, "qdwn\n0", "tsoi_x\n5"}}, 17, 0,
     {"error in control file", "out/tsoi_<date>.<hour>", "[unsatzon_model]", "each output needs a file name"}},
    // A result grid over a grid the run reads replaced it when the run ended.
    {"ResultGridOverAnInputGrid", {{kCtl, "gw_flow_x_1.asc\n0", "../soil_types.asc\n3"}}, 17, 0,
     {"error in control file", "the input grid ./soil_types.asc", "[groundwater_flow]", "out/../soil_types.asc",
      "a grid the run reads"}},
    // The output folder's key misspelt: the results went into the run's folder
    // and replaced the start state the run read, with a WARNING alone.
    {"OutputFolderKeyMisspelt", {{kCtl, "DefaultOutputDirectory = $out", "defaultoutputdirectory = out2/"}}, 17, 2,
     {"[output_interval]", "\"defaultoutputdirectory\" is not read", "did you mean \"DefaultOutputDirectory\"",
      "The results go to the folder the run is started in"},
     {"error in control file", "the input grid albedo.asc", "the grid \"albedo\" of the set-up", "a grid the run reads"}},
    // Outputs over files the run reads replaced them with exit 0: tables over
    // the control file, its compiled copy, the diagnostics file, a station
    // file, the zone grid and the start state; a result grid spelt as the
    // grid of another was taken for a chain's state grid. Two outputs
    // through a link to their folder wrote one file.
    {"StatisticOverTheControlFile", {{kCtl, "QI.stat 4024", "../run.ctl 4024"}}, 17, 0,
     {"error in control file: the control file run.ctl and the statistic", "[unsatzon_model]", "out/../run.ctl",
      "a file the run reads"}, {}, -1, true},
    {"StatisticOverTheCompiledControlFile", {{kCtl, "QB.stat 4024", "../run.ctl.intern 4024"}}, 17, 0,
     {"the compiled control file run.ctl.intern and the statistic", "out/../run.ctl.intern",
      "each output needs a file name of its own"},
     {}, -1, true},
    {"StatisticOverTheDiagnosticsFile", {{kCtl, "melt.stat 4024", "../Tarnu_Diag.xml 4024"}}, 17, 0,
     {"the diagnostics file Tarnu_Diag.xml and the statistic", "[snow_model]", "out/../Tarnu_Diag.xml",
      "the diagnostics file is left as it was"},
     {}, -1, true, true},
    {"StatisticOverAStationFile", {{kCtl, "rain.stat 4024", "../meteo/temperature.dat 4024"}}, 17, 0,
     {"the meteorological input file", "meteo/temperature.dat and the statistic", "out/../meteo/temperature.dat",
      "a file the run reads"}, {}, -1, true},
    {"StatisticOverTheZoneGrid", {{kCtl, "etr.stat 4024", "../zones.asc 4024"}}, 17, 0,
     {"the input grid", "zones.asc and the statistic", "[evapotranspiration]", "out/../zones.asc",
      "a grid the run reads"}, {}, -1, true},
    {"StatisticOverTheStartState", {{kCtl, "pet.stat 4024", "../unsatzon_state.txt_0 4024"}}, 17, 0,
     {"the state file", "unsatzon_state.txt_0 and the statistic", "out/../unsatzon_state.txt_0"}, {}, -1, true},
    {"ResultGridSpeltAsTheElevationModel",
     {{kCtl, "DefaultOutputDirectory = $out", "DefaultOutputDirectory = ./"},
      {kCtl, "[elevation_model]\n$in//dem.asc", "[elevation_model]\ndem.asc"},
      {kCtl, "etr.asc\n0", "dem.asc\n3"}},
     17, 0,
     {"the input grid dem.asc and the grid \"real_transpiration0\" of [evapotranspiration]", "./dem.asc",
      "a grid the run reads"}, {}, -1, true},
    {"TwoStatisticsThroughALink",
     {{"out/lnk", kLink, "."}, {kCtl, "canopy_temperature.stat 0", "lnk/temperature.stat 4024"}},
     17, 0, {"are both written to the file out/lnk/temperature.stat", "each output needs a file name of its own"}, {},
     -1, true},
    // The example starts from its saved state; a tracer added to it stopped
    // with "error opening ./no3snow_.grd" alone.
    {"TracerAddedToAStartState",
     {{kCtl, "[substance_transport]\n0      # number of tracers\n",
       "[substance_transport]\n1      # number of tracers\nNO3 non_radioactive non_evaporating min_conc = 0 "
       "soilini = 2 gwini = 1 statcode = 1001 gridcode = 21 path = ./ statext = sta gridext = grd max_conc = 50\n"}},
     21, 0,
     {"tracer 1 (no3) of [substance_transport]: [snow_model] reads its start state", "./no3snow_.grd",
      "cannot be read"}},
    // The comment's rest past 2399 characters was read as the section's first
    // value. A key given twice: the soil table and this section took the last,
    // land use and reservoirs the first, and none said so.
    {"LongCommentAndAKeyGivenTwiceInOneSection",
     {{kCtl, "[output_interval]\n", "[output_interval]\n# " + std::string(2500, 'c') + "\n"},
      {kCtl, "DefaultOutputDirectory = $out\n", "DefaultOutputDirectory = ./\nDefaultOutputDirectory = $out\n"}},
     0, 2,
     {"run.ctl, line 32, [output_interval]: the key \"DefaultOutputDirectory\" is given twice, on line 31 and on line "
      "32; the value of line 32 is read and that of line 31 is ignored"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadInputRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

const BadInput& case_named(const std::string& name) {
    for (const BadInput& c : kCases)
        if (name == c.name) return c;
    throw std::invalid_argument("no case " + name);
}

// The diagnostics file was opened, and an existing file truncated, before
// any file of the run was known: named like the elevation model it replaced
// it with XML (the run then failed on the grid, naming nothing of the
// diagnostics), like the control file it replaced that, like a result of an
// earlier run it replaced the result before the run refused it. Now it
// claims its file as a result does, and a run that reads that file or
// writes a result to it stops with 17 naming both, the file left as it
// was and the log on the console alone. A run stopped before it knew its
// files writes its log only where nothing is lost: not over a file that
// holds something else than diagnostics.
TEST(DiagnosticsFile, ClaimsItsFileBeforeItWritesAByte) {
    struct Case {
        const char* name;
        const char* program;
        const char* controlFile;
        std::string diagnostics;  // the -diagfile: value
        bool afterARun;           // in the folder of a finished run
        std::vector<Edit> edits;
        std::vector<std::string> words;  // on the console
    };
    const std::string left = "it is left as it was, and the log goes to the console alone";
    const std::string leftAsItWas = "the diagnostics file is left as it was, and the log goes to the console alone";
    const std::vector<Case> cases = {
        {"the elevation model", "tarnuvzo64", "run.ctl", "dem.asc", false, {},
         {"the diagnostics file dem.asc (-diagfile:) and the input grid ./dem.asc are both the file dem.asc: the "
          "diagnostics would replace a grid the run reads",
          left}},
        {"the control file", "tarnuvzo64", "run.ctl", "run.ctl", false, {},
         {"the diagnostics file run.ctl (-diagfile:) and the control file run.ctl are both the file run.ctl", left}},
        {"a statistic of the run before", "tarnuvzo64", "run.ctl", "out/QD.stat", true, {},
         {"the diagnostics file out/QD.stat and the statistic", "are both written to the file out/QD.stat",
          leftAsItWas}},
        {"the state file of the run before", "tarnuvzo64", "run.ctl", "out/unsatzon_state.txt_0", true, {},
         {"the diagnostics file out/unsatzon_state.txt_0 and the state file (StorageFile)", leftAsItWas}},
        {"a grid of one of the dates of the run before", "tarnuvzo64", "run.ctl", "out/sr_velocity_20221101.0300",
         true, {},
         {"the diagnostics file out/sr_velocity_20221101.0300 and the grid",
          "are both written to the file out/sr_velocity_<date>.<time>", leftAsItWas}},
        {"the elevation model of a run refused before it reads it", "tarnuvzo64", "run.ctl", "dem.asc", false,
         {{kCtl, "[model_time]\n1\n1\n11", "[model_time]\n1\n32\n11"}},
         {"start day of 32.11.2022", "the diagnostics file dem.asc is left as it was: it holds something else than "
                                     "diagnostics"}},
        {"the elevation model, TOPMODEL", "tarnuvco64", "run_topmodel.ctl", "dem.asc", false, {},
         {"the diagnostics file dem.asc (-diagfile:) and the input grid ./dem.asc are both the file dem.asc", left}},
    };
    TempDir finished;
    copy_cut_example(finished.path());
    ASSERT_EQ(run_program({program_path("tarnuvzo64"), "run.ctl"}, finished.path(), "", 60).exitCode, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.afterARun) {
            fs::copy(finished.path(), dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        } else {
            copy_cut_example(dir.path());
            fs::copy_file(data_dir() + "/../../examples/luxembourg/run_topmodel.ctl", dir.file("run_topmodel.ctl"));
            cut_to_three_hours(dir.file("run_topmodel.ctl"));
            fs::create_directory(dir.file("out_topmodel"));
        }
        for (const Edit& e : c.edits) {
            std::string why;
            ASSERT_TRUE(apply(dir.path(), e, why)) << why;
        }
        ASSERT_TRUE(file_exists(dir.file(c.diagnostics)));
        const std::map<std::string, std::string> before = apptest::files_below(dir.path());
        const RunResult r =
            run_program({program_path(c.program), c.controlFile, "-diagfile:" + c.diagnostics}, dir.path(), "", 60);
        EXPECT_EQ(r.exitCode, 17) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        EXPECT_TRUE(holds_all(r.output, c.words))
            << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        // The model log is appended to by every run.
        for (const auto& [name, text] : before) {
            if (name == "modell_0.log") continue;
            EXPECT_TRUE(read_file(dir.file(name)) == text) << name << " changed";
        }
        EXPECT_EQ(before.count("Tarnu_Diag.xml"), static_cast<size_t>(file_exists(dir.file("Tarnu_Diag.xml"))));
    }
}

// The diagnostics file was claimed against the files of the call's first
// run alone: in a call of two runs it was written over a grid only the
// second reads (a copy of the DEM, then refused as no grid), over the second
// run's statistic and state file of an earlier call (with a message that
// said they were left as they were); through a hard link it replaced the
// grid linked to, with exit 0; it replaced the model log, and through a
// dangling link it wrote a result's file unclaimed. Now it is claimed
// against every run of the call, the model log and every file by what it
// is on the disk, and the run that would lose a file stops with 17 naming
// both, every file as it was. On the small fixture: run.ctl results into
// out/, b.ctl into out_b/ reading its own copy of the DEM.
TEST(DiagnosticsFile, IsClaimedAgainstEveryRunOfTheCallAndTheFileBehindEveryName) {
    const auto make = [](const TempDir& dir) {
        apptest::copy_test_case(dir, "varivazu_chain");
        chaintest::write_chain_weather(dir);
        chaintest::write_chain_control(dir, read_file(dir.file("run.ctl")), 0, 6, true);
        apptest::replace_text(dir.file("run.ctl"), "WriteDoubleGrids = 1\n",
                              "WriteDoubleGrids = 1\nDefaultOutputDirectory = out/\n");
        std::string b = read_file(dir.file("run.ctl"));
        b.replace(b.find("DefaultOutputDirectory = out/"), 29, "DefaultOutputDirectory = out_b/");
        b.replace(b.find("$inputs//dem.asc"), 16, "$inputs//dem2.asc");
        write_file(dir.file("b.ctl"), b);
        fs::copy_file(dir.file("dem.asc"), dir.file("dem2.asc"));
        fs::create_directory(dir.file("out"));
        fs::create_directory(dir.file("out_b"));
    };
    struct Case {
        const char* name;
        bool afterACall;  // in the folder of a finished call of both runs
        std::function<void(const TempDir&)> prepare;
        std::vector<std::string> controlFiles;
        std::string diagnostics;
        int code;
        std::vector<std::string> words;  // on the console
    };
    const auto none = [](const TempDir&) {};
    const std::string left = "left as it was, and the log goes to the console alone";
    const std::vector<Case> cases = {
        {"a grid only the second run reads", true, none, {"run.ctl", "b.ctl"}, "dem2.asc", 17,
         {"the diagnostics file dem2.asc (-diagfile:) and the input grid ./dem2.asc are both the file dem2.asc", left}},
        {"a statistic of the second run of an earlier call", true, none, {"run.ctl", "b.ctl"},
         "out_b/precipitation.stat", 17,
         {"the diagnostics file out_b/precipitation.stat and the statistic", left}},
        {"the state file of the second run of an earlier call", true, none, {"run.ctl", "b.ctl"}, "out_b/storage.txt_0",
         17, {"the diagnostics file out_b/storage.txt_0 and the state file", left}},
        {"the second control file", false, none, {"run.ctl", "b.ctl"}, "b.ctl", 17,
         {"the diagnostics file b.ctl (-diagfile:) and the control file b.ctl are both the file b.ctl", left}},
        {"a hard link to the elevation model", false,
         [](const TempDir& d) { fs::create_hard_link(d.file("dem.asc"), d.file("hl.xml")); }, {"run.ctl"}, "hl.xml",
         17, {"the diagnostics file hl.xml (-diagfile:) and the input grid ./dem.asc are both the file hl.xml", left}},
        {"the model log", true, none, {"run.ctl"}, "modell_0.log", 17,
         {"the diagnostics file modell_0.log and the model log modell_0.log are both written to the file "
          "modell_0.log",
          left}},
        {"a dangling link to a result", false,
         [](const TempDir& d) { fs::create_symlink("out/precipitation.stat", d.file("dl.xml")); }, {"run.ctl"},
         "dl.xml", 17, {"the diagnostics file dl.xml and the statistic", left}},
        // The first run wrote its log to the new file; the second run's
        // result there is refused, and the log of both goes on in it.
        {"a new file that the second run's result would be", false, none, {"run.ctl", "b.ctl"},
         "out_b/precipitation.stat", 17,
         {"the diagnostics file holds the log of the runs of this call before this one, which goes on in it"}},
        // A file of the user's that no run reads or writes: written once the
        // last run knows its files, with the log of both.
        {"a file of its own", false, [](const TempDir& d) { write_file(d.file("notes.txt"), "my notes\n"); },
         {"run.ctl", "b.ctl"}, "notes.txt", 0, {}},
    };
    TempDir finished;
    make(finished);
    ASSERT_EQ(run_program({program_path("tarnuvzo64"), "run.ctl", "b.ctl"}, finished.path(), "", 60).exitCode, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.afterACall)
            fs::copy(finished.path(), dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        else
            make(dir);
        c.prepare(dir);
        const std::map<std::string, std::string> before = apptest::files_below(dir.path());
        std::vector<std::string> argv = {program_path("tarnuvzo64")};
        argv.insert(argv.end(), c.controlFiles.begin(), c.controlFiles.end());
        argv.push_back("-diagfile:" + c.diagnostics);
        const RunResult r = run_program(argv, dir.path(), "", 60);
        const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        EXPECT_EQ(r.exitCode, c.code) << tail;
        EXPECT_TRUE(holds_all(r.output, c.words)) << tail;
        const std::map<std::string, std::string> after = apptest::files_below(dir.path());
        if (c.code == 0) {
            const std::string log = read_file(dir.file(c.diagnostics));
            EXPECT_EQ(log.rfind("<?xml", 0), 0u);
            EXPECT_EQ(count_of(log, "end of initialization reached..."), 2u) << "both runs' entries";
            continue;
        }
        // What the first run wrote anew is what it wrote before: the same run.
        for (const auto& [name, text] : before) {
            if (name == "modell_0.log") continue;
            ASSERT_EQ(after.count(name), 1u) << name << " is gone";
            EXPECT_TRUE(after.at(name) == text) << name << " changed";
        }
        EXPECT_EQ(read_file(dir.file("modell_0.log")).find("<?xml"), std::string::npos);
        EXPECT_EQ(file_exists(dir.file("Tarnu_Diag.xml")), before.count("Tarnu_Diag.xml") > 0);
        // A refused run leaves no working file behind.
        for (const auto& [name, text] : after) EXPECT_FALSE(unfinished(name)) << name;
    }
}

// The program's own files went around their claim: the compiled control
// file was written in place through whatever stood at its name (a hard link
// to the next control file: that run repeated the first one's hours with
// exit 0; a symbolic link to a station file: the file was lost), the model
// log was appended to a file the run reads before the run stopped saying the
// file "would" be replaced, and a result's working name was free for the
// diagnostics file (the log then published as the statistic, or written into
// the state file the next run of a chain reads). Now each is claimed before
// its first byte and no file is written through a link: the run stops with 17
// naming both, and every file is as it was.
TEST(OwnFiles, AreClaimedBeforeTheirFirstByteAndNeverWrittenThroughALink) {
    struct Case {
        const char* name;
        const char* program;
        const char* fixture;
        std::function<void(const TempDir&)> prepare;
        std::vector<std::string> arguments;
        std::vector<std::string> words;  // on the console
    };
    const auto hard = [](const char* file, const char* link) {
        return [=](const TempDir& d) { fs::create_hard_link(d.file(file), d.file(link)); };
    };
    const auto soft = [](const char* file, const char* link) {
        return [=](const TempDir& d) { fs::create_symlink(file, d.file(link)); };
    };
    const auto none = [](const TempDir&) {};
    const char* const vz = "tarnuvzo64";
    const char* const tm = "tarnuvco64";
    const std::vector<Case> cases = {
        {"the compiled control file, a hard link to the next control file", vz, "varivazu_chain",
         hard("b.ctl", "run.ctl.intern"), {"run.ctl", "b.ctl"},
         {"the control file b.ctl and the compiled control file run.ctl.intern are both the file run.ctl.intern"}},
        {"the compiled control file, a symbolic link to a station file", vz, "varivazu_chain",
         soft("stations_sunshine.txt", "run.ctl.intern"), {"run.ctl", "b.ctl"},
         {"the compiled control file run.ctl.intern is a symbolic link to stations_sunshine.txt",
          "the run writes no file through a link"}},
        {"the model log, a hard link to a station file", vz, "varivazu_chain",
         hard("stations_sunshine.txt", "modell_0.log"), {"run.ctl"},
         {"the meteorological input file ./stations_sunshine.txt and the model log modell_0.log are both the file "
          "modell_0.log"}},
        {"the model log, a symbolic link to the next control file", vz, "varivazu_chain", soft("b.ctl", "modell_0.log"),
         {"run.ctl", "b.ctl"}, {"the control file b.ctl and the model log modell_0.log are both the file modell_0.log"}},
        {"a statistic's working name as the diagnostics file", vz, "varivazu_chain", none,
         {"run.ctl", "-diagfile:out/precipitation.stat.unfinished"},
         {"the diagnostics file out/precipitation.stat.unfinished and the statistic",
          "(its working file) are both written to the file", "left as it was"}},
        {"the state file's working name as the diagnostics file, in a chain", vz, "varivazu_chain", none,
         {"run.ctl", "b.ctl", "-diagfile:out/storage.txt_0.unfinished"},
         {"the diagnostics file out/storage.txt_0.unfinished and the state file", "left as it was"}},
        {"the compiled control file, a hard link to the next control file (TOPMODEL)", tm, "topmodel_chain",
         hard("b.ctl", "run.ctl.intern"), {"run.ctl", "b.ctl"},
         {"the control file b.ctl and the compiled control file run.ctl.intern are both the file run.ctl.intern"}},
        {"the model log, a hard link to a grid the run reads (TOPMODEL)", tm, "topmodel_chain",
         hard("topographic_index.asc", "modell.log"), {"run.ctl"},
         {"topographic_index.asc and the model log modell.log are both the file modell.log"}},
        {"the model log, a symbolic link to the next control file (TOPMODEL)", tm, "topmodel_chain",
         soft("b.ctl", "modell.log"), {"run.ctl", "b.ctl"},
         {"the control file b.ctl and the model log modell.log are both the file modell.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        apptest::copy_test_case(dir, c.fixture);
        chaintest::write_chain_weather(dir);
        chaintest::write_chain_control(dir, read_file(dir.file("run.ctl")), 0, 6, true);
        apptest::replace_text(dir.file("run.ctl"), "WriteDoubleGrids = 1\n",
                              "WriteDoubleGrids = 1\nDefaultOutputDirectory = out/\n");
        write_file(dir.file("b.ctl"), read_file(dir.file("run.ctl")));
        fs::create_directory(dir.file("out"));
        c.prepare(dir);
        const std::map<std::string, std::string> before = apptest::files_below(dir.path());
        std::map<std::string, fs::path> links;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.is_symlink()) links[e.path().filename().string()] = fs::read_symlink(e.path());
        std::vector<std::string> argv = {program_path(c.program)};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const RunResult r = run_program(argv, dir.path(), "", 60);
        const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        EXPECT_EQ(r.exitCode, 17) << tail;
        EXPECT_TRUE(holds_all(r.output, c.words)) << tail;
        const std::map<std::string, std::string> after = apptest::files_below(dir.path());
        for (const auto& [name, text] : before) {
            ASSERT_EQ(after.count(name), 1u) << name << " is gone";
            EXPECT_TRUE(after.at(name) == text) << name << " changed";
        }
        for (const auto& [name, text] : after) EXPECT_FALSE(unfinished(name)) << name;
        for (const auto& [name, target] : links) {
            EXPECT_TRUE(fs::is_symlink(dir.file(name))) << name << " is no link any more";
            EXPECT_EQ(fs::read_symlink(dir.file(name)), target) << name;
        }
    }
}

// A result written at many dates claims its dated names as one; a file that
// exists under one of them and is a hard link to a grid the run reads was let
// through, since only names were compared with the pattern (the rename at the
// run's end kept the grid, but the README promised a refusal).
TEST(DatedResult, AHardLinkToAnInputUnderOneOfItsNamesIsRefused) {
    TempDir dir;
    copy_cut_example(dir.path());
    fs::create_hard_link(dir.file("dem.asc"), dir.file("out/sr_v_20221101.002"));
    const std::map<std::string, std::string> before = apptest::files_below(dir.path());
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 60);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_EQ(r.exitCode, 17) << tail;
    EXPECT_TRUE(holds_all(r.output, {"the input grid ./dem.asc and the grid \"SurfaceRoutingVelocity\"",
                                     "are both the file out/sr_v_20221101.002", "a grid the run reads"}))
        << tail;
    for (const auto& [name, text] : before) {
        if (name == "modell_0.log") continue;
        EXPECT_TRUE(read_file(dir.file(name)) == text) << name << " changed";
    }
}

// A run inside this process, driven as the program drives it; the code it
// stopped with, 0 for none. With `outputGone` the output folder goes before
// the clean-up, whose last rows then find no file.
int run_in_process(const std::string& dir, DiagnosticsLog& log, bool outputGone) {
    return testsupport::run_application_in_process<ModellApplication>(dir, "tarnuvzo64", log, [&] {
        if (outputGone) fs::remove_all(dir + "/out");
    });
}

// Wherever a run stops, it gives back all it took: of two equal runs the
// second leaves the heap as it found it (the first makes what lasts as long
// as the process, such as the threads), but for the allocator's own keep.
TEST(FailedRun, GivesBackAllItTook) {
    struct Case {
        const char* where;
        const char* badInput;  // a case above; none: the example as it is
        bool outputGone;
        int code;
        int rows;  // each statistic's rows: those of the steps the run finished
    };
    const std::vector<Case> cases = {{"set-up", "SoilThetaSatNegative", false, 29, 0},
                                     {"step", "FirstStationFileEndsEarly", false, 52, 1},
                                     {"end of the run", nullptr, true, 15, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        TempDir first, second;
        for (const TempDir* d : {&first, &second}) {
            copy_cut_example(d->path());
            statistics_per_step(d->file(kCtl));
            if (!c.badInput) continue;
            for (const Edit& e : case_named(c.badInput).edits) {
                std::string why;
                ASSERT_TRUE(apply(d->path(), e, why)) << why;
            }
        }
        std::ostream nowhere(nullptr);
        DiagnosticsLog log(first.file("diag.xml"), 4, nowhere);
        ASSERT_EQ(run_in_process(first.path(), log, c.outputGone), c.code);
        const std::size_t before = heap_in_use();
        ASSERT_EQ(run_in_process(second.path(), log, c.outputGone), c.code);
        // Freed pieces the allocator keeps per thread still count as taken;
        // one grid of the example (84 rows of 59 doubles) is 39 KB.
        const long taken = static_cast<long>(heap_in_use()) - static_cast<long>(before);
        EXPECT_LT(taken, 16384);
        if (c.outputGone) continue;
        // On the way out only the rows of the finished steps are written:
        // each file keeps its three head lines and those rows.
        // They keep the working names of a run that did not end.
        const std::vector<std::string> files = statistics_files(second.file("out"), false);
        if (c.rows > 0) {
            EXPECT_GT(files.size(), 20u);
        }
        for (const std::string& f : files) {
            const std::string text = read_file(f);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + c.rows) << f;
        }
    }
}

// The files of a folder by name, with their contents.
std::map<std::string, std::string> files_in(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

// A failed rerun in the folder of a finished run left the earlier run's
// end-of-run grids and state file beside its own statistics, which had its
// head lines alone: a mix that looked like one complete run. Now the files
// under their own names are all the earlier run's, as it left them, and the
// failed run's own, the rows of its finished steps among them, carry the
// working name. A rerun refused at the end of its set-up replaced the
// channels' waterlevel-discharge tables and the set-up's lower boundary
// temperature, written before the refusal under their own names; later it
// left them and the statistics' head lines under working names, 37 to 75
// files of no step: now it removes them.
TEST(FailedRun, RerunLeavesTheEarlierRunsFilesAsTheyWereAndMarksItsOwn) {
    struct Case {
        const char* failure;  // a case above
        int code;
        int rows;  // of each statistic under its working name; -1: none checked
    };
    for (const Case& c : {Case{"StepFailureKeepsFinishedRows", 51, 1}, Case{"ResultGridOverAnInputGrid", 17, -1}}) {
        SCOPED_TRACE(c.failure);
        TempDir dir;
        copy_cut_example(dir.path());
        statistics_per_step(dir.file(kCtl));
        ASSERT_EQ(run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 60).exitCode, 0);
        const std::map<std::string, std::string> first = files_in(dir.file("out"));
        // A normal end leaves every file under its own name: statistics, grids at
        // the end, tables and the state file.
        for (const auto& [name, text] : first) EXPECT_FALSE(unfinished(name)) << name;
        for (const char* name : {"Q_routed.stat", "albedo.asc", "snow_storage.asc", "sr_velocity_20221101.0300",
                                 "upper_sure_lake.txt", "gw_point.txt", "unsatzon_state.txt_0", "zones.intern.rca",
                                 "wq_table.001", "T_Lower_Boundary_Condition_000"})
            EXPECT_EQ(first.count(name), 1u) << name;

        for (const Edit& e : case_named(c.failure).edits) {
            std::string why;
            ASSERT_TRUE(apply(dir.path(), e, why)) << why;
        }
        ASSERT_EQ(run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 60).exitCode, c.code);
        const std::map<std::string, std::string> second = files_in(dir.file("out"));
        int marked = 0;
        for (const auto& [name, text] : second) {
            if (unfinished(name)) {
                ++marked;
                continue;
            }
            ASSERT_EQ(first.count(name), 1u) << name << " is no file of the first run";
            EXPECT_TRUE(text == first.at(name)) << name << " changed by the failed run";
        }
        for (const auto& [name, text] : first) EXPECT_EQ(second.count(name), 1u) << name << " is gone";
        // Refused at its set-up, the run had finished no step: it removes what it wrote.
        if (c.rows < 0) {
            EXPECT_EQ(marked, 0) << "working files left by a run refused at its set-up";
            continue;
        }
        EXPECT_EQ(second.count("wq_table.001" + std::string(kUnfinishedSuffix)), 1u);
        EXPECT_EQ(second.count("T_Lower_Boundary_Condition_000" + std::string(kUnfinishedSuffix)), 1u);
        EXPECT_GT(marked, 20);
        const std::vector<std::string> rows = statistics_files(dir.file("out"), false);
        EXPECT_GT(rows.size(), 20u);
        for (const std::string& f : rows) {
            const std::string text = read_file(f);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + c.rows) << f;
        }
    }
}

// A key of [output_interval] that is not read, however far its spelling
// from "DefaultOutputDirectory", sent the results into the example's own
// folder, where they replaced its committed start state. Now the run is
// refused at its set-up, naming the key and where the results would go, and
// every file of the example is as it was.
TEST(FailedRun, AKeyOfTheOutputSectionNotReadLeavesEveryFileOfTheExample) {
    const std::string example = data_dir() + "/../../examples/luxembourg";
    for (const char* key : {"DefaultOutputDir", "OutputDirectory"}) {
        SCOPED_TRACE(key);
        TempDir dir;
        for (const auto& e : fs::directory_iterator(example)) {
            const std::string name = e.path().filename().string();
            // What runs of the example leave beside it is not the example's.
            if (name == "out" || name == "Tarnu_Diag.xml" || e.path().extension() == ".intern" ||
                e.path().extension() == ".log")
                continue;
            fs::copy(e.path(), dir.file(name), fs::copy_options::recursive);
        }
        fs::create_directory(dir.file("out"));  // as the example's README makes it
        cut_to_three_hours(dir.file(kCtl));
        std::string why;
        ASSERT_TRUE(apply(dir.path(), {kCtl, "DefaultOutputDirectory = $out", std::string(key) + " = $out"}, why))
            << why;
        const std::map<std::string, std::string> before = apptest::files_below(dir.path());
        EXPECT_GT(before.size(), 100u);
        RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 60);
        EXPECT_EQ(r.exitCode, 17) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        for (const auto& [name, text] : before) EXPECT_TRUE(read_file(dir.file(name)) == text) << name << " changed";
        const std::string fatal = unescape(read_file(dir.file("Tarnu_Diag.xml")));
        EXPECT_TRUE(holds_all(fatal, {"error in control file: the input grid albedo.asc and the grid \"albedo\"",
                                      "the key \"" + std::string(key) + "\" of [output_interval] is not read",
                                      "The results go to the folder the run is started in"}))
            << fatal;
    }
}

// SIGTERM ended the process at once: every statistic kept its head lines
// alone and the diagnostics file was never closed. Now the run stops where a
// step begins, as a failure with 143: each statistic holds the rows of the
// steps before that one, and the diagnostics file is complete.
TEST(FailedRun, SigtermKeepsTheFinishedStepsAndClosesTheDiagnostics) {
    TempDir dir;
    copy_cut_example(dir.path());
    statistics_per_step(dir.file(kCtl));
    // 23 steps, so that the signal comes during the steps.
    std::string why;
    ASSERT_TRUE(apply(dir.path(), {kCtl, "3\n1\n11\n2022\n", "23\n1\n11\n2022\n"}, why)) << why;
    const fs::file_time_type runStart = fs::file_time_type::clock::now();
    apptest::Background run({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
    ASSERT_TRUE(run.WaitForOutput("end of initialization reached", 60000)) << run.output();
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.Finish(120), 143) << run.output();
    const std::string xml = read_file(dir.file("Tarnu_Diag.xml"));
    EXPECT_EQ(xml.substr(xml.size() - std::min<std::size_t>(xml.size(), 8)), "</Diag>\n");
    std::smatch stop;
    const std::regex entry("the run was ended by SIGTERM before the step of 1\\.11\\.2022 ([0-9]+):00");
    ASSERT_TRUE(std::regex_search(xml, stop, entry)) << run.output();
    const int finished = std::stoi(stop[1].str()) - 1;
    const std::vector<std::string> files = statistics_files(dir.file("out"), false);
    EXPECT_GT(files.size(), 20u);
    for (const std::string& f : files) {
        const std::string text = read_file(f);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + finished) << f;
    }
    EXPECT_EQ(non_finite_word(dir.path(), runStart), "");
}

}  // namespace bad_input
