// Runs in a chain, in one folder, each from the state file the run before it
// wrote, end where the unbroken run ends: every file compared byte for byte
// (the statistics row by row, each run writing the rows of its own hours).
// The seams fall at midnight (the land use of the new day), at night (the
// mean sunshine of the last daylight hours), in a storm and in a dry spell,
// and while snow lies on the canopy (the air temperatures of the last hours).
// With surface routing and groundwater on, the surface water travels in the
// state file and the groundwater heads in their grids, read back by the next run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <iterator>
#include <utility>
#include <vector>

#include "core/calendar.h"
#include "tests/app/app_test_support.h"

using namespace testsupport;
using apptest::files_in;
using apptest::rows_after_header;

namespace {

constexpr int kHours = 96;  // four days from 2000-01-01 00:00

// The weather of every station and hour: cold nights with snow on the first
// two days, a storm from hour 36 to 47 (rain on snow), a dry spell from hour
// 52 to 69, and sun in the daylight hours that the radiation follows.
void write_chain_weather(const TempDir& dir) {
    const char* names[6] = {"temperature", "precipitation", "wind_speed", "humidity", "radiation", "sunshine"};
    for (int n = 0; n < 6; ++n) {
        const std::string path = dir.file(std::string("stations_") + names[n] + ".txt");
        std::istringstream old(read_file(path));
        std::string text, line;
        for (int i = 0; i < 5 && std::getline(old, line); ++i) text += line + "\n";
        for (int h = 0; h < kHours; ++h) {
            const int hour = h % 24;
            const bool daylight = hour >= 8 && hour <= 16;
            const double sun = daylight ? std::sin((hour - 7.5) / 9.0 * 3.14159265358979) : 0.0;
            // the humidity stations lie on a mesh of 16
            const int stations = n == 3 ? 16 : 3;
            std::string row = "";
            for (int s = 0; s < stations; ++s) {
                double v = 0.0;
                const double cloud = 0.5 + 0.5 * std::sin(h * 0.37 + s);
                switch (n) {
                    case 0: v = (h < 48 ? -3.0 : 3.0) + 4.0 * std::sin((hour - 9) / 24.0 * 6.2831853) - s; break;
                    case 1:
                        v = h >= 36 && h <= 47   ? 4.0 + 3.0 * std::fabs(std::sin(h * 0.7 + s))
                               : h >= 52 && h <= 69 ? 0.0
                                                    : 1.5 * std::fabs(std::sin(h * 0.9 + s)) * (h % 5 < 3);
                        break;
                    case 2: v = 2.0 + std::sin(h + s); break;
                    case 3: v = 0.75 + 0.2 * std::sin(h / 3.0 + s); break;
                    case 4: v = 450.0 * sun * (1.0 - 0.6 * cloud); break;
                    default: v = daylight ? 1.0 - cloud : 0.0;
                }
                char value[32];
                std::snprintf(value, sizeof value, " %.3f", v);
                row += value;
            }
            const CivilDate d = civil_from_days(days_from_civil(2000, 1, 1) + h / 24);
            text += std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) + " " +
                    std::to_string(hour) + row + "\n";
        }
        write_file(path, text);
    }
}

void replace_every(std::string& s, const std::string& from, const std::string& to) {
    size_t n = 0;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()), ++n)
        s.replace(at, from.size(), to);
    ASSERT_GT(n, 0u) << from;
}

// The control file of the run over hours [first, last), reading the state
// the run before left when it does not start the chain.
void write_chain_control(const TempDir& dir, const std::string& base, int first, int last, bool routing) {
    std::string s = base;
    const auto date = [](int h) { return std::to_string(h % 24) + "\n" + std::to_string(1 + h / 24) + "\n"; };
    replace_every(s, "0      # start hour\n1      # start day\n", date(first));
    replace_every(s, "23     # end hour\n1      # end day\n", date(last - 1));
    if (first > 0) replace_every(s, "0      # states read", "1      # states read");
    // the groundwater heads travel in their grids, written at the end of each run
    if (first > 0 && s.find("0      # heads read") != std::string::npos)
        replace_every(s, "0      # heads read", "1      # heads read");
    if (!routing) replace_every(s, "[routing_model]\n1 ", "[routing_model]\n0 ");
    write_file(dir.file("run.ctl"), s);
}

// One thread: the runs are short, and starting a team costs most of them.
RunResult run_chain_link(const char* program, const TempDir& dir) {
    return run_program({"/usr/bin/env", "OMP_NUM_THREADS=1", program_path(program), "run.ctl"}, dir.path());
}

// Files each run writes anew with the rows of its own hours: the header lines
// before the rows, 0 for any other file.
size_t per_run_header_lines(const std::string& name) {
    if (name.size() >= 5 && name.substr(name.size() - 5) == ".stat") return 3;
    return name == "gwpoint.txt" ? 1 : 0;  // the groundwater control point
}

// The fixture with surface routing and two groundwater layers under the soil
// columns switched on; their grids made from default values.
void switch_on_surface_routing_and_groundwater(const TempDir& dir) {
    const std::string path = dir.file("run.ctl");
    const std::pair<const char*, const char*> grids[] = {
        {"river_depth", "0.5"},          {"river_width", "2"},          {"SurfStorSiltingUp", "0"},
        {"aquifer_thickness_1", "1"},    {"gw_k_x_1", "1e-05"},         {"gw_k_y_1", "1e-05"},
        {"gw_storage_coeff_1", "0.1"},   {"gw_boundary_fix_h_1", "-9999"}, {"gw_boundary_fix_q_1", "-9999"},
        {"aquifer_thickness_2", "20"},   {"gw_k_x_2", "0.0001"},        {"gw_k_y_2", "0.0001"},
        {"gw_storage_coeff_2", "0.01"},  {"gw_boundary_fix_h_2", "-9999"}, {"gw_boundary_fix_q_2", "-9999"},
        {"gw_kolmation_1", "1e-06"},
    };
    std::string added = "[variable_grids]\n" + std::to_string(2 + std::size(grids)) + "\n";
    for (const auto& [name, value] : grids)
        added += std::string("$inputs//") + name + ".asc " + name + " 0 " + value + "\n0\n0\n";
    apptest::replace_text(path, "[variable_grids]\n2\n", added);
    // surface routing asks every land use for its roughness
    apptest::replace_text(path, "21 grassland 0.2 ",
                          "21 grassland method VariableDayCount {\n  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;\n"
                          "  JulDays = 1 100 150 250 300 366;\n  Albedo = 0.2 0.2 0.2 0.2 0.2 0.2;\n"
                          "  rsc = 80 70 50 50 70 80;\n  LAI = 0.5 0.5 3.0 3.5 1.0 0.5;\n"
                          "  Z0 = 0.02 0.02 0.1 0.1 0.02 0.02;\n  VCF = 0.5 0.5 0.9 0.9 0.5 0.5;\n"
                          "  RootDepth = 0.1 0.1 0.3 0.3 0.1 0.1;\n  AltDep = 0 0 0 0 0 0;\n  SR_cultivation = other; SR_K_ST = 3.3;\n}\n"
                          "# 21 grassland 0.2 ");
    apptest::replace_text(path, "  AltDep = 0 0.025 0.025 -0.025 0;\n",
                          "  AltDep = 0 0.025 0.025 -0.025 0;\n  SR_cultivation = other; SR_K_ST = 1.7;\n");
    apptest::replace_text(path, "[SurfaceRoutingModel]\n0\n1440\n",
                          "[SurfaceRoutingModel]\n1\n60\n2\nQDSR.stat 2001\nQISR.stat 2001\nQBSR.stat 2001\n"
                          "QGSR.stat 2001\nsr_velocity\n0\nsr_fluxes\n0\n0.001\n10\n0.0001\n10\n60\n600\n0.01\n"
                          "1.0\n0\nsurface_storage.stat 2001\n");
    apptest::replace_text(path, "[groundwater_flow]\n0\n1440\n",
                          "[groundwater_flow]\n1\n60\n1\n200\n1e-9\n1\n0\n0      # heads read\n2\n2 2\ngwpoint.txt\n1\n"
                          "h1.asc\n3\nfx1.asc\n0\nfy1.asc\n0\nb1.asc\n4\nh2.asc\n3\nfx2.asc\n0\nfy2.asc\n0\n"
                          "b2.asc\n4\n");
}

// The radiation and the temperature corrected by slope, aspect and shading,
// recomputed every third step and held in between.
void switch_on_held_radiation_correction(const TempDir& dir) {
    apptest::replace_text(dir.file("run.ctl"),
                          "[radiation_correction]\n0      # no correction of radiation by slope and aspect\n1440   # "
                          "time interval in minutes\n",
                          "[radiation_correction]\n1\n60\n2\ncorr_temperature.asc\n0\n2.0\nradiation_correction.asc\n"
                          "0\nshadow.asc\n0\n3      # recomputed every third step\n4\n");
}

struct ChainCase {
    const char* name;
    const char* program;
    const char* fixture;
    bool routing;
    std::vector<int> seams;  // first hours of the runs after the first
    bool flows = false;      // surface routing and groundwater on
    bool heldCorrection = false;  // switch_on_held_radiation_correction
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class ChainRun : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainRun, EndsWhereTheUnbrokenRunEnds) {
    const ChainCase& c = GetParam();
    TempDir whole, chain;
    for (const TempDir* d : {&whole, &chain}) {
        apptest::copy_test_case(*d, c.fixture);
        if (c.flows) switch_on_surface_routing_and_groundwater(*d);
        if (c.heldCorrection) switch_on_held_radiation_correction(*d);
        write_chain_weather(*d);
    }
    const std::string base = read_file(whole.file("run.ctl"));
    const std::set<std::string> inputs = files_in(whole.path());
    write_chain_control(whole, base, 0, kHours, c.routing);
    RunResult a = run_chain_link(c.program, whole);
    ASSERT_EQ(a.exitCode & 255, 0) << a.output;

    std::vector<int> bounds = {0};
    bounds.insert(bounds.end(), c.seams.begin(), c.seams.end());
    bounds.push_back(kHours);
    std::map<std::string, std::string> statistics;  // the first run's file, then each run's rows
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        write_chain_control(chain, base, bounds[k], bounds[k + 1], c.routing);
        RunResult r = run_chain_link(c.program, chain);
        ASSERT_EQ(r.exitCode & 255, 0) << r.output;
        if (k > 0) {
            EXPECT_EQ(r.output.find("starts its running values afresh"), std::string::npos) << r.output;
        }
        for (const std::string& name : files_in(chain.path())) {
            const size_t header = per_run_header_lines(name);
            if (header == 0) continue;
            const std::string text = read_file(chain.file(name));
            statistics[name] += k == 0 ? text : rows_after_header(text, header);
        }
    }
    const std::set<std::string> written = files_in(chain.path());
    for (const std::string& name : files_in(whole.path())) {
        // the log, the diagnostics and the compiled control file name the run's own dates
        if (inputs.count(name) || name.rfind("modell", 0) == 0 || name == "run.ctl.intern" || name == "Tarnu_Diag.xml")
            continue;
        SCOPED_TRACE(name);
        ASSERT_TRUE(written.count(name));
        const std::string expected = read_file(whole.file(name));
        if (statistics.count(name))
            EXPECT_TRUE(statistics[name] == expected) << statistics[name] << "\n--- unbroken:\n" << expected;
        else
            EXPECT_TRUE(read_file(chain.file(name)) == expected);
    }
}

// Seams: 24, 48 and 72 at midnight (the land use of a new day), 27 at night,
// 41 and 47 in the storm (rain on snow, snow on the canopy), 60 in the dry
// spell in daylight; 24 and 41 also with surface routing and groundwater on;
// 34 and 59 in daylight, a step after the radiation correction's recomputation
// (every third step from the first).
INSTANTIATE_TEST_SUITE_P(
    Chains, ChainRun,
    ::testing::Values(ChainCase{"Topmodel_RoutingOn_FourRuns", "tarnuvco64", "topmodel_chain", true, {27, 47, 72}},
                      ChainCase{"Topmodel_RoutingOff_ThreeRuns", "tarnuvco64", "topmodel_chain", false, {24, 41}},
                      ChainCase{"Varivazu_RoutingOn_ThreeRuns", "tarnuvzo64", "varivazu_chain", true, {48, 60}},
                      ChainCase{"Varivazu_RoutingOff_FourRuns", "tarnuvzo64", "varivazu_chain", false, {27, 41, 72}},
                      ChainCase{"Varivazu_SurfaceRoutingGroundwater_ThreeRuns", "tarnuvzo64", "varivazu_chain", true,
                                {24, 41}, true},
                      ChainCase{"Varivazu_HeldRadiationCorrection_ThreeRuns", "tarnuvzo64", "varivazu_chain", true,
                                {34, 59}, false, true},
                      ChainCase{"Topmodel_HeldRadiationCorrection_ThreeRuns", "tarnuvco64", "topmodel_chain", true,
                                {34, 59}, false, true}),
    [](const ::testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The running values read back are checked like every other state value,
// and a state file of an older run that lacks their blocks starts them afresh.
TEST(ChainRunState, RunningValuesAreCheckedAndMayBeMissing) {
    struct Edit {
        const char* name;
        std::string from, to;  // the first line holding `from` becomes `to` in place of it
        int code;
        std::string message;
    };
    const std::vector<Edit> edits = {
        {"sunshine not a number", "(SSDTemp)", "nan 0 0 (SSDTemp)", 71,
         "error reading SSDTemp of the block [evapotranspiration_sunshine] in file storage.txt (line "},
        {"daylight flag out of range", "(daylight steps, in daylight)", "3 2 (daylight steps, in daylight)", 71,
         "error reading in daylight of the block [evapotranspiration_sunshine] in file storage.txt (line "},
        {"temperature infinite", "(hourly air temperature)", "inf 1 1 (hourly air temperature)", 71,
         "error reading hourly air temperature of the block [canopy_snow_temperatures] in file storage.txt"},
        {"land use of another grid", "(rows and columns of land-use grid)", "1 4 3 (rows and columns of land-use grid)",
         71, "rows and columns of land-use grid of the block [landuse_of_the_day] in file storage.txt (line "},
        {"older state file", "", "", 0,
         "the state file storage.txt holds no block [evapotranspiration_sunshine]; "},
    };
    TempDir first;
    apptest::copy_test_case(first, "topmodel_chain");
    write_chain_weather(first);
    const std::string base = read_file(first.file("run.ctl"));
    write_chain_control(first, base, 0, 24, false);
    ASSERT_EQ(run_chain_link("tarnuvco64", first).exitCode & 255, 0);
    const std::string state = read_file(first.file("storage.txt"));
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        TempDir dir;
        for (const std::string& name : files_in(first.path()))
            std::filesystem::copy_file(first.file(name), dir.file(name));
        std::string edited = state;
        if (e.from.empty()) {
            // the soil and infiltration blocks only, as an older run wrote them
            edited = edited.substr(0, edited.find("[landuse_of_the_day]"));
        } else {
            const size_t at = edited.find(e.from);
            ASSERT_NE(at, std::string::npos);
            const size_t begin = edited.rfind('\n', at) + 1;
            edited.replace(begin, at + e.from.size() - begin, e.to);
        }
        write_file(dir.file("storage.txt"), edited);
        write_chain_control(dir, base, 24, 26, false);
        RunResult r = run_chain_link("tarnuvco64", dir);
        EXPECT_EQ(r.exitCode & 255, e.code) << r.output;
        EXPECT_NE(r.output.find(e.message), std::string::npos) << r.output;
    }
}

}  // namespace
